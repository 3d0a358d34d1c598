/*
 * Turns the Input layer's events into answers, and grabs or releases keyboard and pointer as
 * control moves between this computer and the peer. deliver() picks a callback by event kind, the
 * callback asks the host's handleSystemEvent, and mouse answers show or hide the window, whose
 * state then decides whether an event is kept from this computer. All classes share one recursive
 * section, so a callback holding it can call into the window, which locks it again. Until start()
 * has run, pointer events go local without the engine being asked; its repeating tick makes the
 * keyboard tap and renews a refused grab.
 */
#include "daemon/program/input_capture.hpp"

#include <chrono>

#include "platform/core/log.hpp"

namespace zem::program {

using namespace std::chrono_literals;
using plat::input::EventType;
using plat::input::InputEvent;

// ---- The input-capture window ----

CustomWindow::CustomWindow(plat::input::InputSource& input, plat::RunLoop& loop,
                                       std::recursive_mutex& section)
    : input_(input), loop_(loop), section_(section) {
    fit();
}

// The late-hide callback captures this, so it must not outlive the window.
CustomWindow::~CustomWindow() { lateHide_.invalidate(); }

void CustomWindow::fit() {
    plat::log("Demon getScreenInfo");
    const auto frames = input_.screenFrames();
    // Takes the first screen's size but not its position: a first frame of 2560 by 1440 at x 1920
    // gives {0, 0, 2560, 1440}. front() needs at least one screen.
    frame_ = {0, 0, frames.front().w, frames.front().h};
}

bool CustomWindow::retakeCapture() {
    std::lock_guard lock(section_);
    if (!visible_ || !cursorHidden_) return true;
    // A grab already held is not asked for again, which matters because ticks and mouse events
    // call this repeatedly.
    return input_.captureHeld() || input_.retakeCapture();
}

void CustomWindow::show() {
    // On the loop's own thread the change is complete on return; mouseCallback relies on that when
    // it reads cursorHidden() right after show() or hide().
    if (plat::RunLoop::current() != &loop_) {
        loop_.post([this] { showNow(); });
        return;
    }
    showNow();
}

void CustomWindow::hide() {
    if (plat::RunLoop::current() != &loop_) {
        loop_.post([this] { hideNow(); });
        return;
    }
    hideNow();
}

void CustomWindow::showNow() {
    std::lock_guard lock(section_);
    if (visible_) return;
    plat::log("showUserInputWindow");
    visible_ = true;
    if (!cursorHidden_) {
        plat::log("Hide cursor 2.....");
        input_.setCaptured(true);
        cursorHidden_ = true;
        hideCount_ += 1;
        // The second hide, for a desktop that shows the cursor again after the first one.
        lateHide_ = loop_.addTimer(500ms, false, [this] {
            // After a hide, capturing again would grab input this computer is using. Otherwise
            // hideCount_ goes from 1 to 2 here.
            std::lock_guard inner(section_);
            if (!cursorHidden_) return;
            input_.setCaptured(true);
            ++hideCount_;
        });
    }
}

void CustomWindow::hideNow() {
    std::lock_guard lock(section_);
    if (!visible_) return;
    plat::log("hideUserInputWindow");
    // A switch back within 0.5 s must not leave a late hide behind.
    lateHide_.invalidate();
    if (cursorHidden_) {
        plat::log("Unhide cursor 2.....");
        // One release ends capture even after two setCaptured(true) calls; hideCount_ is not a
        // number of releases owed.
        input_.setCaptured(false);
        cursorHidden_ = false;
    }
    hideCount_ = 0;
    visible_ = false;
}

// ---- The taps ----

EventTaps::EventTaps(EventTapsHost host, CustomWindow& window, plat::RunLoop& loop, std::recursive_mutex& section)
    : host_(std::move(host)),
      window_(window),
      loop_(loop),
      section_(section),
      view_([this](const InputEvent& e) { return host_.handleSystemEvent(e); }, [this] { return enabled(Tap::keyboard); },
            section) {}

std::optional<int> CustomView::handle(const InputEvent& event) {
    // With the tap working, handling the key here as well would give it to the engine twice.
    if (keyboardTapActive_()) return std::nullopt;
    std::lock_guard lock(section_);
    return handleSystemEvent_(event);
}

EventTaps::~EventTaps() { timer_.invalidate(); }

void EventTaps::start() {
    const std::pair<Tap, const char*> pointer[] = {{Tap::pointerMoves, "Create mouse event tap failed!!"},
                                                   {Tap::buttons, "Create other mouse event tap failed!!"}};
    for (const auto& [tap, failure] : pointer) {
        // A pointer tap that fails here stays missing, since tick() makes only the keyboard tap
        // anew.
        if (host_.makeTap && host_.makeTap(tap)) {
            made_[int(tap)] = enabled_[int(tap)] = true;
        } else {
            plat::log(failure);
        }
    }
    tick();
    timer_ = loop_.addTimer(500ms, true, [this] { tick(); });
}

void EventTaps::disable(Tap tap) {
    std::lock_guard lock(section_);
    // made_ stays set, which is how tick() tells a disabled tap from one that was never made.
    enabled_[int(tap)] = false;
}

void EventTaps::tick() {
    std::lock_guard lock(section_);
    const int key = int(Tap::keyboard);
    if (made_[key] && !enabled_[key]) {
        plat::log("CGEvent keyboard tap disabled!! enable again!!");
        // Clearing made_ lets the next block make the tap again in this same tick. If access is
        // off, it stays missing and keys go through the view while the window is visible.
        made_[key] = enabled_[key] = false;
    }
    if (!made_[key] && host_.isAccessOn && host_.isAccessOn()) {
        plat::log("CGEvent keyboard tap enabled!!!");
        if (host_.makeTap && host_.makeTap(Tap::keyboard)) {
            made_[key] = enabled_[key] = true;
        } else {
            plat::log("Create keyboard event tap failed!!");
        }
    }
    for (Tap tap : {Tap::pointerMoves, Tap::buttons}) {
        if (made_[int(tap)] && !enabled_[int(tap)]) {
            // Pointer taps come back by flag alone, without another makeTap call.
            enabled_[int(tap)] = true;
            plat::log("CGEvent mouse tap enabled!!!");
        }
    }
    // While the peer is driven the window must own keyboard and pointer: a grab that another
    // program held when the window came up is taken as soon as that program lets go, or keys
    // meant for the peer would reach this computer's focused window too.
    if (window_.cursorHidden() && (!host_.isSwitchToRemote || host_.isSwitchToRemote())) window_.retakeCapture();
}

void EventTaps::screenChanged() {
    std::lock_guard lock(section_);
    window_.fit();
}

TapAnswer EventTaps::gestureCallback() {
    std::lock_guard lock(section_);
    return window_.cursorHidden() ? TapAnswer::drop : TapAnswer::pass;
}

TapAnswer EventTaps::keyboardCallback(const InputEvent& event, bool timedOut) {
    if (timedOut) {
        plat::log("myCGKeyboardEventCallback type=-2");
        return TapAnswer::none;
    }
    std::lock_guard lock(section_);
    // While the peer is not driven, keys pass without the engine being asked.
    if (host_.isSwitchToRemote && host_.isSwitchToRemote()) {
        const int r = host_.handleSystemEvent(event);
        // With the window up only kEventPass lets a key through; even kEventLocal is dropped.
        // Before the cursor is hidden, each key passes.
        if (r != kEventPass && window_.cursorHidden()) return TapAnswer::drop;
    }
    return TapAnswer::pass;
}

TapAnswer EventTaps::mouseCallback(const InputEvent& event, bool timedOut) {
    if (timedOut) {
        plat::log("myCGMOuseEventCallback type=-2");
        return TapAnswer::none;
    }
    std::lock_guard lock(section_);
    const int r = host_.handleSystemEvent(event);
    if (r != kEventLocal) {
        if (r == kEventDrop) return TapAnswer::drop;
        // The flag limits window calls to changes: answers 0, 1, 1, 0 give one show and one hide.
        // kEventDrop has already returned and changes nothing.
        if (!windowShownByMouse_) {
            window_.show();
            windowShownByMouse_ = true;
        }
    } else if (windowShownByMouse_) {
        window_.hide();
        windowShownByMouse_ = false;
    }
    // Read after the window change, so the event that switches to the peer is already dropped and
    // the one that switches back passes.
    if (!window_.cursorHidden()) return TapAnswer::pass;
    window_.retakeCapture();
    if (r == kEventPass) {
        plat::log("Demon send CGEvent to local");
        return TapAnswer::pass;
    }
    return TapAnswer::drop;
}

int EventTaps::deliver(const InputEvent& event) {
    TapAnswer answer = TapAnswer::pass;
    switch (event.type) {
        case EventType::KeyDown:
        case EventType::KeyUp:
        case EventType::FlagsChanged:
        case EventType::SystemDefined:
            if (enabled(Tap::keyboard)) {
                answer = keyboardCallback(event);
            } else if (window_.visible()) {
                // Without the keyboard tap, keys reach the engine through the capture window's view.
                std::optional<int> r;
                if (event.type == EventType::KeyDown) r = view_.keyDown(event);
                else if (event.type == EventType::KeyUp) r = view_.keyUp(event);
                else r = view_.flagsChanged(event);  // flags and the auxiliary keys
                // This is the engine's own answer, not folded to local or peer as at the end.
                if (r) return *r;
            }
            break;
        case EventType::MouseMoved:
        case EventType::LeftMouseDragged:
        case EventType::RightMouseDragged:
            // Listen only: moves always reach this computer.
            if (enabled(Tap::pointerMoves)) mouseCallback(event);
            // The callback's answer is ignored, but its call still lets a move show or hide the
            // window.
            return kEventLocal;
        default:
            if (enabled(Tap::buttons)) answer = mouseCallback(event);
            break;
    }
    // An engine answer of 2 became drop, so it leaves here as 1.
    return answer == TapAnswer::drop ? kEventToPeer : kEventLocal;
}

}  // namespace zem::program
