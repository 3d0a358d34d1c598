// Engine operations on real files: main paths, result codes, and the archive's state after
// every kind of failure.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "archive/engine/archive_format.hpp"
#include "archive/engine/archive_session.hpp"
#include "archive/engine/block_records.hpp"
#include "archive/engine/engine_internal.hpp"
#include "archive/engine/text_scrambler.hpp"
#include "engine_fixture.hpp"
#include "support/desktop_rights.hpp"

using namespace packvault;

namespace {

size_t countOf(const std::string& text, const std::string& piece) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping occurrences count too: "aa"
    // is found twice in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(EngineTest, RoundTripsInBothModes) {
    // The mode picks the row, false being 0 and true 1. The sizes lie around the cipher's 16 bytes
    // and the 1 MiB block: 1 MiB fills one block exactly, and 17 bytes more add a short second
    // one.
    const std::vector<size_t> sizes[] = {{0, 1, 16, 17, 1u << 20, (1u << 20) + 17}, {0, 1, 17, 65, (1u << 20) + 17}};
    size_t entries = 0;
    for (bool compress : {false, true}) {
        setCompress(compress);
        for (size_t n : sizes[compress]) {
            ++entries;
            const std::string name = (compress ? "c" : "s") + std::to_string(n);
            const auto content = patternBytes(n, uint32_t(n));
            AddResult result;
            ASSERT_EQ(add(source(name, content), name, "pw", &result), 0) << name;
            EXPECT_EQ(result.originalSize, n);
            EXPECT_EQ(result.modificationTime, 1000000000u);
            // Packed bytes are zero exactly when the content is empty: an empty file has no
            // records, while even one byte needs one.
            EXPECT_EQ(result.packedSize == 0, n == 0) << name;
            EXPECT_EQ(extracted(name), content) << name;
            struct stat st {};
            ASSERT_EQ(::stat((dir.path() / "out" / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, 1000000000);
        }
    }
    // Both modes write into the same archive, so the list must show all eleven entries, stored and
    // compressed side by side.
    EXPECT_EQ(countOf(list(), "<Line>"), entries);
}

TEST_F(EngineTest, NewArchiveAndEntryBytes) {
    setCompress(true);
    const fs::path src = source("ten", bytesOf("0123456789"), 0x11223344);
    AddResult result;
    ASSERT_EQ(add(src, "a", "pw", &result), 0);
    // Ten bytes do not shrink: compress mode writes them as a store record, which proves the
    // password it was written with (14 bytes and the block padded to the cipher's 16).
    EXPECT_EQ(result.packedSize, 30u);
    KeyContext key("pw");
    ASSERT_TRUE(key.prepare());
    // Building the record again from the same bytes and password must give the same result, which
    // lets the test compare the archive byte for byte.
    const auto record = makeStoreRecord(bytesOf("0123456789"), key);
    ASSERT_TRUE(record);

    const auto bytes = readBytes(archive);
    // Header, entry header and record: 129 bytes, 58 fixed bytes with one for the name, and 14
    // plus 16 for the record, 218 in all.
    ASSERT_EQ(bytes.size(), 129u + 59 + 30);
    // The two letters, the version, the entry count 1 in four bytes and the deleted total 0 in
    // eight make 15 bytes, and the ET text follows at once.
    std::vector<uint8_t> expectedHeader = {'Q', 'R', 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::string et = scrambleText("pw", kEtSeed);
    expectedHeader.insert(expectedHeader.end(), et.begin(), et.end());
    // Zeros fill the rest of the ET field and the whole PT field up to the end of the header.
    expectedHeader.resize(129, 0);
    EXPECT_EQ(hex(std::span(bytes).first(129)), hex(expectedHeader));

    struct stat st {};
    ASSERT_EQ(::stat(src.c_str(), &st), 0);
    char mode[5];
    // The file mode is stored low byte first, so the expected text is built from the real source's
    // mode and does not depend on the umask of the run.
    std::snprintf(mode, sizeof mode, "%02x%02x", st.st_mode & 0xFF, (st.st_mode >> 8) & 0xFF);
    // In order: the 24-byte marker, the name length 1 with the letter a, the time 0x11223344 with
    // its low byte first, the mode, the packed size 0x1e (30), the original size 0x0a (10), one
    // block, and the deleted flag 0. The record follows without a gap.
    EXPECT_EQ(hex(std::span(bytes).subspan(129)),
              "12000000f600000066000000930000007700000002000000" "0100000061" "44332211" + std::string(mode) +
                  "1e00000000000000" "0a00000000000000" "01000000" "00000000" + hex(*record));

    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    // A new archive is readable and writable for its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EngineTest, WrongPasswordFailsAndKeepsTheOldTarget) {
    for (bool compress : {false, true}) {
        setCompress(compress);
        const std::string name = compress ? "c" : "s";
        ASSERT_EQ(add(source(name, bytesOf("0123456789")), name), 0);
        const fs::path target = dir.path() / ("old-" + name);
        writeBytes(target, bytesOf("old"));
        EXPECT_EQ(engine.extractFile(archive, name, target, "px"), rc::kCheckMismatch) << name;
        // The failure must leave a file that was already at the target path as it was, so a target
        // may only be replaced once the content has passed its check.
        EXPECT_EQ(readBytes(target), bytesOf("old"));
        // config, src, the archive and the old targets: no temporary file left behind
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), compress ? 5 : 4);
    }
}

TEST_F(EngineTest, MissingNamesAndNoArchive) {
    ASSERT_EQ(add(source("a", bytesOf("abc")), "a"), 0);
    const auto before = readBytes(archive);
    bool exists = true;
    // Extracting an unknown name is an error, while deleting one further down succeeds and changes
    // nothing.
    EXPECT_EQ(engine.extractFile(archive, "zz", dir.path() / "zz", "pw"), rc::kNotFound);
    EXPECT_FALSE(fs::exists(dir.path() / "zz"));
    EXPECT_EQ(engine.deleteFile(archive, "zz"), 0);
    EXPECT_EQ(readBytes(archive), before);
    EXPECT_EQ(engine.checkFileExisted(archive, "a", exists), 0);
    EXPECT_TRUE(exists);
    EXPECT_EQ(engine.checkFileExisted(archive, "zz", exists), 0);
    EXPECT_FALSE(exists);

    // With 200 bytes the text is longer than a header, so it is turned down for what it contains
    // and not for its length.
    writeBytes(dir.path() / "text.txt", bytesOf(std::string(200, 't')));
    for (const fs::path& path : {dir.path() / "text.txt", dir.path() / "missing.qrz"}) {
        // For this question a missing file or one that is not an archive is no error: the answer
        // is simply that the entry does not exist.
        EXPECT_EQ(engine.checkFileExisted(path, "a", exists), 0);
        EXPECT_FALSE(exists);
    }
    // The codes tell how the file was to be opened: extracting only reads and reports kOpenInput,
    // deleting must write and reports kOpenOutput.
    EXPECT_EQ(engine.extractFile(dir.path() / "missing.qrz", "a", dir.path() / "t", "pw"), rc::kOpenInput);
    EXPECT_EQ(engine.deleteFile(dir.path() / "missing.qrz", "a"), rc::kOpenOutput);
    EXPECT_EQ(engine.deleteFile(dir.path() / "text.txt", "a"), rc::kDamaged);
    std::string text = "untouched";
    EXPECT_EQ(engine.listFile(dir.path() / "missing.qrz", text), rc::kOpenInput);
    // The caller's text is cleared even when the list fails, so an old list cannot be mistaken for
    // a new one.
    EXPECT_EQ(text, "");
}

TEST_F(EngineTest, AddRefusals) {
    if (linkdesk::testing::ranWithDesktopRights()) return;
    // The 2 for the missing source is the system's own error number for a file that does not
    // exist. It is passed on unchanged, unlike the engine's named codes.
    struct Case { const char* what; fs::path src; std::string name; int code; } cases[] = {
        {"missing source", dir.path() / "nope", "n", 2},
        {"empty name", source("x", bytesOf("x")), "", rc::kInvalidParameter},
        {"name too long", source("x", bytesOf("x")), std::string(2068, 'n'), rc::kInvalidParameter},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(add(c.src, c.name), c.code) << c.what;
        EXPECT_FALSE(fs::exists(archive)) << c.what << ": no archive for a refused add";
    }
    // Opening a pipe normally waits until someone opens the other end, so both the source and the
    // archive have to be recognised as something other than a regular file without hanging.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(add(dir.path() / "fifo", "f"), rc::kAccessDenied) << "a pipe would block the add";
    EXPECT_NE(addTo(dir.path() / "fifo", source("x", bytesOf("x")), "x"), 0) << "nor may a pipe as the archive";
    std::string text;
    EXPECT_NE(engine.listFile(dir.path() / "fifo", text), 0);
    EXPECT_EQ(add(source("x", bytesOf("x")), "x", std::string(37, 'p')), rc::kInvalidParameter)
        << "a password whose scrambled form does not fit the ET field";

    writeBytes(dir.path() / "text.txt", bytesOf(std::string(300, 'z')));
    EXPECT_EQ(addTo(dir.path() / "text.txt", source("x", bytesOf("x")), "x"), rc::kDamaged);
    // An existing file that is not an archive is refused and never overwritten with a new header.
    EXPECT_EQ(readBytes(dir.path() / "text.txt"), bytesOf(std::string(300, 'z')));

    {
        // Nor may an entry join an existing archive under a password no header can name:
        // its raw records could never be extracted.
        ASSERT_EQ(add(source("first", bytesOf("first")), "first"), 0);
        const auto before = readBytes(archive);
        EXPECT_EQ(add(source("x", bytesOf("x")), "x", std::string(37, 'p')), rc::kInvalidParameter);
        EXPECT_EQ(readBytes(archive), before);
        // The archive is removed so that the next part starts with one of its own.
        fs::remove(archive);
    }
    // Mode 0 denies reading to the owner as well. Root would still be able to read the file, so
    // this case needs an ordinary user's rights.
    const fs::path locked = source("locked", bytesOf("secret"));
    ::chmod(locked.c_str(), 0);
    ASSERT_EQ(add(source("ok", bytesOf("ok")), "ok"), 0);
    const auto before = readBytes(archive);
    EXPECT_EQ(add(locked, "locked"), rc::kOpenInput);
    EXPECT_EQ(readBytes(archive), before) << "an unreadable source leaves the archive as it was";
}

TEST_F(EngineTest, FolderEntriesAndDuplicateNames) {
    fs::create_directories(dir.path() / "src" / "folder");
    ASSERT_EQ(add(dir.path() / "src" / "folder", "d"), 0);
    // Neither "out" nor "deep" exists yet, so the extraction has to create the parent folders too.
    const fs::path target = dir.path() / "out" / "deep" / "d";
    ASSERT_EQ(engine.extractFile(archive, "d", target, "pw"), 0);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(countOf(list(), "<FT>1</FT>"), 1u);

    ASSERT_EQ(add(source("one", bytesOf("first")), "dup"), 0);
    ASSERT_EQ(add(source("two", bytesOf("second")), "dup"), 0);
    // Names need not be unique. A lookup takes the first entry with the name that is not deleted,
    // and a deletion removes only that one, which uncovers the second entry below.
    EXPECT_EQ(extracted("dup"), bytesOf("first"));
    ASSERT_EQ(engine.deleteFile(archive, "dup"), 0);
    EXPECT_EQ(extracted("dup"), bytesOf("second"));
}

TEST_F(EngineTest, ExtractedPermissionComesOnlyFromTheWriteBit) {
    // The umask can only be read by setting it, so it is changed for a moment and put back at
    // once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // With the common umask 022 the three results are 0644, 0444 and 0644: a stored mode with a
    // write bit gives a normal file, one without gives a read-only file, and no other stored bit
    // has an effect.
    struct Case { mode_t stored; mode_t expected; } cases[] = {
        {0644, 0666 & ~mask},
        {0444, 0444 & ~mask},
        {06777, 0666 & ~mask},  // no execute, setuid or setgid from an archive
    };
    for (const auto& c : cases) {
        const std::string name = "m" + std::to_string(c.stored);
        const fs::path src = source(name, bytesOf("data"));
        // The mode is set after the content is written, since a source with mode 0444 could no
        // longer be written by an ordinary user.
        ASSERT_EQ(::chmod(src.c_str(), c.stored), 0);
        ASSERT_EQ(add(src, name), 0);
        extracted(name);
        struct stat st {};
        ASSERT_EQ(::stat((dir.path() / "out" / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << c.stored;
    }
}

TEST_F(EngineTest, DeleteThenCompact) {
    setCompress(true);
    AddResult b;
    ASSERT_EQ(add(source("a", patternBytes(3000, 1)), "a"), 0);
    ASSERT_EQ(add(source("b", patternBytes(5000, 2)), "b", "pw", &b), 0);
    ASSERT_EQ(add(source("c", patternBytes(70, 3)), "c"), 0);
    const auto sizeBefore = fs::file_size(archive);

    ASSERT_EQ(engine.deleteFile(archive, "b"), 0);
    uint64_t deleted = 0;
    ASSERT_EQ(engine.deletedSize(archive, deleted), 0);
    // The total grows by b's packed bytes alone. Its 59 header bytes are not counted, although
    // compacting will free them too.
    EXPECT_EQ(deleted, b.packedSize);
    EXPECT_EQ(list().find("<FN>b</FN>"), std::string::npos);
    // Deleting only marks the entry and updates the header, so the file keeps its size until it is
    // compacted.
    EXPECT_EQ(fs::file_size(archive), sizeBefore);

    ASSERT_EQ(engine.compact(archive), 0);
    ASSERT_EQ(engine.deletedSize(archive, deleted), 0);
    EXPECT_EQ(deleted, 0u);
    // The whole entry goes: 58 fixed bytes, one for the name and the packed bytes.
    EXPECT_EQ(fs::file_size(archive), sizeBefore - 58 - 1 - b.packedSize);
    EXPECT_EQ(extracted("a"), patternBytes(3000, 1));
    EXPECT_EQ(extracted("c"), patternBytes(70, 3));
    const auto bytes = readBytes(archive);
    EXPECT_EQ(bytes[3], 2) << "the header counts the two live entries";
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    // The compacted archive must still be private to its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EngineTest, CompactWithoutDeletedEntriesCutsTheTail) {
    ASSERT_EQ(add(source("a", bytesOf("abc")), "a"), 0);
    const auto clean = readBytes(archive);
    auto tail = clean;
    // These 100 bytes lie behind the last counted entry and belong to none. Compacting must cut
    // them even though there is no deleted entry to remove.
    tail.insert(tail.end(), 100, 0xEE);
    writeBytes(archive, tail);
    ASSERT_EQ(engine.compact(archive), 0);
    EXPECT_EQ(readBytes(archive), clean);
}

TEST_F(EngineTest, InterruptedAddIsOverwrittenByTheNextAdd) {
    ASSERT_EQ(add(source("a", bytesOf("first")), "a"), 0);
    const auto clean = readBytes(archive);
    // What a crash in the middle of an add leaves: an uncounted entry header and some records.
    auto bytes = clean;
    // The mode 0x81A4 is octal 100644, a regular file. The entry claims nine original bytes but no
    // packed bytes and no blocks, as if the add had stopped before filling them in.
    const auto partial = format::encodeEntry(format::EntryHeader{"p", 0, 0x81A4, 0, 9, 0, 0}, 2);
    bytes.insert(bytes.end(), partial.begin(), partial.end());
    bytes.insert(bytes.end(), 40, 0x55);
    writeBytes(archive, bytes);

    // New entries go where the counted ones end and not at the end of the file, so this add writes
    // over the leftovers.
    ASSERT_EQ(add(source("b", bytesOf("second")), "b"), 0);
    EXPECT_EQ(extracted("a"), bytesOf("first"));
    EXPECT_EQ(extracted("b"), bytesOf("second"));
    bool exists = true;
    ASSERT_EQ(engine.checkFileExisted(archive, "p", exists), 0);
    EXPECT_FALSE(exists);
    CheckCounts counts;
    ASSERT_EQ(engine.checkArchive(archive, false, true, "pw", counts), 0);
    // Had part of the leftovers survived behind b, the scan could find a third entry or damage
    // there.
    EXPECT_EQ(counts.scanned, 2u);
    EXPECT_EQ(counts.damaged, 0u);
}

TEST_F(EngineTest, CancelLeavesTheArchiveAsItWas) {
    const fs::path marker = dir.path() / "QOR_SSSppp";
    ASSERT_EQ(add(source("a", bytesOf("keep me")), "a"), 0);
    const auto before = readBytes(archive);
    // Three blocks of 1 MiB give the add several points at which it can look for the marker.
    const fs::path big = source("big", patternBytes(3u << 20, 9));
    for (bool compress : {false, true}) {
        setCompress(compress);
        // The marker is written anew in each round because a cancelled add removes it, as the
        // check after the call shows.
        writeBytes(marker, bytesOf("x"));
        EXPECT_EQ(add(big, "big", "pw", nullptr, marker), rc::kCancelled);
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(readBytes(archive), before);
    }
    // An archive that the cancelled call created stays, without entries.
    const fs::path fresh = dir.path() / "fresh.qrz";
    writeBytes(marker, bytesOf("x"));
    EXPECT_EQ(addTo(fresh, big, "big", "pw", nullptr, marker), rc::kCancelled);
    // Only the header is left: the 129 bytes of an archive without entries.
    EXPECT_EQ(fs::file_size(fresh), 129u);
    // An empty file has no block before which to cancel.
    writeBytes(marker, bytesOf("x"));
    EXPECT_EQ(add(source("empty", {}), "empty", "pw", nullptr, marker), 0);
    // The marker was never looked at, so it is still there. A caller that asks to cancel such an
    // add has to remove it itself.
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(EngineTest, BlocksOnSeveralThreadsGiveTheSameArchive) {
    const size_t size = (1u << 20) + 70000;  // two blocks, both coded in compress mode
    const fs::path src = source("big", patternBytes(size, 4));
    for (bool compress : {false, true}) {
        setCompress(compress);
        std::vector<uint8_t> archives[2];
        for (unsigned threads : {1u, 2u}) {
            engine.setThreads(threads);
            const fs::path store = dir.path() / ("t" + std::to_string(threads) + (compress ? "c" : "s") + ".qrz");
            ASSERT_EQ(addTo(store, src, "big"), 0);
            // The comparison picks the slot: 0 for one thread, 1 for two.
            archives[threads == 2] = readBytes(store);
            EXPECT_EQ(extracted("big", "pw", store), patternBytes(size, 4));
        }
        // Blocks may finish in any order on two threads, yet the records have to be written in
        // source order and must not depend on which thread coded them.
        EXPECT_EQ(archives[0], archives[1]) << (compress ? "compress" : "store");
    }
}

TEST_F(EngineTest, HeaderTexts) {
    // No archive exists at this point. Setting the texts creates one that holds just the header.
    ASSERT_EQ(engine.setHeaderTexts(archive, "PIN", "ET"), 0);
    auto bytes = readBytes(archive);
    ASSERT_EQ(bytes.size(), 129u);
    const std::string et = scrambleText("ET", kEtSeed), pt = scrambleText("PIN", kPtSeed);
    // The ET field starts at byte 15 and takes 73 bytes, the PT field starts at 88 and takes 41,
    // which ends the header at 129. Reading each as a C string stops at the first zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[15])), et);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[88])), pt);

    // An empty text means "leave this one alone", so a text cannot be cleared through this call.
    ASSERT_EQ(engine.setHeaderTexts(archive, "P", ""), 0);  // ET stays
    bytes = readBytes(archive);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[15])), et);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[88])), scrambleText("P", kPtSeed))
        << "the old, longer PT text is cleared first";
    EXPECT_EQ(engine.setHeaderTexts(archive, std::string(21, 'p'), ""), rc::kInvalidParameter);
    EXPECT_EQ(engine.setHeaderTexts(archive, "", std::string(37, 'e')), rc::kInvalidParameter);
    // A text that is too long is refused before anything is written, even when the other one is
    // empty.
    EXPECT_EQ(readBytes(archive), bytes);
}

TEST_F(EngineTest, ListText) {
    ASSERT_EQ(add(source("lt", bytesOf("abc"), 1234), "x<y&z"), 0);
    ASSERT_EQ(add(source("gone", bytesOf("zzz")), "gone"), 0);
    fs::create_directories(dir.path() / "src" / "folder");
    ASSERT_EQ(add(dir.path() / "src" / "folder", "d"), 0);
    ASSERT_EQ(engine.deleteFile(archive, "gone"), 0);
    // Texts as hosts may have set them, with characters the list must escape.
    auto bytes = readBytes(archive);
    // Clears the ET and PT fields in one go, from byte 15 to the end of the header. The short
    // texts written next then end in a zero byte.
    std::memset(&bytes[15], 0, 73 + 41);
    std::memcpy(&bytes[15], "a<b&c>", 6);
    std::memcpy(&bytes[88], "P", 1);
    writeBytes(archive, bytes);

    struct stat st {};
    // The folder's time and size are not fixed by the fixture, so the expected line takes them
    // from the file system.
    ASSERT_EQ(::stat((dir.path() / "src" / "folder").c_str(), &st), 0);
    // A folder has no records, so its stored size is just its header: 58 bytes and one for the
    // name.
    const std::string folderLine = "<Line><FN>d</FN><TS>" + std::to_string(int32_t(st.st_mtime)) + "</TS><OS>" +
                                   std::to_string(st.st_size) + "</OS><CS>59</CS><FT>1</FT></Line>\n";
    // The stored size counts the header too: 58, five for the name, then 14 and 16 for the record,
    // 93 in all. The name counts with its five real characters and not in its escaped form. The
    // deleted entry does not appear.
    EXPECT_EQ(list(), "<ET>a&lt;b&amp;c&gt;</ET><PT>P</PT><ARList>"
                      "<Line><FN>x&lt;y&amp;z</FN><TS>1234</TS><OS>3</OS><CS>" +
                          std::to_string(58 + 5 + 14 + 16) + "</CS><FT>0</FT></Line>\n" + folderLine + "</ARList>");
}

// Every cut of a small archive: reads fail cleanly or list what is whole, and nothing is
// written to an archive that cannot be walked to its last counted entry.
TEST_F(EngineTest, EveryTruncationPoint) {
    setCompress(false);
    ASSERT_EQ(add(source("s", patternBytes(40, 1)), "s"), 0);
    setCompress(true);
    ASSERT_EQ(add(source("c", patternBytes(100, 2)), "c"), 0);
    fs::create_directories(dir.path() / "src" / "folder");
    ASSERT_EQ(add(dir.path() / "src" / "folder", "d"), 0);
    const auto whole = readBytes(archive);
    const fs::path cut = dir.path() / "cut.qrz";
    const fs::path one = source("one", bytesOf("1"));
    // The loop stops before the full length, so at least one byte of the last entry is always
    // missing.
    for (size_t n = 0; n < whole.size(); ++n) {
        const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + ptrdiff_t(n));
        writeBytes(cut, bytes);
        std::string text;
        const int listed = engine.listFile(cut, text);
        // The list needs nothing but a whole header. From 129 bytes on it succeeds and shows the
        // entries that are complete.
        EXPECT_EQ(listed == 0, n >= 129) << n;
        // The folder is the last entry, so it is incomplete at every cut and can never be
        // extracted.
        EXPECT_NE(engine.extractFile(cut, "d", dir.path() / "x" / "d", "pw"), 0) << n;
        bool exists = false;
        engine.checkFileExisted(cut, "c", exists);
        CheckCounts counts;
        engine.checkArchive(cut, false, true, "pw", counts);
        // Everything called so far only reads, the check included since repair is off, so the cut
        // file must be unchanged.
        EXPECT_EQ(readBytes(cut), bytes) << n;

        // The entry s may be whole here, but a deletion still needs the walk to reach the last
        // counted entry and is refused.
        EXPECT_NE(engine.deleteFile(cut, "s"), 0) << n;
        EXPECT_NE(engine.compact(cut), 0) << n;
        EXPECT_NE(addTo(cut, one, "one"), 0) << n;
        // Changing the texts touches only the header, so it is the one write that succeeds on a
        // cut archive, and it does so exactly when all 129 header bytes are there.
        EXPECT_NE(engine.setHeaderTexts(cut, "p", "e") == 0, n < 129) << n;
        // Past this length the texts have just been changed, so the bytes can only be compared for
        // the shorter cuts.
        if (n < 129) {
            EXPECT_EQ(readBytes(cut), bytes) << n;
        }
    }
}

TEST_F(EngineTest, HostileEntryFields) {
    ASSERT_EQ(add(source("s", patternBytes(40, 1)), "s"), 0);
    ASSERT_EQ(add(source("t", patternBytes(40, 2)), "t"), 0);
    const auto whole = readBytes(archive);
    // The first entry starts behind the header, and its first record starts 59 bytes later, after
    // the fixed part and the one-letter name.
    const size_t first = 129, firstData = 129 + 59;
    // Each case overwrites a few bytes in a fresh copy, so the faults do not add up from case to
    // case.
    auto patched = [&](size_t at, std::vector<uint8_t> value) {
        auto b = whole;
        std::copy(value.begin(), value.end(), b.begin() + ptrdiff_t(at));
        return b;
    };
    // Offsets within the entry: the name length is at 24 behind the marker, the packed size at 35
    // and the block count at 51. Within a record the length comes first and the cipher length at
    // 10. The last three columns are the listed entries and the results for s and t. The name
    // length 0x0815 is 2069, and the record length 0x100001 is one byte over 1 MiB.
    struct Case { const char* what; std::vector<uint8_t> bytes; size_t listed; int extractS; int extractT; } cases[] = {
        {"entry count far too high", patched(3, {0xFF, 0xFF, 0xFF, 0xFF}), 2, 0, 0},
        {"name length over the limit", patched(first + 24, {0x15, 0x08, 0, 0}), 0, rc::kDamaged, rc::kDamaged},
        {"packed size past the file", patched(first + 35, {0, 0, 0, 0, 0, 0, 0, 0x80}), 0, rc::kDamaged, rc::kDamaged},
        {"block count too high", patched(first + 51, {2, 0, 0, 0}), 2, rc::kEndOfFile, 0},
        {"block count too low", patched(first + 51, {0, 0, 0, 0}), 2, rc::kDamaged, 0},
        {"record length over 1 MiB", patched(firstData, {1, 0, 0x10, 0}), 2, rc::kCheckMismatch, 0},
        {"cipher length past the entry", patched(firstData + 10, {0, 1, 0, 0}), 2, rc::kCheckMismatch, 0},
    };
    for (const auto& c : cases) {
        writeBytes(archive, c.bytes);
        // A bad name length or packed size hides t as well, because the walk cannot tell where the
        // next entry starts. The other faults leave that distance intact, so both entries are
        // listed and t still extracts.
        EXPECT_EQ(countOf(list(), "<Line>"), c.listed) << c.what;
        const fs::path target = dir.path() / "x";
        EXPECT_EQ(engine.extractFile(archive, "s", target, "pw"), c.extractS) << c.what;
        EXPECT_EQ(engine.extractFile(archive, "t", target, "pw"), c.extractT) << c.what;
    }
}

TEST_F(EngineTest, Version1ArchiveStaysVersion1) {
    // A version 1 archive as older writers made it: its ET text names "pw", and one raw
    // record of "0123456789" under "pw".
    format::ArchiveHeader header;
    header.version = 1;
    header.entryCount = 1;
    const std::string et = scrambleText("pw", kEtSeed);
    std::copy(et.begin(), et.end(), header.et.begin());
    auto bytes = format::encodeHeader(header);
    // The packed size 24 is the record's 14 leading bytes plus the ten content bytes, which a raw
    // record does not pad to 16.
    const auto entry = format::encodeEntry(format::EntryHeader{"a", 1000, 0x81A4, 24, 10, 1, 0}, 1);
    bytes.insert(bytes.end(), entry.begin(), entry.end());
    for (uint8_t b : {0x2a, 0, 0, 0, 0xfb, 0xfb, 0xc3, 0xc2, 0x00, 0x80, 0x0a, 0, 0, 0, 0x40, 0x46, 0x42, 0x44, 0x44,
                      0x42, 0x46, 0x40, 0x48, 0x4e})
        bytes.push_back(b);
    writeBytes(archive, bytes);

    EXPECT_EQ(extracted("a"), bytesOf("0123456789"));
    // The listed size is 48 fixed bytes, one for the name and 24 packed, 73 in all.
    EXPECT_NE(list().find("<FN>a</FN><TS>1000</TS><OS>10</OS><CS>73</CS>"), std::string::npos);

    setCompress(true);
    ASSERT_EQ(add(source("b", bytesOf("version one")), "b"), 0);
    auto after = readBytes(archive);
    // The new entry takes the archive's version: its fixed part is 48 bytes instead of 58, while
    // the record has the same form as in version 2.
    ASSERT_EQ(after.size(), bytes.size() + 48 + 1 + 14 + 16);
    // The letters, version 1, the count 2 and a deleted total of zero in four bytes.
    EXPECT_EQ(hex(std::span(after).first(11)), "5152010200000000000000");
    auto b = format::decodeEntry(std::span(after).subspan(bytes.size()), 1);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->packedSize, 14u + 16) << "a store record: eleven bytes do not shrink";
    EXPECT_EQ(b->originalSize, 11u);
    EXPECT_EQ(b->blockCount, 1u);
    EXPECT_EQ(extracted("b"), bytesOf("version one"));

    ASSERT_EQ(engine.deleteFile(archive, "a"), 0);
    after = readBytes(archive);
    // 0x18 is 24, the packed size of a.
    EXPECT_EQ(hex(std::span(after).subspan(7, 4)), "18000000") << "deleted bytes as a u32";
    ASSERT_EQ(engine.compact(archive), 0);
    after = readBytes(archive);
    // What stays is the header and b's entry: 125, 48, 1 and 30 bytes. Compacting must not turn
    // the archive into version 2, as the version byte checked next shows.
    EXPECT_EQ(after.size(), 125u + 48 + 1 + 30);
    EXPECT_EQ(after[2], 1);
    EXPECT_EQ(extracted("b"), bytesOf("version one"));
}

TEST_F(EngineTest, Version1RefusesSizesItCannotHold) {
    format::ArchiveHeader header;
    header.version = 1;
    writeBytes(archive, format::encodeHeader(header));
    const fs::path huge = dir.path() / "huge";
    {
        int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // The size is 2147483648, one more than a signed 32-bit number can hold.
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 31), 0);  // sparse: no disk space used
        ::close(fd);
    }
    EXPECT_EQ(add(huge, "huge"), rc::kFileTooLarge);
    // The refusal comes before anything of the entry is written: the archive is still the bare
    // version 1 header.
    EXPECT_EQ(fs::file_size(archive), 125u);
}

// A write that fails part way through an entry (here: the file size limit, as a full disk
// would) takes the partial entry away again; the archive reads as before.
TEST_F(EngineTest, FailedWriteRemovesThePartialEntry) {
    ASSERT_EQ(add(source("a", bytesOf("keep me")), "a"), 0);
    const auto before = readBytes(archive);
    const fs::path big = source("big", patternBytes(300000, 8));
    for (bool compress : {false, true}) {
        setCompress(compress);
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // A write past the limit raises this signal, which ends the process by default. With the
        // signal ignored the write fails with an error number, which is the failure the engine has
        // to handle.
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved;
        // Only the soft limit is lowered, so it can be raised again without special rights. The
        // 5000 bytes leave room for the entry's header and let the write fail later, inside the
        // data.
        limit.rlim_cur = before.size() + 5000;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        const int r = add(big, "big");
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_GT(r, 0) << "the operating system's error number";
        EXPECT_EQ(readBytes(archive), before);
        EXPECT_EQ(extracted("a"), bytesOf("keep me"));
    }
}

// One engine serialises its calls, so hosts calling from several threads cannot interleave
// two open-work-close cycles on one archive.
TEST_F(EngineTest, OverlappingCallsAreSerialised) {
    std::vector<fs::path> sources;
    for (int i = 0; i < 8; ++i) sources.push_back(source("f" + std::to_string(i), patternBytes(2000 + i, i)));
    std::vector<std::thread> callers;
    // The start value is no expected result, so a call that never stored its own cannot pass for a
    // success. Each thread writes just its own element, which needs no lock.
    std::vector<int> results(sources.size(), -99);
    for (size_t i = 0; i < sources.size(); ++i)
        callers.emplace_back([&, i] { results[i] = add(sources[i], "f" + std::to_string(i)); });
    for (auto& t : callers) t.join();
    for (int r : results) EXPECT_EQ(r, 0);
    CheckCounts counts;
    ASSERT_EQ(engine.checkArchive(archive, false, true, "pw", counts), 0);
    // If two calls had read the same header, one of the increments would be lost and the count
    // would be below eight.
    EXPECT_EQ(counts.headerCount, 8u);
    EXPECT_EQ(counts.scanned, 8u);
    EXPECT_EQ(counts.testFailures, 0u);
}

// A source that holds fewer bytes than its size said when the add began (a kernel attribute
// file claims a page and holds a few bytes, like a file cut short while being read) fails
// the add instead of storing short blocks; the archive stays as it was.
TEST_F(EngineTest, SourceShorterThanItsSizeFailsTheAdd) {
    const fs::path shrinking = "/sys/devices/system/cpu/online";
    struct stat st {};
    // The test needs a file whose claimed size is clearly larger than what it holds. Where the
    // attribute file is missing or claims less than 64 bytes, it is skipped.
    if (::stat(shrinking.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 64)
        GTEST_SKIP() << "no attribute file to read";
    ASSERT_EQ(add(source("a", bytesOf("keep me")), "a"), 0);
    const auto before = readBytes(archive);
    for (bool compress : {false, true}) {
        setCompress(compress);
        EXPECT_EQ(add(shrinking, "short"), rc::kEndOfFile);
        EXPECT_EQ(readBytes(archive), before);
    }
}

// Replacing names one after the other (add, then delete the old entry) and extracting keep
// finding the right entry, whether the walk comes from this engine's memory of the archive
// or the archive was changed by another engine meanwhile.
TEST_F(EngineTest, FindsTheFirstLiveEntryAcrossReplacesAndOtherWriters) {
    // Both engines use the same registry folder, so they share the mode setting, but each has its
    // own memory of the archive.
    Engine other{EngineOptions{dir.path() / "config", 1}};
    setCompress(true);
    for (int round = 0; round < 3; ++round) {
        for (const char* name : {"a", "b", "c"}) {
            const std::string text = std::string(name) + " round " + std::to_string(round);
            bool exists = false;
            ASSERT_EQ(engine.checkFileExisted(archive, name, exists), 0);
            EXPECT_EQ(exists, round > 0);
            ASSERT_EQ(add(source(name, bytesOf(text)), name), 0);
            // The old entry is deleted after the new one is added. The deletion takes the first
            // live entry of that name, which is the old one, so the new content is what the
            // extraction below must find.
            if (exists) ASSERT_EQ(engine.deleteFile(archive, name), 0);
            EXPECT_EQ(extracted(name), bytesOf(text));
        }
    }
    // Another engine deletes and appends behind this one's back; this one must see it.
    ASSERT_EQ(other.deleteFile(archive, "b"), 0);
    bool exists = true;
    ASSERT_EQ(engine.checkFileExisted(archive, "b", exists), 0);
    EXPECT_FALSE(exists);
    // An engine that trusted its memory of the archive would still find b here.
    EXPECT_EQ(engine.extractFile(archive, "b", dir.path() / "out" / "b", "pw"), rc::kNotFound);
    packvault::AddRequest request{archive, source("b", bytesOf("b from the other")), "b", "pw", {}};
    ASSERT_EQ(other.addFile(request, nullptr), 0);
    EXPECT_EQ(extracted("b"), bytesOf("b from the other"));
    ASSERT_EQ(engine.deleteFile(archive, "a"), 0);
    // The same the other way round: the second engine has just worked on the archive and must
    // still notice this deletion.
    EXPECT_EQ(other.extractFile(archive, "a", dir.path() / "out" / "a", "pw"), rc::kNotFound);
    EXPECT_EQ(extracted("c"), bytesOf("c round 2"));
    // Nine adds, six replaced, one deleted by each engine: the list shows the three left
    // less "a", and the counts add up.
    const std::string text = list();
    EXPECT_EQ(text.find("<FN>a</FN>"), std::string::npos);
    EXPECT_NE(text.find("<FN>b</FN>"), std::string::npos);
    EXPECT_NE(text.find("<FN>c</FN>"), std::string::npos);
}

// The block operations one record at a time, in both modes: a source of several blocks
// written with StoreBlock or CompressBlock reads back whole through UncompressBlock, and
// the test mode writes nothing.
TEST_F(EngineTest, BlockOperationsRoundTripRecordByRecord) {
    const auto data = patternBytes((2u << 20) + 100, 9);
    const fs::path src = source("blocks", data);
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compress" : "store");
        auto in = ArchiveFile::open(src, O_RDONLY);
        auto records = ArchiveFile::open(dir.path() / "records", O_RDWR | O_CREAT | O_TRUNC);
        ASSERT_TRUE(in && records);
        KeyContext key("pw", true);
        ASSERT_TRUE(key.prepare());
        // The source is read from position 0 up to the data's size, and the records go to the
        // second file. Each call moves the source position and the write cursor on, so the loop
        // needs no counting of its own.
        BlockFiles files{&*in, 0, data.size(), &*records};
        size_t count = 0;
        while (files.sourcePosition < data.size()) {
            auto written = compress ? CompressBlock(files, key) : StoreBlock(files, key);
            ASSERT_TRUE(written);
            // The 14 leading bytes alone would be a record without content.
            EXPECT_GT(*written, 14u);
            ++count;
        }
        // Two full blocks of 1 MiB and one of 100 bytes.
        EXPECT_EQ(count, 3u);
        // After the loop the cursor is the total length of the records written.
        std::vector<uint8_t> bytes(files.cursor);
        ASSERT_TRUE(records->readAt(0, bytes.data(), bytes.size()));

        for (bool test : {true, false}) {
            auto out = ArchiveFile::open(dir.path() / "restored", O_RDWR | O_CREAT | O_TRUNC);
            ASSERT_TRUE(out);
            // A new reader starts at the first record again, so the test pass and the writing pass
            // see the same input.
            ExtentReader reader(bytes);
            BlockFiles back;
            // Without a target the blocks are decoded and checked but written nowhere, which is
            // why the restored file stays empty in that pass.
            back.target = test ? nullptr : &*out;
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(UncompressBlock(reader, key, back), 0);
            // One call more than there are records reports the end of the data instead of a
            // success without output.
            EXPECT_EQ(UncompressBlock(reader, key, back), rc::kEndOfFile);
            // The file is closed before it is read back through its path.
            out->close();
            EXPECT_EQ(readBytes(dir.path() / "restored"), test ? std::vector<uint8_t>{} : data);
        }
    }
}

// OpenArchive by command type: what each type opens, and -4 for the types it does not handle.
TEST_F(EngineTest, OpenArchiveByCommandType) {
    const fs::path missing = dir.path() / "missing.qrz";
    const struct {
        int type;
        // The code shows how a type opens the archive: 2, 4 and 10 only read, while 5, 6, 8 and 11
        // want to write. Type 9 is refused here although the dispatcher runs it as a command. Type
        // 1 creates the archive and is tried separately below.
        int onMissing;
    } cases[] = {{2, rc::kOpenInput}, {4, rc::kOpenInput}, {10, rc::kOpenInput}, {5, rc::kOpenOutput},
                 {6, rc::kOpenOutput}, {8, rc::kOpenOutput}, {11, rc::kOpenOutput}, {3, rc::kBadCommand},
                 {7, rc::kBadCommand}, {9, rc::kBadCommand}, {0, rc::kBadCommand}};
    for (const auto& c : cases) {
        ArchiveSession session;
        EXPECT_EQ(session.OpenArchive(missing, c.type), c.onMissing) << c.type;
        // Closing succeeds even if the open before it failed, so callers can close on every path.
        EXPECT_EQ(session.CloseArchive(), 0);
    }
    ArchiveSession created;
    // Creating is the one open that takes the header to write. The session can be opened again
    // once it is closed.
    ASSERT_EQ(created.OpenArchive(archive, 1, newArchiveHeader("pw", "")), 0);
    EXPECT_EQ(created.CloseArchive(), 0);
    EXPECT_EQ(created.OpenArchive(archive, 1), rc::kOpenOutput) << "an existing file is never overwritten";
    ASSERT_EQ(add(source("a", bytesOf("a")), "a"), 0);
    ASSERT_EQ(add(source("b", bytesOf("b")), "b"), 0);
    ASSERT_EQ(engine.deleteFile(archive, "a"), 0);
    ArchiveSession reading;
    ASSERT_EQ(reading.OpenArchive(archive, 4), 0);
    EXPECT_TRUE(headerNamesPassword(reading.header, "pw"));
    // The comparison tells upper from lower case, so a password that differs in one letter's case
    // is not accepted.
    EXPECT_FALSE(headerNamesPassword(reading.header, "pW"));
    std::vector<EntryLocation> entries;
    uint64_t end = 0;
    ASSERT_EQ(reading.ListAllFile(&entries, end), 0);
    // Unlike the list text, this walk also returns deleted entries, in the order of the file.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].header.deleted, 1u);
    // The walk also reports where the last entry ends, here the end of the file, since nothing
    // follows it.
    EXPECT_EQ(end, fs::file_size(archive));
}
