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
    const uint8_t code = raw[0] & 0x7F;
    if (code == 0x70 || code == 0x71) {
        ScsiSense s{};
        for (size_t i = 0; i < s.size() && i < raw.size(); ++i) s[i] = raw[i];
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

}  // namespace plat
