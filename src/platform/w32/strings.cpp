/*
 * Checks and converts text between UTF-8 and UTF-16 with ICU, and compares, folds and trims it
 * byte by byte. The converters size their buffer for the worst case, let ICU fill it and then cut
 * it to the length reported. ICU counts in int32_t, so lengths are checked or capped before its
 * results are used.
 */
#include "platform/w32/strings.hpp"

#include <algorithm>
#include <cstdio>

#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace plat::w32 {

bool isValidUtf8(std::string_view text) {
    int32_t i = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
    while (i < n) {
        UChar32 c;
        // U8_NEXT moves i past the sequence and sets c to a negative value when the sequence is
        // malformed.
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string readableText(std::string_view text) {
    std::string out;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    int32_t i = 0;
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c >= 0) {
            out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        } else {
            // Only the byte that cannot start a character is escaped: what follows may be text.
            char escaped[5];
            // Four characters and the terminating zero fill the five bytes exactly.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", s[start]);
            out += escaped;
            // U8_NEXT may have skipped more than one byte, so the scan goes back: E2 82 41 comes
            // out as "\xE2\x82A", with the letter kept.
            i = start + 1;
        }
    }
    return out;
}

std::optional<std::u16string> ansiToWide(std::string_view ansi) {
    if (ansi.empty()) return std::u16string{};
    if (ansi.size() > static_cast<size_t>(INT32_MAX) / 2 || !isValidUtf8(ansi)) return std::nullopt;
    std::u16string out(ansi.size(), u'\0');  // UTF-16 never needs more units than UTF-8 bytes
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, ansi.data(),
                  static_cast<int32_t>(ansi.size()), &status);
    // A completely filled buffer leaves no room for a terminator; ICU reports that as a warning,
    // which U_FAILURE does not count.
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
}

std::optional<std::string> wideToAnsi(std::u16string_view wide) {
    if (wide.empty()) return std::string{};
    if (wide.size() > static_cast<size_t>(INT32_MAX) / 3) return std::nullopt;
    // One unit needs at most three bytes; a surrogate pair takes four bytes for its two units.
    std::string out(wide.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, reinterpret_cast<const UChar*>(wide.data()),
                static_cast<int32_t>(wide.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
}

namespace {
char foldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = foldAscii(c);
    return out;
}

std::string_view trimBlank(std::string_view text) {
    // A zero byte is not blank and stops the trimming, as do bytes from 0x80 up, whether char is
    // signed or not.
    auto blank = [](char c) { return c >= 0x01 && c <= 0x20; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace plat::w32
