/*
 * Brings SCSI sense data into one fixed layout and maps it to the cable chip's result codes.
 * Descriptor sense is rebuilt from its key, ASC and ASCQ, so the mapping can read the same byte
 * positions for either format.
 */
#include "platform/scsi/scsi_channel.hpp"
#include "platform/scsi/device_discovery.hpp"
#include "platform/scsi/linux_discovery.hpp"

namespace plat {

ScsiSense fixedSense(uint8_t key, uint8_t asc, uint8_t ascq) {
    ScsiSense s{};
    s[0] = 0x70;
    s[2] = key;
    s[7] = 10;  // additional length up to the 18th byte
    s[12] = asc;
    s[13] = ascq;
    return s;
}

ScsiSense toFixedSense(std::span<const uint8_t> raw) {
    if (raw.empty()) return {};
    // The top bit is the VALID flag, not part of the response code: 0xF0 counts as 0x70.
    const uint8_t code = raw[0] & 0x7F;
    if (code == 0x70 || code == 0x71) {
        ScsiSense s{};
        for (size_t i = 0; i < s.size() && i < raw.size(); ++i) s[i] = raw[i];
        // Drops the VALID flag and turns deferred errors (0x71) into 0x70.
        s[0] = 0x70;
        return s;
    }
    if (code == 0x72 || code == 0x73) {
        // Descriptor format keeps key, ASC and ASCQ in bytes 1-3.
        if (raw.size() < 4) return {};
        return fixedSense(raw[1] & 0x0F, raw[2], raw[3]);
    }
    return {};
}

uint16_t chipResultFromSense(const ScsiSense& s) {
    const uint8_t key = s[2], asc = s[12], ascq = s[13];
    struct Row {
        uint8_t key, asc, ascq;
        uint16_t code;
    };
    static constexpr Row kRows[] = {
        {0x00, 0x00, 0x00, 4}, {0x02, 0x3A, 0x00, 5}, {0x06, 0x3F, 0x0E, 5}, {0x05, 0x20, 0x00, 6},
        {0x07, 0x27, 0x00, 6}, {0x05, 0x24, 0x00, 7}, {0x06, 0x28, 0x00, 8}, {0x09, 0x91, 0x90, 0x90},
        {0x09, 0x91, 0x91, 0x91},
    };
    for (const Row& r : kRows) {
        if (r.key == key && r.asc == asc && r.ascq == ascq) return r.code;
    }
    // For these the ASC is itself the result: 0x09/0x85/0x00 gives 0x85.
    if (key == 0x09 && asc >= 0x80 && asc <= 0x89 && ascq == 0x00) return asc;
    return 0xFFFF;
}

}  // namespace plat
