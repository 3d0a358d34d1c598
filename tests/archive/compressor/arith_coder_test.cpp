// The arithmetic encoder works out all doublings of a step at once and writes whole words;
// its streams must be bit for bit those of the plain coder that doubles one step at a time,
// whatever the symbols: long runs of deferred bits, the narrowest intervals, any total.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "archive/compressor/arith_coder.hpp"

namespace packvault::codec {
namespace {

using Bytes = std::vector<uint8_t>;

struct Symbol {
    uint32_t a, b, total;
};

// One doubling at a time, one bit at a time, each byte filled from its lowest bit.
class PlainEncoder {
public:
    void encode(const Symbol& s) {
        const uint32_t range = high_ - low_ + 1;
        high_ = low_ + range * s.b / s.total - 1;
        low_ = low_ + range * s.a / s.total;
        for (;;) {
            if (high_ < 0x8000) {
                putWithPending(0);
                low_ = 2 * low_;
                high_ = 2 * high_ + 1;
            } else if (low_ >= 0x8000) {
                putWithPending(1);
                low_ = 2 * (low_ - 0x8000);
                high_ = 2 * (high_ - 0x8000) + 1;
            } else if (low_ >= 0x4000 && high_ < 0xC000) {
                ++pending_;
                low_ = 2 * (low_ - 0x4000);
                high_ = 2 * (high_ - 0x4000) + 1;
            } else {
                break;
            }
        }
    }
    uint32_t low() const { return low_; }
    uint32_t high() const { return high_; }
    Bytes finish() {
        ++pending_;
        putWithPending(low_ < 0x4000 ? 0 : 1);
        out_.push_back(uint8_t(byte_));  // the byte being filled, even when empty
        return out_;
    }

private:
    void put(unsigned bit) {
        byte_ |= bit << filled_;
        if (++filled_ == 8) {
            out_.push_back(uint8_t(byte_));
            byte_ = 0;
            filled_ = 0;
        }
    }
    void putWithPending(unsigned bit) {
        put(bit);
        for (; pending_ != 0; --pending_) put(bit ^ 1);
    }

    Bytes out_;
    uint32_t low_ = 0, high_ = 0xFFFF;
    uint64_t pending_ = 0;
    unsigned byte_ = 0, filled_ = 0;
};

Symbol randomSymbol(std::mt19937& rng, uint32_t total) {
    uint32_t a = rng() % total, b = rng() % total + 1;
    if (a >= b) std::swap(a, b), ++b;
    return {a, std::min(b, total), total};
}

TEST(ArithEncoder, WritesTheStreamsOfTheOneDoublingAtATimeCoder) {
    std::mt19937 rng(17);
    struct Case {
        const char* name;
        size_t count;
        std::function<Symbol(const PlainEncoder&)> next;  // sees the interval before the symbol
    } cases[] = {
        {"any total", 20000, [&](auto&) { return randomSymbol(rng, 1 + rng() % kMaxTotal); }},
        {"small totals", 20000, [&](auto&) { return randomSymbol(rng, 1 + rng() % 4); }},
        // A symbol whose interval lies in the middle half of the coder's defers a bit; runs
        // of them defer dozens to hundreds before one settles.
        {"deferred runs", 20000,
         [&](const PlainEncoder& e) {
             if (rng() % 300 == 0) return randomSymbol(rng, 64);
             const uint64_t range = e.high() - e.low() + 1, t = kMaxTotal;
             const uint64_t a = e.low() >= 0x4000 ? 0 : ((0x4000 - e.low()) * t + range - 1) / range;
             const uint64_t b = std::min<uint64_t>(t, (0xC000 - e.low()) * t / range);
             return Symbol{uint32_t(a + rng() % 3), uint32_t(b - rng() % 3), uint32_t(t)};
         }},
        // One unit out of 2^15: each step takes fifteen or sixteen doublings.
        {"narrowest", 5000, [&](auto&) { const uint32_t a = rng() % kMaxTotal; return Symbol{a, a + 1, kMaxTotal}; }},
        {"likely symbols", 50000, [&](auto&) { return rng() % 30 ? Symbol{0, 8000, 8100} : Symbol{8000, 8100, 8100}; }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t length : {size_t(0), size_t(1), size_t(7), size_t(100), c.count}) {
            std::vector<Symbol> symbols(length);
            PlainEncoder plain;
            Bytes out;
            ArithEncoder coder(out, length);
            for (auto& s : symbols) {
                s = c.next(plain);
                plain.encode(s);
                coder.encode(s.a, s.b, s.total);
            }
            coder.finish();
            ASSERT_EQ(out, plain.finish()) << length;

            // And the decoder finds each symbol again and ends exactly at the stream's end.
            ArithDecoder decoder(out);
            for (const auto& s : symbols) {
                ASSERT_TRUE(decoder.inRange());
                const uint32_t target = (decoder.scaled(s.total) - 1) / decoder.range();
                ASSERT_TRUE(target >= s.a && target < s.b);
                decoder.consume(s.a, s.b, s.total);
            }
            EXPECT_TRUE(decoder.lengthMatches()) << length;
        }
    }
}

// The encoder writes into room made for the steps it was promised and checks it only when
// it stores: a caller taking more steps stops the program instead of writing past it.
TEST(ArithEncoderDeathTest, StopsRatherThanWritePastTheStepsPromised) {
    EXPECT_DEATH(
        {
            Bytes out;
            ArithEncoder coder(out, 10);
            for (int i = 0; i < 100; ++i) coder.encode(7, 8, kMaxTotal);  // about two bytes a step
        },
        "");
}

}  // namespace
}  // namespace packvault::codec
