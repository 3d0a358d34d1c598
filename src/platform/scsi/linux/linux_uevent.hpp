#pragma once
// Kernel uevents as they arrive on a NETLINK_KOBJECT_UEVENT socket:
//   "add@/devices/…/sg2\0ACTION=add\0DEVPATH=/devices/…/sg2\0SUBSYSTEM=scsi_generic\0…"
// They are only a hint that sysfs changed (discovery reads sysfs again); the parser still
// bounds everything, since a message is bytes from outside the process.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace plat::linuxscsi {

// The kernel builds messages of at most 2048 bytes; room to spare, and anything larger
// arrives truncated and is dropped.
inline constexpr size_t kMaxUeventSize = 8192;

struct LinuxUevent {
    std::string action;     // "add", "remove", "bind", …
    std::string devpath;    // "/devices/…" below the sysfs root
    std::string subsystem;  // may be empty
    std::string devname;    // may be empty
};

// nullopt for anything that is not a well-formed kernel uevent: empty or too long, no
// terminating NUL, no "action@devpath" header, udev's own "libudev" frames, a header that
// disagrees with ACTION=/DEVPATH=, an action or path with odd characters.
std::optional<LinuxUevent> parseUevent(std::span<const char> message);

// Events that can change which SCSI generic devices exist or what they sit on.
bool isCableRelevantUevent(const LinuxUevent& event);

}  // namespace plat::linuxscsi
