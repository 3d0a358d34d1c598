#pragma once
// The block-sorting transform. Suffixes are ordered as byte strings in which every position
// past the block's end reads as 0xFF; the output holds, for each suffix in that order, the
// byte before it (the block's last byte for the suffix at 0), and the index is the rank of
// the suffix at 0. The writer adjusts a trailing 0xFF first, so no two suffixes tie and the
// order is total.

#include <cstdint>
#include <span>
#include <vector>

namespace packvault::codec {

struct SortedBlock {
    std::vector<uint8_t> lastColumn;
    uint32_t index = 0;
};

// Start positions of the suffixes in the order above. Requires a block of fewer than 2^31
// bytes whose last two bytes are not both 0xFF.
std::vector<int32_t> sortSuffixes(std::span<const uint8_t> block);

SortedBlock blockSort(std::span<const uint8_t> block);

// Inverse for any column and any index below its size (a damaged record only yields wrong
// bytes; an index out of range or a column of 2^23 bytes or more gives zeros).
std::vector<uint8_t> undoBlockSort(std::span<const uint8_t> lastColumn, uint32_t index);
// The same into `out`, which holds lastColumn.size() bytes.
void undoBlockSortInto(std::span<const uint8_t> lastColumn, uint32_t index, uint8_t* out);

}  // namespace packvault::codec
