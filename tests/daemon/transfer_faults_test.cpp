// Transfers between two cores when things go wrong: existing destinations against each
// answer, a stop or a pulled cable in the middle, a full disk on the receiving side, a source
// that changes while it is copied.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <tuple>

#include "platform/core/win_error.hpp"
#include "transfer_fixture.hpp"

namespace zem::test {
namespace {

constexpr uint64_t kChunk = kFileDataChunkSize;
using Answer = TransferRecorder::Answer;

enum class Existing { longer, shorter, empty, readOnly, folder, linkOutside };

// Puts the given kind of item at `at`; `outside` is a file a link may point to.
void plant(Existing kind, const fs::path& at, const fs::path& outside) {
    fs::create_directories(at.parent_path());
    switch (kind) {
    case Existing::longer: writeFile(at, patternBytes(5000, 77)); break;
    case Existing::shorter: writeFile(at, patternBytes(10, 77)); break;
    case Existing::empty: writeFile(at, {}); break;
    case Existing::readOnly:
        writeFile(at, patternBytes(10, 77));
        fs::permissions(at, fs::perms::owner_read | fs::perms::group_read);
        break;
    case Existing::folder: fs::create_directories(at / "inside"); break;
    case Existing::linkOutside:
        writeFile(outside, patternBytes(10, 78));
        fs::create_symlink(outside, at);
        break;
    }
}

// What is at `at` and what the outside file holds, to see what changed.
std::pair<TreeItem, std::vector<uint8_t>> stateOf(const fs::path& at, const fs::path& outside) {
    TreeItem item;
    const auto st = fs::symlink_status(at);
    if (fs::is_symlink(st)) {
        item.kind = 'l';
        item.target = fs::read_symlink(at).string();
    } else if (fs::is_directory(st)) {
        item.kind = 'd';
    } else if (fs::exists(st)) {
        item.kind = 'f';
        item.content = readFile(at);
    }
    return {item, fs::exists(outside) ? readFile(outside) : std::vector<uint8_t>{}};
}

TEST_F(TwoTransferCores, ExistingDestinationsAgainstEachAnswerBothWays) {
    const auto fresh = patternBytes(1000, 5);
    const Existing kinds[] = {Existing::longer,   Existing::shorter, Existing::empty,
                              Existing::readOnly, Existing::folder,  Existing::linkOutside};
    int round = 0;
    for (const bool upload : {true, false}) {
        for (const Answer answer : {Answer::replaceAll, Answer::skipExisting, Answer::cancel}) {
            for (const Existing kind : kinds) {
                SCOPED_TRACE(testing::Message() << "upload " << upload << " answer " << int(answer) << " kind " << int(kind));
                ++round;
                const std::string name = "r" + std::to_string(round);
                // The source on one side, the planted destination on the other.
                TransferSide& from = upload ? *a : *b;
                TransferSide& to = upload ? *b : *a;
                const fs::path source = from.files() / "src" / name / "x";
                writeFile(source, fresh);
                const fs::path destFolder = to.files() / "dst" / name;
                const fs::path outside = to.files() / "outside" / name;
                plant(kind, destFolder / "x", outside);
                const auto before = stateOf(destFolder / "x", outside);
                a->recorder->set(answer);
                const size_t errorsBefore = upload ? a->recorder->get(a->recorder->uploadErrors).size()
                                                   : a->recorder->get(a->recorder->downloadErrors).size();
                if (upload) {
                    ASSERT_TRUE(a->uploadAndWait({source.string()}, destFolder.string()));
                } else {
                    RemoteItemRef item = a->remoteItem(source);
                    ASSERT_TRUE(item);
                    ASSERT_TRUE(a->downloadAndWait({item}, destFolder.string()));
                }
                const auto errors = upload ? a->recorder->get(a->recorder->uploadErrors)
                                           : a->recorder->get(a->recorder->downloadErrors);
                const std::vector<FoldedError> newErrors(errors.begin() + long(errorsBefore), errors.end());
                const auto after = stateOf(destFolder / "x", outside);
                EXPECT_EQ(after.second, before.second) << "a file outside was changed";
                if (answer == Answer::replaceAll && kind != Existing::folder) {
                    EXPECT_TRUE(newErrors.empty());
                    EXPECT_EQ(after.first.kind, 'f');
                    EXPECT_EQ(after.first.content, fresh);
                } else {
                    EXPECT_EQ(after.first, before.first);
                    if (answer == Answer::cancel) {
                        ASSERT_FALSE(newErrors.empty());
                        EXPECT_EQ(newErrors.front().code, 1);
                    } else if (answer == Answer::replaceAll) {
                        EXPECT_FALSE(newErrors.empty()) << "a folder cannot be replaced by a file";
                    } else if (kind != Existing::folder || !upload) {
                        // The peer does not count a folder as an existing file, so it is not
                        // skipped on an upload and fails like a replace.
                        EXPECT_TRUE(newErrors.empty());
                    }
                }
                // Nothing temporary stays next to the destination.
                for (const auto& e : fs::directory_iterator(destFolder)) EXPECT_EQ(e.path().filename(), "x");
            }
        }
    }
}

// A copy cut after its first chunk, by a stop or a cable pulled at either end: the same
// checks both ways, one case per direction and cause. The error names the cause; what the
// first file had become is gone; a later file that existed keeps its bytes; and once the
// cable is back the same copy works.
enum class Cut { stop, pullThisEnd, pullFarEnd };
class CutCopy : public TwoTransferCores, public ::testing::WithParamInterface<std::tuple<bool, Cut>> {};

TEST_P(CutCopy, KeepsExistingFilesThenTheSameCopyWorks) {
    const auto [upload, cut] = GetParam();
    TransferSide& from = upload ? *a : *b;
    TransferSide& to = upload ? *b : *a;
    const fs::path src = from.files() / "src";
    writeFile(src / "1 big", patternBytes(3 * kChunk, 1));
    writeFile(src / "2 later", patternBytes(100, 2));
    const fs::path dest = to.files() / "dest";
    writeFile(dest / "2 later", patternBytes(50, 3));
    const auto oldLater = readFile(dest / "2 later");

    std::atomic<bool> once{false};
    auto interrupt = [&] {
        if (once.exchange(true)) return;
        if (cut == Cut::stop)
            upload ? a->transfers->stopUpload() : a->transfers->stopDownload();
        else
            cable->unplug(cut == Cut::pullThisEnd ? 0 : 1);
    };
    (upload ? a->recorder->onUploadChunk : a->recorder->onDownloadChunk) = interrupt;
    auto copy = [&] {
        if (upload) return a->uploadAndWait({(src / "1 big").string(), (src / "2 later").string()}, dest.string());
        std::vector<RemoteItemRef> items{a->remoteItem(src / "1 big"), a->remoteItem(src / "2 later")};
        return items[0] && items[1] && a->downloadAndWait(items, dest.string());
    };
    auto errors = [&] {
        return upload ? a->recorder->get(a->recorder->uploadErrors) : a->recorder->get(a->recorder->downloadErrors);
    };
    const size_t errorsBefore = errors().size();
    ASSERT_TRUE(copy());
    const auto all = errors();
    EXPECT_EQ(errorCodes({all.begin() + long(errorsBefore), all.end()}),
              (std::vector<int64_t>{cut == Cut::stop ? 1 : kDeviceDisconnectedCode}));
    if (upload) {
        ASSERT_TRUE(pollFor([&] { return b->core().localFileService().uploadSessionCount() == 0; }));
    } else {
        ASSERT_TRUE(b->core().localFileService().waitUntilServingIdle(std::chrono::seconds(30)));
    }
    EXPECT_FALSE(fs::exists(dest / "1 big"));
    EXPECT_EQ(readFile(dest / "2 later"), oldLater);
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);

    (upload ? a->recorder->onUploadChunk : a->recorder->onDownloadChunk) = nullptr;
    if (cut != Cut::stop) {
        // The copy may end on a failed send before either core has handled the cable's
        // notifications; "connected" would then still be the state from before the cut.
        ASSERT_TRUE(a->computer->recorder->waitFor([&] { return !a->core().isConnected(); }));
        ASSERT_TRUE(b->computer->recorder->waitFor([&] { return !b->core().isConnected(); }));
        cable->plug(cut == Cut::pullThisEnd ? 0 : 1);
        ASSERT_TRUE(a->computer->waitConnected());
        ASSERT_TRUE(b->computer->waitConnected());
        login(*a, *b);
        login(*b, *a);
    }
    ASSERT_TRUE(copy());
    EXPECT_EQ(errors().size(), errorsBefore + 1);
    EXPECT_EQ(readFile(dest / "1 big"), readFile(src / "1 big"));
    EXPECT_EQ(readFile(dest / "2 later"), readFile(src / "2 later"));
}

std::string cutCopyName(const ::testing::TestParamInfo<std::tuple<bool, Cut>>& info) {
    static const char* const cuts[] = {"Stop", "PullThisEnd", "PullFarEnd"};
    return std::string(std::get<0>(info.param) ? "Upload" : "Download") + cuts[int(std::get<1>(info.param))];
}
INSTANTIATE_TEST_SUITE_P(EachDirectionAndCause, CutCopy,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(Cut::stop, Cut::pullThisEnd, Cut::pullFarEnd)),
                         cutCopyName);

// The receiving core's disk fills up at a chosen write.
class FullDiskOnTheOtherSide : public TwoTransferCores {
protected:
    FileManagerOptions bOptions() override {
        FileManagerOptions o;
        o.localFiles.writeAt = [this](int fd, uint64_t offset, const void* data, size_t size) -> plat::Result<void> {
            if (++writes == failAt) return plat::Error{ENOSPC, "No space left on device"};
            return plat::files::writeAtOffset(fd, offset, data, size);
        };
        return o;
    }
    std::atomic<int> writes{0};
    std::atomic<int> failAt{-1};
};

TEST_F(FullDiskOnTheOtherSide, TheUploadFailsWith112AndLeavesNothingPartial) {
    const fs::path src = a->files() / "src";
    writeFile(src / "big", patternBytes(2 * kChunk + 7, 4));
    writeFile(src / "done before", patternBytes(10, 5));
    const fs::path dest = b->files() / "dest";
    ASSERT_TRUE(a->uploadAndWait({(src / "done before").string()}, dest.string()));  // another, earlier session
    for (int chunk : {1, 2, 3}) {
        SCOPED_TRACE(chunk);
        writes = 0;
        failAt = chunk;
        const size_t before = a->recorder->get(a->recorder->uploadErrors).size();
        ASSERT_TRUE(a->uploadAndWait({(src / "big").string()}, dest.string()));
        const auto errors = a->recorder->get(a->recorder->uploadErrors);
        ASSERT_EQ(errors.size(), before + 1);
        EXPECT_EQ(errorCodes({errors.back()}), (std::vector<int64_t>{112}));
        EXPECT_FALSE(fs::exists(dest / "big"));
        EXPECT_EQ(readFile(dest / "done before"), readFile(src / "done before"));
        EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);
    }
}

// A folder of the peer whose files cannot fit on this computer's disk (a sparse file listed
// far larger than the free space): the download fails with 112 before any byte moves and
// leaves none of the folders it made, while a folder that was there before stays.
// An 8 TiB file, sparse: more than any disk here has free.
void hugeFile(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream{file};
    fs::resize_file(file, uint64_t{8} << 40);
}

TEST_F(TwoTransferCores, ADownloadRefusedForSpaceLeavesNoFolderItMade) {
    const fs::path photos = b->files() / "Photos";
    writeFile(photos / "small.txt", patternBytes(10, 1));
    writeFile(photos / "2024" / "note.txt", patternBytes(10, 2));
    hugeFile(photos / "2025" / "May" / "huge.raw");
    hugeFile(b->files() / "kept" / "deep" / "huge.raw");
    const fs::path into = a->files() / "in";
    fs::create_directories(into / "kept");  // there before the copy

    for (const char* name : {"Photos", "kept"}) {
        SCOPED_TRACE(name);
        const size_t before = a->recorder->get(a->recorder->downloadErrors).size();
        RemoteItemRef remote = a->remoteItem(b->files() / name);
        ASSERT_TRUE(remote);
        ASSERT_TRUE(a->downloadAndWait({remote}, into.string()));
        const auto errors = a->recorder->get(a->recorder->downloadErrors);
        ASSERT_GT(errors.size(), before);
        EXPECT_EQ(errors.back().code, 112);
    }
    // What fitted arrived; the folders on the way to the file that did not are gone.
    EXPECT_EQ(readFile(into / "Photos" / "small.txt"), readFile(photos / "small.txt"));
    EXPECT_EQ(readFile(into / "Photos" / "2024" / "note.txt"), readFile(photos / "2024" / "note.txt"));
    EXPECT_FALSE(fs::exists(into / "Photos" / "2025"));
    // The folder that was there before the copy stays; the one the copy made in it goes.
    EXPECT_TRUE(fs::is_directory(into / "kept"));
    EXPECT_FALSE(fs::exists(into / "kept" / "deep"));
}

// The peer is asked whether a folder's files fit before the folder is made there: a folder
// refused for space is not left behind empty, while what fitted arrives.
TEST_F(TwoTransferCores, AFolderUploadRefusedForSpaceLeavesNoFolderOnThePeer) {
    const fs::path album = a->files() / "Album";
    hugeFile(album / "huge.raw");
    const fs::path trip = a->files() / "Trip";
    writeFile(trip / "small.txt", patternBytes(10, 1));
    hugeFile(trip / "raw" / "huge.raw");
    // Folders that hold only folders are made with the first thing inside them.
    const fs::path year = a->files() / "Year";
    hugeFile(year / "May" / "raw" / "huge.raw");
    const fs::path into = b->files() / "in";
    fs::create_directories(into);

    for (const fs::path& folder : {album, trip, year}) {
        SCOPED_TRACE(folder.filename().string());
        const size_t before = a->recorder->get(a->recorder->uploadErrors).size();
        ASSERT_TRUE(a->uploadAndWait({folder.string()}, into.string()));
        const auto errors = a->recorder->get(a->recorder->uploadErrors);
        ASSERT_GT(errors.size(), before);
        EXPECT_EQ(errors.back().code, 112);
    }
    EXPECT_FALSE(fs::exists(into / "Album"));
    EXPECT_EQ(readFile(into / "Trip" / "small.txt"), readFile(trip / "small.txt"));
    EXPECT_FALSE(fs::exists(into / "Trip" / "raw"));
    EXPECT_FALSE(fs::exists(into / "Year"));

    // Empty folders still arrive, with the folders around them.
    const fs::path plans = a->files() / "Plans";
    fs::create_directories(plans / "2027" / "empty");
    ASSERT_TRUE(a->uploadAndWait({plans.string()}, into.string()));
    EXPECT_TRUE(fs::is_directory(into / "Plans" / "2027" / "empty"));
}

// ---- A source that changes while it is copied ----

enum class Change { appended, shrunk, rewrittenSameSize };

void change(Change how, const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    const char bytes[] = "changed";
    switch (how) {
    case Change::appended: ASSERT_EQ(::pwrite(fd, bytes, sizeof bytes, st.st_size), ssize_t(sizeof bytes)); break;
    case Change::shrunk: ASSERT_EQ(::ftruncate(fd, st.st_size - 1), 0); break;
    case Change::rewrittenSameSize: ASSERT_EQ(::pwrite(fd, bytes, sizeof bytes, 100), ssize_t(sizeof bytes)); break;
    }
    ::close(fd);
}

// The serving core reports each chunk it sent, so that a test can change the source between two.
class ChangingSources : public TwoTransferCores {
protected:
    FileManagerOptions bOptions() override {
        FileManagerOptions o;
        o.localFiles.chunkSent = [this](uint32_t, uint32_t index) {
            if (index == 1 && onFirstServedChunk) onFirstServedChunk();
        };
        return o;
    }
    std::function<void()> onFirstServedChunk;
};

TEST_F(ChangingSources, ASourceChangedDuringTheCopyFailsAndLeavesTheEarlierFileOrNothing) {
    int round = 0;
    for (const bool upload : {true, false}) {
        for (const Change how : {Change::appended, Change::shrunk, Change::rewrittenSameSize}) {
            for (const bool earlier : {true, false}) {
                SCOPED_TRACE(testing::Message() << "upload " << upload << " change " << int(how) << " earlier file " << earlier);
                const std::string name = "c" + std::to_string(++round);
                TransferSide& from = upload ? *a : *b;
                TransferSide& to = upload ? *b : *a;
                const fs::path source = from.files() / "src" / name;
                writeFile(source, patternBytes(kChunk + 500, round));
                // An old modification time, so that the change moves it whatever the clock's grain.
                fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(24));
                const fs::path dest = to.files() / "dst" / name;
                fs::create_directories(dest);
                if (earlier) writeFile(dest / name, patternBytes(40, 99));
                const auto before = earlier ? readFile(dest / name) : std::vector<uint8_t>{};

                std::atomic<bool> once{false};
                auto changeOnce = [&] {
                    if (!once.exchange(true)) change(how, source);
                };
                a->recorder->onUploadChunk = upload ? std::function<void()>(changeOnce) : nullptr;
                onFirstServedChunk = upload ? std::function<void()>() : std::function<void()>(changeOnce);
                const size_t errorsBefore = upload ? a->recorder->get(a->recorder->uploadErrors).size()
                                                   : a->recorder->get(a->recorder->downloadErrors).size();
                if (upload) {
                    ASSERT_TRUE(a->uploadAndWait({source.string()}, dest.string()));
                } else {
                    RemoteItemRef item = a->remoteItem(source);
                    ASSERT_TRUE(item);
                    ASSERT_TRUE(a->downloadAndWait({item}, dest.string()));
                }
                EXPECT_TRUE(once.load());
                const size_t errorsAfter = upload ? a->recorder->get(a->recorder->uploadErrors).size()
                                                  : a->recorder->get(a->recorder->downloadErrors).size();
                EXPECT_EQ(errorsAfter, errorsBefore + 1) << "the changed source must end as an error";
                if (!upload) {
                    ASSERT_TRUE(b->core().localFileService().waitUntilServingIdle(std::chrono::seconds(30)));
                }
                ASSERT_TRUE(pollFor([&] { return b->core().localFileService().uploadSessionCount() == 0; }));
                if (earlier) {
                    EXPECT_TRUE(readFile(dest / name) == before) << "the earlier file was replaced";
                } else {
                    EXPECT_FALSE(fs::exists(dest / name));
                }
                EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), earlier ? 1 : 0)
                    << "nothing temporary stays beside the destination";
            }
        }
    }
}

}  // namespace
}  // namespace zem::test
