/*
 * Parses the stored hotkey text into its three numbers, writes it back, and turns the numbers into
 * a readable name. The three readers split the text independently, first at the colon and then at
 * the plus, so each tolerates missing parts by itself. For display, the modifier names come first
 * and also yield the Caps Lock state, which then decides whether the key name is upper-cased.
 * Nothing here keeps state or reports an error: malformed numbers simply read as 0.
 */
#include "app/core/hotkey_text.hpp"

#include <array>
#include <climits>
#include <cstdio>
#include <utility>

namespace macsorvel {

namespace {

// Without a separator the whole text is the first piece and the second is empty; the flag tells
// this apart from a separator at the very end.
std::pair<std::string_view, std::string_view> splitOnce(std::string_view text, char sep, bool* found) {
    const size_t at = text.find(sep);
    *found = at != std::string_view::npos;
    if (!*found) return {text, {}};
    return {text.substr(0, at), text.substr(at + 1)};
}

// The piece after the first separator, up to the next one (a third piece is ignored).
std::string_view secondPiece(std::string_view rest, char sep) {
    const size_t at = rest.find(sep);
    return at == std::string_view::npos ? rest : rest.substr(0, at);
}

// Code points from 0x80 to 0xFF take two bytes in UTF-8: 0xE9 becomes C3 A9.
std::string latin1ToUtf8(unsigned char c) {
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

}  // namespace

int32_t readLeadingInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    // The negative limit is one larger, 2147483648, and is computed in 64 bits because negating
    // INT32_MIN in 32 bits would overflow.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping after each digit keeps the next multiplication by ten well inside 64 bits,
        // however many digits follow.
        if (value > limit) value = limit;  // saturate, keep consuming digits
    }
    return static_cast<int32_t>(negative ? -value : value);
}

char16_t hotkeyCharacter(std::string_view hotkey) {
    bool colon = false;
    const auto [head, tail] = splitOnce(hotkey, ':', &colon);
    (void)tail;
    bool plus = false;
    const auto [first, rest] = splitOnce(head, '+', &plus);
    // With no plus sign the whole part before the colon is the character, so "115:1" still reads
    // as 115 while its modifier reads as 0.
    const std::string_view piece = plus ? secondPiece(rest, '+') : first;
    // Only the low 16 bits are kept: 65651 becomes 115, and -1 becomes 0xFFFF.
    return static_cast<char16_t>(static_cast<uint32_t>(readLeadingInt(piece)) & 0xFFFF);
}

int32_t hotkeyModifier(std::string_view hotkey) {
    bool colon = false;
    const auto [head, tail] = splitOnce(hotkey, ':', &colon);
    (void)tail;
    bool plus = false;
    const auto [first, rest] = splitOnce(head, '+', &plus);
    (void)rest;
    return plus ? readLeadingInt(first) : 0;
}

int32_t hotkeyKeyCode(std::string_view hotkey) {
    bool colon = false;
    const auto [head, tail] = splitOnce(hotkey, ':', &colon);
    (void)head;
    // A text without a colon gives key code 0, the same result as an explicit ":0".
    return colon ? readLeadingInt(secondPiece(tail, ':')) : 0;
}

std::string formatHotkey(int32_t modifiers, char16_t character, int32_t keyCode) {
    return std::to_string(modifiers) + "+" + std::to_string(static_cast<int>(character)) + ":" +
           std::to_string(keyCode);
}

std::string modifierString(int32_t modifiers, bool* capsLock) {
    // Caps Lock is reported only through the pointer, which may be null, and never appears as a
    // name in the returned text.
    if (capsLock) *capsLock = (modifiers & kModCapsLock) != 0;
    std::string out;
    if (modifiers & kModShift) out += "Shift+";
    if (modifiers & kModControl) out += "Control+";
    if (modifiers & kModOption) out += "Alt+";
    if (modifiers & kModCommand) out += "Command+";
    return out;
}

std::string keyString(char16_t character, int32_t keyCode) {
    // Keypad digits must be recognised by key code first, because their characters are the same as
    // those of the main digit keys.
    switch (keyCode) {
        case 82: return "KP_0";
        case 83: return "KP_1";
        case 84: return "KP_2";
        case 85: return "KP_3";
        case 86: return "KP_4";
        case 87: return "KP_5";
        case 88: return "KP_6";
        case 89: return "KP_7";
        case 91: return "KP_8";
        case 92: return "KP_9";
        default: break;
    }
    // A symbol and its shifted partner share one name, following the US layout, so 0x21 (an
    // exclamation mark) shows as "1" and both brackets and braces show as brackets.
    switch (character) {
        case 0x03: return "KP_Enter";
        case 0x09: return "Tab";
        case 0x0D: return "Enter";
        case 0x1B: return "Esc";
        case 0x20: return "Space";
        case 0x21: return "1";
        case 0x40: return "2";
        case 0x23: return "3";
        case 0x24: return "4";
        case 0x25: return "5";
        case 0x5E: return "6";
        case 0x26: return "7";
        case 0x28: return "9";
        case 0x29: return "0";
        // An asterisk is either the keypad key or Shift with 8, and only the key code can tell
        // them apart; the plus, minus, period and slash cases work likewise.
        case 0x2A: return keyCode == 67 ? "KP_Multiply" : "8";
        case 0x22:
        case 0x27: return "Apostrophe";
        case 0x2B:
        case 0x3D: return keyCode == 81 ? "KP_Equal" : keyCode == 69 ? "KP_Plus" : "Equal";
        case 0x2C:
        case 0x3C: return "Comma";
        case 0x2D:
        case 0x5F: return keyCode == 78 ? "KP_Minus" : "Minus";
        case 0x2E:
        case 0x3E: return keyCode == 65 ? "KP_Period" : "Period";
        case 0x2F:
        case 0x3F: return keyCode == 75 ? "KP_Slash" : "Slash";
        case 0x3A:
        case 0x3B: return "Semicolon";
        case 0x5B:
        case 0x7B: return "BracketL";
        case 0x5C:
        case 0x7C: return "Backslash";
        case 0x5D:
        case 0x7D: return "BracketR";
        case 0x60:
        case 0x7E: return "Grave";
        case 0x7F: return "Delete";
        case 0xF700: return "Up";
        case 0xF701: return "Down";
        case 0xF702: return "Left";
        case 0xF703: return "Right";
        case 0xF727: return "Insert";
        case 0xF728: return "Delete";
        case 0xF729: return "Home";
        case 0xF72A: return "Begin";
        case 0xF72B: return "End";
        case 0xF72C: return "PageUp";
        case 0xF72D: return "PageDown";
        case 0xF72E: return "PrintScreen";
        case 0xF72F: return "ScrollLock";
        case 0xF730: return "Pause";
        case 0xF739: return "clear";
        case 0xF746: return "Help";
        case 0xF747: return "Switch";
        default: break;
    }
    // Function keys are consecutive: 0xF704 gives F1 and 0xF716, 18 further on, gives F19.
    if (character >= 0xF704 && character <= 0xF716) return "F" + std::to_string(character - 0xF704 + 1);
    return latin1ToUtf8(static_cast<unsigned char>(character & 0xFF));
}

std::string upperLatin1(std::string_view utf8) {
    std::string out(utf8);
    for (size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c >= 'a' && c <= 'z') {
            out[i] = static_cast<char>(c - 0x20);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            // U+00E0..U+00FE are C3 A0..C3 BE; their capitals are 0x20 lower, except the
            // division sign (U+00F7) and y with diaeresis / sharp s, which have none here.
            const auto next = static_cast<unsigned char>(out[i + 1]);
            // Subtracting 0x20 from the second byte is enough, as C3 A9 becomes C3 89, so the text
            // keeps its length and can be changed in place.
            if (next >= 0xA0 && next <= 0xBE && next != 0xB7) out[i + 1] = static_cast<char>(next - 0x20);
            // Steps over the second byte, which has been dealt with as part of this pair.
            ++i;
        }
    }
    return out;
}

std::string hotkeyDisplayText(int32_t modifiers, char16_t character, int32_t keyCode) {
    bool caps = false;
    std::string text = modifierString(modifiers, &caps);
    const std::string key = keyString(character, keyCode);
    // Only the key name changes case: modifiers 589824 (Option plus Caps Lock) with character 115
    // and key code 1 give "Alt+S", without Caps Lock "Alt+s".
    return text + (caps ? upperLatin1(key) : key);
}

std::string hotkeyDisplayText(std::string_view hotkey) {
    // Parsing an empty text would give three zeros, and character 0 would display as a single NUL
    // byte rather than as nothing.
    if (hotkey.empty()) return {};
    return hotkeyDisplayText(hotkeyModifier(hotkey), hotkeyCharacter(hotkey), hotkeyKeyCode(hotkey));
}

}  // namespace macsorvel
