#pragma once
// The block compressor's boundary: one block (at most 1 MiB) in, one raw or coded record out,
// and back. Pure functions of their input, safe to call from several threads at once.
// The record's byte layout on disk, the check value and the password XOR are the
// archive format's business; this side only fills and reads the fields.
//
// Writer pipeline, one file per stage in compressor/:
//   filters        thirteen-byte record delta, run-length filter, multimedia deltas, last byte
//   block_sort     block-sorting transform (suffix order with the block's end above 0xFF)
//   move_to_front  move-to-front variant and the split into ternary ranks and literals
//   arith_coder    the sixteen-bit binary-output arithmetic coder both streams share
//   rank_coder     the ternary context model of the rank stream
//   literal_coder  the bucket and offset models of the literal stream
//   block_codec    the pipeline and the reader's inverse with every bound checked

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace packvault {

inline constexpr uint16_t kStatusRaw = 0x8000;
inline constexpr uint32_t kNoTransform = 0xFFFFFFFF;
inline constexpr size_t kMaxBlockSize = 1u << 20;

// Status bits of a coded record.
inline constexpr uint16_t kStatusRunLength = 0x0001;  // run-length filter applied
inline constexpr uint16_t kStatusClassMask = 0x000E;  // block class, bits 1-3
inline constexpr unsigned kStatusClassShift = 1;
inline constexpr uint16_t kClassPlain = 0;
inline constexpr uint16_t kClassMultimedia = 2;      // filter types 1-5
inline constexpr uint16_t kStatusFilterMask = 0x0070;  // filter type, bits 4-6
inline constexpr unsigned kStatusFilterShift = 4;
inline constexpr uint16_t kFilterRecordDelta = 6;    // thirteen-byte record delta (class plain)
inline constexpr uint16_t kStatusTrigram = 0x0080;   // never written; rejected by the reader
inline constexpr uint16_t kStatusLastByte = 0x0100;  // last byte replaced by 0xFF minus its predecessor
inline constexpr uint16_t kStatusReserved = 0x7E00;  // bits 9-14, always zero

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

struct EncodeOptions {
    // Off: the block-sorting transform is skipped and the record says so (kNoTransform).
    // The suffix sort never gives up, so the writer only turns it off when asked to.
    bool blockSort = true;
    // Off: no multimedia delta is tried. On, a detected delta is kept only when it lowers
    // the block's order-0 entropy.
    bool detectMultimedia = true;
};

// Compresses one block of at most kMaxBlockSize bytes. Deterministic: the same bytes (and
// options) always give the same record. Blocks of 64 bytes or fewer, and blocks whose two
// coded streams together would be longer than the block, come back raw. The work area is
// about ten times the block; when it cannot be had, std::bad_alloc leaves this function.
CodedBlock encodeBlock(std::span<const uint8_t> block);
CodedBlock encodeBlock(std::span<const uint8_t> block, const EncodeOptions& options);

// Restores a block of at most `maxLength` bytes (the record's size hint minus 32; values above
// kMaxBlockSize count as kMaxBlockSize). Any field or stream that is inconsistent, truncated or
// would exceed `maxLength` gives nullopt; hostile records never read or write out of bounds and
// never make it allocate more than a small multiple of `maxLength`. A damaged record can still
// decode to wrong bytes: the caller's check value catches those.
std::optional<std::vector<uint8_t>> decodeBlock(const CodedBlock& record, size_t maxLength);

}  // namespace packvault
