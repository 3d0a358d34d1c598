#pragma once
// The Linux backend of DeviceDiscovery (built in platform/scsi/linux as plat_scsi_linux):
// SCSI generic devices of peripheral type 5 whose USB ancestor carries the wanted ids,
// hotplug through netlink uevents, mounts from mountinfo, unmount through udisks2 on the
// system bus where it runs (else umount2), exclusive open of /dev/sgN (and /dev/srN), SG_IO.

#include <filesystem>
#include <memory>

#include "platform/core/clock.hpp"
#include "platform/scsi/device_discovery.hpp"

namespace plat {

struct LinuxDiscoveryOptions {
    std::filesystem::path sysfsRoot = "/sys";
    std::filesystem::path devRoot = "/dev";
    std::filesystem::path mountInfo = "/proc/self/mountinfo";
    bool useUdisks = true;        // try udisks2 on the system bus before umount2
    bool watchUevents = true;     // false: watch() reports the snapshot and no later events
    Clock* clock = nullptr;       // null: Clock::real()
};

std::unique_ptr<DeviceDiscovery> makeLinuxDiscovery(const LinuxDiscoveryOptions& options = {});

}  // namespace plat
