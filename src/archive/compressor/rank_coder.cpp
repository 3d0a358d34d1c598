#include "archive/compressor/rank_coder.hpp"

#include "archive/compressor/arith_coder.hpp"
#include "archive/compressor/rank_model.hpp"

namespace packvault::codec {

std::vector<uint8_t> encodeRanks(std::span<const uint8_t> symbols) {
    std::vector<uint8_t> out;
    ArithEncoder coder(out, symbols.size() / 4 + 16);
    RankModel model;
    uint8_t order[3];
    uint32_t size[3];
    for (uint8_t s : symbols) {
        const uint32_t total = model.layout(order, size);
        uint32_t bottom = 0;
        for (unsigned i = 0; order[i] != s; ++i) bottom += size[order[i]];
        coder.encode(bottom, bottom + size[s], total);
        model.update(s, total);
    }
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
        if (s > 2 || (s == 2 && ++twos > expectedTwos)) return std::nullopt;
        symbols[i] = uint8_t(s);
    }
    if (twos != expectedTwos || !reader.complete()) return std::nullopt;
    return symbols;
}

}  // namespace packvault::codec
