// Stage by stage: each filter, the suffix order, the move-to-front rules and both coders
// against hand-worked values and their own inverses.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>

#include "archive/block_codec.hpp"
#include "archive/compressor/block_sort.hpp"
#include "archive/compressor/filters.hpp"
#include "archive/compressor/literal_coder.hpp"
#include "archive/compressor/literal_model.hpp"
#include "archive/compressor/literal_reader.hpp"
#include "archive/compressor/move_to_front.hpp"
#include "archive/compressor/rank_coder.hpp"
#include "archive/compressor/rank_model.hpp"

namespace packvault::codec {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes repeat(uint8_t b, size_t n) { return Bytes(n, b); }
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct RunLengthCase {
    const char* name;
    Bytes in;
    Bytes out;
};

TEST(RunLengthFilter, CodesRepeatsAsDigitsAndTerminators) {
    const RunLengthCase cases[] = {
        {"eight then run byte + 1", cat(repeat(5, 8), {6}), cat(repeat(5, 8), {7, 6})},
        {"eight then run byte + 2", cat(repeat(5, 8), {7}), cat(repeat(5, 8), {7, 7})},
        {"eight then other", cat(repeat(5, 8), {9}), cat(repeat(5, 8), {9})},
        {"seven leading zeros at the end", repeat(0, 7), cat(repeat(0, 7), {2})},
        {"seven leading zeros then other", cat(repeat(0, 7), {9}), cat(repeat(0, 7), {9})},
        {"seven non-zero bytes are plain", repeat(5, 7), repeat(5, 7)},
        {"twenty bytes", repeat(5, 20), cat(repeat(5, 8), {5, 5, 6, 6, 7})},
        {"run of FF wraps its digits", repeat(0xFF, 11), cat(repeat(0xFF, 8), {0x00, 0x00, 0x01})},
        {"second run after a coded one", cat(repeat(5, 9), repeat(4, 9)),
         cat(cat(repeat(5, 8), {6}), cat(repeat(4, 8), {5, 6}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runLengthEncode(c.in), c.out);
        const auto back = runLengthDecode(c.out, c.in.size());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.in);
    }
}

TEST(RunLengthFilter, GrowsAtMostOneBytePerRunAtItsWorst) {
    // Seven zeros at the start, then runs of exactly eight each followed by the run byte + 1:
    // every run gets a terminator and no digits.
    for (size_t runs : {size_t(0), size_t(1), size_t(1000), size_t(131071)}) {
        Bytes in = repeat(0, 7);
        for (size_t r = 0; r < runs; ++r) {
            const Bytes run = repeat(uint8_t(r + 1), 8);
            in.insert(in.end(), run.begin(), run.end());
        }
        const Bytes coded = runLengthEncode(in);
        EXPECT_EQ(coded.size(), in.size() + runs + 1) << runs;
        EXPECT_LE(coded.size(), in.size() + in.size() / 7 + 1) << runs;
        EXPECT_EQ(runLengthDecode(coded, in.size()), in) << runs;
    }
}

TEST(RunLengthFilter, DecoderNeverExceedsItsLimit) {
    const Bytes coded = cat(repeat(5, 8), {5, 5, 6, 6, 7});  // twenty bytes
    EXPECT_FALSE(runLengthDecode(coded, 19).has_value());
    EXPECT_TRUE(runLengthDecode(coded, 20).has_value());
    // A count with a digit far beyond any block size.
    Bytes absurd = repeat(5, 8);
    absurd.insert(absurd.end(), 40, 6);
    EXPECT_FALSE(runLengthDecode(absurd, kMaxBlockSize).has_value());
}

TEST(RunLengthFilter, LongRunDetectionNeeds514EqualBytes) {
    // Wherever the run starts, and with it ending the block.
    for (size_t start : {size_t(0), size_t(1), size_t(7), size_t(15), size_t(16), size_t(17), size_t(100),
                         size_t(1486)}) {
        Bytes block(2000, 1);
        std::iota(block.begin(), block.end(), 0);
        std::fill_n(block.begin() + start, 513, 7);
        EXPECT_FALSE(hasLongRun(block)) << start;
        block[start + 513] = 7;
        EXPECT_TRUE(hasLongRun(block)) << start;
    }
    // Two runs of 513 with one other byte between are not one long run.
    Bytes two(1027, 9);
    two[513] = 1;
    EXPECT_FALSE(hasLongRun(two));
}

TEST(RecordDelta, StartsOnlyPastOffset2320WithBothSignatures) {
    Bytes block(2321, 0);
    const uint8_t first[] = {0x00, 0x00, 0xA0, 0x09}, second[] = {0x05, 0x05, 0xA0, 0x03};
    std::copy(std::begin(first), std::end(first), block.begin() + 40);
    std::copy(std::begin(second), std::end(second), block.begin() + 80);
    EXPECT_TRUE(hasRecordSignature(block));
    EXPECT_FALSE(hasRecordSignature(std::span(block).first(2320)));
    block[80] = 0;
    EXPECT_FALSE(hasRecordSignature(block));
}

TEST(RecordDelta, LaysOutColumnsOfDifferences) {
    Bytes block(kRecordDeltaStart + 30);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7 + (i % 13) * (i % 5));
    Bytes filtered = block;
    applyRecordDelta(filtered);
    ASSERT_EQ(filtered.size(), block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + kRecordDeltaStart, filtered.begin()));
    // 30 bytes: columns 0-3 hold three rows, the others two.
    size_t at = kRecordDeltaStart;
    for (size_t c = 0; c < 13; ++c)
        for (size_t p = kRecordDeltaStart + c; p < block.size(); p += 13)
            EXPECT_EQ(filtered[at++], uint8_t(block[p] - block[p - 13])) << "column " << c;
    undoRecordDelta(filtered);
    EXPECT_EQ(filtered, block);
}

TEST(MultimediaDelta, EachTypeInvertsOnOddAndEvenLengths) {
    std::mt19937 rng(7);
    for (size_t n : {5u, 9u, 1000u, 1001u}) {
        Bytes block(n);
        for (auto& b : block) b = uint8_t(rng());
        for (int type = 1; type <= 5; ++type) {
            SCOPED_TRACE(testing::Message() << "n " << n << " type " << type);
            Bytes filtered = block;
            applyMultimediaDelta(filtered, type);
            EXPECT_TRUE(std::equal(block.begin(), block.begin() + 4, filtered.begin()));
            undoMultimediaDelta(filtered, type);
            EXPECT_EQ(filtered, block);
        }
    }
}

TEST(MultimediaDelta, SixteenBitDeltaAndItsOddLastByte) {
    // Values 0x0100, 0x0203, 0x0405, 0x0300 and an odd last byte 0x10.
    Bytes block = {0x00, 0x01, 0x03, 0x02, 0x05, 0x04, 0x00, 0x03, 0x10};
    applyMultimediaDelta(block, 4);  // distance one value
    // 0x0405 - 0x0203 = 0x0202; 0x0300 - 0x0405 = 0xFEFB; 0x10 - 0x00 = 0x10.
    EXPECT_EQ(block, (Bytes{0x00, 0x01, 0x03, 0x02, 0x02, 0x02, 0xFB, 0xFE, 0x10}));
}

TEST(MultimediaDetection, PicksTheDeltaThatFitsTheSignal) {
    auto signal = [](auto sample) {
        Bytes block(200000);
        for (size_t i = 0; i < block.size(); ++i) block[i] = sample(i);
        return block;
    };
    // A slow ramp: neighbouring bytes are close.
    EXPECT_EQ(detectMultimedia(signal([](size_t i) { return uint8_t(i / 64); })), 1);
    // Two interleaved byte channels, one a ramp and one noise-like.
    EXPECT_EQ(detectMultimedia(signal([](size_t i) { return uint8_t(i % 2 ? (i * 97) >> 3 : i / 64); })), 0);
    // Random bytes fit nothing.
    std::mt19937 rng(1);
    EXPECT_EQ(detectMultimedia(signal([&rng](size_t) { return uint8_t(rng()); })), 0);
}

TEST(MultimediaDetection, ScoresAreTheSumsOfTheDeltasWhateverTheLengthAndBytes) {
    // The sums taken one position at a time, as plainly as they are defined.
    auto reference = [](const Bytes& block) {
        std::array<uint32_t, 5> s{};
        if (block.size() <= 516) return s;
        const uint8_t* x = block.data() + 512;
        const uint32_t L = uint32_t(block.size() - 512);
        auto w = [x](uint32_t j) { return int(x[j]) + 256 * int(x[j + 1]); };
        for (uint32_t i = 4; i < L - 1; i += 2) {
            s[0] += uint32_t(std::abs(x[i] - x[i - 1]) + std::abs(x[i + 1] - x[i]));
            s[1] += uint32_t(std::abs(x[i] - x[i - 2]) + std::abs(x[i + 1] - x[i - 1]));
            s[2] += uint32_t(std::abs(x[i] - x[i - 3]) + std::abs(x[i + 1] - x[i - 2]));
            s[3] += uint32_t(std::abs(w(i) - w(i - 2))) >> 8;
            s[4] += uint32_t(std::abs(w(i) - w(i - 4))) >> 8;
        }
        return s;
    };
    std::mt19937 rng(5);
    // Random bytes (deltas of every size, both signs), a smooth signal, and bytes near the
    // ends of the range, at lengths around the 516-byte start and around whole groups.
    const std::function<uint8_t(size_t)> kinds[] = {
        [&](size_t) { return uint8_t(rng()); },
        [](size_t i) { return uint8_t(i / 7 + (i % 3)); },
        [&](size_t) { return uint8_t(rng() % 2 ? 255 - rng() % 3 : rng() % 3); },
    };
    for (const auto& kind : kinds)
        for (size_t length : {0, 516, 517, 518, 519, 520, 521, 531, 532, 533, 534, 535, 547, 548, 549, 550, 1000,
                              4099, 65536, 200001}) {
            Bytes block(length);
            for (size_t i = 0; i < length; ++i) block[i] = kind(i);
            ASSERT_EQ(multimediaScores(block), reference(block)) << length;
        }
}

TEST(MultimediaDelta, HistogramWeightIsSumOfCountTimesLog2Count) {
    EXPECT_EQ(histogramWeight(repeat('a', 256)), uint64_t(256 * 8) << 16);
    Bytes distinct(256);
    std::iota(distinct.begin(), distinct.end(), 0);
    EXPECT_EQ(histogramWeight(distinct), 0u);
    // Three of one byte and five of another: 3 log2 3 + 5 log2 5 = 16.3645...
    const double expected = 16.364527976 * 65536;
    EXPECT_NEAR(double(histogramWeight(Bytes{1, 1, 1, 2, 2, 2, 2, 2})), expected, 8.0);
}

TEST(LastByte, ComplementsTheByteBeforeATrailingFF) {
    Bytes a = {0x10, 0x20, 0xFF};
    EXPECT_TRUE(adjustLastByte(a));
    EXPECT_EQ(a, (Bytes{0x10, 0x20, 0xDF}));
    undoLastByte(a);
    EXPECT_EQ(a, (Bytes{0x10, 0x20, 0xFF}));
    Bytes b = {0x10, 0x00, 0xFF};
    EXPECT_TRUE(adjustLastByte(b));  // still 0xFF, still flagged
    EXPECT_EQ(b.back(), 0xFF);
    Bytes c = {0x10, 0xFE};
    EXPECT_FALSE(adjustLastByte(c));
}

// The archive's suffix order, compared byte by byte with 0xFF past the end.
std::vector<int32_t> naiveOrder(const Bytes& b) {
    std::vector<int32_t> order(b.size());
    std::iota(order.begin(), order.end(), 0);
    auto at = [&b](size_t k) { return k < b.size() ? b[k] : uint8_t(0xFF); };
    std::sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
        for (size_t i = 0; i < b.size() + 1; ++i)
            if (at(x + i) != at(y + i)) return at(x + i) < at(y + i);
        return false;
    });
    return order;
}

TEST(BlockSort, SuffixOrderMatchesANaiveSortOnSmallAlphabets) {
    std::mt19937 rng(11);
    const std::vector<Bytes> alphabets = {{0x00, 0xFF}, {0x00, 0x01, 0xFF}, {'a', 'b'}, {0x00, 0x80, 0xFE, 0xFF}};
    for (const auto& alphabet : alphabets) {
        for (int trial = 0; trial < 40; ++trial) {
            Bytes block(1 + rng() % 200);
            for (auto& b : block) b = alphabet[rng() % alphabet.size()];
            adjustLastByte(block);
            ASSERT_EQ(sortSuffixes(block), naiveOrder(block));
        }
    }
    EXPECT_EQ(sortSuffixes(Bytes{'a', 'b', 'a'}), (std::vector<int32_t>{0, 2, 1}));
}

TEST(BlockSort, InverseRestoresEveryBlock) {
    std::mt19937 rng(5);
    // Large blocks are restored in pieces that start at fixed rows and at the index row;
    // a block that begins with its smallest suffix puts the index on such a row (0).
    for (size_t n : {1u, 2u, 3u, 17u, 4096u, 70001u, 300000u}) {
        for (bool smallestFirst : {false, true}) {
            Bytes block(n);
            for (auto& b : block) b = uint8_t("ab\xff\x00"[rng() % 4]);
            if (smallestFirst) std::fill_n(block.begin(), std::min<size_t>(n, 40), 0x00);
            adjustLastByte(block);
            const SortedBlock sorted = blockSort(block);
            if (smallestFirst && n > 40) {
                EXPECT_EQ(sorted.index, 0u);
            }
            EXPECT_EQ(undoBlockSort(sorted.lastColumn, sorted.index), block) << n;
        }
    }
    // The links are laid in four quarters of the column and a short tail: the index row
    // lands in each of them across these blocks (lengths 3 more than a multiple of 4).
    for (size_t n : {7u, 4099u, 65539u}) {
        for (int trial = 0; trial < 12; ++trial) {
            Bytes block(n);
            for (auto& b : block) b = uint8_t("xyz"[rng() % 3]);
            adjustLastByte(block);
            const SortedBlock sorted = blockSort(block);
            EXPECT_EQ(undoBlockSort(sorted.lastColumn, sorted.index), block) << n << " " << sorted.index;
        }
    }
}

TEST(BlockSort, InverseOfAnyColumnKeepsItsLength) {
    // A damaged column links its rows into several rings; the output keeps the column's
    // length whichever ring the index lies on.
    std::mt19937 rng(8);
    for (size_t n : {5u, 1500u, 90000u}) {
        Bytes column(n);
        for (auto& b : column) b = uint8_t(rng() % 3);
        for (uint32_t index : {0u, 1u, uint32_t(n / 2), uint32_t(n - 1)})
            EXPECT_EQ(undoBlockSort(column, index).size(), n) << n << " " << index;
    }
}

TEST(MoveToFront, RankOneSwapsOnlyAfterANonZeroRankAndHighRanksGoToPositionOne) {
    // 'b' (rank 98) moves to position 1, behind 0x00; 'b' again is rank 1 after a non-zero
    // rank and swaps to the front. 0x00 then is rank 1 after rank 0 and stays; once more, it
    // swaps. 0x01 is rank 2 and moves to position 1.
    const Bytes in = {'b', 'b', 'b', 0x00, 0x00, 0x01, 0x01};
    const RankSplit split = moveToFront(in);
    EXPECT_EQ(split.symbols, (Bytes{2, 1, 0, 1, 1, 2, 1}));
    EXPECT_EQ(split.literals, (Bytes{98, 2}));
    EXPECT_EQ(split.topRank, 98);
    const auto back = undoMoveToFront(split.symbols, split.literals);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, in);
}

TEST(MoveToFront, RankOneAfterRankZeroLeavesTheList) {
    // 0x00 rank 0, then 0x01 rank 1 after rank 0: no swap, so 0x01 is again rank 1, now after
    // a non-zero rank: swap.
    const RankSplit split = moveToFront(Bytes{0x00, 0x01, 0x01, 0x01});
    EXPECT_EQ(split.symbols, (Bytes{0, 1, 1, 0}));
    EXPECT_TRUE(split.literals.empty());
    EXPECT_EQ(split.topRank, 1);
}

TEST(MoveToFront, BothDirectionsMoveAsAPlainList) {
    // The list keeps its first sixteen places apart from the other 240, which it moves in
    // pieces of 32: ranks on both sides of those edges, the last places, and rank 1 after
    // zero and non-zero ranks, against a plain list. The writer then ranks the values the
    // reader gave, in two calls, and must find the same ranks.
    struct PlainList {
        std::array<uint8_t, 256> list;
        bool afterNonZero = false;
        PlainList() { std::iota(list.begin(), list.end(), uint8_t(0)); }
        uint8_t take(unsigned rank) {
            const uint8_t value = list[rank];
            if (rank == 1 && afterNonZero) std::swap(list[0], list[1]);
            if (rank >= 2) std::rotate(list.begin() + 1, list.begin() + rank, list.begin() + rank + 1);
            afterNonZero = rank != 0;
            return value;
        }
    };
    std::mt19937 rng(12);
    const unsigned edges[] = {0, 1, 2, 14, 15, 16, 17, 18, 31, 47, 48, 49, 79, 80, 239, 240, 241, 254, 255};
    PlainList plain;
    MoveToFrontList reader;
    Bytes ranks, values;
    for (int i = 0; i < 20000; ++i) {
        const unsigned rank = rng() % 2 ? edges[rng() % std::size(edges)] : unsigned(rng() % 256);
        ranks.push_back(uint8_t(rank));
        values.push_back(plain.take(rank));
        ASSERT_EQ(reader.take(rank), values.back()) << i << " " << rank;
    }
    MoveToFrontList writer;
    Bytes found;
    const auto keep = [&](unsigned rank) { found.push_back(uint8_t(rank)); };
    writer.rankEach(std::span(values).first(7001), keep);
    writer.rankEach(std::span(values).subspan(7001), keep);
    EXPECT_EQ(found, ranks);

    // The split of the same ranks, written without a branch on the rank.
    Bytes symbols, literals;
    for (const uint8_t rank : ranks) {
        symbols.push_back(std::min(rank, uint8_t(2)));
        if (rank >= 2) literals.push_back(rank);
    }
    const RankSplit split = moveToFront(values);
    EXPECT_EQ(split.symbols, symbols);
    EXPECT_EQ(split.literals, literals);
    EXPECT_EQ(split.topRank, *std::max_element(ranks.begin(), ranks.end()));
}

TEST(MoveToFront, LiteralCountMustMatchTheTwos) {
    EXPECT_FALSE(undoMoveToFront(Bytes{2, 2}, Bytes{5}).has_value());
    EXPECT_FALSE(undoMoveToFront(Bytes{2}, Bytes{5, 6}).has_value());
}

TEST(RankCoder, EmptyStreamIsOneFlushByte) {
    EXPECT_EQ(encodeRanks({}), (Bytes{0x02}));
    EXPECT_EQ(encodeLiterals({}, 1), (Bytes{0x02}));
}

TEST(RankCoder, RoundTripsSkewedAndBalancedStreams) {
    std::mt19937 rng(3);
    for (int skew : {1, 4, 40}) {
        Bytes symbols(20000);
        for (auto& s : symbols) s = uint8_t(rng() % skew == 0 ? rng() % 3 : 0);
        const size_t twos = size_t(std::count(symbols.begin(), symbols.end(), 2));
        const Bytes coded = encodeRanks(symbols);
        const auto back = decodeRanks(coded, symbols.size(), twos);
        ASSERT_TRUE(back.has_value()) << skew;
        EXPECT_EQ(*back, symbols);
        EXPECT_FALSE(decodeRanks(coded, symbols.size(), twos + 1).has_value());
    }
}

TEST(RankCoder, EncoderModelPlacesEverySymbolWhereTheReadersModelDoes) {
    // Long zero runs (the run flag, the 8192 limit), balanced stretches (ties in the order,
    // rescaling at every model's limit) and mixtures of the two.
    std::mt19937 rng(5);
    for (int skew : {1, 2, 5, 60, 2000}) {
        RankModel model;
        RankEncoderModel encoderModel;
        for (int i = 0; i < 100000; ++i) {
            const unsigned s = rng() % skew == 0 ? rng() % 3 : (i / 5000) % 2;
            uint8_t order[3];
            uint32_t size[3];
            const uint32_t total = model.layout(order, size);
            uint32_t bottom = 0;
            for (unsigned k = 0; order[k] != s; ++k) bottom += size[order[k]];
            uint32_t encoderBottom, encoderSize;
            ASSERT_EQ(encoderModel.interval(s, encoderBottom, encoderSize), total) << skew << " " << i;
            ASSERT_EQ(encoderBottom, bottom) << skew << " " << i;
            ASSERT_EQ(encoderSize, size[s]) << skew << " " << i;
            model.update(s, total);
            encoderModel.update(s, total);
        }
    }
}

// The literal tables' rules written the plain way: an increment walks back over the equal
// frequencies, trades places with the first of them, and the sums are added up afresh.
class PlainTable {
public:
    explicit PlainTable(unsigned size) : freq_(size + 1, 1), symbolAt_(size + 1) {
        freq_[0] = UINT32_MAX;
        std::iota(symbolAt_.begin(), symbolAt_.end(), -1);
    }
    unsigned size() const { return unsigned(freq_.size()) - 1; }
    unsigned symbolAt(unsigned p) const { return unsigned(symbolAt_[p]); }
    unsigned positionOf(unsigned symbol) const {
        return unsigned(std::find(symbolAt_.begin() + 1, symbolAt_.end(), int(symbol)) - symbolAt_.begin());
    }
    uint32_t bottom(unsigned p) const { return std::accumulate(freq_.begin() + p + 1, freq_.end(), 0u); }
    uint32_t total() const { return bottom(0); }
    unsigned increment(unsigned p) {
        unsigned q = p;
        while (freq_[q - 1] == freq_[p]) --q;
        std::swap(symbolAt_[q], symbolAt_[p]);
        ++freq_[q];
        return q;
    }
    void rescale() {
        for (unsigned p = 1; p <= size(); ++p) freq_[p] = (freq_[p] + 1) / 2;
    }

private:
    std::vector<uint32_t> freq_;
    std::vector<int> symbolAt_;
};

TEST(LiteralTables, WriterAndReaderTablesFollowThePlainRules) {
    // Sizes around the eight-wide groups up to the largest bucket; symbols drawn from flat
    // (long runs of equal frequencies), skewed and shifting mixtures; limits that halve often.
    std::mt19937 rng(21);
    for (unsigned size : {1u, 2u, 7u, 8u, 9u, 16u, 17u, 64u, 191u}) {
        for (unsigned skew : {0u, 1u, 3u}) {
            const uint32_t limit = skew == 1 ? kBucketRescaleTotal : offsetRescaleLimit(size);
            SortedTable writer(size, limit);
            DecodeTable reader(size, limit);
            PlainTable plain(size);
            for (int i = 0; i < 6000; ++i) {
                unsigned symbol = unsigned(rng() % size);
                for (unsigned k = 0; k < skew; ++k) symbol = std::min(symbol, unsigned(rng() % size));
                if (skew == 3 && (i / 1000) % 2) symbol = size - 1 - symbol;
                const unsigned p = plain.positionOf(symbol);
                ASSERT_EQ(writer.positionOf(symbol), p) << size << " " << skew << " " << i;
                ASSERT_EQ(writer.total(), plain.total());
                ASSERT_EQ(reader.total(), plain.total());
                for (unsigned q = 0; q <= size; ++q) {
                    ASSERT_EQ(writer.bottom(q), plain.bottom(q)) << size << " " << skew << " " << i << " " << q;
                    ASSERT_EQ(reader.bottom(q), plain.bottom(q)) << size << " " << skew << " " << i << " " << q;
                    if (q >= 1) {
                        ASSERT_EQ(writer.symbolAt(q), plain.symbolAt(q));
                        ASSERT_EQ(reader.symbolAt(q), plain.symbolAt(q));
                    }
                }
                // The reader finds the position from any target in its interval, at any range.
                const uint32_t target = plain.bottom(p) + uint32_t(rng() % (plain.bottom(p - 1) - plain.bottom(p)));
                const uint32_t range = i % 7 == 0 ? 0x10000 : 1 + uint32_t(rng() % 0xFFFF);
                ASSERT_EQ(reader.find(target * range + uint32_t(rng() % range) + 1, range), p);

                if (plain.total() >= limit) plain.rescale();
                writer.rescaleIfFull();
                reader.rescaleIfFull();
                if (i % 3 == 0) {
                    plain.increment(plain.increment(p));
                    writer.incrementTwice(p);
                    reader.incrementTwice(p);
                } else {
                    const unsigned q = plain.increment(p);
                    ASSERT_EQ(writer.increment(p), q);
                    ASSERT_EQ(reader.increment(p), q);
                }
            }
        }
    }
}

TEST(LiteralCoder, RoundTripsEveryTopRank) {
    std::mt19937 rng(9);
    for (unsigned top = 2; top <= 255; ++top) {
        Bytes values(300);
        for (auto& v : values) v = uint8_t(2 + std::min<unsigned>(rng() % (top - 1), rng() % (top - 1)));
        values.back() = uint8_t(top);
        const Bytes coded = encodeLiterals(values, uint8_t(top));
        const auto back = decodeLiterals(coded, values.size(), uint8_t(top));
        ASSERT_TRUE(back.has_value()) << top;
        ASSERT_EQ(*back, values) << top;
    }
}

TEST(LiteralCoder, RefusesValuesAboveTheTopRank) {
    // Top rank 4 lays out bucket 1 as 3, 4, 5: a stream coding 5 decodes but is refused.
    const Bytes coded = encodeLiterals(Bytes{5}, 5);
    EXPECT_TRUE(decodeLiterals(coded, 1, 5).has_value());
    EXPECT_FALSE(decodeLiterals(encodeLiterals(Bytes{5}, 4), 1, 4).has_value());
}

}  // namespace
}  // namespace packvault::codec
