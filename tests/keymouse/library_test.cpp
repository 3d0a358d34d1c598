// The library interface: the flat functions, starting twice, settings before start, and a
// screen change after the handler is gone.

#include <gmock/gmock.h>

#include "keymouse/km_input.h"
#include "km_harness.hpp"

#include <thread>

namespace km::test {
namespace {

TEST(KMLibraryInterface, GetKeyMouseTable) {
    void* some = reinterpret_cast<void*>(0x1);
    void* none = nullptr;
    EXPECT_EQ(getKeyMouse(nullptr), 0);
    EXPECT_EQ(getKeyMouse(&none), 0);
    EXPECT_EQ(getKeyMouse(&some), 1);
    EXPECT_EQ(setKeyMouse(), 0);
}

TEST(KMLibraryInterface, SettingBeforeStartIsIgnoredAndStartingTwiceLeavesOneEngine) {
    Logs logs;
    plat::FakeClock clock;
    plat::input::ScriptedInput input;
    FakeDelegate delegate(clock);
    input.speeds[0] = 1.25;
    KMLibrary lib(KMEnvironment{&input, &clock, nullptr, {}, [] { return std::string("en"); }});
    {
        KMHandler handler(lib);
        handler.SettingDidChange(0);  // no engine yet: nothing happens
        EXPECT_EQ(handler.handleCarbonEvent(InputEvent{}), 0);
        handler.setKMDelegate(&delegate);
        ASSERT_NE(lib.mainLoop(), nullptr);
        EXPECT_TRUE(lib.mainLoop()->kmEvent().enableSwitch());
        // Drive the peer, then start again: the first engine is stopped, its speeds restored.
        delegate.hotkeyAnswer = 1;
        input.pressHotKey();
        EXPECT_TRUE(handler.isSwitchToRemote());
        EXPECT_EQ(input.speeds[0], -1);
        handler.setKMDelegate(&delegate);
        EXPECT_EQ(input.speeds[0], 1.25);
        EXPECT_FALSE(input.captured);
        EXPECT_EQ(input.hotKeyRegistrations, 2);
        EXPECT_TRUE(input.hasEventHandler());
    }
    // The handler is gone: the engine is stopped, and no handler is left on the input.
    EXPECT_EQ(lib.mainLoop(), nullptr);
    EXPECT_FALSE(input.hasEventHandler());
    EXPECT_FALSE(input.hasScreenHandler());
    input.changeScreens({Rect{0, 0, 800, 600}});  // nothing may run (ASan)
    input.pressHotKey();
}

TEST(KMLibraryInterface, StoppingWaitsForARunningCheckThreadAtMostItsBound) {
    Logs logs;
    plat::FakeClock clock;
    plat::input::ScriptedInput input;
    FakeDelegate delegate(clock);
    KMLibrary lib(KMEnvironment{&input, &clock, nullptr, {}, [] { return std::string("en"); }});
    lib.startKMInput(&delegate);
    KMMainLoop& loop = *lib.mainLoop();
    EXPECT_FALSE(loop.nStopheckKeyMouseThread);  // cleared by the start
    EXPECT_EQ(loop.convertUnicharToUInt32(u"A"), 0u);

    // No check thread: the stop flag is set and nothing is waited for.
    const auto t0 = clock.now();
    loop.stopThreading();
    EXPECT_TRUE(loop.nStopheckKeyMouseThread);
    EXPECT_EQ(clock.now(), t0);
    loop.startCheckKeyMouseThreading();
    EXPECT_FALSE(loop.nStopheckKeyMouseThread);

    // One that runs keeps its stop request and is waited for; one that never ends costs 1.2 s.
    loop.bCheckKeyMouseThreadIsRunning = true;
    loop.nStopheckKeyMouseThread = true;
    loop.startCheckKeyMouseThreading();
    EXPECT_TRUE(loop.nStopheckKeyMouseThread);
    loop.stopThreading();
    EXPECT_EQ(clock.now() - t0, std::chrono::milliseconds(1200));
    EXPECT_TRUE(logs.contains("stopThreading: the check thread did not stop within 1.2 s"));
    loop.checkKeyMouseThread();

    // One that ends as asked releases the stop before the bound.
    plat::FakeClock patient(plat::FakeClock::wall_time{}, std::chrono::seconds(20));
    KMLibrary lib2(KMEnvironment{&input, &patient, nullptr, {}, [] { return std::string("en"); }});
    lib2.startKMInput(&delegate);
    KMMainLoop& loop2 = *lib2.mainLoop();
    loop2.bCheckKeyMouseThreadIsRunning = true;
    std::thread check([&] {
        while (!loop2.nStopheckKeyMouseThread) std::this_thread::yield();
        loop2.checkKeyMouseThread();
    });
    const auto t1 = patient.now();
    loop2.stopThreading();
    check.join();
    EXPECT_FALSE(loop2.bCheckKeyMouseThreadIsRunning);
    EXPECT_LT(patient.now() - t1, std::chrono::milliseconds(1200));
}

TEST(KMLibraryInterface, ScreenChangeRecomputesTheBox) {
    Logs logs;
    plat::FakeClock clock;
    plat::input::ScriptedInput input;
    FakeDelegate delegate(clock);
    KMLibrary lib(KMEnvironment{&input, &clock, nullptr, {}, [] { return std::string("en"); }});
    KMHandler handler(lib);
    handler.setKMDelegate(&delegate);
    input.changeScreens({Rect{0, 0, 800, 600}, Rect{0, -500, 400, 500}});
    EXPECT_EQ(lib.mainLoop()->kmEvent().virtualScreen(), (Rect{0, -500, 800, 1100}));
}

TEST(KMLibraryInterface, MessagesAndSettingsFromOtherThreadsRunOnTheStrand) {
    Logs logs;
    plat::RunLoop loop;
    plat::input::ScriptedInput input;
    FakeDelegate delegate(plat::Clock::real());
    KMLibrary lib(KMEnvironment{&input, nullptr, &loop, {}, [] { return std::string("en"); }});
    KMHandler handler(lib);
    handler.setKMDelegate(&delegate);
    std::thread other([&] {
        handler.SettingDidChange(0);
        handler.Dispatch("<QORMSG></QORMSG>", "Cmd_Notify_KM_Switch_To_Local");
        loop.post([&] { loop.stop(); });
    });
    loop.runUntil([] { return false; }, plat::Clock::real().deadlineAfter(std::chrono::seconds(30)));
    other.join();
    EXPECT_FALSE(lib.mainLoop()->kmEvent().enableSwitch());
    EXPECT_EQ(delegate.states, std::vector<int>{0});
}

}  // namespace
}  // namespace km::test
