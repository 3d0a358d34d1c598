// A download's walk through the peer's folders, told truly: a local folder that cannot be made
// fails alone and its files are counted as not copied; a walk that ends early names the
// folders it did not reach; and a file completed as a session ends is reported before the end.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "transfer_fixture.hpp"

namespace zem::test {
namespace {

// The peer's tree: `folders` folders d1.., each with `files` files and a sub-folder "s" of as many.
size_t makeFolders(const fs::path& root, int folders, int files) {
    uint32_t seed = 1;
    for (int d = 1; d <= folders; ++d)
        for (const fs::path& at : {root / ("d" + std::to_string(d)), root / ("d" + std::to_string(d)) / "s"})
            for (int f = 1; f <= files; ++f) writeFile(at / ("f" + std::to_string(f)), patternBytes(100 + f, seed++));
    return size_t(folders) * 2 * size_t(files);
}

// The integer an error holds under `key` (0 without one).
int64_t detail(const FoldedError& e, const char* key) {
    auto it = e.userInfo.find(key);
    return it == e.userInfo.end() ? 0 : it->second.asInt().value_or(0);
}
std::string pathOf(const FoldedError& e) {
    auto it = e.userInfo.find(kErrorFilePathKey);
    return it == e.userInfo.end() ? std::string() : it->second.asString().value_or("");
}

TEST_F(TwoTransferCores, ALocalFolderThatCannotBeMadeFailsAloneAndEveryOtherFolderArrives) {
    const fs::path src = b->files() / "tree";
    const size_t total = makeFolders(src, 4, 3);
    const fs::path dest = a->files() / "in";
    // A file stands where d2/s is to be made: only that folder cannot be.
    writeFile(dest / "tree" / "d2" / "s", patternBytes(5, 99));
    const auto errors = a->downloadErrors(src, dest);
    ASSERT_TRUE(errors);
    ASSERT_EQ(errors->size(), 1u);
    const FoldedError& refused = errors->front();
    EXPECT_EQ(refused.code, 7);
    EXPECT_EQ(pathOf(refused), (dest / "tree" / "d2" / "s").string());
    EXPECT_EQ(detail(refused, kFilesNotCopiedKey), 3);
    EXPECT_EQ(detail(refused, kFoldersNotReachedKey), 0);
    // Every other file arrived whole and was said done; the file in the way is untouched.
    EXPECT_EQ(a->recorder->get(a->recorder->downloadedFiles).size(), total - 3);
    for (int d : {1, 2, 3, 4}) {
        const std::string name = "d" + std::to_string(d);
        for (int f = 1; f <= 3; ++f) {
            const std::string file = "f" + std::to_string(f);
            EXPECT_EQ(readFile(dest / "tree" / name / file), readFile(src / name / file)) << name << "/" << file;
            if (d != 2) EXPECT_EQ(readFile(dest / "tree" / name / "s" / file), readFile(src / name / "s" / file));
        }
    }
    EXPECT_EQ(readFile(dest / "tree" / "d2" / "s"), patternBytes(5, 99));
}

TEST_F(TwoTransferCores, AWalkEndedBeforeItsFoldersNamesTheFoldersItDidNotReach) {
    const fs::path src = b->files() / "tree";
    makeFolders(src, 4, 2);
    writeFile(src / "top", patternBytes(300, 7));
    // The first chunk, of the top folder's own file, stops the copy.
    std::atomic<bool> once{false};
    a->recorder->onDownloadChunk = [&] {
        if (!once.exchange(true)) a->transfers->stopDownload();
    };
    const fs::path dest = a->files() / "in";
    const auto errors = a->downloadErrors(src, dest);
    ASSERT_TRUE(errors);
    const FoldedError* notReached = nullptr;
    for (const auto& e : *errors)
        if (detail(e, kFoldersNotReachedKey) > 0) notReached = &e;
    ASSERT_NE(notReached, nullptr) << errors->size() << " errors, none names the folders not reached";
    EXPECT_EQ(detail(*notReached, kFoldersNotReachedKey), 4);
    // Named from the first in the walk's order, which is the peer's listing order.
    const fs::path first = pathOf(*notReached);
    EXPECT_EQ(first.parent_path(), src);
    EXPECT_TRUE(fs::is_directory(first)) << first;
    for (int d = 1; d <= 4; ++d) EXPECT_FALSE(fs::exists(dest / "tree" / ("d" + std::to_string(d))));
}

// Reports in the order the client hears them; the first file's report is slow, and the copy
// is stopped while it is under way.
class SlowFirstReport final : public ZEMTransferDelegate, public Waitable {
public:
    explicit SlowFirstReport(ZEMTransferManager& transfers) : transfers_(transfers) {}
    void downloadFileDidFinish(const std::string& local, uint32_t) override {
        if (!stopped_.exchange(true)) {
            transfers_.stopDownload();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        std::lock_guard lock(mutex_);
        heard.push_back("done " + local);
    }
    void fileManagerFinishDownload(const std::vector<FoldedError>&) override {
        std::lock_guard lock(mutex_);
        heard.push_back("end");
        cv_.notify_all();
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex_);
        return heard;
    }
    bool ended() {
        return waitFor([&] { return !heard.empty() && heard.back() == "end"; });
    }

private:
    ZEMTransferManager& transfers_;
    std::atomic<bool> stopped_{false};
    std::vector<std::string> heard;
};

TEST_F(TwoTransferCores, AFileCompletedAsTheCopyIsCutIsReportedBeforeItsEnd) {
    const fs::path src = b->files() / "many";
    // Enough files that complete ones are placed, and reported, from the receive thread while
    // the session still runs (they are placed in batches of 64).
    for (int f = 0; f < 200; ++f) writeFile(src / ("f" + std::to_string(f)), patternBytes(500, uint32_t(f)));
    const fs::path dest = a->files() / "in";
    fs::create_directories(dest);
    RemoteItemRef item = a->remoteItem(src);
    ASSERT_TRUE(item);
    auto client = std::make_shared<SlowFirstReport>(*a->transfers);
    a->transfers->downloadPaths({item}, dest.string(), client);
    ASSERT_TRUE(client->ended());
    // The end comes last, after every file said done; each of them stands whole.
    const auto heard = client->snapshot();
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "end"), 1);
    for (size_t i = 0; i + 1 < heard.size(); ++i) {
        ASSERT_EQ(heard[i].rfind("done ", 0), 0u) << "reported after the end: " << heard[i + 1];
        const fs::path local = heard[i].substr(5);
        EXPECT_EQ(readFile(local), readFile(src / local.filename())) << local;
    }
}

}  // namespace
}  // namespace zem::test
