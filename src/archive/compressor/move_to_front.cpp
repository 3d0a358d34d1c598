#include "archive/compressor/move_to_front.hpp"

#include <algorithm>
#include <numeric>

namespace packvault::codec {

namespace {

// The shared list rules; `rank` is the value's position, `previous` the rank before it.
// Returns the value at that rank and updates the list.
inline uint8_t step(uint8_t (&list)[256], unsigned rank, unsigned& previous) {
    const uint8_t value = list[rank];
    if (rank == 1) {
        if (previous != 0) std::swap(list[0], list[1]);
    } else if (rank >= 2) {
        std::copy_backward(list + 1, list + rank, list + rank + 1);
        list[1] = value;
    }
    previous = rank == 0 ? 0 : 1;
    return value;
}

}  // namespace

RankSplit moveToFront(std::span<const uint8_t> block) {
    RankSplit out;
    out.symbols.resize(block.size());
    uint8_t list[256];
    std::iota(list, list + 256, 0);
    unsigned previous = 0;
    unsigned top = 1;
    for (size_t i = 0; i < block.size(); ++i) {
        const unsigned rank = unsigned(std::find(list, list + 256, block[i]) - list);
        step(list, rank, previous);
        if (rank >= 2) {
            out.literals.push_back(uint8_t(rank));
            top = std::max(top, rank);
            out.symbols[i] = 2;
        } else {
            out.symbols[i] = uint8_t(rank);
        }
    }
    out.topRank = uint8_t(top);
    return out;
}

std::optional<std::vector<uint8_t>> undoMoveToFront(std::span<const uint8_t> symbols,
                                                    std::span<const uint8_t> literals) {
    std::vector<uint8_t> out(symbols.size());
    uint8_t list[256];
    std::iota(list, list + 256, 0);
    unsigned previous = 0;
    size_t nextLiteral = 0;
    for (size_t i = 0; i < symbols.size(); ++i) {
        unsigned rank = symbols[i];
        if (rank >= 2) {
            if (nextLiteral == literals.size()) return std::nullopt;
            rank = literals[nextLiteral++];
        }
        out[i] = step(list, rank, previous);
    }
    if (nextLiteral != literals.size()) return std::nullopt;
    return out;
}

}  // namespace packvault::codec
