#include "archive/compressor/move_to_front.hpp"

#include <algorithm>

namespace packvault::codec {

RankSplit moveToFront(std::span<const uint8_t> block) {
    RankSplit out;
    out.symbols.resize(block.size());
    MoveToFrontList list;
    unsigned top = 1;
    for (size_t i = 0; i < block.size(); ++i) {
        const unsigned rank = list.find(block[i]);
        list.take(rank);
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
    MoveToFrontList list;
    size_t nextLiteral = 0;
    for (size_t i = 0; i < symbols.size(); ++i) {
        unsigned rank = symbols[i];
        if (rank >= 2) {
            if (nextLiteral == literals.size()) return std::nullopt;
            rank = literals[nextLiteral++];
        }
        out[i] = list.take(rank);
    }
    if (nextLiteral != literals.size()) return std::nullopt;
    return out;
}

}  // namespace packvault::codec
