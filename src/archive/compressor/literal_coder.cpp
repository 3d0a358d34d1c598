/*
 * Codes a list of ranks into one stream and back; neither the count nor the top rank is written to
 * it, so decoding needs both exactly as encoding had them.
 */
#include "archive/compressor/literal_coder.hpp"

#include "archive/compressor/arith_coder.hpp"
#include "archive/compressor/literal_model.hpp"
#include "archive/compressor/literal_reader.hpp"
#include "archive/compressor/work_area.hpp"

namespace packvault::codec {

PACKVAULT_BUILT_TWICE
std::vector<uint8_t> encodeLiterals(std::span<const uint8_t> values, uint8_t topRank) {
    std::vector<uint8_t> out;
    ArithEncoder coder(out, 2 * values.size());  // a bucket and an offset at most
    LiteralModel model(topRank);
    for (uint8_t v : values) encodeLiteral(coder, model, v);
    coder.finish();
    return out;
}

std::optional<std::vector<uint8_t>> decodeLiterals(std::span<const uint8_t> stream, size_t count,
                                                   uint8_t topRank) {
    std::vector<uint8_t> values(count);
    LiteralReader reader(stream, topRank);
    for (size_t i = 0; i < count; ++i) {
        const unsigned value = reader.next();
        // 0 can mark failure because join gives at least 2. With topRank 5, bucket 1 has four
        // offsets, so a stream can spell 6, which next() also turns into 0.
        if (value == 0) return std::nullopt;
        values[i] = uint8_t(value);
    }
    // Checked even when count is 0 and the loop never runs.
    if (!reader.complete()) return std::nullopt;
    return values;
}

}  // namespace packvault::codec
