/*
 * Checks that undoing a session deletes only what the session itself put on disk. Folders and
 * committed files enter a SessionRecord as they are made; keep() takes a finished file out, and
 * rollback() deletes the rest and returns how many entries it had to leave. The tests build a tree
 * in a TestDir, roll back and then look at the disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "../test_dir.hpp"
#include "files_test_util.hpp"
#include "platform/files/folder_ops.hpp"
#include "platform/files/safe_writer.hpp"
#include "platform/files/session_record.hpp"

using namespace plat::files;
namespace fs = std::filesystem;

namespace {
// Returns void because the ASSERT macros leave by a plain return; that ends only this helper, and
// the calling test goes on.
void commitFile(const fs::path& p, SessionRecord& record, const std::string& text) {
    auto w = SafeFileWriter::create(p, {.syncOnCommit = false, .record = &record});
    ASSERT_TRUE(w) << w.error().message;
    ASSERT_TRUE(w->write(0, text.data(), text.size()));
    ASSERT_TRUE(w->commit());
}
}  // namespace

TEST(SessionRecord, RollbackRemovesOnlyWhatTheSessionMade) {
    TestDir dir;
    const auto d = dir.path();
    // The user's things, there before the session.
    fs::create_directories(d / "existing");
    writeText(d / "existing" / "mine.txt", "user");

    SessionRecord record;
    ASSERT_TRUE(createFolder(d / "existing" / "new" / "deeper", &record));
    commitFile(d / "existing" / "a.txt", record, "a");
    commitFile(d / "existing" / "new" / "b.txt", record, "b");
    commitFile(d / "existing" / "new" / "deeper" / "done.txt", record, "done");
    record.keep(d / "existing" / "new" / "deeper" / "done.txt");  // finished: survives

    // Replaced by someone else after the session made it: no longer ours.
    commitFile(d / "existing" / "swapped.txt", record, "ours");
    fs::rename(d / "existing" / "swapped.txt", d / "moved-away");
    writeText(d / "existing" / "swapped.txt", "theirs");

    // The new folders (new and deeper, as existing was already there) and four files make 6;
    // keep() takes done.txt off, which leaves 5.
    EXPECT_EQ(record.size(), 5u);

    // The kept file holds its folders; the swapped file stays.
    EXPECT_EQ(record.rollback(), 3u);
    // The 3 left were new, deeper and swapped.txt. The record is emptied even of entries that
    // stayed on disk.
    EXPECT_EQ(record.size(), 0u);
    EXPECT_EQ(readText(d / "existing" / "mine.txt"), "user");
    EXPECT_EQ(readText(d / "existing" / "swapped.txt"), "theirs");
    EXPECT_EQ(readText(d / "existing" / "new" / "deeper" / "done.txt"), "done");
    EXPECT_FALSE(fs::exists(d / "existing" / "a.txt"));
    EXPECT_FALSE(fs::exists(d / "existing" / "new" / "b.txt"));
}

TEST(SessionRecord, EmptiedFoldersGoDeepestFirst) {
    TestDir dir;
    SessionRecord record;
    ASSERT_TRUE(createFolder(dir.path() / "x" / "y" / "z", &record));
    commitFile(dir.path() / "x" / "y" / "f", record, "f");
    EXPECT_EQ(record.rollback(), 0u);
    EXPECT_EQ(entryCount(dir.path()), 0u);
    EXPECT_EQ(record.rollback(), 0u);  // nothing left to do
}
