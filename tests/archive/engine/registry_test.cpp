/*
 * Checks a registry kept as one file in a given folder, and the helper that makes a private
 * temporary folder. The registry tests open their store under a TestDir, write or delete through
 * its calls, then read back by another spelling, through a second object or from the file itself.
 * Expected failures are told apart by error code, and permissions are checked with stat.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/w32/registry.hpp"
#include "platform/w32/temp_path.hpp"
#include "../../platform/test_dir.hpp"

using plat::w32::Registry;
namespace regerr = plat::w32::regerr;

TEST(Registry, TextValuesRoundTripAndNamesIgnoreCase) {
    TestDir dir;
    Registry reg(dir.path() / "cfg");
    ASSERT_TRUE(reg.writeText("Software\\Qor\\Ferrulet", "CompressMode", "1"));
    struct { const char* key; const char* value; } spellings[] = {
        {"Software\\Qor\\Ferrulet", "CompressMode"},
        {"SOFTWARE\\QOR\\FERRULET", "compressmode"},
        {"software\\qor\\ferrulet", "COMPRESSMODE"},
    };
    for (const auto& s : spellings) {
        auto text = reg.readText(s.key, s.value);
        ASSERT_TRUE(text) << s.key;
        EXPECT_EQ(*text, "1");
    }
    // Another spelling must replace the stored value, not add a second one beside it, so reading
    // by the first spelling gives 0.
    ASSERT_TRUE(reg.writeText("SOFTWARE\\Qor\\Ferrulet", "COMPRESSMODE", "0"));
    EXPECT_EQ(*reg.readText("Software\\Qor\\Ferrulet", "CompressMode"), "0");
    EXPECT_TRUE(reg.keyExists("software\\QOR"));  // parents were created

    // A second object on the same folder sees the change (the file is the hive).
    Registry other(dir.path() / "cfg");
    EXPECT_EQ(*other.readText("Software\\Qor\\Ferrulet", "CompressMode"), "0");

    struct stat st {};
    ASSERT_EQ(::stat(reg.file().c_str(), &st), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Registry, MissingAndMalformedNames) {
    TestDir dir;
    Registry reg(dir.path());
    EXPECT_EQ(reg.readText("Software\\Qor", "x").error().code, regerr::kNotFound);
    EXPECT_EQ(reg.deleteValue("Software\\Qor", "x").error().code, regerr::kNotFound);
    EXPECT_EQ(reg.deleteKey("Software\\Qor").error().code, regerr::kNotFound);
    // Each of these has an empty component: the whole path, the first, the last or the middle one.
    for (const char* bad : {"", "\\Software", "Software\\", "Software\\\\Qor"})
        EXPECT_EQ(reg.writeText(bad, "v", "t").error().code, regerr::kInvalidParameter) << bad;
    // Neither failed lookups and deletes nor refused writes may leave a hive file behind.
    EXPECT_FALSE(std::filesystem::exists(reg.file()));
}

TEST(Registry, DeleteValueAndKeyTree) {
    TestDir dir;
    Registry reg(dir.path());
    ASSERT_TRUE(reg.createKey("Software\\Qor\\Ferrulet"));
    ASSERT_TRUE(reg.createKey("software\\qor\\ferrulet"));  // existing key: no error
    ASSERT_TRUE(reg.writeText("Software\\Qor\\Ferrulet", "CompressMode", "1"));
    ASSERT_TRUE(reg.writeText("Software\\Qor\\DebugSetting\\PVTree", "LogFile", "/x"));
    ASSERT_TRUE(reg.writeText("Software\\QorX", "Keep", "y"));

    ASSERT_TRUE(reg.deleteValue("SOFTWARE\\Qor\\Ferrulet", "compressMODE"));
    EXPECT_EQ(reg.readText("Software\\Qor\\Ferrulet", "CompressMode").error().code, regerr::kNotFound);
    // Removing the only value leaves its key in place.
    EXPECT_TRUE(reg.keyExists("Software\\Qor\\Ferrulet"));

    ASSERT_TRUE(reg.deleteKey("software\\qor"));
    EXPECT_FALSE(reg.keyExists("Software\\Qor\\Ferrulet"));
    EXPECT_FALSE(reg.keyExists("Software\\Qor\\DebugSetting\\PVTree"));
    EXPECT_EQ(*reg.readText("Software\\QorX", "Keep"), "y");  // a sibling with a common prefix stays
}

TEST(Registry, CorruptHiveIsReportedNotOverwritten) {
    TestDir dir;
    Registry reg(dir.path());
    {
        FILE* f = std::fopen(reg.file().c_str(), "w");
        std::fputs("not a property list", f);
        std::fclose(f);
    }
    EXPECT_FALSE(reg.readText("Software", "v"));
    EXPECT_FALSE(reg.writeText("Software", "v", "t"));
    FILE* f = std::fopen(reg.file().c_str(), "r");
    char buf[64] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(buf, "not a property list");
}

TEST(TempPath, PrivateFolderWithTrailingSeparator) {
    TestDir dir;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // A copy, since setenv may overwrite the text getenv pointed to; old itself serves later only
    // as a null test, telling unset from empty.
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    auto path = plat::w32::tempPath("pv-test");
    // Restored before the first assertion, which would leave the test on failure and pass the
    // changed variable on to later tests.
    if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (dir.path() / "pv-test").string() + "/");
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
