#pragma once
// The literal stream's reader: one value at a time, taken as they come (see block_codec.cpp).
// It keeps the same tables as LiteralModel, without the symbol-to-position map that only
// the writer needs.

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

// The position whose interval holds the target, which must lie below the total: the
// first p with cum[p] <= target. cum falls along the positions, so that is one more than
// the number of positions with cum[p] > target. Eight positions are counted at once; the
// likely symbols come first, so the first eight usually hold it, and cum[size] = 0 ends
// the count at the latest (cum needs eight readable entries past the size).
inline unsigned findInSums(const int16_t* cum, uint32_t target) {
#if defined(__SSE2__)
    const __m128i t = _mm_set1_epi16(int16_t(target));
    for (unsigned p = 1;; p += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cum + p));
        const unsigned above = unsigned(_mm_movemask_epi8(_mm_cmpgt_epi16(c, t)));
        // The positions above the target come first: count the leading lanes set.
        if (above != 0xFFFF) return p + unsigned(std::countr_one(above)) / 2;
    }
#else
    unsigned p = 1;
    while (uint32_t(cum[p]) > target) ++p;
    return p;
#endif
}

// The literal tables without the symbol-to-position map, and a search for the symbol that
// the coder's value picks.
class DecodeTable : public FrequencyTable<false> {
public:
    using FrequencyTable::FrequencyTable;

    // The position whose interval holds the target (scaled - 1) / range, found without the
    // division: the first p with cum[p] * range < scaled. The products fit 31 bits (sums
    // at most 2^14, a range below 2^16).
    unsigned find(uint32_t scaled, uint32_t range) const {
#if defined(__SSE2__)
        if (range < 0x10000) [[likely]] {
            const __m128i r = _mm_set1_epi16(int16_t(range));
            const __m128i s = _mm_set1_epi32(int32_t(scaled));
            for (unsigned p = 1;; p += 8) {
                const __m128i c = load(cum_ + p);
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
};

// One value at a time: next() gives a value in [2, topRank], or 0 once the stream is
// damaged or yields a value above the top rank.
class LiteralReader {
public:
    LiteralReader(std::span<const uint8_t> stream, uint8_t topRank) : coder_(stream), topRank_(topRank) {
        setUpLiteralTables(topRank, buckets_, offsets_);
    }
    LiteralReader(std::span<const uint8_t> stream, uint8_t topRank, std::vector<uint8_t>& scratch)
        : coder_(stream, scratch), topRank_(topRank) {
        setUpLiteralTables(topRank, buckets_, offsets_);
    }

    [[gnu::always_inline]] unsigned next() {
        const auto p = decodeSymbol(buckets_);
        if (!p) return 0;
        const unsigned bucket = buckets_.symbolAt(*p);
        // As encodeLiteral: a bucket counts twice, an offset once.
        buckets_.rescaleIfFull();
        buckets_.incrementTwice(*p);
        unsigned offset = 0;
        if (bucket >= 1) {
            DecodeTable& t = offsets_[bucket];
            const auto q = decodeSymbol(t);
            if (!q) return 0;
            offset = t.symbolAt(*q);
            t.rescaleIfFull();
            t.increment(*q);
        }
        const unsigned value = LiteralModel::join(bucket, offset);
        return value > topRank_ ? 0 : value;
    }
    // Whether the stream had exactly the length of the values read.
    bool complete() const { return coder_.lengthMatches(); }

private:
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
