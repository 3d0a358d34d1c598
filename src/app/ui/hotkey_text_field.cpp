/*
 * Turns a key released in the field into the stored hotkey. The key event is first reduced to an
 * X11 keysym, the native one or one derived from the Qt key, and that is looked up as a Mac key.
 * Together with the Mac-style modifier flags it gives the text shown, the value written to the
 * preferences and finally the notification.
 */
#include "app/ui/hotkey_text_field.hpp"

#include <QKeyEvent>

#include <optional>

#include "app/core/hotkey_text.hpp"
#include "app/core/preference.hpp"
#include "platform/keys/mac_keycodes.hpp"

namespace macsorvel {

namespace {

// The keysym of a Qt key when the platform gives none (offscreen, Wayland).
std::optional<uint32_t> keysymForQtKey(int key, bool keypad) {
    // Keypad 7 gives 0xFFB0 + 7 = 0xFFB7. This must come before the printable range below, which
    // would turn it into the main row's 7 (0x37).
    if (keypad && key >= Qt::Key_0 && key <= Qt::Key_9) return 0xFFB0 + (key - Qt::Key_0);
    // Keypad keys not listed here, such as the arrows, fall through to the general mapping.
    if (keypad) {
        switch (key) {
            case Qt::Key_Asterisk: return 0xFFAA;
            case Qt::Key_Plus: return 0xFFAB;
            case Qt::Key_Minus: return 0xFFAD;
            case Qt::Key_Period: return 0xFFAE;
            case Qt::Key_Slash: return 0xFFAF;
            case Qt::Key_Enter: return 0xFF8D;
            case Qt::Key_Equal: return 0xFFBD;
            default: break;
        }
    }
    // Qt reports letters by their capital code whatever Shift does, while the lookup gets the
    // small letter: C is 0x61 + 2 = 0x63. After the next test it would never be reached.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return 0x61 + (key - Qt::Key_A);
    if (key >= 0x20 && key <= 0x7E) return static_cast<uint32_t>(key);
    // F5 gives 0xFFBE + 4 = 0xFFC2. Function keys above F19 end up with no keysym.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F19) return 0xFFBE + (key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Return: return 0xFF0D;
        case Qt::Key_Enter: return 0xFF8D;
        case Qt::Key_Tab: return 0xFF09;
        // Qt reports Shift+Tab as Backtab; it is the same key, and Shift is carried in the flags.
        case Qt::Key_Backtab: return 0xFF09;
        case Qt::Key_Backspace: return 0xFF08;
        case Qt::Key_Escape: return 0xFF1B;
        case Qt::Key_Delete: return 0xFFFF;
        case Qt::Key_Insert: return 0xFF63;
        case Qt::Key_Home: return 0xFF50;
        case Qt::Key_End: return 0xFF57;
        case Qt::Key_PageUp: return 0xFF55;
        case Qt::Key_PageDown: return 0xFF56;
        case Qt::Key_Left: return 0xFF51;
        case Qt::Key_Up: return 0xFF52;
        case Qt::Key_Right: return 0xFF53;
        case Qt::Key_Down: return 0xFF54;
        case Qt::Key_Print: return 0xFF61;
        case Qt::Key_ScrollLock: return 0xFF14;
        case Qt::Key_Pause: return 0xFF13;
        case Qt::Key_Help: return 0xFF6A;
        case Qt::Key_Clear: return 0xFF0B;
        default: return std::nullopt;
    }
}

}  // namespace

int32_t macModifierFlags(Qt::KeyboardModifiers modifiers, quint32 nativeModifiers) {
    int32_t flags = 0;
    // Qt has no modifier for Caps Lock, so it can only come from the native bits.
    if (nativeModifiers & plat::keys::kX11LockMask) flags |= kModCapsLock;
    if (modifiers & Qt::ShiftModifier) flags |= kModShift;
    if (modifiers & Qt::ControlModifier) flags |= kModControl;
    if (modifiers & Qt::AltModifier) flags |= kModOption;
    if (modifiers & Qt::MetaModifier) flags |= kModCommand;
    return flags;
}

HotkeyTextField::HotkeyTextField(QWidget* parent) : QLineEdit(parent) {}

// The preference object is borrowed and must outlive its use here. Either argument may be empty;
// that step is then skipped on release.
void HotkeyTextField::setApp(Preference* preference, std::function<void()> notifyHotkeyUpdate) {
    preference_ = preference;
    notify_ = std::move(notifyHotkeyUpdate);
}

// Presses are swallowed so that typing never edits the text.
void HotkeyTextField::keyPressEvent(QKeyEvent* event) { event->accept(); }

void HotkeyTextField::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    // Holding a key can send repeated releases; only the real one counts.
    if (event->isAutoRepeat()) return;
    std::optional<plat::keys::MacKey> key;
    // Zero means the platform gave no keysym. The Qt key is tried then, and also when the native
    // keysym has no Mac key.
    if (event->nativeVirtualKey() != 0) key = plat::keys::macKeyForKeysym(event->nativeVirtualKey());
    if (!key) {
        if (auto sym = keysymForQtKey(event->key(), event->modifiers() & Qt::KeypadModifier))
            key = plat::keys::macKeyForKeysym(*sym);
    }
    if (!key) return;  // a modifier alone, or a key with no character: the hotkey stays
    // Modifiers are those still held as the key comes up: letting go of Ctrl before C records C
    // without Ctrl.
    const int32_t flags = macModifierFlags(event->modifiers(), event->nativeModifiers());
    setText(QString::fromStdString(hotkeyDisplayText(flags, key->character, key->keyCode)));
    if (preference_) preference_->setHotkey(formatHotkey(flags, key->character, key->keyCode));
    // Called last, so the listener finds the new hotkey already stored.
    if (notify_) notify_();
}

}  // namespace macsorvel
