/*
 * Checks the seeded text scrambler, the path and file helpers beside it, and the debug log. The
 * scrambler is held to fixed outputs, then to round trips over all byte values, then to refusing
 * bad input. The log tests first cover the parsing of masks and the filter alone, then write real
 * log files whose settings come from a registry in the test folder and whose time comes from a
 * fake clock, and search the text that results.
 */
#include "archive/library/file_util.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "archive/library/debug_log.hpp"
#include "platform/w32/registry.hpp"
#include "../../platform/test_dir.hpp"

namespace packvault {
namespace {

// Writes the low byte of each unit first, so every unit gives two bytes, zero bytes included: a
// backslash and an a become 5C 00 61 00.
std::string utf16le(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// The output has two characters for each input byte, so abc gives six, and it depends on the seed:
// abc differs between 12345 and 24680. These strings pin the format, which a round trip alone
// would not.
TEST(HexScrambler, KnownTexts) {
    struct Case {
        int seed;
        std::string plain;
        std::string scrambled;
    } cases[] = {
        {12345, "abc", "GF^qPA"},
        {12345, utf16le(u"\\a"), "NJuaCCFZ"},
        {24680, "abc", "N=OCOA"},
        {24680, utf16le(u"\\Data"), "WE]\\gUams]C>Q?H@TGHD"},
        {4721, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scrambled);
        CFileUtil util(c.seed);
        EXPECT_EQ(util.HexScramble(c.plain), c.scrambled);
        EXPECT_EQ(util.HexUnscramble(c.scrambled), c.plain);
    }
}

TEST(HexScrambler, EveryByteRoundTripsForOddAndEvenSeeds) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (int seed : {0, 12345, 24680, kListEtSeed, kListPtSeed, 1, 2}) {
        CFileUtil util(seed);
        for (size_t len : {1u, 2u, 7u, 50u, 256u}) {
            // Windows start every 37 bytes while they fit: length 50 gives the starts 0 to 185,
            // length 256 only start 0, which covers every byte value in one text.
            for (size_t start = 0; start + len <= all.size(); start += 37) {
                const std::string plain = all.substr(start, len);
                auto back = util.HexUnscrambleBytes(util.HexScramble(plain));
                ASSERT_TRUE(back.has_value());
                EXPECT_EQ(std::string(back->begin(), back->end()), plain) << "seed " << seed;
            }
        }
    }
}

// Three of these have an odd length and cannot be split into pairs; the last is the known text for
// abc less one character. HexUnscramble turns a refusal into an empty string, so only
// HexUnscrambleBytes can tell it from a scrambled empty text.
TEST(HexScrambler, GarbageIsRefused) {
    CFileUtil util;
    for (const char* bad : {"A", "abc", "\x01\x02", "zzzz", "GF^qP"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(util.HexUnscrambleBytes(bad).has_value());
        EXPECT_EQ(util.HexUnscramble(bad), "");
    }
}

TEST(FileUtilPaths, Helpers) {
    struct Case {
        const char* path;
        const char* parent;
        const char* last;
    } cases[] = {
        {"\\Photos\\2004\\a.jpg", "\\Photos\\2004", "a.jpg"},
        {"\\Photos\\2004\\", "\\Photos", "2004"},
        {"\\Photos", "", "Photos"},
        {"name", "name", "name"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CFileUtil::ParentPath(c.path), c.parent);
        EXPECT_EQ(CFileUtil::LastComponent(c.path), c.last);
    }
    // The separator is added only where the left part does not already end in one.
    EXPECT_EQ(CFileUtil::JoinPath("a\\", "b"), "a\\b");
    EXPECT_EQ(CFileUtil::JoinPath("a", "b"), "a\\b");
    EXPECT_EQ(CFileUtil::JoinPath("/x/", "b", '/'), "/x/b");
    EXPECT_EQ(CFileUtil::ParentPath("/x/y/", '/'), "/x");
}

TEST(FileUtilFiles, FolderTreeTextFileAndXor) {
    TestDir dir;
    const std::string deep = (dir.path() / "a" / "b" / "c").string();
    // MakeFolderTree reports success as an empty string and failure as text, while the calls
    // around it return 1 or 0.
    EXPECT_EQ(CFileUtil::MakeFolderTree(deep), "");
    EXPECT_EQ(CFileUtil::FolderExists(deep), 1);
    const std::string file = (dir.path() / "x" / "y" / "marker").string();
    // The folders x and y do not exist yet; WriteTextFile has to create them.
    EXPECT_EQ(CFileUtil::WriteTextFile(file, "NN"), 1);
    EXPECT_EQ(CFileUtil::FileExists(file), 1);
    EXPECT_EQ(CFileUtil::FolderExists(file), 0);
    EXPECT_NE(CFileUtil::MakeFolderTree(file + "/sub"), "");  // a file in the way
    EXPECT_EQ(CFileUtil::DeleteFileForce(file), 1);
    EXPECT_EQ(CFileUtil::DeleteFileForce(file), 0);

    std::string text = "hello";
    // The buffer is changed in place, and a second pass with the same key restores it. The return
    // value is the number of bytes treated, 0 for a null buffer.
    EXPECT_EQ(CFileUtil::XorWithKey("k1", text.data(), text.size()), 5u);
    EXPECT_NE(text, "hello");
    CFileUtil::XorWithKey("k1", text.data(), text.size());
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(CFileUtil::XorWithKey("k", nullptr, 3), 0u);
    EXPECT_EQ(CFileUtil::NewUuidText().size(), 36u);
}

TEST(DebugLogSettings, FlagsTypesAndPassing) {
    // Error is 1, warning 2 and trace 4. No text means all three, 7; unknown words are skipped, so
    // the third case gives 2 + 4 = 6.
    EXPECT_EQ(CDebugLog::ParseFlags(""), 7u);
    EXPECT_EQ(CDebugLog::ParseFlags("error"), 1u);
    EXPECT_EQ(CDebugLog::ParseFlags("Warning, TRACE\tbogus"), 6u);
    // Hex with or without the prefix, in either case, up to eight digits; one bad character makes
    // the whole value 0.
    EXPECT_EQ(CDebugLog::ParseType("0X01000000"), 0x01000000u);
    EXPECT_EQ(CDebugLog::ParseType("0x0300000a"), 0x0300000Au);
    EXPECT_EQ(CDebugLog::ParseType("02000000"), 0x02000000u);
    EXPECT_EQ(CDebugLog::ParseType("020000000"), 0u);  // nine characters
    EXPECT_EQ(CDebugLog::ParseType("0x0200000G"), 0u);

    EXPECT_TRUE(CDebugLog::Passes(kLogTrace, 7));
    EXPECT_FALSE(CDebugLog::Passes(kLogListTrace, 7));  // category not enabled
    // A message with a category needs both its category bit and its level bit in the mask:
    // 0x01000004 has the list category and trace, but not the error level.
    EXPECT_TRUE(CDebugLog::Passes(kLogListTrace, 0x01000004));
    EXPECT_FALSE(CDebugLog::Passes(kLogListDump, 0x01000004));
    EXPECT_FALSE(CDebugLog::Passes(kLogError, 0x01000004));
}

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DebugLogFileTest, LinesHeaderReopenAndDate) {
    TestDir dir;
    plat::w32::Registry registry(dir.path() / "reg");
    const auto logPath = dir.path() / "trace.log";
    ASSERT_TRUE(registry.writeText("SOFTWARE\\Qor\\DebugSetting\\PVTree", "LogFile", logPath.string()).ok());
    ASSERT_TRUE(registry.writeText("SOFTWARE\\Qor\\DebugSetting\\PVTree", "DebugType", "0x01000000").ok());
    plat::FakeClock clock;
    DebugLogFile file;
    {
        CDebugLog log(file, &registry, "PVTree", "", clock);
        // The stored type is added to the default levels: 0x01000000 | 7.
        EXPECT_EQ(log.Mask(), 0x01000007u);
        log.LogMessage(kLogTrace, "Enter CopyFileOpr, strTrgFilePath: %s", "\\a");
        log.LogMessage(kLogListDump, "not written");
    }
    {
        CDebugLog log(file, &registry, "PVTree", "", clock);  // reopened without a new header
        // The upper half of the type, 0x0100, shows up in the line as the suffix :0100.
        log.LogMessage(kLogError | 0x1000000, "second");
        std::string big(2000, 'x');
        log.LogMessage(kLogTrace, "%s", big.c_str());
    }
    const std::string text = readAll(logPath);
    // Equal first and last positions mean the header was not written a second time on reopening.
    EXPECT_EQ(text.find("Log file '"), text.rfind("Log file '"));
    EXPECT_NE(text.find(std::string(107, '-')), std::string::npos);
    EXPECT_NE(text.find("APP-Trace(\"PVTree\"-"), std::string::npos);
    EXPECT_NE(text.find("): Enter CopyFileOpr, strTrgFilePath: \\a\n"), std::string::npos);
    EXPECT_NE(text.find("APP-Error:0100(\"PVTree\"-"), std::string::npos);
    EXPECT_EQ(text.find("not written"), std::string::npos);
    EXPECT_EQ(text.find('/'), text.find(logPath.string()));  // no date: only the path has slashes
    EXPECT_EQ(text.find(std::string(1500, 'x')), std::string::npos);  // cut at 1024 bytes

    ASSERT_TRUE(registry.writeText("SOFTWARE\\Qor\\DebugSetting\\Dated", "ShowDate", "1").ok());
    DebugLogFile other;
    const auto datedPath = dir.path() / "dated.log";
    {
        // This key holds no LogFile, so the path comes from the argument instead.
        CDebugLog log(other, &registry, "Dated", datedPath.string(), clock);
        log.LogMessage(kLogWarning, "warn");
    }
    const std::string dated = readAll(datedPath);
    EXPECT_NE(dated.find("APP-Warn(\"Dated\"-"), std::string::npos);
    // The date leads with the whole year: year/month/day-time.
    const time_t now = std::chrono::system_clock::to_time_t(clock.wallNow());
    // The expected date is built from the same fake clock in local time; tm_year counts from 1900
    // and tm_mon from 0. Finding it at offset 0 means the file begins with it.
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[32];
    std::snprintf(date, sizeof date, "%04d/%02d/%02d-", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    EXPECT_EQ(dated.find(date), 0u) << dated;
}

}  // namespace
}  // namespace packvault
