/*
 * Finds where the cable's disc is mounted and what to call it. FindDeviceVolumeName() takes the
 * SCSI devices with the cable's ids, looks each one's block device up in the mount table, and asks
 * udev's database for the label. The mount point is what makes a volume count as found; the label
 * only supplies its name. EmulatedCableVolumeFinder skips all this and takes the folder offered at
 * its socket.
 */
#include "app/core/cable_volume.hpp"

#include <thread>

#include "platform/cable/cable_volume.hpp"
#include "platform/core/log.hpp"
#include "platform/scsi/linux/linux_mountinfo.hpp"
#include "platform/scsi/linux/linux_sysfs_scan.hpp"

namespace macsorvel {

namespace {

// Gives -1 for anything but a hex digit, which decodeUdevEscapes() relies on to recognise an
// escape.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The volume of the disc below the device: its label (from udev) and where it is mounted.
std::optional<CableVolume> CopyDeviceVolumeName(const plat::linuxscsi::LinuxSgDevice& device, const VolumeSearch& search) {
    if (device.blockName.empty()) return std::nullopt;
    // Read afresh on each call, so that a retry sees a volume mounted in the meantime.
    const auto mounts = plat::linuxscsi::parseMountinfo(plat::linuxscsi::readMountinfoFile(search.mountInfo.string()));
    const auto own = plat::linuxscsi::mountsOfBlockDevice(mounts, device.blockDevNumber, "/dev/" + device.blockName);
    if (own.empty()) return std::nullopt;
    CableVolume volume;
    // A device mounted in several places is represented by the first entry.
    volume.mountPoint = own.front().mountPoint;
    if (device.blockDevNumber) {
        if (auto label = udevFsLabel(search.udevDataRoot, device.blockDevNumber->first, device.blockDevNumber->second))
            volume.name = *label;
    }
    // Without a label the last folder of the mount point serves: "/media/CABLE" gives "CABLE".
    if (volume.name.empty()) volume.name = volume.mountPoint.filename().string();
    plat::logf("volName: %s", volume.name.c_str());
    return volume;
}

}  // namespace

std::optional<std::string> decodeUdevEscapes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs all four characters; a cut-off or malformed one is copied as it stands.
        // In "a\x20b" the digits give 2 * 16 + 0 = 32, a space, and the index then moves on to
        // "b".
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hexDigit(text[i + 2]) >= 0 &&
            hexDigit(text[i + 3]) >= 0) {
            const char c = static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3]));
            if (c == '\0' || c == '/') return std::nullopt;
            out.push_back(c);
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::optional<std::string> udevFsLabel(const std::filesystem::path& udevDataRoot, unsigned major, unsigned minor) {
    // udev names a block device's record after its numbers: major 8, minor 16 is "b8:16".
    const auto text = plat::linuxscsi::readSmallSysfsFile(
        udevDataRoot / ("b" + std::to_string(major) + ":" + std::to_string(minor)), 64 * 1024);
    if (!text) return std::nullopt;
    std::optional<std::string> plain, encoded;
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        const std::string_view line(text->data() + start, end - start);
        // 18 and 14 are the lengths of the two prefixes. An encoded label that decodes to nothing
        // acceptable leaves `encoded` empty, so the plain one is used.
        if (line.starts_with("E:ID_FS_LABEL_ENC=")) encoded = decodeUdevEscapes(line.substr(18));
        else if (line.starts_with("E:ID_FS_LABEL=")) plain = std::string(line.substr(14));
        start = end + 1;
    }
    if (encoded && !encoded->empty()) return encoded;
    if (plain && !plain->empty()) return plain;
    return std::nullopt;
}

std::string FindUSBInterfaceAncestor(const plat::linuxscsi::LinuxSgDevice& device) { return device.usbSysPath; }

bool MatchesVendorAndProduct(const plat::linuxscsi::LinuxSgDevice& device, uint32_t vendorId, uint32_t productId) {
    // The ids are read from the USB device above the SCSI device (its interface's parent).
    return !FindUSBInterfaceAncestor(device).empty() && device.vendorId && device.productId &&
           *device.vendorId == vendorId && *device.productId == productId;
}

std::optional<CableVolume> FindDeviceVolumeName(uint32_t vendorId, uint32_t productId, const VolumeSearch& search) {
    // Checked before the casts below, which would turn 0x10001 into 1 and match another device.
    if (vendorId > 0xFFFF || productId > 0xFFFF) return std::nullopt;
    plat::Clock& clock = search.clock ? *search.clock : plat::Clock::real();
    const auto devices = plat::linuxscsi::findMatchingCables(search.sysfsRoot, static_cast<uint16_t>(vendorId),
                                                             static_cast<uint16_t>(productId));
    std::optional<CableVolume> found;
    for (const auto& device : devices) {
        if (device.blockName.empty() || !MatchesVendorAndProduct(device, vendorId, productId)) continue;
        // Each failed attempt is followed by a sleep, so a device that never gets mounted costs
        // half a second.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (auto volume = CopyDeviceVolumeName(device, search)) {
                found = std::move(volume);
                // Leaves only the retries; the loop over the devices goes on, and a later volume
                // replaces this one.
                break;
            }
            clock.sleepFor(std::chrono::milliseconds{100});
        }
    }
    return found;
}

std::optional<CableVolume> EmulatedCableVolumeFinder::find(uint32_t, uint32_t) {
    auto folder = plat::cable::findCableVolume(socket_);
    if (!folder) return std::nullopt;
    plat::logf("volName: %s", folder->filename().c_str());
    return CableVolume{folder->filename().string(), *folder};
}

}  // namespace macsorvel
