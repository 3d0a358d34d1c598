/*
 * Parses one raw netlink message into a LinuxUevent and decides whether such an event matters to
 * cable discovery. The message is cut at its NUL bytes: the "action@devpath" header is checked
 * first, then the KEY=value fields, and one malformed field rejects the whole message. Only four
 * keys are interpreted; the others just have to be well formed. An event without a SUBSYSTEM field
 * still parses, but the relevance filter turns it down.
 */
#include "platform/scsi/linux/linux_uevent.hpp"

#include <algorithm>
#include <string_view>

namespace plat::linuxscsi {

namespace {

constexpr size_t kMaxFields = 128;  // the kernel sends at most 64 variables
constexpr size_t kMaxActionLength = 16;
constexpr size_t kMaxPathLength = 4096;

bool isActionText(std::string_view s) {
    return !s.empty() && s.size() <= kMaxActionLength &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A sysfs device path: absolute, printable, no "." or ".." components, no empty ones.
bool isDevpathText(std::string_view s) {
    if (s.size() < 2 || s.size() > kMaxPathLength || s.front() != '/') return false;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        // Bytes above 0x7F pass, so UTF-8 names are accepted.
        if (u <= 0x20 || u == 0x7F) return false;
    }
    size_t pos = 1;
    // The `<=` lets a trailing slash show up as an empty last component: for "/a/" the second
    // round starts at 3, the size, and rejects the path.
    while (pos <= s.size()) {
        size_t end = s.find('/', pos);
        if (end == std::string_view::npos) end = s.size();
        std::string_view part = s.substr(pos, end - pos);
        if (part.empty() || part == "." || part == "..") return false;
        pos = end + 1;
    }
    return true;
}

// An empty value passes; blanks and control characters do not.
bool isPlainValue(std::string_view s) {
    if (s.size() > 256) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u != 0x7F;
    });
}

}  // namespace

std::optional<LinuxUevent> parseUevent(std::span<const char> message) {
    // The closing NUL is what guarantees that the searches for a field's end below succeed.
    if (message.empty() || message.size() > kMaxUeventSize || message.back() != '\0') return std::nullopt;
    std::string_view all(message.data(), message.size());

    size_t headerEnd = all.find('\0');
    std::string_view header = all.substr(0, headerEnd);
    if (header.starts_with("libudev")) return std::nullopt;
    // The first '@' splits the header; later ones stay in the path.
    size_t at = header.find('@');
    if (at == std::string_view::npos) return std::nullopt;

    LinuxUevent ev;
    std::string_view action = header.substr(0, at);
    std::string_view devpath = header.substr(at + 1);
    if (!isActionText(action) || !isDevpathText(devpath)) return std::nullopt;
    ev.action = std::string(action);
    ev.devpath = std::string(devpath);

    size_t pos = headerEnd + 1;
    size_t fields = 0;
    while (pos < all.size()) {
        size_t end = all.find('\0', pos);  // always found: the last byte is NUL
        std::string_view field = all.substr(pos, end - pos);
        pos = end + 1;
        if (field.empty()) continue;
        // Empty fields are not counted; the 129th non-empty one rejects the message.
        if (++fields > kMaxFields) return std::nullopt;
        size_t eq = field.find('=');
        if (eq == std::string_view::npos || eq == 0) return std::nullopt;
        std::string_view key = field.substr(0, eq);
        std::string_view value = field.substr(eq + 1);
        // ACTION and DEVPATH may be absent, but when present they must repeat the header.
        if (key == "ACTION") {
            if (value != action) return std::nullopt;
        } else if (key == "DEVPATH") {
            if (value != devpath) return std::nullopt;
        } else if (key == "SUBSYSTEM") {
            if (!isPlainValue(value)) return std::nullopt;
            // If the key is repeated, the last value stays.
            ev.subsystem = std::string(value);
        } else if (key == "DEVNAME") {
            if (!isPlainValue(value)) return std::nullopt;
            ev.devname = std::string(value);
        }
    }
    return ev;
}

bool isCableRelevantUevent(const LinuxUevent& event) {
    static constexpr std::string_view kSubsystems[] = {"scsi_generic", "scsi", "block", "usb"};
    static constexpr std::string_view kActions[] = {"add", "remove", "bind", "unbind", "change", "move"};
    bool subsystem = std::find(std::begin(kSubsystems), std::end(kSubsystems), event.subsystem) !=
                     std::end(kSubsystems);
    bool action = std::find(std::begin(kActions), std::end(kActions), event.action) != std::end(kActions);
    return subsystem && action;
}

}  // namespace plat::linuxscsi
