#pragma once
// The hotplug half of Linux discovery: a thread of its own that sleeps in poll() on a
// uevent socket and a stop descriptor, reads sysfs again whenever a relevant event
// arrives, and reports the difference to the last view as Arrived and Removed events.
// Removal is therefore matched by identity (the sysfs path), whatever the event said.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/scsi/device_discovery.hpp"

namespace plat {

class LinuxCableWatcher final : public CableSubscription {
public:
    // The matching devices now; nullopt when sysfs could not be read this time (the last
    // view stays: an unreadable folder is no unplug).
    using Scan = std::function<std::optional<std::vector<CableDevice>>()>;

    // `eventFd`: a bound NETLINK_KOBJECT_UEVENT socket (or, in tests, any datagram socket),
    // owned from here on; -1 for none. `kernelOnly`: drop datagrams not sent by the kernel.
    // `rescanEvery`: with no event socket, read sysfs again this often (zero: never).
    LinuxCableWatcher(Scan scan, std::vector<CableDevice> known, int eventFd, bool kernelOnly,
                      std::chrono::milliseconds rescanEvery, DeviceDiscovery::Callback callback);
    ~LinuxCableWatcher() override;
    LinuxCableWatcher(const LinuxCableWatcher&) = delete;
    LinuxCableWatcher& operator=(const LinuxCableWatcher&) = delete;

    void cancel() override;

    // A NETLINK_KOBJECT_UEVENT socket bound to the kernel's group; -errno on failure.
    static int openKernelUeventSocket();

private:
    struct State;
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::mutex joinMutex_;
    std::thread thread_;
};

// Reads the datagrams waiting on a non-blocking uevent source (a bounded batch); true when
// any of them is a relevant uevent, or when the socket overflowed and events were lost.
// With `kernelOnly`, datagrams that did not come from the kernel are dropped unread.
bool drainUevents(int fd, bool kernelOnly);

// What changed between two views of the matching devices, removals first, each in the
// order of its view.
std::vector<CableEvent> diffCableViews(const std::vector<CableDevice>& before, const std::vector<CableDevice>& after);

}  // namespace plat
