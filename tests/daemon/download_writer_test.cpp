// The receive side of downloads on its own: where chunks land, what is refused, and what a
// failing disk leaves behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "../platform/test_dir.hpp"
#include "daemon/files/pending_placements.hpp"
#include "daemon/transfers/download_writer.hpp"
#include "platform/core/win_error.hpp"
#include "protocol/transfer_commands.hpp"
#include "support/desktop_rights.hpp"
#include "transfer_fixture.hpp"

namespace zem::test {
namespace {

constexpr uint64_t kChunk = kFileDataChunkSize;

class DownloadWriterTest : public ::testing::Test {
protected:
    fs::path root() { return dir.path(); }
    DownloadEntry entry(uint32_t id, const std::string& name, std::optional<uint64_t> size) {
        return DownloadEntry{id, (root() / name).string(), "/peer/" + name, size, false};
    }
    TestDir dir;
};

TEST_F(DownloadWriterTest, ChunkSixHundredIsWrittenPastFourGiB) {
    uint64_t seenOffset = 0, seenSize = 0;
    DownloadWriterOptions options;
    options.syncOnCommit = false;
    options.writeAt = [&](int fd, uint64_t offset, const void* data, size_t size) {
        seenOffset = offset;
        auto written = plat::files::writeAtOffset(fd, offset, data, size);
        struct stat st {};
        ::fstat(fd, &st);
        seenSize = uint64_t(st.st_size);
        return written;
    };
    DownloadWriter writer(options);
    writer.addSession(7, {entry(1, "huge", 601 * kChunk)});
    const std::vector<uint8_t> data(kChunk, 0x5a);
    const auto out = writer.receive(1, 601, 600, data);
    EXPECT_EQ(out.kind, ChunkOutcome::Kind::written);
    EXPECT_EQ(seenOffset, 599 * kChunk);
    EXPECT_EQ(seenSize, 600 * kChunk);
    EXPECT_GT(seenOffset, uint64_t{1} << 32);
    EXPECT_FALSE(fs::exists(root() / "huge"));  // not complete: no final name
    EXPECT_EQ(writer.endSession(7, true, false).size(), 1u);
    EXPECT_TRUE(fs::is_empty(root()));  // the temporary went with the session
}

TEST_F(DownloadWriterTest, OutOfOrderAndRepeatedChunksGiveTheExactFileOverALongerOne) {
    writeFile(root() / "f", patternBytes(3 * kChunk, 9));  // longer than what comes
    const auto data = patternBytes(kChunk + 10, 4);
    const std::span<const uint8_t> first(data.data(), kChunk), last(data.data() + kChunk, 10);
    DownloadWriter writer({{}, false});
    writer.addSession(3, {entry(5, "f", kChunk + 10)});
    EXPECT_EQ(writer.receive(5, 2, 2, last).kind, ChunkOutcome::Kind::written);
    EXPECT_EQ(writer.receive(5, 2, 2, last).kind, ChunkOutcome::Kind::ignored);  // a repeat: nothing new
    EXPECT_EQ(fs::file_size(root() / "f"), 3 * kChunk);  // the old file until the end
    EXPECT_EQ(writer.receive(5, 2, 1, first).kind, ChunkOutcome::Kind::written);  // complete, waits for its time
    EXPECT_EQ(writer.receive(5, 2, 1, first).kind, ChunkOutcome::Kind::ignored);  // after the end
    std::vector<ChunkOutcome> placed;
    EXPECT_TRUE(writer.endSession(3, false, true, &placed).empty());
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].kind, ChunkOutcome::Kind::completed);
    EXPECT_EQ(readFile(root() / "f"), data);
}

TEST_F(DownloadWriterTest, ARefusedChunkFailsTheFileAndLeavesTheOldOneAlone) {
    writeFile(root() / "keep", {1, 2, 3});
    DownloadWriter writer({{}, false});
    writer.addSession(3, {entry(5, "keep", 10)});
    const std::vector<uint8_t> eleven(11, 7);
    const auto out = writer.receive(5, 1, 1, eleven);
    EXPECT_EQ(out.kind, ChunkOutcome::Kind::failed);
    EXPECT_EQ(out.code, kInvalidChunkCode);
    EXPECT_EQ(readFile(root() / "keep"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);
}

TEST_F(DownloadWriterTest, AFullDiskAtAnyChunkLeavesNothingUnderTheFinalNameAndOtherSessionsGoOn) {
    for (int failing : {1, 2, 3}) {
        SCOPED_TRACE(failing);
        TestDir here;
        int calls = 0;
        DownloadWriterOptions options;
        options.syncOnCommit = false;
        options.writeAt = [&](int fd, uint64_t offset, const void* data, size_t size) -> plat::Result<void> {
            if (++calls == failing) return plat::Error{ENOSPC, "No space left on device"};
            return plat::files::writeAtOffset(fd, offset, data, size);
        };
        DownloadWriter writer(options);
        writeFile(here.path() / "old", {9});
        const uint64_t size = 2 * kChunk + 5;
        writer.addSession(1, {DownloadEntry{1, (here.path() / "big").string(), "/p/big", size, false},
                              DownloadEntry{2, (here.path() / "old").string(), "/p/old", 1, false}});
        const auto data = patternBytes(size, 2);
        ChunkOutcome out;
        for (uint32_t i = 1; i <= 3 && out.kind != ChunkOutcome::Kind::failed; ++i) {
            const uint64_t at = (i - 1) * kChunk;
            out = writer.receive(1, 3, i, std::span<const uint8_t>(data.data() + at, std::min(kChunk, size - at)));
        }
        EXPECT_EQ(out.kind, ChunkOutcome::Kind::failed);
        EXPECT_EQ(out.code, uint32_t(plat::winerr::kDiskFull));
        writer.endSession(1, true, false);
        EXPECT_FALSE(fs::exists(here.path() / "big"));
        EXPECT_EQ(readFile(here.path() / "old"), (std::vector<uint8_t>{9}));
        EXPECT_EQ(std::distance(fs::directory_iterator(here.path()), fs::directory_iterator()), 1);
    }
}

TEST_F(DownloadWriterTest, AFileDroppedFromItsSessionLeavesNoTemporaryAndTakesNoMoreChunks) {
    DownloadWriter writer({{}, false});
    writer.addSession(6, {entry(1, "dropped", kChunk + 1), entry(2, "other", 1)});
    const auto data = patternBytes(kChunk, 5);
    ASSERT_EQ(writer.receive(1, 2, 1, data).kind, ChunkOutcome::Kind::written);
    EXPECT_EQ(writer.rxDownloadQueueWithSessionID(1)->source, "/peer/dropped");
    EXPECT_TRUE(writer.removeRxDownloadQueueWithSessionID(1));
    EXPECT_FALSE(writer.removeRxDownloadQueueWithSessionID(1));
    EXPECT_FALSE(writer.rxDownloadQueueWithSessionID(1));
    EXPECT_TRUE(fs::is_empty(root())) << "its temporary went with it";
    EXPECT_EQ(writer.receive(1, 2, 2, std::vector<uint8_t>{1}).kind, ChunkOutcome::Kind::ignored);
    EXPECT_EQ(writer.rxMultiSessionIDfromSessionID(2), std::optional<uint32_t>(6)) << "the session goes on";
    EXPECT_EQ(writer.receive(2, 1, 1, std::vector<uint8_t>{1}).kind, ChunkOutcome::Kind::written);
    writer.endSession(6, false, true);
    EXPECT_EQ(readFile(root() / "other"), std::vector<uint8_t>{1});
}

// A file the user protected from writing is kept, whether its new copy comes in chunks (an
// empty one as one chunk without data) or in the peer's list of empty files; the error
// names it, so the user learns which file stayed as it was.
TEST_F(DownloadWriterTest, AnExistingFileThatMayNotBeWrittenIsKeptAndNamed) {
    if (linkdesk::testing::ranWithDesktopRights()) return;
    struct Case {
        const char* how;
        uint64_t size;  // of the new copy; 0 with `list` through the list of empty files
        bool list;
        const char* text;
    } const cases[] = {
        {"chunks", 10, false, "Can't write to file"},
        {"one empty chunk", 0, false, "Can't write to file"},
        {"list of empty files", 0, true, "Create file failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TestDir here;
        const fs::path kept = here.path() / "kept";
        writeFile(kept, {1, 2, 3});
        fs::permissions(kept, fs::perms::owner_read);
        DownloadWriter writer({{}, false});
        writer.addSession(4, {DownloadEntry{8, kept.string(), "/p/kept", c.size, false},
                              DownloadEntry{9, (here.path() / "new").string(), "/p/new", c.size, false}});
        const auto data = patternBytes(c.size, 3);
        std::vector<ChunkOutcome> outs;
        if (c.list) {
            outs = writer.zeroLength(4, {8, 9});
        } else {
            for (uint32_t id : {8u, 9u}) outs.push_back(writer.receive(id, 1, 1, data));
        }
        ASSERT_EQ(outs.size(), 2u);
        EXPECT_EQ(outs[0].kind, ChunkOutcome::Kind::failed);
        EXPECT_EQ(outs[0].code, 3u);
        EXPECT_EQ(outs[0].text, c.text);
        EXPECT_EQ(outs[0].destination, kept.string());
        EXPECT_TRUE(outs[0].fileOnly) << "the session goes on without it";
        EXPECT_NE(outs[1].kind, ChunkOutcome::Kind::failed) << "the other file is not held back";
        std::vector<ChunkOutcome> placed;
        writer.endSession(4, true, true, &placed);
        EXPECT_EQ(readFile(kept), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(readFile(here.path() / "new"), data);
        fs::permissions(kept, fs::perms::owner_all);
    }
}

// A complete file takes its final name only with its time: the peer sends its attributes right
// after its last chunk, so it waits until a chunk of another file shows the peer went past it,
// or the session ends. Cut off before its attributes came, it is dropped, never named.
TEST_F(DownloadWriterTest, ACompleteFileIsNamedOnlyOnceItsAttributesCame) {
    struct Case {
        const char* how;
        bool attributes;   // the peer's attributes for the second file came
        bool peerMovedOn;  // the session ended with the peer's end
        bool secondNamed;
    } const cases[] = {
        {"the peer's end", false, true, true},
        {"a cut after its attributes", true, false, true},
        {"a cut before its attributes", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TestDir here;
        PendingPlacements placements;
        DownloadWriter writer({{}, false, &placements});
        const auto a = here.path() / "a", b = here.path() / "b";
        writer.addSession(2, {DownloadEntry{1, a.string(), "/p/a", 3, false}, DownloadEntry{2, b.string(), "/p/b", 4, false},
                              DownloadEntry{3, (here.path() / "c").string(), "/p/c", 5, false}});
        int applied = 0;
        auto attributesOf = [&](const fs::path& p) {
            ASSERT_TRUE(placements.deferIfWaiting(p.string(), [&, p] { applied += fs::exists(p) ? 1 : 100; }));
        };
        ASSERT_EQ(writer.receive(1, 1, 1, patternBytes(3, 1)).kind, ChunkOutcome::Kind::written);
        EXPECT_FALSE(fs::exists(a)) << "named before its time came";
        attributesOf(a);
        // The peer goes on to b: a's time is in, a joins the batch.
        ASSERT_EQ(writer.receive(2, 1, 1, patternBytes(4, 2)).kind, ChunkOutcome::Kind::written);
        if (c.attributes) attributesOf(b);
        std::vector<ChunkOutcome> placed;
        const auto left = writer.endSession(2, true, c.peerMovedOn, &placed);
        EXPECT_TRUE(fs::exists(a));
        EXPECT_EQ(fs::exists(b), c.secondNamed);
        EXPECT_EQ(placed.size(), c.secondNamed ? 2u : 1u) << "every file named is reported";
        for (const auto& o : placed) EXPECT_EQ(o.kind, ChunkOutcome::Kind::completed);
        EXPECT_EQ(left.size(), c.secondNamed ? 1u : 2u);  // c never came
        EXPECT_EQ(applied, c.attributes ? 2 : 1) << "attributes applied once the file stands";
        EXPECT_EQ(placements.waitingCount(), 0u);
    }
}

}  // namespace
}  // namespace zem::test
