// Whole blocks through encodeBlock and decodeBlock: hand-worked records, pinned encodings,
// round trips of every kind of block the writer treats differently, and threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>
#include <string>

#include "archive/block_codec.hpp"
#include "archive/compressor/block_sort.hpp"
#include "archive/compressor/filters.hpp"
#include "archive/compressor/literal_coder.hpp"
#include "archive/compressor/move_to_front.hpp"
#include "archive/compressor/rank_coder.hpp"
#include "test_data.hpp"

namespace packvault {
namespace {

using testdata::Bytes;

Bytes repeat(uint8_t b, size_t n) { return Bytes(n, b); }

std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) s += {digits[x >> 4], digits[x & 15]};
    return s;
}

// The coded fields in record order (status, symbol count, literal count, transform index,
// top rank, literal stream, rank stream) as hex, for comparing with worked records.
std::string describe(const CodedBlock& r) {
    // A raw record has no coded fields to show, only its bytes.
    if (r.isRaw()) return "raw " + hex(r.raw);
    char head[64];
    std::snprintf(head, sizeof head, "%04x %u %u %08x %02x ", r.status, r.symbolCount, r.literalCount,
                  r.transformIndex, r.topRank);
    return head + hex(r.literalStream) + " " + hex(r.rankStream);
}

// 32-bit FNV-1a over the text from describe, not over the record itself. A change to that text's
// format would therefore change each pinned hash even if the encoding stayed the same.
uint32_t fnv(const CodedBlock& r) {
    uint32_t h = 2166136261u;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
    for (char c : describe(r)) mix(uint8_t(c));
    return h;
}

TEST(BlockCodec, WorkedRecords) {
    // Streams before the password is applied.
    struct Case {
        // In the third record the block ends in FF: the status is 0100 and the top rank be is 41
        // xor ff, the complement of 'A'. The first record has status 0 and keeps 61 for 'a'.
        const char* name;
        Bytes block;
        const char* record;
    } cases[] = {
        {"100 x 'a'", repeat('a', 100), "0000 100 1 00000000 61 0003 1c8200"},
        {"100 zeros", repeat(0, 100), "0000 100 0 00000000 01 02 ff00"},
        {"99 x 'A' then FF", [] { Bytes b = repeat('A', 99); b.push_back(0xFF); return b; }(),
         "0100 100 2 00000000 be 00490d 480302"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CodedBlock record = encodeBlock(c.block);
        EXPECT_EQ(describe(record), c.record);
        // The caller supplies the unpacked length on decoding.
        EXPECT_EQ(decodeBlock(record, c.block.size()), c.block);
    }
}

Bytes withRecordSignature(Bytes b) {
    // The two marks overwrite bytes 40 to 43 and 80 to 83, so the block needs at least 84 bytes
    // and keeps its length. They make the encoder choose the record delta, though not for a block
    // of 2320 bytes.
    const uint8_t first[] = {0x00, 0x00, 0xA0, 0x09}, second[] = {0x05, 0x05, 0xA0, 0x03};
    std::copy(std::begin(first), std::end(first), b.begin() + 40);
    std::copy(std::begin(second), std::end(second), b.begin() + 80);
    return b;
}

constexpr uint16_t classOf2(unsigned filter) {
    // The class and the filter number sit in separate fields of the status word. In the round
    // trips below, filters 1 to 3 go with 8-bit signals of one to three channels, and 4 and 5 with
    // 16-bit mono and stereo.
    return uint16_t(kClassMultimedia << kStatusClassShift | filter << kStatusFilterShift);
}
// The record delta shares the run-length bit; the filter field is what tells it from plain
// run-length coding.
constexpr uint16_t recordDelta() { return uint16_t(kStatusRunLength | kFilterRecordDelta << kStatusFilterShift); }

// Thirteen-byte records whose fields change slowly from one record to the next.
Bytes records(size_t n) {
    // Ordinary binary data fills the first 2320 bytes, so a shorter n yields no records at all.
    Bytes b = testdata::binary(2320);
    for (uint32_t i = 0; b.size() < n; ++i) {
        const uint8_t record[13] = {uint8_t(i), uint8_t(i >> 8), 0x10, uint8_t(i * 3), 0, 0, 0x7F,
                                    uint8_t(i / 7), 0x42, uint8_t(i % 5), 1, 2, uint8_t(i >> 4)};
        b.insert(b.end(), std::begin(record), std::end(record));
    }
    // The loop appends whole records and may overshoot. For n = 3000, 53 records reach 2320 + 689
    // = 3009 bytes, and the last 9 are cut off.
    b.resize(n);
    return b;
}

TEST(BlockCodec, PinnedEncodings) {
    // Any change here changes what the archives hold: old archives must still read.
    struct Case {
        const char* name;
        Bytes block;
        uint32_t hash;
        // The one case that turns this off repeats the 300-byte text, so its different hash comes
        // from the option alone.
        bool blockSort = true;
    } cases[] = {
        {"text 300", testdata::text(300), 3430353986u},
        {"binary 4096", testdata::binary(4096), 2922903037u},
        {"run-length 3000", [] { Bytes b = testdata::text(1000); b.insert(b.begin() + 500, 1500, ' '); return b; }(), 44714770u},
        {"no transform", testdata::text(300), 2954210567u, false},
        {"16-bit stereo", testdata::signal(140000, 2, 2), 4279615589u},
        {"record delta", withRecordSignature(records(3000)), 2194083897u},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncodeOptions options;
        options.blockSort = c.blockSort;
        const CodedBlock record = encodeBlock(c.block, options);
        EXPECT_EQ(fnv(record), c.hash) << describe(record);
    }
}

TEST(BlockCodec, SmallBlocksAreRaw) {
    for (size_t n : {0u, 1u, 2u, 64u}) {
        const Bytes block = repeat(0, n);
        const CodedBlock record = encodeBlock(block);
        EXPECT_TRUE(record.isRaw()) << n;
        EXPECT_EQ(record.raw, block);
        EXPECT_EQ(decodeBlock(record, n), block);
    }
    // 65 is the first length to be coded. The 64 zeros above would pack just as well and still
    // stay raw, so the length decides.
    const CodedBlock coded = encodeBlock(repeat(0, 65));
    EXPECT_FALSE(coded.isRaw());
    EXPECT_EQ(decodeBlock(coded, 65), repeat(0, 65));
}

TEST(BlockCodec, RoundTripsEveryKindOfBlock) {
    struct Case {
        const char* name;
        Bytes block;
        uint16_t status;  // expected status bits (raw bit for a raw record)
    };
    Bytes endsZeroFF = testdata::text(5000);
    endsZeroFF.end()[-2] = 0x00;
    endsZeroFF.back() = 0xFF;
    Bytes runs = testdata::text(20000);
    // The second insertion lies before the first and pushes it along by 700 bytes, so the run of
    // 'x' ends up starting at 7700.
    runs.insert(runs.begin() + 7000, 3000, 'x');
    runs.insert(runs.begin() + 100, 700, 0xFF);
    Bytes runAtStart = repeat(0, 600);
    const Bytes tail = testdata::binary(1000);
    runAtStart.insert(runAtStart.end(), tail.begin(), tail.end());
    Bytes runsAndSignal = testdata::signal(300000, 1, 1);
    // A run of 2000 equal bytes inside a signal makes the run-length and multimedia steps apply to
    // the same block, so the expected status carries both.
    std::fill_n(runsAndSignal.begin() + 1000, 2000, 0x80);
    const Case cases[] = {
        {"65 bytes of text", testdata::text(65), 0},
        {"text", testdata::text(50000), 0},
        {"binary", testdata::binary(50000), 0},
        {"ends 00 FF", endsZeroFF, kStatusLastByte},
        {"ends FF FF", [] { Bytes b = testdata::text(3000); b.insert(b.end(), 3, 0xFF); return b; }(), kStatusLastByte},
        {"runs", runs, kStatusRunLength},
        {"run at the start", runAtStart, kStatusRunLength},
        {"random", testdata::random(100000), kStatusRaw},
        {"8-bit mono", testdata::signal(200000, 1, 1), classOf2(1)},
        {"8-bit stereo", testdata::signal(200000, 2, 1), classOf2(2)},
        {"8-bit three channels", testdata::signal(200000, 3, 1), classOf2(3)},
        {"16-bit mono, odd length", testdata::signal(200001, 1, 2), classOf2(4)},
        {"16-bit stereo", testdata::signal(200000, 2, 2), classOf2(5)},
        {"run-length and multimedia", runsAndSignal, uint16_t(kStatusRunLength | classOf2(1))},
        {"record delta at 2321 bytes", withRecordSignature(testdata::binary(2321)), recordDelta()},
        {"record delta on records", withRecordSignature(records(60000)), recordDelta()},
        {"signature at 2320 bytes", withRecordSignature(testdata::binary(2320)), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CodedBlock record = encodeBlock(c.block);
        if (c.status == kStatusRaw) {
            EXPECT_TRUE(record.isRaw());
        } else {
            // The checks below read fields that only a coded record fills with meaning, so a raw
            // one ends the test here.
            ASSERT_FALSE(record.isRaw());
            EXPECT_EQ(record.status, c.status);
            EXPECT_NE(record.transformIndex, kNoTransform);
        }
        EXPECT_EQ(decodeBlock(record, c.block.size()), c.block);
    }
}
// Random bytes below `alphabet`; with 65 bytes these land right at the raw threshold.
Bytes narrowRandom(size_t n, uint32_t alphabet, uint32_t seed) {
    // The standard fixes the sequence mt19937 produces for a seed, and a plain remainder is used
    // instead of a library distribution, whose output may differ between libraries. The exact
    // stream lengths expected below depend on this.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng() % alphabet);
    return b;
}

// Takes its own copy because adjustLastByte changes the block in place. The steps must run in this
// order, each feeding the next, and leave out the run-length and multimedia filters. The result
// counts the two streams only, not the other record fields.
size_t codedStreamsLength(Bytes block) {
    codec::adjustLastByte(block);
    const codec::SortedBlock sorted = codec::blockSort(block);
    const codec::RankSplit ranks = codec::moveToFront(sorted.lastColumn);
    return codec::encodeLiterals(ranks.literals, ranks.topRank).size() + codec::encodeRanks(ranks.symbols).size();
}

TEST(BlockCodec, StreamsAsLongAsTheBlockStayCodedOneByteMoreGoesRaw) {
    const Bytes even = narrowRandom(65, 152, 1);
    // Checks the premise first: 152 byte values give streams of exactly 65 bytes, equal to the
    // block, and a tie is still coded. With 168 values below they take 66, one too many.
    ASSERT_EQ(codedStreamsLength(even), 65u);
    const CodedBlock coded = encodeBlock(even);
    EXPECT_FALSE(coded.isRaw());
    EXPECT_EQ(decodeBlock(coded, 65), even);

    const Bytes over = narrowRandom(65, 168, 1);
    ASSERT_EQ(codedStreamsLength(over), 66u);
    const CodedBlock raw = encodeBlock(over);
    EXPECT_TRUE(raw.isRaw());
    EXPECT_EQ(raw.raw, over);
}

TEST(BlockCodec, FullBlocksRoundTrip) {
    for (const Bytes& block : {testdata::text(kMaxBlockSize), testdata::binary(kMaxBlockSize)}) {
        const CodedBlock record = encodeBlock(block);
        ASSERT_FALSE(record.isRaw());
        // Guards the packing itself, which a round trip alone would not notice getting worse.
        EXPECT_LT(record.literalStream.size() + record.rankStream.size(), block.size() / 2);
        EXPECT_EQ(decodeBlock(record, block.size()), block);
    }
}

TEST(BlockCodec, WithoutTheTransformEveryKindStillRoundTrips) {
    EncodeOptions noSort;
    noSort.blockSort = false;
    Bytes ending = testdata::text(3000);
    ending.back() = 0xFF;
    for (const Bytes& block : {testdata::text(3000), testdata::binary(3000), ending, repeat(7, 5000),
                               withRecordSignature(records(4000))}) {
        const CodedBlock record = encodeBlock(block, noSort);
        ASSERT_FALSE(record.isRaw());
        // decodeBlock is not given the options; this marker in the record shows that the block was
        // not sorted.
        EXPECT_EQ(record.transformIndex, kNoTransform);
        EXPECT_EQ(decodeBlock(record, block.size()), block);
    }
}

TEST(BlockCodec, MultimediaDeltaIsDroppedWhenItDoesNotHelp) {
    // Plain text over 128 KiB: the detector picks a 16-bit delta, which would scatter the text.
    const Bytes block = testdata::text(200000);
    // Without this premise the status of 0 below would prove nothing, as the detector might simply
    // have found no signal.
    ASSERT_NE(codec::detectMultimedia(block), 0);
    const CodedBlock record = encodeBlock(block);
    EXPECT_EQ(record.status, 0);
    EncodeOptions off;
    off.detectMultimedia = false;
    const CodedBlock signal = encodeBlock(testdata::signal(200000, 1, 1), off);
    // The same signal gets multimedia filter 1 in the round trips above, so here the option alone
    // keeps the class bits clear.
    EXPECT_EQ(signal.status & kStatusClassMask, 0);
}

TEST(BlockCodec, SameRecordsFromSeveralThreads) {
    const std::vector<Bytes> blocks = {testdata::text(200000), testdata::binary(150000), testdata::signal(140000, 2, 2),
                                       withRecordSignature(records(30000)), testdata::random(70000)};
    // The expected records are made on one thread before any worker starts. Workers only read the
    // two vectors, which are declared before the futures and so outlive them.
    std::vector<std::string> expected;
    for (const Bytes& b : blocks) expected.push_back(describe(encodeBlock(b)));
    std::vector<std::future<bool>> workers;
    for (int t = 0; t < 6; ++t) {
        workers.push_back(std::async(std::launch::async, [&, t] {
            bool same = true;
            for (size_t i = 0; i < blocks.size(); ++i) {
                // Each worker starts at a different offset, so different blocks are coded at the
                // same time: worker 4 at step 3 takes block 7 % 5 = 2. Worker 5 wraps round to the
                // same order as worker 0.
                const size_t k = (i + size_t(t)) % blocks.size();
                const CodedBlock record = encodeBlock(blocks[k]);
                same = same && describe(record) == expected[k] && decodeBlock(record, blocks[k].size()) == blocks[k];
            }
            return same;
        }));
    }
    // get() waits for the worker and rethrows anything it threw, so a failure there reaches the
    // test.
    for (auto& w : workers) EXPECT_TRUE(w.get());
}

}  // namespace
}  // namespace packvault
