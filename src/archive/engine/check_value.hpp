#pragma once
// The block check value and the password XOR of compress-mode records.
//
// The check value is not a CRC-32: its table entry i is i << 24, so it folds the bytes into
// four XOR lanes. It is what the format stores, so it stays; it catches damage, not tampering.
// The password XOR is obfuscation only: compress-mode data is not enciphered.

#include <cstdint>
#include <span>
#include <string_view>

namespace packvault {

// Starts at 0xFFFFFFFF; per byte: v = (v >> 8) ^ (((v ^ b) & 0xFF) << 24); no final inversion.
uint32_t blockCheckValue(std::span<const uint8_t> bytes);

// XORs `bytes` in place with the password's bytes, repeating from its first byte.
// An empty password leaves the bytes unchanged.
void xorWithPassword(std::span<uint8_t> bytes, std::string_view password);

}  // namespace packvault
