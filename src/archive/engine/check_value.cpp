#include "archive/engine/check_value.hpp"

namespace packvault {

uint32_t blockCheckValue(std::span<const uint8_t> bytes) {
    uint32_t v = 0xFFFFFFFFu;
    for (uint8_t b : bytes) v = (v >> 8) ^ (((v ^ b) & 0xFFu) << 24);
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
