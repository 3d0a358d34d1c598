/*
 * Fetches the private temporary directory as a string ending in a slash, and recasts a failure's
 * code as a Windows error, keeping its message.
 */
#include "platform/w32/temp_path.hpp"

#include "platform/core/temp_dir.hpp"
#include "platform/core/win_error.hpp"

namespace plat::w32 {

Result<std::string> tempPath(const std::string& folderName) {
    auto dir = plat::privateTempDir(folderName);
    if (!dir) return Error{windowsErrorFromErrno(dir.error().code), dir.error().message};
    std::string path = dir->string();
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path;
}

}  // namespace plat::w32
