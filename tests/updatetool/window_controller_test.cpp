#include "updatetool/window_controller.hpp"

#include <gtest/gtest.h>

#include <set>

#include "fake_qor_library.hpp"

using namespace qortool;
using namespace std::chrono_literals;
namespace plist = plat::plist;

namespace {

class RecordingUi : public QorToolUi {
public:
    std::vector<std::string> events;
    bool noticeAnswer = true;
    bool releaseNotice(const std::string&) override { events.push_back("notice"); return noticeAnswer; }
    void alert(AlertStyle, const std::string& text) override { events.push_back("alert " + text); }
    void changeScene(int scene) override { events.push_back("scene " + std::to_string(scene)); }
    void resetProgress() override { events.push_back("reset"); }
    void changeProgress(double p, const std::optional<std::string>& text) override {
        events.push_back("progress " + std::to_string(int(p)) + (text ? " " + *text : ""));
    }
    void startUncertainProgress(const std::string& text) override { events.push_back("block " + text); }
    void terminate() override { events.push_back("terminate"); }
};

class UpdateToolTest : public ::testing::Test {
protected:
    UpdateToolTest() : scheduler(clock) {}

    void start(plist::Dict extra = {}, bool imagePresent = true) {
        macsorvel::Bundle tool;
        tool.dir = "/tool/QorVEVO.app";
        tool.info = {{"UI Bundle Identifier", std::string("org.example.ui")},
                     {"Demon Bundle Identifier", std::string("org.example.demon")},
                     {"Application Path", std::string("~/Apps/MacSorvel.app")}};
        for (auto& [k, v] : extra) tool.info[k] = v;
        QorToolHost host;
        host.killByBundleId = [this](const std::string& id) { kills.push_back(id); };
        host.launchApplication = [this](const std::filesystem::path& p) { launched.push_back(p); };
        host.exists = [this, imagePresent](const std::filesystem::path& p) {
            return (imagePresent && p.filename() == "NOR.ISO") || existing.count(p);
        };
        host.home = "/home/u";
        controller = std::make_unique<QorWindowController>(tool, library, ui, host, scheduler, center);
        controller->awakeFromNib();
        scheduler.pump();
    }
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
        library.remoteOn = 0;
        advance(2s);
        ASSERT_EQ(controller->currentScene(), 2);
        ui.events.clear();
    }

    plat::FakeClock clock;
    macsorvel::Scheduler scheduler;
    plat::NotificationCenter center;
    FakeLibrary library;
    RecordingUi ui;
    std::vector<std::string> kills;
    std::vector<std::filesystem::path> launched;
    std::set<std::filesystem::path> existing;
    std::unique_ptr<QorWindowController> controller;
};

TEST_F(UpdateToolTest, DevicePresentAtStartIsOpenedCheckedEvery2sAndBurned) {
    library.devices = {7};
    start();
    EXPECT_EQ(kills, (std::vector<std::string>{"org.example.ui", "org.example.demon"}));
    EXPECT_EQ(controller->currentScene(), 1);
    EXPECT_TRUE(controller->checkTimerRunning());
    advance(1999ms);
    EXPECT_EQ(std::count(library.calls.begin(), library.calls.end(), "remote 7"), 0);
    advance(1ms);
    advance(2s);
    EXPECT_EQ(std::count(library.calls.begin(), library.calls.end(), "remote 7"), 2);
    EXPECT_EQ(controller->currentScene(), 1);
    library.remoteOn = 0;
    advance(2s);
    EXPECT_EQ(controller->currentScene(), 2);
    EXPECT_EQ(library.calls.back(), "update 7 NOR.ISO 1");
    EXPECT_FALSE(controller->checkTimerRunning());
    EXPECT_FALSE(controller->mayClose());
}

TEST_F(UpdateToolTest, OpenFailureOrMissingDevIDStaysUnplugged) {
    library.devices = {7};
    library.openResult = -2;
    start();
    EXPECT_FALSE(controller->devicePlugIn());
    EXPECT_FALSE(controller->checkTimerRunning());
    // The next plug notification tries again.
    library.openResult = 0;
    device("Qor_NotifyDevicePlugin");
    EXPECT_TRUE(controller->devicePlugIn());
    EXPECT_TRUE(controller->checkTimerRunning());
}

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

TEST_F(UpdateToolTest, BurningSceneEvents) {
    toBurning();
    device("Qor_NotifyDevicePlugin");  // ignored in scene 2
    burner("dataBurningProgress", {{"progressValue", 10.0}});
    burner("dataBurningProgress", {{"progressValue", 250.0}});  // clamped
    burner("dataBurningProgress", {});                          // no value: ignored
    burner("eraseData");
    burner("eraseData");
    burner("eraseData");
    burner("readCompareData", {{"progressValue", int64_t(-3)}});
    EXPECT_EQ(ui.events, (std::vector<std::string>{"reset", "progress 10 ISO burning ...", "progress 100",
                                                   "block Flash erasing ...", "reset", "progress 0 Data verifying ..."}));
    ui.events.clear();
    burner("burningFail");
    EXPECT_EQ(controller->currentScene(), 2);
    auto before = clock.now();
    burner("burningTaskFinished");
    EXPECT_GE(clock.now() - before, 1s);
    EXPECT_EQ(ui.events, (std::vector<std::string>{"alert Error: Burning fail!!!", "scene 3"}));
    EXPECT_TRUE(controller->mayClose());
    EXPECT_TRUE(launched.empty());
}

TEST_F(UpdateToolTest, UnplugOfAnotherDeviceInScene2ChangesNothing) {
    toBurning();
    library.devices = {9, 7};
    device("Qor_NotifyDeviceUnplug");
    library.devices = {7};
    device("Qor_NotifyDeviceUnplug");
    EXPECT_TRUE(ui.events.empty());
    EXPECT_EQ(controller->currentScene(), 2);
}

TEST_F(UpdateToolTest, UnplugOfOwnDeviceInScene2EndsWithoutStartingTheApplication) {
    toBurning();
    library.devices = {9};
    device("Qor_NotifyDeviceUnplug");
    EXPECT_EQ(ui.events, (std::vector<std::string>{"alert ERROR: The device has been unpluged!!!", "terminate"}));
    EXPECT_TRUE(launched.empty());
}

TEST_F(UpdateToolTest, UnplugInScene3StartsTheApplication) {
    toBurning();
    burner("burningTaskFinished");
    library.devices = {};
    device("Qor_NotifyDeviceUnplug");
    EXPECT_EQ(launched, (std::vector<std::filesystem::path>{"/home/u/Apps/MacSorvel.app"}));
    EXPECT_EQ(ui.events.back(), "terminate");
}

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
        library.remoteOn = 1;
        library.devices = {7};
        start();
        library.remoteOn = 0;
        advance(2s);
        EXPECT_EQ(ui.events, (std::vector<std::string>{"scene 1", "scene 2", std::string("alert ") + c.text, "terminate"}));
        EXPECT_EQ(launched.size(), 1u);
    }
}

TEST_F(UpdateToolTest, StartNoticeAndMissingImage) {
    ui.noticeAnswer = false;
    start({{"Show not support 10.5 message", true}});
    EXPECT_EQ(ui.events, (std::vector<std::string>{"notice", "terminate"}));
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(library.calls.empty());

    ui.events.clear();
    start({}, false);
    EXPECT_EQ(ui.events, (std::vector<std::string>{"alert Error: Can't find ISO file!!!", "terminate"}));
    EXPECT_EQ(launched.size(), 1u);
}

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
        if (c.exists) existing.insert(c.configured);
        start({{"Application Path", std::string(c.configured)}});
        controller->exitApp();
        EXPECT_EQ(launched, (std::vector<std::filesystem::path>{c.started})) << c.configured;
    }
}

}  // namespace
