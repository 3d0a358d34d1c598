/*
 * Builds the fixed-size reports for mouse, keyboard and consumer keys, and maps key numbers to the
 * usages they carry. The builders share no state: each starts from a zero-filled array and sets
 * only its own bytes. A typed key passes through usageForKeyCode, optionally through
 * threeInOneUsage, and then into keyboardReport. Auxiliary keys are looked up in specialKey, whose
 * kind tells the caller which report to build.
 */
#include "keymouse/hid_reports.hpp"

#include <algorithm>

namespace km {

// The position is the key code, so adding or removing an entry shifts all later keys. A code
// without a usage needs an explicit 0x00.
const std::array<uint8_t, 128> USBScanKey = {
    0x04, 0x16, 0x07, 0x09, 0x0B, 0x0A, 0x1D, 0x1B,  // 0-7
    0x06, 0x19, 0x64, 0x05, 0x14, 0x1A, 0x08, 0x15,  // 8-15
    0x1C, 0x17, 0x1E, 0x1F, 0x20, 0x21, 0x23, 0x22,  // 16-23
    0x2E, 0x26, 0x24, 0x2D, 0x25, 0x27, 0x30, 0x12,  // 24-31
    0x18, 0x2F, 0x0C, 0x13, 0x28, 0x0F, 0x0D, 0x34,  // 32-39
    0x0E, 0x33, 0x31, 0x36, 0x38, 0x11, 0x10, 0x37,  // 40-47
    0x2B, 0x2C, 0x35, 0x2A, 0x39, 0x29, 0x00, 0x00,  // 48-55
    0xE1, 0x39, 0xE2, 0xE0, 0xE5, 0xE6, 0xE4, 0x00,  // 56-63
    0x66, 0x63, 0x00, 0x55, 0x00, 0x57, 0x00, 0x53,  // 64-71
    0x00, 0x00, 0x00, 0x54, 0x58, 0x00, 0x56, 0x6D,  // 72-79
    0x6E, 0x00, 0x62, 0x59, 0x5A, 0x5B, 0x5C, 0x5D,  // 80-87
    0x5E, 0x5F, 0x6F, 0x60, 0x61, 0x89, 0x87, 0x63,  // 88-95
    0x3E, 0x3F, 0x40, 0x3C, 0x41, 0x42, 0x91, 0x44,  // 96-103
    0x90, 0x68, 0x6B, 0x69, 0x00, 0x43, 0x00, 0x45,  // 104-111
    0x00, 0x6A, 0x75, 0x4A, 0x4B, 0x4C, 0x3D, 0x4D,  // 112-119
    0x3B, 0x4E, 0x3A, 0x50, 0x4F, 0x51, 0x52, 0x00,  // 120-127
};

uint8_t usageForKeyCode(unsigned keyCode) {
    // The check keeps the index inside the table; callers take 0 as "send nothing for this key".
    if (keyCode > 126) return 0;
    return USBScanKey[keyCode];
}

uint8_t wheelByte(int amount) {
    // The size of the amount is dropped: 120 and 1 both give 0x01. 0xFF is -1 as a signed byte.
    return amount > 0 ? 0x01 : amount < 0 ? 0xFF : 0x00;
}

namespace {

uint16_t scaleAxis(int value, int extent) {
    // A zero extent would divide by zero, and a negative value would wrap to a large unsigned
    // coordinate.
    if (extent <= 0 || value <= 0) return 0;
    // The product is computed in long long because value * 2048 can overflow an int. On a width of
    // 1920, x = 960 gives 1024 and x = 1919 gives 2046; a value at or beyond the extent is capped
    // at 2047.
    const long long scaled = static_cast<long long>(value) * 2048 / extent;
    return static_cast<uint16_t>(std::min<long long>(scaled, 2047));
}

}  // namespace

HidReport absoluteMouseReport(uint8_t buttons, int wheel, int x, int y, int width, int height) {
    HidReport r{};
    const uint16_t sx = scaleAxis(x, width);
    const uint16_t sy = scaleAxis(y, height);
    r[0] = buttons;
    r[1] = wheelByte(wheel);
    // Low byte first: 1024 is 0x0400, sent as 0x00 and then 0x04.
    r[2] = uint8_t(sx);
    r[3] = uint8_t(sx >> 8);
    r[4] = uint8_t(sy);
    r[5] = uint8_t(sy >> 8);
    return r;
}

HidReport relativeMouseReport(uint8_t buttons, int dx, int dy, int wheel) {
    HidReport r{};
    r[0] = buttons;
    // The cast keeps the two's complement low byte, so for steps from -128 to 127 the sign
    // survives: -3 becomes 0xFD.
    r[1] = uint8_t(dx);
    r[2] = uint8_t(dy);
    r[3] = wheelByte(wheel);
    return r;
}

HidReport keyboardReport(uint8_t modifier, uint8_t usage, std::span<const uint8_t> held) {
    HidReport r{};
    r[0] = modifier;
    r[2] = usage;
    // Held keys fill bytes 3 to 7; a sixth one is left out. An empty span copies nothing.
    const size_t n = std::min(held.size(), kMaxHeldKeys);
    std::copy_n(held.begin(), n, r.begin() + 3);
    return r;
}

HidReport keyboardByte3Report(uint8_t modifier, uint8_t usage) {
    HidReport r{};
    r[0] = modifier;
    r[3] = usage;
    return r;
}

HidReport consumerReport(uint8_t usage, uint8_t reportId, uint8_t extra) {
    HidReport r{};
    r[0] = reportId;
    r[1] = usage;
    r[2] = extra;
    return r;
}

uint8_t threeInOneUsage(uint8_t& modifier, unsigned keyCode, uint8_t usage) {
    // The rules form a chain: each sees the result of the ones before it.
    if (modifier == 0) {
        // The key code decides here whatever the usage was. No result of these rules is an input
        // of a later one, so at most one remapping takes effect.
        if (keyCode == 0x74) usage = 0xAA;
        if (usage == 0x51) usage = 0xAB;
        if (usage == 0x4A) usage = 0xAC;
        if (usage == 0x4D) usage = 0xAD;
        return usage;
    }
    // Only the exact value 1 matches; with a second modifier bit set, such as 3, usage and
    // modifier stay as they were.
    if (modifier == 1) {
        bool applied = false;
        auto map = [&](bool when, uint8_t to) {
            if (when) {
                usage = to;
                applied = true;
            }
        };
        map(keyCode == 4, 0xA2);
        map(usage == 0x52, 0xA5);
        map(usage == 0x51, 0xA6);
        map(usage == 0x50, 0xA4);
        map(usage == 0x4F, 0xA3);
        map(usage == 0x58 || usage == 0x28, 0xA7);
        map(usage == 0x10, 0xA8);
        map(usage == 0x16, 0xA9);
        map(usage == 0x04, 0xAE);
        // The modifier is dropped along with the remapping, so the new usage is sent alone: 0x52
        // with modifier 1 becomes 0xA5 with modifier 0.
        if (applied) modifier = 0;
    }
    return usage;
}

SpecialKey specialKey(int keyNumber) {
    using K = SpecialKey::Kind;
    // Entries of kind None with a name are logged but send nothing. Key 1 is the reverse: it sends
    // a usage without a name to log.
    switch (keyNumber) {
        case 0: return {K::Keyboard, 0x80, "Sound up"};
        case 1: return {K::Keyboard, 0x81, nullptr};
        case 2: return {K::Keyboard, 0x48, "Brightness up"};
        case 3: return {K::Keyboard, 0x47, "Brightness down"};
        case 5: return {K::None, 0, "Help"};
        case 6: return {K::Keyboard, 0x66, "Power key"};
        case 7: return {K::Keyboard, 0x7F, "Mute"};
        case 11: return {K::None, 0, "Contrast up"};
        case 12: return {K::None, 0, "Contrast down"};
        case 13: return {K::None, 0, "Launch panel"};
        case 14: return {K::Consumer, 0xB8, "Eject"};
        case 15: return {K::None, 0, "Mirror"};
        case 16: return {K::Consumer, 0xCD, "Play key"};
        case 17: return {K::Consumer, 0xB5, "Play next"};
        case 18: return {K::Consumer, 0xB6, "Play previous"};
        case 19: return {K::Consumer, 0xB3, "Play fast"};
        case 20: return {K::Consumer, 0xB4, "Play rewind"};
        default: return {K::None, 0, nullptr};
    }
}

std::array<uint8_t, 20> frameMouseReport(const HidReport& report, bool multimedia) {
    std::array<uint8_t, 20> out{};
    if (multimedia) {
        // The leading 1 moves the report up by one byte, so it fills bytes 1 to 14 of the 20; the
        // rest stay zero.
        out[0] = 1;
        std::copy(report.begin(), report.end(), out.begin() + 1);
    } else {
        std::copy(report.begin(), report.end(), out.begin());
    }
    return out;
}

HidReport tempHotkeySwitchMoveReport() {
    // These are the same bytes as relativeMouseReport(0, 0, 1, 0).
    HidReport r{};
    r[2] = 1;
    return r;
}

HidReport voiceOverReport(bool start) {
    HidReport r{};
    r[3] = start ? 0xA0 : 0xA1;
    return r;
}

}  // namespace km
