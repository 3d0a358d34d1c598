/*
 * Translates key numbers between the numbering schemes that keyboards, X and the engine use, by
 * constant tables and without state. A keyboard usage goes through evdevForHidUsage to an evdev
 * key, which virtualKeyForEvdev turns into a virtual key code and modifierForEvdev sorts by
 * modifier: usage 0x04 gives evdev 30, then virtual code 0. Media keys take separate routes, from
 * a keysym to a special-key number packed by specialKeyData, or from a consumer usage to an evdev
 * key. An unknown key gives nullopt or NotModifier.
 */
#include "platform/input/key_codes.hpp"

#include <array>

namespace plat::input {

namespace {

struct Pair {
    int evdev;
    uint16_t vk;
};

// evdev key -> virtual key code.
constexpr Pair kEvdevVirtual[] = {
    {1, 53},    {2, 18},    {3, 19},    {4, 20},    {5, 21},    {6, 23},    {7, 22},    {8, 26},    {9, 28},
    {10, 25},   {11, 29},   {12, 27},   {13, 24},   {14, 51},   {15, 48},   {16, 12},   {17, 13},   {18, 14},
    {19, 15},   {20, 17},   {21, 16},   {22, 32},   {23, 34},   {24, 31},   {25, 35},   {26, 33},   {27, 30},
    {28, 36},   {29, 59},   {30, 0},    {31, 1},    {32, 2},    {33, 3},    {34, 5},    {35, 4},    {36, 38},
    {37, 40},   {38, 37},   {39, 41},   {40, 39},   {41, 50},   {42, 56},   {43, 42},   {44, 6},    {45, 7},
    {46, 8},    {47, 9},    {48, 11},   {49, 45},   {50, 46},   {51, 43},   {52, 47},   {53, 44},   {54, 60},
    {55, 67},   {56, 58},   {57, 49},   {58, 57},   {59, 122},  {60, 120},  {61, 99},   {62, 118},  {63, 96},
    {64, 97},   {65, 98},   {66, 100},  {67, 101},  {68, 109},  {69, 71},   {71, 89},   {72, 91},   {73, 92},
    {74, 78},   {75, 86},   {76, 87},   {77, 88},   {78, 69},   {79, 83},   {80, 84},   {81, 85},   {82, 82},
    {83, 65},   {86, 10},   {87, 103},  {88, 111},  {96, 76},   {97, 62},   {98, 75},   {100, 61},  {102, 115},
    {103, 126}, {104, 116}, {105, 123}, {106, 124}, {107, 119}, {108, 125}, {109, 121}, {110, 114}, {111, 117},
    {117, 81},  {125, 55},  {126, 54},  {183, 105}, {184, 107}, {185, 113},
};

// HID keyboard usage -> evdev key (0 = none).
constexpr std::array<uint8_t, 256> makeUsageTable() {
    // Starts as all zeros, so a usage that no step below fills stays 0, which evdevForHidUsage
    // reports as no key. Entries are single bytes; an evdev key above 255 would not fit.
    std::array<uint8_t, 256> t{};
    constexpr uint8_t letters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    // Usages run in alphabetical order but evdev numbers do not, hence the list: for c, i = 2 sets
    // usage 0x06 to evdev 46.
    for (int i = 0; i < 26; ++i) t[0x04 + i] = letters[i];
    // Usages 0x1E to 0x27 become evdev 2 to 11, so the 0 key comes last, as 0x27 to 11.
    for (int i = 0; i < 10; ++i) t[0x1E + i] = uint8_t(2 + i);  // 1..9, 0
    constexpr uint8_t rest[][2] = {
        {0x28, 28}, {0x29, 1},   {0x2A, 14},  {0x2B, 15},  {0x2C, 57},  {0x2D, 12},  {0x2E, 13},  {0x2F, 26},
        {0x30, 27}, {0x31, 43},  {0x32, 43},  {0x33, 39},  {0x34, 40},  {0x35, 41},  {0x36, 51},  {0x37, 52},
        {0x38, 53}, {0x39, 58},  {0x3A, 59},  {0x3B, 60},  {0x3C, 61},  {0x3D, 62},  {0x3E, 63},  {0x3F, 64},
        {0x40, 65}, {0x41, 66},  {0x42, 67},  {0x43, 68},  {0x44, 87},  {0x45, 88},  {0x46, 99},  {0x47, 70},
        {0x48, 119}, {0x49, 110}, {0x4A, 102}, {0x4B, 104}, {0x4C, 111}, {0x4D, 107}, {0x4E, 109}, {0x4F, 106},
        {0x50, 105}, {0x51, 108}, {0x52, 103}, {0x53, 69},  {0x54, 98},  {0x55, 55},  {0x56, 74},  {0x57, 78},
        {0x58, 96},  {0x59, 79},  {0x5A, 80},  {0x5B, 81},  {0x5C, 75},  {0x5D, 76},  {0x5E, 77},  {0x5F, 71},
        {0x60, 72},  {0x61, 73},  {0x62, 82},  {0x63, 83},  {0x64, 86},  {0x65, 127}, {0x66, 116}, {0x67, 117},
        {0x68, 183}, {0x69, 184}, {0x6A, 185}, {0x6B, 186}, {0x6C, 187}, {0x6D, 188}, {0x6E, 189}, {0x6F, 190},
        {0x70, 191}, {0x71, 192}, {0x72, 193}, {0x73, 194}, {0x7F, 113}, {0x80, 115}, {0x81, 114}, {0x87, 89},
        {0x89, 124}, {0x90, 122}, {0x91, 123}, {0xE0, 29},  {0xE1, 42},  {0xE2, 56},  {0xE3, 125}, {0xE4, 97},
        {0xE5, 54},  {0xE6, 100}, {0xE7, 126},
    };
    // Usages 0x31 and 0x32 both give evdev 43, so the table cannot be reversed without a choice
    // between them.
    for (const auto& p : rest) t[p[0]] = p[1];
    return t;
}

constexpr std::array<uint8_t, 256> kUsageEvdev = makeUsageTable();

}  // namespace

// Code 0 is a real answer (evdev 30), so callers must test whether a value is present, not whether
// it is zero. Evdev 70, which usage 0x47 yields, has no row and gives nullopt.
std::optional<uint16_t> virtualKeyForEvdev(int evdev) {
    for (const Pair& p : kEvdevVirtual)
        if (p.evdev == evdev) return p.vk;
    return std::nullopt;
}

std::optional<int> evdevForHidUsage(uint8_t usage) {
    // A uint8_t index cannot pass the end of the 256 entries.
    const int e = kUsageEvdev[usage];
    if (!e) return std::nullopt;
    return e;
}

// The first eight cases are the evdev keys that usages 0xE0 to 0xE7 map to, so a change to those
// rows must be matched here.
ModifierKey modifierForEvdev(int evdev) {
    switch (evdev) {
        case 29: return ModifierKey::LeftControl;
        case 42: return ModifierKey::LeftShift;
        case 56: return ModifierKey::LeftOption;
        case 125: return ModifierKey::LeftCommand;
        case 97: return ModifierKey::RightControl;
        case 54: return ModifierKey::RightShift;
        case 100: return ModifierKey::RightOption;
        case 126: return ModifierKey::RightCommand;
        case 58: return ModifierKey::CapsLock;
        default: return ModifierKey::NotModifier;
    }
}

namespace {

struct SpecialKeysym {
    uint32_t keysym;
    int keyNumber;
};

// XF86 keysyms and the key numbers of the engine's special-key table.
constexpr SpecialKeysym kSpecialKeysyms[] = {
    {0x1008FF13, 0},   // XF86AudioRaiseVolume: sound up
    {0x1008FF11, 1},   // XF86AudioLowerVolume: sound down
    {0x1008FF02, 2},   // XF86MonBrightnessUp
    {0x1008FF03, 3},   // XF86MonBrightnessDown
    {0x1008FF2A, 6},   // XF86PowerOff: power key
    {0x1008FF12, 7},   // XF86AudioMute
    {0x1008FF2C, 14},  // XF86Eject
    {0x1008FF14, 16},  // XF86AudioPlay
    {0x1008FF31, 16},  // XF86AudioPause: the same play/pause key
    {0x1008FF17, 17},  // XF86AudioNext
    {0x1008FF16, 18},  // XF86AudioPrev
    {0x1008FF97, 19},  // XF86AudioForward: play fast
    {0x1008FF3E, 20},  // XF86AudioRewind
};

// These usages are numbered apart from the keyboard ones: 0xE2 is mute here but evdev 56, left
// Option, in the keyboard table. The caller must know which kind it holds.
struct ConsumerKey {
    uint8_t usage;
    int evdev;
};

// Consumer usages and the evdev keys a desktop keyboard has for them.
constexpr ConsumerKey kConsumerKeys[] = {
    {0xE9, 115}, {0xEA, 114}, {0xE2, 113},  // volume up, volume down, mute
    {0xCD, 164}, {0xB5, 163}, {0xB6, 165},  // play/pause, next, previous
    {0xB3, 208}, {0xB4, 168}, {0xB8, 161},  // fast forward, rewind, eject
};

}  // namespace

// Number 0 is a valid result (sound up), and two keysyms share number 16.
std::optional<int> specialKeyForKeysym(uint32_t keysym) {
    for (const SpecialKeysym& s : kSpecialKeysyms)
        if (s.keysym == keysym) return s.keyNumber;
    return std::nullopt;
}

// Builds the layout of InputEvent::data1: key 7 gives 0x70A00 when pressed and 0x70B00 when
// released. Widening to 64 bits before the shift keeps key numbers of 0x8000 and above from
// overflowing an int.
int64_t specialKeyData(int keyNumber, bool down) {
    return int64_t(keyNumber & 0xFFFF) << 16 | int64_t(down ? 0x0A : 0x0B) << 8;
}

// None of the evdev keys found here has a row in kEvdevVirtual, so virtualKeyForEvdev answers
// nullopt for them.
std::optional<int> evdevForConsumerUsage(uint8_t usage) {
    for (const ConsumerKey& c : kConsumerKeys)
        if (c.usage == usage) return c.evdev;
    return std::nullopt;
}

}  // namespace plat::input
