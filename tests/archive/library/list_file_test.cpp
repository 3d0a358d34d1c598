/*
 * Checks how a CFileTreeXML document is written to and read back from its scrambled list file, and
 * what a failed open or save leaves behind. The fixture supplies a fake clock, a lock folder and a
 * message box log, so lock timeouts pass on the fake clock and boxes become records to count.
 * Tests build expected or broken file contents by applying xorKey to plain XML and writing the
 * bytes themselves, then compare codes, attributes and raw bytes.
 */
#include "archive/library/file_tree_xml.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "archive/library/debug_log.hpp"
#include "archive/library/file_util.hpp"
#include "platform/w32/message_box.hpp"
#include "platform/w32/named_mutex.hpp"
#include "platform/w32/registry.hpp"
#include "../../platform/test_dir.hpp"

namespace packvault {
namespace {

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Takes its argument by value and scrambles that copy in place, so the caller keeps the plain
// text. It yields both the bytes a save should produce and bytes that an open will unscramble.
std::string xorKey(std::string s) {
    CFileUtil::XorWithKey(kListFileKey, s.data(), s.size());
    return s;
}

class ListFileTest : public ::testing::Test {
protected:
    // The result points at the fixture's clock and boxes, so a document built from it must not
    // outlive the test. Registry and log file are left for the test that wants a trace to fill in.
    ListFileServices services() {
        ListFileServices s;
        s.clock = &clock;
        s.lockFolder = dir.path() / "locks";
        s.messageBoxes = &boxes;
        std::filesystem::create_directories(s.lockFolder);
        return s;
    }
    std::string listPath() const { return (dir.path() / "PLMVL.qrx").string(); }

    TestDir dir;
    plat::FakeClock clock;
    plat::w32::MessageBoxLog boxes;
};

TEST_F(ListFileTest, MissingFileGivesEmptyDocumentAndSavesScrambled) {
    CFileTreeXML list(services());
    EXPECT_EQ(list.OpenEncryptedListFile(listPath(), false), 0);
    EXPECT_EQ(list.Serialize(), "<QORMSG></QORMSG>");
    EXPECT_EQ(list.SaveEncryptedListFile(listPath(), false), 0);
    EXPECT_EQ(readAll(listPath()), xorKey("<QORMSG></QORMSG>"));
    // perms::all covers just the nine read, write and execute bits; of these the file must have
    // exactly 0600.
    EXPECT_EQ(std::filesystem::status(listPath()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ListFileTest, SaveLoadRoundTrip) {
    CFileTreeXML list(services());
    list.Reset();
    const std::string et = list.GetET();
    ASSERT_FALSE(et.empty());
    EXPECT_EQ(list.GetET(), et);
    EXPECT_EQ(CFileTreeXML::UnscrambleETText(et).size(), 36u);
    list.SetPT(CFileTreeXML::ScramblePTText("1234"));
    list.SetAttribute("D1", "ON", "Docs");
    list.SetAttribute("D1", "NT", "D");
    list.SetAttribute("D1/N1", "ON", "a&b <c>.txt");
    list.SetAttribute("D1/N1", "NT", "F");
    ASSERT_EQ(list.SaveEncryptedListFile(listPath(), false), 0);

    CFileTreeXML again(services());
    ASSERT_EQ(again.OpenEncryptedListFile(listPath(), false), 0);
    EXPECT_EQ(again.Serialize(), list.Serialize());
    EXPECT_EQ(again.GetET(), et);
    EXPECT_EQ(CFileTreeXML::UnscramblePTText(again.GetPT()), "1234");
    EXPECT_EQ(again.GetAttribute("D1/N1", "ON"), "a&b <c>.txt");
    EXPECT_TRUE(boxes.records().empty());
}

TEST_F(ListFileTest, GarbledOrTruncatedListIsAnError) {
    CFileTreeXML list(services());
    list.SetAttribute("D1", "ON", "Docs");
    const std::string whole = xorKey(list.Serialize());
    writeAll(listPath(), whole.substr(0, whole.size() - 3));
    EXPECT_EQ(list.OpenEncryptedListFile(listPath(), true), -1);
    // Cut at a tag boundary the text still loads without an error, but not whole.
    const std::string plain = list.Serialize();
    ASSERT_EQ(plain.substr(plain.size() - 9), "</QORMSG>");
    writeAll(listPath(), xorKey(plain.substr(0, plain.size() - 9)));
    EXPECT_EQ(list.OpenEncryptedListFile(listPath(), true), -1);
    writeAll(listPath(), "this is not a list file at all");
    EXPECT_EQ(list.OpenEncryptedListFile(listPath(), true), -1);
}

TEST_F(ListFileTest, ReadAndWriteErrorsAreCodesWithBoxesUnlessQuiet) {
    CFileTreeXML list(services());
    std::filesystem::create_directories(listPath());  // a folder where the file should be
    // A folder in the file's place gives an error code, unlike a missing file, which opens as an
    // empty document with 0.
    EXPECT_EQ(list.OpenEncryptedListFile(listPath(), false), 5);
    const std::string missingFolder = (dir.path() / "nope" / "PLMVL.qrx").string();
    EXPECT_EQ(list.SaveEncryptedListFile(missingFolder, false), 2);
    EXPECT_EQ(list.SaveEncryptedListFile(missingFolder, true), 2);
    const auto records = boxes.records();
    // Three calls failed, but the quiet one leaves no record; the two others appear in call order.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].title, "Read List File Error");
    EXPECT_EQ(records[1].title, "Write List File Error");
}

TEST_F(ListFileTest, HeldLockTimesOutWithoutTouchingTheFile) {
    CFileTreeXML list(services());
    ASSERT_EQ(list.SaveEncryptedListFile(listPath(), true), 0);
    const std::string before = readAll(listPath());
    // Same path and same lock folder as the document uses, so this object contends for the very
    // lock that open and save take.
    plat::w32::NamedMutex other(listPath(), clock, dir.path() / "locks");
    ASSERT_TRUE(other.lock(std::chrono::seconds(0)).ok());

    list.SetAttribute("D1", "ON", "changed");
    const auto start = clock.now();
    EXPECT_EQ(list.SaveEncryptedListFile(listPath(), true), 258);
    EXPECT_EQ(list.OpenEncryptedListFile(listPath(), true), 258);
    // Each of the two calls gives up after 30 seconds on the fake clock, so together they take at
    // least 60.
    EXPECT_GE(clock.now() - start, std::chrono::seconds(60));
    EXPECT_EQ(readAll(listPath()), before);
    EXPECT_EQ(list.GetAttribute("D1", "ON"), "changed");  // nothing was read either
    other.unlock();
    EXPECT_EQ(list.OpenEncryptedListFile(listPath(), true), 0);
}

TEST_F(ListFileTest, FolderLookupAndNumbering) {
    CFileTreeXML list(services());
    EXPECT_EQ(list.NextChildNumber(""), 1);
    list.SetAttribute("N1", "ON", "Docs");
    list.SetAttribute("N1", "NT", "F");
    list.SetAttribute("D2", "ON", "Docs");
    list.SetAttribute("D2", "NT", "D");
    list.SetAttribute("N7", "ON", "x");
    // N1 has the same name but is a file by its NT, so the search passes over it and returns D2.
    EXPECT_EQ(list.FindFolderNode("", "Docs"), "D2");
    EXPECT_EQ(list.FindFolderNode("", "docs"), "");
    EXPECT_EQ(list.FindFolderNode("D9", "Docs"), "");
    // One more than the highest number among D and N tags alike: N7 gives 8, though there are just
    // three children.
    EXPECT_EQ(list.NextChildNumber(""), 8);
    list.SetAttribute("D2/D1", "ON", "Sub");
    list.SetAttribute("D2/D1", "NT", "D");
    EXPECT_EQ(list.FindFolderNode("D2", "Sub"), "D2/D1");
    EXPECT_EQ(list.NextChildNumber("D2"), 2);
    list.SetAttribute("D999999999", "ON", "crafted");
    // Numbering starts at 1, so 0 cannot be taken for a child's number; it reports that no next
    // one is given after so large a tag.
    EXPECT_EQ(list.NextChildNumber(""), 0);
}

TEST_F(ListFileTest, DumpNeverShowsEtOrPt) {
    plat::w32::Registry registry(dir.path() / "reg");
    const auto logPath = dir.path() / "list.log";
    const std::string key = "SOFTWARE\\Qor\\DebugSetting\\PVTree";
    ASSERT_TRUE(registry.writeText(key, "LogFile", logPath.string()).ok());
    ASSERT_TRUE(registry.writeText(key, "DebugType", "0x03000000").ok());
    DebugLogFile logFile;
    auto s = services();
    s.registry = &registry;
    s.logFile = &logFile;
    CFileTreeXML list(s);
    const std::string et = list.GetET();
    list.SetPT(CFileTreeXML::ScramblePTText("4321"));
    list.SetAttribute("D1", "ON", "Docs");
    ASSERT_EQ(list.SaveEncryptedListFile(listPath(), true), 0);
    ASSERT_EQ(list.OpenEncryptedListFile(listPath(), true), 0);
    const std::string text = readAll(logPath);
    // These finds prove that the dump was written; without them the absence checks below would
    // pass on an empty log.
    EXPECT_NE(text.find("Dump String->"), std::string::npos);
    EXPECT_NE(text.find("ON=\"Docs\""), std::string::npos);
    EXPECT_NE(text.find("Before LoadXML"), std::string::npos);
    EXPECT_EQ(text.find(et), std::string::npos);
    EXPECT_EQ(text.find(list.GetPT()), std::string::npos);
    EXPECT_EQ(text.find(CFileTreeXML::UnscrambleETText(et)), std::string::npos);
}

}  // namespace
}  // namespace packvault
