/*
 * Feeds a fixed mount table through the parser, then checks which mounts count as user volumes and
 * which mount point a path belongs to. Both tests parse the same text, so no real mount of the
 * machine matters, and a changed row shifts the indexes and lists expected below.
 */
#include <gtest/gtest.h>

#include "platform/files/mounts.hpp"

using namespace plat::files;

namespace {
// A container's mounts: overlay root, kernel file systems, a bind-mounted file, a real disk
// whose mount point holds a space, network and image mounts.
const char* kMountInfo =
    "27 1 0:50 / / rw,relatime master:1 - overlay overlay rw,lowerdir=/l\n"
    "21 27 0:20 / /proc rw,nosuid - proc proc rw\n"
    "22 27 0:21 / /sys rw - sysfs sysfs rw\n"
    "23 27 0:6 / /dev rw - devtmpfs udev rw,size=1k\n"
    "25 23 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
    "31 22 0:28 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
    "40 27 254:0 /var/lib/c/hosts /etc/hosts rw - ext4 /dev/vda rw\n"
    "41 27 8:17 / /media/user/My\\040Disk rw shared:5 master:3 - exfat /dev/sdb1 rw\n"
    "42 27 8:18 / /mnt/data rw - ext4 /dev/sdb2 rw\n"
    "43 27 0:60 / /mnt/share rw - nfs4 server:/export rw\n"
    "44 27 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "45 27 0:61 / /home/user/remote rw - fuse.sshfs user@host: rw\n"
    "garbage line\n"
    "46 27 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n";
}  // namespace

TEST(Mounts, ParsedAndClassified) {
    const auto mounts = parseMountInfo(kMountInfo);
    // Fourteen lines go in and the garbage one is skipped, leaving 13. Index 7 is the exfat row,
    // whose \040 must be decoded to a space and whose two optional fields before the dash must not
    // shift the type.
    ASSERT_EQ(mounts.size(), 13u);
    EXPECT_EQ(mounts[7].mountPoint, "/media/user/My Disk");
    EXPECT_EQ(mounts[7].fsType, "exfat");
    EXPECT_EQ(mounts[7].source, "/dev/sdb1");
    EXPECT_EQ(mounts[6].root, "/var/lib/c/hosts");

    std::vector<std::string> volumes;
    for (const auto& m : mounts)
        if (isUserVolume(m)) volumes.push_back(m.mountPoint);
    // Kept in table order. The kernel file systems, the squashfs image and the bind-mounted
    // /etc/hosts drop out, though the last sits on ext4.
    EXPECT_EQ(volumes, (std::vector<std::string>{"/", "/media/user/My Disk", "/mnt/data", "/mnt/share",
                                                 "/home/user/remote", "/media/cd"}));
}

TEST(Mounts, MountPointIsTheLongestWholeComponentMatch) {
    const auto mounts = parseMountInfo(kMountInfo);
    // "/mnt/data2/x" begins with the text "/mnt/data" but not with that whole component, so it
    // falls back to "/".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/mnt/data/x/y", "/mnt/data"}, {"/mnt/data", "/mnt/data"}, {"/mnt/data2/x", "/"},
        {"/dev/shm/f", "/dev/shm"},     {"/dev/null", "/dev"},       {"/home/user/x", "/"},
        {"/media/user/My Disk/a", "/media/user/My Disk"},
    };
    for (const auto& [path, top] : cases) EXPECT_EQ(mountPointOf(mounts, path), top) << path;
    EXPECT_TRUE(isWithin("/a/b", "/a"));
    EXPECT_TRUE(isWithin("/a", "/"));
    EXPECT_FALSE(isWithin("/ab", "/a"));
}
