#pragma once
// Unmounting and mounting the cable's volume through udisks2 on the system bus: the
// desktop's way for an unprivileged user to release removable media (polkit decides).

#include <chrono>
#include <string>

namespace plat::linuxscsi {

enum class UdisksOutcome {
    Done,           // the call succeeded
    NotMounted,     // nothing was mounted: as good as done for an unmount
    Unavailable,    // no system bus, no udisks2, or udisks2 does not know the device
    Busy,           // a program holds files open on the volume
    NotAuthorized,  // polkit said no
    Timeout,        // no answer in time
    Failed,         // any other refusal
};

struct UdisksResult {
    UdisksOutcome outcome = UdisksOutcome::Failed;
    std::string message;  // one plain line for the log
};

// How a failed call reads: `result` is sd-bus's negative errno, `errorName` the D-Bus
// error name or null.
UdisksOutcome classifyUdisksError(int result, const char* errorName);

// The udisks2 object of a kernel block device name such as "sr0" (names of other
// characters are escaped as udisks2 does: "_" and two hex digits).
std::string udisksBlockObjectPath(const std::string& blockName);

// Resolves the block object of `devNode` ("/dev/sr0") and asks its file system to
// unmount; the whole exchange waits at most `timeout`.
UdisksResult udisksUnmount(const std::string& devNode, const std::string& blockName,
                           std::chrono::microseconds timeout);

// Asks for a mount of the block device's file system and does not wait for the answer.
UdisksResult udisksMountNoWait(const std::string& blockName);

}  // namespace plat::linuxscsi
