// Keyboard/mouse settings, their menus in the menu bar and in the status icon's menu, the
// status icon following the link state, and the connection splash.

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QPainter>
#include <QProcess>

#include <gtest/gtest.h>

#include "app/ui/hotkey_text_field.hpp"
#include "app/settings/km_settings.hpp"
#include "app/controller/controller_bus_object.hpp"
#include "app/browser/object_service.hpp"
#include "bus_fixture.hpp"
#include "controller_fixture.hpp"

using namespace apptest;

namespace {

// KMSettings over its own menus, preferences window and settings, with the daemon faked and
// every code and icon change recorded in one ordered log.
struct KMRig {
    // Members are destroyed in reverse order: settings, declared last, goes first, while the
    // preference, menus, window and proxy it points to still exist.
    TempFolder dir;
    plat::UserDefaults defaults{"com.linkdesk.MacSorvel", dir / "config"};
    NoLogin login;
    Preference pref{defaults, login};
    QObject owner;
    AppMenus menus{"Ferrybox", &owner};
    PreferencesWindow window;
    std::shared_ptr<FakeProxy> proxy = std::make_shared<FakeProxy>();
    // When false the host hands out a null proxy, while the fake itself lives on and can still be
    // inspected.
    bool daemonReachable = true;
    bool android = false;
    std::vector<std::string> log;
    std::unique_ptr<KMSettings> settings;

    // The menus are pruned and the settings initialised before KMSettings is built over them. A
    // default MenuFeatures is used unless a test names its own.
    explicit KMRig(MenuFeatures features = {}) {
        menus.prune(features);
        pref.initSettings();
        // back() needs the fake to have stored the code before it runs this hook; on an empty list
        // it would be undefined.
        proxy->duringNotify = [this] { log.push_back("code " + std::to_string(proxy->codes.back())); };
        KMSettingsHost host;
        host.preference = &pref;
        host.menus = &menus;
        host.window = &window;
        // The host's callbacks read the rig's fields at the time of the call, so a test can change
        // daemonReachable or android halfway through.
        host.proxy = [this]() -> FileManagerProxy* { return daemonReachable ? proxy.get() : nullptr; };
        host.peerIsAndroid = [this] { return android; };
        host.showIcon = [this](const QString& name) { log.push_back("icon " + name.toStdString()); };
        settings = std::make_unique<KMSettings>(std::move(host));
    }
    // Returns the log and leaves it empty, so a check sees just the events since the previous
    // take.
    std::vector<std::string> take() { return std::exchange(log, {}); }
};

// The separators just after an item, counted up to the next other item.
int separatorsAfter(QMenu* menu, QAction* item) {
    const auto actions = menu->actions();
    int n = 0;
    // An item that is not in the menu has index -1, so i starts at 0 and the i > 0 test ends the
    // loop with a count of 0.
    for (auto i = actions.indexOf(item) + 1; i > 0 && i < actions.size() && actions[i]->isSeparator(); ++i) ++n;
    return n;
}

int separators(QMenu* menu) {
    int n = 0;
    for (QAction* a : menu->actions()) n += a->isSeparator() ? 1 : 0;
    return n;
}

}  // namespace

TEST(KMSettings, StatusIconTable) {
    struct Case {
        int state;
        bool sw, clip, ready;
        int last;
        bool connected;
        const char* icon;
        int lastAfter;
        bool readyAfter;
    };
    // The last two columns are the state to carry into the next call. For example, state 3 with
    // last 1 and both features on draws icon_03, the picture for control on the peer, and keeps
    // last at 1.
    const Case cases[] = {
        // Control here: by how many features are in effect; waiting data shows on "both".
        {0, false, false, false, 1, true, "icon_04.icns", 0, false},
        {0, true, false, false, 1, true, "icon_06.icns", 0, false},
        {0, false, true, true, 0, true, "icon_06.icns", 0, true},
        {0, true, true, false, 0, true, "icon_01.icns", 0, false},
        {0, true, true, true, 0, true, "icon_05.icns", 0, true},
        // Control on the peer: only waiting data matters.
        {1, false, false, false, 0, true, "icon_03.icns", 1, false},
        {1, true, true, true, 0, true, "icon_07.icns", 1, true},
        // Settings changed: as the last state.
        {3, true, true, false, 1, true, "icon_03.icns", 1, false},
        {3, true, false, false, 0, true, "icon_06.icns", 0, false},
        // Data ready.
        {4, false, false, false, 0, true, "icon_04.icns", 0, true},
        {4, true, false, false, 1, true, "icon_06.icns", 1, true},
        {4, true, true, false, 0, true, "icon_05.icns", 0, true},
        {4, true, true, false, 1, true, "icon_07.icns", 1, true},
        // Data taken: cleared, then as the last state.
        {2, true, true, true, 1, true, "icon_03.icns", 1, false},
        {2, true, true, true, 0, true, "icon_01.icns", 0, false},
        // Not connected, reported or found out.
        {5, true, true, true, 1, true, "icon_02.icns", 0, false},
        {0, true, true, true, 1, false, "icon_02.icns", 0, false},
        {4, true, true, false, 1, false, "icon_02.icns", 0, false},
        // Not a state the icon follows.
        {6, true, true, true, 1, true, "", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " sw " << c.sw << " clip " << c.clip << " ready "
                                        << c.ready << " last " << c.last << " connected " << c.connected);
        // The outcome depends on the passed values alone, so the table needs no rig, menus or
        // daemon.
        const IconChoice got = chooseStatusIcon({c.state, c.sw, c.clip, c.ready, c.last, c.connected});
        // An empty name means the event selects no picture; in the state 6 row the last state and
        // the ready flag come back as they went in.
        EXPECT_EQ(got.name.toStdString(), c.icon);
        EXPECT_EQ(got.lastState, c.lastAfter);
        EXPECT_EQ(got.dataReady, c.readyAfter);
    }
}

TEST(KMSettings, SevenDistinctIconImagesAndTheSplashAreShipped) {
    std::vector<QImage> images;
    for (int i = 1; i <= 7; ++i) {
        // Padded to two digits with zeros, so 1 gives "icon_01.icns".
        const QIcon icon = statusIconImage(QString("icon_%1.icns").arg(i, 2, 10, QChar('0')));
        ASSERT_FALSE(icon.isNull()) << i;
        // One size and one format for all, because QImage comparison also finds images of
        // different size or format unequal, which would hide two equal pictures.
        images.push_back(icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32));
    }
    // Compares each of the 21 pairs once; a + 1 and b + 1 turn the indexes back into icon numbers
    // for the message.
    for (size_t a = 0; a < images.size(); ++a)
        for (size_t b = a + 1; b < images.size(); ++b) EXPECT_NE(images[a], images[b]) << a + 1 << " vs " << b + 1;
    // A name outside the seven must give a null icon, not some default picture.
    EXPECT_TRUE(statusIconImage("icon_08.icns").isNull());
    EXPECT_EQ(shippedSplashImage().size(), QSize(480, 300));

    // A strip of the seven, to look at.
    QImage strip(7 * 72, 72, QImage::Format_ARGB32);
    strip.fill(Qt::white);
    QPainter p(&strip);
    // A cell is 72 wide for a 64 pixel picture with a margin of 4, so the third icon (i = 2)
    // starts at x = 148.
    for (size_t i = 0; i < images.size(); ++i) p.drawImage(QPoint(static_cast<int>(i) * 72 + 4, 4), images[i]);
    p.end();
    // QImage::save does not create folders, so the output folder has to exist first.
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    EXPECT_TRUE(strip.save(QString(APP_TEST_OUTPUT_DIR) + "/macsorvel-status-icons.png"));
}

TEST(KMSettings, IconFollowsStatesAndIsSetAgainOnlyWhenNotConnected) {
    KMRig r;
    // Loading may log events of its own; the take below drops them so that the expected lists hold
    // the state changes alone.
    r.settings->loadSettings();
    r.take();
    r.settings->updateState(4);  // both in effect, control here
    // State 2 clears the waiting data, so the picture goes from icon_05 to icon_01. State 0 then
    // chooses icon_01 again and logs nothing.
    r.settings->updateState(2);
    r.settings->updateState(0);  // same image: nothing changes
    EXPECT_EQ(r.take(), (std::vector<std::string>{"icon icon_05.icns", "icon icon_01.icns"}));
    r.settings->updateState(5);
    r.settings->updateState(5);  // shown again although already shown
    EXPECT_EQ(r.take(), (std::vector<std::string>{"icon icon_02.icns", "icon icon_02.icns"}));
    r.settings->updateState(1);
    // The state passed stays 1, so the lost connection alone turns icon_03 into icon_02.
    r.proxy->connected = false;
    r.settings->updateState(1);
    EXPECT_EQ(r.take(), (std::vector<std::string>{"icon icon_03.icns", "icon icon_02.icns"}));
    // Finding no connection also resets the last state, from 1 back to 0.
    EXPECT_EQ(r.settings->lastState(), 0);
    // A daemon that cannot be reached answers as not connected.
    r.proxy->connected = true;
    // The fake was set to connected again just before, so the null proxy is the one reason left
    // for icon_02.
    r.daemonReachable = false;
    r.settings->updateState(0);
    EXPECT_EQ(r.take(), (std::vector<std::string>{"icon icon_02.icns"}));
}

TEST(KMSettings, DirectionTheDaemonReportsIsMirrored) {
    // The pairs 0/1 and 2/3 swap, because the peer's left is this side's right; values outside 0
    // to 3, such as 7 and -1, become 4.
    const std::pair<int, int> table[] = {{0, 1}, {1, 0}, {2, 3}, {3, 2}, {7, 4}, {-1, 4}};
    KMRig r;
    for (auto [sent, stored] : table) {
        r.settings->receiveSwitchToRemoteXML(sent);
        EXPECT_EQ(r.settings->remoteSwitchDirection(), stored) << sent;
    }
}

TEST(KMSettings, OffsetsPlaceTheItemsInBothMenus) {
    struct Case {
        MenuFeatures features;
        QStringList km, dockHead;
    };
    const QString pos = "Position", sw = "Disable Keyboard and Mouse Control temporarily",
                  clip = "Disable Clipboard Share temporarily", upd = "Check for new version";
    // The flags are positional. Comparing rows shows their effect: with the fourth off, "Disc",
    // "Auto share disc" and one separator leave the dock menu; with the second off, "Block Remote
    // Ferrybox" leaves both menus.
    const Case cases[] = {
        {{true, true, true, true},
         {"Ferrybox", "-", "Block Remote Ferrybox", "-", pos, "-", sw, clip, upd},
         {"Disc", "Auto share disc", "-", "-", "Ferrybox", "Block Remote Ferrybox", "-", pos, "-", sw, clip, "-", "-", upd}},
        {{true, true, true, false},
         {"Ferrybox", "-", "Block Remote Ferrybox", "-", pos, "-", sw, clip, upd},
         {"-", "Ferrybox", "Block Remote Ferrybox", "-", pos, "-", sw, clip, "-", "-", upd}},
        {{true, false, true, true},
         {"Ferrybox", "-", pos, "-", sw, clip, upd},
         {"Disc", "Auto share disc", "-", "-", "Ferrybox", pos, "-", sw, clip, "-", "-", upd}},
        {{false, false, false, false}, {pos, "-", sw, clip, "-"}, {pos, "-", sw, clip}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        // Pruning happens in the rig's constructor, so a new feature set needs a new rig.
        KMRig r(c.features);
        r.settings->loadSettings();
        EXPECT_EQ(menuTitles(r.menus.kmMenu()), c.km);
        QStringList dock = menuTitles(r.menus.dockMenu());
        // The dock menu's last four entries are not in the table and are cut off before comparing.
        EXPECT_EQ(dock.mid(0, dock.size() - 4), c.dockHead);
    }
}

TEST(KMSettings, RepeatedAddAndRemoveLeavesOneSeparatorAfterThePositionItem) {
    const MenuFeatures combos[] = {{true, true, true, true}, {true, true, true, false}, {true, false, false, true},
                                   {false, false, true, false}};
    int n = 0;
    for (const MenuFeatures& features : combos) {
        SCOPED_TRACE(n++);
        KMRig r(features);
        r.settings->loadSettings();
        AppMenus& m = r.menus;
        // Taken before any change, as the separator counts that every round below must return to.
        const QStringList km = menuTitles(m.kmMenu()), dock = menuTitles(m.dockMenu());
        for (int round = 0; round < 4; ++round) {
            // Switching and sharing off and on again, in both orders.
            if (round % 2) {
                m.removeClipboardTempOffMenuItem();
                m.removeKMSwitchMenuItems();
                // Removing an item that is already gone must not take a neighbouring separator
                // with it.
                m.removeKMSwitchMenuItems();  // twice: the second finds nothing to take
                m.addKMSwitchMenuItems();
                m.addClipboardTempOffMenuItem();
            } else {
                m.removeKMSwitchMenuItems();
                m.removeClipboardTempOffMenuItem();
                m.addClipboardTempOffMenuItem();
                m.addKMSwitchMenuItems();
                // Adding twice must not insert a second item or a second separator.
                m.addKMSwitchMenuItems();
            }
            // Counts the run of separators directly after the position item, while the totals
            // below catch one left anywhere else in the menu.
            EXPECT_EQ(separatorsAfter(m.kmMenu(), m.posMenuItem), 1);
            EXPECT_EQ(separatorsAfter(m.dockMenu(), m.posDockMenuItem), 1);
            EXPECT_EQ(menuTitles(m.kmMenu()).count("-"), km.count("-"));
            EXPECT_EQ(menuTitles(m.dockMenu()).count("-"), dock.count("-"));
        }
        // Everything off: the menus are as pruned, no separator left behind.
        r.window.switchMatrix()->selectRow(0);
        // Row 0 is "off". selectRow stands in for the click, and the update call then applies the
        // choice.
        r.settings->updateSwitchSetting();
        r.window.clipboardMatrix()->selectRow(0);
        r.settings->updateClipboardSetting();
        EXPECT_FALSE(AppMenus::present(m.kmMenu(), m.posMenuItem));
        EXPECT_FALSE(AppMenus::present(m.dockMenu(), m.tmpClipboardCtrlDockMenuItem));
        // Untouched menus with the same features give the expected count, since the number of
        // separators differs from one feature set to the next.
        QObject owner;
        AppMenus pruned("Ferrybox", &owner);
        pruned.prune(features);
        EXPECT_EQ(separators(m.kmMenu()), separators(pruned.kmMenu()));
        EXPECT_EQ(separators(m.dockMenu()), separators(pruned.dockMenu()));
    }
}

TEST(KMSettings, SwitchingOffWithHotkeyOnlyOnSendsCode17BeforeTheIconUpdate) {
    KMRig r;
    // Stored before loadSettings so that loading picks it up; this is why the position box is
    // already disabled below.
    r.pref.setUseHotkeySwitchOnly(true);
    r.settings->loadSettings();
    // Brings the icon to icon_01 first. Without a known starting picture, the later change to
    // icon_06 would not prove an update.
    r.settings->updateState(0);
    r.take();
    EXPECT_FALSE(r.window.positionCombo()->isEnabled());
    r.window.switchMatrix()->cell(0)->click();  // "Disable keyboard and mouse sharing"
    // Code 4 announces the switching change and 17 the hotkey-only setting that is cleared along
    // with it. The icon comes last, when both are stored, and is icon_06 because clipboard sharing
    // alone remains.
    EXPECT_EQ(r.take(), (std::vector<std::string>{"code 4", "code 17", "icon icon_06.icns"}));
    EXPECT_FALSE(r.pref.getKMSwitch());
    EXPECT_FALSE(r.pref.getUseHotkeySwitchOnly());
    EXPECT_FALSE(r.window.useHotkeySwitchOnlyButton()->isChecked());
    EXPECT_FALSE(r.window.useHotkeySwitchOnlyButton()->isEnabled());
    EXPECT_FALSE(r.window.hotkeyField()->isEnabled());
    // The "on" cell is disabled while hotkey-only is set, so clearing that setting must enable it
    // again or switching could not be turned back on.
    EXPECT_TRUE(r.window.switchMatrix()->cell(1)->isEnabled());
    for (QMenu* menu : {r.menus.kmMenu(), r.menus.dockMenu()}) {
        EXPECT_FALSE(AppMenus::present(menu, r.menus.posMenuItem) || AppMenus::present(menu, r.menus.posDockMenuItem));
        EXPECT_FALSE(AppMenus::present(menu, r.menus.tmpSwitchCtrlMenuItem) ||
                     AppMenus::present(menu, r.menus.tmpSwitchCtrlDockMenuItem));
    }
    // On again: back in both menus, the position box enabled (hotkey-only is off now).
    r.window.switchMatrix()->cell(1)->click();
    // No code 17 this time: hotkey-only was cleared by the first click and does not come back with
    // switching.
    EXPECT_EQ(r.take(), (std::vector<std::string>{"code 4", "icon icon_01.icns"}));
    EXPECT_TRUE(AppMenus::present(r.menus.dockMenu(), r.menus.posDockMenuItem));
    EXPECT_TRUE(r.window.positionCombo()->isEnabled());
}

// The stored value is the edge the keyboard/mouse engine switches at (0 the right, 1 the left,
// 2 the top, 3 the bottom): the box and both menus must name that side, or a person who picks
// "Left" finds the other computer beyond the right edge.
TEST(KMSettings, EachPlaceNamesTheSideTheStoredPositionSwitchesAt) {
    KMRig r;
    r.settings->loadSettings();
    const std::pair<int, const char*> sides[] = {{0, "Right"}, {1, "Left"}, {2, "Top"}, {3, "Bottom"}};
    for (const auto& [value, side] : sides) {
        SCOPED_TRACE(side);
        // Chosen by stored value, not by title, so that a wrong title for a value shows up in the
        // checks below.
        AppMenus::positionAt(r.menus.posMenu, value)->trigger();
        EXPECT_EQ(r.pref.getPCPosition(), value);
        EXPECT_EQ(r.window.positionCombo()->currentText().toStdString(), side);
        // Exactly the entry whose title is this side may be checked, in both menus; for value 2
        // that is "Top" and the other three are off.
        for (QMenu* menu : {r.menus.posMenu, r.menus.posDockMenu})
            for (QAction* a : menu->actions())
                EXPECT_EQ(a->isChecked(), a->text() == side) << a->text().toStdString();
    }
}

TEST(KMSettings, PositionFromEitherMenuOrTheBoxKeepsAllThreeInStep) {
    KMRig r;
    r.settings->loadSettings();
    r.take();
    AppMenus& m = r.menus;
    // Gives one digit per entry in menu order, so "0010" means that the third entry, position 2,
    // is the sole one checked.
    auto checked = [](QMenu* menu) {
        QString s;
        for (QAction* a : menu->actions()) s += a->isChecked() ? "1" : "0";
        return s;
    };
    EXPECT_EQ(checked(m.posMenu), "1000");
    AppMenus::positionAt(m.posDockMenu, 2)->trigger();  // as a click in the status icon's menu
    EXPECT_EQ(r.take(), std::vector<std::string>{"code 6"});
    EXPECT_EQ(r.pref.getPCPosition(), 2);
    EXPECT_EQ(checked(m.posMenu), "0010");
    EXPECT_EQ(checked(m.posDockMenu), "0010");
    EXPECT_EQ(r.window.positionCombo()->currentIndex(), 2);
    // Triggering a checkable action normally flips it, so choosing the current position again
    // could leave nothing checked.
    AppMenus::positionAt(m.posMenu, 2)->trigger();  // the chosen one again stays chosen
    EXPECT_EQ(checked(m.posMenu), "0010");
    AppMenus::positionAt(m.posMenu, 1)->trigger();
    EXPECT_EQ(checked(m.posDockMenu), "0100");
    r.window.positionCombo()->setCurrentIndex(3);
    // setCurrentIndex only moves the box; this call stores the choice and brings the menus into
    // step.
    r.settings->updatePositionSetting();
    EXPECT_EQ(checked(m.posMenu), "0001");
    EXPECT_EQ(checked(m.posDockMenu), "0001");
    EXPECT_EQ(r.pref.getPCPosition(), 3);
    // One code for choosing 2 again, one for 1 from the menu and one for 3 from the box. Moving
    // the box from code adds none, and neither does updating the other two places.
    EXPECT_EQ(r.take(), (std::vector<std::string>{"code 6", "code 6", "code 6"}));
}

TEST(KMSettings, TemporaryItemsTitlesCodesAndEnabling) {
    struct Case {
        bool sharingStored;
        bool toggleOffForNow;
        const char* title;
    };
    // The title offers the opposite of what is in effect. In the third row sharing is stored off,
    // so it loads as off for now; the toggle ends that, and the item then offers to disable.
    const Case cases[] = {
        {true, true, "Enable clipboard share"},
        {true, false, "Disable Clipboard Share temporarily"},
        {false, true, "Disable clipboard share"},  // off stored: the toggle turns "off for now" off
        {false, false, "Enable Clipboard Share temporarily"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        KMRig r;
        // Set before loadSettings, which derives the temporary state from the stored one.
        r.pref.setClipboard(c.sharingStored);
        r.settings->loadSettings();
        if (c.toggleOffForNow) r.settings->disableClipboardMenuItem();
        r.settings->validateMenuItems();
        EXPECT_EQ(r.menus.tmpClipboardCtrlMenuItem->text().toStdString(), c.title);
        EXPECT_EQ(r.menus.tmpClipboardCtrlDockMenuItem->text().toStdString(), c.title);
    }
    KMRig r;
    r.settings->loadSettings();
    r.take();
    r.menus.tmpSwitchCtrlDockMenuItem->trigger();
    // Emits the signal that Qt sends before a menu opens, so the titles are refreshed without
    // showing a menu.
    r.menus.dockMenu()->aboutToShow();
    EXPECT_EQ(r.menus.tmpSwitchCtrlMenuItem->text(), "Enable Keyboard and Mouse Control");
    r.menus.tmpSwitchCtrlMenuItem->trigger();
    r.menus.tmpClipboardCtrlMenuItem->trigger();
    r.menus.tmpClipboardCtrlDockMenuItem->trigger();
    // One code and one icon per trigger: control off 0 and on 2, clipboard off 1 and on 3. The
    // icon is icon_06 while one feature is off and icon_01 when both are back.
    EXPECT_EQ(r.take(), (std::vector<std::string>{"code 0", "icon icon_06.icns", "code 2", "icon icon_01.icns", "code 1",
                                                  "icon icon_06.icns", "code 3", "icon icon_01.icns"}));
    r.settings->validateMenuItems();
    EXPECT_EQ(r.menus.tmpSwitchCtrlMenuItem->text(), "Disable Keyboard and Mouse Control temporarily");
    EXPECT_TRUE(r.menus.tmpSwitchCtrlMenuItem->isEnabled());
    // Nothing at the far end, an Android peer, hotkey-only switching.
    r.proxy->remoteDevOn = false;
    r.settings->validateMenuItems();
    EXPECT_FALSE(r.menus.tmpSwitchCtrlDockMenuItem->isEnabled());
    EXPECT_FALSE(r.menus.tmpClipboardCtrlDockMenuItem->isEnabled());
    r.proxy->remoteDevOn = true;
    r.android = true;
    r.settings->validateMenuItems();
    EXPECT_FALSE(r.menus.tmpSwitchCtrlMenuItem->isEnabled());
    // An Android peer loses the control and position items but keeps clipboard sharing.
    EXPECT_TRUE(r.menus.tmpClipboardCtrlMenuItem->isEnabled());
    EXPECT_FALSE(r.menus.posDockMenuItem->isEnabled());
    // Reset first, so that hotkey-only is the one reason left for the disabled position item.
    r.android = false;
    r.pref.setUseHotkeySwitchOnly(true);
    r.settings->validateMenuItems();
    EXPECT_FALSE(r.menus.posMenuItem->isEnabled());
}

TEST(KMSettings, BlockRemoteItemsMoveTogether) {
    KMRig r;
    // Triggers one of the pair; the other must follow its check mark.
    r.menus.blockRemoteFSDockMenuItem->trigger();
    EXPECT_TRUE(r.menus.blockRemoteFSMenuItem->isChecked());
    EXPECT_TRUE(r.menus.blockRemoteFSDockMenuItem->isChecked());
    r.menus.blockRemoteFSMenuItem->trigger();
    EXPECT_FALSE(r.menus.blockRemoteFSMenuItem->isChecked());
    EXPECT_FALSE(r.menus.blockRemoteFSDockMenuItem->isChecked());
    // Code 20 for on and 21 for off, one per trigger: bringing the partner into step must not
    // announce the change a second time.
    EXPECT_EQ(r.proxy->codes, (std::vector<int>{20, 21}));
}

TEST(KMSettings, PreferencesControlsStoreAndAnnounce) {
    KMRig r;
    r.settings->loadSettings();
    r.take();
    PreferencesWindow& w = r.window;
    // The settings start as true, so a single click must store false.
    w.residentButton()->click();
    EXPECT_FALSE(r.pref.getResident());
    w.showConnInfoButton()->click();
    EXPECT_FALSE(r.pref.getShowConnInfo());
    w.enableAccessButton()->click();
    EXPECT_FALSE(r.pref.getEnableAccess());
    w.useHotkeySwitchOnlyButton()->click();
    EXPECT_TRUE(r.pref.getUseHotkeySwitchOnly());
    EXPECT_FALSE(w.positionCombo()->isEnabled());
    // With hotkey-only on, the "on" cell of the switching choice is locked too, not just the
    // position box.
    EXPECT_FALSE(w.switchMatrix()->cell(1)->isEnabled());
    r.settings->notifyHotkeyUpdate();
    // Five actions but three codes: two of the clicks are stored without telling the daemon. Code
    // 17 is hotkey-only and 7 the hotkey update, in the order in which they were made.
    EXPECT_EQ(r.take(), (std::vector<std::string>{"code 8", "code 17", "code 7"}));
}

TEST(KMSettings, LoadSettingsShowsTheStoredValues) {
    KMRig r;
    r.pref.setKMSwitch(false);
    r.pref.setClipboard(false);
    r.pref.setPCPosition(1);
    // 589824 is 524288 for Alt plus 65536 for Caps Lock.
    r.pref.setHotkey("589824+115:1");  // Caps Lock among the flags: the key shows in upper case
    EXPECT_EQ(r.settings->loadSettings(), 0);  // position 1: the short splash text
    // Loading changes this counter: it ends at 3 here and at 2 for the default settings below, so
    // the value depends on what was stored.
    EXPECT_EQ(r.pref.getConnInfoCount(), 3);
    EXPECT_EQ(r.window.switchMatrix()->selectedRow(), 0);
    EXPECT_EQ(r.window.clipboardMatrix()->selectedRow(), 0);
    // Sharing stored as off also loads as off for now, which the menu titles rely on.
    EXPECT_TRUE(r.settings->clipboardTmpState());
    EXPECT_FALSE(r.window.positionCombo()->isEnabled());
    EXPECT_EQ(r.window.positionCombo()->currentIndex(), 1);
    EXPECT_TRUE(r.window.hotkeyField()->text().endsWith("S")) << r.window.hotkeyField()->text().toStdString();
    // With both features off the position, control and clipboard items are gone, together with the
    // separators that belonged to them.
    EXPECT_EQ(menuTitles(r.menus.kmMenu()), (QStringList{"Ferrybox", "-", "Block Remote Ferrybox", "-", "Check for new version"}));

    KMRig full;
    EXPECT_EQ(full.settings->loadSettings(), 1);
    EXPECT_EQ(full.pref.getConnInfoCount(), 2);
}

TEST(KMSettings, KeyboardSetupRequest) {
    for (bool tick : {false, true}) {
        ControllerFixture f;
        // The fixture answers the alert with this value, so it must be set before the request.
        f.tickDoNotShowAgain = tick;
        f.preference.initSettings();
        f.controller->settings().requireKeyboardSetup();
        // ASSERT, because the next line reads element 0.
        ASSERT_EQ(f.keyboardAlerts.size(), 1u);
        EXPECT_EQ(f.keyboardAlerts[0], "If you are using Japanese keyboard in the control side, please setup keyboard type before using!");
        EXPECT_EQ(f.preference.getDisableKeyboardSetup(), tick);
        EXPECT_TRUE(f.launched.empty());  // no assistant on this computer
        f.controller->settings().requireKeyboardSetup();
        // With the box ticked the second request stays silent and the count remains 1; otherwise
        // the alert is shown again and makes 2.
        EXPECT_EQ(f.keyboardAlerts.size(), tick ? 1u : 2u);
    }
    ControllerFixture f;
    // Puts an assistant bundle in the fixture's own folder; the request then launches the
    // executable named in its property list.
    writePlist(f.dir / "CoreServices/KeyboardSetupAssistant.app",
               "<key>CFBundleExecutable</key><string>KeyboardSetupAssistant</string>");
    f.controller->settings().requireKeyboardSetup();
    ASSERT_EQ(f.launched.size(), 1u);
    EXPECT_EQ(f.launched[0].first.filename(), "KeyboardSetupAssistant");
    EXPECT_TRUE(f.launched[0].second.empty());
}

TEST(KMSettings, SplashClosesAfterItsTimeAndBringsInputBack) {
    struct Case {
        int type;
        int seconds;
        bool onPeer;
    };
    // The two types differ in display time, 5 and 10 seconds, and here also in whether control is
    // on the peer.
    for (const Case c : {Case{0, 5, false}, Case{1, 10, true}}) {
        SCOPED_TRACE(c.type);
        ControllerFixture f;
        f.startToAlive();
        f.proxy().switchToRemote = c.onPeer;
        // Drops the calls made during start-up, so the count below covers the splash alone.
        f.proxy().calls.clear();
        f.controller->showConnInfo(c.type);
        const QImage first = f.controller->connInfoView()->image();
        f.controller->showConnInfo(c.type);  // again: the same picture, no text piled on text
        EXPECT_EQ(f.controller->connInfoView()->image(), first);
        // Converted to the drawn image's format, so that a difference means drawn text and not
        // another pixel format.
        EXPECT_NE(first, shippedSplashImage().convertToFormat(QImage::Format_ARGB32));
        EXPECT_TRUE(f.controller->connInfoWnd()->isVisible());
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Half the width and height, then the full size: a 1920 by 1080 screen gives
        // "switchToRemote:4 960 540 1920 1080".
        const std::string expected = "switchToRemote:4 " + std::to_string(screen.width() / 2) + " " +
                                     std::to_string(screen.height() / 2) + " " + std::to_string(screen.width()) + " " +
                                     std::to_string(screen.height());
        // showConnInfo ran twice, so two calls are expected when control is on the peer, and none
        // when it is already here.
        EXPECT_EQ(std::count(f.proxy().calls.begin(), f.proxy().calls.end(), expected), c.onPeer ? 2 : 0);
        // Stops 100 ms short of the limit; the next step of 200 ms passes it. For type 0 that is
        // 4900 ms, still visible, and 5100 ms, closed.
        f.clock.advance(std::chrono::milliseconds(c.seconds * 1000 - 100));
        // Moving the fake clock closes nothing by itself; the scheduler has to be pumped to run
        // what is due.
        f.scheduler.pump();
        EXPECT_TRUE(f.controller->connInfoWnd()->isVisible());
        f.clock.advance(std::chrono::milliseconds(200));
        f.scheduler.pump();
        EXPECT_FALSE(f.controller->connInfoWnd()->isVisible());
    }
}

TEST(KMSettings, SplashTextIsDrawnOnACopyInTheImagesCoordinates) {
    const QImage splash = shippedSplashImage();
    // copy() makes a deep copy. A plain assignment would share the pixels and could not show that
    // the splash had been drawn on.
    const QImage pristine = splash.copy();
    // Text 150 up from the bottom edge: the title's box spans rows 50..150 from the top.
    auto inkRows = [&](const QImage& drawn, QRgb ink) {
        // Starts as an empty range. If no ink is found top stays at the image height and the check
        // for top below 80 fails.
        std::pair<int, int> rows{drawn.height(), -1};
        // A pixel counts if it has the exact ink colour and the splash did not have it there, so
        // white or black parts of the picture are left out, as are blended letter edges.
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (drawn.pixel(x, y) == ink && splash.pixel(x, y) != ink) {
                    rows.first = std::min(rows.first, y);
                    rows.second = std::max(rows.second, y);
                }
        return rows;
    };
    // 1 draws in white and 0 in black, matching the ink looked for below.
    for (int colour : {1, 0}) {
        SCOPED_TRACE(colour);
        const QImage drawn = drawConnInfo(splash, "Welcome to use Link Desk", "Connection info full", {30, 150, 420, colour});
        const auto [top, bottom] = inkRows(drawn, colour ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        EXPECT_GE(top, 50);
        EXPECT_LT(top, 80);
        EXPECT_LT(bottom, 200);  // the body's box ends 200 rows down
        // Together with the check on top, this shows ink both near the title's upper edge and well
        // below it.
        EXPECT_GT(bottom, 100);
    }
    EXPECT_EQ(splash, pristine);
    const QImage shown = drawConnInfo(splash, "Welcome to use Link Desk", "Connection info full", {30, 150, 420, 1});
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    EXPECT_TRUE(shown.save(QString(APP_TEST_OUTPUT_DIR) + "/macsorvel-splash-drawn.png"));
}

TEST(KMSettings, MenusScreenshotsAndTheStatusIconAfterDeviceIn) {
    ControllerFixture f;
    f.startToAlive();
    EXPECT_EQ(f.controller->settings().shownIcon(), "icon_02.icns");  // deviceIn: not connected yet
    // Both features are in effect with control here, so state 0 gives icon_01 and the data-ready
    // state 4 turns it into icon_05.
    f.controller->updateState(0);
    EXPECT_EQ(f.controller->settings().shownIcon(), "icon_01.icns");
    f.controller->updateState(4);
    EXPECT_EQ(f.controller->settings().shownIcon(), "icon_05.icns");
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    for (auto [menu, file] : {std::pair{f.controller->menus().kmMenu(), "macsorvel-km-menu.png"},
                              std::pair{f.controller->menus().dockMenu(), "macsorvel-status-menu.png"}}) {
        // popup returns at once, unlike exec, so the test can grab the laid-out menu and hide it
        // again.
        menu->popup(QPoint(0, 0));
        EXPECT_TRUE(menu->grab().save(QString(APP_TEST_OUTPUT_DIR) + "/" + file));
        menu->hide();
    }
    EXPECT_EQ(f.controller->menus().tmpClipboardCtrlDockMenuItem->text(), "Disable Clipboard Share temporarily");
}

TEST(KMSettings, OverTheBusTheDaemonsCallsAndTheSettingsCodes) {
    const ServiceNames names = ServiceNames::forDaemon("com.linkdesk.WendlarkDemon");
    // The second run has the daemon exit inside IsConnected, so the caller gets an error in place
    // of an answer.
    for (bool dies : {false, true}) {
        SCOPED_TRACE(dies);
        PrivateBus bus;
        ASSERT_TRUE(bus.ok());
        QProcess* daemon = bus.start(FAKE_DAEMON_PATH, dies ? QStringList{"--die-on", "IsConnected"} : QStringList{});
        // The connector is created after the daemon owns its name, so its first calls have a
        // receiver.
        ASSERT_TRUE(bus.waitForName(names.busName));
        DBusFileManagerConnector connector(bus.bus(), names);
        ControllerFixture f("", &connector);
        ControllerBusObject object(*f.controller, names);
        ASSERT_TRUE(object.registerOn(bus.bus()));
        f.controller->loadSettings();
        // The daemon's calls, made by a client nobody here wrote.
        const QString me = bus.bus().baseService();
        QProcess busctl;
        busctl.start("busctl", {"--address=" + bus.address(), "call", me, "/MainController",
                                names.sorvelHandleInterface, "UpdateState", "i", "4"});
        // The call is served by this same process, so the wait has to keep handling events; a
        // blocking wait for busctl would hold up the very answer it needs.
        ASSERT_TRUE(waitFor([&] { return busctl.state() == QProcess::NotRunning; }, 20000));
        // Over the bus the icon waits for the daemon's own answer to isConnected.
        ASSERT_TRUE(waitFor([&] { return !f.controller->settings().shownIcon().isEmpty(); }, 20000));
        // State 4 with both features on and control here gives icon_05 once the daemon says it is
        // connected. The call that is never answered counts as not connected.
        EXPECT_EQ(f.controller->settings().shownIcon(), dies ? "icon_02.icns" : "icon_05.icns");
        busctl.start("busctl", {"--address=" + bus.address(), "call", me, "/MainController",
                                names.sorvelHandleInterface, "ReceiveSwitchToRemoteXML", "i", "2"});
        ASSERT_TRUE(waitFor([&] { return busctl.state() == QProcess::NotRunning; }, 20000));
        // The sent 2 is stored mirrored as 3. This needs nothing from the daemon, so it is checked
        // in both runs.
        ASSERT_TRUE(waitFor([&] { return f.controller->settings().remoteSwitchDirection() == 3; }, 20000));
        // The daemon has exited in this run, so no settings code could reach it.
        if (dies) continue;
        // A menu choice reaches the daemon, which reads the settings back while it is told.
        AppMenus::positionAt(f.controller->menus().posDockMenu, 3)->trigger();
        QByteArray said;
        // The daemon asks for the hotkey before it answers the notification, so the application
        // must serve that call while its own is pending; otherwise the line would end in "(none)".
        ASSERT_TRUE(waitFor([&] {
            // Output is gathered over several reads, because the line may arrive in pieces.
            said += daemon->readAllStandardOutput();
            return said.contains("code 6 hotkey 524288+115:1");
        }, 20000));
        EXPECT_EQ(f.preference.getPCPosition(), 3);
    }
}
