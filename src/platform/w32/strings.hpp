#pragma once
// Text conversions of the Win32 string functions. The ANSI code page is UTF-8 here and
// wide text is UTF-16 in char16_t (wchar_t is 32 bits on this platform). Conversions
// refuse malformed input instead of guessing, so a garbled name never turns into a path.

#include <optional>
#include <string>
#include <string_view>

namespace plat::w32 {

// MultiByteToWideChar(CP_ACP): nullopt when `ansi` is not valid UTF-8.
std::optional<std::u16string> ansiToWide(std::string_view ansi);
// WideCharToMultiByte(CP_ACP): nullopt when `wide` holds an unpaired surrogate.
std::optional<std::string> wideToAnsi(std::u16string_view wide);

bool isValidUtf8(std::string_view text);

// `text` as a person can read it: each byte that does not start a valid UTF-8 character shown
// as \xNN (upper-case hex), so a name that is not text can still be told apart in a message.
std::string readableText(std::string_view text);

// Compare and fold ASCII letters only; other bytes compare as they are.
bool equalsNoCase(std::string_view a, std::string_view b);
std::string toUpperAscii(std::string_view text);

// Trims bytes 0x01-0x20 at both ends (the blank set the archive library trims).
std::string_view trimBlank(std::string_view text);

}  // namespace plat::w32
