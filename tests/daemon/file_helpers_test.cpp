// The daemon's small local file helpers: removals with the answers a peer's request gets, the
// sub-folder test of a listing, the entry of a multi-file command for a transfer item, and
// the log lines of items that cannot be looked at.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>

#include "../platform/files/files_test_util.hpp"
#include "../platform/test_dir.hpp"
#include "daemon/files/file_attributes.hpp"
#include "daemon/files/local_file_service.hpp"
#include "daemon/transfers/download_bundle_repair.hpp"
#include "daemon/transfers/zem_file_data.hpp"
#include "daemon_core_fixture.hpp"
#include "platform/core/clock.hpp"

namespace zem::test {
namespace {

namespace fs = std::filesystem;

// Gives each test its own tree: a folder with a file two levels down, a plain file, and a link to
// each of the two. The tests change this tree as they go, so the order of the cases inside a test
// matters.
struct Removals : ::testing::Test {
    Removals() {
        fs::create_directories(d / "folder" / "inner");
        writeText(d / "folder" / "inner" / "f", "x");
        writeText(d / "file", "x");
        fs::create_directory_symlink(d / "folder", d / "link-to-folder");
        fs::create_symlink(d / "file", d / "link-to-file");
    }
    TestDir dir;
    // Built from dir, so it has to stay declared after it. Both are ready before the constructor
    // body starts writing.
    fs::path d = dir.path();
};

TEST_F(Removals, RemoveDirectoryAnswersAsForThePeer) {
    struct Case {
        std::string path;
        int result, code;
        bool gone;
    };
    // The cases share one tree and run in this order. "link-to-folder/.." leads back to the test
    // directory as long as "folder" exists, so it has to come before the case that removes
    // "folder". After that removal "link-to-folder" points at nothing, and it must still be
    // refused and stay.
    for (const Case& c : {Case{".", 1, 16, false}, Case{"link-to-folder/..", 1, 16, false},
                          Case{"folder", 0, 0, true},            // with what it holds
                          Case{"file", 1, 16, false},            // not a folder
                          Case{"link-to-folder", 1, 16, false},  // a link, even to a folder
                          Case{"missing", 3, 3, true}, Case{"file/under", 3, 3, true}}) {
        // Starts at a value no case expects, so a call that leaves the code unset fails even where
        // 0 is the right answer.
        int code = -1;
        EXPECT_EQ(removeDirectory((d / c.path).string(), code), c.result) << c.path;
        EXPECT_EQ(code, c.code) << c.path;
        // Looks at the link itself. By the time "link-to-folder" is checked its target has been
        // removed, and a check that followed the link would call it gone. The error_code form
        // keeps a failed look from throwing.
        std::error_code ec;
        EXPECT_EQ(!fs::exists(fs::symlink_status(d / c.path, ec)), c.gone) << c.path;
    }
    // Neither the refused removal of "file" nor the attempt on "file/under" may cost the file.
    EXPECT_TRUE(fs::exists(d / "file"));
}

TEST_F(Removals, DeleteFileAnswersAsForThePeer) {
    struct Case {
        std::string path;
        int result, code;
    };
    // Order matters here too: "file" is there for the first case and gone for the second. A folder
    // gets the same 3 and 2 as a missing name, so the answer does not tell the two apart.
    for (const Case& c : {Case{"file", 0, 0}, Case{"file", 3, 2},   // the second time nothing is there
                          Case{"link-to-folder", 0, 0},             // the link goes, never its target
                          Case{"folder", 3, 2}, Case{"missing", 3, 2}}) {
        int code = -1;
        EXPECT_EQ(deleteFile((d / c.path).string(), code), c.result) << c.path;
        EXPECT_EQ(code, c.code) << c.path;
    }
    // Shows that deleting the link did not reach through it, and that the refused "folder" kept
    // its contents.
    EXPECT_TRUE(fs::exists(d / "folder" / "inner" / "f"));
}

TEST_F(Removals, RenameAnswersWithTheCodeOfEachOutcome) {
    writeText(d / "taken", "taken");
    struct Case {
        std::string from, to;
        int result, code;
    };
    // The cases form a chain: the first turns "file" into "moved", the third tries to put "moved"
    // over "taken", and the fourth tries to send "taken" into a folder that does not exist. Code 3
    // comes up twice, and the result tells which side was missing: 3 for the source, 1 for the
    // folder of the new name.
    for (const Case& c : {Case{"file", "moved", 0, 0},       // moved
                          Case{"missing", "other", 3, 3},    // nothing to move
                          Case{"moved", "taken", 2, 183},    // the new name exists: both stay
                          Case{"taken", "nofolder/x", 1, 3}}) {  // the new name's folder is missing
        int code = -1;
        EXPECT_EQ(renameFile((d / c.from).string(), (d / c.to).string(), code), c.result) << c.from;
        EXPECT_EQ(code, c.code) << c.from;
    }
    // The contents show which file is where. "x" under "moved" means the refused third rename left
    // its source alone, and "taken" under its own name means it was neither overwritten nor lost
    // in the fourth.
    EXPECT_EQ(readText(d / "moved"), "x");
    EXPECT_EQ(readText(d / "taken"), "taken");
}

TEST_F(Removals, CreateDirectoryMakesParentsAndAnswersWhyItCannot) {
    LogLines log;
    int code = -1;
    EXPECT_EQ(createDirectory((d / "a" / "b" / "c").string(), code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fs::is_directory(d / "a" / "b" / "c"));
    EXPECT_EQ(createDirectory((d / "folder").string(), code), 0);  // already there
    EXPECT_EQ(code, 0);

    EXPECT_EQ(createDirectory((d / "file" / "under").string(), code), 1);  // a file holds the name
    EXPECT_EQ(code, 7);
    // Counted over the whole test, so the two successful calls must not have logged this text.
    EXPECT_EQ(log.count("create directory failed; "), 1u);
}

TEST(ValidFileSystemPath, IsThePathOrItsNearestExistingAncestor) {
    TestDir dir;
    fs::create_directories(dir.path() / "a");
    const std::string a = (dir.path() / "a").string();
    struct Case {
        std::string path, expected;
    };
    // The second path drops z, y and x in turn and stops at the folder that exists. A relative or
    // empty path answers the root, not the working directory.
    for (const Case& c : {Case{a, a}, Case{a + "/x/y/z", a}, Case{"/nowhere-at-all/x", "/"}, Case{"relative/x", "/"},
                          Case{"", "/"}})
        EXPECT_EQ(validFileSystemPathByPath(c.path), c.expected) << c.path;
}

TEST(StatInfoForPath, FillsOneRecordOrAnswersNo) {
    TestDir dir;
    writeText(dir.path() / "a.txt", "hello");
    fs::create_directories(dir.path() / "sub" / "inner");
    std::array<uint8_t, kRemoteRecordSize> record{};
    // Makes unwritten bytes visible: if the call skipped word 7, it would read 0xEEEEEEEE below,
    // not 0.
    record.fill(0xEE);

    ASSERT_TRUE(statInfoForPath((dir.path() / "a.txt").string(), "a.txt", record, false));
    auto item = ZEMRemoteFileWrapper::fromRemoteListData(record, 0x10);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->filename(), "a.txt");

    // Reads the record as 32-bit words, highest byte first: word 8 is bytes 32 to 35, and 00 00 00
    // 05 gives 5, the length of "hello". It captures record by reference, so it sees what later
    // calls write.
    auto wordAt = [&](size_t w) {
        return uint32_t(record[w * 4]) << 24 | uint32_t(record[w * 4 + 1]) << 16 | uint32_t(record[w * 4 + 2]) << 8 |
               record[w * 4 + 3];
    };
    EXPECT_EQ(wordAt(0), 0x80u);
    EXPECT_EQ(wordAt(7), 0u);
    EXPECT_EQ(wordAt(8), 5u);
    // "sub" holds "inner", so with the last argument true the top bit is added: 0x90 becomes
    // 0x80000090. The same folder asked with false gives plain 0x90.
    ASSERT_TRUE(statInfoForPath((dir.path() / "sub").string(), "sub", record, true));
    EXPECT_EQ(wordAt(0), 0x80000090u);  // a Windows peer learns of the sub-folder
    ASSERT_TRUE(statInfoForPath((dir.path() / "sub").string(), "sub", record, false));
    EXPECT_EQ(wordAt(0), 0x90u);

    // A failed call must leave the caller's record as it was, here still the one for "sub".
    const auto before = record;
    EXPECT_FALSE(statInfoForPath((dir.path() / "missing").string(), "missing", record, false));
    EXPECT_EQ(record, before);
}

TEST(SubfolderTest, AFolderThatCannotBeReadHasNoneAndSaysWhy) {
    TestDir dir;
    fs::create_directories(dir.path() / "a" / "visible");
    fs::create_directories(dir.path() / "b" / ".hidden");
    writeText(dir.path() / "file", "x");
    LogLines log;
    EXPECT_TRUE(DoesTheDirHaveSubdir((dir.path() / "a").string()));
    // A folder whose name starts with a dot does not count, so "b" answers no although it has a
    // subfolder. That is a normal answer and logs nothing.
    EXPECT_FALSE(DoesTheDirHaveSubdir((dir.path() / "b").string()));
    EXPECT_EQ(log.count("DoesTheDirHaveSubdir get directory"), 0u);
    // Gives the same false as "b"; the log line is what tells a failed read from a folder without
    // subfolders.
    EXPECT_FALSE(DoesTheDirHaveSubdir((dir.path() / "file").string()));
    EXPECT_EQ(log.count("DoesTheDirHaveSubdir get directory " + (dir.path() / "file").string() + " contents failed!!!"), 1u);
}

TEST(MultipleFileDataFromItem, TakesTheNumberSourceAndDestination) {
    // The size, 12, has no place in the resulting entry, which carries the number and the two
    // paths.
    const ZEMFileData item(7, "/peer/a.txt", "/here/a.txt", 12);
    EXPECT_EQ(initFromZEMFileData(item), (MultipleFileData{7, "/peer/a.txt", "/here/a.txt"}));
    EXPECT_EQ(dataFromZEMFileData(&item), initFromZEMFileData(item));
    EXPECT_EQ(dataFromZEMFileData(nullptr), std::nullopt);
}

TEST(TransferItemFromPeerFile, TakesANewNumberTheListedSizeAndTheLastComponentThePeersWay) {
    auto cable = std::make_shared<plat::cable::EmulatedCable>();
    Computer computer(cable, 0, "here");
    auto& core = *computer.core;
    struct Case {
        uint8_t os;
        std::string peerPath;
        std::optional<uint64_t> size;
        std::string destination;
    };
    // The peer's OS byte decides what ends a component. For 0x10 only the slash does, so
    // "back\slash" stays one name; for 0x02 both characters do, so the mixed path in the last case
    // still ends in d.txt.
    for (const Case& c : {Case{0x10, "/Users/a/b.txt", 12, "/here/b.txt"},
                          Case{0x10, "/Users/a/back\\slash", std::nullopt, "/here/back\\slash"},  // a Mac name may hold a backslash
                          Case{0x02, "C:\\Users\\a\\b.txt", 0, "/here/b.txt"},
                          Case{0x02, "C:\\Users/a\\c/d.txt", 5, "/here/d.txt"}}) {
        SCOPED_TRACE(c.peerPath);
        core.peerIdentity().setRemoteOSVersion(c.os);
        auto remote = std::make_shared<ZEMRemoteFileWrapper>(ZEMRemoteFileWrapper::fromPath(c.peerPath, false, c.os < 0x10));
        remote->setFullPath(c.peerPath);
        // This is a copy, so the size reaches the item only through setFileAttributes below.
        FileAttributes attributes = remote->fileAttributes();
        attributes.size = c.size;
        remote->setFileAttributes(attributes);
        const auto first = ZEMFileData::fileDataFromRemoteFile(core, remote, "/here");
        // The trailing slash must not show up doubled: "/here" and "/here/" lead to the same
        // destination.
        const auto second = ZEMFileData::fileDataFromRemoteFile(core, remote, "/here/");
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->source(), c.peerPath);
        EXPECT_EQ(first->destination(), c.destination);
        EXPECT_EQ(second->destination(), c.destination);
        // Compares optionals, so an unknown size must stay unknown and not turn into the 0 of the
        // third case.
        EXPECT_EQ(first->fileSize(), c.size);
        EXPECT_NE(first->sessionID(), 0u);
        EXPECT_NE(first->sessionID(), second->sessionID());
    }
    EXPECT_EQ(ZEMFileData::fileDataFromRemoteFile(core, nullptr, "/here"), std::nullopt);
    EXPECT_EQ(ZEMFileData(7, "/peer/a", "/here/a", std::nullopt).description(),
              "[ZEMFileData at session:7]\n source path:/peer/a\n dest path:/here/a\n size:(null)");
    EXPECT_EQ(ZEMFileData::fileDataWithSession(8, "s", "d", 42).description(),
              "[ZEMFileData at session:8]\n source path:s\n dest path:d\n size:42");
}

TEST(UnreadableItems, AnItemThatIsThereButCannotBeLookedAtIsLoggedAMissingOneIsNot) {
    TestDir dir;
    // 300 characters exceed the 255 that common file systems allow for a name, so looking at this
    // path fails with an error other than "not found".
    const std::string tooLong = (dir.path() / std::string(300, 'n')).string();
    const std::string missing = (dir.path() / "missing").string();
    plat::FakeClock clock;
    LogLines log;
    // Both paths give the same blank item, so the caller cannot tell them apart; the difference is
    // in the log.
    for (const auto& path : {missing, tooLong}) {
        auto c = changeFileAttributeForItem(path, clock);
        EXPECT_TRUE(c->filePath().empty());
        EXPECT_EQ(c->attribute(), 0u);
    }
    EXPECT_EQ(log.count("attribute error!!!"), 1u);
    EXPECT_EQ(log.count("Get file " + tooLong + " attribute error!!!"), 1u);

    // The app's folders really exist, so the two lookups below differ in the last name alone: the
    // overlong one is logged, the missing one is not.
    const fs::path app = dir.path() / "A.app" / "Contents" / "MacOS";
    fs::create_directories(app);
    EXPECT_FALSE(resolveAppBundleAtPath((app / std::string(300, 'x')).string()));
    EXPECT_FALSE(resolveAppBundleAtPath((app / "missing").string()));
    EXPECT_EQ(log.count("resolveAppBundleAtPath get file"), 1u);
}

}  // namespace
}  // namespace zem::test
