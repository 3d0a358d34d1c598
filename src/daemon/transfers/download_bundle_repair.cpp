/*
 * Restores what a received bundle lost, working from the path of a single file that has just
 * arrived. The application repair is triggered by the executable and looks for the property list
 * beside its folder; the framework repair is triggered by the property list and works outwards to
 * the version folder, the executable and the top-level entries. Both first match the folder names,
 * then check the types on disk without following links, and give up at the first mismatch. The
 * framework repair settles Versions/Current before anything else, because the later links lead
 * through it.
 */
#include "daemon/transfers/download_bundle_repair.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/core/log.hpp"
#include "platform/core/plist.hpp"
#include "platform/files/safe_writer.hpp"

namespace zem {

namespace fs = std::filesystem;

namespace {
bool endsWith(const std::string& s, const std::string& tail) {
    // The size test comes first: with a tail longer than the string the subtraction would wrap
    // around.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
std::string lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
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
    const fs::file_status own = fs::symlink_status(path, ec);
    // A file that isn't there is no error worth a log line; it falls through to the type test
    // below and gives false.
    if (ec && own.type() != fs::file_type::not_found) {
        plat::logf("resolveAppBundleAtPath get file %s attribute error %s", file.c_str(), ec.message().c_str());
        return false;
    }
    if (!fs::is_regular_file(own) || !fs::is_directory(fs::symlink_status(macOS, ec)) ||
        !fs::is_directory(fs::symlink_status(contents, ec)))
        return false;
    fs::path plistPath;
    // If the folder can't be read, the iterator starts at its end and plistPath stays empty. Where
    // names differ only in case, the last match visited is used.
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

namespace {

// A link target or an executable name the repair accepts: one plain component.
bool plainName(const std::string& name) {
    // "A" passes; "../A", "A/B" and ".." don't, so a name joined to a folder can't lead out of
    // that folder. An embedded zero is refused because the system calls would cut the name there.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

fs::file_type typeOf(const fs::path& p) {
    std::error_code ec;
    // On an error the type is none or not_found, so every comparison with an expected type simply
    // fails.
    return fs::symlink_status(p, ec).type();
}

// The text of a link stand-in: its content without trailing line ends, at most one name long.
std::optional<std::string> standInTarget(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > 255) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0')) text.pop_back();
    return text;
}

// Replaces a plain-file stand-in at `at` by a link to `target`; anything else there stays.
bool replaceStandIn(const fs::path& at, const std::string& target) {
    // A link already in place isn't a regular file, so a repeated repair leaves it alone and
    // answers false.
    if (typeOf(at) != fs::file_type::regular) return false;
    if (auto placed = plat::files::placeSymbolicLink(at, target, true); !placed) {
        plat::logf("resolveFrameworkBundleAtPath link %s error %s", at.c_str(), placed.error().message.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool resolveFrameworkBundleAtPath(const std::string& file) {
    const fs::path path(file);
    if (path.filename() != "Info.plist" || typeOf(path) != fs::file_type::regular) return false;
    auto plist = plat::plist::readFile(path);
    if (!plist) return false;
    const auto* type = plist->find("CFBundlePackageType");
    if (!type || type->asString() != "FMWK") return false;
    // F.framework/Versions/V/Resources/Info.plist
    const fs::path versions = path.parent_path().parent_path().parent_path();
    const fs::path framework = versions.parent_path();
    if (versions.filename() != "Versions" || !endsWith(framework.filename().string(), ".framework") ||
        typeOf(framework) != fs::file_type::directory || typeOf(versions) != fs::file_type::directory)
        return false;
    bool repaired = false;
    const fs::path current = versions / "Current";
    std::string version;
    switch (typeOf(current)) {
    case fs::file_type::regular: {
        auto target = standInTarget(current);
        if (!target || !plainName(*target) || typeOf(versions / *target) != fs::file_type::directory) {
            plat::logf("resolveFrameworkBundleAtPath: %s names no version folder", current.c_str());
            return false;
        }
        if (!replaceStandIn(current, *target)) return false;
        version = *target;
        repaired = true;
        break;
    }
    case fs::file_type::symlink: {
        std::error_code ec;
        const std::string target = fs::read_symlink(current, ec).string();
        if (ec || !plainName(target) || typeOf(versions / target) != fs::file_type::directory) return false;
        version = target;
        break;
    }
    // With a real folder named Current the links made below still work, because they go through
    // Versions/Current in every case.
    case fs::file_type::directory: version = "Current"; break;
    default: return false;
    }
    const auto* executable = plist->find("CFBundleExecutable");
    const std::optional<std::string> name = executable ? executable->asString() : std::nullopt;
    // An unusable executable name skips only this part; Resources is still looked at.
    if (name && plainName(*name)) {
        const fs::path binary = versions / version / *name;
        struct stat st {};
        // Only a regular file without its owner's execute bit is changed, so a mode that already
        // works stays as it is and doesn't count as a repair.
        if (::lstat(binary.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IXUSR)) {
            if (::chmod(binary.c_str(), 0755) != 0)
                plat::logf("resolveFrameworkBundleAtPath set file %s attribute error %d", binary.c_str(), errno);
            else
                repaired = true;
        }
        // The target is relative to the framework folder: for a name F the top-level F becomes a
        // link to Versions/Current/F. It is made only when the real executable exists, so a file
        // isn't traded for a dangling link.
        if (typeOf(binary) == fs::file_type::regular && replaceStandIn(framework / *name, "Versions/Current/" + *name))
            repaired = true;
    }
    if (typeOf(versions / version / "Resources") == fs::file_type::directory &&
        replaceStandIn(framework / "Resources", "Versions/Current/Resources"))
        repaired = true;
    return repaired;
}

void resolveBundlesAtPath(const std::string& file) {
    // At most one of the two can match: the folder three levels up must end in ".app" for the
    // first and be "Versions" for the second.
    resolveAppBundleAtPath(file);
    resolveFrameworkBundleAtPath(file);
}

}  // namespace zem
