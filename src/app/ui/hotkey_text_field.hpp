#pragma once
// The preferences window's hotkey field: a key released in it becomes the switch hotkey.
// Typed text is never taken as a hotkey.

#include <QLineEdit>

#include <functional>

namespace macsorvel {

class Preference;

// The Mac-style modifier bits of a Qt key event (Caps Lock from the X11 lock bit).
int32_t macModifierFlags(Qt::KeyboardModifiers modifiers, quint32 nativeModifiers);

class HotkeyTextField : public QLineEdit {
public:
    explicit HotkeyTextField(QWidget* parent = nullptr);

    // setApp:: the settings it writes and what to call after (notifyHotkeyUpdate).
    void setApp(Preference* preference, std::function<void()> notifyHotkeyUpdate);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    Preference* preference_ = nullptr;
    std::function<void()> notify_;
};

}  // namespace macsorvel
