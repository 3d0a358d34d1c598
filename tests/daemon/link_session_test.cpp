// The core's start: the announced OS byte from the Info.plist, and a cable that is absent or
// cannot be opened.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "daemon_core_fixture.hpp"

namespace zem::test {
namespace {

TEST(LocalOSVersion, ComesFromTheInfoPlistAndStaysMacFamily) {
    LogLines log;
    TestDir dir;
    struct Case {
        const char* value;  // nullptr: no key; "-": no file
        uint8_t expected;
    };
    // 16 to 31 is the range that passes, so 26 gives 0x1A and 31 gives 0x1F. 5 and 32 lie just
    // outside the idea of that range and become 0x10, as do a missing key and a missing file.
    for (const Case& c : {Case{"16", 0x10}, Case{"26", 0x1A}, Case{"31", 0x1F}, Case{"5", 0x10}, Case{"32", 0x10},
                          Case{nullptr, 0x10}, Case{"-", 0x10}}) {
        SCOPED_TRACE(c.value ? c.value : "no key");
        const auto path = dir.path() / "Info.plist";
        // Clears what the previous round wrote, so the "-" case really has no file. Removing a
        // file that is not there is no error.
        std::filesystem::remove(path);
        if (!c.value || std::string(c.value) != "-") {
            plat::plist::Dict d;
            // Keeps the dictionary from being empty, so the case without a value tests a
            // well-formed file that merely lacks the version key.
            d["CFBundleName"] = "WendlarkDemon";
            if (c.value) d[kLocalOSVersionKey] = int64_t{std::stoi(c.value)};
            ASSERT_TRUE(plat::plist::writeFile(path, plat::plist::Value(std::move(d))).ok());
        }
        EXPECT_EQ(localOSVersionFromInfoPlist(path.string()), c.expected);
    }
    EXPECT_EQ(localOSVersionFromInfoPlist(ZEM_DAEMON_INFO_PLIST), 0x10);
}

TEST(LinkSession, WithoutAnOpenCableTheCoreAnswersItsFailureValues) {
    struct Case {
        const char* name;
        bool plugged;
        bool busy;
        std::chrono::milliseconds slept;
    };
    for (const Case& c : {Case{"no cable", false, false, std::chrono::milliseconds(0)},
                          Case{"cable held by another program", true, true, std::chrono::milliseconds(1500)}}) {
        SCOPED_TRACE(c.name);
        LogLines log;
        plat::FakeClock clock;
        plat::cable::CableConfig config;
        config.plugged[0] = c.plugged;
        auto cable = std::make_shared<plat::cable::EmulatedCable>(config);
        if (c.busy) cable->setExclusiveBusy(0, true);
        // Has to be read before Computer is built, because the attempts to open the cable happen
        // during construction. Three waits of 500 ms make 1500, so the last failed attempt is
        // followed by a wait too; the fake clock makes this cost no real time.
        const auto start = clock.now();
        Computer computer(cable, 0, "here", &clock);
        ZEMFileManager& core = *computer.core;
        EXPECT_TRUE(core.isTerminateDemon());
        EXPECT_FALSE(core.isConnected());
        EXPECT_EQ(clock.now() - start, c.slept);  // three attempts, half a second apart
        EXPECT_EQ(log.count(c.plugged ? "Open device failed!" : "ZEMFileManager init: Can't find device"), 1u);
        auto error = core.createRemoteDirectoryAtPath("/x");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, kDeviceDisconnectedCode);
        // No items at all, which differs from an empty listing of a folder that was read.
        EXPECT_FALSE(core.fetchRemoteDirectoryContentsAtPathSync("/x").items);
        core.loginToRemoteWithName(std::nullopt);  // nothing to send it on; nothing breaks
        // Must also return on a core that never got a link.
        core.terminateDemon();
    }
}

TEST(LinkSession, AComputerWithoutAHostNameIsAnnouncedByTheFallbackText) {
    // An empty name still leaves its pair of quotes in the text.
    EXPECT_EQ(localComputerName(""), "The other computer \"\"");
    EXPECT_EQ(localComputerName("box"), "box");
}

TEST(LinkSession, SettingTheDeviceModeResetsTheMouseMoveToButtonFlag) {
    auto cable = std::make_shared<plat::cable::EmulatedCable>();
    Computer computer(cable, 0, "here");
    int resets = 0;
    ZEMFileManager::KeyMouseHooks hooks;
    hooks.resetMouseMoveToButtonFlag = [&] { ++resets; };
    computer.core->setKeyMouseHooks(std::move(hooks));
    computer.core->setDeviceMode(1);
    // One mode change runs the hook exactly once, on the calling thread or at least before
    // setDeviceMode returns.
    EXPECT_EQ(resets, 1);
}

// The hooks' owner (the message bridge) goes away right after it takes them back: a hook still
// running on another thread must have ended by then, and a hook may replace the hooks itself.
TEST(LinkSession, ReplacingTheHooksWaitsForAHookStillRunning) {
    auto cable = std::make_shared<plat::cable::EmulatedCable>();
    Computer computer(cable, 0, "here");
    // The threads signal each other through these: inside says the hook has started, release lets
    // it finish, and ended is set as its last act.
    std::atomic<bool> inside{false}, release{false}, ended{false};
    ZEMFileManager::KeyMouseHooks hooks;
    hooks.resetMouseMoveToButtonFlag = [&] {
        inside = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ended = true;
    };
    computer.core->setKeyMouseHooks(std::move(hooks));
    // Needs its own thread, because setDeviceMode stays inside the hook until release is set.
    std::thread caller([&] { computer.core->setDeviceMode(1); });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Release has to come from a third thread, since this one is about to block in
    // setKeyMouseHooks. The 50 ms give that call time to start waiting.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    // Returns once the hook is over. If it came back at once, ended would still be false in the
    // next check.
    computer.core->setKeyMouseHooks({});
    EXPECT_TRUE(ended);
    caller.join();
    releaser.join();

    ZEMFileManager::KeyMouseHooks clearing;
    // Replaces the hooks from within the running hook. Waiting here for running hooks to end would
    // be a thread waiting for itself, so this case has to be let through.
    clearing.resetMouseMoveToButtonFlag = [&] { computer.core->setKeyMouseHooks({}); };
    computer.core->setKeyMouseHooks(std::move(clearing));
    computer.core->setDeviceMode(1);  // returns: the hook does not wait for itself
}

TEST(LinkSession, TheFarEndPluggingInIsLoggedWithTheDelegateItIsToldTo) {
    LogLines log;
    auto cable = std::make_shared<plat::cable::EmulatedCable>();
    Computer computer(cable, 0, "here");
    ScriptedPeer peer(cable, 1);
    ASSERT_TRUE(computer.recorder->waitFor([&] { return computer.core->isRemoteDevOn(); }));
    char expected[96];
    // The log shows the address cut to an unsigned int, so the expected text does the same. The
    // cast to the delegate type comes first because a base part may sit at another address than
    // the whole recorder.
    std::snprintf(expected, sizeof expected, "fileManagerRemoteDevPlugin(): before self dirHandleDelegate %x",
                  unsigned(reinterpret_cast<uintptr_t>(static_cast<ZEMDirHandleDelegate*>(computer.recorder.get()))));
    EXPECT_TRUE(log.waitForLine(expected));
    EXPECT_EQ(log.count("fileManagerRemoteDevPlugin(): no delegate"), 0u);
}

TEST(LinkSession, WatchdogRestartsTheCableOnlyAfterAProbeMovedNothing) {
    LogLines log;
    auto cable = std::make_shared<plat::cable::EmulatedCable>();
    std::atomic<bool> buttonDown{false};
    FileManagerOptions options;
    options.mouseButtonDown = [&] { return buttonDown.load(); };
    Computer computer(cable, 0, "here", nullptr, std::move(options));
    ScriptedPeer peer(cable, 1);
    ZEMFileManager& core = *computer.core;
    // The link must be fully up before the freeze, so that the watchdog has a working connection
    // to judge.
    ASSERT_TRUE(computer.recorder->waitFor([&] { return core.isRemoteDevOn() && core.isConnected(); }));
    cable->freezePhy1(true);

    buttonDown = true;
    EXPECT_EQ(core.detectPhy1Alive(), 0);
    EXPECT_EQ(core.detectPhy1Alive(), 0);
    EXPECT_EQ(cable->restarts(0), 0u);  // a held button forgets any probe

    buttonDown = false;
    // Returning 0 here also shows that the two calls with the button held left no probe behind; a
    // pending one with no traffic would have led to a restart.
    EXPECT_EQ(core.detectPhy1Alive(), 0);  // probe sent
    core.increaseSendAndRecvPkgCounter();  // traffic since: no restart
    // The counter has moved, so the old probe counts as answered and a new round begins with this
    // same call. That is why the next call can already restart the cable.
    EXPECT_EQ(core.detectPhy1Alive(), 0);
    EXPECT_EQ(cable->restarts(0), 0u);
    EXPECT_EQ(core.detectPhy1Alive(), 1);  // nothing moved after the probe
    EXPECT_EQ(cable->restarts(0), 1u);

    // Read while the link is up, so the 255 after terminateDemon is known to come from the lost
    // link.
    EXPECT_NE(core.getDeviceMode(), 255);
    core.terminateDemon();
    EXPECT_EQ(core.getDeviceMode(), 255);  // no link: never a register value
    EXPECT_EQ(core.getGenderStatus(), 255);
}

}  // namespace
}  // namespace zem::test
