#pragma once
// The move-to-front variant and the rank split. A byte at rank 2 or more moves to position 1,
// not to the front; rank 1 swaps the first two values only after a non-zero rank. The ranks
// then split into a ternary stream (0, 1, and 2 for "look in the literal list") and the list
// of the ranks of 2 and more.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <optional>
#include <span>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace packvault::codec {

struct RankSplit {
    std::vector<uint8_t> symbols;   // 0, 1 or 2, one per input byte
    std::vector<uint8_t> literals;  // every rank of 2 or more, in order
    uint8_t topRank = 1;            // largest rank, 1 when no rank is 2 or more
};

// The list both directions keep: take(rank) gives the value at that rank and moves it.
class MoveToFrontList {
public:
    MoveToFrontList() {
        for (unsigned i = 0; i < 256; ++i) list_[i] = uint8_t(i);
    }
    // The value's rank, sixteen positions compared at once; every value is in the list.
    unsigned find(uint8_t value) const {
#if defined(__SSE2__)
        const __m128i wanted = _mm_set1_epi8(char(value));
        for (unsigned i = 0;; i += 16) {
            const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list_ + i));
            if (const unsigned equal = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(at, wanted))))
                return i + unsigned(std::countr_zero(equal));
        }
#else
        return unsigned(std::find(list_, list_ + 256, value) - list_);
#endif
    }
    uint8_t take(unsigned rank) {
        const uint8_t value = list_[rank];
        if (rank == 1) {
            if (previous_ != 0) std::swap(list_[0], list_[1]);
        } else if (rank >= 2) {
            // Sixteen bytes at a time from the top down; the list has room above the value.
            unsigned k = rank;
            for (; k >= 17; k -= 16) std::memmove(list_ + k - 15, list_ + k - 16, 16);
            for (; k >= 2; --k) list_[k] = list_[k - 1];
            list_[1] = value;
        }
        previous_ = rank == 0 ? 0 : 1;
        return value;
    }

private:
    uint8_t list_[256];
    unsigned previous_ = 0;  // the rank before, as 0 or 1
};

RankSplit moveToFront(std::span<const uint8_t> block);

// Joins the ternary symbols with the literal list (every 2 takes the next literal) and undoes
// the move-to-front. Gives nullopt when the number of 2s differs from the number of literals.
std::optional<std::vector<uint8_t>> undoMoveToFront(std::span<const uint8_t> symbols,
                                                    std::span<const uint8_t> literals);

}  // namespace packvault::codec
