// The misc-info object, its file as written here and as read from a peer, and this
// computer's information from the mount table.

#include <gtest/gtest.h>

#include "daemon/misc/qor_misc_info.hpp"
#include "platform/core/log.hpp"

namespace zem {
namespace {

// Follows a misc-info object through its forms: the XML document, the positional encoding and the
// field map. The object built here has known values and no background colour; the tests write it
// out, read it back or compare it after coding. The parser tests instead feed hand-written XML
// through parsed() and look at single values, defaults and log lines. The last test builds an
// object from a given mount table, with the space figures taken from the running system.
QorMiscInfo sample() {
    QorMiscInfo m;
    m.setRemoteOSVersion(16);
    m.setRemoteScrollDirection("Natural");
    m.setWallpaperPath("/a/b.jpg");
    m.addDriveInfo(std::string("/"), 1000, 400);
    m.addDriveInfo(std::string("/home"), 2000, 10);
    m.setDesktopFreeSpace(400);
    m.setDocumentFreeSpace(10);
    m.setRemoteComputerName("left");
    return m;
}

// The whole text is compared, so a changed order or added white space fails. The sample sets no
// Unicode path; the writer derives it as UTF-16 little-endian in hex with a closing zero unit: "/"
// is 2f00, "a" is 6100, and the end is 0000.
TEST(MiscInfoFile, WrittenInItsFixedOrderWithoutColourAndWithTheUnicodePathFromThePlainOne) {
    EXPECT_EQ(miscInfoDocument(sample()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QORMSG>"
              "<NP_Misc_Remote_ComputerOSVersion>16</NP_Misc_Remote_ComputerOSVersion>"
              "<NP_Misc_Remote_Scroll_Direction>Natural</NP_Misc_Remote_Scroll_Direction>"
              "<NP_Misc_Wallpaper_Path>/a/b.jpg</NP_Misc_Wallpaper_Path>"
              "<NP_Misc_Wallpaper_Path_Unicode>2f0061002f0062002e006a0070006700"
              "0000</NP_Misc_Wallpaper_Path_Unicode>"
              "<NP_Misc_Drive_ListMRS>"
              "<Line><NP_Misc_Driver_Letter>/</NP_Misc_Driver_Letter><NP_Misc_Drive_TotalSpace_Number>1000"
              "</NP_Misc_Drive_TotalSpace_Number><NP_Misc_Drive_FreeSpace_Number>400</NP_Misc_Drive_FreeSpace_Number></Line>"
              "<Line><NP_Misc_Driver_Letter>/home</NP_Misc_Driver_Letter><NP_Misc_Drive_TotalSpace_Number>2000"
              "</NP_Misc_Drive_TotalSpace_Number><NP_Misc_Drive_FreeSpace_Number>10</NP_Misc_Drive_FreeSpace_Number></Line>"
              "</NP_Misc_Drive_ListMRS>"
              "<NP_Misc_Desktop_FreeSpace_Number>400</NP_Misc_Desktop_FreeSpace_Number>"
              "<NP_Misc_MyDoc_FreeSpace_Number>10</NP_Misc_MyDoc_FreeSpace_Number>"
              "<NP_Misc_Remote_ComputerName>left</NP_Misc_Remote_ComputerName></QORMSG>");
}

// Gives back the object even when parse() fails, because the truncated case needs the values read
// before the break. Callers that care about success pass ok.
QorMiscInfo parsed(const std::string& body, bool* ok = nullptr) {
    MiscInfoParser p(body);
    const bool good = p.parse();
    if (ok) *ok = good;
    return p.miscInfo();
}

TEST(MiscInfoFile, ParsedAsThePeerWroteIt) {
    const std::string w = "<QORMSG>";
    // Each body is checked by its own function, which looks just at the values that body is about.
    // Colour components are divided by 256, so 64 gives 0.25, 128 gives 0.5 and 256 gives 1.0. One
    // named component is enough to make a colour, with the others at 0.
    struct Case {
        const char* name;
        std::string body;
        std::function<void(const QorMiscInfo&)> check;
    } cases[] = {
        {"unicode path with its terminator", w + "<NP_Misc_Wallpaper_Path_Unicode>44003a005c0061000000</NP_Misc_Wallpaper_Path_Unicode></QORMSG>",
         [](const QorMiscInfo& m) { EXPECT_EQ(m.wallpaperPathUnicode(), "D:\\a"); }},
        {"both wallpaper paths", w + "<NP_Misc_Wallpaper_Path>C:\\w.bmp</NP_Misc_Wallpaper_Path><NP_Misc_Wallpaper_Path_Unicode>44003a005c0061000000</NP_Misc_Wallpaper_Path_Unicode></QORMSG>",
         [](const QorMiscInfo& m) {
             // The two paths differ on purpose: it shows that neither element overwrites the
             // other. In the hex form 4400 is "D", 3a00 is ":", 5c00 is a backslash and 6100 is
             // "a"; the final 0000 is dropped.
             EXPECT_EQ(m.wallpaperPath(), "C:\\w.bmp");
             EXPECT_EQ(m.wallpaperPathUnicode(), "D:\\a");
         }},
        {"two drives in file order", w + "<NP_Misc_Drive_ListMRS><Line><NP_Misc_Driver_Letter>C:</NP_Misc_Driver_Letter><NP_Misc_Drive_TotalSpace_Number>5</NP_Misc_Drive_TotalSpace_Number></Line><Line><NP_Misc_Driver_Letter>D:</NP_Misc_Driver_Letter><NP_Misc_Drive_FreeSpace_Number>7</NP_Misc_Drive_FreeSpace_Number></Line></NP_Misc_Drive_ListMRS></QORMSG>",
         [](const QorMiscInfo& m) {
             // ASSERT leaves just this lambda, which is enough to keep the indexing below within
             // bounds.
             ASSERT_EQ(m.drivesInfos().size(), 2u);
             EXPECT_EQ(m.drivesInfos()[0].letter(), "C:");
             EXPECT_EQ(m.drivesInfos()[0].totalSpace(), 5u);
             EXPECT_EQ(m.drivesInfos()[1].letter(), "D:");
             EXPECT_EQ(m.drivesInfos()[1].freeSpace(), 7u);
         }},
        {"no colour named is none", w + "</QORMSG>",
         [](const QorMiscInfo& m) { EXPECT_FALSE(m.desktopBackgroundColor().has_value()); }},
        {"a missing component is black", w + "<NP_Misc_Desktop_Background_Color_Blue>64</NP_Misc_Desktop_Background_Color_Blue></QORMSG>",
         [](const QorMiscInfo& m) { EXPECT_EQ(m.desktopBackgroundColor(), (DesktopColor{0, 0, 0.25})); }},
        {"256 is 1.0", w + "<NP_Misc_Desktop_Background_Color_Red>256</NP_Misc_Desktop_Background_Color_Red><NP_Misc_Desktop_Background_Color_Green>128</NP_Misc_Desktop_Background_Color_Green></QORMSG>",
         [](const QorMiscInfo& m) { EXPECT_EQ(m.desktopBackgroundColor(), (DesktopColor{1.0, 0.5, 0})); }},
        {"truncated keeps what came before", w + "<NP_Misc_Remote_ComputerName>pc</NP_Misc_Remote_ComputerName><NP_Misc_Remote_ComputerOSVersion>7</NP_Mi",
         [](const QorMiscInfo& m) {
             // The name's element was closed before the text broke off, so it is kept. The scroll
             // direction was never named and reads as its default.
             EXPECT_EQ(m.remoteComputerName(), "pc");
             EXPECT_EQ(m.remoteScrollDirection(), "Normal");
             EXPECT_FALSE(m.desktopBackgroundColor().has_value());
         }},
        {"bad numbers are left out", w + "<NP_Misc_Remote_ComputerOSVersion>7x</NP_Misc_Remote_ComputerOSVersion><NP_Misc_Desktop_FreeSpace_Number>-1</NP_Misc_Desktop_FreeSpace_Number><NP_Misc_MyDoc_FreeSpace_Number>99999999999999999999999</NP_Misc_MyDoc_FreeSpace_Number></QORMSG>",
         [](const QorMiscInfo& m) {
             // A number is taken whole or not at all: "7x" does not become 7 but leaves the
             // version at 0. A negative value and one too large for 64 bits leave the free space
             // unset, which differs from a free space of 0.
             EXPECT_EQ(m.remoteOSVersion(), 0);
             EXPECT_FALSE(m.desktopFreeSpace().has_value());
             EXPECT_FALSE(m.documentFreeSpace().has_value());
         }},
        {"a drive value outside a line is ignored", w + "<NP_Misc_Drive_ListMRS><NP_Misc_Driver_Letter>X:</NP_Misc_Driver_Letter></NP_Misc_Drive_ListMRS></QORMSG>",
         [](const QorMiscInfo& m) { EXPECT_TRUE(m.drivesInfos().empty()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(parsed(c.body));
    }
    std::string many = w + "<NP_Misc_Drive_ListMRS>";
    // More lines than the limit allows: the surplus drives are dropped, and those up to the limit
    // are still returned.
    for (int i = 0; i < 1000; ++i) many += "<Line><NP_Misc_Driver_Letter>x</NP_Misc_Driver_Letter></Line>";
    EXPECT_EQ(parsed(many + "</NP_Misc_Drive_ListMRS></QORMSG>").drivesInfos().size(), kMaxMiscInfoDrives);
}

TEST(MiscInfoFile, WhatIsNotAMiscInfoFileIsAValidationError) {
    std::vector<std::string> lines;
    // The sink is global and holds a reference to the local vector, so it has to be put back
    // before the vector goes away. No ASSERT may stand between here and the restore, as its early
    // return would skip it.
    const auto previous = plat::setLogSink([&](std::string_view l) {
        if (l.find("VALIDATION") != std::string_view::npos) lines.emplace_back(l);
    });
    // The element inside is a known one, yet it is not read, because the root decides first.
    const QorMiscInfo other = parsed("<OTHER><NP_Misc_Remote_ComputerName>pc</NP_Misc_Remote_ComputerName></OTHER>");
    const QorMiscInfo badNumbers = parsed(
        "<QORMSG><NP_Misc_Remote_ComputerOSVersion>7x</NP_Misc_Remote_ComputerOSVersion>"
        "<NP_Misc_Drive_ListMRS><Line><NP_Misc_Drive_TotalSpace_Number>-</NP_Misc_Drive_TotalSpace_Number></Line>"
        "</NP_Misc_Drive_ListMRS></QORMSG>");
    plat::setLogSink(previous);
    EXPECT_FALSE(other.remoteComputerName().has_value());
    EXPECT_EQ(badNumbers.remoteOSVersion(), 0);
    // Exactly one line for the wrong root and one for each bad number, in document order. The bad
    // text is quoted at the end.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[VALIDATION ERROR]: the document's root element is not QORMSG",
                         "[VALIDATION ERROR]: NP_Misc_Remote_ComputerOSVersion is not a number: 7x",
                         "[VALIDATION ERROR]: NP_Misc_Drive_TotalSpace_Number is not a number: -",
                     }));
}

// Percent escapes are decoded, so %20 becomes a space. An empty host or localhost means this
// computer; another host or scheme gives no path. An encoded zero byte is refused, since a C
// string would end there and name a different file.
TEST(QorMiscInfoPaths, AFileReferenceGivesItsLocalPath) {
    const struct {
        const char* reference;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///home/ann/a%20b.jpg", "/home/ann/a b.jpg"},
        {"file://localhost/x", "/x"},
        {"file://server/x", std::nullopt},
        {"http://host/x", std::nullopt},
        {"file:///a%00b", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(QorMiscInfo::posixPathFromAliasDesc(c.reference), c.path) << c.reference;
}

TEST(MiscInfoFile, WhatIsWrittenReadsBack) {
    QorMiscInfo m = sample();
    bool ok = false;
    QorMiscInfo back = parsed(miscInfoDocument(m), &ok);
    ASSERT_TRUE(ok);
    // The writer put the Unicode path into the document although the sample lacks it, so the
    // original needs it too before the two can match.
    m.setWallpaperPathUnicode("/a/b.jpg");
    // No colour written, none read back.
    EXPECT_EQ(back.description(), m.description());
}

TEST(QorMiscInfoCoding, PositionalAndFieldFormsKeepEveryValue) {
    QorMiscInfo m = sample();
    // The sample has no colour, so one is added to cover that field as well. These fractions are
    // exact in binary, which lets the results be compared with plain equality.
    m.setDesktopBackgroundColor(DesktopColor{0.25, 0.5, 1.0});
    auto decoded = QorMiscInfo::decode(m.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, m);
    EXPECT_EQ(QorMiscInfo::fromFields(m.fields()), m);
    // A missing key is nil.
    QorMiscInfo bare;
    // An unset value is left out of the map rather than stored as an empty one, and fromFields
    // reads the absence back as unset.
    EXPECT_FALSE(bare.fields().count("wallpaperPath"));
    EXPECT_EQ(QorMiscInfo::fromFields(bare.fields()), bare);
}

TEST(LocalMiscInfo, DrivesAreTheUserVolumesOfTheMountTable) {
    // In each line the fifth field is the mount point, and the file system type follows the lone
    // dash. Of the four mounts only the ext4 one counts as a drive; proc, sysfs and tmpfs are
    // passed over.
    const std::string mountInfo =
        "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
        "23 22 0:5 / /proc rw - proc proc rw\n"
        "24 22 0:6 / /sys rw - sysfs sysfs rw\n"
        "25 22 0:7 / /run rw - tmpfs tmpfs rw\n";
    LocalMiscInfoSources sources;
    sources.mountInfo = mountInfo;
    sources.wallpaper = std::nullopt;
    sources.desktopFolder = "/";
    sources.documentsFolder = "/nonexistent/folder";
    QorMiscInfo m = localMiscInfo("here", 0x10, sources);
    ASSERT_EQ(m.drivesInfos().size(), 1u);
    EXPECT_EQ(m.drivesInfos()[0].letter(), "/");
    // The table is made up but the size is that of the real root, so no exact figure can be
    // expected. An unset total counts as 0 and fails.
    EXPECT_GT(m.drivesInfos()[0].totalSpace().value_or(0), 0u);
    EXPECT_TRUE(m.desktopFreeSpace().has_value());
    EXPECT_TRUE(m.documentFreeSpace().has_value());  // the nearest existing folder above
    EXPECT_EQ(m.remoteComputerName(), "here");
    EXPECT_EQ(m.remoteOSVersion(), 0x10);
}

}  // namespace
}  // namespace zem
