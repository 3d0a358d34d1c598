// This computer's misc information, from the mount table, statvfs and the desktop's setting.

#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "daemon/misc/qor_misc_info.hpp"
#include "platform/core/log.hpp"
#include "platform/files/mounts.hpp"
#include "platform/files/user_folders.hpp"

namespace zem {

namespace fs = std::filesystem;

namespace {

struct Space {
    uint64_t total = 0, free = 0;
};
std::optional<Space> spaceOf(const fs::path& path) {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) return std::nullopt;
    return Space{uint64_t(s.f_blocks) * s.f_frsize, uint64_t(s.f_bavail) * s.f_frsize};
}
fs::path userFolderOrRoot(plat::files::UserFolder which) {
    return plat::files::userFolder(which).value_or(fs::path("/"));
}
// The nearest existing folder at or above `path`.
fs::path existing(fs::path path) {
    std::error_code ec;
    while (!path.empty() && path != path.root_path() && !fs::exists(path, ec)) path = path.parent_path();
    return path.empty() ? fs::path("/") : path;
}

// The standard output of a program run without a shell, at most `cap` bytes.
std::optional<std::string> outputOf(const std::vector<std::string>& argv, size_t cap = 4096) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0 && text.size() < cap) text.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> localWallpaper() {
    // GNOME keeps the picture as a URI: 'file:///usr/share/backgrounds/x.jpg'.
    const char* gsettings = "/usr/bin/gsettings";
    if (::access(gsettings, X_OK) != 0) return std::nullopt;
    auto text = outputOf({gsettings, "get", "org.gnome.desktop.background", "picture-uri"});
    if (!text) return std::nullopt;
    std::string uri = *text;
    while (!uri.empty() && (uri.back() == '\n' || uri.back() == '\'')) uri.pop_back();
    if (!uri.empty() && uri.front() == '\'') uri.erase(0, 1);
    const std::string scheme = "file://";
    if (uri.rfind(scheme, 0) != 0) return std::nullopt;
    std::string path = uri.substr(scheme.size());
    // Undo %XX escapes.
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && std::isxdigit(uint8_t(path[i + 1])) && std::isxdigit(uint8_t(path[i + 2]))) {
            decoded += char(std::stoi(path.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += path[i];
        }
    }
    std::error_code ec;
    fs::path real = fs::canonical(decoded, ec);
    if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
    plat::logf("Wallpaper path %s", real.c_str());
    return real.string();
}

QorMiscInfo localMiscInfo(const std::string& computerName, uint8_t osVersion, const LocalMiscInfoSources& sources) {
    QorMiscInfo info;
    info.setRemoteComputerName(computerName);
    info.setRemoteOSVersion(osVersion);
    const std::optional<bool> natural = sources.naturalScrolling ? sources.naturalScrolling() : std::nullopt;
    info.setRemoteScrollDirection(natural.value_or(false) ? "Natural" : "Normal");
    // Without a readable desktop setting both wallpaper elements stay out.
    if (auto wallpaper = sources.wallpaper ? sources.wallpaper : localWallpaper()) info.setWallpaperPath(*wallpaper);
    std::vector<plat::files::MountEntry> mounts;
    if (!sources.mountInfo.empty()) {
        mounts = plat::files::parseMountInfo(sources.mountInfo);
    } else if (auto read = plat::files::readMounts()) {
        mounts = std::move(*read);
    }
    for (const auto& mount : mounts) {
        if (info.drivesInfos().size() >= kMaxMiscInfoDrives) break;
        if (!plat::files::isUserVolume(mount)) continue;
        if (auto space = spaceOf(mount.mountPoint))
            info.addDriveInfo(mount.mountPoint, space->total, space->free);
        else
            plat::logf("localMiscInfo get file system %s attribute failed!! %s", mount.mountPoint.c_str(), std::strerror(errno));
    }
    const fs::path desktop = sources.desktopFolder.empty() ? userFolderOrRoot(plat::files::UserFolder::Desktop) : fs::path(sources.desktopFolder);
    const fs::path documents = sources.documentsFolder.empty() ? userFolderOrRoot(plat::files::UserFolder::Documents) : fs::path(sources.documentsFolder);
    if (auto s = spaceOf(existing(desktop)))
        info.setDesktopFreeSpace(s->free);
    else
        plat::logf("localMiscInfo get desktop info failed %s", desktop.c_str());
    if (auto s = spaceOf(existing(documents)))
        info.setDocumentFreeSpace(s->free);
    else
        plat::logf("localMiscInfo get document info failed %s", documents.c_str());
    return info;
}

}  // namespace zem
