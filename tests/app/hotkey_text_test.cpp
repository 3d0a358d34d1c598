#include "app/core/hotkey_text.hpp"

#include <gtest/gtest.h>

#include "platform/keys/mac_keycodes.hpp"

using namespace macsorvel;

TEST(HotkeyText, ParsesEachPart) {
    struct Case {
        const char* text;
        int32_t modifier;
        char16_t character;
        int32_t keyCode;
    };
    const Case cases[] = {
        {"524288+115:1", 524288, 115, 1},
        {"abc", 0, 0, 0},
        {"1+2", 1, 2, 0},              // no ":" gives key code 0
        {"x:5", 0, 0, 5},              // no "+": modifier 0, character from the whole first part
        {"97:0", 0, 97, 0},
        {"", 0, 0, 0},
        {"99999999999+65:12", INT32_MAX, 65, 12},  // saturates
        {"-131072+97:0", -131072, 97, 0},          // signed flags
        {"  42+70000:3", 42, static_cast<char16_t>(70000 & 0xFFFF), 3},  // blanks; character cut to 16 bits
        {"1+2+3:4:5", 1, 2, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hotkeyModifier(c.text), c.modifier);
        EXPECT_EQ(hotkeyCharacter(c.text), c.character);
        EXPECT_EQ(hotkeyKeyCode(c.text), c.keyCode);
    }
    EXPECT_EQ(formatHotkey(524288, 115, 1), "524288+115:1");
}

TEST(HotkeyText, KeyNames) {
    struct Case {
        char16_t character;
        int32_t keyCode;
        const char* name;
    };
    const Case cases[] = {
        {0x30, 82, "KP_0"},     {0x30, 29, "0"},          {0x39, 92, "KP_9"},      {0x38, 90, "8"},
        {u'*', 67, "KP_Multiply"}, {u'*', 28, "8"},       {u'+', 69, "KP_Plus"},   {u'=', 81, "KP_Equal"},
        {u'=', 24, "Equal"},    {u'-', 78, "KP_Minus"},   {u'_', 27, "Minus"},     {u'/', 75, "KP_Slash"},
        {u'?', 44, "Slash"},    {u'.', 65, "KP_Period"},  {u'!', 18, "1"},         {u'(', 25, "9"},
        {0x03, 76, "KP_Enter"}, {0x0D, 36, "Enter"},      {0x20, 49, "Space"},     {0x7F, 51, "Delete"},
        {0xF700, 126, "Up"},    {0xF704, 122, "F1"},      {0xF70E, 103, "F11"},    {0xF716, 80, "F19"},
        {0xF728, 117, "Delete"}, {0xF739, 71, "clear"},   {0xF747, 0, "Switch"},   {u's', 1, "s"},
        {0xE9, 0, "\xC3\xA9"},  // Latin-1 e acute as UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyString(c.character, c.keyCode), c.name);
    }
}

TEST(HotkeyText, ModifierNamesAndDisplay) {
    bool caps = false;
    EXPECT_EQ(modifierString(0x20000 | 0x40000 | 0x80000 | 0x100000, &caps), "Shift+Control+Alt+Command+");
    EXPECT_FALSE(caps);
    EXPECT_EQ(modifierString(0x10000 | 0x20000 | 0x100, &caps), "Shift+");
    EXPECT_TRUE(caps);
    EXPECT_EQ(modifierString(0, &caps), "");

    EXPECT_EQ(hotkeyDisplayText("524288+115:1"), "Alt+s");
    EXPECT_EQ(hotkeyDisplayText(0x10000 | 0x20000, u'a', 0), "Shift+A");  // caps upper-cases the key only
    EXPECT_EQ(hotkeyDisplayText(0x10000, 0xE9, 0), "\xC3\x89");
    EXPECT_EQ(hotkeyDisplayText(""), "");
}

TEST(MacKeycodes, KeysymsLandOnMacKeys) {
    struct Case {
        uint32_t keysym;
        int32_t keyCode;
        char16_t character;
    };
    const Case cases[] = {
        {0x73, 1, u's'},          // s
        {0x53, 1, u's'},          // S sits on the same key
        {0xFFB0, 82, u'0'},       // KP_0
        {0xFFBE, 122, 0xF704},    // F1
        {0xFF52, 126, 0xF700},    // Up
        {0x21, 18, u'1'},         // exclam is shifted 1
        {0xFFAA, 67, u'*'},       // KP_Multiply
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keysym);
        auto key = plat::keys::macKeyForKeysym(c.keysym);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->keyCode, c.keyCode);
        EXPECT_EQ(key->character, c.character);
    }
    EXPECT_FALSE(plat::keys::macKeyForKeysym(0xFFE1));  // Shift_L alone is no key
    EXPECT_EQ(plat::keys::keysymForMacKeyCode(1), 0x73u);
    // The names the field shows for keys from the table.
    EXPECT_EQ(keyString(plat::keys::macKeyForKeysym(0xFFB0)->character, 82), "KP_0");
    EXPECT_EQ(keyString(plat::keys::macKeyForKeysym(0xFFAA)->character, 67), "KP_Multiply");
}
