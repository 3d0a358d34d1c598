/*
 * Checks how mountinfo text becomes mount entries and how the mounts of one block device are
 * picked from them. Most input is literal text, so the expected entries can be read off the
 * strings; the last test parses the running process's own table. A malformed line costs only
 * itself, and the lines after it must still be parsed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/scsi/linux/linux_mountinfo.hpp"

using namespace plat::linuxscsi;

// The backslashes are doubled for C++, so the parser sees \040, which is octal for 32, a space. An
// escape that cannot be decoded stays as literal text, but a decoded NUL rejects the whole string.
TEST(MountinfoEscapes, OctalEscapesDecodeAndOddOnesStay) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"/media/me/My\\040Disc", "/media/me/My Disc"},
        {"/a\\011b\\012c\\134d", "/a\tb\nc\\d"},
        {"/x\\0401", "/x 1"},             // exactly three digits
        {"/x\\04", "/x\\04"},             // cut short at the end
        {"/x\\08a", "/x\\08a"},           // 8 is no octal digit
        {"/x\\777", "/x\\777"},           // above a byte
        {"/x\\", "/x\\"},
        {"/x\\000y", std::nullopt},       // no path holds a NUL
        {"/\\303\\251t\\303\\251", "/\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeMountinfoEscapes(c.in), c.out) << c.in;
}

TEST(Mountinfo, LinesWithAndWithoutOptionalFields) {
    const std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "95 22 11:0 / /media/me/Link\\040Cable ro,nosuid,nodev shared:300 master:2 - iso9660 /dev/sr0 ro,uid=1000\n"
        "96 22 11:0 /sub /mnt/second rw - iso9660 /dev/sr0 ro\n"
        "bad line\n"
        "97 22 11:0 / /mnt/no-separator rw iso9660 /dev/sr0 ro\n"
        "x 22 11:0 / /mnt/bad-id rw - iso9660 /dev/sr0 ro\n"
        "98 22 11 / /mnt/bad-dev rw - iso9660 /dev/sr0 ro\n"
        "99 22 11:0 / relative rw - iso9660 /dev/sr0 ro\n"
        "100 22 11:0 / /mnt/nul\\000 rw - iso9660 /dev/sr0 ro\n"
        "101 22 0:45 / /run/user/1000 rw - tmpfs tmpfs rw\n"
        "\n";
    auto entries = parseMountinfo(text);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].mountId, 95u);
    EXPECT_EQ(entries[1].parentId, 22u);
    EXPECT_EQ(entries[1].major, 11u);
    EXPECT_EQ(entries[1].minor, 0u);
    EXPECT_EQ(entries[1].mountPoint, "/media/me/Link Cable");
    EXPECT_EQ(entries[1].fsType, "iso9660");
    EXPECT_EQ(entries[1].source, "/dev/sr0");
    EXPECT_EQ(entries[2].root, "/sub");
    EXPECT_EQ(entries[3].source, "tmpfs");

    // Text order 95, 96 comes back as 96, 95. The mount of /sub counts as well, since it keeps the
    // same device busy.
    auto mine = mountsOfBlockDevice(entries, std::make_pair(11u, 0u), "/dev/sr0");
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].mountPoint, "/mnt/second");  // newest first: the order to unmount in
    EXPECT_EQ(mine[1].mountPoint, "/media/me/Link Cable");
    // Without a device number the node name still finds them; another device finds none.
    EXPECT_EQ(mountsOfBlockDevice(entries, std::nullopt, "/dev/sr0").size(), 2u);
    EXPECT_TRUE(mountsOfBlockDevice(entries, std::make_pair(11u, 1u), "/dev/sr1").empty());
    // With neither number nor name there is nothing to match on, and that must not select every
    // mount.
    EXPECT_TRUE(mountsOfBlockDevice(entries, std::nullopt, "").empty());
}

TEST(Mountinfo, HostileTextIsBounded) {
    std::string longLine = "1 1 11:0 / /" + std::string(70000, 'a') + " rw - iso9660 /dev/sr0 ro\n";
    std::string manyFields = "1 1 11:0 / /m rw";
    for (int i = 0; i < 100; ++i) manyFields += " shared:" + std::to_string(i);
    manyFields += " - iso9660 /dev/sr0 ro\n";
    std::string noNewline = "5 1 11:0 / /last rw - iso9660 /dev/sr0 ro";
    std::string binary("7 1 11:0 / /m\xff\x01 rw - iso9660 /dev/sr0 ro\n");
    auto entries = parseMountinfo(longLine + manyFields + binary + noNewline);
    // The 70000-character path and the line with 100 optional fields are dropped. The non-UTF-8
    // path and the last line without a newline are kept.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].mountId, 7u);
    EXPECT_EQ(entries[1].mountPoint, "/last");
    EXPECT_TRUE(parseMountinfo("").empty());
    // A file that cannot be opened reads as empty text, so callers see no mounts instead of an
    // error.
    EXPECT_TRUE(readMountinfoFile("/nonexistent/mountinfo").empty());
}

TEST(Mountinfo, ThisProcessHasARoot) {
    auto entries = parseMountinfo(readMountinfoFile());
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.mountPoint == "/"; }));
}
