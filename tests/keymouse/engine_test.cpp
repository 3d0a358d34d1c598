// The switching engine on the fake clock: edge runs and their holds, the timed gates just under
// and over their bounds, hotkeys and modifiers, return points, unplug, held keys and speeds.

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>

#include "km_harness.hpp"

namespace km::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Scripted = plat::input::ScriptedInput;

// The n-th hit (1-based) that switches, or 0 when none of `limit` hits does.
int hitsToSwitch(Harness& h, int limit = 30) {
    for (int i = 1; i <= limit; ++i) {
        h.edgeHitRight();
        if (h.engine->isSwitchToRemote()) return i;
    }
    return 0;
}

TEST(EngineEdges, EdgeRunTable) {
    struct Row {
        const char* name;
        int functionType;
        std::function<void(Harness&)> before;
        int expected;  // hit that switches (0: none)
    };
    const std::vector<Row> rows = {
        {"local: the third hit", 0, [](Harness&) {}, 3},
        {"hotkey-only: never", 0, [](Harness& h) { h.engine->setHotKeySwitchOnly(true); }, 0},
        {"switching off: never", 0, [](Harness& h) { h.engine->SettingChanged(0); }, 0},
        {"absolute switch-in, after the hold: the thirteenth", 0,
         [](Harness& h) {
             h.engine->ProcessSwitchToRemoteCmd(3, 2, 2, 0, 0, 1440, 900);
             h.advance(2001ms);
             h.move(10, 10);  // this move ends the hold and counts for nothing
         },
         13},
        {"relative, peer application off: never", 1, [](Harness&) {}, 0},
        {"relative, peer application on: the third", 1, [](Harness& h) { h.engine->SettingChanged(18); }, 3},
    };
    for (const Row& r : rows) {
        Harness h(r.functionType);
        r.before(h);
        EXPECT_EQ(hitsToSwitch(h), r.expected) << r.name;
    }
}

TEST(EngineEdges, AbsoluteSwitchInHoldsDetectionForTwoSeconds) {
    for (auto [wait, holds] : {std::pair{2000ms, true}, std::pair{2001ms, false}}) {
        Harness h;
        h.engine->ProcessSwitchToRemoteCmd(3, 2, 2, 0, 0, 1440, 900);
        h.advance(wait);
        // Within the hold nothing counts; just after it the first move ends the hold and twelve
        // more hits are not yet enough.
        for (int i = 0; i < 13; ++i) h.edgeHitRight();
        EXPECT_FALSE(h.engine->isSwitchToRemote());
        EXPECT_EQ(h.engine->switchCheckSeq(), holds ? -10 : 2) << wait.count();
        h.edgeHitRight();
        EXPECT_EQ(h.engine->isSwitchToRemote(), !holds) << wait.count();
    }
}

TEST(EngineEdges, RelativeSwitchInThenForceBackAndItsHold) {
    Harness h(1);
    h.engine->SettingChanged(18);
    h.engine->ProcessSwitchToRemoteCmd(3, 1, 1, 0, 450, 1440, 900);  // peer on the right of us: returns right
    EXPECT_TRUE(h.engine->inRemoteControl());
    EXPECT_EQ(h.engine->remoteSwitchDirection(), 0);
    h.delegate.clear();
    h.edgeHitRight();  // the first hit sends the force-back (counter 4)
    EXPECT_THAT(h.delegate.commands(), ElementsAre("Cmd_Force_Remote_To_Switch_Local"));
    EXPECT_FALSE(h.engine->inRemoteControl());
    // After the force-back nothing is detected for 1.5 s, then the third hit switches.
    h.advance(1500ms);
    for (int i = 0; i < 5; ++i) h.edgeHitRight();
    EXPECT_FALSE(h.engine->isSwitchToRemote());
    h.advance(1ms);
    h.advance(500ms);  // also past the switch-in hold (backdated to 0.5 s)
    h.move(10, 10);     // the hold ends on a move that is no hit
    EXPECT_EQ(hitsToSwitch(h), 3);
}

TEST(EngineEdges, StaleSwitchInAt29And30Ticks) {
    for (auto [ticks, warped] : {std::pair{29, false}, std::pair{30, true}}) {
        Harness h(1);
        h.move(500, 500);  // a local move sets the tick
        h.advance(std::chrono::microseconds(int64_t(ticks) * 1'000'000 / 60 + 1));
        h.input.actions.clear();
        h.engine->ProcessSwitchToRemoteCmd(3, 1, 1, 0, 450, 1440, 900);
        EXPECT_EQ(h.input.actionsOf<Scripted::Warp>().size(), warped ? 1u : 0u) << ticks;
    }
}

TEST(EngineSwitching, LeaveAndReturnThroughTheRightEdge) {
    Harness h;
    h.switchOutRight();
    ASSERT_TRUE(h.engine->isSwitchToRemote());
    EXPECT_TRUE(h.input.captured);
    EXPECT_THAT(h.delegate.states, ElementsAre(0));
    ASSERT_EQ(h.delegate.commands(), std::vector<std::string>{"Cmd_Notify_KM_Switch_To_Remote"});
    EXPECT_EQ(h.engine->mouse().remoteX, 0);
    // The local cursor is parked at the centre; moves become offsets from it.
    EXPECT_EQ(h.input.cursor, (Point{720, 450}));
    h.delegate.clear();
    h.nudge(10, 0);
    ASSERT_EQ(h.delegate.reports.size(), 1u);
    EXPECT_EQ(h.engine->mouse().remoteX, 10);
    // Back across the left edge of the peer: three hits with dx < 0 at x 0.
    h.nudge(-30, 0);  // halving only applies to positive offsets: remoteX -20 -> clamped 0
    for (int i = 0; i < 3 && h.engine->isSwitchToRemote(); ++i) h.nudge(-5 - i, 0);
    EXPECT_FALSE(h.engine->isSwitchToRemote());
    EXPECT_FALSE(h.input.captured);
    EXPECT_EQ(h.delegate.commands().back(), "Cmd_Notify_KM_Switch_To_Local");
    ASSERT_FALSE(h.input.actionsOf<Scripted::Warp>().empty());
    EXPECT_EQ(h.input.actionsOf<Scripted::Warp>().back().to.x, 1439);
    // Every key is released on the peer at return.
    EXPECT_EQ(h.delegate.of(Sent::Keyboard).back().report, HidReport{});
}

TEST(EngineSwitching, MoveStepsLimitsAndHalving) {
    Harness h;
    h.switchOutRight();
    h.delegate.clear();
    h.nudge(129, 0);  // dropped, re-centred
    EXPECT_TRUE(h.delegate.reports.empty());
    EXPECT_TRUE(h.logs.contains("Mouse moving delta greater than 128"));
    h.nudge(40, 21);  // halved: 20, 10
    EXPECT_EQ(h.engine->mouse().remoteX, 20);
    EXPECT_EQ(h.engine->mouse().remoteY, 100 + 3 + 10);
}

TEST(EngineSwitching, UnplugWhileSwitchedReturnsButNotDuringATemporaryHotkeySwitch) {
    {
        Harness h;
        h.switchOutRight();
        h.delegate.remoteDevOn = false;
        h.nudge(3, 0);
        EXPECT_FALSE(h.engine->isSwitchToRemote());
        EXPECT_TRUE(h.logs.contains("detecting off line, call MouseBack()"));
    }
    {
        Harness h;
        h.delegate.hotkeyAnswer = 3;
        h.input.pressHotKey();
        ASSERT_TRUE(h.engine->isSwitchToRemote());
        h.delegate.remoteDevOn = false;
        h.nudge(3, 0);
        EXPECT_TRUE(h.engine->isSwitchToRemote());
    }
}

TEST(EngineSwitching, SpeedsHeldAtMinusOneWhileSwitchedAndRestored) {
    Harness h;
    h.engine.reset();
    h.input.speeds[0] = -1;  // left by a run that never returned
    h.input.speeds[1] = 2.5;
    h.make();
    EXPECT_EQ(h.input.speeds[0], 1.0);
    EXPECT_EQ(h.input.speeds[1], 2.5);
    h.switchOutRight();
    EXPECT_EQ(h.input.speeds[0], -1);
    EXPECT_EQ(h.input.speeds[1], -1);
    h.input.pressHotKey();  // back by hotkey
    EXPECT_EQ(h.input.speeds[0], 1.0);
    EXPECT_EQ(h.input.speeds[1], 2.5);
    h.switchOutRight();
    h.engine.reset();  // destroyed while switched
    EXPECT_EQ(h.input.speeds[0], 1.0);
    EXPECT_EQ(h.input.speeds[1], 2.5);
    EXPECT_FALSE(h.input.captured);
}

TEST(EngineSwitching, UnreadableSpeedIsNeverWritten) {
    Harness h;
    h.engine.reset();
    h.input.speeds[1].reset();
    h.make();
    h.input.actions.clear();
    h.switchOutRight();
    h.input.pressHotKey();
    for (const auto& s : h.input.actionsOf<Scripted::SpeedSet>()) EXPECT_EQ(s.kind, plat::input::SpeedKind::Mouse);
    EXPECT_FALSE(h.input.speeds[1].has_value());
}

TEST(EngineHotkey, ModifierScriptAnswersThreeOnlyForTheRegisteredSet) {
    using namespace plat::input;
    Harness h;
    h.delegate.keyCode = 1;
    h.delegate.modifierFlags = kFlagCommand | kFlagOption;
    h.engine->SettingChanged(7);
    EXPECT_EQ(h.input.hotKeyModifiers, kModCommand | kModOption);
    h.switchOutRight();
    struct Step {
        uint64_t flags;  // held after the step
        int keyAnswer;   // answer for the hotkey key pressed now
    };
    // command down, option down, command up (option still held), command down again
    for (const Step& s : {Step{kFlagCommand, 1}, Step{kFlagCommand | kFlagOption, 3}, Step{kFlagOption, 1},
                          Step{kFlagCommand | kFlagOption, 3}}) {
        EXPECT_EQ(h.flags(s.flags, 0), 3);
        EXPECT_EQ(h.key(EventType::KeyDown, 1, KeyKind::Down, s.flags), s.keyAnswer) << s.flags;
    }
    // Key codes never reach the log.
    for (const auto& l : h.logs.lines) EXPECT_EQ(l.find("virtualKey="), std::string::npos) << l;
}

// The hotkey typed on the keyboard, as a person does it again and again: Option+S goes through
// the scripted backend's key routing (the one every backend shares) into the engine. Each row
// is a script of presses from the local state; an "edge" step leaves through the right edge.
// Without an application, going out by hotkey is refused and coming back always works.
TEST(EngineHotkey, EveryTypedPressCountsInARowAndAfterAnEdgeSwitch) {
    enum Step { Press, Edge };
    struct Row {
        const char* name;
        std::optional<int> answer;  // the application's answer; nullopt: no application
        bool keyUpFirst;            // S released before Option (a person), or after (xdotool)
        std::vector<Step> steps;
        std::vector<bool> switchedAfter;
    };
    const std::vector<Row> rows = {
        {"no application: presses in a row, then after edge switches", std::nullopt, false,
         {Press, Press, Edge, Press, Edge, Press, Press},
         {false, false, true, false, true, false, false}},
        {"no application, S released first", std::nullopt, true,
         {Press, Edge, Press, Edge, Press}, {false, true, false, true, false}},
        {"application says yes: out, back, out, back", 1, false,
         {Press, Press, Press, Press}, {true, false, true, false}},
        {"application says yes: edge out, back and out by hotkey", 1, true,
         {Edge, Press, Press, Press}, {true, false, true, false}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Harness h;
        h.input.setEventHandler([&h](const InputEvent& e) { return h.engine->KMEventHandler(e); });
        h.delegate.hotkeyAnswer = r.answer;
        for (size_t i = 0; i < r.steps.size(); ++i) {
            SCOPED_TRACE(i);
            h.advance(1s);  // the person waits between two steps
            if (r.steps[i] == Edge) {
                ASSERT_FALSE(h.engine->isSwitchToRemote());
                h.switchOutRight();
            } else {
                const size_t before = h.logs.lines.size();
                h.input.typeKey(58, true);
                h.input.typeKey(1, true);
                h.input.typeKey(r.keyUpFirst ? 1 : 58, false);
                h.input.typeKey(r.keyUpFirst ? 58 : 1, false);
                EXPECT_EQ(std::count(h.logs.lines.begin() + long(before), h.logs.lines.end(), "===Hotkey===="), 1);
            }
            EXPECT_EQ(h.engine->isSwitchToRemote(), r.switchedAfter[i]);
        }
        EXPECT_EQ(h.input.modifiers, 0u);
        // The hotkey's S never reached the peer: no keyboard report carried its usage.
        for (const Sent& k : h.delegate.of(Sent::Keyboard))
            EXPECT_EQ(std::count(k.report.begin() + 2, k.report.begin() + 8, uint8_t(0x16)), 0);
    }
}

// A hotkey held down repeats: the repeats neither switch again nor reach the peer, and the
// next press after its release switches again.
TEST(EngineHotkey, AHeldHotkeySwitchesOnceUntilReleased) {
    Harness h;
    h.input.setEventHandler([&h](const InputEvent& e) { return h.engine->KMEventHandler(e); });
    h.delegate.hotkeyAnswer = 1;
    h.input.typeKey(58, true);
    EXPECT_EQ(h.input.typeKey(1, true), 0);  // this computer's key: it switches out
    EXPECT_TRUE(h.engine->isSwitchToRemote());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.input.typeKey(1, true), 3) << i;  // repeats stay here
    EXPECT_TRUE(h.engine->isSwitchToRemote());
    EXPECT_EQ(h.delegate.hotkeyAsks, std::vector<int>{1});  // asked once, to go out
    h.input.typeKey(1, false);
    h.input.typeKey(1, true);
    EXPECT_FALSE(h.engine->isSwitchToRemote());
    h.input.typeKey(1, false);
    h.input.typeKey(58, false);
    EXPECT_EQ(std::count(h.delegate.hotkeyAsks.begin(), h.delegate.hotkeyAsks.end(), 1), 1);
    // Coming back released every key on the peer, and nothing was pressed there since.
    ASSERT_FALSE(h.delegate.of(Sent::Keyboard).empty());
    EXPECT_EQ(h.delegate.of(Sent::Keyboard).back().report, HidReport{});
}

TEST(EngineHotkey, AnswersOfTheApplication) {
    struct Row {
        std::optional<int> answer;
        bool switched, temp;
    };
    for (const Row& r : {Row{0, false, false}, Row{1, true, false}, Row{2, true, true}, Row{3, true, true},
                         Row{std::nullopt, false, false}}) {
        Harness h;
        h.delegate.hotkeyAnswer = r.answer;
        h.input.pressHotKey();
        EXPECT_EQ(h.engine->isSwitchToRemote(), r.switched) << r.answer.value_or(-1);
        EXPECT_EQ(h.engine->tempHotkeySwitchOn(), r.temp);
        if (r.switched) {
            EXPECT_EQ(h.delegate.windows, std::vector<std::string>{"show"});
            // A dead application cannot keep the user on the peer.
            h.delegate.hotkeyAnswer.reset();
            h.input.pressHotKey();
            EXPECT_FALSE(h.engine->isSwitchToRemote());
        }
    }
}

TEST(EngineHotkey, FifteenSecondReportGateOfATemporarySwitch) {
    for (auto [wait, sent] : {std::pair{14999ms, false}, std::pair{15000ms, true}}) {
        Harness h;
        h.delegate.hotkeyAnswer = 2;
        h.input.pressHotKey();
        h.advance(wait);
        h.delegate.clear();
        h.nudge(5, 0);
        EXPECT_EQ(h.delegate.of(Sent::Mouse).size(), sent ? 1u : 0u) << wait.count();
    }
}

TEST(EngineHotkey, HotkeyWhileDrivenSendsForceBackAndWaits) {
    Harness h(1);
    h.engine->SettingChanged(18);
    h.engine->ProcessSwitchToRemoteCmd(3, 1, 1, 0, 450, 1440, 900);
    h.delegate.clear();
    const auto before = h.clock.now();
    h.input.pressHotKey();
    EXPECT_THAT(h.delegate.commands(), ElementsAre("Cmd_Force_Remote_To_Switch_Local", "Cmd_Notify_KM_Switch_To_Remote"));
    EXPECT_GE(h.clock.now() - before, 300ms);
    EXPECT_TRUE(h.engine->isSwitchToRemote());
}

TEST(EngineReports, RelativeDelayAfterLeavingAndNoChange) {
    for (auto [wait, sent] : {std::pair{550ms, false}, std::pair{551ms, true}}) {
        Harness h(1);
        h.engine->SettingChanged(18);
        h.switchOutRight();
        h.advance(wait);
        h.delegate.clear();
        h.nudge(4, 0);
        EXPECT_EQ(h.delegate.of(Sent::Mouse).size(), sent ? 1u : 0u) << wait.count();
    }
    Harness h(1);
    h.engine->SettingChanged(18);
    h.switchOutRight();
    h.delegate.clear();
    h.button(EventType::LeftMouseDown);  // a click is sent within the delay
    ASSERT_EQ(h.delegate.of(Sent::Mouse).size(), 1u);
    EXPECT_EQ(h.delegate.reports[0].report[0], kButtonLeft);
    h.advance(1s);
    h.delegate.clear();
    h.button(EventType::LeftMouseUp);
    h.button(EventType::LeftMouseUp);  // no change: nothing
    EXPECT_EQ(h.delegate.of(Sent::Mouse).size(), 1u);
}

TEST(EngineReports, WheelSpacingByPeer) {
    struct Row {
        uint8_t os;
        int gapTicks;
        size_t sent;
    };
    for (const Row& r : {Row{0x10, 3, 1}, Row{0x10, 4, 2}, Row{0x05, 4, 1}, Row{0x05, 5, 2}, Row{0x00, 5, 2}}) {
        Harness h;
        h.delegate.osByte = r.os;
        h.switchOutRight();
        h.delegate.clear();
        // Align to a tick boundary, so that the gap counts whole ticks.
        const int64_t t0 = h.engine->ticks();
        while (h.engine->ticks() == t0) h.advance(1ms);
        h.wheel(1);
        h.advance(std::chrono::microseconds(int64_t(r.gapTicks) * 1'000'000 / 60 + 100));
        h.wheel(-1);
        EXPECT_EQ(h.delegate.of(Sent::Mouse).size(), r.sent) << int(r.os) << " " << r.gapTicks;
    }
}

TEST(EngineReports, NaturalScrollingPeerNegatesTheWheel) {
    Harness h;
    h.delegate.scroll = "Natural";
    h.switchOutRight();
    h.delegate.clear();
    h.wheel(2);
    ASSERT_EQ(h.delegate.reports.size(), 1u);
    EXPECT_EQ(h.delegate.reports[0].report[1], 0xFF);
}

// What a person does with the mouse while driving the peer, as the Input layer hands it in
// (the middle button comes as a left-button type numbered 3, as on the desktop), and the
// reports the peer gets, in order: buttons, then the wheel byte. The sideways wheel has no
// place in the report and sends nothing; a natural-scrolling peer gets the wheel reversed.
TEST(EngineReports, ClicksWheelDragAndModifierClickWhileDriving) {
    struct Mode {
        const char* name;
        int functionType;
        const char* scroll;
        const char* wheelUp;
        const char* wheelDown;
    };
    for (const Mode& m : {Mode{"absolute", 0, "Normal", "M00/01", "M00/FF"}, Mode{"relative", 1, "Normal", "M00/01", "M00/FF"},
                          Mode{"absolute, natural peer", 0, "Natural", "M00/FF", "M00/01"}}) {
        SCOPED_TRACE(m.name);
        Harness h(m.functionType);
        h.delegate.scroll = m.scroll;
        h.engine->SettingChanged(18);
        h.switchOutRight();
        ASSERT_TRUE(h.engine->isSwitchToRemote());
        h.advance(1s);  // past the relative mode's delay after leaving
        h.delegate.clear();
        const auto press = [&](EventType type, int button) {
            InputEvent e;
            e.type = type;
            e.button = button;
            EXPECT_EQ(h.engine->KMEventHandler(e), 1);
        };
        const auto wheel = [&](int vertical, int sideways) {
            h.advance(100ms);  // wheel turns further apart than the rate limit
            InputEvent e;
            e.type = EventType::ScrollWheel;
            e.scrollAxis1 = vertical;
            e.wheelDelta = vertical ? vertical : sideways;
            e.wheelAxis = vertical ? 1 : 2;
            EXPECT_EQ(h.engine->KMEventHandler(e), 1);
        };
        const auto click = [&](int button) {
            press(button == 2 ? EventType::RightMouseDown : EventType::LeftMouseDown, button);
            press(button == 2 ? EventType::RightMouseUp : EventType::LeftMouseUp, button);
        };
        click(1);
        click(2);
        click(3);
        wheel(1, 0);
        wheel(-1, 0);
        wheel(0, 1);
        wheel(0, -1);
        click(1);  // a double click
        click(1);
        h.flags(plat::input::kFlagControl, plat::input::kModControl);
        click(1);
        h.flags(0, 0);
        press(EventType::LeftMouseDown, 1);  // a drag
        h.nudge(-6, 0);
        h.nudge(-7, 0);
        press(EventType::LeftMouseUp, 1);

        std::vector<std::string> got;
        for (const Sent& s : h.delegate.reports) {
            char text[16];
            if (s.kind == Sent::Keyboard) std::snprintf(text, sizeof text, "K%02X/%02X", s.report[0], s.report[2]);
            else std::snprintf(text, sizeof text, "M%02X/%02X", s.report[0], s.report[m.functionType ? 3 : 1]);
            got.emplace_back(text);
        }
        EXPECT_THAT(got, ElementsAreArray({"M01/00", "M00/00", "M02/00", "M00/00", "M04/00", "M00/00",
                                           m.wheelUp, m.wheelDown,
                                           "M01/00", "M00/00", "M01/00", "M00/00",
                                           "K01/00", "M01/00", "M00/00", "K00/00",
                                           "M01/00", "M01/00", "M01/00", "M00/00"}));
        // Every release tells the daemon the mouse came up on the peer.
        EXPECT_EQ(std::count(h.delegate.settings.begin(), h.delegate.settings.end(), 13), 7);
        EXPECT_TRUE(h.engine->isSwitchToRemote());
    }
}

TEST(EngineReports, KeysHeldAtReturnAreNotPressedAgain) {
    Harness h;
    h.switchOutRight();
    h.key(EventType::KeyDown, 0, KeyKind::Repeat);  // 'a' held until it repeats
    EXPECT_THAT(h.engine->pressedKeys(), ElementsAre(0x04));
    h.key(EventType::KeyDown, 11, KeyKind::Down);
    EXPECT_THAT(h.delegate.of(Sent::Keyboard).back().report, ElementsAreArray(bytes({0, 0, 0x05, 0x04})));
    h.input.pressHotKey();  // back, with 'a' still held
    EXPECT_TRUE(h.engine->pressedKeys().empty());
    h.input.pressHotKey();  // out again
    h.delegate.clear();
    h.key(EventType::KeyDown, 11, KeyKind::Down);
    EXPECT_THAT(h.delegate.of(Sent::Keyboard).back().report, ElementsAreArray(bytes({0, 0, 0x05})));
}

TEST(EngineReports, KeyboardModifiersCapsLockAndSpecialKeys) {
    using namespace plat::input;
    Harness h;
    h.switchOutRight();
    h.delegate.clear();
    h.flags(kFlagShift, kModShift);
    h.key(EventType::KeyDown, 0, KeyKind::Down, kFlagShift);
    h.key(EventType::KeyUp, 0, KeyKind::Up, kFlagShift);
    std::vector<HidReport> got;
    for (const Sent& s : h.delegate.reports) got.push_back(s.report);
    EXPECT_THAT(got, ElementsAre(bytes({0x02}), bytes({0x02, 0, 0x04}), bytes({0x02})));

    h.delegate.clear();
    const auto before = h.clock.now();
    h.flags(kFlagCapsLock, kModCapsLock);
    ASSERT_EQ(h.delegate.reports.size(), 2u);
    EXPECT_EQ(h.delegate.reports[0].report, bytes({0, 0, 0x39}));
    EXPECT_EQ(h.delegate.reports[1].report, bytes({}));
    EXPECT_EQ(h.delegate.reports[1].at - before, 100ms);

    h.delegate.clear();
    InputEvent special;
    special.type = EventType::SystemDefined;
    special.subtype = 8;
    special.data1 = (16 << 16) | (0x0A << 8);
    h.engine->KMEventHandler(special);
    special.data1 = (16 << 16) | (0x0B << 8);
    h.engine->KMEventHandler(special);
    ASSERT_EQ(h.delegate.of(Sent::Multimedia).size(), 2u);
    EXPECT_EQ(h.delegate.reports[0].report, bytes({2, 0xCD, 0}));
    EXPECT_EQ(h.delegate.reports[1].report, bytes({2, 0, 0}));

    h.delegate.clear();
    h.engine->SettingChanged(22);
    h.flags(kFlagControl, kModControl);
    h.key(EventType::KeyDown, 126, KeyKind::Down, kFlagControl);
    EXPECT_EQ(h.delegate.reports.back().report, bytes({0, 0, 0xA5}));
}

TEST(EngineReports, UnpluggedPeerEndGetsNoReportsButRawMoves) {
    Harness h;
    h.delegate.osByte = 0x20;  // Linux peer: raw parking moves
    h.delegate.remoteDevOn = false;
    h.delegate.hotkeyAnswer = 3;
    h.input.pressHotKey();
    // The raw report is sent, the gated mouse report after it is not.
    ASSERT_EQ(h.delegate.reports.size(), 1u);
    EXPECT_EQ(h.delegate.reports[0].report, bytes({0, 0, 1}));
    h.delegate.clear();
    h.key(EventType::KeyDown, 0, KeyKind::Down);
    EXPECT_TRUE(h.delegate.reports.empty());
}

TEST(EngineReturnPoints, TwoScreensWithAGapAndBadSizes) {
    // Main 1000x800 at the origin, a second 1000x300 to its right, top-aligned: the box is
    // 2000x800 and its lower right part is no screen.
    Harness h(1, {Rect{0, 0, 1000, 800}, Rect{1000, 0, 1000, 300}});
    EXPECT_EQ(h.engine->virtualScreen(), (Rect{0, 0, 2000, 800}));
    // Coming in at the left edge, low down: x is 3 from the left, on the main screen.
    EXPECT_EQ(h.engine->CalculateMouseBackPoint(2, 0, 700, 1000, 800), (Point{3, 700}));
    // At the bottom, far right: x moves in steps of 100 until it is on the main screen.
    const Point p = h.engine->CalculateMouseBackPoint(3, 950, 0, 1000, 800);
    EXPECT_EQ(p, (Point{1900 - 1000, 797}));
    // A zero or negative peer size never divides: the centre.
    EXPECT_EQ(h.engine->CalculateMouseBackPoint(1, 0, 10, 0, 800), (Point{500, 400}));
    EXPECT_EQ(h.engine->CalculateMouseBackPoint(3, 10, 0, 1000, -5), (Point{500, 400}));
    // A far point is clamped into the box and the search is bounded.
    const Point far = h.engine->CalculateMouseBackPoint(1, 0, 2'000'000'000, 1000, 1);
    EXPECT_TRUE(Rect(0, 0, 1000, 800).contains(far) || Rect(1000, 0, 1000, 300).contains(far));
}

TEST(EngineReturnPoints, ReturnTargetsKeepTheBoxOrigin) {
    // A screen left of and above the main one: the box starts at negative coordinates.
    Harness h(0, {Rect{0, 0, 1000, 800}, Rect{-800, -600, 800, 600}});
    EXPECT_EQ(h.engine->virtualScreen(), (Rect{-800, -600, 1800, 1400}));
    h.delegate.pcPosition = 3;  // peer below
    h.engine->SettingChanged(6);
    for (int i = 0; i < 3; ++i) h.move(100 + i, 798);
    ASSERT_TRUE(h.engine->isSwitchToRemote());
    // Back through the peer's top edge (dy < 0 at its top): the cursor comes back at the
    // bottom of the box, which starts at y -600.
    h.input.actions.clear();
    for (int i = 0; i < 3; ++i) h.nudge(10 + i, -3);
    ASSERT_FALSE(h.engine->isSwitchToRemote());
    const auto warps = h.input.actionsOf<Scripted::Warp>();
    ASSERT_EQ(warps.size(), 1u);
    EXPECT_EQ(warps[0].to.y, -600 + 1400 - 1);
}

TEST(EngineSettings, DirectionSettingIsChecked) {
    Harness h;
    for (auto [stored, expected] : {std::pair{2, 2}, std::pair{7, 2}, std::pair{-1, 2}, std::pair{3, 3}}) {
        h.delegate.pcPosition = stored;
        h.engine->SettingChanged(6);
        EXPECT_EQ(h.engine->switchDirection(), expected) << stored;
    }
    h.delegate.pcPosition.reset();  // a getter that failed keeps the value
    h.engine->SettingChanged(6);
    EXPECT_EQ(h.engine->switchDirection(), 3);
}

TEST(EngineSettings, FileDragTakenBackFromThePeerIsKeptInThePrivateFolder) {
    Harness h(1);
    h.engine->SettingChanged(18);
    h.engine->ProcessSwitchToRemoteCmd(3, 1, 1, 0, 450, 1440, 900);  // driven; returns right
    h.delegate.dragInfo = "<Files><File>/home/u/a.txt</File></Files>";
    h.input.dragFiles = true;
    h.input.leftDown = false;  // the session no longer sees the button held
    h.button(EventType::LeftMouseDown);
    h.input.actions.clear();
    h.edgeHitRight();
    EXPECT_EQ(h.delegate.commands().back(), "Cmd_Force_Remote_To_Switch_Local");
    std::ifstream kept(h.temp.path() / ".CKMEpreClearClipboardData");
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, h.delegate.dragInfo);
    EXPECT_EQ(std::filesystem::status(h.temp.path() / ".CKMEpreClearClipboardData").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Declared with its one empty type first, then cleared.
    const auto& acts = h.input.actions;
    const auto declared = std::find_if(acts.begin(), acts.end(),
                                       [](const auto& a) { return std::holds_alternative<Scripted::DragDeclared>(a); });
    ASSERT_NE(declared, acts.end());
    EXPECT_EQ(std::get<Scripted::DragDeclared>(*declared).type, "PastBoardTypeSRV");
    ASSERT_NE(declared + 1, acts.end());
    EXPECT_TRUE(std::holds_alternative<Scripted::DragCleared>(*(declared + 1)));
    EXPECT_EQ(h.input.actionsOf<Scripted::DragCleared>().size(), 1u);
    ASSERT_EQ(h.input.actionsOf<Scripted::PostedButton>().size(), 1u);
    EXPECT_FALSE(h.input.actionsOf<Scripted::PostedButton>()[0].down);
    EXPECT_FALSE(h.engine->mouse().isLeftButtonDown);
}

TEST(EngineSettings, LinuxPeerParkingMovesAreRawAndUngated) {
    Harness h;
    h.delegate.osByte = 0x21;
    h.delegate.remoteDevOn = false;
    h.input.pressHotKey();   // out: one raw step down
    h.input.pressHotKey();   // back: parked at the bottom by ten raw steps
    h.input.pressHotKey();   // out again: up from the bottom in three raw steps
    std::vector<HidReport> got;
    for (const Sent& s : h.delegate.reports) got.push_back(s.report);
    std::vector<HidReport> expected{bytes({0, 0, 1})};
    for (int i = 0; i < 10; ++i) expected.push_back(bytes({0, 0x81, 0x7F}));
    expected.push_back(bytes({0, 0, 0x81}));
    expected.push_back(bytes({0, 0x7F, 0x81}));
    expected.push_back(bytes({0, 0x7F, 0x81}));
    EXPECT_EQ(got, expected);
}

TEST(EngineSettings, EmulatedClicksAndDragClear) {
    Harness h;
    const auto before = h.clock.now();
    h.engine->SettingChanged(11);
    EXPECT_EQ(h.clock.now() - before, 41ms);
    const auto buttons = h.input.actionsOf<Scripted::PostedButton>();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_FALSE(buttons[0].down);
    EXPECT_TRUE(buttons[1].down);

    h.input.dragFiles = true;
    h.button(EventType::LeftMouseDown);
    h.button(EventType::LeftMouseUp);
    h.advance(999ms);
    EXPECT_TRUE(h.input.actionsOf<Scripted::DragCleared>().empty());
    h.advance(1ms);
    EXPECT_EQ(h.input.actionsOf<Scripted::DragCleared>().size(), 1u);
}

}  // namespace
}  // namespace km::test
