#include "app/core/cable_volume.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/cable/cable_volume.hpp"
#include "platform/scsi/linux/linux_sysfs_scan.hpp"

#include <gtest/gtest.h>

#include "fake_sysfs.hpp"
#include "temp_folder.hpp"

using namespace macsorvel;

namespace {

struct Planted {
    TempFolder dir;
    FakeSysfs sysfs{dir / "sys"};
    VolumeSearch search;
    plat::FakeClock clock;

    Planted() {
        std::filesystem::create_directories(dir / "udev");
        search.sysfsRoot = dir / "sys";
        search.udevDataRoot = dir / "udev";
        search.mountInfo = dir / "mountinfo";
        search.clock = &clock;
        mountinfo("");
    }
    void mountinfo(const std::string& text) { FakeSysfs::write(dir / "mountinfo", text); }
    void label(int sr, const std::string& lines) { FakeSysfs::write(dir / ("udev/b11:" + std::to_string(sr)), lines); }
};

constexpr uint32_t kVendor = 0x0abc, kProduct = 0x7351;

std::string mountLine(int id, int sr, const std::string& point) {
    return std::to_string(id) + " 1 11:" + std::to_string(sr) + " / " + point +
           " ro,nosuid - iso9660 /dev/sr" + std::to_string(sr) + " ro\n";
}

}  // namespace

TEST(CableVolume, LabelFromUdevPathFromTheMountPoint) {
    Planted p;
    p.sysfs.add(FakeSgDevice{.sg = 2, .sr = 0});
    p.label(0, "S:disk/by-label/X\nE:ID_FS_LABEL=Link_Cable\nE:ID_FS_LABEL_ENC=Link\\x20Cable\n");
    p.mountinfo("20 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + mountLine(30, 0, "/media/u/Link\\040Cable"));
    auto volume = FindDeviceVolumeName(kVendor, kProduct, p.search);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->name, "Link Cable");
    EXPECT_EQ(volume->mountPoint, "/media/u/Link Cable");
}

TEST(CableVolume, IdsOnTheParentAndOtherDevicesIgnored) {
    Planted p;
    p.sysfs.add(FakeSgDevice{.sg = 1, .port = 1, .idVendor = "1234\n", .sr = 0});  // another drive
    p.sysfs.add(FakeSgDevice{.sg = 3, .port = 2, .type = "0\n", .sr = 1});          // not an authoring device
    p.mountinfo(mountLine(30, 0, "/media/other") + mountLine(31, 1, "/media/disk"));
    EXPECT_FALSE(FindDeviceVolumeName(kVendor, kProduct, p.search));
}

TEST(CableVolume, TwoMatchesLastInNameOrderWins) {
    Planted p;
    p.sysfs.add(FakeSgDevice{.sg = 10, .port = 1, .sr = 1});
    p.sysfs.add(FakeSgDevice{.sg = 2, .port = 2, .sr = 0});
    p.mountinfo(mountLine(30, 0, "/media/first") + mountLine(31, 1, "/media/second"));
    auto volume = FindDeviceVolumeName(kVendor, kProduct, p.search);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->mountPoint, "/media/second");  // sg10 sorts after sg2
    EXPECT_EQ(volume->name, "second");               // no udev label: the folder's name
}

TEST(CableVolume, NotMountedIsAskedFiveTimes) {
    Planted p;
    p.sysfs.add(FakeSgDevice{.sg = 2, .sr = 0});
    const auto start = p.clock.now();
    EXPECT_FALSE(FindDeviceVolumeName(kVendor, kProduct, p.search));
    EXPECT_EQ(p.clock.now() - start, std::chrono::milliseconds{500});
}

TEST(CableVolume, UdevEscapes) {
    EXPECT_EQ(decodeUdevEscapes("a\\x20b"), "a b");
    EXPECT_EQ(decodeUdevEscapes("a\\x2fb"), std::nullopt);  // no separator from a label
    EXPECT_EQ(decodeUdevEscapes("a\\x00"), std::nullopt);
    EXPECT_EQ(decodeUdevEscapes("a\\xZZ"), "a\\xZZ");
}

TEST(CableVolume, EmulatedCableOffersItsFolderWhileItsSocketIsThere) {
    TempFolder dir;
    std::filesystem::create_directories(dir / "disc");
    const auto socket = dir / "cable.sock";
    EmulatedCableVolumeFinder finder(socket);
    ASSERT_TRUE(plat::cable::publishCableVolume(socket, dir / "disc"));
    EXPECT_FALSE(finder.find(0, 0));  // no server at the socket
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto volume = finder.find(0, 0);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->mountPoint, std::filesystem::canonical(dir / "disc"));
    EXPECT_EQ(volume->name, "disc");
    // A record that names something else than a folder is not a volume.
    FakeSysfs::write(plat::cable::cableVolumeRecord(socket), "relative/path\n");
    EXPECT_FALSE(finder.find(0, 0));
    plat::cable::withdrawCableVolume(socket);
    EXPECT_FALSE(finder.find(0, 0));
    ::close(fd);
}

TEST(CableVolume, VendorAndProductOfTheUsbAncestor) {
    using plat::linuxscsi::LinuxSgDevice;
    LinuxSgDevice cable;
    cable.usbSysPath = "/sys/devices/pci0000:00/usb1/1-2";
    cable.vendorId = 0x2B4C;
    cable.productId = 0x7351;
    LinuxSgDevice noUsb = cable;
    noUsb.usbSysPath.clear();
    LinuxSgDevice noIds = cable;
    noIds.productId.reset();
    const struct {
        const char* what;
        const LinuxSgDevice& device;
        uint32_t vendor, product;
        bool matches;
    } rows[] = {
        {"both ids", cable, 0x2B4C, 0x7351, true},
        {"other product", cable, 0x2B4C, 0x7352, false},
        {"other vendor", cable, 0x2B4D, 0x7351, false},
        {"not below a USB device", noUsb, 0x2B4C, 0x7351, false},
        {"a missing id", noIds, 0x2B4C, 0x7351, false},
    };
    for (const auto& r : rows) EXPECT_EQ(MatchesVendorAndProduct(r.device, r.vendor, r.product), r.matches) << r.what;
    EXPECT_EQ(FindUSBInterfaceAncestor(cable), cable.usbSysPath);
}
