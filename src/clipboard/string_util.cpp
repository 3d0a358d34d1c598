/*
 * Converts bytes to hexadecimal text and back. Decoding is all or nothing, as one bad digit
 * discards the whole result. The text variant decodes through the byte variant, then cuts and
 * validates what it got.
 */
#include "clipboard/string_util.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "protocol/package_commands.hpp"

namespace zem {

std::string StringUtil::ConvertCharArrayToHexString(const void* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // The high half comes first, so byte 0x4F gives "4f".
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 0x0F];
    }
    return out;
}

std::optional<std::string> StringUtil::ConvertHexStringToBytes(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char((hi << 4) | lo);
    }
    return out;
}

std::optional<std::string> StringUtil::ConvertHexStringToString(std::string_view hex) {
    auto bytes = ConvertHexStringToBytes(hex);
    if (!bytes) return std::nullopt;
    // Without a NUL, find returns the largest size_t and the minimum keeps the full length.
    // "616200ff" gives "ab", and the 0xff after the NUL is never checked as UTF-8.
    bytes->resize(std::min(bytes->size(), bytes->find('\0')));
    const std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    if (!isValidUtf8(view)) return std::nullopt;
    return bytes;
}

}  // namespace zem
