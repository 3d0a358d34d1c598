// The paste monitor: which changed folder gets the download, how long it waits for the dummy
// file, how it deletes it, and one run on real inotify.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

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

struct Monitor : ::testing::Test {
    TestDir dir;
    fs::path a = dir.path() / "a", b = dir.path() / "b", tmp = dir.path() / "tmp";
    plat::FakeClock clock;
    bool armed = true;
    int removals = 0;
    bool undeletable = false;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<MonitorPasteFileInFinder> monitor;

    void SetUp() override {
        for (const auto& p : {a, b, tmp}) fs::create_directories(p);
        PasteWatchOptions o;
        o.pasteboardArmed = [this] { return armed; };
        o.temporaryFolder = tmp;
        o.clock = &clock;
        o.removeFile = [this](const fs::path& p) {
            ++removals;
            if (!undeletable) fs::remove(p);
        };
        monitor = std::make_unique<MonitorPasteFileInFinder>(std::move(o));
        monitor->SetDelegate(recorder);
    }
    static void dummy(const fs::path& folder, const std::string& content = "x") {
        std::ofstream(folder / kDummyFileName) << content;
    }
};

TEST_F(Monitor, TheFolderHoldingTheDummyGetsTheDownload) {
    struct Case {
        const char* what;
        bool armed;
        std::vector<fs::path> dummies;
        std::vector<std::string> expected;
    } cases[] = {
        {"not armed", false, {b}, {}},
        {"second of two folders", true, {b}, {b.string()}},
        {"first one wins", true, {a, b}, {a.string()}},
        {"temporary folder skipped", true, {tmp}, {}},
        {"no dummy", true, {}, {}},
    };
    for (const auto& c : cases) {
        recorder->folders.clear();
        armed = c.armed;
        for (const auto& d : c.dummies) dummy(d);
        monitor->handleChangedFolders({a.string(), b.string(), tmp.string()});
        EXPECT_EQ(recorder->folders, c.expected) << c.what;
        if (!c.expected.empty()) {
            EXPECT_FALSE(fs::exists(fs::path(c.expected[0]) / kDummyFileName)) << c.what;
        }
        for (const auto& p : {a, b, tmp}) fs::remove(p / kDummyFileName);
    }
    // The temporary folder by another name (a link to it) is still the temporary folder.
    fs::create_directory_symlink(tmp, dir.path() / "tmp-link");
    dummy(tmp);
    recorder->folders.clear();
    monitor->handleChangedFolders({(dir.path() / "tmp-link").string()});
    EXPECT_TRUE(recorder->folders.empty());
}

TEST_F(Monitor, ADummyThatNeverFillsIsDeletedAfterFourAndAHalfSeconds) {
    dummy(a, "");
    const auto start = clock.now();
    monitor->handleChangedFolders({a.string()});
    EXPECT_EQ(clock.now() - start, 4500ms);
    EXPECT_FALSE(fs::exists(a / kDummyFileName));
    EXPECT_EQ(removals, 1);

    // Filled at once: deleted after the first second.
    dummy(a, "content");
    const auto filled = clock.now();
    monitor->handleChangedFolders({a.string()});
    EXPECT_EQ(clock.now() - filled, 1s);
}

TEST_F(Monitor, AnUndeletableDummyIsTriedOneHundredAndTwoTimes) {
    undeletable = true;
    dummy(a);
    monitor->handleChangedFolders({a.string()});
    EXPECT_EQ(removals, 102);
    EXPECT_TRUE(fs::exists(a / kDummyFileName));
}

TEST_F(Monitor, AFifoUnderTheDummysNameIsNeverOpened) {
    ASSERT_EQ(::mkfifo((a / kDummyFileName).c_str(), 0600), 0);
    EXPECT_FALSE(MonitorPasteFileInFinder::checkIfTheDummyWithContent((a / kDummyFileName).string()));
    monitor->handleChangedFolders({a.string()});  // would hang on open
    EXPECT_EQ(recorder->folders, std::vector<std::string>{a.string()});
    EXPECT_FALSE(fs::exists(fs::symlink_status(a / kDummyFileName)));
}

TEST(MonitorOnInotify, APasteIntoANewSubfolderStartsTheDownload) {
    TestDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home / "docs");
    auto recorder = std::make_shared<Recorder>();
    PasteWatchOptions o;
    o.watch = makeInotifyFolderWatch({{home}, 64, 100ms});
    ASSERT_TRUE(o.watch);
    o.pasteboardArmed = [] { return true; };
    MonitorPasteFileInFinder monitor(std::move(o));
    monitor.SetDelegate(recorder);
    // A folder made after the watch started is watched too.
    fs::create_directories(home / "docs" / "new");
    std::ofstream(home / "docs" / "new" / kDummyFileName) << "x";
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_EQ(recorder->folders[0], (home / "docs" / "new").string());
}

}  // namespace
}  // namespace pw
