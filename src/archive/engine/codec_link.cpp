// Binds the record layer to the block compressor when the build has one.
#include "archive/engine/block_records.hpp"

namespace packvault {

#ifdef PV_HAVE_COMPRESSOR

bool haveBlockCompressor() { return true; }
CodedBlock encodeArchiveBlock(std::span<const uint8_t> block) { return encodeBlock(block); }
std::optional<std::vector<uint8_t>> decodeArchiveBlock(const CodedBlock& record, size_t maxLength) {
    return decodeBlock(record, maxLength);
}

#else

bool haveBlockCompressor() { return false; }
CodedBlock encodeArchiveBlock(std::span<const uint8_t> block) {
    CodedBlock record;
    record.status = kStatusRaw;
    record.raw.assign(block.begin(), block.end());
    return record;
}
std::optional<std::vector<uint8_t>> decodeArchiveBlock(const CodedBlock&, size_t) { return std::nullopt; }

#endif

}  // namespace packvault
