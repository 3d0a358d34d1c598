/*
 * Translates between event flags and modifier words, tracks which keys are down, and decides when
 * a key event runs the hotkey handler. A backend takes the repeat state from press while it builds
 * the event, then passes that event with the engine's answer to runsHandler, which relies on the
 * autorepeat field being set already.
 */
#include "platform/input/key_routing.hpp"

namespace plat::input {

namespace {

constexpr uint32_t kHotKeyModifiers = kModCommand | kModShift | kModOption | kModControl;

}  // namespace

uint32_t hotKeyModifiersOf(uint64_t flags) {
    uint32_t m = 0;
    if (flags & kFlagCommand) m |= kModCommand;
    if (flags & kFlagShift) m |= kModShift;
    if (flags & kFlagOption) m |= kModOption;
    if (flags & kFlagControl) m |= kModControl;
    return m;
}

uint64_t flagsOfModifiers(uint32_t m) {
    uint64_t f = 0;
    if (m & (kModControl | kModRightControl)) f |= kFlagControl;
    if (m & (kModShift | kModRightShift)) f |= kFlagShift;
    if (m & (kModOption | kModRightOption)) f |= kFlagOption;
    if (m & kModCommand) f |= kFlagCommand;
    if (m & kModCapsLock) f |= kFlagCapsLock;
    return f;
}

bool HeldKeys::press(int key) {
    // A number outside 0-255 is not recorded, so pressing it twice answers false both times.
    if (key < 0 || key >= int(down_.size())) return false;
    const bool repeat = down_[size_t(key)];
    down_[size_t(key)] = true;
    return repeat;
}

void HeldKeys::release(int key) {
    if (key >= 0 && key < int(down_.size())) down_[size_t(key)] = false;
}

void HotKeyRoute::set(uint16_t keyCode, uint32_t modifiers) {
    registered_ = true;
    keyCode_ = keyCode;
    // Other bits are dropped because isPress tests equality against a word that holds only these
    // four.
    modifiers_ = modifiers & kHotKeyModifiers;
}

bool HotKeyRoute::isPress(const InputEvent& e) const {
    // Caps lock does not count: the hotkey's own grab ignores it.
    return registered_ && e.type == EventType::KeyDown && e.keyCode == keyCode_ &&
           hotKeyModifiersOf(e.flags) == modifiers_;
}

bool HotKeyRoute::runsHandler(const InputEvent& e, int answer) const {
    return isPress(e) && !e.autorepeat && (answer == 0 || answer == 3);
}

}  // namespace plat::input
