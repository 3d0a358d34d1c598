#pragma once
// The mounted file systems, as /proc/self/mountinfo lists them: where an item's file system
// begins (its "top folder", for the Trash) and which mounts are volumes a user would browse.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace plat::files {

struct MountEntry {
    std::string mountPoint;  // absolute, octal escapes of mountinfo undone
    std::string root;        // the folder of the file system mounted there ("/" unless a bind mount)
    std::string fsType;      // "ext4", "nfs4", "fuse.sshfs", ...
    std::string source;      // "/dev/sda1", "server:/export", ...
};

// Whether `path` is `top` or lies below it, by whole components (both absolute, normalised).
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& top);

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// The mounts of this process.
Result<std::vector<MountEntry>> readMounts();

// The longest mount point that contains `path` (canonical, absolute) by whole components;
// "/" when none does.
std::filesystem::path mountPointOf(const std::vector<MountEntry>& mounts, const std::filesystem::path& path);

// Whether a user would see the mount as a volume of this computer: "/" and every whole file
// system from a block device or the network; not the kernel's own file systems, memory-backed
// ones, overlays and packed images, nor bind mounts of a sub-folder.
bool isUserVolume(const MountEntry& mount);

}  // namespace plat::files
