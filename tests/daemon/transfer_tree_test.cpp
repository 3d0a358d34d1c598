// Two cores copy a tree to each other and back: every kind of item arrives as itself.

#include "transfer_fixture.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include "support/desktop_rights.hpp"

namespace zem::test {
namespace {

// The file sizes in makeTree sit just below, on and just above this value and its double, so that
// a chunk miscounted at a boundary shows up as wrong contents.
constexpr uint64_t kChunk = kFileDataChunkSize;

// Each file with contents takes its own seed, so bytes that end up in the wrong file can be told
// apart. Empty folders and empty files stand at several depths because no file data travels for
// them and they have to arrive all the same.
void makeTree(const fs::path& root) {
    fs::create_directories(root / "empty");
    fs::create_directories(root / "a" / "b" / "empty too");
    writeFile(root / "zero", {});
    writeFile(root / "a" / "zero", {});
    writeFile(root / "a" / "b" / "zero", {});
    // In chunks these come to one short chunk for "one" and "chunk-1", exactly one full chunk for
    // "chunk", a second chunk of a single byte for "chunk+1", and a third of a single byte for the
    // last.
    const std::pair<const char*, uint64_t> sizes[] = {
        {"one", 1}, {"chunk-1", kChunk - 1}, {"chunk", kChunk}, {"chunk+1", kChunk + 1}, {"a/two chunks+1", 2 * kChunk + 1},
    };
    uint32_t seed = 1;
    for (const auto& [name, size] : sizes) writeFile(root / name, patternBytes(size, seed++));
    writeFile(root / "a" / kNfcName, patternBytes(100, seed++));
    // The two names have to stay different once composed, since both files land in one folder of
    // the peer. Their lengths, 100 and 200 bytes, tell them apart there.
    writeFile(root / "a" / kNfdName, patternBytes(200, seed++));
    // Both targets are relative and stored as plain text. The first resolves to the file "one"
    // beside it, the second to nothing, which creating a link does not check; a copy that followed
    // links would change the one and fail on the other.
    fs::create_symlink("one", root / "relative link");
    fs::create_symlink("../nowhere/at all", root / "a" / "dangling link");
}

// Folders nested `levels` deep under `root`, each named by `length` copies of one letter and
// holding a small file "leaf", made through descriptors: their paths outgrow what one path
// may name (4,095 bytes).
void makeDeepTree(const fs::path& root, int levels, size_t length) {
    fs::create_directories(root);
    // From here `fd` stands for the folder reached so far. Each round makes and opens one child
    // relative to it, so the kernel is handed a single name and never the whole path.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < levels; ++i) {
        // The letter gives the level away: 0 is 'a', 1 is 'b', and 22 levels end at 'v' without
        // wrapping. The tests rebuild these names by the same formula, so both have to change
        // together.
        const std::string name(length, char('a' + i % 26));
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        // The parent is closed by now and the child takes its place, so the depth of the tree does
        // not add open descriptors.
        ASSERT_GE(fd = next, 0);
        const int leaf = ::openat(fd, "leaf", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(leaf, 0);
        ASSERT_EQ(::write(leaf, "leaf", 4), 4);
        ::close(leaf);
    }
    ::close(fd);
}

// Removes what `name` in the folder `dirFd` holds, however deep (the fixture's own clean-up
// names items by path and stops at the path limit).
void removeAt(int dirFd, const char* name) {
    // O_DIRECTORY with O_NOFOLLOW makes the open fail for a plain file and for a link, even a link
    // to a folder. Those go to the unlink below, and nothing behind a link is touched.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(dirFd, name, 0);
        return;
    }
    // From here the stream owns `fd` and closedir closes it; the descriptor is closed by hand only
    // when no stream could be made.
    if (DIR* dir = ::fdopendir(fd)) {
        // The names are gathered before anything is removed, because deleting entries while
        // reading a folder can make readdir skip some.
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
        // The recursion goes through the open folder and one name, which is what keeps it clear of
        // the path limit. Each level holds its descriptor until its contents are gone.
        for (const auto& n : names) removeAt(::dirfd(dir), n.c_str());
        ::closedir(dir);
    } else {
        ::close(fd);
    }
    ::unlinkat(dirFd, name, AT_REMOVEDIR);
}
// The root itself is removed too. Its own path is handed over whole, so that one must still fit
// the limit.
void removeDeepTree(const fs::path& root) { removeAt(AT_FDCWD, root.c_str()); }

// The deepest folder below `root` that a path can name, counted in levels.
int nameableLevels(const fs::path& root, size_t length) {
    // Each level adds its name and a slash, and the division drops a level that fits only in part.
    // With a root of 150 bytes and names of 200, 3,945 / 201 gives 19 levels.
    return static_cast<int>((4095 - root.string().size()) / (length + 1));
}

// The tree is built past the path limit, uploaded, and removed before the checks. What arrived is
// then compared with what arithmetic says a path could still name.
TEST_F(TwoTransferCores, AnUploadRefusesWhatItCannotExamineAndSaysWhy) {
    // The local tree sits deeper than its copy will, so only this side's paths outgrow the limit.
    const fs::path root = a->files() / std::string(60, 'p') / "deep";
    constexpr size_t kName = 200;
    // Twenty-two levels of 201 bytes make 4,422, more than 4,095 before the root is even counted,
    // so some levels are out of reach wherever the test folder lies.
    makeDeepTree(root, 22, kName);
    const int reachable = nameableLevels(root, kName);
    ASSERT_LT(reachable, 22);
    const fs::path dest = b->files() / "in";

    // The deepest folder a path names may still hold a "leaf" whose own path is too long.
    const bool leafTooLong = root.string().size() + reachable * (kName + 1) + 5 > 4095;

    ASSERT_TRUE(a->uploadAndWait({root.string()}, dest.string()));
    const auto errors = a->recorder->get(a->recorder->uploadErrors);
    // The tree goes before the first assertion that could end the test, since the fixture cannot
    // clear it away by path.
    removeDeepTree(root);
    ASSERT_EQ(errors.size(), 1u) << "the copy does not look whole";
    // The parentheses build a vector of one or two entries, each 63: one for the first folder out
    // of reach, and one for the last reachable folder's "leaf" if that is too long. A root of 74
    // bytes gives 20 levels and a folder path of 4,094, so "/leaf" no longer fits.
    EXPECT_EQ(errorCodes(errors), std::vector<int64_t>(leafTooLong ? 2 : 1, 63));  // the name is too long
    // The details are searched as XML text, so the check does not depend on how deeply the single
    // error nests them.
    const std::string details = plat::plist::toXml(plat::plist::Value(errors[0].userInfo));
    EXPECT_NE(details.find("The item could not be read: File name too long"), std::string::npos) << details;
    // Levels count from 0, so `reachable` is also the index of the first folder left out: with 19
    // reachable, 'a' to 's' arrive and the 't' folder must be named.
    EXPECT_NE(details.find(std::string(kName, char('a' + reachable % 26))), std::string::npos)
        << "names the item left out";

    // Every level a path can name arrived, with its file.
    fs::path arrived = dest / "deep";
    for (int i = 0; i < reachable; ++i) {
        arrived /= std::string(kName, char('a' + i % 26));
        // Every folder but the last must hold its file. The last one is checked only if its leaf
        // could be named on the sending side.
        if (i + 1 < reachable || !leafTooLong) {
            EXPECT_TRUE(fs::exists(arrived / "leaf")) << i;
        }
    }
    // After the loop `arrived` is the deepest reachable folder, which must have been made even
    // when its file was left out.
    EXPECT_TRUE(fs::is_directory(arrived));
    removeDeepTree(dest);
}

TEST_F(TwoTransferCores, AnUploadRefusesAFolderItCannotReadAndTheRestArrives) {
    // The case needs permission bits to bind this process, and they do not bind root. When the
    // helper answers true the test ends here as passed, with nothing checked.
    if (linkdesk::testing::ranWithDesktopRights()) return;
    const fs::path src = a->files() / "tree";
    writeFile(src / "ok", patternBytes(10, 1));
    writeFile(src / "locked" / "inside", patternBytes(10, 2));
    fs::permissions(src / "locked", fs::perms::none);
    const fs::path dest = b->files() / "in";
    // The outcome is kept rather than asserted, so that the permissions come back on the next line
    // whatever happened. A folder left locked could not be read or emptied afterwards.
    const bool finished = a->uploadAndWait({src.string()}, dest.string());
    fs::permissions(src / "locked", fs::perms::owner_all);
    ASSERT_TRUE(finished);
    const auto errors = a->recorder->get(a->recorder->uploadErrors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errorCodes(errors), (std::vector<int64_t>{5}));
    const std::string details = plat::plist::toXml(plat::plist::Value(errors[0].userInfo));
    EXPECT_NE(details.find("The folder could not be read: Permission denied"), std::string::npos) << details;
    EXPECT_EQ(readFile(dest / "tree" / "ok"), readFile(src / "ok"));
    EXPECT_FALSE(fs::exists(dest / "tree" / "locked")) << "an empty copy of it would look whole";
}

// Files the peer refuses to write, at the start, in the middle of a round and in a later round
// (130 files go in three rounds): each is named by its path on the peer with the peer's
// reason, every other file arrives and is reported finished once, the refused ones never.
TEST_F(TwoTransferCores, AFileThePeerRefusesIsNamedByItsPathThereAndEveryOtherFileArrives) {
    if (linkdesk::testing::ranWithDesktopRights()) return;
    const fs::path src = a->files() / "many";
    const fs::path dest = b->files() / "in";
    std::vector<std::string> sources;
    for (int i = 0; i < 130; ++i) {
        char name[16];
        // Three padded digits make the alphabetical order the numeric one. The expected list
        // further down relies on this to come out already sorted.
        std::snprintf(name, sizeof name, "f%03d", i);
        // Length and seed both follow the index, from 100 bytes for f000 to 229 for f129, so
        // contents swapped between two files cannot match.
        writeFile(src / name, patternBytes(100 + i, uint8_t(i)));
        sources.push_back((src / name).string());
    }
    // This file is sent as part of a folder while the others are named one by one, so the refusals
    // are also checked not to disturb a folder in the same upload.
    writeFile(src / "sub" / "below", patternBytes(10, 9));
    sources.push_back((src / "sub").string());
    const std::vector<std::string> refused{"f000", "f030", "f100"};
    for (const auto& name : refused) {
        // The file is read-only but its folder is not. Renaming another file over it would be
        // allowed by the system, so the unchanged single byte shows that the peer respects the
        // file's own permissions.
        writeFile(dest / name, {7});
        fs::permissions(dest / name, fs::perms::owner_read);
    }
    ASSERT_TRUE(a->uploadAndWait(sources, dest.string()));
    const auto errors = a->recorder->get(a->recorder->uploadErrors);
    ASSERT_EQ(errors.size(), 1u);
    const std::string details = plat::plist::toXml(plat::plist::Value(errors[0].userInfo));
    for (const auto& name : refused) {
        // The surrounding tags make the path match as a complete value, not as the beginning of a
        // longer one.
        EXPECT_NE(details.find("<string>" + (dest / name).string() + "</string>"), std::string::npos) << details;
        EXPECT_EQ(readFile(dest / name), (std::vector<uint8_t>{7}));
    }
    EXPECT_NE(details.find(kReadOnlyFile), std::string::npos) << details;
    EXPECT_EQ(details.find((src / "f000").string()), std::string::npos) << "the peer's refusal names the peer's file";

    std::vector<std::string> expected;
    for (int i = 0; i < 130; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d", i);
        if (std::find(refused.begin(), refused.end(), name) != refused.end()) continue;
        EXPECT_EQ(readFile(dest / name), readFile(src / name)) << name;
        expected.push_back((src / name).string());
    }
    EXPECT_EQ(readFile(dest / "sub" / "below"), readFile(src / "sub" / "below"));
    // This path sorts after all the others, because 's' follows 'f', so adding it last keeps the
    // expected list in order.
    expected.push_back((src / "sub" / "below").string());
    auto finished = a->recorder->get(a->recorder->uploadedFiles);
    // The order in which files are reported is left open here. Comparing the whole sorted list
    // still catches a missing file, a refused one and one reported twice: it must hold exactly 127
    // files and "below".
    std::sort(finished.begin(), finished.end());
    EXPECT_EQ(finished, expected);
}

// A name that grows past 255 bytes once composed, as the peer stores names, is left out
// alone and named where it was to go; its sibling arrives.
TEST_F(TwoTransferCores, ANameThePeerCannotStoreIsRefusedAloneAndNamed) {
    std::string longName;
    // As written, the name takes 63 times 4 bytes, 252, and fits the 255 a local name may have.
    // Each character turns into two of 4 bytes each, so the peer would have to store 504.
    for (int i = 0; i < 63; ++i) longName += "\xF0\x9D\x85\x9E";  // U+1D15E, decomposed on composition
    const fs::path src = a->files() / "names";
    writeFile(src / longName, patternBytes(10, 1));
    writeFile(src / "plain.txt", patternBytes(10, 2));
    const fs::path dest = b->files() / "in";
    ASSERT_TRUE(a->uploadAndWait({src.string()}, dest.string()));
    const auto errors = a->recorder->get(a->recorder->uploadErrors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errorCodes(errors), (std::vector<int64_t>{123}));
    // The path reported is the destination on the peer, with the name spelled as it was sent and
    // not in its longer form.
    EXPECT_EQ(errors[0].userInfo.at(kErrorFilePathKey), plat::plist::Value((dest / "names" / longName).string()));
    EXPECT_EQ(readFile(dest / "names" / "plain.txt"), readFile(src / "plain.txt"));
    EXPECT_EQ(a->recorder->get(a->recorder->uploadedFiles), std::vector<std::string>{(src / "plain.txt").string()});
}

TEST_F(TwoTransferCores, AnUploadIntoAPeerFolderThatCannotBeMadeNamesThatFolder) {
    writeFile(a->files() / "f", patternBytes(10, 1));
    writeFile(b->files() / "plain", patternBytes(10, 2));
    const fs::path into = b->files() / "plain" / "sub";  // a file on the way
    // The wait succeeds although nothing could be copied. It tells that the upload ended, and
    // whether it went well has to be read from the recorded errors.
    ASSERT_TRUE(a->uploadAndWait({(a->files() / "f").string()}, into.string()));
    const auto errors = a->recorder->get(a->recorder->uploadErrors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].userInfo.at(kLocalizedDescriptionKey), plat::plist::Value(std::string("Create folder failed")));
    EXPECT_EQ(errors[0].userInfo.at(kErrorFilePathKey), plat::plist::Value(into.string()))
        << "the peer's folder failed, not the local one";
    // Looking below a plain file counts as "not there" for fs::exists, so this yields false and
    // does not throw.
    EXPECT_FALSE(fs::exists(into));
}

TEST_F(TwoTransferCores, ADownloadStoppedByAPeerFileThatCannotBeReadNamesIt) {
    if (linkdesk::testing::ranWithDesktopRights()) return;
    const fs::path src = b->files() / "share";
    writeFile(src / "a-first", patternBytes(10, 1));
    writeFile(src / "b-locked", patternBytes(10, 2));
    fs::permissions(src / "b-locked", fs::perms::none);
    const fs::path dest = a->files() / "down";
    // The result is held until the permissions are restored, because an assertion placed here
    // could leave the file locked.
    const auto ended = a->downloadErrors(src, dest);
    fs::permissions(src / "b-locked", fs::perms::owner_all);
    ASSERT_TRUE(ended);
    const auto& errors = *ended;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].userInfo.at(kErrorFilePathKey), plat::plist::Value((src / "b-locked").string()))
        << plat::plist::toXml(plat::plist::Value(errors[0].userInfo));
    EXPECT_EQ(errors[0].userInfo.at(kErrorDescriptionKey), plat::plist::Value(std::string("Read file data error")));
    // A file that could not be read must leave nothing under its final name, since an empty or
    // partial one would pass for a copy.
    EXPECT_FALSE(fs::exists(dest / "share" / "b-locked"));
}

TEST_F(TwoTransferCores, ADownloadOverAFileThatMayNotBeWrittenKeepsItAndNamesIt) {
    if (linkdesk::testing::ranWithDesktopRights()) return;
    const fs::path src = b->files() / "share";
    writeFile(src / "a-fine", patternBytes(10, 1));
    writeFile(src / "b-kept", patternBytes(10, 2));
    const fs::path dest = a->files() / "down";
    // The local file is put in place before the download and made read-only, with a byte that
    // differs from the source. The later comparison can then tell "kept" from "overwritten".
    writeFile(dest / "share" / "b-kept", {7});
    fs::permissions(dest / "share" / "b-kept", fs::perms::owner_read);
    const auto ended = a->downloadErrors(src, dest);
    fs::permissions(dest / "share" / "b-kept", fs::perms::owner_all);
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->size(), 1u);
    const FoldedError& error = ended->front();
    EXPECT_EQ(error.userInfo.at(kErrorFilePathKey), plat::plist::Value((dest / "share" / "b-kept").string()))
        << plat::plist::toXml(plat::plist::Value(error.userInfo));
    EXPECT_EQ(error.userInfo.at(kErrorDescriptionKey), plat::plist::Value(std::string("Can't write to file")));
    EXPECT_EQ(readFile(dest / "share" / "b-kept"), (std::vector<uint8_t>{7}));
    EXPECT_EQ(readFile(dest / "share" / "a-fine"), readFile(src / "a-fine"));
    // Finish reports name files by their path on the side that asked for the copy: the destination
    // for a download, the source for an upload.
    EXPECT_EQ(a->recorder->get(a->recorder->downloadedFiles), std::vector<std::string>{(dest / "share" / "a-fine").string()})
        << "the file that arrived is reported finished";
}

// Whoever follows a copy file by file hears of every file, the empty ones too, both ways.
TEST_F(TwoTransferCores, EveryFileIsReportedFinishedTheEmptyOnesToo) {
    const fs::path src = a->files() / "mix";
    writeFile(src / "empty", {});
    writeFile(src / "empty too", {});
    writeFile(src / "data", patternBytes(10, 1));
    // The names are listed in sorted order, "empty" before "empty too", because the lists built
    // from them are compared with sorted reports.
    const std::vector<std::string> names = {"data", "empty", "empty too"};
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    auto under = [&](const fs::path& folder) {
        std::vector<std::string> paths;
        for (const auto& n : names) paths.push_back((folder / n).string());
        return paths;
    };
    ASSERT_TRUE(a->uploadAndWait({src.string()}, (b->files() / "up").string()));
    EXPECT_TRUE(a->recorder->get(a->recorder->uploadErrors).empty());
    EXPECT_EQ(sorted(a->recorder->get(a->recorder->uploadedFiles)), under(src));

    // The download takes what the upload above has just placed on the peer, so the second half
    // depends on the first having worked.
    const auto errors = a->downloadErrors(b->files() / "up" / "mix", a->files() / "down");
    ASSERT_TRUE(errors);
    EXPECT_TRUE(errors->empty());
    EXPECT_EQ(sorted(a->recorder->get(a->recorder->downloadedFiles)), under(a->files() / "down" / "mix"));
}

TEST_F(TwoTransferCores, ADownloadIntoAPathTooLongSaysSoNotThatAFolderIsInTheWay) {
    // The copy lands deeper than its source, so only this side's paths outgrow the limit.
    constexpr size_t kName = 200;
    const fs::path src = b->files() / "deep";
    makeDeepTree(src, 22, kName);
    // The long folder name adds 61 bytes to every local path of the copy.
    const fs::path dest = a->files() / std::string(60, 'p');
    fs::create_directories(dest);
    RemoteItemRef item = a->remoteItem(src);
    ASSERT_TRUE(item);
    ASSERT_TRUE(a->downloadAndWait({item}, dest.string()));
    // Both trees are removed before the checks, and the errors are read in between. A failed check
    // then leaves nothing behind that is too deep to be cleared by path.
    removeDeepTree(src);
    const auto errors = a->recorder->get(a->recorder->downloadErrors);
    removeDeepTree(dest);
    ASSERT_EQ(errors.size(), 1u);
    const std::string details = plat::plist::toXml(plat::plist::Value(errors[0].userInfo));
    EXPECT_NE(details.find("File name too long"), std::string::npos) << details;
    // Looking up a path that is too long fails just as making it does. That failure must not be
    // taken for a file standing in the folder's place.
    EXPECT_EQ(details.find("Not a folder"), std::string::npos) << details;
}

// The serving side lists at most a few entries per folder, standing for the count's 65,535.
class ShortListingsOnTheOtherSide : public TwoTransferCores {
protected:
    // Only the options of b are replaced, so the limit acts on the side that lists and the
    // downloading side has to learn of it from the listing.
    FileManagerOptions bOptions() override {
        FileManagerOptions o;
        o.localFiles.maxListedEntries = 4;
        return o;
    }
};

// The folder holds seven files and one sub-folder, 8 entries in all. With 4 listed, 4 are left
// out, and the copy has to deliver the first lot and report the second.
TEST_F(ShortListingsOnTheOtherSide, ADownloadCopiesWhatWasListedAndReportsTheFolderIncomplete) {
    const fs::path src = b->files() / "big";
    for (int i = 0; i < 7; ++i) writeFile(src / ("f" + std::to_string(i)), patternBytes(10 + i, i));
    writeFile(src / "sub" / "inner", patternBytes(5, 9));  // a folder counts as an entry too
    const fs::path dest = a->files() / "down";
    // A download that did not end turns into an empty list here, so the size check below fails and
    // no missing value is read.
    const auto errors = a->downloadErrors(src, dest).value_or(std::vector<FoldedError>{});
    ASSERT_EQ(errors.size(), 1u) << "the copy does not look whole";
    EXPECT_EQ(errors[0].code, 234);
    // The number of entries left out is the real one, while the limit in the text is fixed at
    // 65535 and does not follow the smaller one set for this test.
    EXPECT_EQ(errors[0].userInfo.at(kErrorDescriptionKey),
              plat::plist::Value(src.string() + ": incomplete, 4 entries were left out, a listing carries at most 65535"));
    EXPECT_EQ(errors[0].userInfo.at(kErrorFilePathKey), plat::plist::Value(src.string()));
    size_t arrived = 0;
    // Which four entries are listed is up to the peer, so they are counted whatever they are, and
    // only the files among them are compared with their sources.
    for (const auto& e : fs::directory_iterator(dest / "big")) {
        ++arrived;
        if (e.is_regular_file()) {
            EXPECT_EQ(readFile(e.path()), readFile(src / e.path().filename()));
        }
    }
    EXPECT_EQ(arrived, 4u);
}

TEST(LocalFolderState, WhatStandsAtTheFolderOfADownload) {
    TestDir dir;
    const fs::path top = dir.path();
    fs::create_directories(top / "folder");
    writeFile(top / "file", {});
    // The link leads to a real folder and is still expected to be refused, so the state describes
    // the entry itself and not what it points to.
    fs::create_symlink("folder", top / "link");
    // The two results vary independently: something can exist and be an error, be missing without
    // one, or be missing with one, as with the name of 300 bytes where a name may have 255.
    const struct {
        std::string path;
        bool exists;
        std::optional<std::string> error;
    } cases[] = {
        {(top / "missing").string(), false, std::nullopt},
        {(top / "folder").string(), true, std::nullopt},
        {(top / "file").string(), true, (top / "file").string() + ": Not a folder"},
        {(top / "link").string(), true, (top / "link").string() + ": Not a folder"},
        {(top / std::string(300, 'x')).string(), false, (top / std::string(300, 'x')).string() + ": File name too long"},
        {(top / "file" / "below").string(), false, std::nullopt},  // nothing there: making it says why not
    };
    for (const auto& c : cases) {
        const LocalFolderState state = localFolderState(c.path);
        EXPECT_EQ(state.exists, c.exists) << c.path;
        EXPECT_EQ(state.error, c.error) << c.path;
    }
}

TEST_F(TwoTransferCores, ATreeTravelsBothWaysUnchanged) {
    const fs::path tree = a->files() / "tree";
    makeTree(tree);
    // Names travel as NFC link strings: a decomposed name arrives composed.
    auto original = describeTree(tree);
    original["a/r\u00e9sum\u00e9"] = original.at(std::string("a/") + kNfdName);
    // The entry is first copied to its composed name and only then dropped under the old one, so
    // the description keeps the same number of items.
    original.erase(std::string("a/") + kNfdName);

    // Up from a into b's folder "up" (made on the way).
    ASSERT_TRUE(a->uploadAndWait({tree.string()}, (b->files() / "up").string()));
    // The message reads the first error, which exists whenever this check fails; when it passes,
    // the streamed part is not evaluated.
    EXPECT_TRUE(a->recorder->get(a->recorder->uploadErrors).empty())
        << a->recorder->get(a->recorder->uploadErrors).front().code;
    // The same description serves for both directions, so the way back may not change anything
    // either, including the name composed on the way up.
    EXPECT_EQ(describeTree(b->files() / "up" / "tree"), original);

    // Down again from b into a's folder "down".
    RemoteItemRef item = a->remoteItem(b->files() / "up" / "tree");
    ASSERT_TRUE(item);
    fs::create_directories(a->files() / "down");
    ASSERT_TRUE(a->downloadAndWait({item}, (a->files() / "down").string()));
    EXPECT_TRUE(a->recorder->get(a->recorder->downloadErrors).empty())
        << a->recorder->get(a->recorder->downloadErrors).front().code;
    EXPECT_EQ(describeTree(a->files() / "down" / "tree"), original);

    // Nothing temporary is left on either side.
    for (const fs::path& root : {b->files(), a->files() / "down"})
        for (const auto& e : fs::recursive_directory_iterator(root))
            EXPECT_EQ(e.path().filename().string().rfind(".", 0), std::string::npos) << e.path();
}

TEST_F(TwoTransferCores, ADownloadedBundleExecutableBecomesExecutableOnlyWhenItsPlistNamesIt) {
    auto plist = [](const std::string& executable) {
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                "<key>CFBundleExecutable</key><string>" + executable + "</string></dict></plist>\n";
        return std::vector<uint8_t>(xml.begin(), xml.end());
    };
    const fs::path src = b->files() / "apps";
    // The small "i" differs from the other bundle's "Info.plist", and the repair has to find the
    // file under this spelling too.
    writeFile(src / "Name.app" / "Contents" / "info.plist", plist("Name"));
    writeFile(src / "Name.app" / "Contents" / "MacOS" / "Name", patternBytes(64, 1));
    writeFile(src / "Name.app" / "Contents" / "MacOS" / "helper", patternBytes(64, 2));
    // This plist names an executable that is not there. The file "Other" shares its bundle's name,
    // so a repair that went by the folder's name would wrongly make it executable.
    writeFile(src / "Other.app" / "Contents" / "Info.plist", plist("Else"));
    writeFile(src / "Other.app" / "Contents" / "MacOS" / "Other", patternBytes(64, 3));
    // All source files lose their execute bits, so one found after the download can come only from
    // the repair and not from the peer's permissions.
    for (const auto& e : fs::recursive_directory_iterator(src))
        if (e.is_regular_file()) fs::permissions(e.path(), fs::perms(0644));

    fs::create_directories(a->files() / "down");
    ASSERT_TRUE(a->downloadAndWait({a->remoteItem(src / "Name.app"), a->remoteItem(src / "Other.app")},
                                   (a->files() / "down").string()));
    auto mode = [&](const fs::path& p) { return fs::status(a->files() / "down" / p).permissions() & fs::perms::all; };
    EXPECT_EQ(mode("Name.app/Contents/MacOS/Name"), fs::perms(0755));
    // Received files give group and others nothing, and execute only where the repair gives it.
    EXPECT_EQ(mode("Name.app/Contents/MacOS/helper"), fs::perms(0600));
    EXPECT_EQ(mode("Other.app/Contents/MacOS/Other"), fs::perms(0600));
}

// The bytes carry no line break and no closing zero, so a file made from "A" is one byte long and
// holds exactly the link's target.
std::vector<uint8_t> textBytes(const std::string& text) { return {text.begin(), text.end()}; }

// A framework whose links the sender turned into small files holding their targets.
void makeFlattenedFramework(const fs::path& framework) {
    const std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>CFBundlePackageType</key><string>FMWK</string>"
                              "<key>CFBundleExecutable</key><string>F</string></dict></plist>\n";
    // The real contents lie under Versions/A, and the plist there names F as the executable, which
    // is the file expected to end up with 0755.
    writeFile(framework / "Versions" / "A" / "Resources" / "Info.plist", textBytes(plist));
    writeFile(framework / "Versions" / "A" / "F", patternBytes(64, 7));
    writeFile(framework / "Versions" / "Current", textBytes("A"));
    // This target runs through Versions/Current, itself still a plain file at this point. It
    // resolves only after both have become links.
    writeFile(framework / "F", textBytes("Versions/Current/F"));
    writeFile(framework / "Resources", textBytes("Versions/Current/Resources"));
    for (const auto& e : fs::recursive_directory_iterator(framework))
        if (e.is_regular_file()) fs::permissions(e.path(), fs::perms(0644));
}

void expectRepairedFramework(const fs::path& framework) {
    auto link = [&](const char* name) {
        std::error_code ec;
        // symlink_status looks at the entry itself, where a plain status would follow it. An entry
        // that is no link yields a readable text, so the comparison fails with a message and
        // nothing throws.
        return fs::is_symlink(fs::symlink_status(framework / name)) ? fs::read_symlink(framework / name, ec).string()
                                                                    : std::string("(not a link)");
    };
    EXPECT_EQ(link("Versions/Current"), "A");
    EXPECT_EQ(link("F"), "Versions/Current/F");
    EXPECT_EQ(link("Resources"), "Versions/Current/Resources");
    EXPECT_EQ(fs::status(framework / "Versions" / "A" / "F").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_TRUE(fs::is_regular_file(framework / "F"));  // through the links, the executable itself
}

TEST_F(TwoTransferCores, AFrameworkWhoseLinksCameAsFilesIsRepairedWhetherDownloadedOrUploadedHere) {
    makeFlattenedFramework(b->files() / "lib" / "F.framework");
    fs::create_directories(a->files() / "down");
    ASSERT_TRUE(a->downloadAndWait({a->remoteItem(b->files() / "lib" / "F.framework")}, (a->files() / "down").string()));
    EXPECT_TRUE(a->recorder->get(a->recorder->downloadErrors).empty());
    expectRepairedFramework(a->files() / "down" / "F.framework");

    // The peer's upload into this computer gets the same repair.
    makeFlattenedFramework(a->files() / "up" / "G.framework");
    // Here b is the receiver, so the repair is checked on the side that accepts an upload. The
    // plist still names F, so the folder's name G plays no part.
    ASSERT_TRUE(a->uploadAndWait({(a->files() / "up" / "G.framework").string()}, b->files().string()));
    EXPECT_TRUE(a->recorder->get(a->recorder->uploadErrors).empty());
    expectRepairedFramework(b->files() / "G.framework");
}

// The application copying: a download does not start; once it is done, one does.
class DownloadWhileCopying : public TwoTransferCores {
protected:
    // The function reads the flag each time it is asked, so the test can end the copying later
    // without building new cores.
    TransferOptions aTransferOptions() override {
        TransferOptions o;
        o.isDownloadInProgress = [this] { return copying.load(); };
        return o;
    }
    // It starts as true, so the first download meets a copy in progress. It is atomic because the
    // question may come from another thread than the test's.
    std::atomic<bool> copying{true};
};

TEST_F(DownloadWhileCopying, ADownloadAskedWhileTheApplicationCopiesDoesNotStart) {
    LogLines log;
    writeFile(b->files() / "f", patternBytes(100, 3));
    RemoteItemRef item = a->remoteItem(b->files() / "f");
    ASSERT_TRUE(item);
    // The plain call is used without waiting for an end, because a refused download reports none:
    // the count of finished downloads stays 0 below.
    a->transfers->downloadPaths({item}, a->files().string());
    EXPECT_EQ(log.count("Copying in progress, download cancelled!!!"), 1u);
    EXPECT_EQ(log.count("DownloadPaths"), 0u);
    EXPECT_TRUE(a->transfers->waitUntilIdle(std::chrono::seconds(5)));
    EXPECT_FALSE(fs::exists(a->files() / "f"));
    EXPECT_EQ(a->recorder->get(a->recorder->downloadsFinished), 0);

    copying = false;
    // The same item is used again, so the refusal must not have spoiled it or left the manager
    // unable to start.
    ASSERT_TRUE(a->downloadAndWait({item}, a->files().string()));
    EXPECT_EQ(readFile(a->files() / "f"), patternBytes(100, 3));
}

TEST_F(TwoTransferCores, EveryFileOfADownloadedFolderTakesItsSourcesModificationTime) {
    // The attributes of a file arrive while it may still wait for the rest of its batch to be
    // named; each must reach its own file all the same, empty files included.
    const fs::path folder = b->files() / "dated";
    // Times about 400 days back cannot be mistaken for the moment of arrival, which a file would
    // carry if its attributes got lost.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (int i = 0; i < 40; ++i) {
        const fs::path f = folder / ("f" + std::to_string(i));
        // Odd numbers get 10 bytes and even ones none, so files with data and files without
        // alternate through the batch.
        writeFile(f, patternBytes(i % 2 ? 10 : 0, uint32_t(i)));
        // The time is set after writing, which would otherwise replace it. Neighbours lie an hour
        // apart, so attributes given to the wrong file show.
        fs::last_write_time(f, old + std::chrono::hours(i));
    }
    ASSERT_TRUE(a->downloadAndWait({a->remoteItem(folder)}, a->files().string()));
    EXPECT_TRUE(a->recorder->get(a->recorder->downloadErrors).empty());
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i);
        // Both sides are cut to whole seconds, so a fraction lost on the way does not count as a
        // difference.
        const auto want = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(folder / name));
        EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(fs::last_write_time(a->files() / "dated" / name)), want) << name;
    }
}

TEST_F(TwoTransferCores, AClipboardFileIsDownloadedWithoutTellingTheApplication) {
    LogLines log;
    writeFile(b->files() / "copied.txt", patternBytes(100, 4));
    fs::create_directories(a->files() / "paste");
    a->transfers->handleDownloadClipboardFile((b->files() / "copied.txt").string(), (a->files() / "paste").string());
    EXPECT_EQ(log.count("Enter handleDownloadClipboardFile, strRemoteFile: " + (b->files() / "copied.txt").string() +
                        ", To: " + (a->files() / "paste").string()),
              1u);
    // The recorder hears nothing of such a download, so its end is found by asking again and again
    // whether the manager is idle.
    ASSERT_TRUE(pollFor([&] { return a->transfers->waitUntilIdle(std::chrono::milliseconds(0)); }));
    EXPECT_EQ(readFile(a->files() / "paste" / "copied.txt"), patternBytes(100, 4));
    EXPECT_EQ(a->recorder->get(a->recorder->downloadChunks), 0);
    EXPECT_EQ(a->recorder->get(a->recorder->downloadsFinished), 0);
    EXPECT_EQ(log.count("[Download]Did download 1 files"), 1u);

    // A file already there cannot be put to the application: it stays, and the failure is logged.
    writeFile(b->files() / "copied.txt", patternBytes(50, 5));
    // The source now holds 50 other bytes while the pasted file still has its 100, so the contents
    // show below which of the two survived.
    a->transfers->handleDownloadClipboardFile((b->files() / "copied.txt").string(), (a->files() / "paste").string());
    ASSERT_TRUE(log.waitForLine("download strRemoteFile(" + (b->files() / "copied.txt").string() + ") error: DownloadError 1: Local User Abort"));
    EXPECT_TRUE(a->transfers->waitUntilIdle(std::chrono::seconds(5)));
    EXPECT_EQ(readFile(a->files() / "paste" / "copied.txt"), patternBytes(100, 4));
    EXPECT_TRUE(a->recorder->get(a->recorder->askedDownload).empty());
    EXPECT_EQ(log.count("Preparing downlaod files err: DownloadError 1: Local User Abort"), 1u);

    // A download started while the application is not to be told is not told either.
    fs::create_directories(a->files() / "quiet");
    a->transfers->setSkipDelegate(true);
    a->transfers->downloadPaths({a->remoteItem(b->files() / "copied.txt")}, (a->files() / "quiet").string());
    // The setting is switched back as soon as the call returns, without waiting for the download.
    // No finish may be reported even so, so the choice made at the start has to hold for the whole
    // download.
    a->transfers->setSkipDelegate(false);
    ASSERT_TRUE(pollFor([&] { return a->transfers->waitUntilIdle(std::chrono::milliseconds(0)); }));
    // These are the 50 bytes written for the failed attempt, since the source was not changed
    // back.
    EXPECT_EQ(readFile(a->files() / "quiet" / "copied.txt"), patternBytes(50, 5));
    EXPECT_EQ(a->recorder->get(a->recorder->downloadsFinished), 0);
}

}  // namespace
}  // namespace zem::test
