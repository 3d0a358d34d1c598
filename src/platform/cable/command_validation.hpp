#pragma once
// Which vendor command blocks the emulated chip accepts, in strict mode: size 16, "QR" at
// 14-15, a known opcode and sub-code, the allowed direction and length, unnamed bytes 0.

#include <array>
#include <cstdint>
#include <optional>

#include "platform/scsi/scsi_channel.hpp"

namespace plat::cable {

inline constexpr uint8_t kOpD8 = 0xD8, kOpD9 = 0xD9, kOpE0 = 0xE0, kOpE1 = 0xE1, kOpF0 = 0xF0, kOpF1 = 0xF1;

// Big-endian 16-bit field of a command block.
inline uint16_t cdbBe16(const ScsiCdb& c, int at) { return uint16_t(c[at] << 8 | c[at + 1]); }

// IC version 1 chips take the resend request as D8 00 0B, later ones as D8 01 0B.
bool isVersion1(const std::array<uint8_t, 6>& version);

// nullopt when the block is acceptable; else the sense to answer: 05/20/00 for an unknown
// opcode or sub-code, 05/24/00 for a bad field, direction or length.
std::optional<ScsiSense> validateCommand(const ScsiCdb& cdb, ScsiDirection direction, size_t length, bool icVersion1);

}  // namespace plat::cable
