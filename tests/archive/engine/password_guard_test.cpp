// Which passwords extraction and the test extraction accept. Every entry is judged by what
// it holds itself, never by the header's password text: an entry may carry a password of
// its own, and the header text can be changed afterwards without re-keying anything.
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "engine_fixture.hpp"

using namespace packvault;

namespace {

// Whether a raw record of n bytes, XOR-ed with `right`, fails its check value when read
// with `wrong`. The check value XORs each byte into one of four lanes by its position, so
// it is blind to a difference between the two password streams that cancels out in every
// lane; such a record holds nothing else that depends on the password.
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
// in compress mode such passwords are one and the same key for a block of n bytes.
bool sameKeyStream(size_t n, std::string_view right, std::string_view wrong) {
    return !rawRecordTells(n, right, wrong) && [&] {
        for (size_t i = 0; i < n; ++i)
            if ((right.empty() ? 0 : right[i % right.size()]) != (wrong.empty() ? 0 : wrong[i % wrong.size()]))
                return false;
        return true;
    }();
}

// Pseudo-random bytes: no coder gains on them, so compress mode stores them raw.
std::vector<uint8_t> noiseBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(random());
    return out;
}

// Passwords a user might mistype for `right` (each place changed, case turned, cut short,
// lengthened, doubled) and unrelated ones.
std::vector<std::string> wrongPasswordsFor(const std::string& right, uint32_t seed) {
    std::vector<std::string> out{"", right + right, right + "x", right.substr(0, right.size() - 1)};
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
    for (int k = 0; k < 120; ++k) {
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

struct GuardCase {
    bool compress;
    size_t size;
};

}  // namespace

// Mode by size by password: the archive's password, a wrong one, an entry's own password
// that differs from the header's, and both after the header's password text is changed.
TEST_F(PasswordGuardTest, EveryRightPasswordWorksAndTheWrongOnesFail) {
    const GuardCase cases[] = {{false, 1}, {false, 15}, {false, 4096}, {false, 3u << 20},
                               {true, 1},  {true, 15},  {true, 4096},  {true, 3u << 20}};
    const std::string archivePassword = "pw", own = "other", wrong = "Wrong#1", renewed = "newpw";
    for (const GuardCase& c : cases) {
        SCOPED_TRACE((c.compress ? "compress, " : "store, ") + std::to_string(c.size) + " bytes");
        fs::remove(archive);
        setCompress(c.compress);
        const auto data = patternBytes(c.size, uint32_t(c.size));
        const auto ownData = patternBytes(c.size, uint32_t(c.size) + 1);
        if (c.compress && c.size <= 64) {
            // Raw records: the table's wrong passwords must be ones the records can tell.
            for (const auto& [right, other] : {std::pair{archivePassword, wrong}, std::pair{own, archivePassword},
                                               std::pair{archivePassword, renewed}})
                ASSERT_TRUE(rawRecordTells(c.size, right, other)) << right << " / " << other;
        }
        ASSERT_EQ(add(source("right", data), "right", archivePassword), 0);
        ASSERT_EQ(add(source("own", ownData), "own", own), 0);

        EXPECT_EQ(extract("right", archivePassword, data), 0);
        EXPECT_EQ(extract("right", wrong, data), rc::kCheckMismatch);
        EXPECT_EQ(extract("own", own, ownData), 0);
        EXPECT_EQ(extract("own", archivePassword, ownData), rc::kCheckMismatch) << "the header's, not the entry's";
        EXPECT_EQ(testFailures(archivePassword), 1u);
        EXPECT_EQ(testFailures(own), 1u);
        EXPECT_EQ(testFailures(wrong), 2u);

        // The tree extraction's batch path judges each entry the same way.
        const int folder = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        std::vector<ExtractJob> jobs{{"right", folder, "batch-right"}, {"own", folder, "batch-own"}};
        ASSERT_EQ(engine.extractFilesAt(archive, jobs, archivePassword, nullptr), 0);
        EXPECT_EQ(jobs[0].result, 0);
        EXPECT_EQ(jobs[1].result, rc::kCheckMismatch);
        ASSERT_EQ(engine.extractFilesAt(archive, jobs, own, nullptr), 0);
        EXPECT_EQ(jobs[0].result, rc::kCheckMismatch);
        EXPECT_EQ(jobs[1].result, 0);
        ::close(folder);
        EXPECT_EQ(readBytes(out / "batch-right"), data);
        EXPECT_EQ(readBytes(out / "batch-own"), ownData);

        // A new header password re-keys nothing: the entries keep their own.
        ASSERT_EQ(engine.setHeaderTexts(archive, "", renewed), 0);
        EXPECT_EQ(extract("right", archivePassword, data), 0);
        EXPECT_EQ(extract("own", own, ownData), 0);
        EXPECT_EQ(extract("right", renewed, data), rc::kCheckMismatch);
        EXPECT_EQ(testFailures(archivePassword), 1u);
        EXPECT_EQ(testFailures(renewed), 2u);
    }
}

// Many wrong passwords on small files. Store records and coded records refuse every one;
// a raw record refuses exactly those whose difference does not cancel in its check value's
// lanes, the most its fields can tell.
TEST_F(PasswordGuardTest, ManyWrongPasswordsOnSmallFiles) {
    const std::string right = "Secret-7";
    struct Sample {
        bool compress;
        std::vector<uint8_t> data;
        bool raw;
    };
    const Sample samples[] = {
        {false, patternBytes(1, 1), false},       {false, patternBytes(15, 2), false},
        {false, noiseBytes(16, 3), false},        {false, patternBytes(4096, 4), false},
        {true, patternBytes(1, 5), true},         {true, patternBytes(15, 6), true},
        {true, patternBytes(64, 7), true},        {true, patternBytes(200, 8), false},
        {true, patternBytes(4096, 9), false},     {true, noiseBytes(4096, 10), true},
    };
    const auto wrongs = wrongPasswordsFor(right, 11);
    for (const Sample& s : samples) {
        SCOPED_TRACE((s.compress ? "compress, " : "store, ") + std::to_string(s.data.size()) + " bytes");
        fs::remove(archive);
        setCompress(s.compress);
        ASSERT_EQ(add(source("f", s.data), "f", right), 0);
        ASSERT_EQ(extract("f", right, s.data), 0);
        size_t blind = 0;
        for (const std::string& wrong : wrongs) {
            if (s.compress && sameKeyStream(s.data.size(), right, wrong)) {
                EXPECT_EQ(extract("f", wrong, s.data), 0) << wrong << ": the same key";
                continue;
            }
            const bool tells = !s.raw || rawRecordTells(s.data.size(), right, wrong);
            blind += !tells;
            // A blind password restores other bytes as if they were right: the format's limit.
            EXPECT_EQ(extract("f", wrong, nullptr), tells ? rc::kCheckMismatch : 0) << wrong;
        }
        if (!s.raw) {
            EXPECT_EQ(blind, 0u);
        }
        RecordProperty((s.compress ? "compress_" : "store_") + std::to_string(s.data.size()) + (s.raw ? "_raw" : "") +
                           "_blind",
                       std::to_string(blind) + " of " + std::to_string(wrongs.size()));
    }
}
