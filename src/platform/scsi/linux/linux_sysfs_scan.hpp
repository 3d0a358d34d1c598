#pragma once
// The sysfs side of cable discovery: which SCSI generic devices are authoring devices
// (peripheral type 5) sitting below a USB device with the configured vendor and product id.
//
// Everything read here comes from the kernel or, in tests, from a planted tree: every file
// read is bounded, every walk has a depth cap, symlink loops and odd files are skipped,
// and nothing outside the given root is followed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::linuxscsi {

// The peripheral device type of an MMC (authoring) device.
inline constexpr int kAuthoringPeripheralType = 5;

// One SCSI generic device as sysfs shows it.
struct LinuxSgDevice {
    std::string sgName;          // "sg3"
    std::string sgSysPath;       // canonical sysfs path of the generic device ("…/scsi_generic/sg3"): its identity
    std::string deviceSysPath;   // canonical sysfs path of the SCSI device ("…/6:0:0:0")
    std::string usbSysPath;      // canonical sysfs path of the USB device above it, empty when none
    int peripheralType = -1;     // -1 when unreadable
    std::optional<uint16_t> vendorId;   // of the USB ancestor
    std::optional<uint16_t> productId;
    std::string model;           // SCSI model, blanks trimmed ("Product Name")
    std::string blockName;       // "sr0" when the SCSI device has a block device ("BSD Name"), else empty
    std::optional<std::pair<unsigned, unsigned>> blockDevNumber;  // major:minor of blockName
};

// Numbers in sysfs id files are hex text ("0e8d", "0E8D", "0x0e8d", with or without a
// newline); they compare as numbers. Anything else, or a value above 0xFFFF, is no id.
std::optional<uint16_t> parseUsbIdText(std::string_view text);

// A small decimal number such as the peripheral type ("5\n"); nullopt for anything else.
std::optional<int> parseSmallDecimal(std::string_view text);

// "11:0\n" -> {11, 0}.
std::optional<std::pair<unsigned, unsigned>> parseDevNumber(std::string_view text);

// Leading and trailing blanks (spaces, tabs, line ends) removed; control bytes shown as '?'.
std::string trimSysfsText(std::string_view text);

// Reads a regular file of at most `cap` bytes without following a final symlink and
// without blocking on a FIFO; nullopt when it is missing, longer, not a regular file or
// unreadable.
std::optional<std::string> readSmallSysfsFile(const std::filesystem::path& path, size_t cap = 256);

// "sg0".."sg99999" (the names the kernel gives); anything else is not looked at.
bool isSgName(std::string_view name);
// "sr0".."sr99999".
bool isSrName(std::string_view name);

// Describes one SCSI generic device by name under `sysfsRoot` (normally "/sys").
// nullopt when the name is not an sg name or its device cannot be resolved inside the root.
std::optional<LinuxSgDevice> describeSgDevice(const std::filesystem::path& sysfsRoot, std::string_view sgName);

// Every SCSI generic device under the root (bounded count), described.
std::vector<LinuxSgDevice> listSgDevices(const std::filesystem::path& sysfsRoot);

// True when the device is an authoring device whose USB ancestor carries these ids.
bool isMatchingCable(const LinuxSgDevice& device, uint16_t vendorId, uint16_t productId);

// listSgDevices filtered by isMatchingCable, in name order (sg2 before sg10).
std::vector<LinuxSgDevice> findMatchingCables(const std::filesystem::path& sysfsRoot, uint16_t vendorId,
                                              uint16_t productId);

}  // namespace plat::linuxscsi
