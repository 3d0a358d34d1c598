// The special keys: which XF86 keysyms are the engine's special keys, how their system-defined
// event carries the key, and which desktop key replays a consumer usage on the far computer.
// Natural scrolling from the pointer devices' properties.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/input/key_codes.hpp"
#include "platform/input/x11_input.hpp"

namespace plat::input {
namespace {

TEST(SpecialKeys, KeysymTable) {
    struct Case {
        uint32_t keysym;
        std::optional<int> key;
    };
    const Case cases[] = {
        {0x1008FF13, 0},  {0x1008FF11, 1},  {0x1008FF02, 2},  {0x1008FF03, 3},  {0x1008FF2A, 6},
        {0x1008FF12, 7},  {0x1008FF2C, 14}, {0x1008FF14, 16}, {0x1008FF17, 17}, {0x1008FF16, 18},
        {0x1008FF97, 19}, {0x1008FF3E, 20},
        {0x61, std::nullopt},        // "a"
        {0xFFBE, std::nullopt},      // F1
        {0x1008FF59, std::nullopt},  // XF86Display: no special key of the table
    };
    for (const Case& c : cases) EXPECT_EQ(specialKeyForKeysym(c.keysym), c.key) << std::hex << c.keysym;
}

TEST(SpecialKeys, EventDataCarriesKeyAndState) {
    // Key number in the upper 16 bits, 0x0A down / 0x0B up in bits 8-15, as the engine reads it.
    EXPECT_EQ(specialKeyData(16, true), 0x100A00);
    EXPECT_EQ(specialKeyData(16, false), 0x100B00);
    EXPECT_EQ(specialKeyData(0, true), 0x0A00);
    EXPECT_EQ((specialKeyData(20, true) >> 16) & 0xFFFF, 20);
}

TEST(SpecialKeys, ConsumerUsagesReplayAsDesktopKeys) {
    struct Case {
        uint8_t usage;
        std::optional<int> evdev;
    };
    const Case cases[] = {{0xCD, 164}, {0xB5, 163}, {0xB6, 165}, {0xB3, 208}, {0xB4, 168},
                          {0xB8, 161}, {0xE9, 115}, {0xEA, 114}, {0xE2, 113}, {0x00, std::nullopt}, {0x30, std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(evdevForConsumerUsage(c.usage), c.evdev) << int(c.usage);
}

TEST(NaturalScrolling, FromTheCorePointersDevices) {
    using V = std::vector<std::optional<bool>>;
    struct Case {
        V devices;
        std::optional<bool> natural;
    };
    const Case cases[] = {
        {{}, std::nullopt},                               // no pointer device
        {{std::nullopt, std::nullopt}, std::nullopt},     // none has the property
        {{false}, false},
        {{std::nullopt, false}, false},
        {{true}, true},
        {{false, true}, true},                             // a touchpad that scrolls naturally
        {{std::nullopt, true, false}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(naturalScrollingOfDevices(c.devices), c.natural);
}

}  // namespace
}  // namespace plat::input
