#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

#include "app/core/detect_device.hpp"
#include "desktop/scheduler.hpp"
#include "app/core/watchdog.hpp"
#include "platform/core/log.hpp"
#include "temp_folder.hpp"

using namespace macsorvel;
using namespace std::chrono_literals;

TEST(Scheduler, TimersFireAtTheirOwnInstantsOnTheFakeClock) {
    plat::FakeClock clock;
    Scheduler s(clock);
    const auto start = clock.now();
    std::vector<std::pair<char, plat::Clock::duration>> fired;
    auto every2 = s.schedule(2s, true, [&] { fired.push_back({'r', clock.now() - start}); });
    s.after(5s, [&] { fired.push_back({'o', clock.now() - start}); });
    AppTimer cancelled = s.after(3s, [&] { fired.push_back({'x', clock.now() - start}); });
    cancelled.invalidate();
    s.advance(clock, 6s);
    const std::vector<std::pair<char, plat::Clock::duration>> expected{{'r', 2s}, {'r', 4s}, {'o', 5s}, {'r', 6s}};
    EXPECT_EQ(fired, expected);
    every2.invalidate();
    s.advance(clock, 10s);
    EXPECT_EQ(fired.size(), 4u);
}

TEST(Scheduler, PostedTasksFromAnotherThreadRunAtThePump) {
    plat::FakeClock clock;
    Scheduler s(clock);
    int woken = 0;
    s.setWakeHook([&] { ++woken; });
    int ran = 0;
    std::thread([&] { s.post([&] { ++ran; }); }).join();
    EXPECT_EQ(ran, 0);
    EXPECT_GE(woken, 1);
    EXPECT_EQ(s.pump(), 1);
    EXPECT_EQ(ran, 1);
}

namespace {

struct Host final : DetectDeviceHost {
    CableVolume volume;
    std::optional<std::string> version = std::string("1.0");
    std::vector<std::string> calls;
    void setDevVolumeName(const CableVolume& v) override { volume = v; }
    const CableVolume& devVolume() const override { return volume; }
    void deviceIn() override { calls.push_back("deviceIn"); }
    void upateMacSorvel() override { calls.push_back("update"); }
    void noDevice() override { calls.push_back("noDevice"); }
    std::optional<std::string> productVersion() override { return version; }
};

struct Finder final : VolumeFinder {
    std::optional<CableVolume> result;
    int asked = 0;
    std::optional<CableVolume> find(uint32_t vendor, uint32_t product) override {
        ++asked;
        EXPECT_EQ(vendor, 0x0abcu);
        EXPECT_EQ(product, 0x7351u);
        return result;
    }
};

void writePlist(const std::filesystem::path& dir, const std::string& body) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" << body
                                      << "</dict></plist>";
}

struct Installed {
    TempFolder dir;
    Bundle app;
    Installed() {
        writePlist(dir / "MacSorvel.app", "<key>Demon Bundle Identifier</key><string>com.linkdesk.WendlarkDemon</string>");
        writePlist(dir / "MacSorvel.app/PlugIns/WendlarkDemon.app", "<key>CFBundleExecutable</key><string>WendlarkDemon</string>");
        writePlist(dir / "MacSorvel.app/PlugIns/WendlarkDemon.app/Frameworks/QorTransfer.framework",
                   "<key>idVendor</key><integer>2748</integer><key>idProduct</key><integer>29521</integer>");
        app = *Bundle::open(dir / "MacSorvel.app");
    }
};

}  // namespace

TEST(DetectDevice, FirstCheckOnTheSeventhTickAndUnreadableSkipsThree) {
    Installed inst;
    plat::FakeClock clock;
    Scheduler s(clock);
    Host host;
    Finder finder;
    DetectDevice detect(s, host, inst.app, finder);
    s.advance(clock, 6s);
    EXPECT_EQ(finder.asked, 0);
    s.advance(clock, 1s);
    EXPECT_EQ(finder.asked, 1);
    EXPECT_EQ(host.calls, std::vector<std::string>{"noDevice"});

    // The volume is there but its autorun.inf is not readable yet: three ticks skipped.
    TempFolder volume;
    finder.result = CableVolume{"Cable", volume.path()};
    s.advance(clock, 1s);
    EXPECT_EQ(finder.asked, 2);
    s.advance(clock, 3s);
    EXPECT_EQ(finder.asked, 2);
    std::ofstream(volume / "autorun.inf") << "ISOVersion=1.0\r\n";
    s.advance(clock, 1s);
    EXPECT_EQ(finder.asked, 3);
    EXPECT_EQ(host.calls.back(), "deviceIn");
    EXPECT_EQ(host.volume.name, "Cable");
    s.advance(clock, 5s);  // the timer ended with the decision
    EXPECT_EQ(finder.asked, 3);
}

TEST(DetectDevice, NewerVersionOnTheCableUpdates) {
    Installed inst;
    plat::FakeClock clock;
    Scheduler s(clock);
    Host host;
    host.version = "1.9.0.0";
    Finder finder;
    TempFolder volume;
    std::ofstream(volume / "autorun.inf") << "ISOVersion=1.10.0.0\n";
    finder.result = CableVolume{"Cable", volume.path()};
    DetectDevice detect(s, host, inst.app, finder);
    s.advance(clock, 7s);
    EXPECT_EQ(host.calls, std::vector<std::string>{"update"});
}

TEST(DetectDevice, DaemonBundlePathNeedsAThirdPart) {
    Bundle app{"/x/MacSorvel.app", {}};
    EXPECT_EQ(daemonBundlePath(app, "com.linkdesk.WendlarkDemon"), "/x/MacSorvel.app/PlugIns/WendlarkDemon.app");
    EXPECT_EQ(daemonBundlePath(app, "com.linkdesk"), std::nullopt);
    EXPECT_EQ(daemonBundlePath(app, "com.linkdesk."), std::nullopt);
    EXPECT_EQ(daemonBundlePath(app, "a.b.c.d"), "/x/MacSorvel.app/PlugIns/c.app");
}

namespace {

struct DogHost final : WatchDogHost {
    int closes = 0, inits = 0, howTo = 0, granted = 0;
    bool showing = false;
    void closeCopyWnds() override { ++closes; }
    void deferredInitialAfterAwakingFromNib() override { ++inits; }
    void showHowToTurnOnAccessibility() override {
        ++howTo;
        showing = true;
    }
    bool howToWindowShowing() const override { return showing; }
    void accessibilityGranted() override {
        ++granted;
        showing = false;
    }
};

// The daemon last started runs until the test says it died (`running` = false). One started
// by opening its folder cannot be named by the finder, as a folder without its Info.plist.
struct FakeProcesses final : DaemonProcesses {
    plat::FakeClock* clock = nullptr;
    bool running = false;
    bool lastOpened = false;
    pid_t last = 0;
    std::vector<plat::Clock::time_point> tries;     // every start asked for, through either way
    std::vector<plat::Clock::time_point> launches;  // the bundle's own program started
    std::vector<std::filesystem::path> opened;      // second tries through the bundle folder
    std::vector<std::string> asked;
    bool launchFails = false, openFails = true, diesAtOnce = false;
    std::vector<pid_t> signalled;  // pids that a running daemon of ours got a SIGTERM through
    bool isRunning(const std::string& id) override {
        asked.push_back(id);
        return running && !lastOpened;
    }
    std::optional<pid_t> launch(const std::filesystem::path& exe) override {
        EXPECT_EQ(exe.filename(), "WendlarkDemon");
        tries.push_back(clock->now());
        if (launchFails) return std::nullopt;
        launches.push_back(clock->now());
        return start(false);
    }
    std::optional<pid_t> launchApplication(const std::filesystem::path& bundle) override {
        opened.push_back(bundle);
        if (openFails) return std::nullopt;
        return start(true);
    }
    void terminate(pid_t pid) override {
        if (running && pid == last) signalled.push_back(pid);
        if (pid == last) running = false;
    }
    bool hasEnded(pid_t pid) override { return !(running && pid == last); }
    std::string howItEnded(pid_t pid) override { return hasEnded(pid) ? "exit status 1" : ""; }

private:
    pid_t start(bool fromFolder) {
        running = !diesAtOnce;
        lastOpened = fromFolder;
        return last = 1000 + static_cast<pid_t>(launches.size() + opened.size());
    }
};

// An installed copy, the application's clock, the controller and the process table.
struct DogRig {
    Installed inst;
    plat::FakeClock clock;
    Scheduler s{clock};
    DogHost host;
    FakeProcesses procs;
    DogRig() { procs.clock = &clock; }
};

class WatchDogTest : public ::testing::Test, protected DogRig {};

}  // namespace

TEST_F(WatchDogTest, RelaunchesEveryTwoSecondsWithOneHowToWindow) {
    const auto start = clock.now();
    WatchDog dog(s, host, procs, "com.linkdesk.WendlarkDemon", inst.dir / "MacSorvel.app/PlugIns/WendlarkDemon.app");
    s.pump();
    ASSERT_EQ(procs.launches.size(), 1u);  // at once
    // Each start reports no access and dies.
    for (int i = 0; i < 3; ++i) {
        dog.daemonIsAlive(false);
        procs.running = false;
        s.advance(clock, 2s);
    }
    ASSERT_EQ(procs.launches.size(), 4u);
    for (size_t i = 0; i < procs.launches.size(); ++i) EXPECT_EQ(procs.launches[i] - start, std::chrono::seconds(2 * i));
    // The no-access reports are remembered, yet the period stays 2 s on this desktop.
    EXPECT_TRUE(dog.needToWaitMoreLongerToRestartDemon());
    EXPECT_FALSE(dog.checkNeedToWaitLongerToStartDemon());
    EXPECT_EQ(WatchDog::getCurrentInstant(), &dog);
    EXPECT_EQ(host.howTo, 1);
    EXPECT_EQ(host.inits, 0);
    EXPECT_EQ(host.closes, 4);

    // Access comes: the window closes and the deferred init runs once for this start.
    dog.daemonIsAlive(std::nullopt);
    dog.daemonIsAlive(true);
    EXPECT_EQ(host.inits, 1);
    EXPECT_FALSE(dog.needToWaitMoreLongerToRestartDemon());
    EXPECT_FALSE(host.showing);
    // A relaunch makes the next alive notice run it again.
    procs.running = false;
    s.advance(clock, 2s);
    dog.daemonIsAlive(true);
    EXPECT_EQ(host.inits, 2);

    dog.stopWatchTask();
    procs.running = false;
    s.advance(clock, 10s);
    EXPECT_EQ(procs.launches.size(), 5u);
}

TEST(WatchDog, IdentifierWithoutAThirdPartLaunchesNothing) {
    plat::FakeClock clock;
    Scheduler s(clock);
    DogHost host;
    FakeProcesses procs;
    procs.clock = &clock;
    {
        WatchDog dog(s, host, procs, "com.linkdesk", std::nullopt);
        s.advance(clock, 4s);
        EXPECT_EQ(procs.asked.size(), 3u);  // looked at 0, 2 and 4 s
        EXPECT_TRUE(procs.launches.empty());
    }
    EXPECT_EQ(WatchDog::getCurrentInstant(), nullptr);
}

// The bundle's own program first; the folder is opened as the desktop would only when that
// start failed or the folder is no bundle.
TEST(WatchDog, SecondLaunchTryOnlyWhenTheFirstFails) {
    struct Case {
        const char* name;
        bool infoPlist;
        bool launchFails;
        size_t started, opened;
    };
    for (const Case& c : {Case{"started", true, false, 1, 0}, Case{"start refused", true, true, 0, 1},
                          Case{"no Info.plist", false, false, 0, 1}}) {
        SCOPED_TRACE(c.name);
        Installed inst;
        const auto daemon = inst.dir / "MacSorvel.app/PlugIns/WendlarkDemon.app";
        if (!c.infoPlist) std::filesystem::remove(daemon / "Info.plist");
        plat::FakeClock clock;
        Scheduler s(clock);
        DogHost host;
        FakeProcesses procs;
        procs.clock = &clock;
        procs.launchFails = c.launchFails;
        WatchDog dog(s, host, procs, "com.linkdesk.WendlarkDemon", daemon);
        s.pump();
        EXPECT_EQ(procs.launches.size(), c.started);
        EXPECT_EQ(procs.opened.size(), c.opened);
        EXPECT_EQ(dog.getDemon().has_value(), c.started == 1);  // the desktop's start is not the watchdog's
        if (c.opened) {
            EXPECT_EQ(procs.opened.front(), daemon);
        }
    }
}

// The watchdog's daemon is killed from outside and its bundle can no longer be opened (its
// Info.plist moved away): the ended daemon gets no signal (its pid may be another process's by
// now) and the folder is opened as the desktop would. The daemon so started is held: it counts
// as running although the finder cannot name it, so nothing more is started (and the copy
// windows are not closed again) while it runs; the watchdog ends it when it goes.
TEST_F(WatchDogTest, DaemonOpenedFromItsFolderIsHeldAndCountsAsRunning) {
    const auto daemon = inst.dir / "MacSorvel.app/PlugIns/WendlarkDemon.app";
    procs.openFails = false;
    {
        WatchDog dog(s, host, procs, "com.linkdesk.WendlarkDemon", daemon);
        s.pump();
        ASSERT_EQ(procs.launches.size(), 1u);
        ASSERT_TRUE(dog.getDemon());
        dog.daemonIsAlive(true);

        std::filesystem::rename(daemon / "Info.plist", inst.dir / "moved-Info.plist");
        procs.running = false;
        s.advance(clock, 2s);
        EXPECT_TRUE(procs.signalled.empty());
        EXPECT_FALSE(dog.getDemon());
        ASSERT_EQ(procs.opened, std::vector<std::filesystem::path>{daemon});
        ASSERT_TRUE(dog.openedDemon());
        EXPECT_EQ(*dog.openedDemon(), procs.last);
        dog.daemonIsAlive(true);
        EXPECT_EQ(host.inits, 2);

        s.advance(clock, 30s);
        EXPECT_EQ(procs.opened.size(), 1u);
        EXPECT_EQ(procs.launches.size(), 1u);
        EXPECT_EQ(host.closes, 2);
        EXPECT_EQ(dog.failedStarts(), 0);

        // It goes, and the bundle is whole again: the watchdog's own start comes back.
        std::filesystem::rename(inst.dir / "moved-Info.plist", daemon / "Info.plist");
        procs.running = false;
        s.advance(clock, 2s);
        EXPECT_FALSE(dog.openedDemon());
        EXPECT_EQ(procs.launches.size(), 2u);
        EXPECT_TRUE(dog.getDemon());
        EXPECT_TRUE(procs.signalled.empty());

        // Opened once more and running when the watchdog goes: it is ended with it.
        dog.daemonIsAlive(true);
        std::filesystem::remove(daemon / "Info.plist");
        procs.running = false;
        s.advance(clock, 2s);
        ASSERT_TRUE(dog.openedDemon());
        EXPECT_TRUE(procs.signalled.empty());
    }
    EXPECT_EQ(procs.signalled, std::vector<pid_t>{procs.last});
}

// A daemon that cannot start (it ends before it says it is alive, or nothing starts at all)
// is tried after 4 s, then twice as long each time up to a minute, and the journal says why;
// once a daemon says it is alive, a daemon that goes is started again at the next look.
TEST(WatchDog, DaemonThatCannotStartIsTriedLessAndLessOften) {
    struct Case {
        const char* name;
        bool diesAtOnce, launchFails;
        const char* why;
    };
    for (const Case& c : {Case{"ends at once", true, false, "ended with exit status 1 before it said it is alive"},
                          Case{"refused", false, true, "could not be started from"}}) {
        SCOPED_TRACE(c.name);
        DogRig rig;
        auto& [inst, clock, s, host, procs] = rig;
        procs.diesAtOnce = c.diesAtOnce;
        procs.launchFails = c.launchFails;
        std::vector<std::string> lines;
        plat::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
        const auto start = clock.now();
        WatchDog dog(s, host, procs, "com.linkdesk.WendlarkDemon", inst.dir / "MacSorvel.app/PlugIns/WendlarkDemon.app");
        s.pump();
        s.advance(clock, 200s);
        plat::setLogSink({});
        std::vector<plat::Clock::duration> at;
        for (auto t : procs.tries) at.push_back(t - start);
        const std::vector<plat::Clock::duration> expected{0s, 4s, 12s, 28s, 60s, 120s, 180s};
        EXPECT_EQ(at, expected);
        EXPECT_EQ(host.closes, 7);
        EXPECT_EQ(dog.failedStarts(), 7);
        const auto said = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(c.why) != std::string::npos && l.find("next start in") != std::string::npos;
        });
        EXPECT_EQ(said, 7);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("(1 failed start in a row): next start in 4 s") != std::string::npos;
        }));

        // It can start again: the next try runs, says it is alive, and the waiting is over.
        procs.diesAtOnce = procs.launchFails = false;
        s.advance(clock, 60s);
        ASSERT_EQ(procs.tries.size(), 8u);
        EXPECT_EQ(procs.tries.back() - start, 240s);
        dog.daemonIsAlive(true);
        EXPECT_EQ(dog.failedStarts(), 0);
        procs.running = false;
        const auto gone = clock.now();
        s.advance(clock, 2s);
        ASSERT_EQ(procs.tries.size(), 9u);
        EXPECT_EQ(procs.tries.back() - gone, 2s);
    }
}

namespace {
// A program that stays until it is ended (or 30 s).
std::filesystem::path sleeper(const TempFolder& dir) {
    const auto path = dir / "sleeper";
    std::ofstream(path) << "#!/bin/sh\nexec sleep 30\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}
bool alive(pid_t pid) {
    // Our own child: alive while it has not ended (a zombie has).
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}
}  // namespace

// Real processes: a pid the watchdog's processes did not start is never signalled; a daemon
// they started is ended through its pidfd; one killed from outside and collected is ended and
// signals nothing.
TEST(SpawnedDaemonProcesses, SignalsOnlyItsOwnRunningDaemons) {
    TempFolder dir;
    const auto program = sleeper(dir);
    SpawnedDaemonProcesses procs;

    const auto stranger = spawnProgram(program, {});
    ASSERT_TRUE(stranger);
    procs.terminate(*stranger);
    EXPECT_TRUE(alive(*stranger));
    EXPECT_TRUE(procs.hasEnded(*stranger));  // not ours
    ::kill(*stranger, SIGKILL);
    ::waitpid(*stranger, nullptr, 0);

    const auto own = procs.launch(program);
    ASSERT_TRUE(own);
    EXPECT_FALSE(procs.hasEnded(*own));
    procs.terminate(*own);
    EXPECT_FALSE(alive(*own));
    EXPECT_EQ(::waitpid(*own, nullptr, WNOHANG), -1);  // already collected

    const auto killed = procs.launch(program);
    ASSERT_TRUE(killed);
    ::kill(*killed, SIGKILL);
    for (int i = 0; i < 500 && !procs.hasEnded(*killed); ++i) std::this_thread::sleep_for(10ms);
    procs.reap();
    EXPECT_TRUE(procs.hasEnded(*killed));
    procs.terminate(*killed);  // the hold goes; there is nobody to signal
    EXPECT_TRUE(procs.hasEnded(*killed));
}

// A daemon started by opening its folder is held like the bundle's own start: it is seen to
// run and to end, how it ended is told even after a general reap collected it, and ending it
// signals it.
TEST(SpawnedDaemonProcesses, HoldsDaemonsOpenedFromTheirFolder) {
    TempFolder dir;
    struct Case {
        const char* name;
        const char* script;
        const char* ended;  // nullptr: still runs until ended
    };
    for (const Case& c : {Case{"exits", "exit 3", "exit status 3"}, Case{"killed", "kill -9 $$", "signal 9"},
                          Case{"runs", "exec sleep 30", nullptr}}) {
        SCOPED_TRACE(c.name);
        const auto bundle = dir / (std::string(c.name) + ".app");
        std::filesystem::create_directories(bundle);
        const auto program = bundle / c.name;
        std::ofstream(program) << "#!/bin/sh\n" << c.script << "\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        SpawnedDaemonProcesses procs;
        const auto pid = procs.launchApplication(bundle);
        ASSERT_TRUE(pid);
        if (c.ended) {
            for (int i = 0; i < 500 && !procs.hasEnded(*pid); ++i) std::this_thread::sleep_for(10ms);
            ASSERT_TRUE(procs.hasEnded(*pid));
            procs.reap();
            EXPECT_EQ(procs.howItEnded(*pid), c.ended);
        } else {
            std::this_thread::sleep_for(50ms);
            EXPECT_FALSE(procs.hasEnded(*pid));
            EXPECT_EQ(procs.howItEnded(*pid), "");
            procs.terminate(*pid);
            EXPECT_FALSE(alive(*pid));
        }
        procs.terminate(*pid);
        EXPECT_TRUE(procs.hasEnded(*pid));
    }
}
