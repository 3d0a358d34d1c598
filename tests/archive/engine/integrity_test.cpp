// What extraction refuses to hand out (a wrong password, data that disagrees with its entry),
// where it writes (never through a link swapped in on the way), and what failed deletes
// and adds leave behind.
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "archive/engine/archive_format.hpp"
#include "engine_fixture.hpp"

using namespace packvault;

namespace {

size_t entriesIn(const fs::path& folder) {
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

// The check value misses two flips four bytes apart; the entry's original size catches
// blocks that restore to a different length.
TEST_F(EngineTest, RestoredSizeMustMatchTheEntry) {
    setCompress(true);
    const auto data = bytesOf("0123456789");
    ASSERT_EQ(add(source("a", data), "a"), 0);
    const auto whole = readBytes(archive);
    // Entry "a" at 129: marker 24, name length 4, name 1, mtime 4, mode 2, packed 8, original 8.
    constexpr size_t kOriginalAt = 129 + 24 + 4 + 1 + 4 + 2 + 8;
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    for (uint64_t size : {9ull, 11ull, 0ull}) {
        auto bytes = whole;
        std::memcpy(&bytes[kOriginalAt], &size, 8);
        writeBytes(archive, bytes);
        EXPECT_EQ(engine.extractFile(archive, "a", out / "a", "pw"), rc::kCheckMismatch) << size;
        EXPECT_EQ(entriesIn(out), 0u) << size;
        CheckCounts counts;
        ASSERT_EQ(engine.checkArchive(archive, false, true, "pw", counts), 0);
        EXPECT_EQ(counts.testFailures, 1u) << size;
    }
}

TEST_F(EngineTest, DeleteAndCompactOfACutTailAreDamage) {
    ASSERT_EQ(add(source("a", bytesOf("first")), "a"), 0);
    ASSERT_EQ(add(source("b", bytesOf("second")), "b"), 0);
    ASSERT_EQ(engine.deleteFile(archive, "a"), 0);
    const auto whole = readBytes(archive);
    const size_t secondAt = 129 + 58 + 1 + 14 + 16;
    // Cut inside the second entry's header (the file ends there) and inside its data.
    for (size_t cut : {secondAt + 10, whole.size() - 3}) {
        const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + ptrdiff_t(cut));
        writeBytes(archive, bytes);
        EXPECT_EQ(engine.deleteFile(archive, "b"), rc::kDamaged) << cut;
        EXPECT_EQ(engine.compact(archive), rc::kDamaged) << cut;
        EXPECT_EQ(readBytes(archive), bytes) << cut;
    }
}

// A cancelled add cuts its partial entry and then compacts once, as every cancel does: the
// entries deleted before go too, and the header counts no deleted bytes afterwards.
TEST_F(EngineTest, CancelledAddEndsWithOneCompaction) {
    const fs::path marker = dir.path() / "cancel";
    ASSERT_EQ(add(source("a", bytesOf("gone")), "a"), 0);
    ASSERT_EQ(add(source("b", bytesOf("kept")), "b"), 0);
    ASSERT_EQ(engine.deleteFile(archive, "a"), 0);
    uint64_t deleted = 0;
    ASSERT_EQ(engine.deletedSize(archive, deleted), 0);
    ASSERT_GT(deleted, 0u);
    writeBytes(marker, bytesOf("x"));
    EXPECT_EQ(add(source("big", patternBytes(3u << 20, 5)), "big", "pw", nullptr, marker), rc::kCancelled);
    EXPECT_FALSE(fs::exists(marker)) << "the cancel marker is used up";
    ASSERT_EQ(engine.deletedSize(archive, deleted), 0);
    EXPECT_EQ(deleted, 0u);
    const std::string text = list();
    EXPECT_EQ(text.find("<FN>a</FN>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<FN>big</FN>"), std::string::npos) << text;
    EXPECT_EQ(extracted("b"), bytesOf("kept"));
    CheckCounts counts;
    ASSERT_EQ(engine.checkArchive(archive, false, false, "pw", counts), 0);
    EXPECT_EQ(counts.headerCount, 1u);
    EXPECT_EQ(counts.scanned, 1u);
}

// The caller walks to a folder and hands its descriptor over; swapping the folder's path
// for a link afterwards does not move where the file is written.
TEST_F(EngineTest, ExtractionIntoAFolderDescriptorIgnoresLinksSwappedIn) {
    ASSERT_EQ(add(source("a", bytesOf("secret")), "a"), 0);
    fs::create_directories(dir.path() / "dest" / "sub");
    fs::create_directories(dir.path() / "elsewhere");
    const int folder = ::open((dir.path() / "dest" / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    fs::rename(dir.path() / "dest" / "sub", dir.path() / "dest" / "moved");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "dest" / "sub");
    // A link planted at the file's own name is replaced, not written through.
    fs::create_symlink(dir.path() / "elsewhere" / "victim", dir.path() / "dest" / "moved" / "a");

    EXPECT_EQ(engine.extractFileAt(archive, "a", folder, "a", "pw"), 0);
    EXPECT_EQ(readBytes(dir.path() / "dest" / "moved" / "a"), bytesOf("secret"));
    EXPECT_FALSE(fs::is_symlink(dir.path() / "dest" / "moved" / "a"));
    EXPECT_EQ(entriesIn(dir.path() / "elsewhere"), 0u);

    for (const char* bad : {"", ".", "..", "x/y"})
        EXPECT_EQ(engine.extractFileAt(archive, "a", folder, bad, "pw"), rc::kInvalidParameter) << bad;
    EXPECT_EQ(engine.extractFileAt(archive, "a", folder, "b", "px"), rc::kCheckMismatch);
    EXPECT_EQ(entriesIn(dir.path() / "dest" / "moved"), 1u);
    ::close(folder);
}

// A batch: small files restored several at once, a file of many blocks on all threads, and
// a result per file for the names, passwords and cancels that fail.
TEST_F(EngineTest, BatchExtractionGivesEachFileItsResult) {
    setCompress(true);
    std::vector<std::vector<uint8_t>> contents;
    for (uint32_t i = 0; i < 20; ++i) {
        contents.push_back(patternBytes(100 + 997 * i, i));
        ASSERT_EQ(add(source("f" + std::to_string(i), contents.back()), "f" + std::to_string(i)), 0);
    }
    const auto big = patternBytes((3u << 20) + 12345, 99);
    ASSERT_EQ(add(source("big", big), "big"), 0);
    fs::create_directories(dir.path() / "src" / "folder");
    ASSERT_EQ(add(dir.path() / "src" / "folder", "folder"), 0);

    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    const int folder = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::vector<ExtractJob> jobs;
    for (int i = 0; i < 20; ++i) jobs.push_back({"f" + std::to_string(i), folder, "f" + std::to_string(i)});
    jobs.push_back({"big", folder, "big"});
    jobs.push_back({"folder", folder, "folder"});
    jobs.push_back({"missing", folder, "missing"});
    jobs.push_back({"f1", folder, "../escape"});
    ASSERT_EQ(engine.extractFilesAt(archive, jobs, "pw", nullptr), 0);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(jobs[size_t(i)].result, 0) << i;
        EXPECT_EQ(readBytes(out / ("f" + std::to_string(i))), contents[size_t(i)]) << i;
    }
    EXPECT_EQ(jobs[20].result, 0);
    EXPECT_EQ(readBytes(out / "big"), big);
    EXPECT_EQ(jobs[21].result, 0);
    EXPECT_TRUE(fs::is_directory(out / "folder"));
    EXPECT_EQ(jobs[22].result, rc::kNotFound);
    EXPECT_EQ(jobs[23].result, rc::kInvalidParameter);
    EXPECT_EQ(entriesIn(out), 22u) << "no temporary files left";

    // A wrong password fails every file and leaves nothing; a cancel stops the files not begun.
    const fs::path other = dir.path() / "other";
    fs::create_directories(other);
    const int second = ::open(other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(second, 0);
    for (auto& job : jobs) job.folder = second;
    ASSERT_EQ(engine.extractFilesAt(archive, jobs, "px", nullptr), 0);
    for (size_t i = 0; i < 21; ++i) EXPECT_EQ(jobs[i].result, rc::kCheckMismatch) << i;
    std::atomic<int> asked{0};
    ASSERT_EQ(engine.extractFilesAt(archive, jobs, "pw", [&] { return ++asked > 3; }), 0);
    size_t cancelled = 0;
    for (size_t i = 0; i < 21; ++i) cancelled += jobs[i].result == rc::kCancelled;
    EXPECT_GE(cancelled, 21u - 3u);
    EXPECT_EQ(entriesIn(other), 1u + (21u - cancelled)) << "the folder entry and the files begun";
    ::close(folder);
    ::close(second);
}

// Adds and lookups reuse what the last walk found only while the archive is the same file,
// unchanged since; any change made elsewhere is walked anew.
TEST_F(EngineTest, RepeatedAddsFollowChangesMadeBetweenThem) {
    setCompress(true);
    ASSERT_EQ(add(source("a", bytesOf("first")), "a"), 0);
    const auto afterA = readBytes(archive);
    ASSERT_EQ(add(source("b", bytesOf("second")), "b"), 0);
    bool exists = false;
    ASSERT_EQ(engine.checkFileExisted(archive, "b", exists), 0);
    EXPECT_TRUE(exists);

    // Bytes appended behind the last entry: the next add still goes right after it.
    auto bytes = readBytes(archive);
    const size_t clean = bytes.size();
    bytes.insert(bytes.end(), 40, 0x55);
    writeBytes(archive, bytes);
    ASSERT_EQ(add(source("c", bytesOf("third")), "c"), 0);
    EXPECT_EQ(readBytes(archive).size(), clean + 58 + 1 + 14 + 16);
    EXPECT_EQ(extracted("c"), bytesOf("third"));

    // Another file renamed into place: its own entries count.
    const fs::path older = dir.path() / "older.qrz";
    writeBytes(older, afterA);
    fs::rename(older, archive);
    ASSERT_EQ(engine.checkFileExisted(archive, "b", exists), 0);
    EXPECT_FALSE(exists);
    ASSERT_EQ(add(source("d", bytesOf("fourth")), "d"), 0);
    EXPECT_EQ(extracted("a"), bytesOf("first"));
    EXPECT_EQ(extracted("d"), bytesOf("fourth"));

    // A delete by this engine is seen as well.
    ASSERT_EQ(engine.checkFileExisted(archive, "d", exists), 0);
    EXPECT_TRUE(exists);
    ASSERT_EQ(engine.deleteFile(archive, "d"), 0);
    ASSERT_EQ(engine.checkFileExisted(archive, "d", exists), 0);
    EXPECT_FALSE(exists);
}

// Blocks of several files restored at once: a damaged block in the middle of one file fails
// that file alone, with the code a file restored on its own gives, and leaves no part of it.
TEST_F(EngineTest, DamagedBlockFailsItsFileAloneInABatch) {
    engine.setThreads(4);
    const auto big = patternBytes((3u << 20) + 77, 3);
    ASSERT_EQ(add(source("big", big), "big"), 0);  // store mode: records of 14 + 1 MiB bytes
    ASSERT_EQ(add(source("a", patternBytes(5000, 1)), "a"), 0);
    ASSERT_EQ(add(source("b", patternBytes(70000, 2)), "b"), 0);
    auto bytes = readBytes(archive);
    const size_t secondRecord = 129 + 58 + 3 + 14 + (1u << 20);
    bytes[secondRecord + 14 + 4000] ^= 0x40;
    writeBytes(archive, bytes);

    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    EXPECT_EQ(engine.extractFile(archive, "big", out / "big", "pw"), rc::kCheckMismatch);
    const int folder = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::vector<ExtractJob> jobs{{"a", folder, "a"}, {"big", folder, "big"}, {"b", folder, "b"}};
    ASSERT_EQ(engine.extractFilesAt(archive, jobs, "pw", nullptr), 0);
    EXPECT_EQ(jobs[0].result, 0);
    EXPECT_EQ(jobs[1].result, rc::kCheckMismatch);
    EXPECT_EQ(jobs[2].result, 0);
    EXPECT_EQ(readBytes(out / "a"), patternBytes(5000, 1));
    EXPECT_EQ(readBytes(out / "b"), patternBytes(70000, 2));
    EXPECT_EQ(entriesIn(out), 2u) << "nothing of the damaged file";
    ::close(folder);
}

// Batches reuse the entries the walk before them found only while the archive is unchanged:
// a newer entry of a name, the old one deleted, is the one the next batch restores.
TEST_F(EngineTest, BatchesFollowChangesMadeBetweenThem) {
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    const int folder = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    auto batch = [&](const std::string& name) {
        std::vector<ExtractJob> jobs{{name, folder, name}};
        EXPECT_EQ(engine.extractFilesAt(archive, jobs, "pw", nullptr), 0);
        EXPECT_EQ(jobs[0].result, 0);
        return readBytes(out / name);
    };
    ASSERT_EQ(add(source("a", bytesOf("first")), "a"), 0);
    EXPECT_EQ(batch("a"), bytesOf("first"));
    ASSERT_EQ(add(source("a", bytesOf("second")), "a"), 0);
    EXPECT_EQ(batch("a"), bytesOf("first"));  // the first live entry of a name is the one restored
    ASSERT_EQ(engine.deleteFile(archive, "a"), 0);
    EXPECT_EQ(batch("a"), bytesOf("second"));
    ASSERT_EQ(add(source("b", bytesOf("third")), "b"), 0);
    EXPECT_EQ(batch("b"), bytesOf("third"));
    ::close(folder);
}
