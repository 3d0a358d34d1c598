// The paste monitor: which changed folder gets the download, how long it waits for the dummy
// file, how it deletes it; and runs on real inotify: folders made while it watches, trees
// larger than a walk slice, pastes past the watch limit found through the placeholder's read,
// and which volumes of a mount table a paste can land on.

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/core/log.hpp"

#include "../platform/test_dir.hpp"
#include "pastewatch/paste_watch.hpp"
#include "platform/core/clock.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Recorder final : PasteDelegate {
    void StartDownloadForPasteOperation(const std::string& folder) override {
        std::lock_guard lock(mutex);
        folders.push_back(folder);
        cv.notify_all();
    }
    bool waitFor(size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 30s, [&] { return folders.size() >= n; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> folders;
};

// The fake clock, with something to do at a given time (a copy that finishes, a file that is
// replaced) as the monitor sleeps past it.
struct ScriptedClock final : plat::Clock {
    plat::FakeClock fake;
    std::vector<std::pair<duration, std::function<void()>>> script;  // after this much sleeping
    duration slept{};
    time_point now() const override { return fake.now(); }
    wall_time wallNow() const override { return fake.wallNow(); }
    void sleepFor(duration d) override {
        fake.sleepFor(d);
        slept += d;
        for (auto& [at, act] : script)
            if (act && slept >= at) std::exchange(act, nullptr)();
    }
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                   const std::function<bool()>& pred) override {
        return fake.waitUntil(lock, cv, deadline, pred);
    }
};

struct Monitor : ::testing::Test {
    TestDir dir;
    fs::path a = dir.path() / "a", b = dir.path() / "b", tmp = dir.path() / "tmp";
    ScriptedClock clock;
    bool armed = true;
    std::string offered = dummyContentFor(newOfferToken());
    // Another daemon's offer: the same text, a token of its own.
    std::string others = dummyContentFor(newOfferToken());
    int removals = 0;
    bool undeletable = false;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<MonitorPasteFileInFinder> monitor;

    void SetUp() override {
        for (const auto& p : {a, b, tmp}) fs::create_directories(p);
        PasteWatchOptions o;
        o.pasteboardArmed = [this](const std::vector<std::string>& types) {
            return armed && types == std::vector<std::string>{kArmedPasteboardType};
        };
        o.offeredDummy = [this] { return offered; };
        o.temporaryFolder = tmp;
        o.clock = &clock;
        o.removeFile = [this](const fs::path& p) {
            ++removals;
            if (!undeletable) fs::remove(p);
        };
        monitor = std::make_unique<MonitorPasteFileInFinder>(std::move(o));
        MonitorPasteFileInFinder::SetDelegate(recorder);
    }
    void TearDown() override {
        monitor.reset();
        MonitorPasteFileInFinder::SetDelegate(nullptr);
    }
    void dummy(const fs::path& folder) const { write(folder, offered); }
    static void write(const fs::path& folder, const std::string& content) {
        std::ofstream(folder / kDummyFileName, std::ios::binary | std::ios::trunc) << content;
    }
    static std::string read(const fs::path& folder) {
        std::ifstream in(folder / kDummyFileName, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST(DummyContent, OnlyACopyOfTheOfferedContentIsOurs) {
    TestDir dir;
    const fs::path folder = dir.path();
    const std::string token = newOfferToken();
    const std::string offered = dummyContentFor(token);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(token, newOfferToken());
    EXPECT_NE(offered.find(token), std::string::npos);
    const fs::path file = folder / kDummyFileName;
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string offered;
        DummyMatch expected;
    } cases[] = {
        {"a whole copy", [&] { std::ofstream(file) << offered; }, offered, DummyMatch::Ours},
        {"an empty copy, being written", [&] { std::ofstream{file}; }, offered, DummyMatch::Pending},
        {"half a copy", [&] { std::ofstream(file) << offered.substr(0, 40); }, offered, DummyMatch::Pending},
        {"another offer's copy", [&] { std::ofstream(file) << dummyContentFor(newOfferToken()); }, offered, DummyMatch::Foreign},
        {"a copy and more", [&] { std::ofstream(file) << offered << "x"; }, offered, DummyMatch::Foreign},
        {"a stranger's text", [&] { std::ofstream(file) << "hello"; }, offered, DummyMatch::Foreign},
        {"a whole copy, nothing offered", [&] { std::ofstream(file) << offered; }, "", DummyMatch::Foreign},
        {"a link to a whole copy", [&] {
             std::ofstream(folder / "real") << offered;
             fs::create_symlink(folder / "real", file);
         }, offered, DummyMatch::Foreign},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, offered, DummyMatch::Foreign},
        {"a folder", [&] { fs::create_directory(file); }, offered, DummyMatch::Foreign},
        {"nothing", [] {}, offered, DummyMatch::Missing},
    };
    for (const auto& c : cases) {
        c.make();
        EXPECT_EQ(matchDummy(file, c.offered), c.expected) << c.what;
        fs::remove_all(file);
        fs::remove(folder / "real");
    }
}

TEST_F(Monitor, TheFolderHoldingThisOffersDummyGetsTheDownload) {
    struct Case {
        const char* what;
        bool armed;
        std::vector<std::pair<fs::path, std::string>> files;  // the dummy's name in these folders
        std::vector<std::string> expected;
    } cases[] = {
        {"not armed", false, {{b, offered}}, {}},
        {"second of two folders", true, {{b, offered}}, {b.string()}},
        {"first one wins", true, {{a, offered}, {b, offered}}, {a.string()}},
        {"temporary folder skipped", true, {{tmp, offered}}, {}},
        {"no dummy", true, {}, {}},
        {"another daemon's in the first, ours in the second", true, {{a, others}, {b, offered}}, {b.string()}},
        {"another daemon's alone", true, {{b, others}}, {}},
        {"a stranger's file", true, {{a, "notes"}}, {}},
    };
    for (const auto& c : cases) {
        recorder->folders.clear();
        removals = 0;
        armed = c.armed;
        for (const auto& [folder, content] : c.files) write(folder, content);
        monitor->feCallback({a.string(), b.string(), tmp.string()});
        EXPECT_EQ(recorder->folders, c.expected) << c.what;
        EXPECT_EQ(removals, int(c.expected.size())) << c.what;
        // Ours is taken; any other stays as it was.
        for (const auto& [folder, content] : c.files) {
            if (!c.expected.empty() && folder == c.expected[0])
                EXPECT_FALSE(fs::exists(folder / kDummyFileName)) << c.what;
            else
                EXPECT_EQ(read(folder), content) << c.what;
        }
        for (const auto& p : {a, b, tmp}) fs::remove(p / kDummyFileName);
    }
    // The temporary folder by another name (a link to it) is still the temporary folder.
    fs::create_directory_symlink(tmp, dir.path() / "tmp-link");
    dummy(tmp);
    recorder->folders.clear();
    removals = 0;
    monitor->feCallback({(dir.path() / "tmp-link").string()});
    EXPECT_TRUE(recorder->folders.empty());

    // A copy of an earlier offer is not this offer's.
    dummy(a);
    offered = dummyContentFor(newOfferToken());
    monitor->feCallback({a.string()});
    EXPECT_TRUE(recorder->folders.empty());
    EXPECT_TRUE(fs::exists(a / kDummyFileName));
    EXPECT_EQ(removals, 0);
}

TEST_F(Monitor, ACopyStillBeingWrittenIsWaitedForAndOnlyTakenWhenItTurnsOutOurs) {
    struct Case {
        const char* what;
        std::string first;                 // at detection
        std::optional<std::string> later;  // written after this much waiting
        std::chrono::milliseconds at;
        bool downloads;
        std::chrono::milliseconds took;
    } cases[] = {
        {"never filled: left after 4.5 s", "", std::nullopt, 0ms, false, 4500ms},
        {"half a copy, finished after 2 s", offered.substr(0, 30), offered, 2000ms, true, 2000ms},
        {"empty, then another offer's content", "", others, 1000ms, false, 1000ms},
        {"filled at once: deleted after the first second", offered, std::nullopt, 0ms, true, 1000ms},
    };
    for (const auto& c : cases) {
        recorder->folders.clear();
        removals = 0;
        clock.slept = {};
        clock.script.clear();
        write(a, c.first);
        if (c.later) clock.script.emplace_back(c.at, [this, content = *c.later] { write(a, content); });
        const auto start = clock.now();
        monitor->feCallback({a.string()});
        EXPECT_EQ(clock.now() - start, c.took) << c.what;
        EXPECT_EQ(recorder->folders.size(), c.downloads ? 1u : 0u) << c.what;
        EXPECT_EQ(fs::exists(a / kDummyFileName), !c.downloads) << c.what;
        EXPECT_EQ(removals, c.downloads ? 1 : 0) << c.what;
        fs::remove(a / kDummyFileName);
    }
}

TEST_F(Monitor, AnotherProgramsEmptyFileNeitherHoldsUpNorHidesThePaste) {
    write(a, "");  // another program's, never filled
    dummy(b);
    auto start = clock.now();
    monitor->feCallback({a.string(), b.string()});
    EXPECT_EQ(recorder->folders, std::vector<std::string>{b.string()});
    EXPECT_EQ(clock.now() - start, 1s) << "a whole copy goes first, without waiting";
    EXPECT_EQ(read(a), "");

    // Both still being written: the first never fills, the second does, during the first's wait.
    recorder->folders.clear();
    write(b, offered.substr(0, 10));
    clock.script.emplace_back(clock.slept + 3s, [this] { dummy(b); });
    start = clock.now();
    monitor->feCallback({a.string(), b.string()});
    EXPECT_EQ(recorder->folders, std::vector<std::string>{b.string()});
    EXPECT_EQ(clock.now() - start, 5500ms) << "4.5 s for the first, then 1 s for the second";
    EXPECT_TRUE(fs::exists(a / kDummyFileName));
    EXPECT_FALSE(fs::exists(b / kDummyFileName));
}

TEST_F(Monitor, AFileThatTookTheDummysPlaceIsNotDeleted) {
    dummy(a);
    // While the file manager finishes, another program puts a file of its own there.
    clock.script.emplace_back(500ms, [this] {
        fs::remove(a / kDummyFileName);
        write(a, offered);
    });
    monitor->feCallback({a.string()});
    EXPECT_EQ(recorder->folders, std::vector<std::string>{a.string()});
    EXPECT_EQ(removals, 0);
    EXPECT_EQ(read(a), offered);
}

TEST_F(Monitor, AnUndeletableDummyIsTriedOneHundredAndTwoTimes) {
    undeletable = true;
    dummy(a);
    monitor->feCallback({a.string()});
    EXPECT_EQ(removals, 102);
    EXPECT_TRUE(fs::exists(a / kDummyFileName));
}

TEST_F(Monitor, AFifoUnderTheDummysNameIsNeverOpenedNorTaken) {
    ASSERT_EQ(::mkfifo((a / kDummyFileName).c_str(), 0600), 0);
    EXPECT_FALSE(MonitorPasteFileInFinder::checkIfTheDummyWithContent((a / kDummyFileName).string()));
    monitor->feCallback({a.string()});  // would hang on open
    EXPECT_TRUE(recorder->folders.empty());
    EXPECT_TRUE(fs::exists(fs::symlink_status(a / kDummyFileName)));
}

// A real monitor on real inotify over a scratch home, armed all the time.
struct OnInotify : ::testing::Test {
    TestDir dir;
    fs::path home = dir.path() / "home", offered = dir.path() / "offered";
    fs::path placeholder = offered / kDummyFileName;
    std::string content = dummyContentFor(newOfferToken());
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::mutex logMutex;
    std::vector<std::string> lines;
    std::unique_ptr<MonitorPasteFileInFinder> monitor;

    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(offered);
        std::ofstream(placeholder) << content;
        plat::setLogSink([this](std::string_view line) {
            std::lock_guard lock(logMutex);
            lines.emplace_back(line);
        });
    }
    void TearDown() override {
        monitor.reset();
        MonitorPasteFileInFinder::SetDelegate(nullptr);
        plat::setLogSink({});
    }
    // The watch over these trees; a watch limit and the placeholder's read when given.
    void start(std::vector<fs::path> roots, size_t maxWatches = 0, bool seeReads = false) {
        InotifyWatchOptions watch;
        watch.roots = std::move(roots);
        watch.maxWatches = maxWatches;
        if (seeReads) watch.placeholder = placeholder;
        watch.placeholderContent = [this] { return content; };
        watch.latency = 100ms;
        PasteWatchOptions o;
        o.watch = makeInotifyFolderWatch(std::move(watch));
        ASSERT_TRUE(o.watch);
        o.pasteboardArmed = [](const std::vector<std::string>&) { return true; };
        o.offeredDummy = [this] { return content; };
        o.temporaryFolder = offered;
        monitor = std::make_unique<MonitorPasteFileInFinder>(std::move(o));
        MonitorPasteFileInFinder::SetDelegate(recorder);
    }
    bool walked() { return eventually([&] { return logged("every folder walked"); }); }
    static bool eventually(const std::function<bool()>& done) {
        for (auto giveUp = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < giveUp;) {
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return done();
    }
    static bool taken(const fs::path& folder) {
        return eventually([&] { return !fs::exists(fs::symlink_status(folder / kDummyFileName)); });
    }
    // What a file manager's paste does: the offered file read and copied into the folder.
    void paste(const fs::path& folder) { fs::copy_file(placeholder, folder / kDummyFileName); }
    bool logged(std::string_view text) {
        std::lock_guard lock(logMutex);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // Folders home/f0 ... home/f<n-1>, each with a subfolder "in", made in that order.
    std::vector<fs::path> makeFolders(int n) {
        std::vector<fs::path> made;
        for (int i = 0; i < n; ++i) made.push_back(home / ("f" + std::to_string(i)) / "in");
        for (const auto& f : made) fs::create_directories(f);
        return made;
    }
};

TEST_F(OnInotify, FoldersMadeWhileWatchingAreWatchedToTheBottom) {
    // A home reached through a link (as /home often is) is walked all the same.
    const fs::path linked = dir.path() / "home-link";
    fs::create_directory_symlink(home, linked);
    start({linked});
    ASSERT_TRUE(walked());
    fs::create_directories(home / "docs" / "new" / "deeper" / "deepest");
    paste(home / "docs" / "new" / "deeper" / "deepest");
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_EQ(recorder->folders[0], (linked / "docs" / "new" / "deeper" / "deepest").string());
    EXPECT_TRUE(taken(home / "docs" / "new" / "deeper" / "deepest"));
}

TEST_F(OnInotify, EveryFolderOfALargeTreeHasItsWatch) {
    // More folders than one slice of the walk, and no placeholder read to fall back on: only a
    // watch on the last folder made can see the paste.
    const auto made = makeFolders(700);
    start({home});
    // The walk runs beside the events; a paste before it reached the folder would go unseen.
    ASSERT_TRUE(walked());
    EXPECT_TRUE(logged("every folder walked, 1401 watched"));
    paste(made.back());
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_EQ(recorder->folders[0], made.back().string());
    EXPECT_FALSE(logged("folders watched"));
}

TEST_F(OnInotify, APastePastTheWatchLimitIsFoundThroughThePlaceholdersRead) {
    struct Case {
        const char* what;
        fs::path (*target)(const fs::path& home, const fs::path& outside);
    } cases[] = {
        {"the last folder of the home", [](const fs::path& h, const fs::path&) { return h / "f39" / "in"; }},
        {"a volume's folder outside the home", [](const fs::path&, const fs::path& o) { return o / "stick" / "photos"; }},
    };
    const auto made = makeFolders(40);
    const fs::path outside = dir.path() / "media";
    fs::create_directories(outside / "stick" / "photos");
    start({home, outside}, 8, true);
    for (const auto& c : cases) {
        const size_t before = recorder->folders.size();
        const fs::path target = c.target(home, outside);
        // Another daemon's paste at the same moment and another program's empty file of the
        // name, in folders the search meets first: both are passed over, and left where they are.
        std::ofstream(made[1] / kDummyFileName) << dummyContentFor(newOfferToken());
        std::ofstream{made[2] / kDummyFileName};
        paste(target);
        ASSERT_TRUE(recorder->waitFor(before + 1)) << c.what;
        EXPECT_EQ(recorder->folders[before], target.string()) << c.what;
        EXPECT_TRUE(taken(target)) << c.what;
        for (const auto& other : {made[1], made[2]}) {
            EXPECT_TRUE(fs::exists(other / kDummyFileName)) << c.what;
            fs::remove(other / kDummyFileName);
        }
    }
    EXPECT_TRUE(logged("8 folders watched"));
    EXPECT_TRUE(logged("a folder without a watch"));
    EXPECT_TRUE(fs::exists(placeholder)) << "the offered file itself is never taken";
}

TEST_F(OnInotify, AReadWithoutACopyFindsNothingAndAnOldCopyIsNotTakenForANewOne) {
    const auto made = makeFolders(20);
    // A copy left from a paste that was never seen, older than the read.
    paste(made[3]);
    std::this_thread::sleep_for(2500ms);
    start({home}, 4, true);
    ASSERT_TRUE(walked());
    std::string text;
    std::ifstream(placeholder) >> text;  // read, copied nowhere
    ASSERT_TRUE(eventually([&] { return logged("no copy of it found"); }));
    EXPECT_TRUE(recorder->folders.empty());
    EXPECT_TRUE(fs::exists(made[3] / kDummyFileName));
}

TEST(PasteableVolumes, LocalWritableMountsInTheTablesOrderWithTheRootLast) {
    const std::string table =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "40 27 8:17 / /media/ann/MY\\040STICK rw,nosuid,nodev shared:90 - vfat /dev/sdb1 rw,uid=1000\n"
        "41 27 8:33 / /mnt/backup rw,relatime shared:91 master:1 - ext4 /dev/sdc1 rw\n"
        "42 27 8:49 / /mnt/cdrom ro,relatime - ext4 /dev/sdd1 ro\n"
        "43 27 0:50 / /home/ann/share rw,relatime - nfs4 server:/share rw\n"
        "44 27 0:51 / /run/user/1000/gvfs rw,nosuid - fuse.gvfsd-fuse gvfsd-fuse rw\n"
        "45 23 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
        "46 23 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
        "47 27 0:52 / /mnt/ntfs rw,relatime - fuseblk /dev/sde1 rw\n"
        "broken line\n";
    const std::vector<fs::path> expected = {"/media/ann/MY STICK", "/mnt/backup", "/dev/shm", "/mnt/ntfs", "/"};
    EXPECT_EQ(pasteableMountPoints(table), expected);
    EXPECT_TRUE(pasteableMountPoints("").empty());
}

TEST(PasteableVolumes, TheWatchBudgetLeavesTheUsersOtherProgramsTheirShare) {
    struct Case {
        size_t limit, inUse, budget;
    } cases[] = {
        {8192, 0, 6144}, {8192, 500, 5644}, {8192, 6144, 0}, {8192, 9000, 0}, {192499, 0, 144375},
        {1048576, 51000, 735432}, {2048, 0, 0}, {3000, 0, 952},
    };
    for (const auto& c : cases) EXPECT_EQ(folderWatchBudget(c.limit, c.inUse), c.budget) << c.limit << " " << c.inUse;

    // What this process holds counts too. Other processes of this user take and drop watches
    // at any time, so the live count is read through a process table holding only this one.
    TestDir dir;
    const fs::path table = dir.path() / "proc";
    fs::create_directories(table);
    fs::create_directory_symlink("/proc/" + std::to_string(::getpid()), table / std::to_string(::getpid()));
    fs::create_directory(table / "self");  // not a process number: never read
    const size_t before = inotifyWatchesInUse(table);
    const int fd = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const char* name : {"a", "b", "c"}) {
        fs::create_directory(dir.path() / name);
        ASSERT_GE(::inotify_add_watch(fd, (dir.path() / name).c_str(), IN_CREATE), 0);
    }
    EXPECT_EQ(inotifyWatchesInUse(table), before + 3);
    ::close(fd);
    EXPECT_EQ(inotifyWatchesInUse(table), before);
    EXPECT_EQ(inotifyWatchesInUse(dir.path() / "missing"), 0u);
}

}  // namespace
}  // namespace pw
