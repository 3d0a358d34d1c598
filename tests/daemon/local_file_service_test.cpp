/*
 * Drives a LocalFileService through real files in a temporary folder and checks both what it
 * answers and what it leaves on disk. The fixture prepares the folder and the options, then builds
 * the service at the first call to service(), so a test has to change its options before that.
 * Answers go to FakeSink, which keeps them as structs and as short event lines whose order can be
 * compared. Most requests are answered before the call returns, but downloads are served from
 * another thread, so those tests wait for the service to be idle before they compare.
 */
#include "daemon/files/local_file_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "../platform/files/files_test_util.hpp"
#include "../platform/test_dir.hpp"
#include "../protocol/test_support.hpp"
#include "model/link_string.hpp"
#include "protocol/command.hpp"
#include "support/desktop_rights.hpp"

using namespace zem;
namespace fs = std::filesystem;

namespace {

// Every name in a folder tree, relative to it: shows a temporary or a folder left behind.
std::set<std::string> tree(const fs::path& folder) {
    std::set<std::string> names;
    // Folders are entries of their own, so a file "in/deep/big" gives three names: "in", "in/deep"
    // and "in/deep/big". An empty folder left behind therefore shows up as well as a file does.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        names.insert(fs::relative(it->path(), folder).string());
    return names;
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
// One chunk of the size every sender cuts files into: the data of any chunk but the last.
std::vector<uint8_t> fullChunk(char fill) { return std::vector<uint8_t>(kFileDataChunkSize, uint8_t(fill)); }

// What the service sent, in order, plus the files that arrived through file-data chunks.
class FakeSink : public LocalFileAnswerSink {
public:
    // The defaulted comparison lets a test compare the whole list of errors at once, which also
    // proves that no further error was sent.
    struct FileError {
        uint32_t session, fileID, code;
        std::string text;
        bool operator==(const FileError&) const = default;
    };

    // Keeps the answer twice: whole, for its session, code and text, and as an event line "A1
    // command result" that fixes its place among the other answers. "A1 4 1" is a listing request
    // answered with result 1.
    plat::Result<void> sendResult(const PeerResultAnswer& a) override {
        std::lock_guard lock(mutex);
        results.push_back(a);
        events.push_back("A1 " + std::to_string(a.requestCommand) + " " + std::to_string(a.result));
        return {};
    }
    // The records are replaced, not appended, and a failed listing leaves the earlier ones in
    // place. A test that lists more than once must clear them or expect a new set.
    plat::Result<void> sendDirectoryInfo(std::vector<uint8_t> r, uint64_t free) override {
        std::lock_guard lock(mutex);
        records = std::move(r);
        freeSpace = free;
        events.push_back("A2");
        return {};
    }
    // Confirmations add no event line, so their order against other answers cannot be checked from
    // the events.
    plat::Result<void> sendUploadConfirmation(const UploadConfirmationAnswer& a) override {
        std::lock_guard lock(mutex);
        confirmations.push_back(a);
        return {};
    }
    // The event line carries just the file number and the code; session and text have to be read
    // from fileErrors.
    plat::Result<void> sendUploadMultiFileError(uint32_t s, uint32_t f, uint32_t c, const std::string& t) override {
        std::lock_guard lock(mutex);
        fileErrors.push_back({s, f, c, t});
        events.push_back("A9 " + std::to_string(f) + " " + std::to_string(c));
        return {};
    }
    plat::Result<void> sendMultiFileFinished(uint32_t s) override {
        std::lock_guard lock(mutex);
        finished.push_back(s);
        events.push_back("A7 " + std::to_string(s));
        return {};
    }
    // The bytes are copied under the lock, since the span is not kept beyond the call. Chunks of
    // one file number are appended in the order they come, so served ends up holding the joined
    // content, and a file number reused within a test goes on growing the same string.
    plat::Result<void> sendDownloadFileData(uint32_t f, uint32_t count, uint32_t index,
                                            std::span<const uint8_t> data) override {
        {
            std::lock_guard lock(mutex);
            served[f].append(data.begin(), data.end());
            events.push_back("A3 " + std::to_string(f) + " " + std::to_string(index) + "/" + std::to_string(count) +
                             " " + std::to_string(data.size()));
        }
        // Called after the lock's block has ended, because the callback may make the service send
        // another answer through this sink, and locking the same mutex twice on one thread would
        // hang. It runs before the send returns, so whatever it stops is already stopped when the
        // service comes to its next chunk.
        if (onChunk) onChunk(f, index);
        return {};
    }
    // Just the last part of the source path goes into the event, so that expected lines do not
    // depend on where the temporary folder lies.
    plat::Result<void> sendFileAttributes(const std::string& source, const std::string& peerPath) override {
        std::lock_guard lock(mutex);
        events.push_back("37 " + fs::path(source).filename().string() + " " + peerPath);
        return {};
    }
    plat::Result<void> sendDriveInfo(const std::vector<LocalVolume>& v) override {
        std::lock_guard lock(mutex);
        volumes = v;
        return {};
    }
    bool peerConnected() const override { return connected; }

    // Takes a copy under the lock, so a test can compare it while a serving thread might still be
    // adding events.
    std::vector<std::string> eventsCopy() {
        std::lock_guard lock(mutex);
        return events;
    }

    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<PeerResultAnswer> results;
    std::vector<uint8_t> records;
    uint64_t freeSpace = 0;
    std::vector<UploadConfirmationAnswer> confirmations;
    std::vector<FileError> fileErrors;
    std::vector<uint32_t> finished;
    std::map<uint32_t, std::string> served;
    std::vector<LocalVolume> volumes;
    std::function<void(uint32_t fileID, uint32_t index)> onChunk;
    // Atomic because a callback on the serving thread changes it and peerConnected() reads it
    // without taking the mutex.
    std::atomic<bool> connected{true};
};

// Big-endian word `w` of record `i`, and the record's name.
uint32_t word(const std::vector<uint8_t>& r, size_t i, size_t w) {
    // Records have a fixed size and follow each other without gaps, so word 9 of record 1 starts
    // at kRemoteRecordSize + 36. Nothing checks the range here: tests assert the size of the
    // records before reading words by a fixed position.
    const uint8_t* p = r.data() + i * kRemoteRecordSize + w * 4;
    // The first three bytes are widened to unsigned 32 bits before the shift; as plain ints, a top
    // byte of 0x80 or more would be shifted into the sign bit.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
std::string recordName(const std::vector<uint8_t>& r, size_t i) {
    // Word 9 is the length of the name in bytes, and the name itself starts at
    // kRemoteRecordNameOffset within the record. A name that cannot be decoded becomes an empty
    // string instead of stopping the test.
    return stringWithBigEndianUnicodeData(std::span<const uint8_t>(r.data() + i * kRemoteRecordSize + kRemoteRecordNameOffset, word(r, i, 9)))
        .value_or("");
}
// Two records with the same name collapse into one entry, which is why tests check the size of
// this map besides the size of the records. Looking up a missing name with [] would insert index 0
// and silently read the first record, so the size check has to come first.
std::map<std::string, size_t> recordIndex(const std::vector<uint8_t>& r) {
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < r.size() / kRemoteRecordSize; ++i) index[recordName(r, i)] = i;
    return index;
}

// Runs the body with the working folder set to `dir`, so that a relative path that slipped
// through would land where the test looks.
class InFolder {
public:
    // The working folder belongs to the whole process. Putting it back in the destructor also
    // covers a test that leaves early through a failed ASSERT.
    explicit InFolder(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

// service_ is the last member and so the first to be destroyed: its serving thread is gone before
// the sink, the peer settings and the folder it works with.
class LocalFileServiceTest : public ::testing::Test {
protected:
    LocalFileServiceTest() {
        // The temporary folder may be reached through a symbolic link. Its resolved path is used
        // throughout, so paths in answers and paths built by the test agree. realpath allocates
        // the result when given a null buffer, so it is copied into top and then freed.
        char* real = ::realpath(dir.path().c_str(), nullptr);
        top = real;
        std::free(real);
        work = top / "work";
        fs::create_directories(work);
        // The trash lies beside work, not inside it, so tree(work) shows a deleted item as gone.
        // The mount point given for any path is top, the parent of both.
        options.trash.homeTrash = top / "trash";
        options.trash.mountPointOf = [this](const fs::path&) { return top; };
        options.syncOnCommit = false;
    }

    LocalFileService& service() {
        // Built once and then reused. After service_.reset() the next call builds a new service
        // from the options as they are then, which is how a test tries several settings.
        if (!service_) service_ = std::make_unique<LocalFileService>(sink, peer, texts, options);
        return *service_;
    }

    // Joining does not tidy the path: at("d/../x") still contains the dots and at("folder/") keeps
    // its slash, so the service receives them as written.
    std::string at(const std::string& relative) const { return (work / relative).string(); }

    TestDir dir;
    fs::path top, work;
    FakeSink sink;
    ZEMGlobalVariableManager peer;
    ZEMWLErrorHandler texts;
    LocalFileServiceOptions options;
    std::unique_ptr<LocalFileService> service_;
};

// The one answer expected for each failed listing: result 1, session 0, code 3 and a fixed text,
// whatever the cause was.
const PeerResultAnswer kListingFailed{cmd::kGetDirectoryInfo, 1, 0, 3, "RemoteOperationError"};

}  // namespace

// ---- Listings ----

TEST_F(LocalFileServiceTest, ListingDescribesFilesFoldersAndLinksPerPeer) {
    writeText(work / "a.txt", "hello");
    fs::create_directories(work / "sub" / "inner");
    fs::create_directories(work / "flat");
    fs::create_symlink("a.txt", work / "link");
    fs::create_directory_symlink("sub", work / "dirlink");
    writeText(work / ".hidden", "x");
    writeText(work / "tmp", "");  // a hidden root name, shown outside "/"
    // The first time is the last access and the second the last modification. They differ so that
    // swapping words 3 and 5 of the record would be noticed. They are set after the file was
    // written, since writing would move the modification time again.
    const timespec times[2] = {{1'600'000'000, 0}, {1'700'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (work / "a.txt").c_str(), times, 0), 0);

    // The expected first word of a folder that has a sub-folder. For 0x05 it has the top bit
    // added, 0x80000000 | 0x90 = 0x80000090; the two other systems get plain 0x90.
    struct Case {
        uint8_t os;
        uint32_t sub;
    };
    for (const Case c : {Case{0x05, 0x80000090}, Case{0x10, 0x90}, Case{0x20, 0x90}}) {
        SCOPED_TRACE(c.os);
        // Set on a service that may already exist: the kind of peer is looked up for each listing,
        // not fixed when the service is built.
        peer.setRemoteOSVersion(c.os);
        sink.results.clear();
        service().replyRemoteDirectoryInfo(work.string() + "/");
        ASSERT_EQ(sink.results, (std::vector<PeerResultAnswer>{{cmd::kGetDirectoryInfo, 0}}));
        // Six entries: a.txt, sub, flat, link, dirlink and tmp. The dot file is left out, and
        // sub/inner does not count because a listing goes one level deep.
        ASSERT_EQ(sink.records.size(), 6 * kRemoteRecordSize);
        auto index = recordIndex(sink.records);
        ASSERT_EQ(index.size(), 6u);
        EXPECT_FALSE(index.count(".hidden"));
        const auto& r = sink.records;
        EXPECT_EQ(word(r, index["a.txt"], 0), 0x80u);
        EXPECT_EQ(word(r, index["a.txt"], 3), 1'600'000'000u);
        EXPECT_EQ(word(r, index["a.txt"], 5), 1'700'000'000u);
        EXPECT_EQ(word(r, index["a.txt"], 7), 0u);
        EXPECT_EQ(word(r, index["a.txt"], 8), 5u);
        EXPECT_EQ(word(r, index["sub"], 0), c.sub);
        EXPECT_EQ(word(r, index["flat"], 0), 0x90u);  // no sub-folder: never the Windows bit
        // A link gets the same value whether it leads to a file or to a folder, so it is described
        // as a link and not followed.
        EXPECT_EQ(word(r, index["link"], 0), 0x10000u);
        EXPECT_EQ(word(r, index["link"], 8), 5u);  // the link's own size: its target text
        EXPECT_EQ(word(r, index["dirlink"], 0), 0x10000u);
        EXPECT_EQ(word(r, index["tmp"], 0), 0x80u);
        EXPECT_GT(sink.freeSpace, 0u);
    }
}

TEST_F(LocalFileServiceTest, ListingSplitsLargeSizesIntoHighAndLowWords) {
    {
        // The unnamed stream creates an empty file and closes it at once. The truncate below then
        // stretches it to 5 GB without writing that much data.
        std::ofstream(work / "big");
    }
    ASSERT_EQ(::truncate((work / "big").c_str(), 5'000'000'000), 0);
    service().replyRemoteDirectoryInfo(work.string());
    ASSERT_EQ(sink.records.size(), kRemoteRecordSize);
    // 5,000,000,000 is 1 x 4,294,967,296 + 705,032,704, so the high word is 1 and the low word
    // holds the rest.
    EXPECT_EQ(word(sink.records, 0, 7), 1u);
    EXPECT_EQ(word(sink.records, 0, 8), 705'032'704u);
}

TEST_F(LocalFileServiceTest, ListingOfRootHidesSystemAndDotNames) {
    service().replyRemoteDirectoryInfo("/");
    ASSERT_EQ(sink.results.size(), 1u);
    ASSERT_EQ(sink.results[0].result, 0);
    // What "/" contains depends on the machine, so the test can state just which names must not be
    // there, not which ones must.
    const auto& invisible = invisibleRootNames();
    for (const auto& [name, i] : recordIndex(sink.records)) {
        EXPECT_NE(name.front(), '.') << name;
        EXPECT_EQ(std::find(invisible.begin(), invisible.end(), name), invisible.end()) << name;
    }
}

TEST_F(LocalFileServiceTest, ListingOfUnreadableEntries) {
    // The expectations below depend on permission bits being enforced for this process. Where
    // ranWithDesktopRights() says otherwise, the test ends here with nothing checked.
    if (linkdesk::testing::ranWithDesktopRights()) return;
    writeText(work / "ro", "x");
    fs::create_directories(work / "locked" / "inner");
    fs::permissions(work / "ro", fs::perms::owner_read);
    fs::permissions(work / "locked", fs::perms::none);
    peer.setRemoteOSVersion(0x05);
    service().replyRemoteDirectoryInfo(work.string());
    // Access is given back before the first assertion, so that a failing ASSERT cannot leave
    // behind a folder that nobody can enter.
    fs::permissions(work / "locked", fs::perms::owner_all);
    auto index = recordIndex(sink.records);
    ASSERT_EQ(index.size(), 2u);
    // A file that can be read but not written has 0x1 in place of the usual 0x80. The locked
    // folder gets 0x10 | 0x1 = 0x11, without the top bit that a 0x05 peer would otherwise see for
    // its sub-folder.
    EXPECT_EQ(word(sink.records, index["ro"], 0), 0x1u);
    EXPECT_EQ(word(sink.records, index["locked"], 0), 0x11u);  // its sub-folder cannot be seen

    // A folder that cannot be listed at all fails the request.
    fs::permissions(work / "locked", fs::perms::none);
    sink.results.clear();
    service().replyRemoteDirectoryInfo(at("locked"));
    fs::permissions(work / "locked", fs::perms::owner_all);
    EXPECT_EQ(sink.results, std::vector<PeerResultAnswer>{kListingFailed});
}

TEST_F(LocalFileServiceTest, AFolderPastTheRecordCountIsMarkedCutBeforeItsFirstRecords) {
    // A limit of a few records stands for the count's 65,535 (the system test meets the real one).
    options.maxListedEntries = 3;
    for (const char* name : {"a", "b", "c", "d", "e"}) writeText(work / name, "");
    writeText(work / ".dot", "x");  // not listed, so not left out either
    service().replyRemoteDirectoryInfo(work.string());
    // Five visible files against a limit of three leave two out. The text names 65535 even with
    // the lowered limit, so it does not follow the option. The number left out travels a second
    // time in fileSize, where the peer can read it without parsing the text.
    PeerResultAnswer cut{cmd::kGetDirectoryInfo, 1, 0, 234, "2 entries were left out, a listing carries at most 65535"};
    cut.fileSize = 2;
    EXPECT_EQ(sink.results, std::vector<PeerResultAnswer>{cut});
    EXPECT_EQ(sink.events, (std::vector<std::string>{"A1 4 1", "A2"})) << "the mark comes before the records";
    EXPECT_EQ(sink.records.size(), 3 * kRemoteRecordSize);

    // As many entries as fit: the plain answer.
    fs::remove(work / "d");
    // Three files remain, exactly the limit. Reaching the limit is not a cut, so the answer is the
    // plain success without code or text.
    fs::remove(work / "e");
    sink.results.clear();
    service().replyRemoteDirectoryInfo(work.string());
    EXPECT_EQ(sink.results, (std::vector<PeerResultAnswer>{{cmd::kGetDirectoryInfo, 0}}));
    EXPECT_EQ(sink.records.size(), 3 * kRemoteRecordSize);
}

TEST_F(LocalFileServiceTest, NamesThatCannotBeSentAreCountedIntoTheCutMarkAndNamed) {
    writeText(work / "plain", "");
    // The byte 0xFF never occurs in valid UTF-8, so this name exists on disk but cannot be
    // converted for the peer. The answer shows it as the four characters \xFF.
    writeText(work / "odd\xffx.txt", "");
    struct Case {
        size_t limit;
        uint64_t leftOut;
        const char* text;
        size_t records;
    };
    // With room for ten, "plain" is sent and just the odd name is missing, so the limit is not
    // mentioned. With room for none, both are missing: the count is 2 and the text gives both
    // reasons, but names just the entry whose name was the problem.
    for (const Case c : {Case{10, 1, "1 entry was left out; the name that cannot be sent is odd\\xFFx.txt", 1},
                         Case{0, 2, "2 entries were left out, a listing carries at most 65535; the name that cannot "
                                    "be sent is odd\\xFFx.txt", 0}}) {
        options.maxListedEntries = c.limit;
        // The limit is an option, so each case needs a service built anew. The records are cleared
        // too, because the sink would otherwise still hold those of the case before.
        service_.reset();
        sink.results.clear();
        sink.records.clear();
        service().replyRemoteDirectoryInfo(work.string());
        PeerResultAnswer cut{cmd::kGetDirectoryInfo, 1, 0, 234, c.text};
        cut.fileSize = c.leftOut;
        EXPECT_EQ(sink.results, std::vector<PeerResultAnswer>{cut}) << c.limit;
        EXPECT_EQ(sink.records.size(), c.records * kRemoteRecordSize) << c.limit;
    }
}

TEST(ListingCutText, NamesAreShownAsFarAsTheyFitAndTheRestCounted) {
    ListingCut cut;
    // Numbering from 1000 keeps each name at 7 + 4 = 11 bytes, so the number of names that fit can
    // be computed by a plain division. The separators between names are not counted against the
    // room.
    for (int i = 0; i < 1000; ++i) cut.unsendable.push_back("bad\\xFF" + std::to_string(1000 + i));  // 11 bytes
    const std::string text = listingCutText(cut);
    EXPECT_EQ(text.rfind("1000 entries were left out; the names that cannot be sent are bad\\xFF1000, bad\\xFF1001, ", 0), 0u) << text;
    const size_t shown = kCutTextNameBytes / 11;
    // The names stop at the last one that fits and the rest become a number. If the room were 2200
    // bytes, 200 names would be shown, the last one ending in 1199, followed by "and 800 more".
    EXPECT_NE(text.find("bad\\xFF" + std::to_string(1000 + shown - 1) + " and " + std::to_string(1000 - shown) + " more"),
              std::string::npos)
        << text.substr(text.size() - 80);
    // One name longer than the room is still shown: a single entry is never reduced to a count.
    ListingCut one;
    one.unsendable.push_back(std::string(3000, 'n'));
    EXPECT_EQ(listingCutText(one), "1 entry was left out; the name that cannot be sent is " + std::string(3000, 'n'));
}

TEST_F(LocalFileServiceTest, ListingFailuresAnswerPathNotFound) {
    writeText(work / "file", "x");
    InFolder cwd(work);
    // The path with a zero byte is built with an explicit length. Without it the string would end
    // at "/tmp", an existing folder, and the listing would succeed. The other cases are empty,
    // relative, home-style, a file, a missing name, a path with dots and one that is too long.
    for (const std::string& path : {std::string(""), std::string("work"), std::string("~"), at("file"), at("missing"),
                                   at("x/../file"), std::string("/tmp\0x", 6), "/" + std::string(4097, 'a')}) {
        sink.results.clear();
        sink.events.clear();
        service().replyRemoteDirectoryInfo(path);
        EXPECT_EQ(sink.results, std::vector<PeerResultAnswer>{kListingFailed}) << path;
        EXPECT_EQ(sink.events.size(), 1u) << "no records follow a failure";
    }
}

// ---- Hostile paths ----

TEST_F(LocalFileServiceTest, HostilePathsAreRefusedWithoutTouchingTheDisk) {
    writeText(work / "victim", "keep");
    fs::create_directories(work / "d");
    InFolder cwd(work);
    // The folder d exists, so at("d/../x") would lead to a usable place if the dots were passed on
    // to the system. The last two paths are too long, one as a whole and one just in its single
    // name, which is one byte over the usual limit of 255.
    const std::vector<std::string> hostile = {
        "",         "rel/x",          "~/x",
        "~",        at("d/../x"),     at("d/./x"),
        at("d/..") , std::string("/a\0b", 4), "/" + std::string(4096, 'n'),
        "/" + std::string(256, 'n')};
    // Taken once before the loop and compared after each path, so a file, folder or temporary
    // created by any of the six calls is tied to the path that caused it.
    const auto before = tree(work);
    for (const auto& path : hostile) {
        SCOPED_TRACE(path);
        sink.results.clear();
        sink.fileErrors.clear();
        service().makeNewDirectory(1, path);
        service().deleteItem(cmd::kDeleteFile, 2, path);
        // Each path is tried as the new name and then as the old one, with a harmless path on the
        // other side. The refusal must therefore come from the path under test.
        service().renameFile(3, at("victim"), path);
        service().renameFile(4, path, at("renamed"));
        service().addUploadFiles(5, {{6, path, ""}});
        service().createZeroLengthFiles(7, {{8, path, ""}});
        // Folder, delete and rename requests are refused with code 5 and an upload announcement
        // with 123. A zero-length file has no result of this kind: its refusal comes as a file
        // error with code 3.
        EXPECT_EQ(sink.results, (std::vector<PeerResultAnswer>{{cmd::kMakeNewDirectory, 1, 1, 5, ""},
                                                               {cmd::kDeleteFile, 1, 2, 5, ""},
                                                               {cmd::kRenameFile, 1, 3, 5, ""},
                                                               {cmd::kRenameFile, 1, 4, 5, ""},
                                                               {cmd::kUploadMultipleFile, 1, 5, 123, ""}}));
        EXPECT_EQ(sink.fileErrors, (std::vector<FakeSink::FileError>{{7, 8, 3, kFileSystemReadOnly}}));
        EXPECT_EQ(service().uploadSessionCount(), 0u);
        EXPECT_EQ(tree(work), before);
    }
    EXPECT_EQ(readText(work / "victim"), "keep");
    // The trash folder does not exist until something is moved into it, so its absence shows that
    // the refused deletes never got that far.
    EXPECT_FALSE(fs::exists(top / "trash"));
}

// ---- Trash, new folders, renames ----

TEST_F(LocalFileServiceTest, DeleteMovesFilesAndFoldersToTheTrash) {
    writeText(work / "f.txt", "data");
    fs::create_directories(work / "folder" / "child");
    writeText(work / "folder" / "child" / "g", "g");
    service().deleteItem(cmd::kDeleteFile, 1, at("f.txt"));
    // The trailing slash must not become part of the name: the folder is expected in the trash as
    // plain "folder".
    service().deleteItem(cmd::kDeleteDirectory, 2, at("folder/"));
    service().deleteItem(cmd::kDeleteFile, 3, at("missing"));
    service().deleteItem(cmd::kDeleteDirectory, 4, at("no-folder/child"));
    // A failure says why, so the peer can tell its user that nothing was there.
    EXPECT_EQ(sink.results, (std::vector<PeerResultAnswer>{{cmd::kDeleteFile, 0, 1},
                                                           {cmd::kDeleteDirectory, 0, 2},
                                                           {cmd::kDeleteFile, 1, 3, 2, ""},
                                                           {cmd::kDeleteDirectory, 1, 4, 3, ""}}));
    EXPECT_TRUE(tree(work).empty());
    EXPECT_EQ(readText(top / "trash" / "files" / "f.txt"), "data");
    EXPECT_EQ(readText(top / "trash" / "files" / "folder" / "child" / "g"), "g");
    EXPECT_TRUE(fs::exists(top / "trash" / "info" / "folder.trashinfo"));
}

TEST_F(LocalFileServiceTest, CreateFolderAnswers) {
    if (linkdesk::testing::ranWithDesktopRights()) return;
    writeText(work / "file", "x");
    fs::create_directories(work / "exists");
    struct Case {
        std::string path;
        uint8_t result;
        uint32_t code;
    };
    // A folder that already exists counts as success. A file in the way gives code 7, both as the
    // last part of the path and in the middle of it.
    for (const auto& c : {Case{"a/b/c", 0, 0}, Case{"exists", 0, 0}, Case{"file", 1, 7}, Case{"file/under", 1, 7}}) {
        sink.results.clear();
        service().makeNewDirectory(9, at(c.path));
        PeerResultAnswer expected{cmd::kMakeNewDirectory, c.result, 9, c.code};
        // The text is optional in the answer and part of the comparison, so it must be set for
        // failures and stay unset for success.
        if (c.result) expected.errorText = "";
        EXPECT_EQ(sink.results, std::vector<PeerResultAnswer>{expected}) << c.path;
    }
    EXPECT_TRUE(fs::is_directory(work / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_regular_file(work / "file"));

    // The folder can still be entered and listed, but nothing can be created in it, so the failure
    // is the refused access, code 5, and not a missing path.
    fs::permissions(work / "exists", fs::perms::owner_read | fs::perms::owner_exec);
    sink.results.clear();
    service().makeNewDirectory(9, at("exists/new"));
    fs::permissions(work / "exists", fs::perms::owner_all);
    EXPECT_EQ(sink.results, (std::vector<PeerResultAnswer>{{cmd::kMakeNewDirectory, 1, 9, 5, ""}}));
}

TEST_F(LocalFileServiceTest, RenameAnswersAndNeverReplaces) {
    struct Case {
        std::string from, to;
        uint8_t result;
        uint32_t code;
    };
    // The cases build on each other: "new" in the third one exists because the first one moved
    // "old" there. Changing their order changes the expected answers.
    const Case cases[] = {
        {"old", "new", 0, 0},          // moved
        {"missing", "other", 3, 0},    // nothing to move
        {"new", "taken", 2, 0},        // the new name exists: both stay
        {"taken", "nofolder/x", 1, 3}, // the new name's folder is missing
    };
    writeText(work / "old", "old");
    writeText(work / "taken", "taken");
    for (const auto& c : cases) {
        sink.results.clear();
        service().renameFile(4, at(c.from), at(c.to));
        PeerResultAnswer expected{cmd::kRenameFile, c.result, 4, c.code};
        // Results 2 and 3 say by themselves what happened and carry no code or text. Just result
        // 1, the general failure, comes with both.
        if (c.result == 1) expected.errorText = "";
        EXPECT_EQ(sink.results, std::vector<PeerResultAnswer>{expected}) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(tree(work), (std::set<std::string>{"new", "taken"}));
    EXPECT_EQ(readText(work / "new"), "old");
    EXPECT_EQ(readText(work / "taken"), "taken");
}

// ---- Uploads into this computer ----

TEST_F(LocalFileServiceTest, ConfirmationReportsExistingFilesSpaceAndReadOnlyFolders) {
    if (linkdesk::testing::ranWithDesktopRights()) return;
    writeText(work / "there", "x");
    fs::create_directories(work / "folder");
    const std::vector<MultipleFileData> files = {
        {1, at("there"), ""}, {2, at("new"), ""}, {3, at("folder"), ""}, {4, at("deep/er/x"), ""}};
    // The second argument is the total size of the upload. 1000 bytes are expected to fit, while
    // UINT64_MAX can fit on no disk, so both answers are certain on any machine.
    service().confirmExistUploadFiles(5, 1000, files);
    service().confirmExistUploadFiles(6, UINT64_MAX, files);
    ASSERT_EQ(sink.confirmations.size(), 2u);
    const auto& fits = sink.confirmations[0];
    EXPECT_EQ(fits.sessionID, 5u);
    // File 3 names an existing folder, yet it is not reported: just an existing file counts. Files
    // 2 and 4 do not exist at all.
    EXPECT_EQ(fits.existingFileIDs, std::vector<uint32_t>{1});
    EXPECT_EQ(std::tuple(fits.readOnly, fits.freeSpace, fits.fileSystem, fits.destRootReadOnly), std::tuple(0, 1, 1, 0));
    EXPECT_EQ(sink.confirmations[1].freeSpace, 0);
    EXPECT_TRUE(sink.confirmations[1].existingFileIDs.empty()) << "the loop stops at the first full answer";

    fs::permissions(work / "folder", fs::perms::owner_read | fs::perms::owner_exec);
    // folder/sub does not exist, so whether the upload can go there has to be judged from the
    // nearest folder that does, which is read-only at this moment.
    service().confirmExistUploadFiles(7, 10, {{8, at("folder/sub/x"), ""}});
    fs::permissions(work / "folder", fs::perms::owner_all);
    EXPECT_EQ(sink.confirmations[2].destRootReadOnly, 1);
}

TEST_F(LocalFileServiceTest, UploadOfSeveralFilesCompletes) {
    writeText(work / "replaced", "an older and longer content");
    // These files need no chunks and are finished when the call returns. An existing file is
    // emptied, not kept.
    service().createZeroLengthFiles(3, {{30, at("empty"), ""}, {31, at("replaced"), ""}});
    EXPECT_TRUE(sink.fileErrors.empty());
    EXPECT_EQ(fs::file_size(work / "empty"), 0u);
    EXPECT_EQ(fs::file_size(work / "replaced"), 0u);

    writeText(work / "one", "an older one");
    // The mode is chosen to differ from what a new file would normally get, so that the check
    // further down proves the replaced file passed its permissions on.
    fs::permissions(work / "one", fs::perms::owner_all | fs::perms::group_read);
    service().addUploadFiles(7, {{1, at("one"), ""}, {2, at("in/deep/big"), ""}});
    EXPECT_TRUE(sink.results.empty()) << "an accepted session is not answered";
    // The first and last byte are marked so that the seam between the chunks can be checked: the
    // file must contain "Z!" exactly where chunk 1 ends and chunk 2 begins.
    std::vector<uint8_t> first(kFileDataChunkSize, 0);
    first.front() = 'A';
    first.back() = 'Z';
    // The arguments are file number, chunk count, chunk index and data. The index starts at 1, so
    // this is chunk 1 of 2 for file 2.
    service().receiveUploadChunk(2, 2, 1, first);
    service().receiveUploadChunk(2, 2, 1, std::vector<uint8_t>(kFileDataChunkSize, 'R'));  // a repeat: not written
    service().receiveUploadChunk(1, 1, 1, bytes("1"));
    // File 1 is complete here, but the end is reported once for the session, after its last file,
    // not for each file.
    EXPECT_TRUE(sink.finished.empty());
    EXPECT_FALSE(fs::exists(work / "in" / "deep" / "big")) << "nothing appears before its last chunk";
    service().receiveUploadChunk(2, 2, 2, bytes("!"));
    service().receiveUploadChunk(2, 2, 2, bytes("!"));  // after completion: no file, ignored

    EXPECT_EQ(sink.finished, std::vector<uint32_t>{7});
    EXPECT_TRUE(sink.fileErrors.empty());
    EXPECT_EQ(readText(work / "one"), "1");
    EXPECT_EQ(fs::status(work / "one").permissions(), fs::perms::owner_all | fs::perms::group_read);
    const std::string big = readText(work / "in" / "deep" / "big");
    // One full chunk plus one byte. Had the repeated chunk or the one after completion been
    // appended, the file would be longer.
    ASSERT_EQ(big.size(), kFileDataChunkSize + 1);
    EXPECT_EQ(big.front(), 'A');
    EXPECT_EQ(big.substr(kFileDataChunkSize - 1), "Z!");
    EXPECT_EQ(tree(work), (std::set<std::string>{"empty", "replaced", "one", "in", "in/deep", "in/deep/big"}));
    EXPECT_EQ(service().uploadSessionCount(), 0u);
}

// The length of chunk 1 fixes the distance between all chunks of a file, so a peer may cut smaller
// pieces than kFileDataChunkSize. Chunk 3 starts at 2 x 1 MiB and brings two bytes, which makes
// the file 2,097,154 bytes long.
TEST_F(LocalFileServiceTest, ChunksTakeTheirStrideFromTheFirstChunk) {
    // A peer cutting 1 MiB chunks: each lands at (index - 1) x 1 MiB and the last ends the file.
    constexpr size_t kMiB = 1 << 20;
    service().addUploadFiles(4, {{40, at("cut"), ""}});
    service().receiveUploadChunk(40, 3, 1, std::vector<uint8_t>(kMiB, 'a'));
    service().receiveUploadChunk(40, 3, 2, std::vector<uint8_t>(kMiB, 'b'));
    service().receiveUploadChunk(40, 3, 3, bytes("cc"));
    EXPECT_TRUE(sink.fileErrors.empty());
    EXPECT_EQ(sink.finished, std::vector<uint32_t>{4});
    const std::string cut = readText(work / "cut");
    ASSERT_EQ(cut.size(), 2 * kMiB + 2);
    EXPECT_EQ(cut.substr(kMiB - 1, 2), "ab");
    EXPECT_EQ(cut.substr(2 * kMiB - 1), "bcc");
}

TEST_F(LocalFileServiceTest, AnEndedUploadLeavesOnlyWhatWasThereBefore) {
    // How the session ends: the peer's abort, or the link going down.
    const std::vector<std::pair<const char*, std::function<void(LocalFileService&)>>> endings = {
        {"abort", [](LocalFileService& s) { s.abortUploadMultipleFiles(9); }},
        {"link lost", [](LocalFileService& s) { s.linkLost(); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        sink.finished.clear();
        writeText(work / "keep.txt", "old");
        // The same session and file numbers are used in both rounds. The second round works just
        // because the first ending released them; otherwise the announcement would be refused as a
        // duplicate.
        service().addUploadFiles(9, {{11, at("keep.txt"), ""}, {12, at("fresh/new.bin"), ""}});
        // One file replaces an existing one and the other needs a folder that does not exist yet.
        // Neither gets its last chunk, so ending the session has to remove the temporaries and the
        // folder made for the second file.
        service().receiveUploadChunk(11, 3, 1, fullChunk('n'));
        service().receiveUploadChunk(12, 2, 1, fullChunk('a'));
        end(service());
        EXPECT_EQ(readText(work / "keep.txt"), "old");
        EXPECT_EQ(tree(work), std::set<std::string>{"keep.txt"});
        EXPECT_TRUE(sink.finished.empty());
        EXPECT_EQ(service().uploadSessionCount(), 0u);
        service().receiveUploadChunk(11, 3, 2, bytes("late"));  // after the end: ignored
        EXPECT_EQ(tree(work), std::set<std::string>{"keep.txt"});
    }
}

TEST_F(LocalFileServiceTest, BadChunksEndTheSession) {
    const std::vector<uint8_t> oversized(kFileDataChunkSize + 1, 'x');
    const std::vector<uint8_t> first = fullChunk('f');
    struct Case {
        const char* name;
        uint32_t count, index;
        std::vector<uint8_t> data;
        const char* reason;
    };
    // In the first two cases the count is 2 although the session began with 3, so both the index
    // and the count are wrong. The expected reason names the index, which means it is checked
    // first. In the third case index and length are right, leaving the changed count as the sole
    // cause.
    const Case cases[] = {
        {"index 0", 2, 0, bytes("abcd"), "chunk index outside the count"},
        {"index past the count", 2, 3, bytes("abcd"), "chunk index outside the count"},
        {"count changed", 5, 2, first, "the chunk count changed"},
        {"short chunk before the last", 3, 2, bytes("abc"), "a chunk before the last differs from the first chunk's length"},
        {"empty last chunk of several", 3, 3, {}, "an empty last chunk"},
        {"last chunk longer than the first", 3, 3, oversized, "the last chunk is longer than the first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.fileErrors.clear();
        sink.finished.clear();
        writeText(work / "target", "old");
        service().addUploadFiles(9, {{11, at("target"), ""}, {12, at("other"), ""}});
        // A valid first chunk sets the count to 3 and the length for the rest. The chunk that
        // follows it is the bad one.
        service().receiveUploadChunk(11, 3, 1, first);
        service().receiveUploadChunk(11, c.count, c.index, c.data);
        // Refused like a failed write: code 0 with the reason.
        EXPECT_EQ(sink.fileErrors, (std::vector<FakeSink::FileError>{{9, 11, 0, c.reason}}));
        // The end is reported although file 12 never received a chunk: one bad file ends the whole
        // session, and its other files are dropped with it.
        EXPECT_EQ(sink.finished, std::vector<uint32_t>{9});
        EXPECT_EQ(service().uploadSessionCount(), 0u);
        EXPECT_EQ(tree(work), std::set<std::string>{"target"});
        EXPECT_EQ(readText(work / "target"), "old");
    }
}

TEST_F(LocalFileServiceTest, AFullDiskIsAnswered112AndLeavesNoFile) {
    int writes = 0;
    options.writeAt = [&](int fd, uint64_t offset, const void* data, size_t size) -> plat::Result<void> {
        // Just the second write fails; the others go through to the real function. The failure
        // thus hits after data has been written, when there is a temporary to remove, and the
        // later session in this test is not affected by it.
        if (++writes == 2) return plat::Error{ENOSPC, "No space left on device"};
        return plat::files::writeAtOffset(fd, offset, data, size);
    };
    service().addUploadFiles(4, {{40, at("full/file"), ""}});
    service().receiveUploadChunk(40, 3, 1, fullChunk('a'));
    service().receiveUploadChunk(40, 3, 2, fullChunk('b'));
    EXPECT_EQ(sink.fileErrors, (std::vector<FakeSink::FileError>{{4, 40, 112, kNotEnoughSpace}}));
    EXPECT_EQ(sink.finished, std::vector<uint32_t>{4});
    EXPECT_TRUE(tree(work).empty()) << "neither the file, its temporary nor the folder made for it";

    // A file announced larger than the free space fails at its first chunk.
    sink.fileErrors.clear();
    service().addUploadFiles(5, {{50, at("huge/file"), ""}});
    // 4,294,967,295 chunks of 1,048,576 bytes are about 4.5 x 10^15 bytes, written as "4.5 PB" in
    // the text. The needed size comes from the count and the first chunk's length, so the shortage
    // is known before more data is sent.
    service().receiveUploadChunk(50, UINT32_MAX, 1, std::vector<uint8_t>(1 << 20, 'z'));  // 4 PiB in 1 MiB chunks
    ASSERT_EQ(sink.fileErrors.size(), 1u);
    EXPECT_EQ(std::tuple(sink.fileErrors[0].session, sink.fileErrors[0].fileID, sink.fileErrors[0].code),
              std::tuple(5u, 50u, 112u));
    // What it needs, what is free and the folder it was going into.
    const std::string& text = sink.fileErrors[0].text;
    // Searching backwards from position 0 finds the text at the very start or not at all, so this
    // checks the beginning. The amount of free space that follows varies by machine and is left
    // out of the comparison.
    EXPECT_EQ(text.rfind(std::string(kNotEnoughSpace) + ": 4.5 PB needed, ", 0), 0u) << text;
    EXPECT_NE(text.find(" free in " + at("huge")), std::string::npos) << text;
    EXPECT_TRUE(tree(work).empty());
}

TEST_F(LocalFileServiceTest, AFileThatMayNotBeWrittenIsNamedAsAReadOnlyFile) {
    if (linkdesk::testing::ranWithDesktopRights()) return;
    writeText(work / "ro.txt", "keep");
    writeText(work / "ro-empty", "keep");
    // Replacing a file by renaming another over it needs write access to the folder, not to the
    // file. The system would therefore not protect this file by itself; its own permission has to
    // be looked at.
    fs::permissions(work / "ro.txt", fs::perms::owner_read);
    fs::permissions(work / "ro-empty", fs::perms::owner_read);
    fs::create_directories(work / "shut");
    fs::permissions(work / "shut", fs::perms::owner_read | fs::perms::owner_exec);
    // Data and zero-length files, onto a read-only file and into a folder that cannot be
    // written; the code stays 3 either way.
    service().addUploadFiles(1, {{10, at("ro.txt"), ""}});
    service().receiveUploadChunk(10, 1, 1, bytes("new"));
    service().addUploadFiles(2, {{20, at("shut/new.txt"), ""}});
    service().receiveUploadChunk(20, 1, 1, bytes("new"));
    service().createZeroLengthFiles(3, {{30, at("ro-empty"), ""}});
    service().createZeroLengthFiles(4, {{40, at("shut/empty"), ""}});
    fs::permissions(work / "shut", fs::perms::owner_all);
    // The peer gets the same code for both causes, so just the text tells a read-only file from a
    // folder that cannot be written.
    EXPECT_EQ(sink.fileErrors, (std::vector<FakeSink::FileError>{{1, 10, 3, kReadOnlyFile},
                                                                 {2, 20, 3, kFileSystemReadOnly},
                                                                 {3, 30, 3, kReadOnlyFile},
                                                                 {4, 40, 3, kFileSystemReadOnly}}));
    EXPECT_EQ(readText(work / "ro.txt"), "keep");
    EXPECT_EQ(readText(work / "ro-empty"), "keep");
    EXPECT_TRUE(fs::is_empty(work / "shut"));
}

TEST_F(LocalFileServiceTest, TheReceiveQueuesFileByFile) {
    using Entry = LocalFileService::RxQueueEntry;
    service().addUploadFiles(1, {{10, at("a"), ""}, {11, at("b"), ""}});
    service().addUploadFiles(2, {{20, at("c"), ""}});
    // The queues are kept by session, and within a session the files stay in the order they were
    // announced. Each entry holds the target path and the file number.
    EXPECT_EQ(service().rxQueues(), (std::map<uint32_t, std::vector<Entry>>{{1, {{at("a"), 10}, {at("b"), 11}}},
                                                                           {2, {{at("c"), 20}}}}));
    EXPECT_EQ(service().uploadSessionIDwithFileID(11), 1u);
    // The argument is a file number, not a session: 20 is the file announced in session 2. The
    // removal of 10 below works the same way and takes just that file out of session 1.
    EXPECT_EQ(service().rxQueueWithSessionID(20), (Entry{at("c"), 20}));
    EXPECT_EQ(service().uploadSessionIDwithFileID(99), std::nullopt);

    // A file dropped half written leaves nothing; the session ends with its other file.
    service().receiveUploadChunk(10, 2, 1, fullChunk('a'));
    service().removeRxQueueWithSessionID(10);
    service().receiveUploadChunk(11, 1, 1, bytes("b"));
    // With file 10 removed, file 11 is all that session 1 still waits for, so its last chunk ends
    // the session in the normal way.
    EXPECT_EQ(sink.finished, std::vector<uint32_t>{1});
    // Clearing the queues rolls back what is unfinished.
    service().receiveUploadChunk(20, 2, 1, fullChunk('c'));
    service().clearRxQueues();
    EXPECT_TRUE(service().rxQueues().empty());
    EXPECT_EQ(tree(work), std::set<std::string>{"b"});
    EXPECT_EQ(readText(work / "b"), "b");
    EXPECT_EQ(sink.fileErrors, std::vector<FakeSink::FileError>{});
}

TEST_F(LocalFileServiceTest, AnnouncementsThatCannotBeQueued) {
    service().addUploadFiles(5, {{1, at("a"), ""}});
    service().addUploadFiles(5, {{2, at("b"), ""}});  // the same session again
    // One repeated file number refuses the whole announcement, so neither c nor d is queued.
    // Chunks carry just a file number, so a number must lead to one file across all sessions; that
    // is also why session 7 is refused.
    service().addUploadFiles(6, {{3, at("c"), ""}, {3, at("d"), ""}});
    service().addUploadFiles(7, {{1, at("e"), ""}});  // a file number queued elsewhere
    service().addUploadFiles(8, {{4, "/", ""}});
    // A repeated session has an answer of its own, result 4 with code 760. The others are general
    // failures: 22 for a file number in use and 123 for a path that names no file.
    EXPECT_EQ(sink.results, (std::vector<PeerResultAnswer>{{cmd::kUploadMultipleFile, 4, 5, 760, ""},
                                                           {cmd::kUploadMultipleFile, 1, 6, 22, ""},
                                                           {cmd::kUploadMultipleFile, 1, 7, 22, ""},
                                                           {cmd::kUploadMultipleFile, 1, 8, 123, ""}}));
    EXPECT_EQ(service().uploadSessionCount(), 1u);
    service().receiveUploadChunk(1, 1, 1, bytes("a"));
    EXPECT_EQ(readText(work / "a"), "a") << "the first announcement is unchanged";
}

TEST_F(LocalFileServiceTest, ZeroLengthFileOverAFolderFails) {
    fs::create_directories(work / "folder");
    // The files are made in order and the first failure ends the work. "ok" was made before it and
    // stays, while "never" is not attempted.
    service().createZeroLengthFiles(3, {{1, at("ok"), ""}, {2, at("folder"), ""}, {3, at("never"), ""}});
    EXPECT_EQ(sink.fileErrors, (std::vector<FakeSink::FileError>{{3, 2, 3, kFileSystemReadOnly}}));
    EXPECT_EQ(tree(work), (std::set<std::string>{"ok", "folder"}));
}

// ---- Serving the peer's downloads ----

TEST_F(LocalFileServiceTest, DownloadIsServedInChunksWithAttributes) {
    writeText(work / "empty", "");
    writeText(work / "one", "1");
    // A link is served as a link: its data is the text "one" that it points to, three bytes, and
    // not the single byte stored in that file.
    fs::create_symlink("one", work / "link");
    {
        std::ofstream big(work / "big", std::ios::binary);
        big << 'A';
        // Moving past the end before writing leaves a gap that reads as zeros. The file is one
        // byte longer than a chunk, so it takes exactly two: a full one and one of a single byte.
        big.seekp(kFileDataChunkSize);
        big << 'Z';
    }
    service().requestDownload(21, {{1, at("empty"), "D:\\empty"},
                                   {2, at("one"), "D:\\one"},
                                   {3, at("link"), "D:\\link"},
                                   {4, at("big"), "D:\\big"}});
    // The request returns before the files are sent. Waiting here makes the events complete and
    // lets the sink's fields be read without its lock; the time limit turns a hang into a failure.
    ASSERT_TRUE(service().waitUntilServingIdle(std::chrono::seconds(30)));
    // An empty file still gets one chunk, of length 0, so the peer learns that it exists.
    // Attributes follow a file's last chunk, and the session's end comes once, after the
    // attributes of the last file.
    EXPECT_EQ(sink.eventsCopy(), (std::vector<std::string>{
                                     "A1 16 0",
                                     "A3 1 1/1 0", "37 empty D:\\empty",
                                     "A3 2 1/1 1", "37 one D:\\one",
                                     "A3 3 1/1 3", "37 link D:\\link",
                                     "A3 4 1/2 8388608", "A3 4 2/2 1", "37 big D:\\big",
                                     "A7 21"}));
    EXPECT_EQ(sink.served[3], "one");
    EXPECT_EQ(sink.served[4], readText(work / "big"));
    EXPECT_EQ(sink.results[0].sessionID, 21u);
}

TEST_F(LocalFileServiceTest, DownloadStoppedMidwayEndsAtTheNextChunk) {
    {
        std::ofstream big(work / "big", std::ios::binary);
        big.seekp(kFileDataChunkSize);
        big << 'Z';
    }
    writeText(work / "next", "n");
    struct Case {
        const char* name;
        std::function<void()> stop;
        std::vector<std::string> tail;  // what follows the first chunk
    };
    // An abort by the peer is confirmed with one failed result. When the link is lost there is
    // nobody to answer, so nothing may follow the first chunk.
    const Case cases[] = {
        {"peer abort", [&] { service().clientAbortDownload(30); }, {"A1 17 1"}},
        {"link lost", [&] { sink.connected = false; }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.events.clear();
        sink.results.clear();
        sink.connected = true;
        // The stop happens inside the sending of chunk 1, on the thread that serves. Chunk 2 can
        // therefore never slip out first, and the expected events are the same on each run.
        sink.onChunk = [&](uint32_t, uint32_t index) {
            if (index == 1) c.stop();
        };
        service().requestDownload(30, {{1, at("big"), "/peer/big"}, {2, at("next"), "/peer/next"}});
        ASSERT_TRUE(service().waitUntilServingIdle(std::chrono::seconds(30)));
        // Chunk 2, the attributes of "big", the whole of "next" and the session's end are all
        // missing: stopping drops the rest of the command, not just the current file.
        std::vector<std::string> expected = {"A1 16 0", "A3 1 1/2 8388608"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(sink.eventsCopy(), expected);
        if (!c.tail.empty()) {
            EXPECT_EQ(sink.results.back().errorText, std::optional<std::string>(kRemoteUserAbort));
            EXPECT_EQ(sink.results.back().sessionID, 30u);
        }
    }
    // The service serves again once the link is back, and its thread is joined on destruction.
    sink.onChunk = nullptr;
    sink.connected = true;
    sink.events.clear();
    service().requestDownload(31, {{3, at("next"), "/peer/next"}});
    ASSERT_TRUE(service().waitUntilServingIdle(std::chrono::seconds(30)));
    EXPECT_EQ(sink.eventsCopy(), (std::vector<std::string>{"A1 16 0", "A3 3 1/1 1", "37 next /peer/next", "A7 31"}));
    EXPECT_FALSE(service().isDownloadRunning());
    service_.reset();
}

TEST_F(LocalFileServiceTest, StoppingTheServiceEndsTheDownloadSilently) {
    {
        std::ofstream big(work / "big", std::ios::binary);
        big.seekp(kFileDataChunkSize);
        big << 'Z';
    }
    sink.onChunk = [&](uint32_t, uint32_t index) {
        if (index == 1) service().stopServing();  // from the serving thread: no self-join
    };
    const char* const noSuchSession = "remove download session error: no such session.";
    // Held in an optional so that the capture can be ended before the test is over. It starts
    // before the request, so that the line logged when the interrupted command ends is counted.
    std::optional<test::LogCapture> log(std::in_place);
    service().requestDownload(50, {{1, at("big"), "/peer/big"}});
    ASSERT_TRUE(service().waitUntilServingIdle(std::chrono::seconds(30)));
    // Stopping again, now from the test's own thread, is allowed and adds no answer: the events
    // still end with the first chunk.
    service().stopServing();
    EXPECT_EQ(sink.eventsCopy(), (std::vector<std::string>{"A1 16 0", "A3 1 1/2 8388608"}));
    // The queue went with the stop, the command being served with it: its end finds it gone.
    EXPECT_EQ(log->count(noSuchSession), 1u);
    // No download of session 77 was ever requested. The removal does nothing but log the same line
    // once more.
    service().removeDownloadCommandWithSession(77);
    EXPECT_EQ(log->count(noSuchSession), 2u);
    log.reset();
    // A stopped service does not start again by itself. A new request is refused at once with code
    // 5, within the call, so there is no need to wait.
    service().requestDownload(51, {{1, at("big"), "/peer/big"}});
    EXPECT_EQ(sink.results.back(), (PeerResultAnswer{cmd::kDownloadMultipleFile, 1, 51, 5, ""}));
}

TEST_F(LocalFileServiceTest, AFailingSourceEndsItsCommandOnly) {
    writeText(work / "ok", "ok");
    for (const auto& source : {at("missing"), std::string("relative"), at("x/../ok")}) {
        SCOPED_TRACE(source);
        sink.events.clear();
        // The second command is queued behind the first, which fails on its first file. File 2
        // would be readable but is not served, since a failing file ends its own command; session
        // 41 is untouched by it.
        service().requestDownload(40, {{1, source, "/p/1"}, {2, at("ok"), "/p/2"}});
        service().requestDownload(41, {{3, at("ok"), "/p/3"}});
        ASSERT_TRUE(service().waitUntilServingIdle(std::chrono::seconds(30)));
        auto events = sink.eventsCopy();
        EXPECT_EQ(std::count(events.begin(), events.end(), "A1 16 0"), 2);
        // Requests are accepted on the test's thread while the first command may already be
        // running. The second acceptance can thus come before or after "A9 1 6", and removing both
        // leaves an order that is certain.
        std::erase(events, "A1 16 0");  // the acceptances may come between the serving thread's commands
        // The failing command is answered with "Read file data error"; the next one is served.
        EXPECT_EQ(events, (std::vector<std::string>{"A9 1 6", "A3 3 1/1 2", "37 ok /p/3", "A7 41"}));
    }
}

TEST_F(LocalFileServiceTest, DriveListGoesOutAsGiven) {
    // A fixed list takes the place of the machine's own volumes. It has to be set before service()
    // is first called, as the service is built from the options at that moment.
    options.volumes = [] { return std::vector<LocalVolume>{{"/", "/", 18}, {"/media/usb", "usb", 17}}; };
    service().forwardLocalDrivesInfoToRemote();
    EXPECT_EQ(sink.volumes, (std::vector<LocalVolume>{{"/", "/", 18}, {"/media/usb", "usb", 17}}));
    struct Type {
        const char* fs;
        bool removable;
        uint8_t type;
    };
    // The file system decides first: disc formats give 20 and network ones 19 even when marked
    // removable, as udf and smb3 show. For the rest the flag decides, so ext4 is 17 when removable
    // and 18 when not.
    for (const Type& t : {Type{"iso9660", false, 20}, Type{"udf", true, 20}, Type{"nfs4", false, 19},
                          Type{"cifs", false, 19}, Type{"smb3", true, 19}, Type{"vfat", true, 17},
                          Type{"ext4", true, 17}, Type{"ext4", false, 18}})
        EXPECT_EQ(localVolumeType(t.fs, t.removable), t.type) << t.fs;
    // The real mounts differ between machines, so just the one thing that holds on all of them is
    // checked: the root is present and comes first.
    const auto mine = localVolumesFromMounts();
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(mine.front().path, "/");
}
