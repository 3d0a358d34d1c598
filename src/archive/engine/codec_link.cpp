// Binds the record layer to the block compressor.
#include "archive/engine/block_records.hpp"

namespace packvault {

CodedBlock encodeArchiveBlock(std::span<const uint8_t> block) { return encodeBlock(block); }
std::optional<std::vector<uint8_t>> decodeArchiveBlock(const CodedBlock& record, size_t maxLength) {
    return decodeBlock(record, maxLength);
}

}  // namespace packvault
