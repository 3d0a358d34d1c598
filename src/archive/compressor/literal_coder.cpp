#include "archive/compressor/literal_coder.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "archive/compressor/arith_coder.hpp"

namespace packvault::codec {

namespace {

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
            cum_[p] = size_ - p;
        }
        cum_[0] = size_;
    }

    unsigned size() const { return size_; }
    uint32_t total() const { return cum_[0]; }
    unsigned positionOf(unsigned symbol) const { return positionOf_[symbol]; }
    unsigned symbolAt(unsigned p) const { return symbolAt_[p]; }
    uint32_t bottom(unsigned p) const { return cum_[p]; }
    uint32_t top(unsigned p) const { return cum_[p - 1]; }

    // The position whose interval holds the target, which must lie below the total: the
    // first p with cum[p] <= target. Symbols sit by falling frequency, so the likely ones
    // come first and a scan from the top usually stops after a step or two; cum[size] = 0
    // ends it at the latest.
    unsigned find(uint32_t target) const {
        unsigned p = 1;
        while (cum_[p] > target) ++p;
        return p;
    }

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
        // Eight at a time lets the compiler use vector adds; q runs into the dozens on flat data.
        unsigned i = 0;
        for (; i + 8 <= q; i += 8)
            for (unsigned k = 0; k < 8; ++k) ++cum_[i + k];
        for (; i < q; ++i) ++cum_[i];
        return q;
    }

    void rescale() {
        cum_[size_] = 0;
        for (unsigned p = size_; p >= 1; --p) {
            freq_[p] = (freq_[p] + 1) / 2;  // never 0: freq[0] stays the only one that high
            cum_[p - 1] = cum_[p] + freq_[p];
        }
    }

private:
    unsigned size_;
    uint32_t freq_[kMaxSymbols + 1] = {};
    uint32_t cum_[kMaxSymbols + 1] = {};
    uint16_t symbolAt_[kMaxSymbols + 1] = {};
    uint16_t positionOf_[kMaxSymbols] = {};
};

constexpr unsigned kMaxBuckets = 8;
constexpr uint32_t kBucketRescaleTotal = 256;
constexpr uint32_t kOffsetRescaleCap = 16384;

// The bucket model, one offset model per bucket from 1 on, and the value mapping.
class LiteralModel {
public:
    explicit LiteralModel(uint8_t topRank) {
        unsigned sizes[kMaxBuckets + 1] = {1};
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
        if (t.total() >= std::min(128 * t.size(), kOffsetRescaleCap)) t.rescale();
        t.increment(p);
    }

private:
    SortedTable buckets_;
    SortedTable offsets_[kMaxBuckets];
};

}  // namespace

std::vector<uint8_t> encodeLiterals(std::span<const uint8_t> values, uint8_t topRank) {
    std::vector<uint8_t> out;
    out.reserve(values.size() + 16);
    ArithEncoder coder(out);
    LiteralModel model(topRank);
    for (uint8_t v : values) {
        const auto [bucket, offset] = model.split(v);
        SortedTable& buckets = model.buckets();
        const unsigned p = buckets.positionOf(bucket);
        coder.encode(buckets.bottom(p), buckets.top(p), buckets.total());
        model.bucketCoded(p);
        if (bucket >= 1) {
            SortedTable& offsets = model.offsets(bucket);
            const unsigned q = offsets.positionOf(offset);
            coder.encode(offsets.bottom(q), offsets.top(q), offsets.total());
            model.offsetCoded(bucket, q);
        }
    }
    coder.finish();
    return out;
}

std::optional<std::vector<uint8_t>> decodeLiterals(std::span<const uint8_t> stream, size_t count,
                                                   uint8_t topRank) {
    std::vector<uint8_t> values(count);
    ArithDecoder coder(stream);
    LiteralModel model(topRank);
    // One symbol under one table: find it, narrow the coder, hand back the position.
    auto decodeSymbol = [&coder](SortedTable& table) -> std::optional<unsigned> {
        // A target of total or more (or a value outside the interval) means a damaged stream.
        if (!coder.inRange()) return std::nullopt;
        const uint32_t scaled = coder.scaled(table.total()), range = coder.range();
        if (table.total() * range < scaled) return std::nullopt;
        const unsigned p = table.find((scaled - 1) / range);
        coder.consume(table.bottom(p), table.top(p), table.total());
        return p;
    };
    for (size_t i = 0; i < count; ++i) {
        const auto p = decodeSymbol(model.buckets());
        if (!p) return std::nullopt;
        const unsigned bucket = model.buckets().symbolAt(*p);
        model.bucketCoded(*p);
        unsigned offset = 0;
        if (bucket >= 1) {
            const auto q = decodeSymbol(model.offsets(bucket));
            if (!q) return std::nullopt;
            offset = model.offsets(bucket).symbolAt(*q);
            model.offsetCoded(bucket, *q);
        }
        const unsigned value = LiteralModel::join(bucket, offset);
        if (value > topRank) return std::nullopt;
        values[i] = uint8_t(value);
    }
    if (!coder.lengthMatches()) return std::nullopt;
    return values;
}

}  // namespace packvault::codec
