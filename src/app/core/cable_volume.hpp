#pragma once
// Finding the cable's volume: the authoring (type 5) SCSI device below the USB device with
// the cable's ids, its file-system label from udev, and where it is mounted.
// Paths always come from the mount point, never from the label.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/clock.hpp"

namespace plat::linuxscsi {
struct LinuxSgDevice;
}

namespace macsorvel {

struct CableVolume {
    std::string name;                     // the label (display only); the mount folder's name when unlabelled
    std::filesystem::path mountPoint;     // where its files are
};

struct VolumeSearch {
    std::filesystem::path sysfsRoot = "/sys";
    std::filesystem::path udevDataRoot = "/run/udev/data";
    std::filesystem::path mountInfo = "/proc/self/mountinfo";
    plat::Clock* clock = nullptr;         // the five 0.1 s retries; null: the real clock
};

// Where volumes come from: the real devices, or the emulated cable in system tests.
class VolumeFinder {
public:
    virtual ~VolumeFinder() = default;
    virtual std::optional<CableVolume> find(uint32_t vendorId, uint32_t productId) = 0;
};

// FindDeviceVolumeName over sysfs, udev and mountinfo. Devices are taken in name order
// and the last one with a mounted volume wins; a device not mounted yet is asked again
// up to five times 0.1 s apart.
std::optional<CableVolume> FindDeviceVolumeName(uint32_t vendorId, uint32_t productId, const VolumeSearch& search = {});
// The USB device a SCSI device hangs from (its sysfs path; empty when there is none).
std::string FindUSBInterfaceAncestor(const plat::linuxscsi::LinuxSgDevice& device);
// Whether that USB device has both ids.
bool MatchesVendorAndProduct(const plat::linuxscsi::LinuxSgDevice& device, uint32_t vendorId, uint32_t productId);

class SysfsVolumeFinder final : public VolumeFinder {
public:
    explicit SysfsVolumeFinder(VolumeSearch search = {}) : search_(std::move(search)) {}
    std::optional<CableVolume> find(uint32_t vendorId, uint32_t productId) override {
        return FindDeviceVolumeName(vendorId, productId, search_);
    }

private:
    VolumeSearch search_;
};

// The emulated cable's volume: the folder its server offers (system tests, demos). The
// server at the socket is the cable, whatever ids are asked for.
class EmulatedCableVolumeFinder final : public VolumeFinder {
public:
    explicit EmulatedCableVolumeFinder(std::filesystem::path socketPath) : socket_(std::move(socketPath)) {}
    std::optional<CableVolume> find(uint32_t vendorId, uint32_t productId) override;

private:
    std::filesystem::path socket_;
};

// The label udev recorded for block device major:minor ("ID_FS_LABEL_ENC" decoded, else
// "ID_FS_LABEL"); nullopt when none.
std::optional<std::string> udevFsLabel(const std::filesystem::path& udevDataRoot, unsigned major, unsigned minor);

// udev's "\x20"-style escapes undone; nullopt when one would give a NUL or a '/'.
std::optional<std::string> decodeUdevEscapes(std::string_view text);

}  // namespace macsorvel
