/*
 * Checks how versions are compared, how they are read from autorun text and from a launcher's
 * property list, and how the two combine into the update decision. The tests that need files build
 * them in a temporary folder and change them between checks, so each expectation depends on the
 * writes before it. The last test packs a kernel release into one number.
 */
#include "app/core/version_check.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_folder.hpp"

using namespace macsorvel;

TEST(VersionCheck, ComparesPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Parts compare as numbers, so 1.10 is above 1.9 and 1.02 equals 1.2, and very long digit
    // strings still order by size. A missing part sorts below a present one, and "a" sorts above
    // 10.
    const Case cases[] = {
        {"1.10.0.0", "1.9.0.0", 1},  {"1.9.0.0", "1.10.0.0", -1}, {"2.1.5.7", "2.1.5.7", 0},
        {"", "1.0", -1},             {"1.2", "1.2.1", -1},        {"1.2b", "1.2a", 1},
        {"1.02", "1.2", 0},          {"1.99999999999999999999", "1.100000000000000000000", -1},
        {"", "", 0},                 {"1.a", "1.10", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int r = compareVersions(c.a, c.b);
        // Only the sign of the result is fixed; its size is left open.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

TEST(VersionCheck, AutorunLines) {
    struct Case {
        const char* text;
        std::optional<std::string> version;
    };
    // The value ends at a second "=" and loses its surrounding blanks, so " 3.1 =junk" gives
    // "3.1". An empty value is still a version line, unlike no line at all.
    const Case cases[] = {
        {"[autorun]\r\nISOVersion=1.2.3.4\r\nopen=x.exe\r\n", "1.2.3.4"},
        {" ISOVersion=1.0\n", std::nullopt},      // leading blank: another key
        {"ISOVersion\nISOVersion=2.0\n", "2.0"},  // a line without "=" is no version line
        {"ISOVersion=\n", ""},
        {"ISOVersion= 3.1 =junk\n", "3.1"},
        {"isoversion=1\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(autorunIsoVersion(c.text), c.version);
    }
}

TEST(VersionCheck, CheckUpdateReadsTheVolumeSafely) {
    TempFolder dir;
    // Each call replaces the file's contents, and the temporary stream closes at the end of the
    // statement, so the next check reads the complete text.
    auto write = [&](const std::string& text) { std::ofstream(dir / "autorun.inf", std::ios::binary) << text; };

    EXPECT_EQ(checkUpdateWith(std::string("1.0"), dir.path()), -1);  // not there yet
    write("ISOVersion=1.9.0.0\r\n");
    EXPECT_EQ(checkUpdateWith(std::string("1.10.0.0"), dir.path()), 0);  // installed is newer
    EXPECT_EQ(checkUpdateWith(std::string("1.9.0.0"), dir.path()), 0);
    EXPECT_EQ(checkUpdateWith(std::string(""), dir.path()), 1);      // no launcher: update
    EXPECT_EQ(checkUpdateWith(std::nullopt, dir.path()), 0);         // launcher without a version
    write("open=setup.exe\n");
    EXPECT_EQ(checkUpdateWith(std::string(""), dir.path()), 0);      // no version line

    // One byte over the cap is the smallest size to be refused.
    write(std::string(kAutorunInfCap + 1, 'x'));
    EXPECT_EQ(checkUpdateWith(std::string("1.0"), dir.path()), -1);  // oversize

    // create_symlink fails if the name is already taken, so the old file goes first.
    std::filesystem::remove(dir / "autorun.inf");
    std::ofstream(dir / "real.inf") << "ISOVersion=9\n";
    std::filesystem::create_symlink(dir / "real.inf", dir / "autorun.inf");
    EXPECT_EQ(checkUpdateWith(std::string("1.0"), dir.path()), -1);  // a symlink is not followed
}

TEST(VersionCheck, ProductVersionFromTheLauncherBeside) {
    TempFolder dir;
    std::filesystem::create_directories(dir / "MacSorvel.app");
    // An empty string means there is no launcher folder beside the app, while nullopt below means
    // the launcher has no version entry. checkUpdateWith treats the two differently.
    EXPECT_EQ(productVersionBeside(dir / "MacSorvel.app", "MacSorvel"), std::string(""));
    std::filesystem::create_directories(dir / "MacSorvelShell.app");
    std::ofstream(dir / "MacSorvelShell.app/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName</key><string>x</string></dict></plist>";
    EXPECT_EQ(productVersionBeside(dir / "MacSorvel.app", "MacSorvel"), std::nullopt);
    std::ofstream(dir / "MacSorvelShell.app/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
           "<string>2.1.5.7</string></dict></plist>";
    EXPECT_EQ(productVersionBeside(dir / "MacSorvel.app", "MacSorvel"), std::string("2.1.5.7"));
}

// The start-up log's system version comes from the running kernel's release.
TEST(VersionCheck, SystemVersionFromTheKernelRelease) {
    struct Case {
        const char* release;
        uint32_t version;
    };
    // Each of the first three parts takes one byte: 5.15.90 becomes 05 0F 5A. A missing part
    // counts as 0, a fourth is ignored, and 300 is held at FF.
    for (const Case& c : {Case{"6.1.0-18-amd64", 0x060100}, Case{"5.15.90.1-microsoft-standard", 0x050F5A},
                          Case{"6.8", 0x060800}, Case{"4.19.300", 0x0413FF}, Case{"", 0}, Case{"unknown", 0}}) {
        SCOPED_TRACE(c.release);
        EXPECT_EQ(systemVersionFromRelease(c.release), c.version);
    }
    EXPECT_NE(runningSystemVersion(), 0u);
}
