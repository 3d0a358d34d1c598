/*
 * Creates or accepts a folder that only the current user can enter, and picks where such a folder
 * goes. privateTempDir chooses the parent from the environment and passes the full path to
 * ensurePrivateDir, which does the creating and checking.
 */
#include "platform/core/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

Result<std::filesystem::path> ensurePrivateDir(const std::filesystem::path& dir) {
    // An existing entry is not an error yet; the checks below decide about it. Only the last path
    // component is created, so the parent must exist.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Error{errno, "cannot create " + dir.string() + ": " + std::strerror(errno)};
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link and hide it from the next check.
    if (::lstat(dir.c_str(), &st) != 0) return Error{errno, "cannot inspect " + dir.string()};
    if (S_ISLNK(st.st_mode)) return Error{ELOOP, dir.string() + " is a symbolic link"};
    if (!S_ISDIR(st.st_mode)) return Error{ENOTDIR, dir.string() + " is not a folder"};
    if (st.st_uid != ::geteuid()) return Error{EPERM, dir.string() + " belongs to another user"};
    // Mode 0755 has group and other bits (0755 & 077 = 055) and is tightened to 0700; 0700 gives 0
    // and needs no call.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return Error{errno, "cannot make " + dir.string() + " private"};
    return dir;
}

Result<std::filesystem::path> privateTempDir(const std::string& name) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
            return ensurePrivateDir(std::filesystem::path(runtime) / name);
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    // The parent may be shared between users, so the user id keeps their folders apart: "x" for
    // user 1000 under /tmp is /tmp/x-1000.
    return ensurePrivateDir(base / (name + "-" + std::to_string(::geteuid())));
}

}  // namespace plat
