/*
 * Feeds synthetic key events to a HotkeyTextField and checks three results together: the string
 * stored in Preference, the text shown, and the number of callbacks.
 */
#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include "app/ui/hotkey_text_field.hpp"
#include "controller_fixture.hpp"

using namespace apptest;

TEST(HotkeyTextField, ReleasedKeyBecomesTheHotkey) {
    TempFolder dir;
    plat::UserDefaults defaults("hotkey", dir.path());
    NoLogin login;
    Preference pref(defaults, login);
    HotkeyTextField field;
    int notified = 0;
    field.setApp(&pref, [&] { ++notified; });

    // The stored form reads flags+character:key, so Alt with s gives 524288, then 115 (the code of
    // 's'), then 1.
    struct Case {
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        quint32 nativeKeysym;
        quint32 nativeModifiers;
        const char* stored;
        const char* shown;
    };
    const Case cases[] = {
        {Qt::Key_S, Qt::AltModifier, 0, 0, "524288+115:1", "Alt+s"},
        {Qt::Key_0, Qt::KeypadModifier, 0, 0, "0+48:82", "KP_0"},
        {Qt::Key_F1, Qt::ControlModifier, 0, 0, "262144+63236:122", "Control+F1"},
        {Qt::Key_Up, Qt::ShiftModifier, 0, 0, "131072+63232:126", "Shift+Up"},
        // X11 gives the keysym and the lock bit: Caps Lock with Shift and a.
        {Qt::Key_A, Qt::ShiftModifier, 0x41, 0x02, "196608+97:0", "Shift+A"},
    };
    // One field serves all cases, so each hotkey must fully replace the one before; the last row's
    // 196608 is Shift's 131072 plus 65536 for the lock bit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        QKeyEvent press(QEvent::KeyPress, c.qtKey, c.modifiers, 0, c.nativeKeysym, c.nativeModifiers);
        QKeyEvent release(QEvent::KeyRelease, c.qtKey, c.modifiers, 0, c.nativeKeysym, c.nativeModifiers);
        QCoreApplication::sendEvent(&field, &press);
        QCoreApplication::sendEvent(&field, &release);
        EXPECT_EQ(pref.getHotkey(), c.stored);
        EXPECT_EQ(field.text().toStdString(), c.shown);
    }
    // Five press and release pairs give five callbacks, so a pair is announced once, not twice.
    EXPECT_EQ(notified, 5);

    // A modifier alone leaves the hotkey as it was.
    QKeyEvent shift(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    QCoreApplication::sendEvent(&field, &shift);
    EXPECT_EQ(pref.getHotkey(), "196608+97:0");
    EXPECT_EQ(notified, 5);
}
