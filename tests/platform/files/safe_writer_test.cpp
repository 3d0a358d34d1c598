/*
 * Exercises the writer that collects a file's data in a temporary and gives it the final name only
 * at commit. The usual path is create, write at offsets, then commit or abort; tests step in
 * between these calls to plant links, create rival files or make a write fail. They then look at
 * the returned peer number, the target's content and the folder's entry count, which shows
 * leftovers. Later tests cover temporaries without a name, the sweep of old ones, and batches that
 * commit several writers together.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../test_dir.hpp"
#include "files_test_util.hpp"
#include "platform/files/safe_writer.hpp"
#include "platform/files/session_record.hpp"
#include "platform/files/stale_temporaries.hpp"
#include "support/desktop_rights.hpp"

using namespace plat::files;
namespace fs = std::filesystem;

namespace {
constexpr uint64_t kChunk = 8u * 1024 * 1024;

plat::Result<void> put(SafeFileWriter& w, uint64_t offset, const std::string& s) { return w.write(offset, s.data(), s.size()); }

// The same options with the named temporary forced (the path of file systems without
// unnamed files).
SafeWriteOptions named(SafeWriteOptions o) {
    // The options arrive by value, so the caller's set stays unchanged.
    o.unnamedTemporary = false;
    return o;
}

// A temporary left as a killed writer leaves it: the pattern, closed, changed long ago.
fs::path leaveStaleTemporary(const fs::path& folder, const std::string& name, const char* suffix = ".tmp0123456789ab") {
    // For "report.pdf" the default suffix gives ".report.pdf.tmp0123456789ab": a dot, the name,
    // then .tmp and twelve hex digits.
    const auto path = folder / ("." + name + suffix);
    writeText(path, "half a file");
    // Set after the content is written, as writing would move the modification time back to now.
    // One hour ago is what the sweep must take as old.
    const struct timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW);
    return path;
}

bool unnamedFilesHere(const fs::path& folder) {
    // O_TMPFILE support depends on the file system, so only a real attempt in this very folder
    // tells.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}
}  // namespace

TEST(SafeWriter, CommitPlacesTheWholeFileWithItsMode) {
    TestDir dir;
    const auto target = dir.path() / "out.bin";
    SessionRecord record;
    // The named temporary is forced because the next checks need a path to look at.
    auto w = SafeFileWriter::create(target, {.finalMode = 0640, .record = &record, .unnamedTemporary = false});
    ASSERT_TRUE(w) << w.error().message;
    // A rename works only within one file system, so the temporary has to sit beside its target.
    EXPECT_EQ(w->tempPath().parent_path(), dir.path());
    EXPECT_EQ(w->tempPath().filename().string().front(), '.');  // hidden from listings meanwhile
    struct stat st {};
    ASSERT_EQ(::lstat(w->tempPath().c_str(), &st), 0);
    // Until commit only the owner may read the partial data; the requested 0640 shows up on the
    // finished file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Chunks in any order; the stride is set by the first chunk's length.
    ASSERT_TRUE(put(*w, 5, "world"));
    ASSERT_TRUE(put(*w, 0, "hello"));
    EXPECT_FALSE(fs::exists(target));  // nothing under the final name before commit
    ASSERT_TRUE(w->commit());
    EXPECT_EQ(readText(target), "helloworld");
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Just out.bin is left: the temporary became the target instead of being copied to it.
    EXPECT_EQ(entryCount(dir.path()), 1u);
    EXPECT_TRUE(record.contains(target));
}

TEST(SafeWriter, ResizeCutsAnExistingLongerLength) {
    TestDir dir;
    const auto target = dir.path() / "f";
    auto w = SafeFileWriter::create(target);
    ASSERT_TRUE(w);
    ASSERT_TRUE(put(*w, 0, "0123456789"));
    // Ten bytes were written, so this has to shorten the file; the first four remain.
    ASSERT_TRUE(w->resize(4));
    ASSERT_TRUE(w->commit());
    EXPECT_EQ(readText(target), "0123");
}

TEST(SafeWriter, AbortAndDestructionLeaveNothingBehind) {
    TestDir dir;
    {
        auto w = SafeFileWriter::create(dir.path() / "a");
        ASSERT_TRUE(w);
        ASSERT_TRUE(put(*w, 0, "data"));
        w->abort();
        EXPECT_FALSE(w->open());
        // After an abort there is nothing left to place, so commit has to report failure instead
        // of creating an empty file.
        EXPECT_FALSE(w->commit());
    }
    {
        auto w = SafeFileWriter::create(dir.path() / "b");
        ASSERT_TRUE(w);
        ASSERT_TRUE(put(*w, 0, "data"));
        // The new owner is destroyed first, then the emptied writer inside w. Neither may leave
        // the data behind, nor may either place it under "b", as nobody committed.
        SafeFileWriter moved = std::move(*w);  // ownership of the temporary moves too
    }
    EXPECT_EQ(entryCount(dir.path()), 0u);
}

TEST(SafeWriter, ExistingFinalNameIsReplacedOnlyWhenAllowed) {
    if (linkdesk::testing::ranWithDesktopRights()) return;
    TestDir dir;
    const auto target = dir.path() / "f";
    writeText(target, "original");
    // An existing target is refused at create, before any data is sent.
    EXPECT_EQ(SafeFileWriter::create(target).error().code, 183);

    // Appears between create and commit: still not replaced, and the temporary is gone.
    const auto late = dir.path() / "late";
    auto w = SafeFileWriter::create(late);
    ASSERT_TRUE(w);
    ASSERT_TRUE(put(*w, 0, "new"));
    // The name was free at create, so only a check made at commit can notice this file.
    writeText(late, "someone else's");
    EXPECT_EQ(w->commit().error().code, 183);
    EXPECT_EQ(readText(late), "someone else's");

    auto r = SafeFileWriter::create(target, {.replaceExisting = true});
    ASSERT_TRUE(r);
    ASSERT_TRUE(put(*r, 0, "new"));
    ASSERT_TRUE(r->commit());
    EXPECT_EQ(readText(target), "new");
    // The two entries are "f" and "late"; neither the refused nor the successful commit left a
    // temporary.
    EXPECT_EQ(entryCount(dir.path()), 2u);

    // A read-only file is not replaced behind its protection.
    ::chmod(target.c_str(), 0444);
    // Renaming over a file needs write permission on the folder only, so the system would allow
    // this. The refusal must come from the writer looking at the target's own mode.
    EXPECT_EQ(SafeFileWriter::create(target, {.replaceExisting = true}).error().code, 5);
}

TEST(SafeWriter, PlantedLinksAreNeverFollowed) {
    TestDir dir;
    const auto outside = dir.path() / "outside";
    writeText(outside, "precious");
    fs::create_directory(dir.path() / "folder");
    for (bool replace : {false, true}) {
        // Without leave to replace, anything at the name counts as "exists", 183. With leave, a
        // link or folder is still not a file that may be replaced, which gives 5.
        const int refused = replace ? 5 : 183;
        const SafeWriteOptions options{.replaceExisting = replace};
        const std::string suffix = replace ? "-replace" : "";

        // Already at the final name: refused up front.
        const auto early = dir.path() / ("early" + suffix);
        fs::create_symlink(outside, early);
        EXPECT_EQ(SafeFileWriter::create(early, options).error().code, refused);
        EXPECT_EQ(SafeFileWriter::create(dir.path() / "folder", options).error().code, refused);

        // Planted while the data arrives: refused at commit.
        const auto late = dir.path() / ("late" + suffix);
        auto w = SafeFileWriter::create(late, named(options));
        ASSERT_TRUE(w);
        ASSERT_TRUE(put(*w, 0, "attack"));
        fs::create_symlink(outside, late);
        // Read before commit, while the writer still holds its temporary, so that its removal can
        // be checked afterwards.
        const auto temp = w->tempPath();
        EXPECT_EQ(w->commit().error().code, refused);
        EXPECT_TRUE(fs::is_symlink(late));
        EXPECT_FALSE(fs::exists(temp));
    }

    // The temporary swapped for a link: writes still go to our own file, and the link is
    // neither moved into place nor removed.
    auto w = SafeFileWriter::create(dir.path() / "t", {.unnamedTemporary = false});
    ASSERT_TRUE(w);
    const auto temp = w->tempPath();
    // Only the name goes away; the writer's open descriptor still reaches the file. At commit the
    // name leads to something else, so renaming it would put the link in place.
    ASSERT_EQ(::unlink(temp.c_str()), 0);
    fs::create_symlink(outside, temp);
    ASSERT_TRUE(put(*w, 0, "attack"));
    EXPECT_EQ(w->commit().error().code, 5);
    EXPECT_FALSE(fs::exists(dir.path() / "t"));
    EXPECT_TRUE(fs::is_symlink(temp));
    EXPECT_EQ(readText(outside), "precious");
}

TEST(SafeWriter, OffsetPastFourGigabytesStaysSparse) {
    TestDir dir;
    const auto target = dir.path() / "big";
    // Nothing here depends on the data surviving a crash, so the flush is left out.
    auto w = SafeFileWriter::create(target, {.syncOnCommit = false});
    ASSERT_TRUE(w);
    const uint64_t offset = 600 * kChunk;  // chunk index 600 of a transfer: 5,033,164,800
    ASSERT_TRUE(put(*w, offset, "tail"));
    ASSERT_TRUE(w->commit());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), offset + 4);
    // st_blocks counts units of 512 bytes. Four bytes of data need very little, and 1 MiB leaves
    // room for the file system's own block size.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1u << 20);  // a hole, not 5 GB of zeros
    char buf[4] = {};
    const int fd = ::open(target.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Reads only the tail at its offset, without passing through the hole before it.
    EXPECT_EQ(::pread(fd, buf, 4, static_cast<off_t>(offset)), 4);
    ::close(fd);
    EXPECT_EQ(std::string(buf, 4), "tail");

    auto bad = SafeFileWriter::create(dir.path() / "bad");
    ASSERT_TRUE(bad);
    // Offset plus size wraps round to 0 in 64 bits, so a limit check on that sum alone would let
    // the write through.
    EXPECT_EQ(bad->write(UINT64_MAX - 1, "xy", 2).error().code, 27);  // past any file offset: EFBIG
}

TEST(SafeWriter, FullDiskIsDiskFullAndLeavesNothing) {
    // A full disk and an exhausted quota must look the same to the peer: both become 112.
    for (int err : {ENOSPC, EDQUOT}) {
        TestDir dir;
        const auto target = dir.path() / "f";
        int calls = 0;
        SafeWriteOptions options;
        // Stands in for the real write and counts its calls. The first goes through to
        // writeAtOffset; the second returns a bare errno value, which the writer has to translate.
        // The counter is captured by reference, so it must outlive the writer.
        options.writeAt = [&](int fd, uint64_t offset, const void* data, size_t size) -> plat::Result<void> {
            if (++calls == 2) return plat::Error{err, "injected"};  // the disk fills at the second chunk
            return writeAtOffset(fd, offset, data, size);
        };
        auto w = SafeFileWriter::create(target, options);
        ASSERT_TRUE(w);
        ASSERT_TRUE(put(*w, 0, "first"));
        auto second = put(*w, 5, "second");
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().code, 112) << err;
        w->abort();
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(entryCount(dir.path()), 0u);
    }
}

TEST(SafeWriter, FolderErrorsAndLongNames) {
    if (linkdesk::testing::ranWithDesktopRights()) return;
    TestDir dir;
    // A missing parent folder gives 3, unlike the 2 that listing a missing folder gives.
    EXPECT_EQ(SafeFileWriter::create(dir.path() / "missing" / "f").error().code, 3);
    fs::create_directory(dir.path() / "ro");
    ::chmod((dir.path() / "ro").c_str(), 0500);
    EXPECT_EQ(SafeFileWriter::create(dir.path() / "ro" / "f").error().code, 5);
    ::chmod((dir.path() / "ro").c_str(), 0700);
    // A name at the length limit still gets a temporary (with a shortened name).
    const auto target = dir.path() / std::string(255, 'n');
    auto w = SafeFileWriter::create(target);
    ASSERT_TRUE(w) << w.error().message;
    ASSERT_TRUE(put(*w, 0, "x"));
    ASSERT_TRUE(w->commit());
    EXPECT_EQ(readText(target), "x");
}

TEST(SafeWriter, ReplacingALinkReplacesTheLinkItself) {
    TestDir dir;
    const auto outside = dir.path() / "outside";
    writeText(outside, "precious");
    const auto target = dir.path() / "target";
    fs::create_symlink(outside, target);
    // Both flags are needed. With replaceExisting alone, a link at the target is refused with 5,
    // as the planted link test shows.
    auto w = SafeFileWriter::create(target, {.replaceExisting = true, .replaceSymbolicLink = true});
    ASSERT_TRUE(w);
    ASSERT_TRUE(put(*w, 0, "new"));
    ASSERT_TRUE(w->commit());
    EXPECT_FALSE(fs::is_symlink(target));
    // The new text must sit in a regular file of its own; had the link been followed, "outside"
    // would hold it instead.
    EXPECT_EQ(readText(target), "new");
    EXPECT_EQ(readText(outside), "precious");
}

TEST(SafeWriter, PlaceSymbolicLink) {
    TestDir dir;
    const auto d = dir.path();
    writeText(d / "file", "target text");
    fs::create_directory(d / "folder");
    fs::create_symlink("elsewhere", d / "link");

    struct Case {
        fs::path at;
        bool replace;
        int code;  // 0: placed
    };
    // Rows share the folder, so order counts: "file" must be refused while it is still a regular
    // file, and the next row then turns it into a link. Replacing covers regular files only; a
    // folder or an existing link gives 5 even with leave.
    const std::vector<Case> cases = {
        {d / "new", false, 0}, {d / "file", false, 183}, {d / "file", true, 0},
        {d / "folder", true, 5}, {d / "link", true, 5},  {d / "link", false, 183},
    };
    for (const auto& c : cases) {
        auto placed = placeSymbolicLink(c.at, "a/b", c.replace);
        if (c.code == 0) {
            ASSERT_TRUE(placed) << c.at << ": " << placed.error().message;
            EXPECT_EQ(fs::read_symlink(c.at), "a/b");
        } else {
            ASSERT_FALSE(placed) << c.at;
            EXPECT_EQ(placed.error().code, c.code) << c.at;
        }
    }
    EXPECT_EQ(fs::read_symlink(d / "link"), "elsewhere");
    EXPECT_TRUE(fs::is_directory(d / "folder"));
    // The four are file, folder, link and the newly placed "new".
    EXPECT_EQ(entryCount(d), 4u);  // no temporary left behind
}

TEST(SafeWriter, UnnamedTemporaryIsInvisibleUntilCommit) {
    TestDir dir;
    if (!unnamedFilesHere(dir.path())) GTEST_SKIP() << "no O_TMPFILE on this file system";
    // Both passes matter because linking an unnamed file to a name cannot overwrite an existing
    // one; replacing takes the rename mentioned below.
    for (bool replace : {false, true}) {
        const auto target = dir.path() / (replace ? "replaced" : "new");
        if (replace) writeText(target, "the earlier file");
        auto w = SafeFileWriter::create(target, {.replaceExisting = replace});
        ASSERT_TRUE(w) << w.error().message;
        EXPECT_TRUE(w->unnamed());
        EXPECT_TRUE(w->tempPath().empty());
        // The second half comes first: "data" at offset 4, then the four bytes "the " at 0.
        ASSERT_TRUE(put(*w, 4, "data"));
        ASSERT_TRUE(put(*w, 0, "the "));
        // Nothing of the writer is in the folder: a crash now would leave nothing.
        EXPECT_EQ(entryCount(dir.path()), replace ? 2u : 0u);
        ASSERT_TRUE(w->commit());
        EXPECT_EQ(readText(target), "the data");
    }
    EXPECT_EQ(entryCount(dir.path()), 2u);  // no temporary name left by the rename

    // Appearing meanwhile: not replaced without leave, and the unnamed data vanish.
    const auto late = dir.path() / "late";
    auto w = SafeFileWriter::create(late);
    ASSERT_TRUE(w);
    writeText(late, "someone else's");
    EXPECT_EQ(w->commit().error().code, 183);
    EXPECT_EQ(readText(late), "someone else's");
    // Adds only the other party's "late" to the two files from the loop.
    EXPECT_EQ(entryCount(dir.path()), 3u);
}

// The named temporary's life on a file system without unnamed files: hidden while written,
// renamed at commit, removed at abort; one that a killed writer left is removed by the next
// writer into its folder, but never one a live writer holds, a recent one, or a name of
// another pattern.
TEST(SafeWriter, NamedTemporaryLifecycleAndStaleSweep) {
    TestDir dir;
    const auto d = dir.path();
    const auto stale = leaveStaleTemporary(d, "report.pdf");
    const auto staleLink = d / ".x.lnk0123456789ab";
    fs::create_symlink("target", staleLink);
    const struct timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, staleLink.c_str(), old, AT_SYMLINK_NOFOLLOW);
    // This name fits the pattern, so its fresh modification time is what has to protect it.
    const auto recent = d / ".recent.tmp00000000beef";
    writeText(recent, "being renamed");
    const auto notOurs = leaveStaleTemporary(d, "other", ".tmp0123");  // not the pattern
    const auto folderNamed = d / ".folder.tmp0123456789ab";
    fs::create_directory(folderNamed);

    // A live writer's temporary: open, and old.
    auto live = SafeFileWriter::create(d / "live", named({}));
    ASSERT_TRUE(live);
    ::utimensat(AT_FDCWD, live->tempPath().c_str(), old, 0);

    // Passed to two writers below; it remembers which folders were done and counts what it
    // removed, so it has to outlive both.
    StaleTemporarySweep sweep;
    auto w = SafeFileWriter::create(d / "report.pdf", named({.sweep = &sweep}));
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->unnamed());
    EXPECT_FALSE(fs::exists(stale));
    // Tested as a link because its target does not exist: exists() follows links and would answer
    // false even if this one were still there.
    EXPECT_FALSE(fs::is_symlink(staleLink));
    // The two are the old file and the old link.
    EXPECT_EQ(sweep.removed(), 2u);
    for (const auto& kept : {recent, notOurs, folderNamed, live->tempPath()}) EXPECT_TRUE(fs::exists(kept)) << kept;

    const auto temp = w->tempPath();
    EXPECT_EQ(temp.parent_path(), d);
    EXPECT_TRUE(isProjectTemporaryName(temp.filename().string()));
    ASSERT_TRUE(put(*w, 0, "pdf"));
    EXPECT_FALSE(fs::exists(d / "report.pdf"));
    ASSERT_TRUE(w->commit());
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(readText(d / "report.pdf"), "pdf");

    // The folder is swept once: a temporary left later waits for the next run.
    const auto later = leaveStaleTemporary(d, "later");
    // Uses the same sweep object as before, which has already handled this folder.
    auto again = SafeFileWriter::create(d / "again", named({.sweep = &sweep}));
    ASSERT_TRUE(again);
    EXPECT_TRUE(fs::exists(later));
    const auto abandoned = again->tempPath();
    again->abort();
    EXPECT_FALSE(fs::exists(abandoned));
    // Removes the live temporary first; once released, it would be old enough for the sweep below
    // to count it as well.
    live->abort();
    EXPECT_EQ(removeStaleTemporaries(d), 1u);  // "later"
    EXPECT_TRUE(fs::exists(recent));
}

TEST(SafeWriter, TemporaryNamePattern) {
    struct Case {
        const char* name;
        bool matches;
    };
    // A match needs a leading dot, a name that is not empty, .tmp or .lnk, and exactly twelve
    // lowercase hex digits at the end. "..tmp0123456789ab" fails because nothing stands between
    // the two dots; other rows have eleven digits, thirteen, or capitals.
    const std::vector<Case> cases = {
        {".a.tmp0123456789ab", true},   {".a b.c.lnk000000000000", true}, {"a.tmp0123456789ab", false},
        {"..tmp0123456789ab", false},   {".a.tmp0123456789AB", false},    {".a.tmp0123456789a", false},
        {".a.tmp0123456789abc", false}, {".a.bak0123456789ab", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isProjectTemporaryName(c.name), c.matches) << c.name;
}

TEST(SafeWriter, BatchPlacesEveryFileAfterOneFlush) {
    for (bool unnamed : {true, false}) {
        TestDir dir;
        fs::create_directory(dir.path() / "sub");
        writeText(dir.path() / "sub" / "b", "old b");
        CommitBatch batch;
        std::vector<fs::path> targets = {dir.path() / "a", dir.path() / "sub" / "b", dir.path() / "c"};
        for (size_t i = 0; i < targets.size(); ++i) {
            auto w = SafeFileWriter::create(targets[i], {.replaceExisting = true, .unnamedTemporary = unnamed});
            ASSERT_TRUE(w);
            ASSERT_TRUE(put(*w, 0, "file " + std::to_string(i)));
            // The batch takes over the writer, and with it the temporary, so w goes out of scope
            // here without discarding the data.
            ASSERT_TRUE(batch.add(std::move(*w)));
        }
        EXPECT_EQ(batch.size(), 3u);
        // Three texts of six bytes each, "file 0" to "file 2".
        EXPECT_EQ(batch.bytes(), 18u);
        // Complete but not in place until the batch commits.
        EXPECT_FALSE(fs::exists(targets[0]));
        EXPECT_EQ(readText(targets[1]), "old b");
        writeText(targets[2], "appeared meanwhile");  // replaced: the writer was allowed to
        // Results come back in the order the writers were added, so index i belongs to targets[i].
        auto results = batch.commit();
        ASSERT_EQ(results.size(), 3u);
        for (size_t i = 0; i < targets.size(); ++i) {
            ASSERT_TRUE(results[i]) << results[i].error().message;
            EXPECT_EQ(readText(targets[i]), "file " + std::to_string(i));
        }
        EXPECT_TRUE(batch.empty());
        // The three are a, c and the folder sub.
        EXPECT_EQ(entryCount(dir.path()), 3u);
        EXPECT_EQ(entryCount(dir.path() / "sub"), 1u);
    }

    // One refusal fails only its own file; an abandoned batch leaves nothing.
    TestDir dir;
    CommitBatch batch;
    // Neither writer may replace, and both names are free at this point, so a refusal can arise
    // only at the batch's commit.
    auto keep = SafeFileWriter::create(dir.path() / "kept");
    auto refused = SafeFileWriter::create(dir.path() / "taken");
    ASSERT_TRUE(keep && refused);
    ASSERT_TRUE(batch.add(std::move(*keep)));
    ASSERT_TRUE(batch.add(std::move(*refused)));
    writeText(dir.path() / "taken", "first come");
    auto results = batch.commit();
    EXPECT_TRUE(results[0]);
    EXPECT_EQ(results[1].error().code, 183);
    EXPECT_EQ(readText(dir.path() / "taken"), "first come");
    {
        CommitBatch dropped;
        // The named kind is forced because it leaves a visible file if the batch fails to clean
        // up; an unnamed one would vanish by itself and show nothing.
        auto w = SafeFileWriter::create(dir.path() / "dropped", named({}));
        ASSERT_TRUE(w && dropped.add(std::move(*w)));
    }
    // Only "kept" and "taken" remain, so destroying the uncommitted batch removed its temporary.
    EXPECT_EQ(entryCount(dir.path()), 2u);
}
