// Which passwords extraction and the test extraction accept. The rule: no password ever
// restores other bytes as success, and every entry extracts with the password it was written
// with, whatever the header's ET text names. Each record an add writes proves its password
// by itself (store records' zero padding and check, coded records' exact length and tail);
// compress mode writes the blocks it cannot shrink as store records. Entries older writers
// left with raw records that nothing else in them proves extract only with the password the
// header names.
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "archive/engine/archive_format.hpp"
#include "archive/engine/block_records.hpp"
#include "archive/engine/engine_internal.hpp"
#include "archive/engine/exports.h"
#include "engine_fixture.hpp"

using namespace packvault;

namespace {

// Whether a raw record of n bytes, XOR-ed with `right`, fails its check value when read
// with `wrong`: the check value XORs each byte into one of four lanes by its position, so it
// is blind to a difference between the two password streams that cancels in every lane.
bool rawRecordTells(size_t n, std::string_view right, std::string_view wrong) {
    uint8_t lanes[4] = {};
    for (size_t i = 0; i < n; ++i) {
        const uint8_t r = right.empty() ? 0 : uint8_t(right[i % right.size()]);
        const uint8_t w = wrong.empty() ? 0 : uint8_t(wrong[i % wrong.size()]);
        lanes[i % 4] ^= uint8_t(r ^ w);
    }
    return (lanes[0] | lanes[1] | lanes[2] | lanes[3]) != 0;
}

// Whether the two passwords XOR the first n bytes of a stream alike ("pw" and "pwpw" do):
// for coded records of that size they are one and the same key, and restore the right bytes.
bool sameKeyStream(size_t n, std::string_view right, std::string_view wrong) {
    for (size_t i = 0; i < n; ++i)
        if ((right.empty() ? 0 : right[i % right.size()]) != (wrong.empty() ? 0 : wrong[i % wrong.size()]))
            return false;
    return true;
}

// Pseudo-random bytes: no coder gains on them, so compress mode stores them raw.
std::vector<uint8_t> noiseBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(random());
    return out;
}

// Passwords a user might mistype for `right` (each place changed, case turned, cut short,
// lengthened, doubled), short ones, and unrelated ones.
std::vector<std::string> wrongPasswordsFor(const std::string& right, uint32_t seed) {
    std::vector<std::string> out{"", "a", "p", "pw", right + right, right + "x", right.substr(0, right.size() - 1),
                                 right.substr(0, 1)};
    for (size_t i = 0; i < right.size(); ++i) {
        for (char c : {'a', 'Z', '0', '~'}) {
            std::string typo = right;
            typo[i] = c;
            if (typo != right) out.push_back(typo);
        }
        std::string cased = right;
        cased[i] = char(std::isupper(uint8_t(cased[i])) ? std::tolower(uint8_t(cased[i]))
                                                        : std::toupper(uint8_t(cased[i])));
        if (cased != right) out.push_back(cased);
    }
    std::mt19937 random(seed);
    for (int k = 0; k < 40; ++k) {
        std::string other(1 + random() % 16, ' ');
        for (auto& c : other) c = char(33 + random() % 94);
        if (other != right) out.push_back(other);
    }
    return out;
}

class PasswordGuardTest : public EngineTest {
protected:
    fs::path out = dir.path() / "out";

    void SetUp() override { fs::create_directories(out); }

    // The result of extracting `name` with `password`; the file left only on success, and
    // then with the expected bytes (unless `expected` is null).
    int extract(const std::string& name, const std::string& password, const std::vector<uint8_t>* expected) {
        const fs::path target = out / name;
        fs::remove(target);
        const int r = engine.extractFile(archive, name, target, password);
        if (r != 0) {
            EXPECT_FALSE(fs::exists(target)) << name << " with " << password;
        } else if (expected) {
            EXPECT_EQ(readBytes(target), *expected) << name << " with " << password;
        }
        return r;
    }
    int extract(const std::string& name, const std::string& password, const std::vector<uint8_t>& expected) {
        return extract(name, password, &expected);
    }

    uint32_t testFailures(const std::string& password) {
        CheckCounts counts;
        EXPECT_EQ(engine.checkArchive(archive, false, true, password, counts), 0);
        return counts.testFailures;
    }

    // Extracts the named entries in one batch into `out`, under their own names prefixed by
    // "batch-"; the result of each job.
    std::vector<int> extractBatch(const std::vector<std::string>& names, const std::string& password) {
        const int folder = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(folder, 0);
        std::vector<ExtractJob> jobs;
        for (const auto& name : names) {
            fs::remove(out / ("batch-" + name));
            jobs.push_back({name, folder, "batch-" + name});
        }
        EXPECT_EQ(engine.extractFilesAt(archive, jobs, password, nullptr), 0);
        ::close(folder);
        std::vector<int> results;
        for (const auto& job : jobs) results.push_back(job.result);
        return results;
    }
};

// One entry of the tables: its bytes, its block mode, and whether compress mode codes it
// (coded records are XOR-ed with the password, so two passwords that XOR the streams alike
// are one key for them).
struct Sample {
    const char* what;
    bool compress;
    std::vector<uint8_t> data;
    bool coded;
};

std::vector<Sample> samples(uint32_t seed) {
    return {
        {"store, 1 byte", false, noiseBytes(1, seed), false},
        {"store, 64 bytes", false, noiseBytes(64, seed + 1), false},
        {"store, 4 KiB random", false, noiseBytes(4096, seed + 2), false},
        {"store, 4 KiB text", false, patternBytes(4096, seed + 3), false},
        {"compress, 1 byte", true, noiseBytes(1, seed + 4), false},
        {"compress, 64 bytes", true, patternBytes(64, seed + 5), false},
        {"compress, 4 KiB random", true, noiseBytes(4096, seed + 6), false},
        {"compress, 4 KiB text", true, patternBytes(4096, seed + 7), true},
    };
}

}  // namespace

// Every mode and kind of entry against typos, short and unrelated passwords: the archive's
// own password extracts; any other fails with -2 and leaves no file, unless it is the same
// key stream for a coded record (then the bytes restored are the right ones). The test
// extraction judges alike.
TEST_F(PasswordGuardTest, NoWrongPasswordRestoresOtherBytes) {
    for (const std::string right : {"Secret-7", "pw", "x"}) {
        const auto wrongs = wrongPasswordsFor(right, uint32_t(right.size()));
        for (const Sample& s : samples(uint32_t(right.size()))) {
            SCOPED_TRACE(std::string(s.what) + ", password " + right);
            fs::remove(archive);
            setCompress(s.compress);
            ASSERT_EQ(add(source("f", s.data), "f", right), 0);
            EXPECT_EQ(extract("f", right, s.data), 0);
            EXPECT_EQ(testFailures(right), 0u);
            for (const std::string& wrong : wrongs) {
                if (wrong == right) continue;
                const bool sameKey = s.coded && sameKeyStream(s.data.size(), right, wrong);
                // On success `extract` has compared the bytes: a same key restores the right ones.
                EXPECT_EQ(extract("f", wrong, s.data), sameKey ? 0 : rc::kCheckMismatch) << wrong;
            }
            EXPECT_EQ(testFailures("Secret-8"), 1u);
        }
    }
}

// An entry added with a password of its own beside one made with the archive's password;
// then the header's text set to the other password. Each entry proves the password it was
// written with: the blocks that would be raw are stored enciphered, for a raw record read
// with the header's password is blind to many differences ("pw" and "wp" differ by the same
// byte everywhere, which cancels in every lane of 8n bytes). The batch path of the tree
// extraction judges the same.
TEST_F(PasswordGuardTest, OwnPasswordsAndTheHeadersText) {
    const std::string archivePassword = "pw";
    auto all = samples(40);
    all.push_back({"compress, two coded blocks and a short one", true, patternBytes((2u << 20) + 10, 41), true});
    ASSERT_FALSE(rawRecordTells(64, archivePassword, "wp"));
    for (const std::string own : {"other", "wp"}) {
        for (const Sample& s : all) {
            SCOPED_TRACE(std::string(s.what) + ", own password " + own);
            fs::remove(archive);
            setCompress(s.compress);
            const std::vector<uint8_t> ownData(s.data.rbegin(), s.data.rend());
            ASSERT_EQ(add(source("right", s.data), "right", archivePassword), 0);
            ASSERT_EQ(add(source("own", ownData), "own", own), 0);

            EXPECT_EQ(extract("right", archivePassword, s.data), 0);
            EXPECT_EQ(extract("own", own, ownData), 0);
            EXPECT_EQ(extract("own", archivePassword, ownData), rc::kCheckMismatch);
            EXPECT_EQ(testFailures(archivePassword), 1u);
            EXPECT_EQ(testFailures(own), 1u);

            fs::remove(out / "batch-right");
            fs::remove(out / "batch-own");
            const int folder = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(folder, 0);
            std::vector<ExtractJob> jobs{{"right", folder, "batch-right"}, {"own", folder, "batch-own"}};
            ASSERT_EQ(engine.extractFilesAt(archive, jobs, own, nullptr), 0);
            EXPECT_EQ(jobs[0].result, rc::kCheckMismatch);
            EXPECT_EQ(jobs[1].result, 0);
            ::close(folder);
            EXPECT_FALSE(fs::exists(out / "batch-right"));
            EXPECT_EQ(readBytes(out / "batch-own"), ownData);

            // The header now names the other password: each entry keeps extracting with its
            // own password, and with no other.
            ASSERT_EQ(engine.setHeaderTexts(archive, "", own), 0);
            EXPECT_EQ(extract("own", own, ownData), 0);
            EXPECT_EQ(extract("own", archivePassword, ownData), rc::kCheckMismatch);
            EXPECT_EQ(extract("right", archivePassword, s.data), 0);
            EXPECT_EQ(extract("right", own, s.data), rc::kCheckMismatch);
        }
    }
}

// Entries without records hold no bytes a password could get wrong.
TEST_F(PasswordGuardTest, EmptyFilesAndFoldersNeedNoPassword) {
    for (bool compress : {false, true}) {
        fs::remove(archive);
        setCompress(compress);
        ASSERT_EQ(add(source("empty", {}), "empty", "pw"), 0);
        fs::create_directories(dir.path() / "folder");
        ASSERT_EQ(add(dir.path() / "folder", "folder", "pw"), 0);
        EXPECT_EQ(extract("empty", "other", std::vector<uint8_t>{}), 0);
        EXPECT_EQ(engine.extractFile(archive, "folder", out / "folder", "other"), 0);
        EXPECT_TRUE(fs::is_directory(out / "folder"));
    }
}

namespace {

// gzip's output for `bytes`, as a .gz file a user adds holds it: compressed data no block
// coder shrinks further.
std::vector<uint8_t> gzipped(const fs::path& scratch, std::span<const uint8_t> bytes) {
    const fs::path plain = scratch / "plain", packed = scratch / "plain.gz";
    writeBytes(plain, bytes);
    const std::string command = "gzip -9 -n -c '" + plain.string() + "' > '" + packed.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return readBytes(packed);
}

}  // namespace

// The header's ET text is a label: whatever it is set to, one text after another and at last
// back to the first, every entry extracts with the password it was written with, and no other
// password (the header's text included) restores any bytes: not alone, not in a batch, and
// the test extraction of the check agrees. Entries of every kind compress mode meets: random
// bytes it keeps as they are (1 byte to 300 KB, on and off the cipher's 16-byte unit and the
// 64-byte raw limit), text it codes, and .gz files.
TEST_F(PasswordGuardTest, EveryEntryKeepsItsPasswordWhateverTheHeaderSays) {
    const std::string written = "Tr0ub4dor&3";
    const std::vector<uint8_t> text = patternBytes(40000, 7);
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> kinds = {
        {"random-1", noiseBytes(1, 1)},
        {"random-15", noiseBytes(15, 2)},
        {"random-16", noiseBytes(16, 3)},
        {"random-17", noiseBytes(17, 4)},
        {"random-64", noiseBytes(64, 5)},
        {"random-65", noiseBytes(65, 6)},
        {"random-4096", noiseBytes(4096, 7)},
        {"random-300k", noiseBytes(300 * 1024, 8)},
        {"text", text},
        {"small.gz", gzipped(dir.path(), bytesOf("hello\n"))},
        {"text.gz", gzipped(dir.path(), text)},
    };
    std::vector<std::string> names;
    for (const auto& [name, data] : kinds) names.push_back(name);

    // The texts set one after another on the same archive.
    const std::pair<const char*, std::string> textChanges[] = {
        {"near miss, last character", "Tr0ub4dor&4"},
        {"near miss, first character", "Ur0ub4dor&3"},
        {"one character more", "Tr0ub4dor&3x"},
        {"case", "tR0UB4DOR&3"},
        {"prefix", "Tr0ub"},
        {"unrelated", "correct horse"},
        {"back to the first", written},
    };
    // Wrong passwords tried besides the written one and the header's text.
    const std::vector<std::string> wrongs = {"Tr0ub4dor&", "tr0ub4dor&3", "Tr0ub4dor&3 ", "Tr0ub4dor&2", "", "pw"};

    for (bool compress : {false, true}) {
        fs::remove(archive);
        setCompress(compress);
        for (const auto& [name, data] : kinds) ASSERT_EQ(add(source(name, data), name, written), 0) << name;
        for (const auto& [what, headerText] : textChanges) {
            SCOPED_TRACE(std::string(compress ? "compress" : "store") + ", header text " + what);
            ASSERT_EQ(engine.setHeaderTexts(archive, "", headerText), 0);
            std::vector<std::string> passwords = wrongs;
            passwords.insert(passwords.begin(), {written, headerText});
            for (const std::string& password : passwords) {
                SCOPED_TRACE("password \"" + password + "\"");
                const bool right = password == written;
                const int expected = right ? rc::kOk : rc::kCheckMismatch;
                for (const auto& [name, data] : kinds) EXPECT_EQ(extract(name, password, data), expected) << name;

                const std::vector<int> batch = extractBatch(names, password);
                for (size_t i = 0; i < kinds.size(); ++i) {
                    const fs::path target = out / ("batch-" + names[i]);
                    EXPECT_EQ(batch[i], expected) << names[i];
                    if (right) EXPECT_EQ(readBytes(target), kinds[i].second) << names[i];
                    else EXPECT_FALSE(fs::exists(target)) << names[i];
                }

                EXPECT_EQ(testFailures(password), right ? 0u : uint32_t(kinds.size()));
            }
        }
    }
}

namespace {

// An entry as an older add wrote it in compress mode: its 1 MiB blocks, each the record
// makeCompressedRecord gives (raw where the compressor could not shrink the block).
struct OlderEntry {
    std::string name;
    std::string password;
    std::vector<std::vector<uint8_t>> blocks;

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        for (const auto& block : blocks) out.insert(out.end(), block.begin(), block.end());
        return out;
    }
};

void writeOlderArchive(const fs::path& path, const std::string& headerPassword, const std::vector<OlderEntry>& all) {
    format::ArchiveHeader header = newArchiveHeader(headerPassword, "");
    std::vector<uint8_t> entries;
    for (const OlderEntry& entry : all) {
        std::vector<uint8_t> records;
        for (const auto& block : entry.blocks) {
            const auto record = makeCompressedRecord(block, entry.password);
            records.insert(records.end(), record.begin(), record.end());
        }
        const auto head = format::encodeEntry(format::EntryHeader{entry.name, 1000, 0x81A4, records.size(),
                                                                  entry.bytes().size(), uint32_t(entry.blocks.size()), 0},
                                              2);
        entries.insert(entries.end(), head.begin(), head.end());
        entries.insert(entries.end(), records.begin(), records.end());
        ++header.entryCount;
    }
    auto bytes = format::encodeHeader(header);
    bytes.insert(bytes.end(), entries.begin(), entries.end());
    writeBytes(path, bytes);
}

}  // namespace

// Entries older writers made of raw records alone (blocks compress mode could not shrink,
// kept as they were) read as they always did: with the password the header names, and
// that password only, including one a raw record alone cannot tell from it. An older coded
// entry beside them proves its own password.
TEST_F(PasswordGuardTest, OlderRawEntriesFollowTheHeadersPassword) {
    const std::string password = "pw";
    const auto small = bytesOf("01234567");
    const auto noise = noiseBytes(5000, 11);
    const auto text = patternBytes(5000, 12);
    // One record per entry: raw for the small and the random entry, coded for the text.
    writeOlderArchive(archive, password,
                      {{"small", password, {small}}, {"noise", password, {noise}}, {"text", password, {text}}});
    ASSERT_FALSE(rawRecordTells(small.size(), password, "wp")) << "a wrong password the raw check cannot tell";

    const std::vector<std::string> names = {"small", "noise", "text"};
    const std::vector<const std::vector<uint8_t>*> data = {&small, &noise, &text};
    for (const std::string& other : {std::string("wp"), std::string("pv"), std::string("")}) {
        SCOPED_TRACE("other password \"" + other + "\"");
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(extract(names[i], password, data[i]), 0) << names[i];
            EXPECT_EQ(extract(names[i], other, data[i]), rc::kCheckMismatch) << names[i];
        }
        EXPECT_EQ(extractBatch(names, password), (std::vector<int>{0, 0, 0}));
        EXPECT_EQ(testFailures(password), 0u);
        EXPECT_EQ(testFailures(other), 3u);
    }

    // The header set to another text and back: the older raw entries follow it, the coded
    // one keeps its password throughout.
    ASSERT_EQ(engine.setHeaderTexts(archive, "", "Other-1"), 0);
    EXPECT_EQ(extract("small", password, small), rc::kCheckMismatch);
    EXPECT_EQ(extract("noise", password, noise), rc::kCheckMismatch);
    EXPECT_EQ(extract("text", password, text), 0);
    ASSERT_EQ(engine.setHeaderTexts(archive, "", password), 0);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(extract(names[i], password, data[i]), 0) << names[i];

    // An entry added now beside them proves its own password, whatever the header names.
    setCompress(true);
    ASSERT_EQ(add(source("new", noise), "new", "Own-2"), 0);
    EXPECT_EQ(extract("new", "Own-2", noise), 0);
    EXPECT_EQ(extract("new", password, noise), rc::kCheckMismatch);
    EXPECT_EQ(extract("small", password, small), 0);
}

// Older entries that mix records: a coded record proves the password's stream only as far as
// its streams reach, and a raw record beside it nothing. 1 MiB of zeros codes to streams of a
// few bytes, so passwords that differ from the right one only further on restore that record;
// the random block after it stays raw, and its check value cannot tell these passwords either.
// Such an entry extracts only with the password the header names, unless its raw records lie
// within the stream a coded record proves (a short tail after a text block), which then proves
// the entry's own password whatever the header names.
TEST_F(PasswordGuardTest, OlderMixedEntriesAreProvenOnlyAsFarAsTheirCodedRecordsReach) {
    const std::string right = "Kestrel7Moon", own = "Own-Pass-9";
    const std::vector<std::string> nearMisses = {"Kestrel7Mood", "Kestrel7MoXn", "Kestrel7Mo"};
    const std::vector<uint8_t> zeros(1u << 20, 0);
    const auto noise = noiseBytes(24000, 21);
    const auto text = patternBytes(1u << 20, 22);
    const auto tail = noiseBytes(40, 23);
    const std::vector<OlderEntry> entries = {
        {"mixed", right, {zeros, noise}},
        {"tail", own, {text, tail}},
        {"own-mixed", own, {zeros, noise}},
    };
    writeOlderArchive(archive, right, entries);

    const CodedBlock zerosCoded = encodeArchiveBlock(zeros);
    ASSERT_FALSE(zerosCoded.isRaw());
    ASSERT_LE(std::max(zerosCoded.literalStream.size(), zerosCoded.rankStream.size()), 10u)
        << "streams that end before the near misses differ";
    for (const std::string& wrong : nearMisses)
        ASSERT_FALSE(rawRecordTells(noise.size(), right, wrong)) << wrong << ": the raw check cannot tell it";

    // The result of each entry (in the order above) for each password.
    const std::vector<std::pair<std::string, std::vector<int>>> table = {
        {right, {0, rc::kCheckMismatch, rc::kCheckMismatch}},
        {nearMisses[0], {rc::kCheckMismatch, rc::kCheckMismatch, rc::kCheckMismatch}},
        {nearMisses[1], {rc::kCheckMismatch, rc::kCheckMismatch, rc::kCheckMismatch}},
        {nearMisses[2], {rc::kCheckMismatch, rc::kCheckMismatch, rc::kCheckMismatch}},
        // The tail's own password is proven by the text block's streams; "own-mixed" was
        // written with it too, but nothing in that entry can tell it from a near miss.
        {own, {rc::kCheckMismatch, 0, rc::kCheckMismatch}},
        {"Own-Pass-8", {rc::kCheckMismatch, rc::kCheckMismatch, rc::kCheckMismatch}},
    };
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    for (const auto& [password, results] : table) {
        SCOPED_TRACE("password \"" + password + "\"");
        uint32_t failures = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(extract(entries[i].name, password, entries[i].bytes()), results[i]) << entries[i].name;
            failures += results[i] != 0;
        }
        EXPECT_EQ(extractBatch(names, password), results);
        EXPECT_EQ(testFailures(password), failures);
    }

    // The flat exports a host calls judge alike.
    for (const std::string& wrong : nearMisses) {
        const fs::path target = out / "flat";
        EXPECT_EQ(QOR_ExtractFile(archive.c_str(), "mixed", target.c_str(), wrong.c_str()), rc::kCheckMismatch);
        EXPECT_FALSE(fs::exists(target));
        uint32_t counts[7] = {};
        ASSERT_EQ(QOR_CheckArchiveFile(archive.c_str(), 0, 1, wrong.c_str(), counts), 0);
        EXPECT_EQ(counts[6], 3u) << wrong;
    }

    // Named by the header, the own password opens the entry nothing else proves.
    ASSERT_EQ(engine.setHeaderTexts(archive, "", own), 0);
    EXPECT_EQ(extract("own-mixed", own, entries[2].bytes()), 0);
    EXPECT_EQ(extract("tail", own, entries[1].bytes()), 0);
    EXPECT_EQ(extract("mixed", right, entries[0].bytes()), rc::kCheckMismatch);
}

// What no reader can tell: an older entry of raw records alone carries nothing of the
// password it was written with but its check value, which is blind to many a near miss
// (24,000 bytes XOR-ed with any two passwords of 12 characters fold to the same check). Once
// the header's text names another password, the entry follows the text: its own password
// is refused, and the new text restores other bytes as success. The README states this limit
// of older archives; the test keeps it to what the README says.
TEST_F(PasswordGuardTest, OlderRawEntryFollowsANearMissHeaderText) {
    const std::string right = "Kestrel7Moon", text = "Kestrel7Mood";
    const auto noise = noiseBytes(24000, 31);
    writeOlderArchive(archive, right, {{"raw", right, {noise}}});
    ASSERT_FALSE(rawRecordTells(noise.size(), right, text));

    EXPECT_EQ(extract("raw", right, noise), 0);
    EXPECT_EQ(extract("raw", text, noise), rc::kCheckMismatch);

    ASSERT_EQ(engine.setHeaderTexts(archive, "", text), 0);
    EXPECT_EQ(extract("raw", right, noise), rc::kCheckMismatch);
    ASSERT_EQ(extract("raw", text, nullptr), 0);
    EXPECT_NE(readBytes(out / "raw"), noise);
    EXPECT_EQ(testFailures(text), 0u);
    EXPECT_EQ(testFailures(right), 1u);

    ASSERT_EQ(engine.setHeaderTexts(archive, "", right), 0);
    EXPECT_EQ(extract("raw", right, noise), 0);
}
