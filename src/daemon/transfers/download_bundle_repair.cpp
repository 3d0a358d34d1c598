#include "daemon/transfers/download_bundle_repair.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/core/log.hpp"
#include "platform/core/plist.hpp"

namespace zem {

namespace fs = std::filesystem;

namespace {
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}
}  // namespace

bool resolveAppBundleAtPath(const std::string& file) {
    const fs::path path(file);
    const fs::path macOS = path.parent_path();
    const fs::path contents = macOS.parent_path();
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents" ||
        !endsWith(contents.parent_path().filename().string(), ".app"))
        return false;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || !fs::is_directory(fs::symlink_status(macOS, ec)) ||
        !fs::is_directory(fs::symlink_status(contents, ec)))
        return false;
    fs::path plistPath;
    for (const auto& entry : fs::directory_iterator(contents, ec))
        if (lower(entry.path().filename().string()) == "info.plist" && entry.is_regular_file(ec) && !entry.is_symlink(ec))
            plistPath = entry.path();
    if (plistPath.empty()) return false;
    auto plist = plat::plist::readFile(plistPath);
    if (!plist) return false;
    const auto* executable = plist->find("CFBundleExecutable");
    if (!executable || executable->asString() != path.filename().string()) return false;
    if (::chmod(file.c_str(), 0755) != 0) {
        plat::logf("resolveAppBundleAtPath set file %s attribute error %d", file.c_str(), errno);
        return false;
    }
    return true;
}

}  // namespace zem
