/*
 * Checks two steps that shape menus and windows: pruning entries by feature flags, and replacing
 * English text with translations from a table. The pruning test builds menus for each flag set and
 * compares the titles left in the main, status and keyboard-and-mouse menus. The localizing test
 * builds small widget trees by hand, runs one pass over each, and reads the texts back from the
 * same widgets, since both passes change them in place.
 */
#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/settings/app_menus.hpp"
#include "app/settings/localize_widgets.hpp"
#include "app/ui/windows.hpp"

using namespace macsorvel;

// Null pointers matter as much as titles here: a pruned entry must leave its member null, so code
// that uses blockRemoteFSMenuItem or selectDVDMenu has to check it first.
TEST(AppMenus, PruningRulesOverTheFourInfoKeys) {
    struct Case {
        MenuFeatures features;
        QStringList km;
        QStringList dockHead;  // the status menu before its own tail
        int topMenus;
    };
    // Each middle row turns one flag off, in the order bridge, blocking, version check, disc menu.
    // Separators are not merged or trimmed: doubled ones stay, and with the version check off both
    // lists end in "-".
    const Case cases[] = {
        {{true, true, true, true},
         {"Ferrybox", "-", "Block Remote Ferrybox", "-", "Check for new version"},
         {"Disc", "Auto share disc", "-", "-", "Ferrybox", "Block Remote Ferrybox", "-", "-", "Check for new version"},
         3},
        // No bridge: its items go, and blocking goes with it although blocking is on.
        {{false, true, true, true},
         {"-", "Check for new version"},
         {"Disc", "Auto share disc", "-", "-", "Check for new version"},
         3},
        {{true, false, true, true},
         {"Ferrybox", "-", "Check for new version"},
         {"Disc", "Auto share disc", "-", "-", "Ferrybox", "-", "Check for new version"},
         3},
        {{true, true, false, true},
         {"Ferrybox", "-", "Block Remote Ferrybox", "-"},
         {"Disc", "Auto share disc", "-", "-", "Ferrybox", "Block Remote Ferrybox", "-"},
         3},
        {{true, true, true, false},
         {"Ferrybox", "-", "Block Remote Ferrybox", "-", "Check for new version"},
         {"-", "Ferrybox", "Block Remote Ferrybox", "-", "-", "Check for new version"},
         2},
        {{false, false, false, false}, {"-"}, {}, 2},
    };
    // Menus are built anew for each case because pruning is destructive. With all flags on the
    // status menu has 13 entries, and dropping the tail of 4 leaves the 9 expected; with all off
    // only the tail remains, so the head is empty.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n++);
        QObject owner;
        AppMenus menus("Ferrybox", &owner);
        menus.prune(c.features);
        EXPECT_EQ(menuTitles(menus.kmMenu()), c.km);
        QStringList dock = menuTitles(menus.dockMenu());
        dock = dock.mid(0, dock.size() - 4);  // the tail: separator, Preferences, About, Quit
        EXPECT_EQ(dock, c.dockHead);
        EXPECT_EQ(menus.mainMenu()->actions().size(), c.topMenus);
        EXPECT_EQ(menus.blockRemoteFSMenuItem != nullptr, c.features.bridgeMenuEnable && c.features.enableBlockRemote);
        EXPECT_EQ(menus.selectDVDMenu != nullptr, c.features.tamrowMenuEnable);
    }
}

// The English text is the lookup key, so a key must match the widget's text exactly, including any
// %@.
TEST(LocalizeWidgets, MenusWindowsAndViewsFollowTheirRules) {
    StringsTable strings({{"Block Remote Ferrybox", "Blockiere %@"},
                          {"Quit %@", "%@ beenden"},
                          {"Left", "Links"},
                          {"Right", "Rechts"},
                          {"Keyboard and Mouse", "Tastatur %@"},
                          {"Plain", "Schlicht"},
                          {"Enable", "Aktiv"},
                          {"%@ Preferences", "%@ Einstellungen"}});
    // Which name replaces %@ depends on the entry: the quit item takes the first, the blocking
    // item the second.
    const LocalizeNames names{"Link Desk", "Bridge"};

    QMenu menu;
    menu.addAction("Block Remote Ferrybox");
    menu.addAction("Quit %@");
    QMenu* sub = menu.addMenu("Quit %@");
    sub->addAction("Block Remote Ferrybox");
    localizeMenu(&menu, strings, names);
    EXPECT_EQ(menuTitles(&menu), (QStringList{"Blockiere Bridge", "Link Desk beenden", "Link Desk beenden"}));
    EXPECT_EQ(menuTitles(sub), QStringList{"Blockiere Bridge"});

    // Index 1 is selected beforehand to show that localizing a combo box moves the selection back
    // to 0, so a caller must set the selection afterwards. The child widgets belong to the window,
    // which deletes them when it goes out of scope.
    QWidget window;
    window.setWindowTitle("%@ Preferences");
    auto* combo = new QComboBox(&window);
    combo->addItems({"Left", "Right"});
    combo->setCurrentIndex(1);
    auto* box = new QGroupBox("Keyboard and Mouse", &window);
    auto* inBox = new QLabel("Plain", box);
    auto* plainView = new QWidget(&window);
    auto* nested = new QLabel("Plain", plainView);
    auto* matrix = new RadioMatrix({"Enable", "Plain"}, &window);
    localizeWindow(&window, true, strings, names);
    EXPECT_EQ(window.windowTitle(), "Link Desk Einstellungen");
    EXPECT_EQ(combo->itemText(0), "Links");
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(box->title(), "Tastatur %@");  // a box's title takes no argument
    EXPECT_EQ(inBox->text(), "Schlicht");
    EXPECT_EQ(nested->text(), "Plain");      // inside a plain view: left in English
    EXPECT_EQ(matrix->cell(0)->text(), "Aktiv");
    EXPECT_EQ(matrix->cell(1)->text(), "Schlicht");
}
