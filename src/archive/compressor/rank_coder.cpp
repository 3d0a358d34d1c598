/*
 * Codes rank symbols into an arithmetic-coded stream and back; both directions move the model on
 * after each symbol, so the decoder meets the same counts the encoder used.
 */
#include "archive/compressor/rank_coder.hpp"

#include "archive/compressor/arith_coder.hpp"
#include "archive/compressor/rank_model.hpp"
#include "archive/compressor/work_area.hpp"

namespace packvault::codec {

PACKVAULT_BUILT_TWICE
std::vector<uint8_t> encodeRanks(std::span<const uint8_t> symbols) {
    std::vector<uint8_t> out;
    ArithEncoder coder(out, symbols.size());
    RankEncoderModel model;
    for (uint8_t s : symbols) encodeRank(coder, model, s);
    coder.finish();
    return out;
}

std::optional<std::vector<uint8_t>> decodeRanks(std::span<const uint8_t> stream, size_t count,
                                                size_t expectedTwos) {
    std::vector<uint8_t> symbols(count);
    RankReader reader(stream);
    size_t twos = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned s = reader.next();
        // A surplus 2 ends the loop at once; with three expected, the fourth fails here.
        if (s > 2 || (s == 2 && ++twos > expectedTwos)) return std::nullopt;
        symbols[i] = uint8_t(s);
    }
    // Too few 2s can only be known after the last symbol.
    if (twos != expectedTwos || !reader.complete()) return std::nullopt;
    return symbols;
}

}  // namespace packvault::codec
