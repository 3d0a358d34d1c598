#pragma once
// The daemon's input capture: the event "taps" over the Input layer, the 0.5 s tap timer that
// keeps them alive, and the input-capture window (keyboard and pointer grabbed, cursor blanked)
// shown while this computer's keyboard and mouse drive the peer.
//
// The Input layer delivers every event through one handler; the taps are the daemon's view of
// it by event kind: gesture (the capture probe only), pointer moves (listen only), buttons and
// wheel, keyboard. A tap can be disabled (a backend that fell behind) and is then re-made or
// re-enabled by the timer.
//
// Threads: everything runs on the main run loop. The synchronized section (a recursive mutex,
// shared with handleSystemEvent) keeps events, timer work and window changes apart; show and
// hide called from another thread are posted to the loop, not awaited.

#include <functional>
#include <mutex>
#include <optional>

#include "platform/core/run_loop.hpp"
#include "platform/input/input_source.hpp"

namespace zem::program {

// Answers of handleSystemEvent.
inline constexpr int kEventLocal = 0;
inline constexpr int kEventToPeer = 1;
inline constexpr int kEventDrop = 2;
inline constexpr int kEventPass = 3;

enum class TapAnswer { pass, drop, none };
enum class Tap { gesture, pointerMoves, buttons, keyboard };

// The input-capture window: borderless, invisible, over the main screen while the peer is driven.
class CustomWindow {
public:
    // It takes the keyboard focus while shown (so keys reach its view).
    bool canBecomeKeyWindow() const { return true; }
    CustomWindow(plat::input::InputSource& input, plat::RunLoop& loop, std::recursive_mutex& section);
    ~CustomWindow();
    void show();
    void hide();
    // Fits the window to the first screen (creation and screen changes).
    void fit();
    // While shown: a grab the desktop refused (another program held it when the window came
    // up) is asked for again. Answers whether capture is complete (true while hidden).
    bool retakeCapture();
    const plat::input::Rect& frame() const { return frame_; }
    bool visible() const { return visible_; }
    bool cursorHidden() const { return cursorHidden_; }
    int hideCount() const { return hideCount_; }

private:
    void showNow();
    void hideNow();
    plat::input::InputSource& input_;
    plat::RunLoop& loop_;
    std::recursive_mutex& section_;
    bool visible_ = false;
    bool cursorHidden_ = false;
    int hideCount_ = 0;
    plat::Timer lateHide_;
    plat::input::Rect frame_;
};

struct EventTapsHost {
    // The engine's answer (handleSystemEvent), taken inside the section.
    std::function<int(const plat::input::InputEvent&)> handleSystemEvent;
    std::function<bool()> isSwitchToRemote;
    // Whether capture is possible now (the Input layer's probe).
    std::function<bool()> isAccessOn;
    // Makes a tap; false when it cannot be made.
    std::function<bool(Tap)> makeTap;
};

// The capture window's content view. It is the first responder, so that while the keyboard
// tap is missing, keys typed into the window still reach the engine through it.
class CustomView {
public:
    CustomView(std::function<int(const plat::input::InputEvent&)> handleSystemEvent,
               std::function<bool()> keyboardTapActive, std::recursive_mutex& section)
        : handleSystemEvent_(std::move(handleSystemEvent)),
          keyboardTapActive_(std::move(keyboardTapActive)),
          section_(section) {}
    bool acceptsFirstResponder() const { return true; }
    // The engine's answer, inside the section; nullopt when the keyboard tap delivers keys
    // (the event is left to it).
    std::optional<int> keyDown(const plat::input::InputEvent& event) { return handle(event); }
    std::optional<int> keyUp(const plat::input::InputEvent& event) { return handle(event); }
    std::optional<int> flagsChanged(const plat::input::InputEvent& event) { return handle(event); }

private:
    std::optional<int> handle(const plat::input::InputEvent& event);
    std::function<int(const plat::input::InputEvent&)> handleSystemEvent_;
    std::function<bool()> keyboardTapActive_;
    std::recursive_mutex& section_;
};

class EventTaps {
public:
    EventTaps(EventTapsHost host, CustomWindow& window, plat::RunLoop& loop, std::recursive_mutex& section);
    ~EventTaps();

    // Makes the two pointer taps (logged and skipped when one cannot be made) and starts the
    // timer, whose first tick runs at once.
    void start();
    // The handler installed on the Input layer: routes by event kind to the callbacks.
    int deliver(const plat::input::InputEvent& event);

    TapAnswer gestureCallback();
    TapAnswer keyboardCallback(const plat::input::InputEvent& event, bool timedOut = false);
    TapAnswer mouseCallback(const plat::input::InputEvent& event, bool timedOut = false);
    // One timer tick.
    void tick();
    // The screens changed: the capture window follows.
    void screenChanged();

    // The system (or a test) disabling a tap.
    void disable(Tap tap);
    bool exists(Tap tap) const { return made_[int(tap)]; }
    bool enabled(Tap tap) const { return made_[int(tap)] && enabled_[int(tap)]; }
    bool keyboardTapActive() const { return made_[int(Tap::keyboard)]; }

private:
    EventTapsHost host_;
    CustomWindow& window_;
    plat::RunLoop& loop_;
    std::recursive_mutex& section_;
    plat::Timer timer_;
    bool made_[4] = {true, false, false, false};
    bool enabled_[4] = {true, false, false, false};
    bool windowShownByMouse_ = false;
    CustomView view_;
};

}  // namespace zem::program
