#pragma once
// One table between X11 keysyms and the Mac-style key codes the hotkey text and the
// keyboard reports use: the virtual key code of the ANSI layout and the key's unmodified
// character (ASCII, or 0xF700 onward for function and navigation keys).
//
// The application's hotkey field and the X11 input backend both translate through here,
// so a hotkey captured in the field names the same key the input backend later sees.

#include <cstdint>
#include <optional>

namespace plat::keys {

struct MacKey {
    int32_t keyCode = 0;      // Mac virtual key code
    char16_t character = 0;   // the key's character ignoring modifiers
};

// The key a keysym sits on. Shifted keysyms (XK_A, XK_exclam, ...) give their key's
// unshifted character, as US-layout keyboards print them. nullopt for keysyms with no
// Mac counterpart (modifiers themselves, dead keys, ...).
std::optional<MacKey> macKeyForKeysym(uint32_t keysym);

// The keysym of a Mac virtual key code (its unshifted keysym); nullopt when unknown.
std::optional<uint32_t> keysymForMacKeyCode(int32_t keyCode);

// The X11 modifier mask bit of Caps Lock (LockMask).
inline constexpr uint32_t kX11LockMask = 0x02;

}  // namespace plat::keys
