#pragma once
// A scratch temporary folder for one run of a test program: TMPDIR points into it while the
// tests run (lock folders, private folders and anything else the code under test puts under
// TMPDIR land there), so does HOME, and it is removed at the end, whatever the tests left in
// it.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

// Removes everything below `dir`, first giving back the permissions a test took away (each
// folder is opened up before the walk goes into it).
inline void removeTree(const fs::path& dir) {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dir, ec);
}

class ScratchTemp {
public:
    enum class Runtime { whenSet, always };
    explicit ScratchTemp(const fs::path& base, Runtime runtime = Runtime::whenSet) {
        std::string tmpl = (base / "linkdesk-tests-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::perror("cannot create the scratch temporary folder");
            std::exit(1);
        }
        path_ = tmpl;
        ::setenv("TMPDIR", path_.c_str(), 1);
        // Private folders prefer the runtime folder when there is one: that too is this run's.
        // Qt makes a runtime folder of its own under TMPDIR when none is set, so a Qt program
        // is given this one in every case.
        if (runtime == Runtime::always || ::getenv("XDG_RUNTIME_DIR")) ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
        // So is the home folder: code that makes the user's folders (Desktop, Documents...),
        // settings or a Trash does it here, never in the home of whoever runs the tests.
        const fs::path home = path_ / "home";
        std::error_code ec;
        fs::create_directory(home, ec);
        ::setenv("HOME", home.c_str(), 1);
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) ::unsetenv(v);
    }
    ~ScratchTemp() { removeTree(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline fs::path temporaryBase() {
    const char* tmp = std::getenv("TMPDIR");
    return (tmp && tmp[0] == '/') ? fs::path(tmp) : fs::path("/tmp");
}

}  // namespace testsupport
