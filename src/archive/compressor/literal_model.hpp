#pragma once
// The literal stream's models, kept alike by the writer and the reader (literal_reader.hpp).

#include <algorithm>
#include <bit>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <type_traits>
#include <utility>

#include "archive/compressor/arith_coder.hpp"

namespace packvault::codec {

inline constexpr unsigned kMaxBuckets = 8;
inline constexpr uint32_t kBucketRescaleTotal = 256;
inline constexpr uint32_t kOffsetRescaleCap = 16384;
static_assert(kOffsetRescaleCap < 32768 && kBucketRescaleTotal + 2 < 32768, "table sums are kept in 16 bits");
// An offset table of `size` values is halved once its total reaches this.
inline constexpr uint32_t offsetRescaleLimit(unsigned size) { return std::min(128 * size, kOffsetRescaleCap); }

// The number of buckets for values up to `topRank`, and each bucket's number of offsets.
constexpr unsigned literalBucketSizes(uint8_t topRank, unsigned (&sizes)[kMaxBuckets + 1]) {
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

// The most offsets any bucket holds, over every top rank (191: bucket 6 of the top rank 254).
inline constexpr unsigned kLargestBucket = [] {
    unsigned largest = 0;
    for (unsigned topRank = 0; topRank <= 255; ++topRank) {
        unsigned sizes[kMaxBuckets + 1];
        literalBucketSizes(uint8_t(topRank), sizes);
        for (unsigned size : sizes) largest = std::max(largest, size);
    }
    return largest;
}();

// Positions 1..size hold the symbols by non-increasing frequency; cum[p] is the sum of the
// frequencies after position p, so position p owns [cum[p], cum[p - 1]) and position 1 the top.
// The writer and the reader keep the same table; only the writer looks symbols up by value,
// so only its form (kMapsPositions) keeps the map from a symbol to its position.
//
// Frequencies and sums are 16 bits (totals stay at or below 16384, see LiteralModel), eight
// to a vector register, and position 0 stands above every frequency. An increment is one
// pass from the top (see increment).
template <bool kMapsPositions>
class FrequencyTable {
public:
    static constexpr unsigned kMaxSymbols = kLargestBucket;
    static_assert(kMaxSymbols < 256, "positions and symbols are kept in bytes");

    // Halved once the total reaches `rescaleAt`, which keeps every sum within 16 bits.
    explicit FrequencyTable(unsigned size = 1, uint32_t rescaleAt = kOffsetRescaleCap)
        : size_(size), rescaleAt_(std::min(rescaleAt, kOffsetRescaleCap)) {
        freq_[0] = kAbove;
        for (unsigned p = 1; p <= size_; ++p) {
            freq_[p] = 1;
            symbolAt_[p] = uint8_t(p - 1);
            if constexpr (kMapsPositions) positionOf_[p - 1] = uint8_t(p);
            cum_[p] = int16_t(size_ - p);
        }
        cum_[0] = int16_t(size_);
    }

    unsigned size() const { return size_; }
    uint32_t total() const { return uint32_t(cum_[0]); }
    unsigned positionOf(unsigned symbol) const
        requires kMapsPositions
    {
        return positionOf_[symbol];
    }
    unsigned symbolAt(unsigned p) const { return symbolAt_[p]; }
    uint32_t bottom(unsigned p) const { return uint32_t(cum_[p]); }
    uint32_t top(unsigned p) const { return uint32_t(cum_[p - 1]); }

    // Halves the frequencies once the total has reached the table's limit; call before an
    // increment.
    void rescaleIfFull() {
        if (total() >= rescaleAt_) [[unlikely]]
            rescale();
    }

    // One increment step; returns the symbol's new position q, the first one holding its
    // frequency f. The positions before q are exactly those of a higher frequency
    // (frequencies never increase along the positions), and their sums each grow by one.
    // So one pass from the top raises the sum of every position whose frequency is above f
    // and stops at the first that is not, which is q.
    unsigned increment(unsigned p) {
        const int16_t f = freq_[p];
        unsigned q = 0;
#if defined(__SSE2__)
        const __m128i fv = _mm_set1_epi16(f);
        for (;; q += 8) {
            __m128i* sums = reinterpret_cast<__m128i*>(cum_ + q);
            const __m128i higher = _mm_cmpgt_epi16(load(freq_ + q), fv);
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
        swapSymbols(p, q);
        ++freq_[q];
        return q;
    }

    // Two increment steps, as increment(increment(p)), in one pass. The first step moves the
    // symbol to q1, the first position of frequency f, the second to q2, the first of f + 1
    // (q1 itself when no other position holds f + 1). The sums before q2 grow by two, those
    // from q2 to q1 by one: by one for each of f and f + 1 that the position's frequency
    // (before the steps) lies above. The positions above f + 1 and above f form prefixes, so
    // counting them gives q2 and q1.
    void incrementTwice(unsigned p) {
        const int16_t f = freq_[p];
        unsigned q1 = 0, q2 = 0;
#if defined(__SSE2__)
        const __m128i f0 = _mm_set1_epi16(f), f1 = _mm_set1_epi16(int16_t(f + 1));
        for (unsigned at = 0;; at += 8) {
            __m128i* sums = reinterpret_cast<__m128i*>(cum_ + at);
            const __m128i freqs = load(freq_ + at);
            const __m128i above0 = _mm_cmpgt_epi16(freqs, f0), above1 = _mm_cmpgt_epi16(freqs, f1);
            _mm_storeu_si128(sums, _mm_sub_epi16(_mm_sub_epi16(_mm_loadu_si128(sums), above0), above1));
            const unsigned mask0 = unsigned(_mm_movemask_epi8(above0));
            // A prefix of the lanes: their count is the number of trailing ones.
            q2 += unsigned(std::countr_one(unsigned(_mm_movemask_epi8(above1)))) / 2;
            if (mask0 != 0xFFFF) {
                q1 = at + unsigned(std::countr_one(mask0)) / 2;
                break;
            }
        }
#else
        for (; freq_[q1] > f; ++q1) {
            ++cum_[q1];
            if (freq_[q1] > f + 1) ++cum_[q1], ++q2;
        }
#endif
        swapSymbols(p, q1);
        swapSymbols(q1, q2);
        ++freq_[q1];
        ++freq_[q2];
    }

    void rescale() {
        cum_[size_] = 0;
        for (unsigned p = size_; p >= 1; --p) {
            freq_[p] = int16_t((freq_[p] + 1) / 2);  // never 0, and never above position 0
            cum_[p - 1] = int16_t(cum_[p] + freq_[p]);
        }
    }

protected:
    // Above every frequency.
    static constexpr int16_t kAbove = 0x7FFF;

#if defined(__SSE2__)
    static __m128i load(const int16_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
#endif

    // The symbols at positions p and q trade places.
    void swapSymbols(unsigned p, unsigned q) {
        const uint8_t a = symbolAt_[p], b = symbolAt_[q];
        symbolAt_[p] = b;
        symbolAt_[q] = a;
        if constexpr (kMapsPositions) {
            positionOf_[b] = uint8_t(p);
            positionOf_[a] = uint8_t(q);
        }
    }

    unsigned size_;
    uint32_t rescaleAt_;
    // The positions past the size stay 0 in both, and eight more let the passes read whole
    // groups of eight.
    int16_t freq_[kMaxSymbols + 1 + 8] = {};
    int16_t cum_[kMaxSymbols + 1 + 8] = {};
    uint8_t symbolAt_[kMaxSymbols + 1] = {};
    struct None {};
    [[no_unique_address]] std::conditional_t<kMapsPositions, uint8_t[kMaxSymbols], None> positionOf_{};
};

// The writer's table.
using SortedTable = FrequencyTable<true>;

// The bucket table for values up to `topRank` and one offset table per bucket from 1 on, the
// same for the writer's tables and the reader's.
template <class Table>
void setUpLiteralTables(uint8_t topRank, Table& buckets, Table (&offsets)[kMaxBuckets]) {
    unsigned sizes[kMaxBuckets + 1];
    const unsigned d = literalBucketSizes(topRank, sizes);
    buckets = Table(d, kBucketRescaleTotal);
    for (unsigned b = 1; b < d; ++b) offsets[b] = Table(sizes[b], offsetRescaleLimit(sizes[b]));
}

// The bucket model, one offset model per bucket from 1 on, and the value mapping.
class LiteralModel {
public:
    explicit LiteralModel(uint8_t topRank) { setUpLiteralTables(topRank, buckets_, offsets_); }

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

private:
    SortedTable buckets_;
    SortedTable offsets_[kMaxBuckets];
};

// One value in [2, topRank] through the models and the coder: its bucket, then its offset in
// the bucket when the bucket has more than one value. A coded bucket counts twice, an offset
// once.
[[gnu::always_inline]] inline void encodeLiteral(ArithEncoder& coder, LiteralModel& model, unsigned value) {
    const auto [bucket, offset] = model.split(value);
    SortedTable& buckets = model.buckets();
    const unsigned p = buckets.positionOf(bucket);
    coder.encode(buckets.bottom(p), buckets.top(p), buckets.total());
    buckets.rescaleIfFull();
    buckets.incrementTwice(p);
    if (bucket >= 1) {
        SortedTable& offsets = model.offsets(bucket);
        const unsigned q = offsets.positionOf(offset);
        coder.encode(offsets.bottom(q), offsets.top(q), offsets.total());
        offsets.rescaleIfFull();
        offsets.increment(q);
    }
}

}  // namespace packvault::codec
