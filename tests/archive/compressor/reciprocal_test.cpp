// The coder divides by the model's total with a multiplication by a precomputed reciprocal;
// every quotient must be the one plain division gives, or the streams would change.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "archive/compressor/arith_coder.hpp"

using namespace packvault::codec;

TEST(Reciprocal, GivesThePlainQuotientAtTheEdges) {
    // Numerators near every multiple of the divisor are where a rounding error would show.
    std::vector<uint32_t> divisors;
    for (uint32_t d = 1; d <= 300; ++d) divisors.push_back(d);
    for (uint32_t d = 300; d <= kMaxTotal; d += 97) divisors.push_back(d);
    for (uint32_t d : {1023u, 1024u, 1025u, 8191u, 8192u, 8193u, 16383u, 16384u, 16385u, kMaxTotal - 1, kMaxTotal})
        divisors.push_back(d);
    for (uint32_t d : divisors) {
        const uint64_t reciprocal = kReciprocal[d];
        for (uint64_t k : {uint64_t(0), uint64_t(1), uint64_t(2), uint64_t(65535), uint64_t(65536),
                           uint64_t(1) << 15, (uint64_t(1) << 32) / d - 1, (uint64_t(1) << 32) / d})
            for (int64_t offset = -1; offset <= 1; ++offset) {
                const int64_t x = int64_t(k * d) + offset;
                if (x < 0 || x > int64_t(UINT32_MAX)) continue;
                ASSERT_EQ(divideByReciprocal(uint32_t(x), reciprocal), uint32_t(x) / d) << x << " / " << d;
            }
        ASSERT_EQ(divideByReciprocal(UINT32_MAX, reciprocal), UINT32_MAX / d) << d;
    }
}

TEST(Reciprocal, GivesThePlainQuotientForEveryCoderProduct) {
    // The coder's numerators are range * bound: range up to 2^16, bound up to the total.
    for (uint32_t total = 1; total <= kMaxTotal; total = total < 64 ? total + 1 : total * 3 / 2 + 1)
        for (uint32_t range = 1; range <= 65536; range = range < 64 ? range + 1 : range * 5 / 4 + 1)
            for (uint32_t bound = 0; bound <= total; bound = bound < 64 ? bound + 1 : bound * 2)
                ASSERT_EQ(divideByReciprocal(range * bound, kReciprocal[total]), range * bound / total)
                    << range << " * " << bound << " / " << total;
    for (uint32_t total : {kMaxTotal - 1, kMaxTotal})
        for (uint32_t bound = 0; bound <= total; ++bound)
            ASSERT_EQ(divideByReciprocal(65536 * bound, kReciprocal[total]), 65536 * bound / total);
}
