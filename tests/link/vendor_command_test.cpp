// The pure rules: block layout, sense mapping, IC version and speed.

#include <gtest/gtest.h>

#include "link/vendor_command.hpp"

namespace qor {
namespace {

// Table-driven checks feed fixed bytes to four pure functions and compare the exact results, with
// no device involved. A command head is padded with nine zeros up to the closing 'Q', 'R' of a
// 16-byte block, while sense, version and status bytes are reduced to one number each.
TEST(VendorCommand, BlockCarriesHeadZerosAndSignature) {
    auto c = vendorCdb({0xD8, 0x00, 0x03, 0x00, 0x64});
    const plat::ScsiCdb want{0xD8, 0x00, 0x03, 0x00, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'Q', 'R'};
    EXPECT_EQ(c, want);
}

TEST(VendorCommand, SenseTable) {
    struct Row {
        uint8_t key, asc, ascq;
        uint16_t code;
    };
    // 0xFFFF is the fallback for unlisted triples. Masking byte 2 to its low four bits would turn
    // 0x29 into 0x09 and wrongly yield 0x80.
    const Row rows[] = {
        {0x00, 0x00, 0x00, 4},      {0x02, 0x3A, 0x00, 5},      {0x06, 0x3F, 0x0E, 5},
        {0x05, 0x20, 0x00, 6},      {0x07, 0x27, 0x00, 6},      {0x05, 0x24, 0x00, 7},
        {0x06, 0x28, 0x00, 8},      {0x09, 0x80, 0x00, 0x80},   {0x09, 0x86, 0x00, 0x86},
        {0x09, 0x89, 0x00, 0x89},   {0x09, 0x91, 0x90, 0x90},   {0x09, 0x91, 0x91, 0x91},
        {0x09, 0x8A, 0x00, 0xFFFF}, {0x09, 0x91, 0x92, 0xFFFF}, {0x29, 0x80, 0x00, 0xFFFF},
        {0x09, 0x87, 0x01, 0xFFFF}, {0x85, 0x20, 0x00, 0xFFFF},  // byte 2 is taken whole
    };
    for (const Row& r : rows) {
        plat::ScsiSense s{};
        s[2] = r.key;
        s[12] = r.asc;
        s[13] = r.ascq;
        EXPECT_EQ(resultFromSense(s), r.code) << std::hex << int(r.key) << "/" << int(r.asc) << "/" << int(r.ascq);
    }
}

TEST(VendorCommand, IcVersionRule) {
    struct Row {
        std::array<uint8_t, 6> v;
        int version;
    };
    // Comparing left to right would rank 0,5,0,9,0,0 below 0,8,0,7,0,1 and give 1; the 9 above 7
    // must still give 2.
    const Row rows[] = {
        {{0, 8, 0, 7, 0, 1}, 1}, {{0, 0, 0, 0, 0, 0}, 1}, {{0, 8, 0, 7, 0, 2}, 2}, {{0, 9, 0, 0, 0, 0}, 2},
        {{0, 5, 0, 9, 0, 0}, 2}, {{1, 0, 0, 0, 0, 0}, 2}, {{0, 0, 1, 0, 0, 0}, 2}, {{0, 0, 0, 0, 1, 0}, 2},
    };
    for (const Row& r : rows) EXPECT_EQ(icVersionFromVersionBytes(r.v), r.version);
}

TEST(VendorCommand, SpeedRule) {
    struct Row {
        uint8_t b13, b14, b21, b22;
        uint16_t result;
    };
    // Flags 0,0 keep the byte order (0x20, 0x11 give 0x2011), 1,1 swap it, and the mixed pair 1,0
    // gives 0.
    const Row rows[] = {
        {0, 0, 0x20, 0x11, 0x2011},
        {1, 1, 0x20, 0x11, 0x1120},
        {1, 0, 0x20, 0x11, 0},
        {0, 0, 0x20, 0x00, 0x2000},
    };
    for (const Row& r : rows) {
        std::array<uint8_t, 64> b{};
        b[13] = r.b13;
        b[14] = r.b14;
        b[21] = r.b21;
        b[22] = r.b22;
        EXPECT_EQ(busTypeFromSpeedStatus(b), r.result);
    }
}

}  // namespace
}  // namespace qor
