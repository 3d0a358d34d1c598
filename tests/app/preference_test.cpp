#include "app/core/preference.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "temp_folder.hpp"

using namespace macsorvel;

namespace {
std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Counting final : LoginItem {
    int adds = 0, removes = 0;
    void add() override { ++adds; }
    void remove() override { ++removes; }
};
}  // namespace

TEST(Preference, InitSettingsWritesTheDefaults) {
    TempFolder dir;
    plat::UserDefaults defaults("com.linkdesk.MacSorvel", dir.path());
    Counting login;
    Preference pref(defaults, login);
    EXPECT_FALSE(pref.getInit());
    EXPECT_EQ(pref.getHotkey(), "");
    pref.initSettings();
    EXPECT_EQ(login.adds, 1);  // "Resident" YES adds the login item

    plat::UserDefaults reread("com.linkdesk.MacSorvel", dir.path());
    Preference again(reread, login);
    EXPECT_TRUE(again.getInit());
    EXPECT_EQ(again.getPCPosition(), 0);
    EXPECT_TRUE(again.getResident());
    EXPECT_TRUE(again.getKMSwitch());
    EXPECT_TRUE(again.getClipboard());
    EXPECT_EQ(again.getHotkey(), "524288+115:1");
    EXPECT_EQ(again.getConnInfoCount(), 3);
    EXPECT_TRUE(again.getShowConnInfo());
    EXPECT_FALSE(again.getUseHotkeySwitchOnly());
    EXPECT_TRUE(again.getEnableAccess());
    EXPECT_FALSE(again.getDisableKeyboardSetup());
    EXPECT_FALSE(reread.object("Screen is locked"));  // not written by initSettings

    const std::string golden = readAll(dir / "com.linkdesk.MacSorvel.plist");
    for (const char* key : {"Initialized", "Position", "Resident", "Switch", "Clipboard", "Hotkey",
                            "Show Connected Info Count", "Show Connected Info", "Use Hotkey Switch Only",
                            "Enable Access", "Disable Keyboard Setup"})
        EXPECT_NE(golden.find(std::string("<key>") + key + "</key>"), std::string::npos) << key;

    pref.setResident(false);
    EXPECT_EQ(login.removes, 1);
}

TEST(LoginItem, AutostartEntryIsCreatedKeptAndRemoved) {
    TempFolder dir;
    AutostartLoginItem item(dir / "autostart", "MacSorvel", "/opt/My Apps/MacSorvel.app/MacSorvel");
    item.add();
    const auto path = dir / "autostart/MacSorvel.desktop";
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(readAll(path),
              "[Desktop Entry]\nType=Application\nName=MacSorvel\n"
              "Exec=\"/opt/My Apps/MacSorvel.app/MacSorvel\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");

    // An entry of that name is kept as it is.
    AutostartLoginItem other(dir / "autostart", "MacSorvel", "/elsewhere/MacSorvel");
    other.add();
    EXPECT_NE(readAll(path).find("/opt/My Apps/"), std::string::npos);

    other.remove();
    EXPECT_FALSE(std::filesystem::exists(path));
    other.remove();  // nothing there: no harm
}

TEST(LoginItem, ExecQuotingEscapesShellAndFieldCodes) {
    EXPECT_EQ(quoteExecArgument("/a b/c"), "\"/a b/c\"");
    EXPECT_EQ(quoteExecArgument("/a\"$`x"), "\"/a\\\\\"\\\\$\\\\`x\"");
    EXPECT_EQ(quoteExecArgument("/50%/x\\y"), "\"/50%%/x\\\\\\\\y\"");
}
