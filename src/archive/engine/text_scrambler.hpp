#pragma once
// The printable scrambling of the header's ET and PT texts: n bytes become 2n characters.
// It is obfuscation, not protection: the ET field holds the archive password in this form,
// which is why neither field is ever logged.
//
// Seeds are frozen: archives written with one pair can only be listed with the same pair.
// Both keep seed % 255 <= 206, so the running offset plus the seed never wraps past 255 and
// the two ways of grouping "(r + seed mod 255) mod 256" give the same byte.

#include <cstdint>
#include <string>
#include <string_view>

namespace packvault {

inline constexpr int kEtSeed = 27183;
inline constexpr int kPtSeed = 16180;

// Longest source texts whose scrambled form fits its header field with a terminator.
inline constexpr size_t kMaxEtSource = 36;
inline constexpr size_t kMaxPtSource = 20;

// Bytes are taken from the last to the first; each is XOR-ed with (r + seed % 255) % 256,
// written as two upper-case hexadecimal digits, and the renewed offset r is added to both.
std::string scrambleText(std::string_view text, int seed);

}  // namespace packvault
