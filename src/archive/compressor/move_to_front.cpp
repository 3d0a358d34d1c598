#include "archive/compressor/move_to_front.hpp"

#include <algorithm>

#include "archive/compressor/work_area.hpp"

namespace packvault::codec {

// Built twice: the default build of x86-64 has no byte shuffle instruction, x86-64-v3 has.
PACKVAULT_BUILT_TWICE
RankSplit moveToFront(std::span<const uint8_t> block) {
    // The literals go to this thread's work area first, every rank to the next place and
    // only a rank of 2 or more then claiming it, so no step branches on the rank; the list
    // returned is a copy of the claimed places. The area is kept from block to block: a new
    // one would be fresh memory for every block, and the system's first touch of each of
    // its pages costs more than the whole copy.
    static thread_local WorkBuffer<uint8_t> area;
    area.reserve(block.size());
    RankSplit out;
    out.symbols.resize(block.size());
    uint8_t* symbol = out.symbols.data();
    uint8_t* const literal = area.get();
    size_t literals = 0;
    unsigned top = 1;
    MoveToFrontList list;
    list.rankEach(block, [&](unsigned rank) {
        *symbol++ = uint8_t(std::min(rank, 2u));  // the rank held at 2
        literal[literals] = uint8_t(rank);
        literals += rank >= 2;
        top = std::max(top, rank);
    });
    out.literals.assign(literal, literal + literals);
    out.topRank = uint8_t(top);
    return out;
}

PACKVAULT_BUILT_TWICE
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
