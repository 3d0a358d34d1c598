/*
 * Turns the text of a mountinfo file into mount entries and picks out those of one block device.
 * The text is read whole, up to a size limit, then split at newlines; each line is cut into
 * space-separated fields, and the path fields have their octal escapes decoded. A line that fails
 * a check is dropped alone, so one bad entry doesn't hide the rest. The functions share no state,
 * and only the reader touches the file system.
 */
#include "platform/scsi/linux/linux_mountinfo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/scsi/linux/linux_sysfs_scan.hpp"

namespace plat::linuxscsi {

namespace {

// A mount point is at most PATH_MAX bytes, four times that when every byte is escaped;
// three such fields plus options fit well within this.
constexpr size_t kMaxLineLength = 64 * 1024;
constexpr size_t kMaxEntries = 100'000;
constexpr size_t kMaxFileSize = 32 * 1024 * 1024;
constexpr size_t kMaxFields = 64;

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// The whole field must be decimal digits: an empty field, a sign, trailing characters such as
// "12a" or a value too large for unsigned all give nullopt.
std::optional<unsigned> parseUnsigned(std::string_view s) {
    unsigned v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::string> decodeMountinfoEscapes(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        // Three more characters must follow the backslash, so a cut-off escape at the end of a
        // field is copied as it stands.
        if (c == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // For "\040" this is 0*64 + 4*8 + 0 = 32, a space. Three octal digits reach 511, hence
            // the range check before the cast to char.
            int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (v > 0xFF) {  // "\777" is no byte
                out.push_back(c);
                // Only the backslash is consumed here; the digits after it are copied by the next
                // rounds.
                continue;
            }
            if (v == 0) return std::nullopt;
            out.push_back(static_cast<char>(v));
            // Skips the three digits; the loop's own increment steps past the backslash.
            i += 3;
        } else {
            if (c == '\0') return std::nullopt;
            out.push_back(c);
        }
    }
    return out;
}

// Splitting comes before decoding, because a space inside a path is escaped and would otherwise
// look like a field border.
std::optional<LinuxMountEntry> parseMountinfoLine(std::string_view line) {
    if (line.size() > kMaxLineLength) return std::nullopt;
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        if (pos >= line.size()) break;
        size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        if (fields.size() >= kMaxFields) return std::nullopt;
        fields.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    // id parent maj:min root mountpoint options [optional...] - fstype source superoptions
    if (fields.size() < 10) return std::nullopt;
    // The number of optional fields varies, so what follows them is found relative to the "-". The
    // search starts after the six fixed fields, which lets 0 mean "not found". In "36 35 11:0 /
    // /mnt ro - iso9660 /dev/sr0 ro" sep is 6, the type is field 7 and the source field 8; one
    // optional field moves all three up by one.
    size_t sep = 0;
    for (size_t i = 6; i < fields.size(); ++i) {
        if (fields[i] == "-") {
            sep = i;
            break;
        }
    }
    if (sep == 0 || sep + 2 >= fields.size()) return std::nullopt;

    LinuxMountEntry e;
    auto id = parseUnsigned(fields[0]);
    auto parent = parseUnsigned(fields[1]);
    auto dev = parseDevNumber(fields[2]);
    if (!id || !parent || !dev) return std::nullopt;
    e.mountId = *id;
    e.parentId = *parent;
    e.major = dev->first;
    e.minor = dev->second;
    auto root = decodeMountinfoEscapes(fields[3]);
    auto mountPoint = decodeMountinfoEscapes(fields[4]);
    auto source = decodeMountinfoEscapes(fields[sep + 2]);
    if (!root || !mountPoint || !source || mountPoint->empty() || mountPoint->front() != '/') return std::nullopt;
    e.root = std::move(*root);
    e.mountPoint = std::move(*mountPoint);
    e.fsType = std::string(fields[sep + 1]);
    e.source = std::move(*source);
    return e;
}

std::vector<LinuxMountEntry> parseMountinfo(std::string_view text) {
    std::vector<LinuxMountEntry> out;
    size_t pos = 0;
    while (pos < text.size() && out.size() < kMaxEntries) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        if (auto e = parseMountinfoLine(text.substr(pos, end - pos))) out.push_back(std::move(*e));
        // Steps over the newline. After a last line without one, pos passes the end of the text
        // and the loop stops.
        pos = end + 1;
    }
    return out;
}

std::string readMountinfoFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    std::string text;
    char buf[16384];
    while (text.size() < kMaxFileSize) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // The size is checked before a read, so the last chunk can overshoot the limit by less than
    // one buffer.
    if (text.size() > kMaxFileSize) text.resize(kMaxFileSize);
    return text;
}

std::vector<LinuxMountEntry> mountsOfBlockDevice(const std::vector<LinuxMountEntry>& mounts,
                                                 std::optional<std::pair<unsigned, unsigned>> devNumber,
                                                 std::string_view devNode) {
    std::vector<LinuxMountEntry> out;
    // Walks backwards because a later mount can lie on top of an earlier one and has to go first
    // when unmounting. An entry that matches by both number and source is still added once.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        bool byNumber = devNumber && it->major == devNumber->first && it->minor == devNumber->second;
        bool bySource = !devNode.empty() && it->source == devNode;
        if (byNumber || bySource) out.push_back(*it);
    }
    return out;
}

}  // namespace plat::linuxscsi
