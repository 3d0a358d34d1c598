// The init table, the TOC and the emulated drive's MMC data, against pinned bytes.

#include <gtest/gtest.h>

#include <vector>

#include "updatelib/disc_layout.hpp"
#include "updatelib/mmc_pages.hpp"

using namespace qorupdate;

namespace {

// Turns pairs of hex digits into bytes, with spaces allowed between pairs: "00 FC 21" gives 0,
// 252, 33. Digits must come in complete pairs, since each step moves on by two characters; text
// that is not hex makes std::stoul throw.
std::vector<uint8_t> hexBytes(const char* text) {
    std::vector<uint8_t> out;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(uint8_t(std::stoul(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

// Entry i has its type at byte 271 + 13 * i, so the third type lands on byte 297. Everything else
// is zero, the stored checksum included, so a table with a type in it starts out with a wrong
// checksum.
std::array<uint8_t, 512> tableWithTypes(std::initializer_list<uint8_t> types) {
    std::array<uint8_t, 512> t{};
    size_t i = 0;
    for (uint8_t type : types) t[271 + 13 * i++] = type;
    return t;
}

TEST(InitTable, ChecksumIsTheSumOfBytes0To508InThreeBytes) {
    std::array<uint8_t, 512> t;
    for (size_t i = 0; i < t.size(); ++i) t[i] = uint8_t(i * 7 + 3);
    // The view works on t itself and not on a copy: doCheckSum changes t, and later edits of t
    // show through v.
    InitTableView v(t);
    v.doCheckSum();
    uint32_t sum = 0;
    // Two full periods of 256 values add up to 65,280. Bytes 509 to 511 (238, 245, 252) are left
    // out, which gives 64,545 = 0xFC21, the pinned value.
    for (size_t i = 0; i < 509; ++i) sum += uint8_t(i * 7 + 3);
    EXPECT_EQ(v.storedChecksum(), sum & 0xFFFFFF);
    EXPECT_EQ(hexBytes("00 FC 21"), std::vector<uint8_t>(t.begin() + 509, t.end()));  // pinned
    EXPECT_TRUE(v.checksumValid());
    // Flipping the lowest bit moves the sum by one, so even the smallest change is noticed.
    t[100] ^= 1;
    EXPECT_FALSE(v.checksumValid());
}

TEST(InitTable, FirstCdEntryDecidesAndSwitchTradesTypes) {
    auto t = tableWithTypes({1, 4, 2});
    InitTableView v(t);
    // The first entry is type 1, which already settles the answer; the type 2 further on does not
    // count.
    EXPECT_FALSE(v.checkIsCDRW());
    // Types 1 and 2 change places and 4 stays. Their sum is the same as before, but the stored
    // checksum was still zero, so it is valid below only because the switch writes it.
    v.switchCdrwCdrom();
    EXPECT_EQ(v.lunType(0), 2);
    EXPECT_EQ(v.lunType(1), 4);
    EXPECT_EQ(v.lunType(2), 1);
    EXPECT_TRUE(v.checkIsCDRW());
    EXPECT_TRUE(v.checksumValid());
    // Without an entry of type 1 or 2 the answer is false.
    auto none = tableWithTypes({4, 5});
    EXPECT_FALSE(InitTableView(none).checkIsCDRW());
}

TEST(InitTable, CdSizesGoIntoEveryCdEntry) {
    auto t = tableWithTypes({1, 4, 2});
    InitTableView v(t);
    v.setLunSize(1, 77);
    // The argument is in bytes and is stored in sectors, rounded down: 700,000 / 512 = 1367 =
    // 0x557. It goes into the entries of type 1 and 2, while the 77 in the type 4 entry survives.
    v.setCdSizes(700000);
    for (size_t i : {size_t(0), size_t(2)}) {
        // The size is a big-endian number in bytes 5 to 8 of the 13-byte entry.
        EXPECT_EQ(hexBytes("00 00 05 57"), std::vector<uint8_t>(t.begin() + 271 + 13 * i + 5, t.begin() + 271 + 13 * i + 9));
    }
    EXPECT_EQ(v.lunSize(1), 77u);
    EXPECT_TRUE(v.checksumValid());
}

TEST(InitTable, RemovableCountCapacityAndSerialAreBounded) {
    auto t = tableWithTypes({1, 4, 5});
    InitTableView v(t);
    v.setLunSize(1, 0x00FFFFFF);  // the largest 24-bit size
    v.setLunSize(2, 100);
    t[255] = 0x00, t[256] = 0x01, t[257] = 0x00, t[258] = 0x00;  // 65,536 sectors
    EXPECT_EQ(v.removableBlockCount(), 0u);  // block size 0 divides nothing
    t[397] = 0, t[398] = 0, t[399] = 0x02, t[400] = 0x00;  // 512
    // The size in bytes is 16,777,215 * 512 = 8,589,934,080, too large for 32 bits. The result is
    // 32,767, so the 100 sectors of the type 5 entry are not part of it.
    EXPECT_EQ(v.removableBlockCount(), 0x00FFFFFFu / 512);  // x 512 / 512 / 512, in 64 bits
    EXPECT_EQ(v.cdCapacity(false), 0u);  // more taken than the total: clamped, not wrapped
    v.setLunSize(1, 1000);
    // The sizes of both other entries come off the total: 64,436 sectors, or 32,991,232 bytes.
    EXPECT_EQ(v.cdCapacity(false), (65536ull - 1000 - 100) * 512);
    // With true the entries are ignored and a fixed 0x20000 bytes is held back: 33,554,432 -
    // 131,072 = 33,423,360.
    EXPECT_EQ(v.cdCapacity(true), 65536ull * 512 - 0x20000);
    t[255] = t[256] = t[257] = t[258] = 0;
    // The total is now smaller than the amount held back, and the result stops at 0 instead of
    // wrapping.
    EXPECT_EQ(v.cdCapacity(true), 0u);

    const char* serial = "ABCDEFGHIJKLMNOPQ";  // 17 characters, no terminator in the record
    // Characters take every second byte, 61 to 93. The zero bytes between them are skipped and do
    // not end the text.
    for (size_t i = 0; i < 17; ++i) t[61 + 2 * i] = uint8_t(serial[i]);
    EXPECT_EQ(v.serialNumber(), serial);
    // A zero in a character position, here the fourth, does end it.
    t[61 + 2 * 3] = 0;
    EXPECT_EQ(v.serialNumber(), "ABC");
    t[61 + 2 * 3] = 0xE9;  // Latin-1 becomes valid UTF-8
    // One character has become two bytes, so the first four characters take five bytes.
    EXPECT_EQ(v.serialNumber().substr(0, 5), "ABC\xC3\xA9");
}

TEST(Toc, LeadOutGoldens) {
    struct Row {
        uint64_t n;
        bool fits;
        Msf msf;
    };
    // An address is the block number plus 150 frames, at 75 frames a second. 4425 + 150 = 4575
    // frames is 61 seconds, so 1:01:00. 1,151,849 + 150 ends at 255:59:74; one block more would
    // need minute 256, which a byte cannot hold, so there is no value.
    const Row rows[] = {{0, true, {0, 2, 0}}, {4425, true, {1, 1, 0}}, {1151849, true, {255, 59, 74}}, {1151850, false, {}}};
    for (const Row& r : rows) {
        const auto m = leadOutMsf(r.n);
        ASSERT_EQ(m.has_value(), r.fits) << r.n;
        if (m) {
            EXPECT_EQ(*m, r.msf) << r.n;
        }
    }
    EXPECT_EQ(kMaxDiscBlocks, 1151849u);
}

TEST(Toc, BlockForFourThousandBlocks) {
    const auto t = formatTOC(4425);
    // The length 0x12 = 18 leaves out its own two bytes, so the answer is 20 bytes long. Track 1
    // starts at 0:02:00 and the lead-out, track 0xAA, at 1:01:00.
    EXPECT_EQ(hexBytes("00 12 01 01 00 14 01 00 00 00 02 00 00 14 AA 00 00 01 01 00"),
              std::vector<uint8_t>(t.begin(), t.begin() + 20));
    EXPECT_EQ(hexBytes("00 0A 01 01 00 14 01 00 00 01 01 00"), std::vector<uint8_t>(t.begin() + 64, t.begin() + 76));
    // Length 0x2E = 46 plus 2 makes 48 bytes, from 128 up to 175.
    EXPECT_EQ(hexBytes("00 2E 01 01 01 14 00 A0 00 00 00 00 01 20 00 01 14 00 A1 00 00 00 00 01 00 00"
                       "01 14 00 A2 00 00 00 00 01 01 00 01 14 00 01 00 00 00 00 00 02 00"),
              std::vector<uint8_t>(t.begin() + 128, t.begin() + 176));
    // Each answer is followed by 0xFF filler, seen here right after the first and the third.
    EXPECT_EQ(0xFF, t[20]);
    EXPECT_EQ(0xFF, t[176]);
    // The last quarter of the 256 bytes repeats the first.
    EXPECT_TRUE(std::equal(t.begin(), t.begin() + 64, t.begin() + 192));
}

TEST(MmcPages, PinnedBytes) {
    std::array<uint8_t, 64> cap{};
    ASSERT_TRUE(DVDCapModePage().getTable(cap));
    EXPECT_EQ(hexBytes("00 46 20 00 00 00 00 00 2A 3E 07 07 70 00 28 00 00 00 08 45 01 00 08 00 08 45 00 10 06 E4 06 E4"),
              std::vector<uint8_t>(cap.begin(), cap.begin() + 32));
    std::array<uint8_t, 64> wp{};
    ASSERT_TRUE(DVDWriteParamPage().getTable(wp));
    EXPECT_EQ(hexBytes("00 3A 20 00 00 00 00 00 05 32 40 05 08 00 00 00 00 00 00 00 00 00 00 96"),
              std::vector<uint8_t>(wp.begin(), wp.begin() + 24));
}

TEST(MmcPages, MediaSizeGoesIntoBothTrackRecordsAndCanBeSetAgain) {
    DVDMediaInfoPage m;
    // The 0xEE fill shows which bytes getTable leaves alone.
    std::vector<uint8_t> out(256, 0xEE);
    m.setMediaSize(7);
    // The second size has to replace the first completely; nothing of the 7 may remain.
    m.setMediaSize(0x12345);
    ASSERT_TRUE(m.getTable(out));
    // Both track records hold the size twice, at offsets 12 and 24, big-endian.
    for (size_t base : {size_t(64), size_t(192)}) {
        EXPECT_EQ(hexBytes("00 01 23 45"), std::vector<uint8_t>(out.begin() + base + 12, out.begin() + base + 16));
        EXPECT_EQ(hexBytes("00 01 23 45"), std::vector<uint8_t>(out.begin() + base + 24, out.begin() + base + 28));
    }
    EXPECT_EQ(out[64 + 7], 0x00);
    EXPECT_EQ(out[192 + 7], 0x01);
    EXPECT_EQ(hexBytes("00 20 0E 01 01 01 01"), std::vector<uint8_t>(out.begin(), out.begin() + 7));
    EXPECT_EQ(hexBytes("61 20 13 00 4F 3B 47"), std::vector<uint8_t>(out.begin() + 128 + 17, out.begin() + 128 + 24));
    EXPECT_EQ(out[50], 0xEE);  // between the records: untouched
}

TEST(MmcPages, ConfigurationTableOneWalksToByte136) {
    std::vector<uint8_t> out(322, 0xEE);
    ASSERT_TRUE(DVDConfigTable().getTable(out));
    const uint32_t length = uint32_t(out[0]) << 24 | uint32_t(out[1]) << 16 | uint32_t(out[2]) << 8 | out[3];
    EXPECT_EQ(length, 132u);
    // Descriptors start after the 8-byte header, and each has 4 bytes of its own plus the count in
    // its fourth byte. The total length leaves out its own 4 bytes, so the walk ends at 4 + 132 =
    // 136 only if every count is right.
    size_t at = 8;
    while (at < 4 + length) at += 4 + out[at + 3];
    EXPECT_EQ(at, 136u);
    EXPECT_EQ(std::string(out.begin() + 124, out.begin() + 136), "AA01 008197 ");
    // Two bytes between written parts are skipped and keep the caller's fill.
    EXPECT_EQ(out[256], 0xEE);
    EXPECT_EQ(out[257], 0xEE);
    EXPECT_EQ(out[192 + 3], 0x14);
    EXPECT_EQ(out[258 + 3], 0x04);
}

TEST(MmcPages, ShortDestinationsGetNothing) {
    struct Row {
        size_t size;
        bool cap, write, media, config;
    };
    // Each page has a smallest destination: 64 bytes for the first two, 256 for the media page and
    // 322 for the configuration. The rows sit on each limit and one byte below it.
    const Row rows[] = {{63, false, false, false, false}, {64, true, true, false, false},
                        {255, true, true, false, false}, {256, true, true, true, false},
                        {321, true, true, true, false},  {322, true, true, true, true}};
    DVDMediaInfoPage media;
    media.setMediaSize(1);
    for (const Row& r : rows) {
        std::vector<uint8_t> out(r.size, 0xEE);
        EXPECT_EQ(DVDCapModePage().getTable(out), r.cap) << r.size;
        EXPECT_EQ(DVDWriteParamPage().getTable(out), r.write) << r.size;
        EXPECT_EQ(media.getTable(out), r.media) << r.size;
        EXPECT_EQ(DVDConfigTable().getTable(out), r.config) << r.size;
        // Only at 63 bytes do all four refuse, so only there can the whole buffer be expected
        // untouched.
        if (!r.cap) {
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
        }
    }
    EXPECT_FALSE(DVDCapModePage().getTable({}));
}

TEST(DiscBlock, PinnedBlockFor0x12345) {
    const auto d = buildDiscBlock(0x12345);
    // The pages sit at fixed places in the block: the TOC at 0, the capability page at 256, the
    // write parameters at 320, the media page at 512 and the configuration at 1024. These single
    // bytes match the ones pinned for each page above; 0x84 is the length 132.
    EXPECT_EQ(d[256], 0x00);
    EXPECT_EQ(d[257], 0x46);
    EXPECT_EQ(d[321], 0x3A);
    EXPECT_EQ(d[512 + 2], 0x0E);
    EXPECT_EQ(d[1024 + 3], 0x84);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 384, d.begin() + 512), std::vector<uint8_t>(128, 0));
    // 74,565 + 150 frames = 16:36:15.
    EXPECT_EQ(hexBytes("10 24 0F"), std::vector<uint8_t>(d.begin() + 17, d.begin() + 20));
    // The same lead-out again, in the third TOC answer: 128 + 34 is the address in its A2 entry.
    EXPECT_EQ(hexBytes("10 24 0F"), std::vector<uint8_t>(d.begin() + 162, d.begin() + 165));
    EXPECT_EQ(hexBytes("00 01 23 45"), std::vector<uint8_t>(d.begin() + 512 + 64 + 12, d.begin() + 512 + 64 + 16));
    EXPECT_EQ(hexBytes("00 01 23 45"), std::vector<uint8_t>(d.begin() + 512 + 192 + 24, d.begin() + 512 + 192 + 28));
}

}  // namespace
