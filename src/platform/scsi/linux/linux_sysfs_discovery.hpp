#pragma once
// DeviceDiscovery on Linux: sysfs for what is attached, netlink uevents for changes,
// mountinfo plus udisks2 (else umount2) for the volume, SG_IO on /dev/sgN for commands.
// The roots are options so that tests run the whole walk over a planted tree.

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/scsi/linux/linux_mountinfo.hpp"
#include "platform/scsi/linux/linux_sysfs_scan.hpp"
#include "platform/scsi/linux_discovery.hpp"

namespace plat {

class LinuxSysfsDiscovery final : public DeviceDiscovery {
public:
    explicit LinuxSysfsDiscovery(LinuxDiscoveryOptions options);

    Result<std::vector<CableDevice>> enumerate(const CableMatch& match) override;
    Result<CableWatch> watch(const CableMatch& match, Callback callback) override;
    Result<void> unmount(const CableDevice& device, Clock::duration timeout) override;
    Result<void> mount(const CableDevice& device) override;
    Result<std::unique_ptr<ScsiChannel>> openExclusive(const CableDevice& device) override;

    // watch() with a given event source in place of the kernel's socket (owned from here
    // on; datagrams in the kernel's uevent format). Tests feed it through a socket pair.
    Result<CableWatch> watchEventSource(const CableMatch& match, Callback callback, int eventFd, bool kernelOnly);

    static CableDevice toCableDevice(const linuxscsi::LinuxSgDevice& device);

private:
    // The device as sysfs shows it now, when it is still the one `device` names.
    std::optional<linuxscsi::LinuxSgDevice> stillAttached(const CableDevice& device) const;
    // An error when sysfs or its list of generic devices cannot be read (a missing list is empty:
    // no generic devices at all).
    static Result<std::vector<CableDevice>> scan(const std::filesystem::path& sysfsRoot, const CableMatch& match);
    Result<CableWatch> watchWith(const CableMatch& match, Callback callback, int eventFd, bool kernelOnly,
                                 std::chrono::milliseconds rescanEvery);
    Result<void> unmountWithUmount2(const CableDevice& device, const std::vector<linuxscsi::LinuxMountEntry>& mounts);
    std::vector<linuxscsi::LinuxMountEntry> currentMounts(const linuxscsi::LinuxSgDevice& device) const;

    LinuxDiscoveryOptions options_;
    Clock& clock_;
    std::mutex remountMutex_;
    // Mounts taken away with umount2, by identity: the only way back without udisks2.
    std::map<std::string, std::vector<linuxscsi::LinuxMountEntry>> remount_;
};

}  // namespace plat
