#pragma once
// The reader's side of the move-to-front variant (see MoveToFrontList): take(rank) gives the
// value at that rank and moves it the same way. The first sixteen places are reordered by
// one byte shuffle for every rank below 16, the common case, so a step stores them whole
// and the next step's loads find them in one store.

#include <array>
#include <cstdint>
#include <cstring>

namespace packvault::codec {

class MoveToFrontReader {
public:
    MoveToFrontReader() {
        for (unsigned i = 0; i < 256; ++i) list_[i] = uint8_t(i);
    }

    uint8_t take(unsigned rank) {
        const uint8_t value = list_[rank];
        if (rank == 0) {
            previous_ = 0;
            return value;
        }
        if (rank < 16) {
            // Rank 1 swaps the first two only after a non-zero rank.
            reorderFront(kFront[rank == 1 && previous_ == 0 ? 0 : rank]);
        } else {
            // Places 1 .. rank - 1 move up one, sixteen at a time from the top; the last
            // group may reach down to place 0, whose copy at place 1 the value replaces.
            unsigned k = rank;
            for (; k >= 16; k -= 16) std::memmove(list_ + k - 15, list_ + k - 16, 16);
            if (k >= 2) reorderFront(kFront[k]);
            list_[1] = value;
        }
        previous_ = 1;
        return value;
    }

private:
    typedef uint8_t Bytes16 __attribute__((vector_size(16)));

    // kFront[r] (r from 2) moves place r to place 1 and places 1 .. r - 1 up one;
    // kFront[1] swaps the first two and kFront[0] keeps all.
    static constexpr auto kFront = [] {
        std::array<std::array<uint8_t, 16>, 16> masks{};
        for (unsigned r = 0; r < 16; ++r)
            for (unsigned j = 0; j < 16; ++j)
                masks[r][j] = uint8_t(r == 1 ? (j < 2 ? 1 - j : j) : r == 0 || j == 0 || j > r ? j : j == 1 ? r : j - 1);
        return masks;
    }();

    void reorderFront(const std::array<uint8_t, 16>& order) {
        Bytes16 front, mask;
        std::memcpy(&front, list_, 16);
        std::memcpy(&mask, order.data(), 16);
        front = __builtin_shuffle(front, mask);
        std::memcpy(list_, &front, 16);
    }

    alignas(16) uint8_t list_[256];
    unsigned previous_ = 0;  // the rank before, as 0 or 1
};

}  // namespace packvault::codec
