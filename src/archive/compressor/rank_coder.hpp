#pragma once
// The ternary rank stream: symbols 0, 1 and 2 under fourteen adaptive models chosen by the
// three previous symbols, coded with the arithmetic coder.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace packvault::codec {

std::vector<uint8_t> encodeRanks(std::span<const uint8_t> symbols);

// Decodes `count` symbols. Gives nullopt when the stream is damaged, has the wrong length,
// or holds a number of 2s other than `expectedTwos`.
std::optional<std::vector<uint8_t>> decodeRanks(std::span<const uint8_t> stream, size_t count,
                                                size_t expectedTwos);

}  // namespace packvault::codec
