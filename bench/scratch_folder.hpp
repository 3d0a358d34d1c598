#pragma once
// A folder of a benchmark's own for its files and sockets: made fresh in the temporary folder
// ("linkdesk-bench-XXXXXX", mode 0700 as mkdtemp makes it) and removed with everything in it
// when the object goes, so that a run leaves nothing behind, whether it ends well or skips.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

class ScratchFolder {
public:
    ScratchFolder() {
        std::error_code ec;
        std::string tmpl = (std::filesystem::temp_directory_path(ec) / "linkdesk-bench-XXXXXX").string();
        if (!ec && ::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // False when no folder could be made.
    explicit operator bool() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace bench
