// Which passwords extraction and the test extraction accept. The rule: no password ever
// restores other bytes as success. The password the header's ET text names extracts every
// entry made with it; an entry with a record that proves its password by itself (store
// records' zero padding, coded records' exact length and tail) is judged by its records, so
// it also extracts with a password of its own; an entry of raw records only extracts with
// the password the header names, and nothing else.
#include <fcntl.h>
#include <random>
#include <unistd.h>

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
};

// One entry of the tables: its bytes, its block mode, and whether its records prove the
// password by themselves.
struct Sample {
    const char* what;
    bool compress;
    std::vector<uint8_t> data;
    bool proves;
};

std::vector<Sample> samples(uint32_t seed) {
    return {
        {"store, 1 byte", false, noiseBytes(1, seed), true},
        {"store, 64 bytes", false, noiseBytes(64, seed + 1), true},
        {"store, 4 KiB random", false, noiseBytes(4096, seed + 2), true},
        {"store, 4 KiB text", false, patternBytes(4096, seed + 3), true},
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
                const bool sameKey = s.compress && s.proves && sameKeyStream(s.data.size(), right, wrong);
                // On success `extract` has compared the bytes: a same key restores the right ones.
                EXPECT_EQ(extract("f", wrong, s.data), sameKey ? 0 : rc::kCheckMismatch) << wrong;
            }
            EXPECT_EQ(testFailures("Secret-8"), 1u);
        }
    }
}

// An entry added with a password of its own beside one made with the archive's password;
// then the header's text set to the other password. An entry made with the header's password
// is judged by its records when they prove it, else by the header's text. An entry made with
// another password always proves it: its blocks that would be raw are stored enciphered, for
// a raw record read with the header's password is blind to many differences ("pw" and "wp"
// differ by the same byte everywhere, which cancels in every lane of 8n bytes). The batch
// path of the tree extraction judges the same.
TEST_F(PasswordGuardTest, OwnPasswordsAndTheHeadersText) {
    const std::string archivePassword = "pw";
    auto all = samples(40);
    all.push_back({"compress, two coded blocks and a raw one", true, patternBytes((2u << 20) + 10, 41), true});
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

            // The header now names the other password: the own entry keeps extracting with
            // it, a raw-only entry made with the former one no longer does.
            ASSERT_EQ(engine.setHeaderTexts(archive, "", own), 0);
            EXPECT_EQ(extract("own", own, ownData), 0);
            EXPECT_EQ(extract("own", archivePassword, ownData), rc::kCheckMismatch);
            EXPECT_EQ(extract("right", archivePassword, s.data), s.proves ? 0 : rc::kCheckMismatch);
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
