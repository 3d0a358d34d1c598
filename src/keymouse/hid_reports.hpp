#pragma once
// HID report formats of the cable's keyboard and mouse: pure builders, so that every byte can be
// pinned by a test. Reports are 14 bytes, zero-filled, little-endian; only bytes 0-11 reach the
// chip (the vendor block carries 12).

#include <array>
#include <cstdint>
#include <span>

namespace km {

using HidReport = std::array<uint8_t, 14>;

// Packet types handed to the link library.
inline constexpr int kHidTypeMouseOrConsumer = 1;
inline constexpr int kHidTypeKeyboard = 2;
inline constexpr int kHidTypeLocalMouse = 3;

inline constexpr uint8_t kButtonLeft = 0x01;
inline constexpr uint8_t kButtonRight = 0x02;
inline constexpr uint8_t kButtonMiddle = 0x04;

inline constexpr uint8_t kUsageCapsLock = 0x39;
inline constexpr uint16_t kKeyCodeCapsLock = 52;
inline constexpr size_t kMaxHeldKeys = 5;

// Virtual key code -> HID keyboard usage; 0 = no key.
extern const std::array<uint8_t, 128> USBScanKey;

// The usage of a key code, 0 when it has none (codes above 126 included).
uint8_t usageForKeyCode(unsigned keyCode);

// Wheel byte: 0x01 for a positive amount, 0xFF for a negative one, else 0.
uint8_t wheelByte(int amount);

// Absolute mouse report; x and y are the peer pointer (already clamped to the screen), scaled to
// 0..2047 over `width` and `height`. A width or height of 0 or less gives coordinate 0.
HidReport absoluteMouseReport(uint8_t buttons, int wheel, int x, int y, int width, int height);
// Relative mouse report: deltas as their low bytes (positive dy = down).
HidReport relativeMouseReport(uint8_t buttons, int dx, int dy, int wheel);
// Keyboard report: modifier byte, usage in byte 2, held keys from byte 3 (at most 5).
HidReport keyboardReport(uint8_t modifier, uint8_t usage, std::span<const uint8_t> held = {});
// A keyboard report carrying one usage in byte 3 and nothing in byte 2 (caps-lock sync, voice-over).
HidReport keyboardByte3Report(uint8_t modifier, uint8_t usage);
// Consumer (multimedia) report [reportId, usage, extra].
HidReport consumerReport(uint8_t usage, uint8_t reportId = 2, uint8_t extra = 0);

// Three-in-one remapping of a key-down usage; clears `modifier` where a control rule applies.
uint8_t threeInOneUsage(uint8_t& modifier, unsigned keyCode, uint8_t usage);

// Special (auxiliary) keys: what a key number sends.
struct SpecialKey {
    enum class Kind : uint8_t { None, Keyboard, Consumer } kind = Kind::None;
    uint8_t usage = 0;
    const char* name = nullptr;  // the fixed log text, nullptr where none is logged
};
SpecialKey specialKey(int keyNumber);

// The daemon's framing of a mouse report: a 20-byte buffer, [1, r0..r13] with multimedia
// support, else [r0..r13].
std::array<uint8_t, 20> frameMouseReport(const HidReport& report, bool multimedia);

// Reports the daemon builds itself.
HidReport tempHotkeySwitchMoveReport();       // byte 2 = 1 (no report ID)
HidReport voiceOverReport(bool start);        // byte 3 = 0xA0 / 0xA1

}  // namespace km
