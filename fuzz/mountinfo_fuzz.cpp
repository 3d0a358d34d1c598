// /proc/self/mountinfo and the small sysfs texts discovery reads (ids, numbers, names).
// Input: a selector byte, then the text.

#include "fuzz_support.hpp"
#include "platform/scsi/linux/linux_mountinfo.hpp"
#include "platform/scsi/linux/linux_sysfs_scan.hpp"

namespace ls = plat::linuxscsi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    if (size < 1) return 0;
    // The selector is cut off, so the parsers see only the text; it may be empty.
    const auto text = fuzz::text({data + 1, size - 1});
    // The remainder gives every byte a branch, so no input is wasted: 2 goes to the sysfs parsers,
    // 255 to the table.
    switch (data[0] % 3) {
        case 0: {
            const auto mounts = ls::parseMountinfo(text);
            for (const auto& m : mounts) {
                // Escapes are decoded by now. A zero byte in the result would cut the path short
                // once it is used as a C string.
                FUZZ_CHECK(m.mountPoint.find('\0') == std::string::npos);
                FUZZ_CHECK(m.source.find('\0') == std::string::npos);
            }
            const auto mine = ls::mountsOfBlockDevice(mounts, std::pair{11u, 0u}, "/dev/sr0");
            // The lookup filters the table, so it can never return more mounts than it was given.
            FUZZ_CHECK(mine.size() <= mounts.size());
            (void)ls::mountsOfBlockDevice(mounts, std::nullopt, "/dev/sr0");
            break;
        }
        case 1:
            if (auto line = ls::parseMountinfoLine(text)) FUZZ_CHECK(line->mountPoint.size() <= text.size());
            if (auto decoded = ls::decodeMountinfoEscapes(text)) {
                // Decoding can only shorten the text: \040 is four characters and becomes one.
                FUZZ_CHECK(decoded->size() <= text.size());
                FUZZ_CHECK(decoded->find('\0') == std::string::npos);
            }
            break;
        default:
            (void)ls::parseUsbIdText(text);
            (void)ls::parseSmallDecimal(text);
            (void)ls::parseDevNumber(text);
            FUZZ_CHECK(ls::trimSysfsText(text).size() <= text.size());
            (void)ls::isSgName(text);
            (void)ls::isSrName(text);
            break;
    }
    return 0;
}
