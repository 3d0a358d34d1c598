#pragma once
// The move-to-front variant and the rank split. A byte at rank 2 or more moves to position 1,
// not to the front; rank 1 swaps the first two values only after a non-zero rank. The ranks
// then split into a ternary stream (0, 1, and 2 for "look in the literal list") and the list
// of the ranks of 2 and more.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace packvault::codec {

struct RankSplit {
    std::vector<uint8_t> symbols;   // 0, 1 or 2, one per input byte
    std::vector<uint8_t> literals;  // every rank of 2 or more, in order
    uint8_t topRank = 1;            // largest rank, 1 when no rank is 2 or more
};

RankSplit moveToFront(std::span<const uint8_t> block);

// Joins the ternary symbols with the literal list (every 2 takes the next literal) and undoes
// the move-to-front. Gives nullopt when the number of 2s differs from the number of literals.
std::optional<std::vector<uint8_t>> undoMoveToFront(std::span<const uint8_t> symbols,
                                                    std::span<const uint8_t> literals);

}  // namespace packvault::codec
