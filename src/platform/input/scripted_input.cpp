/*
 * Simulates a desktop: events enter through feed or typeKey and reach the engine's handler, while
 * requests such as warps, captures and speed changes are appended to actions and update the public
 * state. typeKey also tracks held keys and modifiers and may run the hotkey handler; feed only
 * delivers the event as given. The refusal flags are read when a request is made, so they must be
 * set before it.
 */
#include "platform/input/scripted_input.hpp"

namespace plat::input {

ScriptedInput::ScriptedInput() : screens{Rect{0, 0, 1440, 900}} {
    speeds[0] = 1.5;
    speeds[1] = 2.0;
    speeds[2] = 0.5;
}

int ScriptedInput::feed(const InputEvent& event) {
    if (!eventHandler_) return -1;
    return eventHandler_(event);
}

void ScriptedInput::pressHotKey() {
    if (hotKeyHandler_) hotKeyHandler_();
}

namespace {

// The modifier-word bit of a modifier key's virtual key code, 0 for any other key.
uint32_t modifierOfKey(uint16_t keyCode) {
    switch (keyCode) {
        case 54:
        case 55: return kModCommand;
        case 56: return kModShift;
        case 58: return kModOption;
        case 59: return kModControl;
        case 60: return kModRightShift;
        case 61: return kModRightOption;
        case 62: return kModRightControl;
        default: return 0;
    }
}

}  // namespace

int ScriptedInput::typeKey(uint16_t keyCode, bool down) {
    InputEvent e;
    e.keyCode = keyCode;
    e.location = cursor;
    // The modifier word changes before the event is built: pressing 56 sends a word with kModShift
    // in it, releasing it sends one without.
    if (const uint32_t bit = modifierOfKey(keyCode)) {
        modifiers = down ? modifiers | bit : modifiers & ~bit;
        e.type = EventType::FlagsChanged;
        e.keyKind = KeyKind::ModifiersChanged;
    } else {
        // Typing an ordinary key down, down, up gives Down, Repeat, Up.
        const bool repeat = down && heldKeys_.press(keyCode);
        if (!down) heldKeys_.release(keyCode);
        e.type = down ? EventType::KeyDown : EventType::KeyUp;
        e.keyKind = !down ? KeyKind::Up : repeat ? KeyKind::Repeat : KeyKind::Down;
        e.autorepeat = repeat;
    }
    e.modifiers = modifiers;
    e.flags = flagsOfModifiers(modifiers);
    // Without a handler the key state has still changed, but the hotkey handler does not run.
    if (!eventHandler_) return -1;
    const int answer = eventHandler_(e);
    if (hotKey_.runsHandler(e, answer) && hotKeyHandler_) hotKeyHandler_();
    return answer;
}

void ScriptedInput::changeScreens(std::vector<Rect> frames) {
    screens = std::move(frames);
    if (screenHandler_) screenHandler_();
}

std::vector<Rect> ScriptedInput::screenFrames() {
    if (screens.empty()) return {Rect{0, 0, 1024, 768}};
    return screens;
}

void ScriptedInput::warp(Point p) {
    actions.emplace_back(Warp{p});
    if (followCursor) cursor = p;
}

void ScriptedInput::postMouseMove(Point p) {
    actions.emplace_back(PostedMove{p});
    if (followCursor) cursor = p;
}

void ScriptedInput::postLeftButton(bool down) {
    actions.emplace_back(PostedButton{down});
}

void ScriptedInput::setCaptured(bool on) {
    actions.emplace_back(Capture{on});
    captured = on;
    // Clearing grabsRefused later does not grant the capture by itself; retakeCapture has to be
    // called.
    held = on && !grabsRefused;
}

bool ScriptedInput::retakeCapture() {
    if (!captured) return false;
    if (!held) {
        ++retakes;
        held = !grabsRefused;
    }
    return held;
}

bool ScriptedInput::registerHotKey(uint32_t keyCode, uint32_t mods) {
    actions.emplace_back(HotKey{keyCode, mods});
    ++hotKeyRegistrations;
    // A failed registration therefore leaves no hotkey active, while hotKeyCode and
    // hotKeyModifiers keep the values of the last success.
    hotKey_.clear();
    if (hotKeyFails) return false;
    hotKeyCode = keyCode;
    hotKeyModifiers = mods;
    hotKey_.set(uint16_t(keyCode), mods);
    return true;
}

void ScriptedInput::declareDrag(const std::string& type) {
    actions.emplace_back(DragDeclared{type});
    dragFiles = false;  // the drag's own types are gone with it
}

void ScriptedInput::clearDrag() {
    actions.emplace_back(DragCleared{});
    dragFiles = false;
}

std::optional<double> ScriptedInput::pointerSpeed(SpeedKind kind) {
    const int k = int(kind);
    if (k < 0 || k > 2) return std::nullopt;
    return speeds[k];
}

bool ScriptedInput::setPointerSpeed(SpeedKind kind, double value) {
    const int k = int(kind);
    // The kind indexes a three-element array; one outside 0-2 is refused before anything is
    // recorded.
    if (k < 0 || k > 2) return false;
    actions.emplace_back(SpeedSet{kind, value});
    speeds[k] = value;
    return true;
}

}  // namespace plat::input
