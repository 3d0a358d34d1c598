#pragma once
// What every Input backend does alike with key presses: which keys are down (a press of a key
// already down is a repeat), and when the hotkey handler runs. One place, so that the scripted
// backend routes keys exactly as the X11 one does.

#include <bitset>
#include <cstdint>

#include "platform/input/input_source.hpp"

namespace plat::input {

// The four hotkey modifiers (kModCommand, kModShift, kModOption, kModControl) that an event's
// flags hold, either hand's key alike.
uint32_t hotKeyModifiersOf(uint64_t flags);

// The event flags (kFlag*) of a modifier word (kMod*): either hand's key sets the same flag.
uint64_t flagsOfModifiers(uint32_t modifiers);

// The keys down, by the backend's own key number (0-255).
class HeldKeys {
public:
    // A press: answers whether it repeats a press not yet released.
    bool press(int key);
    void release(int key);
    bool anyDown() const { return down_.any(); }

private:
    std::bitset<256> down_;
};

// The registered hotkey and how its key reaches the hotkey handler. While the keyboard is this
// computer's own, the desktop's hotkey grab brings the key and the engine answers 0; while it
// is captured for the peer that grab is hidden, and the engine answers 3 for the hotkey key.
// Either way the handler runs once for each press of the key with exactly the registered
// modifiers held, and never for a repeat.
class HotKeyRoute {
public:
    void set(uint16_t keyCode, uint32_t modifiers);
    void clear() { registered_ = false; }
    bool registered() const { return registered_; }
    uint16_t keyCode() const { return keyCode_; }
    uint32_t modifiers() const { return modifiers_; }
    // Whether the event is a press of the hotkey (a repeat included).
    bool isPress(const InputEvent& e) const;
    // Whether the handler runs after the engine answered `answer` for the event.
    bool runsHandler(const InputEvent& e, int answer) const;

private:
    bool registered_ = false;
    uint16_t keyCode_ = 0;
    uint32_t modifiers_ = 0;  // of kModCommand, kModShift, kModOption, kModControl
};

}  // namespace plat::input
