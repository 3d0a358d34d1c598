#pragma once
// The literal stream's models (the reader keeps its own copy in literal_reader.hpp).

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

// Positions 1..size hold the symbols by non-increasing frequency; cum[p] is the sum of the
// frequencies after position p, so position p owns [cum[p], cum[p - 1]) and position 1 the top.
class SortedTable {
public:
    static constexpr unsigned kMaxSymbols = 256;

    explicit SortedTable(unsigned size = 1) : size_(size) {
        freq_[0] = UINT32_MAX;
        for (unsigned p = 1; p <= size_; ++p) {
            freq_[p] = 1;
            symbolAt_[p] = uint16_t(p - 1);
            positionOf_[p - 1] = uint16_t(p);
            cum_[p] = int16_t(size_ - p);
        }
        cum_[0] = int16_t(size_);
    }

    unsigned size() const { return size_; }
    uint32_t total() const { return uint32_t(cum_[0]); }
    unsigned positionOf(unsigned symbol) const { return positionOf_[symbol]; }
    unsigned symbolAt(unsigned p) const { return symbolAt_[p]; }
    uint32_t bottom(unsigned p) const { return uint32_t(cum_[p]); }
    uint32_t top(unsigned p) const { return uint32_t(cum_[p - 1]); }

    // The position whose interval holds the target (see findInSums).
    unsigned find(uint32_t target) const { return findInSums(cum_, target); }

    // One increment step; returns the symbol's new position, the first one holding the same
    // frequency (frequencies never increase along the positions; freq[0] stands above all).
    unsigned increment(unsigned p) {
        const uint32_t f = freq_[p];
        unsigned q = p;
        while (freq_[q - 1] == f) --q;
        std::swap(symbolAt_[q], symbolAt_[p]);
        positionOf_[symbolAt_[q]] = uint16_t(q);
        positionOf_[symbolAt_[p]] = uint16_t(p);
        ++freq_[q];
        // Eight sums at a time; q runs into the dozens on flat data.
        unsigned i = 0;
#if defined(__SSE2__)
        const __m128i one = _mm_set1_epi16(1);
        for (; i + 8 <= q; i += 8) {
            __m128i* at = reinterpret_cast<__m128i*>(cum_ + i);
            _mm_storeu_si128(at, _mm_add_epi16(_mm_loadu_si128(at), one));
        }
#endif
        for (; i < q; ++i) ++cum_[i];
        return q;
    }

    void rescale() {
        cum_[size_] = 0;
        for (unsigned p = size_; p >= 1; --p) {
            freq_[p] = (freq_[p] + 1) / 2;  // never 0: freq[0] stays the only one that high
            cum_[p - 1] = int16_t(cum_[p] + freq_[p]);
        }
    }

private:
    unsigned size_;
    uint32_t freq_[kMaxSymbols + 1] = {};
    // Totals stay at or below 16384 (see LiteralModel), so 16 bits hold every sum; the
    // positions past the size stay 0, and eight more let find() read whole groups.
    int16_t cum_[kMaxSymbols + 1 + 8] = {};
    uint16_t symbolAt_[kMaxSymbols + 1] = {};
    uint16_t positionOf_[kMaxSymbols] = {};
};

inline constexpr unsigned kMaxBuckets = 8;
inline constexpr uint32_t kBucketRescaleTotal = 256;
inline constexpr uint32_t kOffsetRescaleCap = 16384;
static_assert(kOffsetRescaleCap < 32768 && kBucketRescaleTotal + 2 < 32768, "table sums are kept in 16 bits");
// An offset table of `size` values is halved once its total reaches this.
inline constexpr uint32_t offsetRescaleLimit(unsigned size) { return std::min(128 * size, kOffsetRescaleCap); }

// The number of buckets for values up to `topRank`, and each bucket's number of offsets.
inline unsigned literalBucketSizes(uint8_t topRank, unsigned (&sizes)[kMaxBuckets + 1]) {
    std::fill(std::begin(sizes), std::end(sizes), 0u);
    sizes[0] = 1;
    int remainder = int(topRank) - 1;
    unsigned d = 1;
    while (remainder > 0) {
        if (remainder >= (1 << d)) {
            sizes[d] = 1u << d;
            remainder -= 1 << d;
            ++d;
        } else {
            sizes[d - 1] += unsigned(remainder);  // the top bucket stays empty
            remainder = 0;
        }
    }
    return d;
}

// The bucket model, one offset model per bucket from 1 on, and the value mapping.
class LiteralModel {
public:
    explicit LiteralModel(uint8_t topRank) {
        unsigned sizes[kMaxBuckets + 1];
        const unsigned d = literalBucketSizes(topRank, sizes);
        buckets_ = SortedTable(d);
        for (unsigned b = 1; b < d; ++b) offsets_[b] = SortedTable(sizes[b]);
    }

    // Bucket and offset of a value in [2, topRank].
    std::pair<unsigned, unsigned> split(unsigned value) const {
        if (value == 2) return {0, 0};
        const unsigned d = std::min(unsigned(std::bit_width(value - 1)) - 1, buckets_.size() - 1);
        return {d, value - 1 - (1u << d)};
    }
    static unsigned join(unsigned bucket, unsigned offset) {
        return bucket == 0 ? 2 : (1u << bucket) + 1 + offset;
    }

    SortedTable& buckets() { return buckets_; }
    SortedTable& offsets(unsigned bucket) { return offsets_[bucket]; }

    void bucketCoded(unsigned p) {
        if (buckets_.total() >= kBucketRescaleTotal) buckets_.rescale();
        buckets_.increment(buckets_.increment(p));
    }
    void offsetCoded(unsigned bucket, unsigned p) {
        SortedTable& t = offsets_[bucket];
        if (t.total() >= offsetRescaleLimit(t.size())) t.rescale();
        t.increment(p);
    }

private:
    SortedTable buckets_;
    SortedTable offsets_[kMaxBuckets];
};

// One value in [2, topRank] through the models and the coder: its bucket, then its offset in
// the bucket when the bucket has more than one value.
[[gnu::always_inline]] inline void encodeLiteral(ArithEncoder& coder, LiteralModel& model, unsigned value) {
    const auto [bucket, offset] = model.split(value);
    SortedTable& buckets = model.buckets();
    const unsigned p = buckets.positionOf(bucket);
    coder.encode(buckets.bottom(p), buckets.top(p), buckets.total());
    // LiteralModel::bucketCoded, here so that it is inlined into the encoder's loop.
    if (buckets.total() >= kBucketRescaleTotal) buckets.rescale();
    buckets.increment(buckets.increment(p));
    if (bucket >= 1) {
        SortedTable& offsets = model.offsets(bucket);
        const unsigned q = offsets.positionOf(offset);
        coder.encode(offsets.bottom(q), offsets.top(q), offsets.total());
        model.offsetCoded(bucket, q);
    }
}

}  // namespace packvault::codec
