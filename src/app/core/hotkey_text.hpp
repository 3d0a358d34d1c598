#pragma once
// The stored text of the switch hotkey and its display names.
//
// The text is "<modifier flags>+<character>:<key code>" in decimal: the modifier bits of
// the Mac-style event (0x10000 Caps Lock, 0x20000 Shift, 0x40000 Control, 0x80000 Option,
// 0x100000 Command), the first UTF-16 unit of the key's unmodified character, and the
// Mac virtual key code. The daemon's hotkey registration reads the same format.

#include <cstdint>
#include <string>
#include <string_view>

namespace macsorvel {

inline constexpr int32_t kModCapsLock = 0x10000;
inline constexpr int32_t kModShift = 0x20000;
inline constexpr int32_t kModControl = 0x40000;
inline constexpr int32_t kModOption = 0x80000;
inline constexpr int32_t kModCommand = 0x100000;

// The default hotkey: Option with "s" on key code 1.
inline constexpr int32_t kDefaultHotkeyModifier = 524288;
inline constexpr int32_t kDefaultHotkeyCharacter = 115;

// Leading blanks, an optional sign, then digits up to the first other character; the
// value saturates at the 32-bit limits and anything without digits reads as 0.
int32_t readLeadingInt(std::string_view text);

char16_t hotkeyCharacter(std::string_view hotkey);   // getKey:
int32_t hotkeyModifier(std::string_view hotkey);     // getModifier:
int32_t hotkeyKeyCode(std::string_view hotkey);      // getVKCode:

// "%d+%d:%d"
std::string formatHotkey(int32_t modifiers, char16_t character, int32_t keyCode);

// "Shift+", "Control+", "Alt+", "Command+" in this order; `capsLock` receives the Caps Lock bit.
std::string modifierString(int32_t modifiers, bool* capsLock);

// The key's display name (UTF-8): numeric-keypad codes, named characters, else the
// character's low eight bits as one Latin-1 character.
std::string keyString(char16_t character, int32_t keyCode);

// Modifier names followed by the key name, upper-cased when Caps Lock was on.
std::string hotkeyDisplayText(int32_t modifiers, char16_t character, int32_t keyCode);
std::string hotkeyDisplayText(std::string_view hotkey);

// Upper case for ASCII and the Latin-1 letters of a UTF-8 text; everything else unchanged.
std::string upperLatin1(std::string_view utf8);

}  // namespace macsorvel
