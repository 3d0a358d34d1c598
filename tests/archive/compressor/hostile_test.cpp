// Records as a damaged or hostile archive could hand them over: truncated streams, mutated
// fields, random garbage. Each must come back as nullopt or as some bytes within the limit,
// never as a crash, an endless loop or an allocation out of proportion to the limit.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>

#include "archive/block_codec.hpp"
#include "test_data.hpp"

// Largest single allocation since the last reset, to bound what a hostile record can make the
// decoder ask for.
namespace {
std::atomic<size_t> gLargestAllocation{0};
}  // namespace

// GCC takes the free() in a replaced operator delete for a mismatch with operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace packvault {
namespace {

using testdata::Bytes;

CodedBlock coded(const Bytes& block) {
    CodedBlock record = encodeBlock(block);
    EXPECT_FALSE(record.isRaw());
    return record;
}

Bytes withRuns() {
    Bytes b = testdata::text(3000, 7);
    b.insert(b.begin() + 1000, 600, 'z');
    return b;
}

TEST(HostileRecords, EveryTruncatedOrExtendedStreamIsRefused) {
    for (const Bytes& block : {testdata::text(3000), withRuns(), testdata::binary(2000)}) {
        const CodedBlock record = coded(block);
        ASSERT_EQ(decodeBlock(record, block.size()), block);
        for (auto stream : {&CodedBlock::literalStream, &CodedBlock::rankStream}) {
            const Bytes& full = record.*stream;
            for (size_t n = 0; n < full.size(); ++n) {
                CodedBlock cut = record;
                (cut.*stream).resize(n);
                ASSERT_FALSE(decodeBlock(cut, block.size()).has_value()) << "cut to " << n << " of " << full.size();
            }
            CodedBlock longer = record;
            (longer.*stream).push_back(0);
            EXPECT_FALSE(decodeBlock(longer, block.size()).has_value());
        }
    }
}

TEST(HostileRecords, BlocksLongerThanTheLimitAreRefused) {
    for (const Bytes& block : {testdata::text(3000), withRuns()}) {
        const CodedBlock record = coded(block);
        EXPECT_FALSE(decodeBlock(record, block.size() - 1).has_value());
        EXPECT_FALSE(decodeBlock(record, 0).has_value());
    }
    const CodedBlock raw = encodeBlock(testdata::random(500));
    ASSERT_TRUE(raw.isRaw());
    EXPECT_FALSE(decodeBlock(raw, 499).has_value());
    EXPECT_TRUE(decodeBlock(raw, 500).has_value());
}

struct Mutation {
    const char* name;
    std::function<void(CodedBlock&)> apply;
};

void setClass(CodedBlock& r, unsigned blockClass, unsigned filter) {
    r.status = uint16_t((r.status & ~(kStatusClassMask | kStatusFilterMask)) | blockClass << kStatusClassShift |
                        filter << kStatusFilterShift);
}

TEST(HostileRecords, InconsistentFieldsAreRefused) {
    const Mutation mutations[] = {
        {"trigram flag", [](CodedBlock& r) { r.status |= kStatusTrigram; }},
        {"reserved bit 9", [](CodedBlock& r) { r.status |= 0x0200; }},
        {"reserved bit 14", [](CodedBlock& r) { r.status |= 0x4000; }},
        {"class 1", [](CodedBlock& r) { setClass(r, 1, 0); }},
        {"class 3", [](CodedBlock& r) { setClass(r, 3, 0); }},
        {"class 4", [](CodedBlock& r) { setClass(r, 4, 0); }},
        {"class 7", [](CodedBlock& r) { setClass(r, 7, 1); }},
        {"multimedia without a filter", [](CodedBlock& r) { setClass(r, kClassMultimedia, 0); }},
        {"multimedia with the record delta", [](CodedBlock& r) { setClass(r, kClassMultimedia, 6); }},
        {"multimedia with filter 7", [](CodedBlock& r) { setClass(r, kClassMultimedia, 7); }},
        {"plain with a multimedia filter", [](CodedBlock& r) { setClass(r, 0, 3); }},
        {"plain with filter 7", [](CodedBlock& r) { setClass(r, 0, 7); }},
        {"huge symbol count", [](CodedBlock& r) { r.symbolCount = 0xFFFFFFFF; }},
        {"symbol count past the limit", [](CodedBlock& r) { r.symbolCount = 3001; }},
        {"literal count above symbol count", [](CodedBlock& r) { r.literalCount = r.symbolCount + 1; }},
        {"one literal more", [](CodedBlock& r) { ++r.literalCount; }},
        {"one literal fewer", [](CodedBlock& r) { --r.literalCount; }},
        {"transform index at symbol count", [](CodedBlock& r) { r.transformIndex = r.symbolCount; }},
        {"transform index just below none", [](CodedBlock& r) { r.transformIndex = 0xFFFFFFFE; }},
        {"top rank below the literals", [](CodedBlock& r) { r.topRank = 1; }},
        {"empty streams", [](CodedBlock& r) { r.literalStream.clear(); r.rankStream.clear(); }},
    };
    const Bytes block = testdata::text(3000);
    const CodedBlock record = coded(block);
    ASSERT_EQ(record.status, 0);
    for (const auto& m : mutations) {
        CodedBlock bad = record;
        m.apply(bad);
        EXPECT_FALSE(decodeBlock(bad, block.size()).has_value()) << m.name;
    }

    // A last-byte flag needs two bytes to work on.
    CodedBlock one;
    one.status = kStatusLastByte;
    one.symbolCount = 1;
    one.literalCount = 1;
    one.transformIndex = kNoTransform;
    one.topRank = 'a';
    EXPECT_FALSE(decodeBlock(one, 100).has_value());
}

TEST(HostileRecords, DamagedStreamsAndFieldsNeverEscapeTheLimit) {
    // Damage that decodes to other bytes is the check value's to catch; here it only has to
    // stay within bounds.
    std::mt19937 rng(42);
    const std::vector<Bytes> blocks = {testdata::text(2500), withRuns(), testdata::signal(140000, 1, 1)};
    for (const Bytes& block : blocks) {
        const CodedBlock record = coded(block);
        const int rounds = block.size() > 100000 ? 40 : 400;
        for (int i = 0; i < rounds; ++i) {
            CodedBlock bad = record;
            switch (rng() % 6) {
                case 0: bad.rankStream[rng() % bad.rankStream.size()] ^= uint8_t(1 << rng() % 8); break;
                case 1: bad.literalStream[rng() % bad.literalStream.size()] ^= uint8_t(1 << rng() % 8); break;
                case 2: bad.symbolCount += uint32_t(rng() % 9) - 4; break;
                case 3: bad.topRank = uint8_t(rng()); break;
                case 4: bad.transformIndex = uint32_t(rng() % (bad.symbolCount + 1)); break;
                default: bad.status = uint16_t(rng() & 0x017F); break;
            }
            const auto out = decodeBlock(bad, block.size());
            if (out) {
                ASSERT_LE(out->size(), block.size());
            }
        }
    }
}

TEST(HostileRecords, RandomRecordsAreHandledWithinTheLimit) {
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        CodedBlock r;
        r.status = uint16_t(rng() % 8 == 0 ? rng() : rng() & 0x017F);
        r.symbolCount = rng() % 4 == 0 ? rng() : rng() % 2000;
        r.literalCount = rng() % 2 ? rng() % (r.symbolCount + 1) : rng();
        r.transformIndex = rng() % 3 == 0 ? kNoTransform : rng() % (r.symbolCount + 2);
        r.topRank = uint8_t(rng());
        r.literalStream.resize(rng() % 64);
        r.rankStream.resize(rng() % 512);
        for (auto& b : r.literalStream) b = uint8_t(rng());
        for (auto& b : r.rankStream) b = uint8_t(rng() % 4 ? 0 : rng());  // mostly zeros: long runs of symbol 0
        if (r.status & kStatusRaw) r.raw.resize(rng() % 3000);
        const size_t limit = rng() % 2500;
        gLargestAllocation = 0;
        const auto out = decodeBlock(r, limit);
        if (out) {
            ASSERT_LE(out->size(), limit);
        }
        ASSERT_LE(gLargestAllocation.load(), 8 * limit + 4096) << "record " << i;
    }
}

TEST(HostileRecords, HugeLimitsCountAsOneBlock) {
    CodedBlock r;
    r.symbolCount = uint32_t(kMaxBlockSize + kMaxBlockSize / 7 + 2);
    r.status = kStatusRunLength;
    r.literalStream = {0x02};
    r.rankStream = {0x02};
    gLargestAllocation = 0;
    EXPECT_FALSE(decodeBlock(r, size_t(1) << 40).has_value());
    EXPECT_LT(gLargestAllocation.load(), 4096u);
}

}  // namespace
}  // namespace packvault
