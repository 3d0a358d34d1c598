#pragma once
// The literal stream's reader: one value at a time, taken as they come (see block_codec.cpp).
// It keeps the same tables as LiteralModel, in the form that suits decoding: 16-bit
// frequencies, no symbol-to-position map, and one pass that finds where an increment lands
// and raises the sums before it.

#include <algorithm>
#include <bit>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "archive/compressor/arith_coder.hpp"
#include "archive/compressor/literal_model.hpp"

namespace packvault::codec {

// SortedTable's positions, frequencies and sums, kept for decoding.
class DecodeTable {
public:
    static constexpr unsigned kMaxSymbols = SortedTable::kMaxSymbols;

    explicit DecodeTable(unsigned size = 1) : size_(size) {
        freq_[0] = kAbove;
        for (unsigned p = 1; p <= size_; ++p) {
            freq_[p] = 1;
            symbolAt_[p] = uint16_t(p - 1);
            cum_[p] = int16_t(size_ - p);
        }
        cum_[0] = int16_t(size_);
    }

    uint32_t total() const { return uint32_t(cum_[0]); }
    unsigned size() const { return size_; }
    unsigned symbolAt(unsigned p) const { return symbolAt_[p]; }
    uint32_t bottom(unsigned p) const { return uint32_t(cum_[p]); }
    uint32_t top(unsigned p) const { return uint32_t(cum_[p - 1]); }

    // The position whose interval holds the target (scaled - 1) / range, found without the
    // division: the first p with cum[p] * range < scaled. The products fit 31 bits (sums
    // at most 2^14, a range below 2^16).
    unsigned find(uint32_t scaled, uint32_t range) const {
#if defined(__SSE2__)
        if (range < 0x10000) [[likely]] {
            const __m128i r = _mm_set1_epi16(int16_t(range));
            const __m128i s = _mm_set1_epi32(int32_t(scaled));
            for (unsigned p = 1;; p += 8) {
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cum_ + p));
                const __m128i lowHalves = _mm_mullo_epi16(c, r), highHalves = _mm_mulhi_epu16(c, r);
                const __m128i first = _mm_cmpgt_epi32(s, _mm_unpacklo_epi16(lowHalves, highHalves));
                const __m128i second = _mm_cmpgt_epi32(s, _mm_unpackhi_epi16(lowHalves, highHalves));
                const unsigned below = unsigned(_mm_movemask_epi8(_mm_packs_epi32(first, second)));
                if (below != 0) return p + unsigned(std::countr_zero(below)) / 2;
            }
        }
#endif
        return findInSums(cum_, (scaled - 1) / range);
    }

    // As SortedTable::increment. The symbol moves to q, the first position of its frequency
    // f; the positions before q are exactly those of a higher frequency (frequencies never
    // increase along the positions, freq[0] stands above all), and their sums each grow by
    // one. So one pass from the top raises the sum of every position whose frequency is
    // above f and stops at the first that is not, which is q.
    unsigned increment(unsigned p) {
        const int16_t f = freq_[p];
        unsigned q = 0;
#if defined(__SSE2__)
        const __m128i fv = _mm_set1_epi16(f);
        for (;; q += 8) {
            __m128i* sums = reinterpret_cast<__m128i*>(cum_ + q);
            const __m128i higher = _mm_cmpgt_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(freq_ + q)), fv);
            _mm_storeu_si128(sums, _mm_sub_epi16(_mm_loadu_si128(sums), higher));  // -(-1) per lane
            const unsigned mask = unsigned(_mm_movemask_epi8(higher));
            if (mask != 0xFFFF) {
                q += unsigned(std::countr_one(mask)) / 2;
                break;
            }
        }
#else
        while (freq_[q] > f) ++cum_[q++];
#endif
        std::swap(symbolAt_[q], symbolAt_[p]);
        ++freq_[q];
        return q;
    }

    void rescale() {
        cum_[size_] = 0;
        for (unsigned p = size_; p >= 1; --p) {
            freq_[p] = int16_t((freq_[p] + 1) / 2);
            cum_[p - 1] = int16_t(cum_[p] + freq_[p]);
        }
    }

private:
    // Above every frequency: totals stay at or below 16384 (see LiteralModel).
    static constexpr int16_t kAbove = 0x7FFF;

    unsigned size_;
    // The positions past the size stay 0 in both, and eight more let the passes read whole
    // groups of eight.
    int16_t freq_[kMaxSymbols + 1 + 8] = {};
    int16_t cum_[kMaxSymbols + 1 + 8] = {};
    uint16_t symbolAt_[kMaxSymbols + 1] = {};
};

// One value at a time: next() gives a value in [2, topRank], or 0 once the stream is
// damaged or yields a value above the top rank.
class LiteralReader {
public:
    LiteralReader(std::span<const uint8_t> stream, uint8_t topRank) : coder_(stream), topRank_(topRank) {
        setUp(topRank);
    }
    LiteralReader(std::span<const uint8_t> stream, uint8_t topRank, std::vector<uint8_t>& scratch)
        : coder_(stream, scratch), topRank_(topRank) {
        setUp(topRank);
    }

    [[gnu::always_inline]] unsigned next() {
        const auto p = decodeSymbol(buckets_);
        if (!p) return 0;
        const unsigned bucket = buckets_.symbolAt(*p);
        // LiteralModel::bucketCoded
        if (buckets_.total() >= kBucketRescaleTotal) buckets_.rescale();
        buckets_.increment(buckets_.increment(*p));
        unsigned offset = 0;
        if (bucket >= 1) {
            DecodeTable& t = offsets_[bucket];
            const auto q = decodeSymbol(t);
            if (!q) return 0;
            offset = t.symbolAt(*q);
            // LiteralModel::offsetCoded
            if (t.total() >= offsetRescaleLimit(t.size())) t.rescale();
            t.increment(*q);
        }
        const unsigned value = LiteralModel::join(bucket, offset);
        return value > topRank_ ? 0 : value;
    }
    // Whether the stream had exactly the length of the values read.
    bool complete() const { return coder_.lengthMatches(); }

private:
    void setUp(uint8_t topRank) {
        unsigned sizes[kMaxBuckets + 1];
        const unsigned d = literalBucketSizes(topRank, sizes);
        buckets_ = DecodeTable(d);
        for (unsigned b = 1; b < d; ++b) offsets_[b] = DecodeTable(sizes[b]);
    }

    // One symbol under one table: find it, narrow the coder, hand back the position.
    [[gnu::always_inline]] std::optional<unsigned> decodeSymbol(const DecodeTable& table) {
        // A target of total or more (or a value outside the interval) means a damaged stream.
        if (!coder_.inRange()) return std::nullopt;
        const uint32_t scaled = coder_.scaled(table.total()), range = coder_.range();
        if (table.total() * range < scaled) return std::nullopt;
        const unsigned p = table.find(scaled, range);
        coder_.consume(table.bottom(p), table.top(p), table.total());
        return p;
    }

    ArithDecoder coder_;
    DecodeTable buckets_;
    DecodeTable offsets_[kMaxBuckets];
    unsigned topRank_;
};

}  // namespace packvault::codec
