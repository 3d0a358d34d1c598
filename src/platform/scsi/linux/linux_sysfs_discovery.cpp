/*
 * Answers the discovery calls from sysfs and the mount table, and hands out the watcher for
 * changes and the channel for commands. A CableDevice holds only names plus a sysfs path as
 * identity, so unmount() and openExclusive() look the device up afresh through stillAttached() and
 * give ENODEV when it no longer matches. Unmounting goes before opening, because a volume still
 * mounted makes the exclusive open fail with EBUSY. Mounts taken away by umount2 wait in remount_
 * under the identity until mount() uses them or udisks2 has mounted the volume; remountMutex_
 * guards that map and nothing else.
 */
#include "platform/scsi/linux/linux_sysfs_discovery.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/log.hpp"
#include "platform/scsi/linux/linux_cable_watcher.hpp"
#include "platform/scsi/linux/linux_sg_channel.hpp"
#include "platform/scsi/linux/linux_udisks.hpp"

namespace plat {

namespace {

// Without uevents (no netlink in this namespace) hotplug is found by looking again.
constexpr std::chrono::milliseconds kFallbackRescan{2000};

Error errnoError(int code, std::string message) { return Error{code, std::move(message)}; }

}  // namespace

std::unique_ptr<DeviceDiscovery> makeLinuxDiscovery(const LinuxDiscoveryOptions& options) {
    return std::make_unique<LinuxSysfsDiscovery>(options);
}

// Reads the clock from options_, not from the parameter, which has been moved from by then; this
// relies on options_ being declared before clock_. A clock given in the options is borrowed and
// must outlive this object.
LinuxSysfsDiscovery::LinuxSysfsDiscovery(LinuxDiscoveryOptions options)
    : options_(std::move(options)), clock_(options_.clock ? *options_.clock : Clock::real()) {}

// The identity is the resolved sysfs path, since a node name such as sg2 can pass to another
// device. Absent USB ids become 0 here; devices from scan() have both, because matching requires
// them.
CableDevice LinuxSysfsDiscovery::toCableDevice(const linuxscsi::LinuxSgDevice& d) {
    CableDevice c;
    c.identity = d.sgSysPath;
    c.productName = d.model;
    c.blockDevice = d.blockName;
    c.genericDevice = d.sgName;
    c.vendorId = d.vendorId.value_or(0);
    c.productId = d.productId.value_or(0);
    return c;
}

// Static, so that the watcher's scan function can call it without holding a pointer to this
// object.
Result<std::vector<CableDevice>> LinuxSysfsDiscovery::scan(const std::filesystem::path& sysfsRoot,
                                                           const CableMatch& match) {
    std::error_code ec;
    if (!std::filesystem::is_directory(sysfsRoot, ec)) return errnoError(ENOENT, "no sysfs at " + sysfsRoot.string());
    const auto list = sysfsRoot / "class" / "scsi_generic";
    // Opened only to learn whether the folder can be read: listSgDevices() returns an empty list
    // on any error, which would make a permission problem look like every cable being unplugged.
    // ENOENT falls through and yields an empty list.
    int fd = ::open(list.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != ENOENT) {
        // Saved first, because building the message can change errno.
        int err = errno;
        return errnoError(err, "cannot read " + list.string() + ": " + std::strerror(err));
    }
    std::vector<CableDevice> out;
    for (const auto& d : linuxscsi::findMatchingCables(sysfsRoot, match.vendorId, match.productId))
        out.push_back(toCableDevice(d));
    return out;
}

Result<std::vector<CableDevice>> LinuxSysfsDiscovery::enumerate(const CableMatch& match) {
    return scan(options_.sysfsRoot, match);
}

Result<CableWatch> LinuxSysfsDiscovery::watch(const CableMatch& match, Callback callback) {
    if (!options_.watchUevents) return watchWith(match, std::move(callback), -1, true, std::chrono::milliseconds{0});
    int fd = LinuxCableWatcher::openKernelUeventSocket();
    // A negative result carries the negated errno, hence strerror(-fd). Hotplug still works
    // without the socket, only later, by up to about one rescan interval.
    if (fd < 0) {
        plat::logf("cable hotplug: no uevent socket (%s); looking again every %lld ms", std::strerror(-fd),
                   static_cast<long long>(kFallbackRescan.count()));
        return watchWith(match, std::move(callback), -1, true, kFallbackRescan);
    }
    return watchWith(match, std::move(callback), fd, true, std::chrono::milliseconds{0});
}

Result<CableWatch> LinuxSysfsDiscovery::watchEventSource(const CableMatch& match, Callback callback, int eventFd,
                                                         bool kernelOnly) {
    return watchWith(match, std::move(callback), eventFd, kernelOnly, std::chrono::milliseconds{0});
}

// Owns eventFd from entry: both early returns close it, and on success it goes to the watcher. A
// new error path before the watcher is made has to close it too.
Result<CableWatch> LinuxSysfsDiscovery::watchWith(const CableMatch& match, Callback callback, int eventFd,
                                                  bool kernelOnly, std::chrono::milliseconds rescanEvery) {
    if (!callback) {
        if (eventFd >= 0) ::close(eventFd);
        return errnoError(EINVAL, "cable watch without a callback");
    }
    // The event source is open before the snapshot is taken, so a device that arrives in
    // between is seen by the watcher's first scan and reported exactly once.
    auto present = scan(options_.sysfsRoot, match);
    if (!present) {
        if (eventFd >= 0) ::close(eventFd);
        return present.error();
    }
    CableWatch w;
    w.present = std::move(present.value());
    // The watcher may outlive this object: it gets its own copy of what a scan needs.
    auto scanFn = [root = options_.sysfsRoot, match]() -> std::optional<std::vector<CableDevice>> {
        auto r = scan(root, match);
        // A failed scan gives nullopt rather than an empty list, which would say that no cable is
        // attached.
        if (!r) return std::nullopt;
        return std::move(r.value());
    };
    w.subscription = std::make_unique<LinuxCableWatcher>(scanFn, w.present, eventFd, kernelOnly, rescanEvery,
                                                         std::move(callback));
    return w;
}

// Compares the path behind the node name with the remembered one. If the cable was sg2 and another
// device has since become sg2, the name still resolves but the path differs, so the result is
// empty. An empty identity matches nothing.
std::optional<linuxscsi::LinuxSgDevice> LinuxSysfsDiscovery::stillAttached(const CableDevice& device) const {
    if (device.identity.empty()) return std::nullopt;
    auto d = linuxscsi::describeSgDevice(options_.sysfsRoot, device.genericDevice);
    if (!d || d->sgSysPath != device.identity) return std::nullopt;
    return d;
}

// Reads the mount table anew on each call, so callers can use it to see what an unmount really
// left. A device without a block node has no mounts.
std::vector<linuxscsi::LinuxMountEntry> LinuxSysfsDiscovery::currentMounts(const linuxscsi::LinuxSgDevice& d) const {
    if (d.blockName.empty()) return {};
    auto all = linuxscsi::parseMountinfo(linuxscsi::readMountinfoFile(options_.mountInfo.string()));
    return linuxscsi::mountsOfBlockDevice(all, d.blockDevNumber, (options_.devRoot / d.blockName).string());
}

// Succeeds at once when nothing is mounted. The timeout bounds the udisks2 requests; the umount2
// path does not look at the deadline.
Result<void> LinuxSysfsDiscovery::unmount(const CableDevice& device, Clock::duration timeout) {
    auto d = stillAttached(device);
    if (!d) return errnoError(ENODEV, "device " + device.genericDevice + " is gone");
    auto mounts = currentMounts(*d);
    if (mounts.empty()) return {};

    const std::string devNode = (options_.devRoot / d->blockName).string();
    const auto deadline = clock_.deadlineAfter(timeout);
    if (options_.useUdisks) {
        // One answer per mount at most: udisks2 takes one mount point per call.
        for (size_t attempt = 0; attempt <= mounts.size() && !mounts.empty(); ++attempt) {
            // Each request gets only what remains of the one deadline: with 10 s in all and 4 s
            // used by the first mount point, the second has 6 s.
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock_.now());
            if (left.count() <= 0) return errnoError(ETIMEDOUT, "unmount of " + devNode + " not answered in time");
            auto res = linuxscsi::udisksUnmount(devNode, d->blockName, left);
            switch (res.outcome) {
            case linuxscsi::UdisksOutcome::Done:
                // Done covers a single mount point, so the table is read again to see what is
                // left. The continue belongs to the for loop, not to the switch.
                mounts = currentMounts(*d);
                continue;
            case linuxscsi::UdisksOutcome::NotMounted:
                // udisks2 does not know these mounts (made by hand or in its absence).
                mounts = currentMounts(*d);
                if (mounts.empty()) return {};
                return unmountWithUmount2(device, mounts);
            case linuxscsi::UdisksOutcome::Unavailable:
                plat::log(res.message);
                // Without udisks2 nothing has been released by this request, so the mounts last
                // read are still the ones to take away.
                return unmountWithUmount2(device, mounts);
            case linuxscsi::UdisksOutcome::Busy:
                return errnoError(EBUSY, res.message);
            case linuxscsi::UdisksOutcome::NotAuthorized:
                return errnoError(EACCES, res.message);
            case linuxscsi::UdisksOutcome::Timeout:
                return errnoError(ETIMEDOUT, res.message);
            case linuxscsi::UdisksOutcome::Failed:
                return errnoError(EIO, res.message);
            }
        }
        if (mounts.empty()) return {};
        return errnoError(EBUSY, devNode + " is still mounted at " + mounts.front().mountPoint);
    }
    return unmountWithUmount2(device, mounts);
}

// Takes the mounts in the order given and stops at the first real failure. What was already taken
// is recorded even then, so that mount() can restore it.
Result<void> LinuxSysfsDiscovery::unmountWithUmount2(const CableDevice& device,
                                                     const std::vector<linuxscsi::LinuxMountEntry>& mounts) {
    std::vector<linuxscsi::LinuxMountEntry> taken;
    Result<void> outcome;
    for (const auto& m : mounts) {
        // UMOUNT_NOFOLLOW: a mount point is a user's folder name; a symlink planted in its
        // place must not redirect the unmount.
        if (::umount2(m.mountPoint.c_str(), UMOUNT_NOFOLLOW) == 0) {
            taken.push_back(m);
            continue;
        }
        int err = errno;
        // Counts as success but is not added to the taken list, so mount() will not recreate a
        // mount that something else removed.
        if (err == EINVAL || err == ENOENT) continue;  // no longer a mount point
        // Errors that normalise to EACCES are reported under that one code; others keep their own
        // errno. The text names the original error in both cases.
        outcome = errnoError(linuxscsi::normaliseDeviceErrno(err) == EACCES ? EACCES : err,
                             "cannot unmount " + m.mountPoint + ": " + std::strerror(err));
        break;
    }
    if (!taken.empty()) {
        std::lock_guard lock(remountMutex_);
        auto& list = remount_[device.identity];
        // Appended, not assigned: an earlier call that failed halfway may already have left
        // entries for this device.
        list.insert(list.end(), taken.begin(), taken.end());
    }
    if (!outcome) return outcome;
    // A successful umount2 may uncover another mount, or a new one may have appeared, so the table
    // decides. If the device has gone meanwhile there is nothing left to check and the call
    // succeeds.
    if (auto d = stillAttached(device)) {
        auto left = currentMounts(*d);
        if (!left.empty()) return errnoError(EBUSY, "still mounted at " + left.front().mountPoint);
    }
    return {};
}

// Tries udisks2 first and uses the remembered mounts only when it is unavailable or switched off.
// A device without an srN node is left alone and reported as success.
Result<void> LinuxSysfsDiscovery::mount(const CableDevice& device) {
    if (device.blockDevice.empty() || !linuxscsi::isSrName(device.blockDevice)) return {};
    if (options_.useUdisks) {
        auto res = linuxscsi::udisksMountNoWait(device.blockDevice);
        if (res.outcome == linuxscsi::UdisksOutcome::Done) {
            std::lock_guard lock(remountMutex_);
            // The volume is back, so the remembered mounts are dropped; otherwise a later call
            // falling back to them would mount it a second time.
            remount_.erase(device.identity);
            return {};
        }
        if (res.outcome != linuxscsi::UdisksOutcome::Unavailable) return errnoError(EIO, res.message);
    }

    std::vector<linuxscsi::LinuxMountEntry> entries;
    {
        std::lock_guard lock(remountMutex_);
        auto it = remount_.find(device.identity);
        if (it == remount_.end()) return {};  // nothing was taken away here
        // The entries leave the map under the lock and are mounted outside it, so slow mounts do
        // not block other calls. Each entry gets one attempt: after a failure, a second mount()
        // finds nothing here.
        entries = std::move(it->second);
        remount_.erase(it);
    }
    const std::string devNode = (options_.devRoot / device.blockDevice).string();
    Result<void> outcome;
    // Back in the order they were made (they were taken newest first).
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // Mount through a descriptor of the folder opened without following a symlink, and
        // always from our own device node: neither may be swapped between unmount and now.
        int dirFd = ::open(it->mountPoint.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd < 0) {
            int err = errno;
            outcome = errnoError(err, "cannot remount at " + it->mountPoint + ": " + std::strerror(err));
            // One folder that cannot be opened does not keep the others from being mounted. The
            // result is the last error met, or success if there was none.
            continue;
        }
        // This path leads to the folder already opened, whatever its name points to now. dirFd
        // therefore has to stay open until mount() has returned.
        std::string target = "/proc/self/fd/" + std::to_string(dirFd);
        if (::mount(devNode.c_str(), target.c_str(), it->fsType.c_str(), MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
            int err = errno;
            outcome = errnoError(err, "cannot remount at " + it->mountPoint + ": " + std::strerror(err));
        }
        ::close(dirFd);
    }
    return outcome;
}

// Opens by the names sysfs shows now, not by those stored in `device`. If the second check fails,
// the early return destroys the channel and with it the exclusive hold.
Result<std::unique_ptr<ScsiChannel>> LinuxSysfsDiscovery::openExclusive(const CableDevice& device) {
    auto d = stillAttached(device);
    if (!d) return errnoError(ENODEV, "device " + device.genericDevice + " is gone");
    auto channel = LinuxSgChannel::open(options_.devRoot, d->sgName, d->blockName, clock_);
    if (!channel) return channel.error();
    // The node names are reused after an unplug: make sure the node opened is still the
    // device that was asked for.
    if (!stillAttached(device)) return errnoError(ENODEV, "device " + device.genericDevice + " went away while opening");
    return std::unique_ptr<ScsiChannel>(std::move(channel.value()));
}

}  // namespace plat
