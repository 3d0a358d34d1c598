#pragma once
// Mounts as /proc/self/mountinfo lists them, and the ones that belong to one block device.
// The text is the kernel's, but a mount point is whatever name a user gave a folder, so
// the parser bounds every line and field and never trusts an escape.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::linuxscsi {

struct LinuxMountEntry {
    unsigned mountId = 0;
    unsigned parentId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // decoded
    std::string mountPoint;  // decoded ("\040" is a space)
    std::string fsType;
    std::string source;      // decoded ("/dev/sr0")
};

// Decodes the kernel's octal escapes (a backslash and exactly three octal digits). A
// backslash not followed by three octal digits stays as it is. nullopt when the result
// would hold a NUL byte, which no path can.
std::optional<std::string> decodeMountinfoEscapes(std::string_view field);

// One line; nullopt when it is malformed.
std::optional<LinuxMountEntry> parseMountinfoLine(std::string_view line);

// Every well-formed line of the text (malformed lines are skipped), at most a bounded number.
std::vector<LinuxMountEntry> parseMountinfo(std::string_view text);

// Reads the file (bounded size); empty text when it cannot be read.
std::string readMountinfoFile(const std::string& path = "/proc/self/mountinfo");

// The entries that mount this block device: its device number when known, or a source
// equal to its device node. Newest (last listed) first, which is the order to unmount in.
std::vector<LinuxMountEntry> mountsOfBlockDevice(const std::vector<LinuxMountEntry>& mounts,
                                                 std::optional<std::pair<unsigned, unsigned>> devNumber,
                                                 std::string_view devNode);

}  // namespace plat::linuxscsi
