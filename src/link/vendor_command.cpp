/*
 * Builds the blocks the transporter sends and decodes the sense, version and speed bytes that come
 * back, keeping no state and touching no device.
 */
#include "link/vendor_command.hpp"

namespace qor {

plat::ScsiCdb vendorCdb(std::initializer_list<uint8_t> head) {
    plat::ScsiCdb cdb{};
    size_t i = 0;
    for (uint8_t b : head) {
        // Extra head bytes are dropped silently, which keeps bytes 14-15 free for the mark.
        if (i >= 14) break;
        cdb[i++] = b;
    }
    cdb[14] = 'Q';
    cdb[15] = 'R';
    return cdb;
}

uint16_t resultFromSense(const plat::ScsiSense& s) {
    static_assert(kResultUnknownSense == 0xFFFF, "an unknown sense is the chip's 0xFFFF");
    return plat::chipResultFromSense(s);
}

int icVersionFromVersionBytes(std::span<const uint8_t, 6> v) {
    const bool one = v[0] == 0 && v[1] <= 8 && v[2] == 0 && v[3] <= 7 && v[4] == 0 && v[5] <= 1;
    return one ? 1 : 2;
}

uint16_t busTypeFromSpeedStatus(std::span<const uint8_t> b) {
    // Byte 22 is the last one read, hence the minimum of 23. Byte 13 then decides whether byte 21
    // or 22 is the local side.
    if (b.size() < 23 || b[13] != b[14]) return 0;
    const uint8_t local = b[13] == 0 ? b[21] : b[22];
    const uint8_t remote = b[13] == 0 ? b[22] : b[21];
    return uint16_t(local << 8 | remote);
}

bool isHidCommand(const plat::ScsiCdb& cdb) {
    return cdb[0] == 0xD9 && (cdb[1] == 0x33 || cdb[1] == 0x34 || cdb[1] == 0x36);
}

}  // namespace qor
