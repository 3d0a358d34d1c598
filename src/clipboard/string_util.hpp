#pragma once
// Hexadecimal conversions of the clipboard library: binary values travel inside its XML
// messages as hexadecimal text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zem {

class StringUtil {
public:
    // Two lowercase hexadecimal digits per byte, in byte order.
    static std::string ConvertCharArrayToHexString(const void* bytes, size_t count);
    // The bytes that hexadecimal text encodes (either case); nullopt for odd length or a non-hex digit.
    static std::optional<std::string> ConvertHexStringToBytes(std::string_view hex);
    // The text that hexadecimal text encodes: the bytes up to the first NUL, which must be UTF-8.
    static std::optional<std::string> ConvertHexStringToString(std::string_view hex);
};

}  // namespace zem
