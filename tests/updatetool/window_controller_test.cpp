/*
 * Checks the decisions of the window controller without any window: scenes, alerts, polling, the
 * choice of application to start, and the end of the tool. A recording interface turns each call
 * into a line of text, so a test compares whole sequences and catches a wrong order as well as a
 * missing step. Tests script the library and the host, start a controller, then post notices or
 * advance the fake clock. The device list has to be changed before the notice is posted, since the
 * controller reads it while handling the notice.
 */
#include "updatetool/window_controller.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "platform/core/log.hpp"

#include "fake_qor_library.hpp"

using namespace qortool;
using namespace std::chrono_literals;
namespace plist = plat::plist;

namespace {

// Writes each call as one line into events, in the order of arrival, and opens nothing. An alert
// returns at once unless duringAlert has something to run.
class RecordingUi : public QorToolUi {
public:
    std::vector<std::string> events;
    // The user's reply to the start notice; false makes the tool end before it does anything else.
    bool noticeAnswer = true;
    // Runs while the first alert is open, as the nested event loop of a modal alert would.
    std::function<void()> duringAlert;
    // openAlerts rises on entry and falls on return, so an alert raised from within another brings
    // mostOpenAlerts to 2.
    int openAlerts = 0, mostOpenAlerts = 0;
    bool releaseNotice(const std::string&) override { events.push_back("notice"); return noticeAnswer; }
    void alert(AlertStyle, const std::string& text) override {
        events.push_back("alert " + text);
        mostOpenAlerts = std::max(mostOpenAlerts, ++openAlerts);
        // The hook is emptied before it runs, so an alert raised from inside it, or a later one,
        // does not run it again.
        if (auto during = std::exchange(duringAlert, {})) during();
        --openAlerts;
    }
    void showCustomWindow() override { events.push_back("show"); }
    void changeScene(int scene) override { events.push_back("scene " + std::to_string(scene)); }
    void resetProgress() override { events.push_back("reset"); }
    // The value is cut to a whole number, and the text is added when there is one: 10.0 with a
    // text gives "progress 10 ISO burning ...", 100.0 without one gives "progress 100".
    void changeProgress(double p, const std::optional<std::string>& text) override {
        events.push_back("progress " + std::to_string(int(p)) + (text ? " " + *text : ""));
    }
    void startUncertainProgress(const std::string& text) override { events.push_back("block " + text); }
    void showApplicationNotStarted(const std::string& text) override { events.push_back("not started " + text); }
    void terminate() override { events.push_back("terminate"); }
};

// Holds the world around the controller. start may be called repeatedly in one test; library
// answers, events and recorded paths carry over until the test resets them.
class UpdateToolTest : public ::testing::Test {
protected:
    UpdateToolTest() : scheduler(clock) {}

    // Builds a controller with a standard configuration and wakes it. Entries in extra replace
    // standard ones by key, so a test names just what differs; imagePresent = false hides the
    // image file.
    void start(plist::Dict extra = {}, bool imagePresent = true) {
        macsorvel::Bundle tool;
        tool.dir = "/tool/QorVEVO.app";
        tool.info = {{"UI Bundle Identifier", std::string("org.example.ui")},
                     {"Demon Bundle Identifier", std::string("org.example.demon")},
                     {"Application Path", std::string("~/Apps/MacSorvel.app")}};
        for (auto& [k, v] : extra) tool.info[k] = v;
        QorToolHost host;
        // The identifier is recorded whether or not a program was running. The returned paths are
        // those of the ended programs, from which the controller later picks what to start again.
        host.killByBundleId = [this](const std::string& id) {
            kills.push_back(id);
            auto it = running.find(id);
            return it == running.end() ? std::vector<std::filesystem::path>{} : it->second;
        };
        host.moveToTrash = [this](const std::filesystem::path& p) { trashed.push_back(p); };
        host.removeLoginItem = [this](const std::string& name) { loginItemsRemoved.push_back(name); };
        host.launchApplication = [this](const std::filesystem::path& p) {
            launched.push_back(p);
            return !unstartable.count(p);
        };
        // imagePresent is captured by value because this function outlives start. The image
        // matches in any folder, while other files must be listed in existing with their exact
        // path.
        host.exists = [this, imagePresent](const std::filesystem::path& p) {
            return (imagePresent && p.filename() == "NOR.ISO") || existing.count(p);
        };
        // Stands for "~" in configured paths, so "~/Apps/MacSorvel.app" becomes
        // /home/u/Apps/MacSorvel.app.
        host.home = "/home/u";
        controller = std::make_unique<QorWindowController>(tool, library, ui, host, scheduler, center);
        controller->awakeFromNib();
        scheduler.pump();
    }
    // The notice is delivered before this returns, so its effect can be checked on the next line.
    // While an alert is open, the controller keeps it back until the answer.
    void post(const std::string& name, const char* object, plist::Dict info = {}) {
        center.post(name, object, std::move(info));
        scheduler.pump();
    }
    void device(const std::string& name) { post(name, "QorTransporter"); }
    void burner(const std::string& name, plist::Dict info = {}) { post(name, "com.qor.UT.Burner", std::move(info)); }
    void advance(plat::Clock::duration d) { scheduler.advance(clock, d); }
    // Scene 1 with device 7, then the far end becomes free: scene 2.
    void toBurning() {
        library.devices = {7};
        start();
        // The far end turns free after the start, and the first poll comes two seconds later, so
        // one advance reaches scene 2.
        library.remoteOn = 0;
        advance(2s);
        ASSERT_EQ(controller->currentScene(), 2);
        // Drops the lines of the start, so that a test's expected list begins with what happens in
        // scene 2.
        ui.events.clear();
    }

    plat::FakeClock clock;
    macsorvel::Scheduler scheduler;
    plat::NotificationCenter center;
    FakeLibrary library;
    RecordingUi ui;
    std::vector<std::string> kills;
    // Bundle identifiers with programs to end.
    std::map<std::string, std::vector<std::filesystem::path>> running;
    std::vector<std::filesystem::path> trashed;
    std::vector<std::string> loginItemsRemoved;
    std::vector<std::filesystem::path> launched;
    std::set<std::filesystem::path> unstartable;
    std::set<std::filesystem::path> existing;
    // Declared last and therefore destroyed first, while the lists its callbacks write to and the
    // objects it was built with still exist.
    std::unique_ptr<QorWindowController> controller;
};

// Also fixes the timing of the poll: opening the device does not poll at once, and the timer
// repeats until the far end is free.
TEST_F(UpdateToolTest, DevicePresentAtStartIsOpenedCheckedEvery2sAndBurned) {
    library.devices = {7};
    start();
    EXPECT_EQ(kills, (std::vector<std::string>{"org.example.ui", "org.example.demon"}));
    EXPECT_EQ(controller->currentScene(), 1);
    EXPECT_TRUE(controller->checkTimerRunning());
    // One millisecond short of the period gives no poll, the next millisecond gives the first, and
    // two more seconds give the second.
    advance(1999ms);
    EXPECT_EQ(std::count(library.calls.begin(), library.calls.end(), "remote 7"), 0);
    advance(1ms);
    advance(2s);
    EXPECT_EQ(std::count(library.calls.begin(), library.calls.end(), "remote 7"), 2);
    EXPECT_EQ(controller->currentScene(), 1);
    // The third poll, six seconds after the start, reads 0, and the update begins within that same
    // poll.
    library.remoteOn = 0;
    advance(2s);
    EXPECT_EQ(controller->currentScene(), 2);
    // The recorded line holds the device id, the image's file name without its folder, and the fw
    // argument.
    EXPECT_EQ(library.calls.back(), "update 7 NOR.ISO 1");
    // Polling stops once the update runs, and closing is refused for as long as it does.
    EXPECT_FALSE(controller->checkTimerRunning());
    EXPECT_FALSE(controller->mayClose());
}

TEST_F(UpdateToolTest, OpenFailureOrMissingDevIDStaysUnplugged) {
    library.devices = {7};
    library.openResult = -2;
    start();
    EXPECT_FALSE(controller->devicePlugIn());
    EXPECT_FALSE(controller->checkTimerRunning());
    EXPECT_EQ(ui.events.back(), "alert ERROR: Device I/O operation fail!!!\nPlease replug-in and try again.");
    // The next plug notification tries again.
    library.openResult = 0;
    // The device list is unchanged and no unplug came between, so the plug notice alone is enough
    // for a new attempt after a failed open.
    device("Qor_NotifyDevicePlugin");
    EXPECT_TRUE(controller->devicePlugIn());
    EXPECT_TRUE(controller->checkTimerRunning());
}

// A cable left without its init table by an update cut short fails its probe: it is listed,
// without "DevID". The tool says it needs a new update instead of waiting without a word.
class ProbeFailsLibrary : public FakeLibrary {
public:
    // Reports one device but leaves info untouched, so the controller cannot rely on the count and
    // has to look for the id.
    int readDevicesInfo(plat::plist::Dict&) override { return 1; }
};

TEST(UpdateToolPowerLoss, ACableThatFailsItsProbeIsReportedNeverUpdatedOrFinished) {
    plat::FakeClock clock;
    macsorvel::Scheduler scheduler(clock);
    plat::NotificationCenter center;
    ProbeFailsLibrary library;
    RecordingUi ui;
    macsorvel::Bundle tool;
    tool.dir = "/tool/QorVEVO.app";
    QorToolHost host;
    host.killByBundleId = [](const std::string&) { return std::vector<std::filesystem::path>{}; };
    host.launchApplication = [](const std::filesystem::path&) { return true; };
    // Every file exists, so a missing image cannot be what keeps the update from starting.
    host.exists = [](const std::filesystem::path&) { return true; };
    QorWindowController controller(tool, library, ui, host, scheduler, center);
    ASSERT_TRUE(controller.awakeFromNib());
    // Ten seconds cover five polling periods. A timer started by mistake would have led to further
    // calls or events by then.
    scheduler.advance(clock, 10s);
    EXPECT_EQ(ui.events, (std::vector<std::string>{"scene 1", "show", "alert ERROR: Device I/O operation fail!!!\nPlease replug-in and try again."}));
    EXPECT_EQ(controller.currentScene(), 1);
    EXPECT_FALSE(controller.devicePlugIn());
    // rfind with position 0 looks at the beginning alone, and returns 0 when the call starts with
    // "update".
    for (const auto& call : library.calls) EXPECT_NE(call.rfind("update", 0), 0u) << call;
}

// The window appears only after the start checks, with the start scene already in it.
TEST_F(UpdateToolTest, WindowShownAfterTheSuiteIsStoppedWithItsStartScene) {
    std::vector<std::string> seenAtKill;
    library.devices = {7};
    macsorvel::Bundle tool;
    tool.dir = "/tool/QorVEVO.app";
    tool.info = {{"UI Bundle Identifier", std::string("org.example.ui")}};
    QorToolHost host;
    host.killByBundleId = [&](const std::string&) {
        // A copy of the events at the moment the suite is stopped. It has to be empty, since a
        // scene drawn or a window shown earlier would be in it.
        seenAtKill = ui.events;
        return std::vector<std::filesystem::path>{};
    };
    host.launchApplication = [](const std::filesystem::path&) { return true; };
    host.exists = [](const std::filesystem::path&) { return true; };
    QorWindowController c(tool, library, ui, host, scheduler, center);
    ASSERT_TRUE(c.awakeFromNib());
    EXPECT_TRUE(seenAtKill.empty());
    // The scene is set before the window is shown, so the window does not appear empty.
    EXPECT_EQ(ui.events, (std::vector<std::string>{"scene 1", "show"}));
    EXPECT_EQ(library.calls.back(), "open 7");  // the device is read after the window is shown
}

// Notifications that arrive while an alert is open wait until it is answered: one alert at
// a time, and no application started after the device went during an update.
TEST_F(UpdateToolTest, NotificationsDuringAnAlertWaitForItsAnswer) {
    // The same cut is told in three orders. Whichever notice comes first opens its alert, and the
    // ones in during arrive before that alert returns.
    const std::string unplugged = "alert ERROR: The device has been unpluged!!!";
    const std::string burnFail = "alert Error: Burning fail!!!";
    struct Case {
        const char* what;
        int updateResult;
        std::function<void()> cause;     // opens the first alert
        std::vector<std::string> during;             // notifications while it is open
        std::vector<std::string> events;             // from the update on
    } cases[] = {
        {"cut during the NOR write: the unplug first", 0, [this] { device("Qor_NotifyDeviceUnplug"); },
         {"burningFail", "burningTaskFinished"}, {unplugged, "terminate"}},
        {"cut during the NAND write: the failure first", 0, [this] { burner("burningFail"); },
         {"burningTaskFinished", "Qor_NotifyDeviceUnplug"}, {burnFail, unplugged, "terminate"}},
        {"cut while the refusal alert is open", -11, [] {}, {"Qor_NotifyDeviceUnplug"},
         {"alert ERROR: ISO file reading faile or its size is to big!!!", unplugged, "terminate"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        launched.clear();
        library.updateResult = c.updateResult;
        library.devices = {7};
        library.remoteOn = 1;
        start();
        // Assigned in place: the controller keeps its reference to this same object, while the
        // lines and counters of the start are wiped.
        ui = RecordingUi{};
        ui.duringAlert = [this, &c] {
            // Each notice is pumped at once, so its handler does run here. An unchanged number of
            // events shows that the notice was put aside rather than acted on.
            const size_t shown = ui.events.size();
            for (const auto& name : c.during) {
                // The prefix tells who sends the notice: names with "Qor_" come from the
                // transporter, the others from the burner.
                if (name.rfind("Qor_", 0) == 0) device(name);
                else burner(name);
            }
            EXPECT_EQ(ui.events.size(), shown) << "handled behind the open alert";
        };
        // The controller opened device 7 during the start and goes on with it. The empty list
        // matters once the unplug is handled.
        library.devices = {};  // the cable is cut as the update starts
        library.remoteOn = 0;
        // With a result of 0 the update runs on and c.cause opens the first alert. With -11 the
        // alert opens during this advance, and c.cause has nothing to do.
        advance(2s);  // the update starts (and may be refused at once)
        c.cause();
        // The scene change belongs to the start of the update and not to the cut, so it is taken
        // out before the comparison.
        std::erase(ui.events, "scene 2");
        EXPECT_EQ(ui.events, c.events);
        EXPECT_EQ(ui.mostOpenAlerts, 1);
        // A finish notice that waited behind the alert must not lead to the path that starts the
        // application.
        EXPECT_TRUE(launched.empty());
        EXPECT_TRUE(controller->ended());
    }
}

// A cable that failed its probe at start is announced by the library as well: that notice,
// arriving during the alert, does not raise a second one. A replug does try again.
TEST_F(UpdateToolTest, PlugNoticeOfTheRefusedCableDuringItsAlertIsNotAlertedTwice) {
    auto alerts = [this] {
        return std::count_if(ui.events.begin(), ui.events.end(), [](auto& e) { return e.rfind("alert", 0) == 0; });
    };
    // Stays true for the whole test, so the second cable fails its probe as well, and a second
    // alert is proof that it was tried.
    library.probeFails = true;
    library.devices = {7};
    ui.duringAlert = [this] { device("Qor_NotifyDevicePlugin"); };
    start();
    EXPECT_EQ(alerts(), 1);
    EXPECT_EQ(ui.mostOpenAlerts, 1);
    library.devices = {};
    // The unplug makes the controller forget the refused cable. After that a plug notice counts as
    // a new attempt and may raise its own alert.
    device("Qor_NotifyDeviceUnplug");
    library.devices = {8};
    device("Qor_NotifyDevicePlugin");
    EXPECT_EQ(alerts(), 2);
}

TEST_F(UpdateToolTest, KillIsLoggedOnlyWhenSomethingWasEnded) {
    std::vector<std::string> lines;
    // The sink writes into a local list, so the old sink is put back below before that list goes
    // out of scope.
    auto old = plat::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
    // One of the two identifiers has a program to end. Both are asked for, but one log line is
    // expected, for that program alone.
    running = {{"org.example.demon", {"/x/Demon.app/Demon"}}};
    start();
    plat::setLogSink(old);
    EXPECT_EQ(kills, (std::vector<std::string>{"org.example.ui", "org.example.demon"}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Kill UI app"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Kill Demon app"), 1);
}

// Removal works from the configured application path: the login item takes the application's name
// without its extension, and the folder around the application goes to the Trash.
TEST_F(UpdateToolTest, UninstallOldAppTrashesTheFolderAndItsPreferencesThenEnds) {
    start({{"Application Path", std::string("~/Applications/MacSorvel/MacSorvel.app")}});
    controller->uninstallOldApp();
    EXPECT_EQ(loginItemsRemoved, (std::vector<std::string>{"MacSorvel"}));
    // From /home/u/Applications/MacSorvel/MacSorvel.app the trashed folder is the parent, and the
    // preferences file is looked for beside that folder, named after the UI bundle identifier.
    EXPECT_EQ(trashed, (std::vector<std::filesystem::path>{"/home/u/Applications/MacSorvel",
                                                           "/home/u/Applications/Preferences/org.example.ui.plist"}));
    EXPECT_EQ(ui.events.back(), "terminate");
    EXPECT_TRUE(controller->ended());
    EXPECT_TRUE(launched.empty());
    // An application straight in the home folder never sends the home folder to the Trash.
    trashed.clear();
    // Here the parent of the application is /home/u itself, so the step that trashes the parent
    // has to be left out, and the preferences file with it.
    start({{"Application Path", std::string("~/MacSorvel.app")}});
    controller->uninstallOldApp();
    EXPECT_TRUE(trashed.empty());
}

TEST(UpdateToolStrings, TheShippedTableHasEveryTextOfTheTool) {
    // Binary mode keeps the bytes as they are in the file, since the same text is both parsed and
    // searched.
    std::ifstream in(QORVEVO_STRINGS_SOURCE, std::ios::binary);
    ASSERT_TRUE(in);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto table = macsorvel::StringsTable::parse(text);
    // Equal sizes rule out extra entries, and the loop below covers each expected text, so the two
    // lists must match.
    EXPECT_EQ(table.size(), kToolTexts.size());
    for (const auto& key : kToolTexts) {
        EXPECT_EQ(table.lookup(key), key);
        // Searches the raw file too, so the result does not rest on the parser alone. Keys with a
        // line break are exempt, as they need not stand there in raw form.
        EXPECT_TRUE(text.find(key) != std::string::npos || key.find('\n') != std::string::npos) << key;
    }
}

// Before the update a lost device is no error: it is closed, the polling stops, and the tool stays
// in scene 1 without ending.
TEST_F(UpdateToolTest, UnplugInScene1ClosesAndWaits) {
    library.devices = {7};
    start();
    library.devices = {};
    device("Qor_NotifyDeviceUnplug");
    EXPECT_EQ(library.calls.back(), "close 7");
    EXPECT_FALSE(controller->devicePlugIn());
    EXPECT_FALSE(controller->checkTimerRunning());
    EXPECT_EQ(controller->currentScene(), 1);
}

// Follows one update through writing, erasing and verifying. A new phase resets the bar and brings
// its text; further reports of the same phase bring neither.
TEST_F(UpdateToolTest, BurningSceneEvents) {
    toBurning();
    device("Qor_NotifyDevicePlugin");  // ignored in scene 2
    burner("dataBurningProgress", {{"progressValue", 10.0}});
    // 250 becomes 100, and the line has no text because the phase is still the same.
    burner("dataBurningProgress", {{"progressValue", 250.0}});  // clamped
    burner("dataBurningProgress", {});                          // no value: ignored
    burner("eraseData");
    burner("eraseData");
    burner("eraseData");
    // A whole number is accepted as well as a floating one, and -3 becomes 0. The new phase adds
    // the reset and its text.
    burner("readCompareData", {{"progressValue", int64_t(-3)}});
    EXPECT_EQ(ui.events, (std::vector<std::string>{"reset", "progress 10 ISO burning ...", "progress 100",
                                                   "block Flash erasing ...", "reset", "progress 0 Data verifying ..."}));
    ui.events.clear();
    burner("burningFail");
    // A failure is alerted but leaves the scene alone; it is the finish notice that moves on to
    // scene 3.
    EXPECT_EQ(controller->currentScene(), 2);
    auto before = clock.now();
    burner("burningTaskFinished");
    // The notice is just pumped and the test does not advance the clock, so the second that passes
    // is a wait made inside the handler, on the fake clock.
    EXPECT_GE(clock.now() - before, 1s);
    EXPECT_EQ(ui.events, (std::vector<std::string>{"alert Error: Burning fail!!!", "scene 3"}));
    EXPECT_TRUE(controller->mayClose());
    // Finishing does not start the application yet; that comes with the unplug or the exit.
    EXPECT_TRUE(launched.empty());
}

TEST_F(UpdateToolTest, UnplugOfAnotherDeviceInScene2ChangesNothing) {
    toBurning();
    // The library names the last listed device alone, so 7 stays at the end in both lists. One
    // device goes, yet the id read is still 7, and nothing may change.
    library.devices = {9, 7};
    device("Qor_NotifyDeviceUnplug");
    library.devices = {7};
    device("Qor_NotifyDeviceUnplug");
    EXPECT_TRUE(ui.events.empty());
    EXPECT_EQ(controller->currentScene(), 2);
}

TEST_F(UpdateToolTest, UnplugOfOwnDeviceInScene2EndsWithoutStartingTheApplication) {
    toBurning();
    // A device is still listed, but its id is 9 and not 7. The controller therefore has to compare
    // ids; a count above zero would not tell it that its own device is gone.
    library.devices = {9};
    device("Qor_NotifyDeviceUnplug");
    EXPECT_EQ(ui.events, (std::vector<std::string>{"alert ERROR: The device has been unpluged!!!", "terminate"}));
    EXPECT_TRUE(launched.empty());
}

// After a finished update the unplug is the expected next step, so it raises no alert and starts
// the application. The configured "~" path is expanded first.
TEST_F(UpdateToolTest, UnplugInScene3StartsTheApplication) {
    toBurning();
    burner("burningTaskFinished");
    library.devices = {};
    device("Qor_NotifyDeviceUnplug");
    EXPECT_EQ(launched, (std::vector<std::filesystem::path>{"/home/u/Apps/MacSorvel.app"}));
    EXPECT_EQ(ui.events.back(), "terminate");
}

// The end starts the application the tool stopped at its start, wherever it was installed;
// else the configured one, else the one beside the tool. With none, the window says so and
// the tool waits to be closed.
TEST_F(UpdateToolTest, TheEndStartsTheApplicationThatRanElseTheConfiguredOneElseTheOneBeside) {
    // The three candidates in the order they are tried. The last is made from the folder of the
    // tool, /tool.
    const std::filesystem::path ran = "/opt/suite/lib/MacSorvel.app", configured = "/home/u/Apps/MacSorvel.app",
                                beside = "/tool/MacSorvel.app";
    const std::string notStarted =
        "not started MacSorvel could not be started again. Start it yourself, then close this window.";
    struct Case {
        const char* what;
        bool wasRunning;
        std::set<std::filesystem::path> unstartable;
        std::vector<std::filesystem::path> tried;
        bool started;
    } cases[] = {
        {"the one that ran", true, {}, {ran}, true},
        {"it is gone: the configured one", true, {ran}, {ran, configured}, true},
        {"nothing ran: the configured one", false, {}, {configured}, true},
        {"nothing ran, nothing configured there: the one beside the tool", false, {configured}, {configured, beside}, true},
        {"none can start", true, {ran, configured, beside}, {ran, configured, beside}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        running.clear();
        // The ended program is a file inside the application folder,
        // /opt/suite/lib/MacSorvel.app/MacSorvel, while the folder itself is what must be
        // launched.
        if (c.wasRunning) running["org.example.ui"] = {ran / "MacSorvel"};
        unstartable = c.unstartable;
        launched.clear();
        ui.events.clear();
        toBurning();
        burner("burningTaskFinished");
        library.devices = {};
        device("Qor_NotifyDeviceUnplug");
        // Trying stops at the first success: if the one that ran cannot start but the configured
        // one can, two paths are recorded and the one beside the tool is left alone.
        EXPECT_EQ(launched, c.tried);
        EXPECT_EQ(ui.events.back(), c.started ? "terminate" : notStarted);
        // The controller counts as ended even when nothing could be started. It then allows
        // closing and waits for the user.
        EXPECT_TRUE(controller->ended());
        EXPECT_EQ(controller->applicationNotStarted(), !c.started);
        EXPECT_TRUE(controller->mayClose());
        if (c.started) continue;
        // Later notices change nothing; the exit (or a close) ends the tool, trying nothing again.
        library.devices = {7};
        device("Qor_NotifyDevicePlugin");
        // launched is compared with the same list again, so a repeated attempt would show as extra
        // paths.
        controller->exitApp();
        EXPECT_EQ(ui.events.back(), "terminate");
        EXPECT_EQ(launched, c.tried);
    }
}

// Two results have their own text and another code gets the general one. In contrast to a lost
// device, a refusal still starts the application before the tool ends.
TEST_F(UpdateToolTest, UpdateRefusalsAlertThenExit) {
    struct Case {
        int result;
        const char* text;
    } cases[] = {{-2, "ERROR: Device I/O operation fail!!!\nPlease replug-in and try again."},
                 {-11, "ERROR: ISO file reading faile or its size is to big!!!"},
                 {-7, "ERROR: Unknown error!!!"}};
    for (const auto& c : cases) {
        ui.events.clear();
        launched.clear();
        library.updateResult = c.result;
        // The case before left this at 0, so it is put back to let each case begin with a busy far
        // end.
        library.remoteOn = 1;
        library.devices = {7};
        start();
        library.remoteOn = 0;
        advance(2s);
        EXPECT_EQ(ui.events,
                  (std::vector<std::string>{"scene 1", "show", "scene 2", std::string("alert ") + c.text, "terminate"}));
        EXPECT_EQ(launched.size(), 1u);
    }
}

TEST_F(UpdateToolTest, StartNoticeAndMissingImage) {
    ui.noticeAnswer = false;
    // The notice is asked for when this entry is set. Declining it ends the tool before the
    // library is touched and without starting the application.
    start({{"Show not support 10.5 message", true}});
    EXPECT_EQ(ui.events, (std::vector<std::string>{"notice", "terminate"}));
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(library.calls.empty());

    ui.events.clear();
    // Without the image the tool ends before any scene is set or window shown, but the application
    // is started again.
    start({}, false);
    EXPECT_EQ(ui.events, (std::vector<std::string>{"alert Error: Can't find ISO file!!!", "terminate"}));
    EXPECT_EQ(launched.size(), 1u);
}

// A path from the root is used if it exists there, and otherwise looked for under the home
// Library: /opt/Tidegate.app gives /home/u/Library/Tidegate/Tidegate.app. A "~" path is expanded
// and launched even though the host reports it missing.
TEST_F(UpdateToolTest, ExitPathApplicationPaths) {
    struct Case {
        const char* configured;
        bool exists;
        const char* started;
    } cases[] = {{"/opt/Tidegate.app", true, "/opt/Tidegate.app"},
                 {"/opt/Tidegate.app", false, "/home/u/Library/Tidegate/Tidegate.app"},
                 {"~/Other.app", false, "/home/u/Other.app"}};
    for (const auto& c : cases) {
        launched.clear();
        existing.clear();
        // The set holds the exact path, so the fallback location is not reported as existing in
        // either case.
        if (c.exists) existing.insert(c.configured);
        start({{"Application Path", std::string(c.configured)}});
        controller->exitApp();
        // The launch succeeds in each case, so the list holds the first choice alone and shows how
        // the path was resolved.
        EXPECT_EQ(launched, (std::vector<std::filesystem::path>{c.started})) << c.configured;
    }
}

}  // namespace
