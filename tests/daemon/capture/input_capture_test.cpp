// The daemon's taps, tap timer and capture window over the scripted Input backend and a fake
// clock: what each callback answers, what the timer re-makes, and that the cursor comes back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <type_traits>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/program/input_capture.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/log.hpp"
#include "platform/input/scripted_input.hpp"

namespace zem::program {
namespace {

using namespace std::chrono_literals;
using plat::input::EventType;
using plat::input::InputEvent;

class Logs {
public:
    Logs() {
        previous_ = plat::setLogSink([this](std::string_view l) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(l);
        });
    }
    ~Logs() { plat::setLogSink(previous_); }
    size_t count(const std::string& text) {
        std::lock_guard lock(mutex_);
        return size_t(std::count(lines_.begin(), lines_.end(), text));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    plat::LogSink previous_;
};

struct Capture : ::testing::Test {
    plat::FakeClock clock;
    plat::RunLoop loop{clock};
    plat::input::ScriptedInput input;
    std::recursive_mutex section;
    CustomWindow window{input, loop, section};
    int answer = kEventLocal;
    bool switched = false;
    bool access = true;
    std::vector<Tap> unmakeable;
    int keyboardMakes = 0;
    std::unique_ptr<EventTaps> taps;

    void SetUp() override {
        EventTapsHost host;
        host.handleSystemEvent = [this](const InputEvent&) { return answer; };
        host.isSwitchToRemote = [this] { return switched; };
        host.isAccessOn = [this] { return access; };
        host.makeTap = [this](Tap t) {
            if (t == Tap::keyboard) ++keyboardMakes;
            return std::find(unmakeable.begin(), unmakeable.end(), t) == unmakeable.end();
        };
        taps = std::make_unique<EventTaps>(std::move(host), window, loop, section);
    }
    // Runs what is due at the fake time after `d`.
    void advance(plat::Clock::duration d) {
        clock.advance(d);
        // Timers due now fire in time order, so a zero timer added last runs after them all
        // (and after every posted task).
        bool reached = false;
        loop.addTimer(0ms, false, [&] { reached = true; });
        loop.runUntil([&] { return reached; });
    }
    // Runs `f` on the loop, as the daemon's main thread does, and answers its result.
    template <class F>
    auto onLoop(F f) {
        using R = decltype(f());
        if constexpr (std::is_void_v<R>) {
            loop.post(f);
            advance(0ms);
        } else {
            R r{};
            loop.post([&] { r = f(); });
            advance(0ms);
            return r;
        }
    }
    void show() { onLoop([this] { window.show(); }); }
    void hide() { onLoop([this] { window.hide(); }); }
    static InputEvent event(EventType t) {
        InputEvent e;
        e.type = t;
        return e;
    }
};

TEST_F(Capture, ASwitchBackWithinHalfASecondLeavesTheCursorVisible) {
    show();
    EXPECT_TRUE(input.captured);
    advance(200ms);
    hide();
    advance(1s);
    EXPECT_FALSE(input.captured) << "the late hide must not come after the show";
    EXPECT_FALSE(window.cursorHidden());
    EXPECT_EQ(window.hideCount(), 0);

    // A show that lasts: the second hide comes, one hide cycle per show.
    show();
    show();
    advance(600ms);
    EXPECT_EQ(window.hideCount(), 2);
    hide();
    EXPECT_FALSE(input.captured);
}

TEST_F(Capture, HideFromAnotherThreadRunsOnTheLoop) {
    show();
    std::thread([&] { window.hide(); }).join();
    EXPECT_TRUE(window.visible()) << "posted, not done on the calling thread";
    advance(0ms);
    EXPECT_FALSE(window.visible());
    EXPECT_FALSE(input.captured);
}

TEST_F(Capture, TimerMakesTheKeyboardTapAndReEnablesPointerTaps) {
    Logs logs;
    unmakeable = {Tap::buttons};
    access = false;
    onLoop([&] { taps->start(); });
    EXPECT_EQ(logs.count("Create other mouse event tap failed!!"), 1u);
    EXPECT_TRUE(taps->enabled(Tap::pointerMoves));
    EXPECT_FALSE(taps->exists(Tap::buttons));
    EXPECT_FALSE(taps->keyboardTapActive()) << "no access yet";

    access = true;
    unmakeable = {Tap::keyboard};
    advance(500ms);
    EXPECT_EQ(logs.count("Create keyboard event tap failed!!"), 1u);
    unmakeable.clear();
    advance(500ms);
    EXPECT_TRUE(taps->keyboardTapActive()) << "retried on the next tick";

    // A disabled keyboard tap is made anew in the same tick; a pointer tap is enabled again.
    const int makes = keyboardMakes;
    taps->disable(Tap::keyboard);
    taps->disable(Tap::pointerMoves);
    taps->disable(Tap::gesture);
    advance(500ms);
    EXPECT_EQ(logs.count("CGEvent keyboard tap disabled!! enable again!!"), 1u);
    EXPECT_EQ(keyboardMakes, makes + 1);
    EXPECT_TRUE(taps->enabled(Tap::keyboard));
    EXPECT_TRUE(taps->enabled(Tap::pointerMoves));
    EXPECT_EQ(logs.count("CGEvent mouse tap enabled!!!"), 1u);
    EXPECT_FALSE(taps->enabled(Tap::gesture)) << "the gesture tap is not watched";
}

TEST_F(Capture, CallbackTable) {
    Logs logs;
    const InputEvent click = event(EventType::LeftMouseDown), key = event(EventType::KeyDown);
    struct Case {
        const char* what;
        bool keyboard;
        bool switchedOn;
        int r;
        bool hiddenBefore;
        TapAnswer expected;
        bool visibleAfter;
    } cases[] = {
        {"mouse, local", false, false, kEventLocal, false, TapAnswer::pass, false},
        {"mouse, drop at once", false, true, kEventDrop, false, TapAnswer::drop, false},
        {"mouse, to the peer: window shown, event dropped", false, true, kEventToPeer, false, TapAnswer::drop, true},
        {"mouse, also local", false, true, kEventPass, false, TapAnswer::pass, true},
        {"key, not switched", true, false, kEventToPeer, true, TapAnswer::pass, true},
        {"key, switched, hidden", true, true, kEventToPeer, true, TapAnswer::drop, true},
        {"key, switched, pass", true, true, kEventPass, true, TapAnswer::pass, true},
        {"key, switched, cursor shown", true, true, kEventToPeer, false, TapAnswer::pass, false},
    };
    for (const auto& c : cases) {
        SetUp();
        hide();
        if (c.hiddenBefore) show();
        switched = c.switchedOn;
        answer = c.r;
        const TapAnswer got = onLoop([&] { return c.keyboard ? taps->keyboardCallback(key) : taps->mouseCallback(click); });
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(window.visible(), c.visibleAfter) << c.what;
        hide();
    }
    EXPECT_EQ(logs.count("Demon send CGEvent to local"), 1u);
    // A mouse event answered local after one shown by the mouse hides the window.
    answer = kEventToPeer;
    onLoop([&] { return taps->mouseCallback(click); });
    EXPECT_TRUE(window.visible());
    answer = kEventLocal;
    EXPECT_EQ(onLoop([&] { return taps->mouseCallback(click); }), TapAnswer::pass);
    EXPECT_FALSE(window.visible());
    // Time-out notices are logged and answered with nothing.
    EXPECT_EQ(onLoop([&] { return taps->keyboardCallback(key, true); }), TapAnswer::none);
    EXPECT_EQ(onLoop([&] { return taps->mouseCallback(click, true); }), TapAnswer::none);
    EXPECT_EQ(logs.count("myCGKeyboardEventCallback type=-2"), 1u);
    EXPECT_EQ(logs.count("myCGMOuseEventCallback type=-2"), 1u);
    // The gesture tap drops only while the cursor is hidden.
    EXPECT_EQ(onLoop([&] { return taps->gestureCallback(); }), TapAnswer::pass);
    show();
    EXPECT_EQ(onLoop([&] { return taps->gestureCallback(); }), TapAnswer::drop);
}

TEST_F(Capture, KeysReachTheEngineThroughTheWindowWithoutTheKeyboardTap) {
    access = false;
    onLoop([&] { taps->start(); });
    answer = kEventToPeer;
    // No keyboard tap and no window: keys stay local.
    EXPECT_EQ(onLoop([&] { return taps->deliver(event(EventType::KeyDown)); }), kEventLocal);
    // With the window up, it hands keys on and answers with the engine.
    show();
    EXPECT_EQ(onLoop([&] { return taps->deliver(event(EventType::KeyDown)); }), kEventToPeer);
}

TEST(CaptureView, HandsKeysToTheEngineOnlyWhileTheKeyboardTapIsMissing) {
    std::recursive_mutex section;
    bool tapActive = false;
    std::vector<EventType> seen;
    CustomView view(
        [&](const InputEvent& e) {
            seen.push_back(e.type);
            return kEventPass;
        },
        [&] { return tapActive; }, section);
    EXPECT_TRUE(view.acceptsFirstResponder());
    InputEvent e;
    for (bool active : {false, true}) {
        tapActive = active;
        const std::optional<int> expected = active ? std::nullopt : std::optional<int>(kEventPass);
        e.type = EventType::KeyDown;
        EXPECT_EQ(view.keyDown(e), expected);
        e.type = EventType::KeyUp;
        EXPECT_EQ(view.keyUp(e), expected);
        e.type = EventType::FlagsChanged;
        EXPECT_EQ(view.flagsChanged(e), expected);
    }
    EXPECT_EQ(seen, (std::vector<EventType>{EventType::KeyDown, EventType::KeyUp, EventType::FlagsChanged}));
}

// Another program held the grabs when the peer began to be driven: every tick asks again
// until it lets go, as does every pointer event; nothing is asked once control is back.
TEST_F(Capture, ARefusedCaptureIsTakenAgainOnEveryTickUntilGranted) {
    input.grabsRefused = true;
    onLoop([&] { taps->start(); });
    switched = true;
    show();
    EXPECT_TRUE(input.captured);
    EXPECT_FALSE(input.captureHeld());
    for (int tick = 0; tick < 4; ++tick) advance(500ms);  // the late hide and four ticks
    EXPECT_GE(input.retakes, 4) << "a refused grab must be asked for on every tick";
    EXPECT_FALSE(input.captureHeld());

    const int before = input.retakes;
    answer = kEventToPeer;
    onLoop([&] { return taps->deliver(event(EventType::LeftMouseDown)); });
    EXPECT_EQ(input.retakes, before + 1) << "the mouse callback asks too";

    input.grabsRefused = false;  // the holder lets go
    advance(500ms);
    EXPECT_TRUE(input.captureHeld());
    const int granted = input.retakes;
    for (int tick = 0; tick < 4; ++tick) advance(500ms);
    EXPECT_EQ(input.retakes, granted) << "nothing is asked while capture holds";

    // Back to local: the window goes, and a refusal then is nobody's business.
    switched = false;
    hide();
    input.grabsRefused = true;
    for (int tick = 0; tick < 4; ++tick) advance(500ms);
    EXPECT_EQ(input.retakes, granted);
    EXPECT_FALSE(input.captured);
}

TEST_F(Capture, TheWindowFollowsAScreenChange) {
    input.changeScreens({{0, 0, 800, 600}});
    onLoop([&] { taps->screenChanged(); });
    EXPECT_EQ(window.frame(), (plat::input::Rect{0, 0, 800, 600}));
    input.changeScreens({{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}});
    onLoop([&] { taps->screenChanged(); });
    EXPECT_EQ(window.frame(), (plat::input::Rect{0, 0, 1920, 1080})) << "the first screen's size at the origin";
}

}  // namespace
}  // namespace zem::program
