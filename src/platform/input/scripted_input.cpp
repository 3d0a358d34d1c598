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
    if (hotKeyFails) return false;
    hotKeyCode = keyCode;
    hotKeyModifiers = mods;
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
    if (k < 0 || k > 2) return false;
    actions.emplace_back(SpeedSet{kind, value});
    speeds[k] = value;
    return true;
}

}  // namespace plat::input
