// This computer's misc information, from the mount table, statvfs and the desktop's setting.

#include <sys/statvfs.h>

#include <cstring>
#include <filesystem>

#include "daemon/misc/qor_misc_info.hpp"
#include "platform/core/log.hpp"
#include "platform/files/desktop_picture.hpp"
#include "platform/files/mounts.hpp"
#include "platform/files/user_folders.hpp"

namespace zem {

namespace fs = std::filesystem;

namespace {

struct Space {
    uint64_t total = 0, free = 0;
};
// Both counts are in f_frsize units and are widened to 64 bits before multiplying: 2,000,000
// blocks of 4096 bytes make 8,192,000,000, which 32 bits cannot hold. f_bavail leaves out blocks
// reserved for privileged users, so free is what an ordinary user can still fill.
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
    // The parent of "/" is "/" itself, so the root test is what ends the climb when nothing
    // exists. A relative path runs out to empty instead and becomes "/". With the error code, a
    // folder that cannot be examined counts as missing rather than throwing.
    std::error_code ec;
    while (!path.empty() && path != path.root_path() && !fs::exists(path, ec)) path = path.parent_path();
    return path.empty() ? fs::path("/") : path;
}

}  // namespace

QorMiscInfo localMiscInfo(const std::string& computerName, uint8_t osVersion, const LocalMiscInfoSources& sources) {
    QorMiscInfo info;
    info.setRemoteComputerName(computerName);
    info.setRemoteOSVersion(osVersion);
    const std::optional<bool> natural = sources.naturalScrolling ? sources.naturalScrolling() : std::nullopt;
    info.setRemoteScrollDirection(natural.value_or(false) ? "Natural" : "Normal");
    // Without a readable desktop setting both wallpaper elements stay out.
    if (auto wallpaper = sources.wallpaper ? sources.wallpaper : plat::files::localWallpaper()) info.setWallpaperPath(*wallpaper);
    std::vector<plat::files::MountEntry> mounts;
    // Supplied mount text takes precedence over the system's table. If reading that table fails,
    // the list stays empty and no drives are reported.
    if (!sources.mountInfo.empty()) {
        mounts = plat::files::parseMountInfo(sources.mountInfo);
    } else if (auto read = plat::files::readMounts()) {
        mounts = std::move(*read);
    }
    for (const auto& mount : mounts) {
        // The limit counts drives already added, so skipped mounts and failed lookups do not use
        // it up.
        if (info.drivesInfos().size() >= kMaxMiscInfoDrives) break;
        if (!plat::files::isUserVolume(mount)) continue;
        if (auto space = spaceOf(mount.mountPoint))
            info.addDriveInfo(mount.mountPoint, space->total, space->free);
        else
            plat::logf("localMiscInfo get file system %s attribute failed!! %s", mount.mountPoint.c_str(), std::strerror(errno));
    }
    const fs::path desktop = sources.desktopFolder.empty() ? userFolderOrRoot(plat::files::UserFolder::Desktop) : fs::path(sources.desktopFolder);
    const fs::path documents = sources.documentsFolder.empty() ? userFolderOrRoot(plat::files::UserFolder::Documents) : fs::path(sources.documentsFolder);
    // statvfs fails on a missing path, so a desktop folder not yet created reports the space of
    // its nearest existing parent.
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
