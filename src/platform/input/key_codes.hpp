#pragma once
// Key code tables shared by the X11 capture and the X11 report injector. X keycodes are the
// kernel's evdev codes plus 8 on every X server with the evdev or libinput driver, and on Xvfb.

#include <cstdint>
#include <optional>

namespace plat::input {

inline constexpr int kEvdevToXKeycode = 8;

// The virtual key code the engine and stored hotkeys use for an evdev key, or nullopt.
std::optional<uint16_t> virtualKeyForEvdev(int evdev);
// The evdev key of a HID keyboard usage (modifier usages 0xE0-0xE7 included), or nullopt.
std::optional<int> evdevForHidUsage(uint8_t usage);

// Modifier keys by evdev code; they make modifier-change events instead of key events.
enum class ModifierKey : uint8_t { NotModifier, LeftControl, LeftShift, LeftOption, LeftCommand, RightControl, RightShift,
                                   RightOption, RightCommand, CapsLock };
ModifierKey modifierForEvdev(int evdev);

// The special keys of a desktop keyboard (volume, brightness, media, eject, power) arrive as
// XF86 keysyms; the engine takes them as system-defined events of subtype 8 whose first data
// word holds the key number in its upper 16 bits and the key state (0x0A down, 0x0B up) in
// bits 8-15. The key number of an XF86 keysym, or nullopt when it is no special key.
std::optional<int> specialKeyForKeysym(uint32_t keysym);
// The first data word of a special key's system-defined event.
int64_t specialKeyData(int keyNumber, bool down);
// The evdev key that carries a HID consumer usage on a desktop keyboard, or nullopt.
std::optional<int> evdevForConsumerUsage(uint8_t usage);

}  // namespace plat::input
