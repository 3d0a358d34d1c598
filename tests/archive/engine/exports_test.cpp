// The flat exports: each one's main path and its argument refusals, on the default engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../../platform/test_dir.hpp"
#include "archive/engine/engine.hpp"
#include "archive/engine/exports.h"
#include "archive/engine/result_codes.hpp"
#include "test_bytes.hpp"

namespace fs = std::filesystem;
using namespace packvault;

namespace {

// The default engine reads its registry under $XDG_CONFIG_HOME, fixed on first use: one
// folder for the whole process.
const fs::path& configHome() {
    // Function-local statics are built once, in this order, so dir is ready before its path goes
    // into the environment, and later calls return the same path.
    static TestDir dir;
    // The final argument 1 makes setenv replace an inherited value; with 0 the test could write to
    // the user's real configuration.
    static const bool set = [] { return ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1) == 0; }();
    (void)set;
    return dir.path();
}

}  // namespace

// The steps share one archive and lean on each other: the deleted size needs the earlier delete,
// and the zero after compaction needs both, so keep their order.
TEST(Exports, EveryOperationThroughTheFlatInterface) {
    configHome();
    TestDir dir;
    const std::string store = (dir.path() / "store.qrz").string();
    // The bytes C3 A9 are the UTF-8 form of U+00E9, so the file written here is the one the UTF-16
    // path names below.
    const fs::path wideSource = dir.path() / "r\xC3\xA9sum\xC3\xA9.txt";
    writeBytes(wideSource, bytesOf("wide source"));
    writeBytes(dir.path() / "plain.txt", bytesOf("plain source"));
    ASSERT_TRUE(plat::w32::Registry(plat::w32::Registry::defaultFolder()).writeText(kModeKey, kModeValue, "1"));

    ASSERT_EQ(QOR_UpdatePassword(store.c_str(), "PIN", "pw"), 0);
    QorAddResult added{};
    ASSERT_EQ(QOR_AddFile(store.c_str(), (dir.path() / "plain.txt").c_str(), "p", "pw", &added, nullptr), 0);
    EXPECT_EQ(added.originalSize, 12u);
    // The 12 bytes are padded to one 16-byte cipher unit behind a 14-byte head, 30 in all.
    EXPECT_EQ(added.packedSize, 14u + 16) << "twelve bytes that do not shrink: one store record";
    const std::u16string wide = u"" + dir.path().u16string() + u"/r\u00E9sum\u00E9.txt";
    ASSERT_EQ(QOR_AddFileW(store.c_str(), wide.c_str(), "w", "pw", &added, nullptr), 0);
    EXPECT_EQ(added.originalSize, 11u);

    int exists = 0;
    ASSERT_EQ(QOR_CheckFileExisted(store.c_str(), "w", &exists), 0);
    EXPECT_EQ(exists, 1);
    const std::string target = (dir.path() / "out" / "w.txt").string();
    // The test never makes the out folder, so extraction has to create the missing parent itself.
    ASSERT_EQ(QOR_ExtractFile(store.c_str(), "w", target.c_str(), "pw"), 0);
    EXPECT_EQ(readBytes(target), bytesOf("wide source"));

    char* list = nullptr;
    ASSERT_EQ(QOR_ListFile(store.c_str(), &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_NE(std::strstr(list, "<FN>p</FN>"), nullptr);
    EXPECT_NE(std::strstr(list, "<FN>w</FN>"), nullptr);
    // Ownership of the list passes to the caller, who releases it with free.
    std::free(list);

    ASSERT_EQ(QOR_DeleteFile(store.c_str(), "p"), 0);
    uint64_t deleted = 0;
    ASSERT_EQ(QOR_GetCumulatedDeletedSize(store.c_str(), &deleted), 0);
    // The 30 is p's packed size, 14 + 16; the bytes of its entry header are not counted.
    EXPECT_EQ(deleted, 30u);
    uint32_t counts[7] = {};
    ASSERT_EQ(QOR_CheckArchiveFile(store.c_str(), 0, 1, "pw", counts), 0);
    // Two files were added and one deleted, yet both counts read 2 at this point, before
    // compaction.
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(counts[1], 2u);
    EXPECT_EQ(counts[6], 0u);
    ASSERT_EQ(QOR_CompressArchive(store.c_str()), 0);
    ASSERT_EQ(QOR_GetCumulatedDeletedSize(store.c_str(), &deleted), 0);
    EXPECT_EQ(deleted, 0u);
    ASSERT_EQ(QOR_CheckFileExisted(store.c_str(), "p", &exists), 0);
    EXPECT_EQ(exists, 0);

    // The header's text set to another password: "w" (eleven bytes that do not shrink) still
    // extracts with the password it was written with, and not with the new text.
    ASSERT_EQ(QOR_UpdatePassword(store.c_str(), "", "Tr0ub4dor&4"), 0);
    EXPECT_EQ(QOR_ExtractFile(store.c_str(), "w", target.c_str(), "Tr0ub4dor&4"), rc::kCheckMismatch);
    ASSERT_EQ(QOR_ExtractFile(store.c_str(), "w", target.c_str(), "pw"), 0);
    EXPECT_EQ(readBytes(target), bytesOf("wide source"));
}

TEST(Exports, ResultCodes) {
    configHome();
    TestDir dir;
    const std::string missing = (dir.path() / "missing.qrz").string();
    // Starts as a non-null junk pointer, so the null check at the end proves that the failed
    // listing cleared it.
    char* list = reinterpret_cast<char*>(1);
    uint64_t deleted = 0;
    uint32_t counts[7] = {};
    // Starts at 1 so that the final 0 must come from the call.
    int exists = 1;
    // The calls run while the array is built, from top to bottom, so every result is in before the
    // first comparison. An absent archive gives kOpenInput to extract, list and deleted size,
    // kOpenOutput to delete, compact and check, and success with 0 to the existence query.
    struct Case { const char* what; int result; int expected; } cases[] = {
        {"add, no archive path", QOR_AddFile(nullptr, "/x", "n", "", nullptr, nullptr), rc::kInvalidParameter},
        {"add, no source", QOR_AddFile(missing.c_str(), nullptr, "n", "", nullptr, nullptr), rc::kInvalidParameter},
        {"add, missing source", QOR_AddFile(missing.c_str(), "/nonexistent/x", "n", "", nullptr, nullptr), 2},
        {"wide add, unpaired surrogate", QOR_AddFileW(missing.c_str(), u"\xD800", "n", "", nullptr, nullptr),
         rc::kInvalidParameter},
        {"extract, no archive", QOR_ExtractFile(missing.c_str(), "n", "/tmp/x", ""), rc::kOpenInput},
        {"delete, no archive", QOR_DeleteFile(missing.c_str(), "n"), rc::kOpenOutput},
        {"compact, no archive", QOR_CompressArchive(missing.c_str()), rc::kOpenOutput},
        {"list, no archive", QOR_ListFile(missing.c_str(), &list), rc::kOpenInput},
        {"deleted size, no archive", QOR_GetCumulatedDeletedSize(missing.c_str(), &deleted), rc::kOpenInput},
        {"check, no archive", QOR_CheckArchiveFile(missing.c_str(), 0, 0, "", counts), rc::kOpenOutput},
        {"exists, no archive", QOR_CheckFileExisted(missing.c_str(), "n", &exists), 0},
        {"exists, no out pointer", QOR_CheckFileExisted(missing.c_str(), "n", nullptr), rc::kInvalidParameter},
        {"password texts, no path", QOR_UpdatePassword(nullptr, "a", "b"), rc::kInvalidParameter},
        {"password texts, PT too long", QOR_UpdatePassword(missing.c_str(), "123456789012345678901", ""),
         rc::kInvalidParameter},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(exists, 0);
    EXPECT_FALSE(fs::exists(missing)) << "no call above creates the archive";
}
