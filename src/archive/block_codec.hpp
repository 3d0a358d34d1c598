#pragma once
// The block compressor's boundary: one block (at most 1 MiB) in, one raw or coded record out,
// and back. Pure functions of their input, safe to call from several threads at once.
// The record's byte layout on disk, the check value and the password XOR are the
// archive format's business; this side only fills and reads the fields.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace packvault {

inline constexpr uint16_t kStatusRaw = 0x8000;
inline constexpr uint32_t kNoTransform = 0xFFFFFFFF;
inline constexpr size_t kMaxBlockSize = 1u << 20;

struct CodedBlock {
    uint16_t status = 0;                   // status bit field; kStatusRaw marks a raw record
    std::vector<uint8_t> raw;              // raw record: the block's bytes as read
    uint32_t symbolCount = 0;              // coded record fields
    uint32_t literalCount = 0;
    uint32_t transformIndex = kNoTransform;
    uint8_t topRank = 1;
    std::vector<uint8_t> literalStream;
    std::vector<uint8_t> rankStream;

    bool isRaw() const { return (status & kStatusRaw) != 0; }
};

// Compresses one block. Deterministic: the same bytes always give the same record.
// Blocks of 64 bytes or fewer, and blocks that would not shrink, come back raw.
CodedBlock encodeBlock(std::span<const uint8_t> block);

// Restores a block of at most `maxLength` bytes (the record's size hint minus 32).
// Any field or stream that is inconsistent, truncated or would exceed `maxLength`
// gives nullopt; hostile records never read or write out of bounds.
std::optional<std::vector<uint8_t>> decodeBlock(const CodedBlock& record, size_t maxLength);

}  // namespace packvault
