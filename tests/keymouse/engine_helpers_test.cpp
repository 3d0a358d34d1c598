// The engine's helpers that the switching paths don't call: the two virtual boxes and the
// conversion between their coordinates, the centre offsets, the warps and the state resets.

#include <gmock/gmock.h>

#include "km_harness.hpp"

namespace km::test {
namespace {

using Scripted = plat::input::ScriptedInput;

// Both systems share x; y is flipped about the main screen's height, not the height of the whole
// box. With a 600 high main screen, y 968 becomes 600 - 968 = -368. A box's bottom-left origin
// comes from its lower edge in the same way: top -500 plus height 1100 gives 600, and 600 - 600 =
// 0.
TEST(EngineHelpers, PointsBetweenTheTopLeftAndTheBottomLeftBoxes) {
    struct Case {
        const char* layout;
        std::vector<Rect> screens;
        Rect topLeftBox, bottomLeftBox;
        // Points in the top-left system with their bottom-left counterparts.
        std::vector<std::pair<Point, Point>> points;
    };
    const std::vector<Case> cases{
        {"one screen",
         {Rect{0, 0, 1440, 900}},
         Rect{0, 0, 1440, 900},
         Rect{0, 0, 1440, 900},
         {{{0, 0}, {0, 900}}, {{100, 899}, {100, 1}}, {{720, 450}, {720, 450}}}},
        {"a second screen above the main one",
         {Rect{0, 0, 800, 600}, Rect{0, -500, 400, 500}},
         Rect{0, -500, 800, 1100},
         Rect{0, 0, 800, 1100},
         {{{10, 0}, {10, 600}}, {{10, -500}, {10, 1100}}, {{10, 600}, {10, 0}}}},
        {"a second screen to the left, reaching below",
         {Rect{0, 0, 800, 600}, Rect{-1024, 200, 1024, 768}},
         Rect{-1024, 0, 1824, 968},
         Rect{-1024, -368, 1824, 968},
         {{{-1000, 968}, {-1000, -368}}, {{-1000, 200}, {-1000, 400}}, {{799, 0}, {799, 600}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        Harness h(0, c.screens);
        EXPECT_EQ(h.engine->virtualScreen(), c.topLeftBox);
        EXPECT_EQ(h.engine->virtualScreenCocoa(), c.bottomLeftBox);
        for (const auto& [carbon, cocoa] : c.points) {
            EXPECT_EQ(h.engine->CocoaPointFromCarbon(carbon), cocoa);
            EXPECT_EQ(h.engine->CarbonPointFromCocoa(cocoa), carbon);
            // The round trip must be exact, with no rounding on the way.
            EXPECT_EQ(h.engine->CarbonPointFromCocoa(h.engine->CocoaPointFromCarbon(carbon)), carbon);
        }
    }
    // A screen change recomputes both boxes.
    Harness h;
    // The second screen reaches 100 above the main one, so the box runs from -100 to 600: 700
    // high, with its lower edge still at 0 in the bottom-left system.
    h.input.screens = {Rect{0, 0, 800, 600}, Rect{800, -100, 800, 600}};
    h.engine->GetScreenFrame();
    EXPECT_EQ(h.engine->virtualScreenCocoa(), (Rect{0, 0, 1600, 700}));
}

TEST(EngineHelpers, CentreOffsetsElapsedTicksAndWarps) {
    Harness h(0, {Rect{0, 0, 1440, 900}});
    // The centre is (720, 450), so the offset is 730 - 720 = 10 and 440 - 450 = -10.
    EXPECT_EQ(h.engine->GetCenterDelta(Point{730, 440}), (Point{10, -10}));
    EXPECT_EQ(h.engine->GetCenterDelta(Point{720, 450}), (Point{0, 0}));

    const int64_t start = h.engine->ticks();
    h.clock.advance(500ms);
    // Ticks run at 60 a second: 500 ms is 30 of them.
    EXPECT_EQ(h.engine->CalculateElapsedTime(start), 30);

    // Drops whatever making the engine recorded, so that exactly two warps are counted below.
    h.input.actions.clear();
    h.engine->CenterMouse();
    h.engine->warpMouse(Point{10.5, -3.4});
    const auto warps = h.input.actionsOf<Scripted::Warp>();
    ASSERT_EQ(warps.size(), 2u);
    EXPECT_EQ(warps[0].to, (Point{720, 450}));
    EXPECT_EQ(warps[1].to, (Point{11, -3}));  // rounded to the nearest point
    EXPECT_TRUE(h.logs.contains("wrap mouse 11 -3"));
    // Neither is an event that local programs would see.
    EXPECT_TRUE(h.input.actionsOf<Scripted::PostedMove>().empty());
}

TEST(EngineHelpers, CapsLockStateModifierResetAndTheHotkeyReturnNotice) {
    Harness h;
    // Shift is held in both readings, so the result can only follow the Caps Lock bit.
    h.input.modifiers = plat::input::kModCapsLock | plat::input::kModShift;
    EXPECT_TRUE(h.engine->UpdateCapsLockStatus());
    EXPECT_TRUE(h.engine->capsLockOn());
    h.input.modifiers = plat::input::kModShift;
    EXPECT_FALSE(h.engine->UpdateCapsLockStatus());
    EXPECT_FALSE(h.engine->capsLockOn());

    // Held keys and modifiers forgotten, nothing sent to the peer.
    h.input.pressHotKey();
    // The modifier event below has to arrive while switched out, where the engine keeps track of
    // what is held for the peer.
    ASSERT_TRUE(h.engine->isSwitchToRemote());
    InputEvent shiftA;
    shiftA.type = EventType::FlagsChanged;
    shiftA.keyKind = KeyKind::ModifiersChanged;
    shiftA.modifiers = plat::input::kModShift;
    shiftA.flags = plat::input::kFlagShift;
    h.engine->KMEventHandler(shiftA);
    // Without a modifier recorded first, the checks after the reset would pass even if it did
    // nothing.
    ASSERT_NE(h.engine->modifier(), 0);
    // Clears the reports sent so far, so the empty list below speaks for the reset alone.
    h.delegate.clear();
    h.engine->ResetHIDModifier();
    EXPECT_EQ(h.engine->modifier(), 0);
    EXPECT_TRUE(h.engine->pressedKeys().empty());
    EXPECT_TRUE(h.delegate.reports.empty());

    h.engine->NotifyUIHotkeySwitchBackEvent();
    // The notice carries 0; a hotkey press that goes out asks with 1.
    EXPECT_EQ(h.delegate.hotkeyAsks, std::vector<int>{0});
}

TEST(EngineHelpers, TheScrollDirectionReadIsLogged) {
    struct Case {
        std::optional<bool> natural;
        const char* line;
        const char* sent;
    };
    // A direction that could not be read is sent to the peer as "Normal", the same as false.
    for (const Case& c : {Case{true, "IsnaturalScrollDirection 1", "Natural"},
                          Case{false, "IsnaturalScrollDirection 0", "Normal"},
                          Case{std::nullopt, "IsnaturalScrollDirection ", "Normal"}}) {
        Harness h;
        h.input.natural = c.natural;
        h.engine->ProcessSwitchToRemoteCmd(1, 0, 0, 0, 0, 1440, 900);
        EXPECT_TRUE(h.logs.contains(c.line)) << c.line;
        ASSERT_FALSE(h.delegate.messages.empty());
        // Only the last message is examined, so the direction has to be the final thing the switch
        // command sends.
        EXPECT_THAT(h.delegate.messages.back(), ::testing::HasSubstr(c.sent));
    }
}

TEST(EngineHelpers, KeysWithoutAUsageAreNamedInTheLogAndSendNothing) {
    Harness h;
    h.switchOutRight();
    // Both codes must take the same way out: a table entry without a usage, and an index past the
    // table's end that must not be read.
    for (uint16_t code : {uint16_t(54), uint16_t(127)}) {  // no usage; beyond the table
        h.delegate.clear();
        h.key(EventType::KeyDown, code, KeyKind::Down);
        // The leading 127 is fixed text in the log line, the same for code 54; the key code
        // follows virtualKey=.
        EXPECT_TRUE(h.logs.contains("127 virtualKey=" + std::to_string(code) + " scankey=0 ignored!!!!")) << code;
        EXPECT_TRUE(h.delegate.reports.empty()) << code;
    }
}

}  // namespace
}  // namespace km::test
