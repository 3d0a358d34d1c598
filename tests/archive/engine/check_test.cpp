// Check and repair: damage becomes deleted placeholders; failed tests never do.
#include <cstring>
#include <fstream>

#include "archive/engine/archive_format.hpp"
#include "archive/engine/sibling_file.hpp"
#include "engine_fixture.hpp"

using namespace packvault;

namespace {

// The file bytes are taken once all three entries are written. Tests damage a copy and write that
// back, so these bytes stay the clean reference for offsets and for comparing the archive after a
// repair.
struct Layout {
    std::vector<uint8_t> bytes;
    std::vector<size_t> starts;  // entry starts, and the end of the file last
};

}  // namespace

class CheckTest : public EngineTest {
protected:
    // Three file entries a, b, c; `middle` is b's content.
    Layout threeEntries(std::span<const uint8_t> middle, uint8_t version = 2) {
        Layout layout;
        // Writing an empty version 1 header first makes the adds below extend an existing archive,
        // which keeps its version. Without it the first add creates the archive itself, as version
        // 2.
        if (version == 1) {
            format::ArchiveHeader header;
            header.version = 1;
            writeBytes(archive, format::encodeHeader(header));
        }
        // The first entry follows the header directly. The version 1 header is four bytes shorter
        // because it holds the deleted byte total in four bytes instead of eight.
        layout.starts.push_back(version == 1 ? 125 : 129);
        for (auto [name, content] : {std::pair<std::string, std::vector<uint8_t>>{"a", bytesOf("alpha")},
                                     {"b", std::vector<uint8_t>(middle.begin(), middle.end())},
                                     {"c", bytesOf("gamma")}}) {
            EXPECT_EQ(add(source(name, content), name), 0);
            // Adds append, so the file size after one add is where the next entry starts. After c
            // it is the end of the file.
            layout.starts.push_back(fs::file_size(archive));
        }
        layout.bytes = readBytes(archive);
        return layout;
    }

    // Damage and failed tests are reported through the counts alone: the call still returns 0,
    // which is why every check in this suite expects that. Pass `test` to have the entries'
    // contents decoded as well.
    CheckCounts check(bool repair, bool test = false, const std::string& password = "pw") {
        CheckCounts counts;
        EXPECT_EQ(engine.checkArchive(archive, repair, test, password, counts), 0);
        return counts;
    }
};

TEST_F(CheckTest, CleanArchiveCountsAndStaysUntouched) {
    auto layout = threeEntries(bytesOf("beta"));
    fs::create_directories(dir.path() / "src" / "f");
    ASSERT_EQ(add(dir.path() / "src" / "f", "f"), 0);
    const auto before = readBytes(archive);
    const CheckCounts c = check(true, true);
    // Four entries are counted and scanned, three files and one folder. The same array also pins
    // the reserved, damaged and failure counts to zero, so a category that counts too much shows
    // up here.
    EXPECT_EQ((std::array{c.headerCount, c.scanned, c.files, c.folders, c.reserved, c.damaged, c.testFailures}),
              (std::array<uint32_t, 7>{4, 4, 3, 1, 0, 0, 0}));
    EXPECT_EQ(readBytes(archive), before);
}

TEST_F(CheckTest, WrongPasswordIsATestFailureNotDamage) {
    for (bool compress : {false, true}) {
        setCompress(compress);
        // Each mode starts from a new archive. Otherwise the second round would hold six entries
        // and the failure count would no longer be three.
        fs::remove(archive);
        threeEntries(patternBytes(5000, 6));
        const auto before = readBytes(archive);
        const CheckCounts c = check(true, true, "px");
        EXPECT_EQ(c.testFailures, 3u) << compress;
        EXPECT_EQ(c.damaged, 0u);
        EXPECT_EQ(readBytes(archive), before) << "repair never replaces an entry that only failed its test";
        // The right password passes on the same bytes, which shows that the three failures above
        // came from the password alone.
        EXPECT_EQ(check(false, true, "pw").testFailures, 0u);
    }
}

TEST_F(CheckTest, BrokenMarkerInVersion1UsesItsSmallerPlaceholder) {
    auto layout = threeEntries(patternBytes(300, 5), 1);
    auto bytes = layout.bytes;
    // An entry starts with its marker, and flipping all bits of its first byte is enough to make
    // the entry unreadable.
    bytes[layout.starts[1]] ^= 0xFF;
    writeBytes(archive, bytes);
    EXPECT_EQ(check(true).damaged, 1u);
    const auto repaired = readBytes(archive);
    ASSERT_EQ(repaired.size(), bytes.size());
    auto placeholder = format::decodeEntry(std::span(repaired).subspan(layout.starts[1]), 1);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->name, "-XX-");
    // A version 1 entry header takes 48 bytes plus the name, so with the four characters of "-XX-"
    // it takes 52. The rest of b's place becomes packed bytes, three fewer than b had, since b's
    // own name is three characters shorter.
    EXPECT_EQ(placeholder->packedSize, layout.starts[2] - layout.starts[1] - 52);
    EXPECT_EQ(extracted("c"), bytesOf("gamma"));
}

TEST_F(CheckTest, BrokenMarkerBecomesAPlaceholderUpToTheNextEntry) {
    auto layout = threeEntries(patternBytes(300, 5));
    auto bytes = layout.bytes;
    bytes[layout.starts[1]] ^= 0xFF;
    writeBytes(archive, bytes);

    CheckCounts c = check(false);
    // The damaged entry is still scanned and counted as a file, so the totals agree with the
    // header although one of the three cannot be read.
    EXPECT_EQ((std::array{c.headerCount, c.scanned, c.files, c.damaged}), (std::array<uint32_t, 4>{3, 3, 3, 1}));
    EXPECT_EQ(readBytes(archive), bytes) << "a check without repair writes nothing";
    EXPECT_EQ(engine.extractFile(archive, "c", dir.path() / "c", "pw"), rc::kDamaged) << "c lies behind the damage";

    c = check(true);
    EXPECT_EQ(c.damaged, 1u);
    const auto repaired = readBytes(archive);
    ASSERT_EQ(repaired.size(), bytes.size()) << "the placeholder fills b's place exactly";
    // The placeholder must decode as an ordinary entry at b's old offset, because later walks step
    // over it by its packed size to reach c.
    auto placeholder = format::decodeEntry(std::span(repaired).subspan(layout.starts[1]), 2);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->name, "-XX-");
    EXPECT_EQ(placeholder->deleted, 1u);
    // In version 2 the fixed part is 58 bytes, so the placeholder's header with its four-character
    // name takes 62.
    EXPECT_EQ(placeholder->packedSize, layout.starts[2] - layout.starts[1] - 62);
    uint64_t deleted = 0;
    ASSERT_EQ(engine.deletedSize(archive, deleted), 0);
    // The deleted total covers packed bytes only. The placeholder's own 62 header bytes are not
    // part of it.
    EXPECT_EQ(deleted, placeholder->packedSize);
    EXPECT_EQ(extracted("a"), bytesOf("alpha"));
    EXPECT_EQ(extracted("c"), bytesOf("gamma"));
    c = check(false, true);
    EXPECT_EQ((std::array{c.scanned, c.damaged, c.testFailures}), (std::array<uint32_t, 3>{3, 0, 0}));
}

TEST_F(CheckTest, GapShorterThanAPlaceholderKeepsTheNextEntry) {
    auto layout = threeEntries({});  // b is an empty file: 59 bytes, less than a placeholder's 62
    auto bytes = layout.bytes;
    // One flipped bit in the fourth byte is still inside the 24-byte marker, so a small change
    // there counts as damage just like a broken first byte.
    bytes[layout.starts[1] + 3] ^= 0x01;
    writeBytes(archive, bytes);
    const CheckCounts c = check(true);
    EXPECT_EQ(c.damaged, 1u);
    // The placeholder needs 62 bytes where b had 59, so c has to move back by three bytes and the
    // file grows by the same three. Writing over the gap in place would destroy the start of c's
    // marker.
    EXPECT_EQ(fs::file_size(archive), bytes.size() + 3);
    EXPECT_EQ(extracted("c"), bytesOf("gamma"));
    EXPECT_EQ(check(false).damaged, 0u);
}

TEST_F(CheckTest, CutLastEntry) {
    auto layout = threeEntries(bytesOf("beta"));
    // The header of c is still whole, but its packed size now reaches three bytes past the end of
    // the file.
    const std::vector<uint8_t> bytes(layout.bytes.begin(), layout.bytes.end() - 3);
    writeBytes(archive, bytes);
    CheckCounts c = check(true);
    EXPECT_EQ((std::array{c.scanned, c.files, c.damaged}), (std::array<uint32_t, 3>{3, 3, 1}));
    // There is no entry behind c to keep in place, so its placeholder has no packed bytes and the
    // file ends right after the 62 header bytes. The remains of c's record are cut off.
    EXPECT_EQ(fs::file_size(archive), layout.starts[2] + 62);
    EXPECT_EQ(extracted("a"), bytesOf("alpha"));
    EXPECT_EQ(extracted("b"), bytesOf("beta"));
    c = check(false, true);
    EXPECT_EQ((std::array{c.headerCount, c.scanned, c.damaged}), (std::array<uint32_t, 3>{3, 3, 0}));
}

TEST_F(CheckTest, UncountedTailIsCountedByARepair) {
    auto layout = threeEntries(bytesOf("beta"));
    auto bytes = layout.bytes;
    // Byte 3 is the lowest byte of the little-endian entry count, which follows the two letters
    // and the version byte.
    bytes[3] = 2;  // the header forgot c, as after a crash between writing c and the header
    writeBytes(archive, bytes);
    const CheckCounts c = check(true);
    EXPECT_EQ((std::array{c.headerCount, c.scanned, c.damaged}), (std::array<uint32_t, 3>{2, 3, 0}));
    // Equality with the untouched layout shows that the repair corrected the count and changed
    // nothing else.
    EXPECT_EQ(readBytes(archive), layout.bytes);
}

// Random byte flips in a small archive of every entry kind: reads fail cleanly, and after a
// repair the archive checks clean and says what it holds.
TEST_F(CheckTest, RepairAfterRandomDamageChecksClean) {
    setCompress(false);
    ASSERT_EQ(add(source("s", patternBytes(300, 1)), "s"), 0);
    setCompress(true);
    ASSERT_EQ(add(source("c", patternBytes(3000, 2)), "c"), 0);
    ASSERT_EQ(add(source("r", bytesOf("tiny")), "r"), 0);
    fs::create_directories(dir.path() / "src" / "folder");
    ASSERT_EQ(add(dir.path() / "src" / "folder", "d"), 0);
    ASSERT_EQ(engine.deleteFile(archive, "r"), 0);
    const auto whole = readBytes(archive);

    uint32_t x = 12345;
    // A fixed start value gives the same damage in every run, so a failing round can be repeated.
    // The shift drops the lowest bits, which repeat after short periods in a generator of this
    // kind.
    auto next = [&] { return x = x * 1103515245u + 12345u, x >> 8; };
    for (int round = 0; round < 100; ++round) {
        auto bytes = whole;
        // One to three bytes are hit in a round. The value combined with a byte lies between 1 and
        // 255, never 0, so a single flip always changes the byte it lands on.
        for (int flips = 1 + int(next() % 3); flips > 0; --flips) bytes[next() % bytes.size()] ^= uint8_t(1 + next() % 255);
        writeBytes(archive, bytes);
        std::string text;
        // The results of the list and the extractions are ignored on purpose: depending on the
        // damage they may succeed or fail, and they only have to return.
        engine.listFile(archive, text);
        for (const char* name : {"s", "c", "d"}) engine.extractFile(archive, name, dir.path() / "x" / name, "pw");
        CheckCounts counts;
        if (engine.checkArchive(archive, true, true, "pw", counts) != 0) continue;  // header damage: nothing to scan
        CheckCounts after;
        ASSERT_EQ(engine.checkArchive(archive, false, false, "pw", after), 0) << round;
        // Only damage is checked here, not test failures. A flip inside a record leaves an entry
        // that reads but fails its test, and a repair keeps such entries.
        EXPECT_EQ(after.damaged, 0u) << round;
        EXPECT_EQ(after.scanned, after.headerCount) << round;
        EXPECT_EQ(after.scanned, counts.scanned) << round;
    }
}

// The test extraction visits every entry that reads: deleted entries keep their blocks and
// are tested too, folders and placeholders have nothing to fail.
TEST_F(CheckTest, TestFlagVisitsDeletedEntriesAndFolders) {
    auto layout = threeEntries(bytesOf("beta, a longer middle entry"));
    fs::create_directories(dir.path() / "src" / "f");
    ASSERT_EQ(add(dir.path() / "src" / "f", "f"), 0);
    ASSERT_EQ(engine.deleteFile(archive, "b"), 0);
    EXPECT_EQ(check(false, true).testFailures, 0u);
    // Damage inside b's block: its last data byte.
    auto bytes = readBytes(archive);
    // Deleting marks b in place without moving anything, so the offsets recorded before the
    // deletion are still valid.
    bytes[layout.starts[2] - 1] ^= 0x40;
    writeBytes(archive, bytes);
    CheckCounts c = check(false, true);
    EXPECT_EQ(c.testFailures, 1u) << "the deleted entry was tested";
    EXPECT_EQ(c.folders, 1u);
    // Its marker broken, b becomes a deleted placeholder without blocks, which passes.
    bytes[layout.starts[1]] ^= 0xFF;
    writeBytes(archive, bytes);
    c = check(true, true);
    EXPECT_EQ(c.damaged, 1u);
    c = check(false, true);
    EXPECT_EQ(c.damaged, 0u);
    EXPECT_EQ(c.testFailures, 0u);
    // The placeholder takes the place of b in the count: a, the placeholder, c and the folder.
    EXPECT_EQ(c.scanned, 4u);
}

// The marker search reads the file in pieces of the copy buffer's size: the next entry is
// found wherever its marker lies against the end of the first piece (inside it, across it,
// right at the next piece's start, one byte later).
TEST_F(CheckTest, MarkerSearchFindsTheNextEntryAcrossPieces) {
    ASSERT_EQ(add(source("c", bytesOf("gamma")), "c"), 0);
    const auto clean = readBytes(archive);
    // This is the complete entry c, cut from an archive that holds nothing else, so it can be
    // placed at any offset below.
    const std::vector<uint8_t> entryC(clean.begin() + 129, clean.end());
    // The search starts one byte after the damaged entry's start (129).
    const uint64_t from = 130;
    // The marker is 24 bytes long. At minus 100 it lies wholly in the first piece, at minus 12 it
    // is split into halves of 12 bytes, and the last two offsets put it entirely in the second
    // piece.
    for (int64_t offset : {int64_t(kCopyBufferSize) - 100, int64_t(kCopyBufferSize) - 12, int64_t(kCopyBufferSize),
                           int64_t(kCopyBufferSize) + 1}) {
        SCOPED_TRACE(offset - int64_t(kCopyBufferSize));
        format::ArchiveHeader header;
        // The header counts two entries: the damaged one, of which only filler exists, and c.
        header.entryCount = 2;
        auto bytes = format::encodeHeader(header);
        // The filler begins at 129, directly behind the header, and c will begin at 130 plus the
        // offset.
        bytes.resize(size_t(from + uint64_t(offset)), 0x55);  // damage up to c's marker
        bytes.insert(bytes.end(), entryC.begin(), entryC.end());
        writeBytes(archive, bytes);

        const CheckCounts c = check(true);
        EXPECT_EQ((std::array{c.scanned, c.files, c.damaged}), (std::array<uint32_t, 3>{2, 2, 1}));
        ASSERT_EQ(fs::file_size(archive), bytes.size()) << "the placeholder reaches exactly to c";
        // Only the header and the placeholder's 62 bytes are read back, 191 in all, since the file
        // is larger than a copy buffer.
        std::vector<uint8_t> head(129 + 62);
        std::ifstream(archive, std::ios::binary).read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
        auto placeholder = format::decodeEntry(std::span(head).subspan(129), 2);
        ASSERT_TRUE(placeholder);
        // For the last offset, one past the buffer size, this is the buffer size plus 131, less
        // 191: 60 bytes less than a buffer.
        EXPECT_EQ(placeholder->packedSize, from + uint64_t(offset) - 129 - 62);
        EXPECT_EQ(extracted("c"), bytesOf("gamma"));
    }
}
