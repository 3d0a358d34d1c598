#include "archive/engine/check_value.hpp"

#include <bit>
#include <cstring>

namespace packvault {

uint32_t blockCheckValue(std::span<const uint8_t> bytes) {
    // Byte by byte the value is rotated down by 8 bits with the byte XOR-ed into its low
    // lane, so four bytes in a row come to XOR-ing their little-endian word into it: the
    // bulk is folded eight bytes at a time, the last few bytes the long way.
    uint64_t folded = 0;
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        folded ^= word;
    }
    uint32_t v = 0xFFFFFFFFu ^ uint32_t(folded) ^ uint32_t(folded >> 32);
    if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap32(v);
    for (; i < bytes.size(); ++i) v = (v >> 8) ^ (((v ^ bytes[i]) & 0xFFu) << 24);
    return v;
}

void xorWithPassword(std::span<uint8_t> bytes, std::string_view password) {
    if (password.empty()) return;
    size_t k = 0;
    for (uint8_t& b : bytes) {
        b ^= static_cast<uint8_t>(password[k]);
        if (++k == password.size()) k = 0;
    }
}

}  // namespace packvault
