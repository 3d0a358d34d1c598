#pragma once
// Pre-filters of the block compressor and their inverses. They run in this order on the
// writer's side (record delta, run-length, multimedia delta, last byte) and in the opposite
// order on the reader's side. Every inverse is total: any input gives some output without
// touching memory outside its buffers.

#include <cstddef>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace packvault::codec {

// True when the block holds a run of at least 514 equal bytes; only then does the writer
// pay for the run-length filter.
bool hasLongRun(std::span<const uint8_t> block);

// The thirteen-byte record layout: a block of more than 2320 bytes carrying the two signature
// words at offsets 40 and 80.
inline constexpr size_t kRecordDeltaStart = 2320;
inline constexpr size_t kRecordWidth = 13;
bool hasRecordSignature(std::span<const uint8_t> block);

// From offset 2320 on, every byte becomes its difference from the byte 13 places earlier, and
// the 13 columns are laid out one after the other.
void applyRecordDelta(std::vector<uint8_t>& block);
void undoRecordDelta(std::vector<uint8_t>& block);

// Runs longer than seven repeats are cut to the first eight bytes and the number of further
// repeats, written as one byte per binary digit (run byte + digit, least significant first),
// then a terminator (run byte + 2) when the next byte could be mistaken for a digit.
std::vector<uint8_t> runLengthEncode(std::span<const uint8_t> in);
// Gives nullopt when the output would grow past `maxLength` or a repeat count is absurd.
std::optional<std::vector<uint8_t>> runLengthDecode(std::span<const uint8_t> in, size_t maxLength);

// Multimedia deltas, filter types 1-5: byte deltas at distance 1, 2, 3 and 16-bit deltas at
// distance 1 and 2 values. The first four bytes stay.
inline constexpr size_t kMultimediaMinimum = 131072;  // detection runs only on larger blocks
int detectMultimedia(std::span<const uint8_t> block);  // 0 when nothing fits
// What detection weighs, past the block's first 512 bytes: for types 1-3 the sum of the
// byte deltas' sizes at that distance, for types 4 and 5 the sum of the 16-bit deltas'
// sizes at one and two values, each divided by 256 (rounded down); all modulo 2^32.
// Blocks of 516 bytes or less have none (all zero).
std::array<uint32_t, 5> multimediaScores(std::span<const uint8_t> block);
void applyMultimediaDelta(std::vector<uint8_t>& block, int type);
void undoMultimediaDelta(std::span<uint8_t> block, int type);

// Sum of c*log2(c) over the byte histogram, in 16.16 fixed point: larger means a lower
// order-0 entropy for blocks of the same length.
uint64_t histogramWeight(std::span<const uint8_t> block);

// A last byte of 0xFF becomes 0xFF minus the byte before it, so that no two suffixes of the
// block tie under the sort's 0xFF padding. Returns whether it changed anything.
bool adjustLastByte(std::vector<uint8_t>& block);
void undoLastByte(std::span<uint8_t> block);  // requires at least two bytes

}  // namespace packvault::codec
