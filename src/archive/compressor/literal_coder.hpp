#pragma once
// The literal stream: every rank of 2 or more, coded as a bucket (roughly its binary
// magnitude) and an offset inside the bucket, each under an adaptive frequency table kept
// sorted by frequency. The buckets are laid out from the block's top rank.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace packvault::codec {

// Values must lie in [2, topRank].
std::vector<uint8_t> encodeLiterals(std::span<const uint8_t> values, uint8_t topRank);

// Gives nullopt when the stream is damaged, has the wrong length, or yields a value above
// `topRank`.
std::optional<std::vector<uint8_t>> decodeLiterals(std::span<const uint8_t> stream, size_t count,
                                                   uint8_t topRank);

}  // namespace packvault::codec
