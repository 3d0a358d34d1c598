/*
 * Turns the kernel's mount table into entries and answers questions about them. The text is split
 * into lines and fields, and the octal escapes are undone afterwards. The lookups work on the
 * parsed list and on path text alone, without touching the file system, so callers must pass paths
 * that are already canonical.
 */
#include "platform/files/mounts.hpp"

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/files/peer_error.hpp"

namespace plat::files {

namespace {

std::string unescape(std::string_view raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '3') {
            // Three octal digits make one byte: "\040" gives 4 << 3 = 32, a space. A first digit
            // above 3 would not fit in a byte, so such text is copied as it stands.
            out += static_cast<char>(((raw[i + 1] - '0') << 6) | ((raw[i + 2] - '0') << 3) | (raw[i + 3] - '0'));
            i += 3;
        } else {
            out += raw[i];
        }
    }
    return out;
}

}  // namespace

bool isWithin(const std::filesystem::path& path, const std::filesystem::path& top) {
    const std::string& p = path.native();
    const std::string& t = top.native();
    // The general test would look for a second "/" right after the root's own.
    if (t == "/") return !p.empty() && p[0] == '/';
    // The character after the prefix must be "/": "/srv/database" begins with "/srv/data" but has
    // "b" there, so it is not within.
    return p == t || (p.size() > t.size() && p.compare(0, t.size(), t) == 0 && p[t.size()] == '/');
}

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        std::istringstream line{std::string(text.substr(lineStart, lineEnd - lineStart))};
        lineStart = lineEnd + 1;

        std::vector<std::string> fields;
        for (std::string f; line >> f;) fields.push_back(std::move(f));
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        // The optional fields vary in number, so type and source are counted from the "-",
        // searched for from index 6. A line without one leaves dash at the end and is skipped
        // here.
        if (fields.size() < 6 || dash + 2 >= fields.size()) continue;
        // Unescaped only after the split, since a space inside a path would otherwise break it
        // into two fields.
        MountEntry entry{unescape(fields[4]), unescape(fields[3]), fields[dash + 1], unescape(fields[dash + 2])};
        if (entry.mountPoint.empty() || entry.mountPoint[0] != '/') continue;
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

Result<std::vector<MountEntry>> readMounts() {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return peerError(errno, "cannot read /proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return parseMountInfo(text.str());
}

std::filesystem::path mountPointOf(const std::vector<MountEntry>& mounts, const std::filesystem::path& path) {
    std::string best = "/";
    // With "/" and "/home" mounted, "/home/ann" yields "/home", the longer match.
    for (const auto& m : mounts)
        if (isWithin(path, m.mountPoint) && m.mountPoint.size() > best.size()) best = m.mountPoint;
    return best;
}

bool isUserVolume(const MountEntry& mount) {
    if (mount.mountPoint == "/") return true;
    // Comes before the network test, so a sub-folder of a network share mounted elsewhere is left
    // out too.
    if (mount.root != "/") return false;
    static const std::array<std::string_view, 9> network = {"nfs", "nfs4", "cifs", "smb3", "smbfs",
                                                            "fuse.sshfs", "9p", "afs", "ceph"};
    for (auto t : network)
        if (mount.fsType == t) return true;
    // Packed application images come from loop devices; a real disc (/dev/sr0) stays.
    if (mount.fsType == "squashfs") return false;
    // "/dev/sda1" passes, "/dev/loop3" does not, and neither does a source such as "tmpfs" that is
    // no device path.
    return mount.source.rfind("/dev/", 0) == 0 && mount.source.rfind("/dev/loop", 0) != 0;
}

}  // namespace plat::files
