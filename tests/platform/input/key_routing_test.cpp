// When the hotkey handler runs, as every Input backend decides it from the event and the
// engine's answer; and the held-key state that tells a repeat from a new press.

#include <gtest/gtest.h>

#include "platform/input/key_routing.hpp"

namespace plat::input {
namespace {

TEST(HotKeyRoute, RunsOnceForEachPressOfTheKeyWithExactlyItsModifiers) {
    HotKeyRoute route;
    route.set(1, kModOption);
    struct Case {
        const char* name;
        EventType type;
        uint16_t keyCode;
        uint64_t flags;
        bool autorepeat;
        int answer;
        bool runs;
    };
    const Case cases[] = {
        {"free keyboard: the engine answers 0", EventType::KeyDown, 1, kFlagOption, false, 0, true},
        {"captured: the engine answers 3", EventType::KeyDown, 1, kFlagOption, false, 3, true},
        {"sent to the peer", EventType::KeyDown, 1, kFlagOption, false, 1, false},
        {"a repeat of the held key", EventType::KeyDown, 1, kFlagOption, true, 3, false},
        {"the release", EventType::KeyUp, 1, kFlagOption, false, 3, false},
        {"caps lock on as well", EventType::KeyDown, 1, kFlagOption | kFlagCapsLock, false, 0, true},
        {"shift held as well", EventType::KeyDown, 1, kFlagOption | kFlagShift, false, 0, false},
        {"no modifier", EventType::KeyDown, 1, 0, false, 0, false},
        {"another key", EventType::KeyDown, 2, kFlagOption, false, 0, false},
    };
    for (const Case& c : cases) {
        InputEvent e;
        e.type = c.type;
        e.keyCode = c.keyCode;
        e.flags = c.flags;
        e.autorepeat = c.autorepeat;
        EXPECT_EQ(route.runsHandler(e, c.answer), c.runs) << c.name;
    }
    // The right-hand option key sets the same flag: it is the same hotkey.
    InputEvent right;
    right.type = EventType::KeyDown;
    right.keyCode = 1;
    right.modifiers = kModRightOption;
    right.flags = flagsOfModifiers(right.modifiers);
    EXPECT_TRUE(route.runsHandler(right, 0));
    route.clear();
    EXPECT_FALSE(route.runsHandler(right, 0)) << "no hotkey registered";
}

TEST(HeldKeys, APressIsARepeatOnlyUntilItsRelease) {
    HeldKeys keys;
    EXPECT_FALSE(keys.press(39));
    EXPECT_TRUE(keys.press(39));
    EXPECT_FALSE(keys.press(64));
    keys.release(39);
    EXPECT_FALSE(keys.press(39)) << "a new press after the release";
    keys.release(39);
    keys.release(64);
    EXPECT_FALSE(keys.anyDown());
    EXPECT_FALSE(keys.press(-1));  // out of range: never held
    EXPECT_FALSE(keys.press(256));
    EXPECT_FALSE(keys.anyDown());
}

}  // namespace
}  // namespace plat::input
