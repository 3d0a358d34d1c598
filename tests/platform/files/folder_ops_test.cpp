/*
 * Runs the folder operations on real files and links and compares what they return, or the peer
 * number of the error they give. The first table ties errno values to those numbers; the later
 * tests expect them from listing, link reading, space queries, folder creation and renaming. Tests
 * that touch the disk build their own entries in a TestDir first. Several tables run against one
 * folder from top to bottom, so a row may rely on what earlier rows left in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "../test_dir.hpp"
#include "files_test_util.hpp"
#include "platform/files/folder_ops.hpp"
#include "platform/files/peer_error.hpp"
#include "platform/files/session_record.hpp"
#include "support/desktop_rights.hpp"

using namespace plat::files;
namespace fs = std::filesystem;

TEST(PeerError, ErrnoToPeerNumbers) {
    // Several errno values share one answer, so 5 can mean a refused permission or EIO. Linux
    // numbers are not passed through as they are: EAGAIN is 11 here but must come out as 35.
    // EUCLEAN is the row that keeps its own number.
    const std::vector<std::pair<int, int>> cases = {
        {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {EROFS, 5}, {ENOSPC, 112}, {EDQUOT, 112},
        {EEXIST, 183}, {ENOMEDIUM, 15},
        // The system's own number, in the numbering of the family this side presents itself as.
        {EIO, 5}, {EBUSY, 16}, {EXDEV, 18}, {EFBIG, 27}, {EAGAIN, 35}, {ELOOP, 62}, {ENAMETOOLONG, 63},
        {ENOTEMPTY, 66}, {ESTALE, 70}, {ENOSYS, 78}, {EOPNOTSUPP, 45}, {EHOSTDOWN, 64}, {EUCLEAN, EUCLEAN},
    };
    for (auto [err, expected] : cases) EXPECT_EQ(peerErrorFromErrno(err), expected) << err;
}

TEST(FolderOps, ListingDescribesEachEntryWithoutFollowingLinks) {
    TestDir dir;
    writeText(dir.path() / "five", "12345");
    fs::create_directory(dir.path() / "folder");
    // The target does not exist, yet the entry must still be listed, as a link whose targetKind is
    // Missing. Its expected size is the length of the text "a/b", 3.
    fs::create_symlink("a/b", dir.path() / "dangling");
    // A relative target is resolved from the folder that holds the link, so "folder" here means
    // the sibling made above.
    fs::create_directory_symlink("folder", dir.path() / "to-folder");
    const std::string longTarget(1000, 't');
    fs::create_symlink(longTarget, dir.path() / "long");
    ::chmod((dir.path() / "five").c_str(), 0640);

    auto listed = listFolder(dir.path());
    ASSERT_TRUE(listed) << listed.error().message;
    std::map<std::string, ItemInfo> byName;
    // Directory order is unspecified, so entries are looked up by name instead of by position.
    for (auto& e : *listed) byName[e.name] = e;
    ASSERT_EQ(byName.size(), 5u);

    const auto& five = byName["five"];
    EXPECT_EQ(five.kind, ItemKind::File);
    EXPECT_EQ(five.size, 5u);
    // The mask drops the file type bits and keeps the permission bits, which must equal the 0640
    // set above.
    EXPECT_EQ(five.mode & 07777, 0640u);
    EXPECT_GT(five.modificationTime.tv_sec, 0);
    EXPECT_EQ(byName["folder"].kind, ItemKind::Folder);

    const auto& dangling = byName["dangling"];
    EXPECT_EQ(dangling.kind, ItemKind::SymbolicLink);
    EXPECT_EQ(dangling.targetKind, ItemKind::Missing);
    EXPECT_EQ(dangling.linkTarget, "a/b");
    EXPECT_EQ(dangling.size, 3u);
    EXPECT_EQ(byName["to-folder"].targetKind, ItemKind::Folder);
    EXPECT_EQ(byName["long"].linkTarget, longTarget);

    EXPECT_EQ(listFolder(dir.path() / "missing").error().code, 2);
    // A regular file must give 16 here, not the 3 that ENOTDIR has in the errno table.
    EXPECT_EQ(listFolder(dir.path() / "five").error().code, 16);
    auto one = inspectItem(dir.path() / "dangling");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->name, "dangling");
    EXPECT_EQ(one->kind, ItemKind::SymbolicLink);
}

TEST(FolderOps, ReadSymbolicLinkGivesExactlyTheTarget) {
    TestDir dir;
    // 4000 bytes stay below Linux's 4096-byte path limit, so the link can still be created.
    const std::string target(4000, 'q');  // larger than any first guess of the buffer
    fs::create_symlink(target, dir.path() / "l");
    fs::create_symlink("a/b", dir.path() / "short");
    writeText(dir.path() / "file", "x");
    EXPECT_EQ(*readSymbolicLink(dir.path() / "l"), target);
    EXPECT_EQ(*readSymbolicLink(dir.path() / "short"), "a/b");
    EXPECT_FALSE(readSymbolicLink(dir.path() / "file"));
    EXPECT_EQ(readSymbolicLink(dir.path() / "none").error().code, 2);
}

TEST(FolderOps, VolumeSpaceAndNearestAncestor) {
    TestDir dir;
    auto space = volumeSpace(dir.path());
    ASSERT_TRUE(space);
    EXPECT_GT(space->total, 0u);
    EXPECT_LE(space->available, space->total);
    EXPECT_EQ(volumeSpace(dir.path() / "none").error().code, 2);

    // None of a, b and c exists, so the search has to climb three levels to reach the test folder.
    EXPECT_EQ(nearestExistingAncestor(dir.path() / "a" / "b" / "c"), dir.path());
    EXPECT_EQ(nearestExistingAncestor(dir.path()), dir.path());
    EXPECT_EQ(nearestExistingAncestor("/no-such-top-folder/x"), fs::path("/"));
}

TEST(FolderOps, CreateFolderWithParents) {
    // The 0500 folder further down refuses new entries only to an ordinary process, because root
    // bypasses permission bits.
    if (linkdesk::testing::ranWithDesktopRights()) return;
    TestDir dir;
    SessionRecord record;
    ASSERT_TRUE(createFolder(dir.path() / "a" / "b" / "c", &record));
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b" / "c"));
    // One call made a, b and c, and each created folder is recorded, not just the last.
    EXPECT_EQ(record.size(), 3u);
    EXPECT_TRUE(createFolder(dir.path() / "a" / "b"));  // already there

    // A file in the way: the parent is writable, so the answer is "folder not created".
    writeText(dir.path() / "file", "x");
    EXPECT_EQ(createFolder(dir.path() / "file").error().code, 7);
    EXPECT_EQ(createFolder(dir.path() / "file" / "sub").error().code, 7);

    fs::create_directory(dir.path() / "ro");
    ::chmod((dir.path() / "ro").c_str(), 0500);
    // The same call that gave 7 for a blocking file must give 5 here, because the parent itself
    // cannot be written.
    EXPECT_EQ(createFolder(dir.path() / "ro" / "x").error().code, 5);
    ::chmod((dir.path() / "ro").c_str(), 0700);
}

TEST(FolderOps, RenameNeverReplaces) {
    TestDir dir;
    const auto d = dir.path();
    writeText(d / "old", "old");
    writeText(d / "taken", "taken");
    fs::create_directory(d / "folder");
    fs::create_directory(d / "other-folder");

    struct Case {
        fs::path from, to;
        int code;  // 0: moved
    };
    // Rows that expect a refusal come first and need "old" to stay where it is; the one real move
    // is last. A missing source and a missing destination folder both give 3.
    const std::vector<Case> cases = {
        {d / "old", d / "taken", 183},
        {d / "old", d / "folder", 183},
        {d / "folder", d / "other-folder", 183},
        {d / "folder", d / "taken", 183},
        {d / "missing", d / "new", 3},
        {d / "old", d / "no-folder" / "new", 3},
        {d / "old", d / "renamed", 0},
    };
    for (const auto& c : cases) {
        auto moved = renameNoReplace(c.from, c.to);
        // A move that should have failed is reported on its own branch, since error() may be read
        // only when there is no value.
        if (c.code == 0) EXPECT_TRUE(moved) << c.to;
        else if (moved) ADD_FAILURE() << c.from << " -> " << c.to << " moved";
        else EXPECT_EQ(moved.error().code, c.code) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(readText(d / "taken"), "taken");
    EXPECT_EQ(readText(d / "renamed"), "old");
    EXPECT_TRUE(fs::is_directory(d / "folder"));
}

TEST(FolderOps, VisibleSubfolderAndNames) {
    TestDir dir;
    const auto d = dir.path() / "d";
    fs::create_directories(d / ".hidden");
    writeText(d / "file", "x");
    EXPECT_FALSE(*hasVisibleSubfolder(d));
    // The link has a visible name, so it counts as a sub-folder even though it leads to a hidden
    // one.
    fs::create_directory_symlink(d / ".hidden", d / "link-to-folder");
    EXPECT_TRUE(*hasVisibleSubfolder(d));
    EXPECT_FALSE(hasVisibleSubfolder(d / "missing"));  // an error, not "no sub-folder"

    EXPECT_EQ(userName(0), "root");
    EXPECT_EQ(groupName(0), "root");
    EXPECT_EQ(userName(3999999), "3999999");  // no entry: the number
}
