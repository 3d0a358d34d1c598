/*
 * Tests BrowserPanels, which ties the browser window to its View menu, its view options panel, the
 * mini panel and the check that asks the peer whether it blocks access. Actions are called on the
 * panels object, settings travel through a shared UserDefaultsController, and the peer is played
 * by callbacks and by direct calls to the reply method. Time comes from a fake clock, so the wait
 * for an answer passes without sleeping. The shipped strings are also rendered through the whole
 * controller to see that their placeholders get filled.
 */
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "app/browser/browser_panels.hpp"
#include "app/settings/user_defaults_controller.hpp"
#include "platform/core/clock.hpp"
#include "controller_fixture.hpp"
#include "temp_folder.hpp"

using namespace macsorvel;
using namespace std::chrono_literals;

namespace {

// Reads the table the program ships, from a path set by the build, so that a change in its wording
// is tested as users will see it.
StringsTable shippedEnglish() {
    std::ifstream in(ENGLISH_STRINGS_FILE);
    std::stringstream text;
    text << in.rdbuf();
    return StringsTable::parse(text.str());
}

// Member order matters here: the controller refers to the defaults and the scheduler to the clock,
// so these are built first. The panels come last and are destroyed first, while the window,
// controller and scheduler they were given still exist.
struct PanelsFixture {
    TempFolder dir;
    plat::UserDefaults defaults{"panels-test", dir.path()};
    UserDefaultsController controller{defaults};
    plat::FakeClock clock;
    Scheduler scheduler{clock};
    BrowserWindow window;
    int checks = 0;
    bool android = false;
    std::vector<std::pair<QString, QString>> alerts;
    std::unique_ptr<BrowserPanels> panels;

    explicit PanelsFixture(bool enableBlockRemote = true) {
        // Registered before the window attaches, so that it finds values for these keys. icon_size
        // and keepMiniPanelOnTop are left out, and tests that need them set them.
        defaults.registerDefaults({{"shows_date_modified_column", true}, {"shows_date_created_column", false},
                                   {"shows_size_column", true}, {"shows_kind_column", true},
                                   {"list_mode_text_size", 12.0}, {"sidebar_width", 200.0}});
        window.attachDefaults(&controller);
        BrowserPanelsDeps deps;
        deps.scheduler = &scheduler;
        // The three placeholders are numbered, as a translation may reorder them. In the alert
        // test all three become the bridge window name, not the product name, which serves as the
        // alert's title.
        deps.strings = StringsTable(std::map<std::string, std::string>{
            {"Fail to open Ferrybox", "%1$@ is blocked. Allow %2$@ on the other computer to use %3$@."}});
        deps.productName = "Wendlark";
        deps.bridgeWindowName = "Ferrybox";
        deps.enableBlockRemote = enableBlockRemote;
        // The callbacks hold this, so a test can change android after construction and the next
        // check sees it. For the same reason the fixture has to stay at the address where it was
        // built.
        deps.peerIsAndroid = [this] { return android; };
        deps.checkBridgeBlockStatus = [this] { ++checks; };
        deps.alert = [this](const QString& t, const QString& m) { alerts.emplace_back(t, m); };
        panels = std::make_unique<BrowserPanels>(window, &controller, std::move(deps));
    }
    // Moves the time first and then runs what has fallen due. Pumping first would leave a timer
    // that expires within d waiting for a later call.
    void advance(plat::Clock::duration d) {
        clock.advance(d);
        scheduler.pump();
    }
};

// Creates the folder when needed, because saving an image does not create missing folders and
// would fail.
QString outputFile(const char* name) {
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    return QString(APP_TEST_OUTPUT_DIR) + "/" + name;
}

}  // namespace

TEST(BrowserPanels, ValidationTable) {
    // Each row starts from a copy of this state, a visible main window with the other fields at
    // their defaults, so its setter shows just what makes the difference.
    ValidationState base;
    base.mainWindowVisible = true;
    base.bridgeWindowName = "Ferrybox";
    using S = ValidationState;
    // Toggle titles name what a click will do next, so an open drawer reads "Hide Dock". Paste
    // shows how conditions combine: it needs files on the pasteboard and a path, and
    // clipboardDataReady disables it even then. The status bar item needs a hidden toolbar as well
    // as a visible window.
    const struct {
        const char* action;
        std::function<void(S&)> set;
        bool enabled;
        const char* title;  // "" = unchanged
    } rows[] = {
        {"toggleViewOptions:", [](S&) {}, true, "Show View Options"},
        {"toggleViewOptions:", [](S& s) { s.viewOptionsVisible = true; }, true, "Hide View Options"},
        {"toggleViewOptions:", [](S& s) { s.mainWindowVisible = false; }, false, "Show View Options"},
        {"toggleDrawer:", [](S& s) { s.drawerOpen = true; }, true, "Hide Dock"},
        {"toggleDrawer:", [](S&) {}, true, "Show Dock"},
        {"togglePathBar:", [](S& s) { s.pathBarShown = false; }, true, "Show Path Bar"},
        {"togglePathBar:", [](S&) {}, true, "Hide Path Bar"},
        {"toggleStatusBar:", [](S&) {}, false, "Hide Status Bar"},
        {"toggleStatusBar:", [](S& s) { s.toolbarShown = false; s.statusBarShown = false; }, true, "Show Status Bar"},
        {"toggleStatusBar:", [](S& s) { s.toolbarShown = false; s.mainWindowVisible = false; }, false, "Hide Status Bar"},
        {"refresh:", [](S& s) { s.mainWindowVisible = false; }, false, ""},
        {"newFolder:", [](S&) {}, true, ""},
        {"removeSelectedFiles:", [](S&) {}, false, ""},
        {"removeSelectedFiles:", [](S& s) { s.selectedCount = 1; }, true, ""},
        {"paste:", [](S& s) { s.pasteboardHasFiles = true; s.hasPath = true; }, true, ""},
        {"paste:", [](S& s) { s.pasteboardHasFiles = true; }, false, ""},
        {"paste:", [](S& s) { s.pasteboardHasFiles = true; s.hasPath = true; s.clipboardDataReady = true; }, false, ""},
        {"paste:", [](S& s) { s.hasPath = true; }, false, ""},
        {"orderFrontMainWindow:", [](S& s) { s.mainWindowVisible = false; }, false, "Ferrybox"},
        {"orderFrontMainWindow:", [](S& s) { s.didLoginToRemote = true; }, true, "Ferrybox"},
        {"disableSwitchMenuItem:", [](S& s) { s.remoteDevOn = true; }, true, "Disable Keyboard and Mouse Control temporarily"},
        {"disableSwitchMenuItem:", [](S& s) { s.remoteDevOn = true; s.switchTmpState = true; }, true,
         "Enable Keyboard and Mouse Control"},
        {"disableSwitchMenuItem:", [](S& s) { s.remoteDevOn = true; s.peerIsAndroid = true; }, false,
         "Disable Keyboard and Mouse Control temporarily"},
        {"disableClipboardMenuItem:", [](S&) {}, false, ""},
        {"posMenuItemSelected:", [](S&) {}, true, ""},
        {"posDockMenuItemSelected:", [](S& s) { s.useHotkeySwitchOnly = true; }, false, ""},
        {"openSelectedFiles:", [](S& s) { s.selectedCount = 2; }, false, ""},
        {"openDocument:", [](S& s) { s.selectedCount = 2; s.selectionHasFile = true; }, true, ""},
        {"about:", [](S& s) { s.mainWindowVisible = false; }, true, ""},
    };
    for (const auto& r : rows) {
        ValidationState s = base;
        r.set(s);
        const Validation v = validateUserInterfaceItem(r.action, s);
        EXPECT_EQ(v.enabled, r.enabled) << r.action << " " << r.title;
        // A missing title becomes the empty string here, so a row with "" fails if validation
        // starts to set a title for that action.
        EXPECT_EQ(v.title.value_or(""), QString(r.title)) << r.action;
    }
}

TEST(BrowserPanels, ViewMenuFollowsTheWindow) {
    PanelsFixture f;
    f.window.show();
    f.window.setIsDrawerOpened(true);
    // Looks actions up by their selector property, since validation rewrites the visible text.
    auto byselector = [&](const char* s) {
        for (QAction* a : f.panels->viewMenu()->actions())
            if (a->property("selector").toString() == s) return a;
        return static_cast<QAction*>(nullptr);
    };
    f.panels->validateActions(f.panels->viewMenu()->actions());
    EXPECT_EQ(byselector("toggleDrawer:")->text(), "Hide Dock");
    EXPECT_FALSE(byselector("toggleStatusBar:")->isEnabled());
    byselector("toggleToolbarShown:")->trigger();
    byselector("toggleViewOptions:")->trigger();
    // Titles and enabled states are checked after a fresh validation, as a menu would do before it
    // opens. With the toolbar now hidden, the status bar item becomes usable and offers to show
    // the bar.
    f.panels->validateActions(f.panels->viewMenu()->actions());
    EXPECT_TRUE(byselector("toggleStatusBar:")->isEnabled());
    EXPECT_EQ(byselector("toggleStatusBar:")->text(), "Show Status Bar");
    EXPECT_EQ(byselector("toggleViewOptions:")->text(), "Hide View Options");
    f.window.hide();
    f.panels->validateActions(f.panels->viewMenu()->actions());
    EXPECT_FALSE(byselector("refresh:")->isEnabled());
}

TEST(BrowserPanels, ViewOptionsWriteTheDefaultsTheBrowserFollows) {
    PanelsFixture f;
    ViewOptionsPanel* options = f.panels->viewOptionsPanel();
    ASSERT_TRUE(options->columnBox("shows_size_column")->isChecked());
    EXPECT_FALSE(options->columnBox("shows_date_created_column")->isChecked());

    // click() emits clicked as a user's press does, which setChecked() would not. The new value
    // must reach both the stored default and the window's columns.
    options->columnBox("shows_date_created_column")->click();
    EXPECT_TRUE(f.controller.boolean("shows_date_created_column"));
    EXPECT_TRUE(f.window.visibleColumns().contains("date_created_column"));
    options->columnBox("shows_size_column")->click();
    EXPECT_FALSE(f.window.visibleColumns().contains("size_column"));

    options->largeIcons()->click();
    EXPECT_EQ(f.controller.integer("icon_size"), 1);
    // icon_size 1 stands for large icons with rows 32 high; the value 0 set further down brings
    // back small icons and a height of 16.
    EXPECT_EQ(f.window.rowHeight(), 32);
    options->textSize()->setCurrentIndex(options->textSize()->findData(14));
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex(), so the
    // test has to send it by hand.
    emit options->textSize()->activated(options->textSize()->currentIndex());
    EXPECT_EQ(f.controller.real("list_mode_text_size"), 14);
    EXPECT_EQ(f.window.listing().textSize(), 14);

    // A change made elsewhere shows in the panel too.
    f.controller.setInteger("icon_size", 0);
    f.controller.setBoolean("shows_kind_column", false);
    EXPECT_TRUE(options->smallIcons()->isChecked());
    EXPECT_FALSE(options->columnBox("shows_kind_column")->isChecked());
    EXPECT_EQ(f.window.rowHeight(), 16);

    f.panels->toggleViewOptions();
    options->adjustSize();
    ASSERT_TRUE(options->grab().save(outputFile("view_options_panel.png")));
    f.panels->toggleViewOptions();
    EXPECT_FALSE(options->isVisible());
}

// Opening the browser first asks the peer whether it blocks access. An answer of false shows the
// window; an answer of true, or two seconds of silence, gives one alert instead. For an Android
// peer, or with the feature off, nothing is asked and the window opens at once.
TEST(BrowserPanels, BlockStatusCheck) {
    const struct {
        const char* what;
        bool android, enableBlockRemote;
        std::function<void(PanelsFixture&)> then;
        int checks;
        bool shown;
        int alerts;
    } rows[] = {
        {"clear", false, true, [](PanelsFixture& f) { f.panels->fileManagerRemoteReplyBlockBridgeStatus(false); }, 1, true, 0},
        {"blocked", false, true, [](PanelsFixture& f) { f.panels->fileManagerRemoteReplyBlockBridgeStatus(true); }, 1, false, 1},
        {"no answer", false, true, [](PanelsFixture& f) { f.advance(2s); }, 1, false, 1},
        {"late answer after the alert", false, true,
         [](PanelsFixture& f) {
             // The alert at two seconds ends the check, so an answer that arrives afterwards must
             // neither open the window nor add a second alert.
             f.advance(2s);
             f.panels->fileManagerRemoteReplyBlockBridgeStatus(false);
             f.advance(10s);
         },
         1, false, 1},
        {"answer just in time", false, true,
         [](PanelsFixture& f) {
             // 1.9 seconds is still inside the two second limit. The further ten seconds show that
             // the answer cancelled the timeout, which would otherwise raise an alert over the
             // open window.
             f.advance(1900ms);
             f.panels->fileManagerRemoteReplyBlockBridgeStatus(false);
             f.advance(10s);
         },
         1, true, 0},
        {"Android peer", true, true, [](PanelsFixture&) {}, 0, true, 0},
        {"feature off", false, false, [](PanelsFixture&) {}, 0, true, 0},
    };
    for (const auto& r : rows) {
        PanelsFixture f(r.enableBlockRemote);
        f.android = r.android;
        f.panels->orderFrontMainWindow();
        // Rows that expect no check are exempt, because their window is meant to be visible
        // already.
        EXPECT_FALSE(f.window.isVisible() && r.checks > 0) << r.what << ": nothing shows before the answer";
        r.then(f);
        EXPECT_EQ(f.checks, r.checks) << r.what;
        EXPECT_EQ(f.window.isVisible(), r.shown) << r.what;
        EXPECT_FALSE(f.panels->blockStatusPending()) << r.what;
        // Must be an ASSERT: the lines below read the first alert, which does not exist when the
        // count is wrong.
        ASSERT_EQ(static_cast<int>(f.alerts.size()), r.alerts) << r.what;
        if (r.alerts) {
            EXPECT_EQ(f.alerts[0].first, "Wendlark");
            EXPECT_EQ(f.alerts[0].second, "Ferrybox is blocked. Allow Ferrybox on the other computer to use Ferrybox.");
        }
        if (r.shown) {
            EXPECT_EQ(f.window.windowTitle(), "Ferrybox") << r.what;
        }
    }
}

TEST(BrowserPanels, ZoomSwitchesBetweenBrowserAndMiniPanel) {
    PanelsFixture f(false);
    f.window.resize(800, 500);
    f.window.move(100, 120);
    f.panels->orderFrontMainWindow();
    ASSERT_TRUE(f.window.isVisible());
    // Read after the window is shown, since a window system may place it elsewhere than move()
    // asked.
    const QPoint mainAt = f.window.pos();

    // The zoom button of the browser window opens the mini panel at the desktop button.
    f.window.setWindowState(Qt::WindowMaximized);
    // The switch may need the event loop to run, so this polls for up to five seconds before the
    // checks that follow.
    QTRY_VERIFY_WITH_TIMEOUT(f.panels->miniPanel()->isVisible(), 5000);
    EXPECT_FALSE(f.window.isVisible());
    EXPECT_FALSE(f.window.windowState() & Qt::WindowMaximized);
    const QWidget* button = f.window.desktopButton();
    // Distance from the button's bottom edge to the window's. Say the window is at y 120 and 500
    // high, and the button ends at 480: the distance is 20, and the mini panel must end at 620 -
    // (20 - 8) = 608, eight below the button's own edge at 600.
    const int fromBottom = f.window.height() - (button->mapTo(&f.window, QPoint(0, 0)).y() + button->height());
    MiniPanel* mini = f.panels->miniPanel();
    EXPECT_EQ(mini->x(), mainAt.x());
    EXPECT_EQ(mini->y() + mini->height(), mainAt.y() + f.window.height() - (fromBottom - 8));

    // And back: the browser window returns where it was.
    emit mini->zoomRequested();
    EXPECT_TRUE(f.window.isVisible());
    EXPECT_FALSE(mini->isVisible());
    EXPECT_EQ(f.window.pos(), mainAt);

    // The last one closed decides what the browser item opens next time.
    f.panels->showMiniPanel();
    mini->close();
    EXPECT_TRUE(f.panels->wasMiniPanel());
    f.panels->orderFrontMainWindow();
    EXPECT_TRUE(mini->isVisible());
    // Hiding both windows this way leaves the remembered choice alone, unlike closing the browser
    // window further down, which resets it.
    f.panels->orderOutAndCleanMainWindow();
    EXPECT_TRUE(f.panels->wasMiniPanel());
    EXPECT_FALSE(mini->isVisible());
    f.panels->showMainPanel();
    f.window.close();
    EXPECT_FALSE(f.panels->wasMiniPanel());

    mini->show();
    ASSERT_TRUE(mini->grab().save(outputFile("mini_panel.png")));
}

// Every shipped text whose translation numbers its placeholders is rendered the way the
// program shows it, and reads with its values in place. A new text of that kind needs a row.
TEST(BrowserPanels, NumberedTextsOfTheShippedTableShowTheirValues) {
    using Render = std::function<QString(apptest::ControllerFixture&)>;
    // The number beside each rendering is how often "Ferrybox" must occur once the values are in,
    // here one for each of the three placeholders.
    const std::map<std::string, std::pair<Render, int>> shown = {
        // The peer blocks access: the alert the browser item gives instead of the window.
        {"Fail to open Ferrybox",
         {[](apptest::ControllerFixture& f) {
              // The order matters: this call puts the question, and the reply on the next line, 1
              // for blocked, answers it and produces the alert.
              f.controller->orderFrontMainWindow();
              f.controller->fileManagerRemoteReplyBlockBridgeStatus(1);
              return f.alerts.empty() ? QString() : QString::fromStdString(f.alerts.back());
          },
          3}},
    };
    const StringsTable english = shippedEnglish();
    const std::regex numbered("%[0-9]+\\$@");
    int rendered = 0;
    for (const auto& [key, value] : english.entries()) {
        // Picks texts with numbered placeholders such as %1$@; a plain %@ does not match and is
        // passed over.
        if (!std::regex_search(value, numbered)) continue;
        SCOPED_TRACE(key);
        const auto row = shown.find(key);
        // Stops at a text with no row, before the end iterator would be dereferenced below.
        ASSERT_NE(row, shown.end()) << "no rendering of this text is checked";
        apptest::ControllerFixture f("", nullptr, english);
        const QString text = row->second.first(f);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains('%')) << text.toStdString();
        EXPECT_FALSE(text.contains("$@")) << text.toStdString();
        EXPECT_EQ(text.count("Ferrybox"), row->second.second) << text.toStdString();
        ++rendered;
    }
    // Catches the opposite gap: a row whose key has left the shipped table is never reached by the
    // loop, so the count comes out short.
    EXPECT_EQ(rendered, static_cast<int>(shown.size()));
}

// The mini panel floats over other windows only when the user's setting asks for it.
TEST(BrowserPanels, MiniPanelKeepsOnTopByTheSetting) {
    {
        PanelsFixture f(false);
        EXPECT_FALSE(f.panels->miniPanel()->keepsOnTop()) << "no setting: an ordinary window";
        f.panels->showMiniPanel();
        ASSERT_TRUE(f.panels->miniPanel()->isVisible());
        f.controller.setBoolean("keepMiniPanelOnTop", true);
        EXPECT_TRUE(f.panels->miniPanel()->keepsOnTop());
        // Qt hides a widget when its window flags change, so the panel has to be shown again after
        // the switch.
        EXPECT_TRUE(f.panels->miniPanel()->isVisible()) << "still shown once its flags change";
        f.controller.setBoolean("keepMiniPanelOnTop", false);
        EXPECT_FALSE(f.panels->miniPanel()->keepsOnTop());
    }
    // Read at start too.
    PanelsFixture f(false);
    f.controller.setBoolean("keepMiniPanelOnTop", true);
    BrowserWindow window;
    // The setting is already true at this point, so no change notice can help: the constructor has
    // to read it. It must also cope with empty deps, without a scheduler or callbacks.
    BrowserPanels next(window, &f.controller, {});
    EXPECT_TRUE(next.miniPanel()->keepsOnTop());
}
