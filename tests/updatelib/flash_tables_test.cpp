// Identification tables: chip id replies, NOR JEDEC ids and NAND id bytes.

#include <gtest/gtest.h>

#include <cstring>

#include "updatelib/flash_tables.hpp"
#include "updatelib/transporter.hpp"

using namespace qorupdate;

namespace {

// Lays out the reply as the decoder expects it: the id big-endian in bytes 0-3, the version
// big-endian in bytes 4-5, six date characters in bytes 6-11. For 0x7351 and 0x0005 it starts 00
// 00 73 51 00 05. The date must have at least six characters; its terminator is not copied.
std::array<uint8_t, 12> chipReply(uint32_t id, uint16_t version, const char* date) {
    std::array<uint8_t, 12> r{uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id),
                              uint8_t(version >> 8), uint8_t(version)};
    std::memcpy(r.data() + 6, date, 6);
    return r;
}

TEST(ChipTable, DecodesTypeSupportAndVersion) {
    struct Row {
        uint32_t id;
        uint16_t version;
        const char* date;
        uint32_t type;
        bool supported;
        uint16_t chipVersion;
    };
    // The date outweighs the version bytes: 0x7351 with version 1 and date 091231 still expects 2.
    // For 0x7319 the version decides the type instead, 0x0102 giving type 0 and 0x0202 giving
    // 0x7319. 0x524F4616 is cut down to 0x4616, while 0x44587353 keeps all 32 bits.
    const Row rows[] = {
        {0x7351, 0x0005, "080613", 0x7351, true, 0},  // the first tape-out date overrides bytes 4-5
        {0x7381, 0x0005, "080822", 0x7351, true, 1},
        {0x7351, 0x0001, "091231", 0x7351, true, 2},
        {0x7351, 0x0001, "0a0613", 0x7351, true, 2},  // non-digits are "any other date"
        {0x7353, 0x0002, "000000", 0x7352, true, 2},
        {0x7354, 0x0002, "000000", 0x7354, true, 2},
        {0x7356, 0x0002, "000000", 0x7356, true, 2},
        {0x44587353, 0x0002, "000000", 0x44587353, true, 2},
        {0x3962, 0x0002, "000000", 0x3962, false, 2},
        {0x7319, 0x0102, "000000", 0, false, 0x0102},
        {0x7319, 0x0202, "000000", 0x7319, false, 0x0202},
        {0x524F4616, 0x0002, "000000", 0x4616, false, 2},
        {0x12345678, 0x0002, "000000", 0xAAAA, false, 2},  // unknown: type unchanged
    };
    for (const Row& r : rows) {
        // 0xAAAA is the type held before decoding. No known id yields it, so an unchanged type can
        // be told apart from one set to 0.
        const ChipInfo c = decodeChipId(chipReply(r.id, r.version, r.date), 0xAAAA);
        EXPECT_EQ(c.chipType, r.type) << std::hex << r.id;
        EXPECT_EQ(c.supported, r.supported) << std::hex << r.id;
        EXPECT_EQ(c.chipVersion, r.chipVersion) << std::hex << r.id << " " << r.date;
    }
    const ChipInfo d = decodeChipId(chipReply(0x7351, 0, "090317"), 0);
    EXPECT_EQ(d.year, 9);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 17);
    // The initializer names four bytes and the language zeroes the other eight. The comparison
    // therefore also requires that the date characters of the reply do not end up in chipIdBytes.
    EXPECT_EQ((std::array<uint8_t, 12>{0, 0, 0x73, 0x51}), d.chipIdBytes);
}

TEST(ChipTable, OldestFamilyTableIsValidOnlyWith111) {
    std::array<uint8_t, 512> t{};
    std::memcpy(t.data() + 32, "1.11", 4);
    EXPECT_TRUE(oldInitTableValid(t));
    // Turns the text at offset 32 into "1.12", so a check of just the first three characters would
    // not pass this test.
    t[35] = '2';
    EXPECT_FALSE(oldInitTableValid(t));
}

TEST(JedecTable, SizesTotalsWriteFunctionAndVendor) {
    struct Row {
        std::array<uint8_t, 3> chip0, chip1;
        bool ok;
        uint32_t kb0, kb1, total;
        bool twoChips;
        uint8_t writeFunc;
        const char* vendor;
    };
    // For chip 1, all 0x00 and all 0xFF both mean that it is absent. An equal id doubles the total
    // to 8192. An id that is not recognised makes the check fail, yet the size and total found for
    // chip 0 stay at 4096.
    const Row rows[] = {
        {{0xEF, 0x40, 0x16}, {0x00, 0x00, 0x00}, true, 4096, 0, 4096, false, 0, "Winbond"},
        {{0xEF, 0x40, 0x16}, {0xEF, 0x40, 0x16}, true, 4096, 4096, 8192, true, 0, "Winbond"},
        {{0xEF, 0x40, 0x16}, {0xFF, 0xFF, 0xFF}, true, 4096, 0, 4096, false, 0, "Winbond"},
        {{0xEF, 0x40, 0x16}, {0x9A, 0x12, 0x34}, false, 4096, 0, 4096, false, 0, ""},
        {{0x8C, 0x99, 0x99}, {0x00, 0x00, 0x00}, false, 0, 0, 0, false, 2, ""},  // unlisted ESMT part still sets 2
        {{0xBF, 0x25, 0x4B}, {0x00, 0x00, 0x00}, true, 8192, 0, 8192, false, 0, "SST"},
        {{0xBF, 0x25, 0x4A}, {0x00, 0x00, 0x00}, true, 4096, 0, 4096, false, 2, "SST"},
        {{0x7F, 0x9D, 0x45}, {0x00, 0x00, 0x00}, true, 40, 0, 40, false, 0, "PMC"},
        {{0x1F, 0x47, 0x01}, {0x00, 0x00, 0x00}, true, 4096, 0, 4096, false, 0, "ATMEL"},
        {{0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}, false, 0, 0, 0, false, 0, ""},
    };
    for (const Row& r : rows) {
        NorInfo n;
        std::copy(r.chip0.begin(), r.chip0.end(), n.jedec[0].begin());
        std::copy(r.chip1.begin(), r.chip1.end(), n.jedec[1].begin());
        // This call fills the fields compared below, so it has to come first. NorInfo is new for
        // each row, which keeps one row's sizes out of the next.
        EXPECT_EQ(o_nor_CheckNorAttribute(n), r.ok) << int(r.chip0[0]);
        EXPECT_EQ(n.chipKB[0], r.kb0);
        EXPECT_EQ(n.chipKB[1], r.kb1);
        EXPECT_EQ(n.totalKB, r.total);
        EXPECT_EQ(n.twoChips, r.twoChips);
        EXPECT_EQ(n.writeFunc, r.writeFunc) << int(r.chip0[0]);
        // On failure the vendor is left unchecked, so a false row makes no promise about that
        // field.
        if (r.ok) {
            EXPECT_EQ(n.vendor, r.vendor);
        }
    }
}

TEST(NandTable, DecodesSizePageBitsTypeAndTypeCode) {
    struct Row {
        std::array<uint8_t, 6> id;
        uint32_t mb;
        uint8_t page, bits, type;
        bool twoPlane, f528;
        uint8_t code;
    };
    // The unknown-maker row repeats the first row except for its first byte, so that byte alone
    // must be enough to leave the record at zero. Two-plane does not fix the type code: such rows
    // expect 10, 8 and, in the last row, 0.
    const Row rows[] = {
        {{0xEC, 0xD7, 0xD5, 0x29, 0x38, 0x41}, 4096, 3, 8, 2, true, false, 10},
        {{0x2C, 0xDA, 0x80, 0x95, 0x50, 0x00}, 256, 1, 8, 1, false, false, 0},
        {{0x2C, 0xDC, 0x90, 0x95, 0x54, 0x00}, 512, 1, 8, 1, true, false, 8},
        {{0xEC, 0x76, 0x5A, 0x3F, 0x74, 0x00}, 64, 2, 8, 1, false, true, 0},
        {{0xAD, 0xD7, 0x94, 0x25, 0x44, 0x41}, 4096, 3, 8, 2, true, false, 10},
        {{0x98, 0xD5, 0x84, 0x32, 0x72, 0x00}, 2048, 3, 8, 2, false, false, 0},
        {{0x55, 0xD7, 0xD5, 0x29, 0x38, 0x41}, 0, 0, 0, 0, false, false, 0},  // unknown maker
        {{0x2C, 0x48, 0x04, 0x46, 0x85, 0x00}, 2048, 3, 8, 2, true, false, 0},  // 256 flag: code 0
    };
    for (const Row& r : rows) {
        // is2Plan and Is528Page are asked of the table, not of one record, so each row needs a
        // table of its own.
        QorFlashTable t;
        t.SetFlashTable(0, 0, r.id, 2);
        const NandFlashInfo& f = t.info(0, 0);
        EXPECT_EQ(f.sizeMB, r.mb) << std::hex << int(r.id[0]) << " " << int(r.id[1]);
        EXPECT_EQ(f.pageCode, r.page) << std::hex << int(r.id[1]);
        EXPECT_EQ(f.bits, r.bits);
        EXPECT_EQ(f.type, r.type) << std::hex << int(r.id[1]);
        EXPECT_EQ(t.is2Plan(), r.twoPlane) << std::hex << int(r.id[1]);
        EXPECT_EQ(t.Is528Page(), r.f528);
        EXPECT_EQ(nandTypeCode(r.id, 2), r.code) << std::hex << int(r.id[1]);
    }
}

TEST(NandTable, ChannelModeIsOneForASingleDecodedChip) {
    QorFlashTable t;
    const std::array<uint8_t, 6> id{0xEC, 0xD7, 0xD5, 0x29, 0x38, 0x41};
    t.SetFlashTable(0, 0, id, 2);
    EXPECT_EQ(t.EnumFlashCombination(), 0);
    EXPECT_FALSE(t.Is16bitChannel());
    QorFlashTable empty;
    // With no record decoded the result is 1, against 0 above with one decoded chip.
    EXPECT_EQ(empty.EnumFlashCombination(), 1);
}

TEST(NandTable, ANewTableHoldsSixteenZeroRecords) {
    const QorFlashTable t;
    for (unsigned bus = 0; bus < 8; ++bus) {
        for (unsigned chip = 0; chip < 2; ++chip) {
            const NandFlashInfo& f = t.info(bus, chip);
            EXPECT_EQ(f.id, (std::array<uint8_t, 6>{}));
            // Adding the fields checks six of them at once, since a single non-zero one makes the
            // sum differ from 0.
            EXPECT_EQ(f.sizeMB + f.bits + f.vendorId + f.pageCode + f.type + f.chipVersion, 0u);
            EXPECT_FALSE(f.twoPlane || f.disableCacheProgram);
            EXPECT_TRUE(f.vendor.empty());
        }
    }
    EXPECT_FALSE(t.Is528Page() || t.Is256Page() || t.Is4KPage() || t.Is16bitChannel() || t.is2Plan());
}

TEST(SmallRules, TimerReloadsFirmwareNumbersAndRequiredVersions) {
    // The reload value is 65536 minus a count, for a counter that runs up to overflow. 0xFC18 is
    // 65536 - 1000 and 0xEC78 is 65536 - 5000, so the count grows in step with the first argument.
    EXPECT_EQ(countHwInterrupt(1, 14), 0xFC18);
    EXPECT_EQ(countHwInterrupt(5, 14), 0xEC78);
    EXPECT_EQ(countHwInterrupt(1, 1), uint16_t(65536 - 500));  // index above 7
    EXPECT_EQ(countHwInterrupt(1, 0), uint16_t(65536 - 3333));
    EXPECT_EQ(deviceFirmwareNumber(0x110420), 110420u);
    // The hex digits are read as a decimal number of at most six digits: 0x11042003 drops its
    // final 03 and gives the same 110420 as the shorter form.
    EXPECT_EQ(deviceFirmwareNumber(0x11042003), 110420u);
    EXPECT_EQ(deviceFirmwareNumber(0x1a0420), 1u);  // leading decimal digits only
    EXPECT_EQ(requiredFirmwareVersion(1, 1), 0x11042003u);
    EXPECT_EQ(requiredFirmwareVersion(1, 8), 0x11042002u);
    EXPECT_EQ(requiredFirmwareVersion(2, 0), 0x11041805u);
    EXPECT_EQ(requiredFirmwareVersion(3, 8), 0x11042004u);
    // The name carries the first six digits of the version required for the same arguments:
    // 0x11041805 for (2, 0) goes with 110418.
    EXPECT_EQ(firmwareResourceName(2, 0), "M42S01_110418_A2.741");
    EXPECT_EQ(firmwareResourceName(1, 1), "M42S01_110420_A1.731");
}

}  // namespace
