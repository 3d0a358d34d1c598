/*
 * Drives a MainController through start-up, the cable's arrival and removal, login, sleep, updates
 * and quitting, and checks what it launches, sends to the daemon's proxy and shows. Most tests
 * build a fixture, set its fake proxy, process table or preferences, call the controller as a
 * notice would, and then read back recorded launches, alerts, quits and proxy calls. Time belongs
 * to the fixture: queued work runs on a pump and timed work on an advance of its clock, so the
 * order of setting, calling and advancing is part of each timed test. A few tests call helper
 * functions or the instance lock directly.
 */
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenu>

#include <algorithm>

#include <gtest/gtest.h>

#include "app/controller/instance_lock.hpp"
#include "controller_fixture.hpp"
#include "support/desktop_rights.hpp"

using namespace apptest;
using namespace std::chrono_literals;

// The recorded lock state survives just one combination: "-LaunchByShell" without
// "-RunFromDevice". With either a plain start or a start from the device, the state goes back to
// unlocked.
TEST(MainController, ScreenLockResetByArguments) {
    struct Case {
        QStringList args;
        bool reset;
    };
    const Case cases[] = {
        {{"MacSorvel", "-LaunchByShell"}, false},
        {{"MacSorvel", "-LaunchByShell", "-RunFromDevice"}, true},
        {{"MacSorvel"}, true},
        {{"MacSorvel", "-RunFromDevice"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        ControllerFixture f;
        // Starts from locked, so that a reset shows as a change. Starting from unlocked, a row
        // with a reset and one without would end alike.
        f.preference.setScreenLockState(true);
        f.controller->applicationDidFinishLaunching(c.args);
        EXPECT_EQ(f.preference.getScreenLockState(), !c.reset);
        // The desktop's screen saver notice writes the state.
        f.screenSaver.handler(!f.preference.getScreenLockState());
    }
}

TEST(MainController, StaleDaemonIsEndedAtStartUp) {
    ControllerFixture f;
    // Marks the daemon as already running before the controller wakes. The exact list compared
    // below also proves that it is ended once and that no other bundle is.
    f.runningBundles["com.linkdesk.WendlarkDemon"] = true;
    f.controller->awakeFromNib();
    EXPECT_EQ(f.killed, std::vector<std::string>{"com.linkdesk.WendlarkDemon"});
}

TEST(MainController, OneSharedControllerWhileItLives) {
    EXPECT_EQ(MainController::sharedMainController(), nullptr);
    {
        // The inner scope ends the controller before the last check, which shows that the shared
        // pointer is cleared on destruction and does not dangle. The first check likewise needs
        // earlier tests to have left no controller alive.
        ControllerFixture f;
        EXPECT_EQ(MainController::sharedMainController(), f.controller.get());
    }
    EXPECT_EQ(MainController::sharedMainController(), nullptr);
}

// "Check for new version" starts the update-download tool beside the application: where no
// tool ships, the person sees both items greyed out when a menu opens, and they start nothing.
TEST(MainController, CheckForNewVersionIsEnabledOnlyWithTheUpdateTool) {
    ControllerFixture f;
    AppMenus& menus = f.controller->menus();
    // Opens the menu before reading the item, because the enabled state has to match the tool's
    // presence at the moment the menu shows. It hides the menu again so that the next call opens
    // it afresh.
    auto shownEnabled = [&](QMenu* menu, QAction* item) {
        menu->popup(QPoint(0, 0));
        const bool enabled = item->isEnabled();
        menu->hide();
        return enabled;
    };
    EXPECT_TRUE(shownEnabled(menus.kmMenu(), menus.checkNewUpdateMenuItem));
    EXPECT_TRUE(shownEnabled(menus.dockMenu(), menus.checkNewUpdateDockMenuItem));

    // The tool is moved aside within the fixture's folder instead of deleted, so the same bundle
    // can be put back for the last check.
    const auto tool = f.dir / "apps/MacSorvel.app/PlugIns/Skylift.app";
    const auto away = f.dir / "Skylift.app";
    std::filesystem::rename(tool, away);
    EXPECT_FALSE(shownEnabled(menus.kmMenu(), menus.checkNewUpdateMenuItem));
    // Opened by hand and not through shownEnabled, which would hide the menu before its picture is
    // taken.
    menus.dockMenu()->popup(QPoint(0, 0));
    EXPECT_FALSE(menus.checkNewUpdateDockMenuItem->isEnabled());
    // Saving a picture does not create missing folders, so the output folder has to exist first.
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    EXPECT_TRUE(menus.dockMenu()->grab().save(QString(APP_TEST_OUTPUT_DIR) + "/macsorvel-status-menu-no-update-tool.png"));
    menus.dockMenu()->hide();
    menus.checkNewUpdateDockMenuItem->trigger();  // a disabled item does nothing
    // Calling the slot directly goes round the disabled QAction, so this tests the controller's
    // own check for the tool.
    f.controller->checkNewUpdateMenuItemSelected();  // nor does the action without the tool
    EXPECT_TRUE(f.launched.empty());

    // Putting the tool back enables the item again in the same run: its absence is not remembered.
    std::filesystem::rename(away, tool);
    EXPECT_TRUE(shownEnabled(menus.dockMenu(), menus.checkNewUpdateDockMenuItem));
}

TEST(MainController, SkyliftArgumentsAndNotices) {
    EXPECT_EQ(skyliftArguments("2.1.5.7"), std::vector<std::string>{"5"});
    EXPECT_TRUE(skyliftArguments("2.1.5").empty());
    EXPECT_TRUE(skyliftArguments("").empty());

    ControllerFixture f;
    f.controller->checkNewUpdateMenuItemSelected();
    ASSERT_EQ(f.launched.size(), 1u);
    EXPECT_EQ(f.launched[0].first.filename(), "Skylift");
    EXPECT_EQ(f.launched[0].second, std::vector<std::string>{"5"});
    // Has to equal the process id the fixture reports for the tool launched above, since an end
    // notice counts only when it comes from that process.
    const pid_t tool = 5001;

    std::ofstream(f.dir / "update.bin") << "x";
    const std::string file = (f.dir / "update.bin").string();
    std::filesystem::create_symlink(file, f.dir / "link.bin");

    // Four notices that must be ignored, each failing on one point while the others hold where
    // they can. The file itself exists, so a refusal cannot come from its absence.
    f.controller->theNotificationHandler("Skylift_End", std::nullopt, tool);                 // no path
    f.controller->theNotificationHandler("Skylift_End", file, tool + 1);                     // a stranger
    f.controller->theNotificationHandler("Skylift_End", (f.dir / "link.bin").string(), tool);  // a symlink
    f.controller->theNotificationHandler("Skylift_End", "relative.bin", tool);
    // Ten seconds spans three of the 3 s prompt periods, so a timer started by a refused notice
    // would have shown itself as a launch or a quit.
    f.scheduler.advance(f.clock, 10s);
    EXPECT_EQ(f.launched.size(), 1u);
    EXPECT_EQ(f.quits, 0);

    // Connected to a peer: the prompt comes back 3 s after each dismissal.
    f.controller->deviceIn();
    // From here the clock runs 3 s, 6 s, 9 s: one alert, a second alert, then no third because the
    // peer has gone and the update opens instead.
    f.controller->theNotificationHandler("Skylift_End", file, tool);
    // A second timer would give two alerts at the first 3 s step, where exactly one is expected.
    f.controller->theNotificationHandler("Skylift_End", file, tool);  // no second timer
    f.scheduler.advance(f.clock, 3s);
    EXPECT_EQ(f.alerts.size(), 1u);
    f.scheduler.advance(f.clock, 3s);
    EXPECT_EQ(f.alerts.size(), 2u);
    // The peer is gone: the daemon ends, the update opens, the application quits.
    f.proxy().connected = false;
    f.scheduler.advance(f.clock, 3s);
    EXPECT_EQ(f.alerts.size(), 2u);
    EXPECT_EQ(f.launched.back().first, file);
    EXPECT_EQ(f.quits, 1);
}

TEST(MainController, SleepAndWakeAroundDeviceIn) {
    ControllerFixture f;
    f.controller->applicationDidFinishLaunching({"MacSorvel"});
    // The sleep inhibitor is taken at launch, before any cable, so that the first sleep notice can
    // already be delayed.
    EXPECT_TRUE(f.power.held);
    // Before the cable: nothing to end, and wake does not relaunch.
    f.power.handler(true);
    EXPECT_FALSE(f.controller->canSendLoginCommand());
    f.power.handler(false);
    // Three seconds is past the 2 s relaunch delay measured at the end of this test, so the empty
    // list means no relaunch was scheduled, not that it is still pending.
    f.scheduler.advance(f.clock, 3s);
    EXPECT_TRUE(f.launched.empty());

    f.controller->deviceIn();
    f.scheduler.pump();
    ASSERT_NE(f.controller->watchdog(), nullptr);
    EXPECT_EQ(f.processes.launches, 1);
    // Sleep ends the daemon; the inhibitor is released at 5 s while other timers go on.
    int ticks = 0;
    // An independent timer that shows the 5 s wait does not block the scheduler: after 4.9 s it
    // has fired at 1, 2, 3 and 4 s, which makes four ticks.
    auto other = f.scheduler.schedule(1s, true, [&] { ++ticks; });
    f.power.handler(true);
    EXPECT_EQ(f.controller->watchdog(), nullptr);
    EXPECT_EQ(f.proxy().calls.back(), "terminateDemon");
    // Stops just short of the limit and then steps over it: at 4.9 s the inhibitor is still held,
    // at 5.0 s it is gone. One 5 s step would not catch a release that came too early.
    f.scheduler.advance(f.clock, 4900ms);
    EXPECT_TRUE(f.power.held);
    EXPECT_EQ(ticks, 4);
    f.scheduler.advance(f.clock, 100ms);
    EXPECT_FALSE(f.power.held);
    other.invalidate();
    // Wake takes a new inhibitor and relaunches through the launcher 2 s later.
    f.power.handler(false);
    EXPECT_TRUE(f.power.held);
    // The same two-step check for the relaunch: nothing at 1.9 s, the launcher at 2.0 s.
    f.scheduler.advance(f.clock, 1900ms);
    EXPECT_TRUE(f.launched.empty());
    f.scheduler.advance(f.clock, 100ms);
    ASSERT_EQ(f.launched.size(), 1u);
    EXPECT_EQ(f.launched[0].first.filename(), "MacSorvelShell");
}

TEST(MainController, DaemonStartAnnouncesSettingsWhileTheGettersAreServed) {
    ControllerFixture f;
    std::vector<std::string> readBack;
    // Reads a setting back from inside a notification, as a daemon would when told that something
    // changed. A getter that waited for the announcement to finish, or settings loaded after it,
    // would fail here.
    f.proxy().duringNotify = [&] { readBack.push_back(f.controller->preference().getHotkey()); };
    f.startToAlive();
    // The order of the codes matters as well as their presence. Just the first six are compared,
    // since more may follow, and the size is asserted first so that the iterator range stays
    // inside the vector.
    const std::vector<int> announce{6, 17, 4, 3, 8, 7};
    ASSERT_GE(f.proxy().codes.size(), 6u);
    EXPECT_EQ(std::vector<int>(f.proxy().codes.begin(), f.proxy().codes.begin() + 6), announce);
    EXPECT_EQ(readBack.front(), "524288+115:1");  // settings were loaded before the announcement
    EXPECT_EQ(f.proxy().calls.front(), "echo:This is Wendlark");

    // The watchdog restarts a dead daemon: a new connection and the six settings again.
    f.proxy().codes.clear();
    // Counted after the first start, so the restart has to add exactly one connection to whatever
    // the start itself needed.
    const int connects = f.connector.connects;
    f.processes.running = false;
    // Two seconds lets the watchdog notice the dead process and launch it again, bringing launches
    // to 2. The new connection then comes with the alive notice, not with the launch.
    f.scheduler.advance(f.clock, 2s);
    EXPECT_EQ(f.processes.launches, 2);
    f.controller->watchdog()->daemonIsAlive(true);
    EXPECT_EQ(f.connector.connects, connects + 1);
    EXPECT_EQ(std::vector<int>(f.proxy().codes.begin(), f.proxy().codes.begin() + 6), announce);
}

// The daemon calls back while the application's object is being registered (a new daemon
// finds the peer already active): the callbacks make no second connection from inside the
// first, and the deferred initialisation still announces the settings and logs in once.
TEST(MainController, CallbacksDuringTheConnectionMakeNoSecondOne) {
    // A run without callbacks serves as the measure: connections and codes are compared with it,
    // not with fixed numbers, so the test holds even if the normal start-up sequence changes.
    ControllerFixture plain;
    plain.startToAlive();
    ControllerFixture f;
    // Has to be set before startToAlive, because the callbacks must arrive while the first
    // connection is still being made.
    f.connector.duringConnect = [&] {
        f.controller->fileManagerRemoteDevPlugin();
        f.controller->fileManagerRemoteAppDidActive();
    };
    f.startToAlive();
    EXPECT_EQ(f.connector.connects, plain.connector.connects);
    EXPECT_EQ(std::count(f.proxy().calls.begin(), f.proxy().calls.end(), "login"), 1);
    EXPECT_EQ(f.proxy().codes, plain.proxy().codes);
}

TEST(MainController, SendLoginCommandTable) {
    struct Case {
        bool connected, remoteDevOn, didLogin, remoteLogin;
        std::vector<int> codes;
        bool loginSent;
        int os;
    };
    // Without a connection no login is sent; the code is 19 when the remote device is on and 0
    // when it is off. With a connection no code is sent, and login goes out unless this side has
    // already logged in. The remote system is known only once the remote has logged in: 0x10 in
    // those rows, 255 in the others.
    const Case cases[] = {
        {false, true, false, false, {19}, false, 255},
        {false, false, false, false, {0}, false, 255},
        {true, true, false, false, {}, true, 255},
        {true, true, true, false, {}, false, 255},
        {true, true, false, true, {}, true, 0x10},
        {true, true, true, true, {}, false, 0x10},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n++);
        ControllerFixture f;
        FakeProxy& p = f.proxy();
        p.connected = c.connected;
        p.remoteDevOn = c.remoteDevOn;
        p.didLogin = c.didLogin;
        p.remoteLogin = c.remoteLogin;
        f.controller->sendLoginCommand(p);
        EXPECT_EQ(p.codes, c.codes);
        // Counting instead of searching also catches a login sent twice.
        EXPECT_EQ(std::count(p.calls.begin(), p.calls.end(), "login"), c.loginSent ? 1 : 0);
        EXPECT_EQ(f.controller->remoteOSVersion(), c.os);
    }
}

TEST(MainController, EitherLoginOrderShowsOneSplash) {
    // The splash needs both logins, and the two notices can arrive in either order. In both
    // branches the proxy's flag is set before its notice, so a handler that asks the proxy sees
    // the state the notice reports.
    for (bool peerFirst : {true, false}) {
        SCOPED_TRACE(peerFirst);
        ControllerFixture f;
        f.startToAlive();
        FakeProxy& p = f.proxy();
        if (peerFirst) {
            p.remoteLogin = true;
            f.controller->remoteDidLoginWithName("peer");
            p.didLogin = true;
            f.controller->fileManagerDidLoginToRemote();
        } else {
            p.didLogin = true;
            f.controller->fileManagerDidLoginToRemote();
            p.remoteLogin = true;
            f.controller->remoteDidLoginWithName("peer");
        }
        // Both notices once more, now that both sides are logged in. The count must stay at 1, so
        // a repeated notice shows no second splash.
        f.controller->remoteDidLoginWithName("peer");
        f.controller->fileManagerDidLoginToRemote();
        EXPECT_EQ(f.controller->splashShowings(), 1);
        EXPECT_TRUE(f.controller->didLoginToRemote());
        EXPECT_TRUE(f.controller->connInfoWnd()->isVisible());
        f.controller->connInfoWnd()->hide();
    }
}

TEST(MainController, LoginResendsTheRecordedSwitchDirection) {
    // A direction of -1 means none is recorded, so nothing is sent again; 2 is recorded and must
    // go out once as "resend:2".
    for (int direction : {-1, 2}) {
        ControllerFixture f;
        f.startToAlive();
        f.controller->updateState(1);
        f.controller->setRemoteSwitchDirection(direction);
        // Clears what the start-up sent, so that a resend found below can only come from the login
        // notice. The state set to 1 above must survive that login too.
        f.proxy().calls.clear();
        f.controller->fileManagerDidLoginToRemote();
        EXPECT_EQ(f.controller->lastState(), 1);
        const bool resent = std::count(f.proxy().calls.begin(), f.proxy().calls.end(), "resend:2") == 1;
        EXPECT_EQ(resent, direction >= 0);
    }
}

TEST(MainController, AndroidRestrictionsAreLiftedOnUnplug) {
    ControllerFixture f;
    f.startToAlive();
    FakeProxy& p = f.proxy();
    // The system and both login flags have to be in place before the notice, which picks the
    // restrictions from them. For 0x21 no splash shows: the browser window opens at once, the
    // switch is set to hotkey only, and the three controls that would change that are disabled.
    p.os = 0x21;
    p.didLogin = true;
    p.remoteLogin = true;
    f.controller->fileManagerDidLoginToRemote();
    EXPECT_EQ(f.controller->splashShowings(), 0);
    EXPECT_TRUE(f.controller->mainWindow()->isVisible());
    EXPECT_NE(std::find(p.calls.begin(), p.calls.end(), "hotkeyOnly:1"), p.calls.end());
    auto* prefs = f.controller->preferenceWindow();
    EXPECT_FALSE(prefs->positionCombo()->isEnabled());
    EXPECT_FALSE(prefs->switchMatrix()->isEnabled());
    EXPECT_FALSE(prefs->useHotkeySwitchOnlyButton()->isEnabled());

    // Drops the codes of the start and login so that the unplug's own sequence, 19, 0, 17, can be
    // compared exactly.
    p.codes.clear();
    f.controller->fileManagerRemoteDevUnplug();
    EXPECT_EQ(p.codes, (std::vector<int>{19, 0, 17}));
    EXPECT_TRUE(prefs->positionCombo()->isEnabled());
    EXPECT_TRUE(prefs->switchMatrix()->isEnabled());
    EXPECT_TRUE(prefs->useHotkeySwitchOnlyButton()->isEnabled());
    EXPECT_FALSE(f.controller->mainWindow()->isVisible());
    // Back to 255, the value for an unknown remote, so the next peer does not inherit this one's
    // restrictions.
    EXPECT_EQ(f.controller->remoteOSVersion(), 255);
    EXPECT_TRUE(f.controller->didLoginToRemote());  // kept until a logout or offline notice
}

TEST(MainController, CableNotOpenAlertsOnlyWhenTerminatingThenQuitsOrRelaunches) {
    struct Case {
        bool terminating;
        bool resident;
        size_t alerts;
        int quits;
        size_t relaunches;
    };
    // The two flags act independently: terminating decides whether there is an alert, resident
    // decides between relaunching and quitting. With both set, {true, true, 1, 0, 1}, there is one
    // alert, no quit and one relaunch.
    const Case cases[] = {{true, false, 1, 1, 0}, {false, false, 0, 1, 0}, {true, true, 1, 0, 1}, {false, true, 0, 0, 1}};
    for (const auto& c : cases) {
        ControllerFixture f;
        f.proxy().deviceIn = false;
        f.proxy().terminating = c.terminating;
        f.controller->deviceIn();
        f.preference.setResident(c.resident);
        f.scheduler.pump();
        // The alive notice is what makes the controller ask about the cable, so the proxy's flags
        // and the resident preference have to be set before it.
        f.controller->watchdog()->daemonIsAlive(true);
        EXPECT_EQ(f.alerts.size(), c.alerts);
        EXPECT_EQ(f.quits, c.quits);
        EXPECT_EQ(f.launched.size(), c.relaunches);
        // With the cable not open, no settings are announced on the way out.
        EXPECT_TRUE(f.proxy().codes.empty());
    }
}

TEST(MainController, DaemonNotRegisteredYetIsTriedAgainAtTheNextNotice) {
    ControllerFixture f;
    // A daemon that is alive but not yet registered is no reason to quit: the proxy stays null and
    // a later call tries again. Exactly six codes at the end mean that the failed attempt
    // announced nothing.
    f.connector.registered = false;
    f.startToAlive();
    EXPECT_EQ(f.quits, 0);
    EXPECT_EQ(f.controller->remoteProxy(), nullptr);
    f.connector.registered = true;
    f.controller->deferredInitialAfterAwakingFromNib();
    EXPECT_EQ(f.proxy().codes.size(), 6u);
}

TEST(MainController, UpdateFromTheVolumeStartsItsAppThenQuits) {
    ControllerFixture f;
    TempFolder volume;
    // Written in the order b, a, so that picking A proves the bundles are sorted and not taken as
    // created.
    writePlist(volume / "b.app", "<key>CFBundleExecutable</key><string>B</string>");
    writePlist(volume / "a.app", "<key>CFBundleExecutable</key><string>A</string>");
    f.controller->setDevVolumeName(CableVolume{"Cable", volume.path()});
    f.controller->upateMacSorvel();
    ASSERT_EQ(f.launched.size(), 1u);
    EXPECT_EQ(f.launched[0].first.filename(), "A");  // sorted: "first" is stable
    EXPECT_EQ(f.launched[0].second, std::vector<std::string>{"1"});
    EXPECT_EQ(f.login.removes, 1);  // only after the volume's copy started
    EXPECT_EQ(f.quits, 1);

    TempFolder escape;
    // A link named like an application but leading out of the volume does not count as one, so the
    // search finds nothing.
    std::filesystem::create_directory_symlink(f.dir / "apps", escape / "evil.app");
    EXPECT_EQ(findAppOnVolume(escape.path()), std::nullopt);
}

// An update from the volume that finds nothing to start: a volume that is gone or cannot be
// listed leaves the application running; one without an application, or whose ".app" is no bundle, ends it.
// Either way nothing starts and the login item stays.
TEST(MainController, UpdateFromTheVolumeThatFindsNothingToStart) {
    struct Case {
        const char* volume;
        int quits;
    };
    // A volume that cannot be read keeps out a desktop user only.
    if (linkdesk::testing::ranWithDesktopRights()) return;
    for (const Case c : {Case{"missing", 0}, Case{"unreadable", 0}, Case{"empty", 1}, Case{"not a bundle", 1}}) {
        SCOPED_TRACE(c.volume);
        ControllerFixture f;
        TempFolder volume;
        std::filesystem::path mount = volume.path();
        // Points below a folder that exists, so the path is missing while the temporary folder can
        // still be cleaned up.
        if (std::string(c.volume) == "missing") mount /= "gone";
        if (std::string(c.volume) == "not a bundle") std::filesystem::create_directory(volume / "Cable.app");
        if (std::string(c.volume) == "unreadable") {
            // Created before the permissions change, since afterwards nothing can be written
            // there. With execute permission alone the folder can be entered but not listed, so
            // the application inside cannot be found.
            std::filesystem::create_directory(volume / "Cable.app");
            std::filesystem::permissions(volume.path(), std::filesystem::perms::owner_exec);
        }
        f.controller->setDevVolumeName(CableVolume{"Cable", mount});
        f.controller->upateMacSorvel();
        // Leaves time for a delayed launch or quit, so the counts below are final.
        f.scheduler.advance(f.clock, 10s);
        // Gives the permissions back before the folder is removed, which needs to list and write
        // it.
        std::filesystem::permissions(volume.path(), std::filesystem::perms::owner_all);
        EXPECT_TRUE(f.launched.empty());
        EXPECT_EQ(f.quits, c.quits);
        EXPECT_EQ(f.login.removes, 0);
    }
}

TEST(MainController, HandOffToTheVolumesLauncherUnlessALauncherOfItsVersionStartedThisCopy) {
    const QStringList fromLauncher{"MacSorvel", "-LaunchByShell", "-RunFromDevice", "-ShellVersion=1.0.0.0"};
    struct Case {
        const char* what;
        QStringList args;
        std::optional<std::string> volumeLauncher;  // its version; nullopt: no launcher there
        bool handOff;
    } cases[] = {
        {"started by hand or at login", {"MacSorvel"}, "1.0.0.0", true},
        {"relaunched by the installed launcher", {"MacSorvel", "-LaunchByShell"}, "1.0.0.0", true},
        {"the volume's launcher has just started it", fromLauncher, "1.0.0.0", false},
        {"a launcher elsewhere started it, the volume's is another", fromLauncher, "1.0.0.1", true},
        {"no launcher on the volume", fromLauncher, std::nullopt, true},
        {"neither launcher has a version",
         {"MacSorvel", "-LaunchByShell", "-RunFromDevice", "-ShellVersion="}, "", false},
        {"a launcher that names no version", {"MacSorvel", "-LaunchByShell", "-RunFromDevice"}, "1.0.0.0", true},
        {"not started by a launcher", {"MacSorvel", "-ShellVersion=1.0.0.0"}, "1.0.0.0", true},
    };
    for (const auto& c : cases) EXPECT_EQ(handOffToVolumeLauncher(c.args, c.volumeLauncher), c.handOff) << c.what;
}

// A volume whose "autorun.inf" announces more than its launcher carries: the copy that launcher
// started runs and starts its daemon instead of handing over again; a copy started otherwise
// hands over.
TEST(MainController, NoSecondHandOffToTheLauncherThatStartedThisCopy) {
    for (bool startedByIt : {true, false}) {
        SCOPED_TRACE(startedByIt);
        ControllerFixture f;
        TempFolder volume;
        // The bundle's version equals the "-ShellVersion" passed below, which is what lets the
        // controller recognise the launcher that started it.
        writePlist(volume / "MacSorvel.app", "<key>CFBundleExecutable</key><string>MacSorvelShell</string>"
                                             "<key>CFBundleShortVersionString</key><string>1.0.0.0</string>");
        // Comes before the update call, because the decision there depends on the arguments this
        // copy was started with.
        f.controller->applicationDidFinishLaunching(
            startedByIt ? QStringList{"MacSorvel", "-LaunchByShell", "-RunFromDevice", "-ShellVersion=1.0.0.0"}
                        : QStringList{"MacSorvel", "-LaunchByShell"});
        f.controller->setDevVolumeName(CableVolume{"Cable", volume.path()});
        f.controller->upateMacSorvel();
        // Runs the queued work, so that a daemon launch shows in the first case and would show in
        // the second if the hand-over failed to prevent it.
        f.scheduler.pump();
        if (startedByIt) {
            EXPECT_TRUE(f.launched.empty());
            EXPECT_EQ(f.quits, 0);
            EXPECT_NE(f.controller->watchdog(), nullptr);
            EXPECT_EQ(f.processes.launches, 1);  // the daemon
        } else {
            ASSERT_EQ(f.launched.size(), 1u);
            EXPECT_EQ(f.launched[0].first.filename(), "MacSorvelShell");
            EXPECT_EQ(f.quits, 1);
            EXPECT_EQ(f.controller->watchdog(), nullptr);
        }
    }
}

TEST(MainController, QuitAndUninstall) {
    for (bool uninstall : {false, true}) {
        ControllerFixture f;
        // Choosing quit only opens the panel; the box is read when the confirm button is clicked,
        // so it is set in between. Confirming quits either way, and the box adds one launch with
        // "-Uninstall".
        f.controller->quitMenuItemSelected();
        EXPECT_TRUE(f.controller->exitConfirmationPanel()->isVisible());
        f.controller->exitConfirmationPanel()->uninstallBox()->setChecked(uninstall);
        f.controller->exitConfirmationPanel()->confirmButton()->click();
        EXPECT_FALSE(f.controller->exitConfirmationPanel()->isVisible());
        EXPECT_EQ(f.quits, 1);
        ASSERT_EQ(f.launched.size(), uninstall ? 1u : 0u);
        if (uninstall) {
            EXPECT_EQ(f.launched[0].second, std::vector<std::string>{"-Uninstall"});
        }
    }
    // A new fixture, so the count of quits starts at zero for the cancelled case.
    ControllerFixture f;
    f.controller->quitMenuItemSelected();
    f.controller->exitConfirmationPanel()->cancelButton()->click();
    EXPECT_EQ(f.quits, 0);
}

TEST(MainController, WatchdogRelaunchShowsOneHowToWindow) {
    ControllerFixture f;
    f.controller->deviceIn();
    f.scheduler.pump();
    // Three rounds of a daemon that is lost and started again: one launch at the start plus three
    // makes the 4 checked below. The process is marked dead in each round so that the 2 s check
    // finds it gone.
    for (int i = 0; i < 3; ++i) {
        f.controller->watchdog()->daemonIsAlive(false);
        f.processes.running = false;
        f.scheduler.advance(f.clock, 2s);
    }
    EXPECT_EQ(f.processes.launches, 4);
    EXPECT_TRUE(f.controller->howToWindow()->isVisible());
    EXPECT_EQ(f.controller->howToWindow()->x(), 10);
    EXPECT_NE(f.controller->howToWindow()->detailLabel()->text().indexOf("Link Desk"), -1);
    // The repeated failures must reuse one window, and the next alive notice takes it away.
    EXPECT_EQ(QApplication::topLevelWidgets().count(f.controller->howToWindow()), 1);
    f.controller->watchdog()->daemonIsAlive(true);
    EXPECT_FALSE(f.controller->howToWindow()->isVisible());
}

TEST(InstanceLock, OneCopyPerProgramPath) {
    TempFolder dir;
    auto first = InstanceLock::acquire(dir.path(), "com.linkdesk.MacSorvel", "/opt/a/MacSorvel.app/MacSorvel");
    ASSERT_TRUE(first);
    // The second attempt comes from the same process, so the lock has to exclude its own process
    // too, not just others. It is refused for as long as "first" is held.
    EXPECT_FALSE(InstanceLock::acquire(dir.path(), "com.linkdesk.MacSorvel", "/opt/a/MacSorvel.app/MacSorvel"));
    // Case matters, and a copy on the cable's volume is another program.
    EXPECT_TRUE(InstanceLock::acquire(dir.path(), "com.linkdesk.MacSorvel", "/opt/A/MacSorvel.app/MacSorvel"));
    EXPECT_TRUE(InstanceLock::acquire(dir.path(), "com.linkdesk.MacSorvel", "/media/disc/MacSorvel.app/MacSorvel"));
    // Letting go of the lock makes the path free again, so a copy that has ended does not block
    // the next one.
    first.reset();
    EXPECT_TRUE(InstanceLock::acquire(dir.path(), "com.linkdesk.MacSorvel", "/opt/a/MacSorvel.app/MacSorvel"));
}

TEST(MainController, UpdatePromptNeverStacksOverAnotherModal) {
    ControllerFixture f;
    // The tool has to be launched first: the notice below is accepted because it carries that
    // process's id, and the file exists by then.
    f.controller->checkNewUpdateMenuItemSelected();
    std::ofstream(f.dir / "update.bin") << "x";
    f.controller->deviceIn();
    f.controller->theNotificationHandler("Skylift_End", (f.dir / "update.bin").string(), 5001);
    QDialog other;
    other.setModal(true);
    // Shown and not executed, so the test goes on while the dialog is modal.
    other.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &other);
    // Three prompt periods pass under the dialog. Afterwards one more period brings one alert, so
    // the skipped prompts are dropped and do not pile up.
    f.scheduler.advance(f.clock, std::chrono::seconds(9));
    EXPECT_TRUE(f.alerts.empty());
    other.hide();
    f.scheduler.advance(f.clock, std::chrono::seconds(3));
    EXPECT_EQ(f.alerts.size(), 1u);
}

// A copy cut off when the far end goes is told at once; when the cable leaves this computer
// the application relaunches, so the record waits and the next start tells it, once.
TEST(MainController, ACutOffCopyIsToldNowOrByTheNextStart) {
    CutCopyRecord cut;
    cut.download = true;
    cut.expected = 10;
    cut.fileArrived("/home/ann/Dropped/a.txt");
    // Built by the function that words the alert, so the test can count this one message among any
    // others without fixing its text.
    const std::string told = cutCopyMessage(cut, {}).toStdString();
    {
        ControllerFixture f;
        f.startToAlive();
        // Plays the part of a copy window that is closed with its copy unfinished. It is set
        // before the unplug, which is what calls it.
        f.controller->setCopyWindowsCloser([&] { f.controller->copyWasCutOff(cut); });
        f.controller->fileManagerRemoteDevUnplug();
        f.scheduler.pump();
        EXPECT_EQ(std::count(f.alerts.begin(), f.alerts.end(), told), 1);
        EXPECT_FALSE(loadCutCopyRecord(f.cutCopyFile()));
    }
    ControllerFixture f;
    // Resident makes the removal end in a relaunch, and that is the case in which the alert is
    // held back and the record written.
    f.preference.setResident(true);
    f.startToAlive();
    f.controller->setCopyWindowsCloser([&] { f.controller->copyWasCutOff(cut); });
    f.controller->fileManagerDeviceDidRemove();
    f.scheduler.pump();
    EXPECT_EQ(f.launched.size(), 1u);  // the relaunch
    EXPECT_EQ(std::count(f.alerts.begin(), f.alerts.end(), told), 0);
    EXPECT_EQ(loadCutCopyRecord(f.cutCopyFile()), cut);
    // The next start, beside the record.
    ControllerFixture next;
    // The second fixture has its own record file, so the record is carried over, and before the
    // start, which is when it is looked for.
    ASSERT_TRUE(saveCutCopyRecord(next.cutCopyFile(), *loadCutCopyRecord(f.cutCopyFile())));
    next.startToAlive();
    next.scheduler.pump();
    EXPECT_EQ(std::count(next.alerts.begin(), next.alerts.end(), told), 1);
    // Asking again tells nothing more, because the record was removed once its alert had been
    // dismissed.
    next.controller->tellCutCopy();
    EXPECT_EQ(std::count(next.alerts.begin(), next.alerts.end(), told), 1);
    EXPECT_FALSE(loadCutCopyRecord(next.cutCopyFile()));
}

// An alert that a quit closes (the session ends, a relaunch ends this copy) has told nobody:
// the record stays for the next start.
TEST(MainController, ACutOffCopyAlertClosedByAQuitIsToldAgain) {
    CutCopyRecord cut;
    cut.expected = 3;
    ControllerFixture f;
    ASSERT_TRUE(saveCutCopyRecord(f.cutCopyFile(), cut));
    f.controller->awakeFromNib();
    f.controller->applicationDidFinishLaunching({"MacSorvel"});
    // The order is the point: the start's look for a record is still queued, so its alert opens
    // after the quit has begun and is closed by it. One alert is counted, yet the record remains,
    // so showing the alert is not enough to delete it.
    f.controller->handleQuitEvent();  // before the start's look, whose alert the quit then ends
    f.scheduler.pump();
    EXPECT_EQ(f.alerts.size(), 1u);
    EXPECT_EQ(loadCutCopyRecord(f.cutCopyFile()), cut);
}
