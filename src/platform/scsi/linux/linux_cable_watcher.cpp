#include "platform/scsi/linux/linux_cable_watcher.hpp"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/log.hpp"
#include "platform/scsi/linux/linux_uevent.hpp"

namespace plat {

namespace {

// A burst of uevents (a hub with several devices) is read in one go and answered with
// one sysfs scan; the cap keeps a flood from starving the stop descriptor.
constexpr int kMaxMessagesPerWake = 256;
constexpr int kReceiveBufferBytes = 1 << 20;

bool containsIdentity(const std::vector<CableDevice>& list, const std::string& identity) {
    return std::any_of(list.begin(), list.end(), [&](const CableDevice& d) { return d.identity == identity; });
}

}  // namespace

bool drainUevents(int fd, bool kernelOnly) {
    bool relevant = false;
    for (int i = 0; i < kMaxMessagesPerWake; ++i) {
        char buf[linuxscsi::kMaxUeventSize];
        sockaddr_nl from{};
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Overflowed socket buffer: events were lost, so look at everything again.
            if (errno == ENOBUFS) relevant = true;
            break;
        }
        if (n == 0 && msg.msg_namelen == 0 && !kernelOnly) break;  // a closed test peer
        // Only the kernel sends from port 0; anything else is another process's invention.
        if (kernelOnly && (msg.msg_namelen < sizeof from || from.nl_family != AF_NETLINK || from.nl_pid != 0))
            continue;
        if ((msg.msg_flags & MSG_TRUNC) || static_cast<size_t>(n) > sizeof buf) continue;
        auto ev = linuxscsi::parseUevent(std::span<const char>(buf, static_cast<size_t>(n)));
        if (ev && linuxscsi::isCableRelevantUevent(*ev)) relevant = true;
    }
    return relevant;
}

std::vector<CableEvent> diffCableViews(const std::vector<CableDevice>& before, const std::vector<CableDevice>& after) {
    std::vector<CableEvent> events;
    for (const auto& d : before) {
        if (!containsIdentity(after, d.identity)) events.push_back({CableEventKind::Removed, d});
    }
    for (const auto& d : after) {
        if (!containsIdentity(before, d.identity)) events.push_back({CableEventKind::Arrived, d});
    }
    return events;
}

struct LinuxCableWatcher::State {
    Scan scan;
    std::vector<CableDevice> known;  // touched by the worker only
    int eventFd = -1;
    int stopFd = -1;
    bool kernelOnly = true;
    std::chrono::milliseconds rescanEvery{0};
    DeviceDiscovery::Callback callback;
    std::atomic<bool> stopped{false};

    ~State() {
        if (eventFd >= 0) ::close(eventFd);
        if (stopFd >= 0) ::close(stopFd);
    }

    void rescanAndReport() {
        std::optional<std::vector<CableDevice>> now;
        try {
            now = scan();
        } catch (...) {
            // Out of memory, most likely; the next event looks again.
        }
        if (!now) {
            plat::log("cable watcher: sysfs not readable, keeping the last view");
            return;
        }
        std::vector<CableEvent> events = diffCableViews(known, *now);
        known = std::move(*now);
        for (const auto& ev : events) {
            if (stopped.load()) return;
            try {
                callback(ev);
            } catch (...) {
                plat::log("cable event handler failed");
            }
        }
    }
};

LinuxCableWatcher::LinuxCableWatcher(Scan scan, std::vector<CableDevice> known, int eventFd, bool kernelOnly,
                                     std::chrono::milliseconds rescanEvery, DeviceDiscovery::Callback callback)
    : state_(std::make_shared<State>()) {
    state_->scan = std::move(scan);
    state_->known = std::move(known);
    state_->eventFd = eventFd;
    state_->kernelOnly = kernelOnly;
    state_->rescanEvery = rescanEvery;
    state_->callback = std::move(callback);
    state_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->stopFd < 0) {
        // Without a way to wake the thread it must not sleep at all: no thread.
        plat::logf("cable watcher: eventfd failed: %s", std::strerror(errno));
        state_->stopped = true;
        return;
    }
    thread_ = std::thread([s = state_] { run(s); });
}

LinuxCableWatcher::~LinuxCableWatcher() {
    cancel();
    // Only reached joinable when the last owner lets go inside its own callback.
    if (thread_.joinable()) thread_.detach();
}

void LinuxCableWatcher::cancel() {
    state_->stopped = true;
    if (state_->stopFd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(state_->stopFd, &one, sizeof one);
    }
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) return;  // inside a callback
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable()) thread_.join();
}

void LinuxCableWatcher::run(const std::shared_ptr<State>& s) {
    pollfd fds[2] = {{s->eventFd, POLLIN, 0}, {s->stopFd, POLLIN, 0}};
    const int timeoutMs = (s->eventFd < 0 && s->rescanEvery.count() > 0) ? static_cast<int>(s->rescanEvery.count()) : -1;
    while (!s->stopped.load()) {
        int r = ::poll(fds, 2, timeoutMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            plat::logf("cable watcher: poll failed: %s", std::strerror(errno));
            return;
        }
        if (fds[1].revents != 0 || s->stopped.load()) return;
        bool rescan = r == 0;  // the periodic look when there are no events to wait for
        if (fds[0].revents & (POLLIN | POLLERR)) rescan = drainUevents(s->eventFd, s->kernelOnly) || rescan;
        if (fds[0].revents & (POLLHUP | POLLNVAL)) fds[0].fd = -1;  // that source is finished
        if (rescan) s->rescanAndReport();
    }
}

int LinuxCableWatcher::openKernelUeventSocket() {
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return -errno;
    int size = kReceiveBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = 1;  // the kernel's own events, not udev's re-broadcast
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        ::close(fd);
        return -err;
    }
    return fd;
}

}  // namespace plat
