/*
 * Checks the parsers for sysfs text and names on literal strings, then the device scan on trees
 * planted by FakeSysfs. Each scan test gets a fresh temporary root, adds devices or damages the
 * tree, and compares what findMatchingCables returns. A device that is malformed, incomplete or of
 * the wrong kind is left out without an error and without hiding the others. Names returned by the
 * scan are in numeric order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fake_sysfs.hpp"
#include "platform/scsi/linux/linux_sysfs_scan.hpp"
#include "test_dir.hpp"

using namespace plat::linuxscsi;
namespace fs = std::filesystem;

// Surrounding blanks and a 0x prefix are accepted, but signs, inner blanks and trailing text are
// not. "10000" is 65536, one more than 16 bits hold. The long run of zeros before abc is refused
// although its value would fit, so the length is limited as well as the value.
TEST(UsbIdText, HexTextComparesAsNumber) {
    struct Case {
        const char* text;
        std::optional<uint16_t> id;
    } cases[] = {
        {"0abc\n", 0x0abc}, {"0ABC", 0x0abc},   {"0x0abc", 0x0abc}, {"0X0ABC\n", 0x0abc}, {"  7351 \n", 0x7351},
        {"abc", 0x0abc},    {"ffff", 0xffff},   {"", std::nullopt}, {"0x", std::nullopt}, {"10000", std::nullopt},
        {"zz", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt}, {"0abc junk", std::nullopt},
        {"0a bc", std::nullopt}, {"00000000000abc", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseUsbIdText(c.text), c.id) << '"' << c.text << '"';
}

TEST(SysfsText, SmallNumbersAndNames) {
    EXPECT_EQ(parseSmallDecimal("5\n"), 5);
    EXPECT_EQ(parseSmallDecimal("0"), 0);
    EXPECT_EQ(parseSmallDecimal("5x"), std::nullopt);
    EXPECT_EQ(parseSmallDecimal(""), std::nullopt);
    EXPECT_EQ(parseSmallDecimal("-5"), std::nullopt);
    // Does not fit in a 32-bit int, so it must be refused and not wrap to some other number.
    EXPECT_EQ(parseSmallDecimal("99999999999"), std::nullopt);
    EXPECT_EQ(parseDevNumber("11:0\n"), std::make_pair(11u, 0u));
    EXPECT_EQ(parseDevNumber(":0"), std::nullopt);
    EXPECT_EQ(parseDevNumber("11:"), std::nullopt);
    EXPECT_EQ(parseDevNumber("11:0:1"), std::nullopt);
    // Blanks at the ends go, but a control character inside the text becomes a question mark.
    EXPECT_EQ(trimSysfsText("  Link\tCable \n"), "Link?Cable");
    // One to five digits without a leading zero are accepted. Since a name becomes part of a path,
    // anything with a slash or dots has to fail.
    for (const char* good : {"sg0", "sg7", "sg10", "sg99999"}) EXPECT_TRUE(isSgName(good)) << good;
    for (const char* bad : {"sg", "sg01", "sgx", "sg-1", "sg123456", "../sg1", "sr0", "sg1/..", ""})
        EXPECT_FALSE(isSgName(bad)) << bad;
    EXPECT_TRUE(isSrName("sr0"));
    EXPECT_FALSE(isSrName("sda"));
}

// dir must stay declared before sys: members are constructed in declaration order, and sys plants
// its tree inside dir's path.
class SysfsScan : public ::testing::Test {
protected:
    TestDir dir;
    FakeSysfs sys{dir.path() / "sys"};
    static constexpr uint16_t kVendor = 0x0abc;
    static constexpr uint16_t kProduct = 0x7351;

    // Keeps the scan's own order, so comparing the result also checks the sorting.
    std::vector<std::string> matchingNames() {
        std::vector<std::string> names;
        for (const auto& d : findMatchingCables(sys.root(), kVendor, kProduct)) names.push_back(d.sgName);
        return names;
    }
};

TEST_F(SysfsScan, MatchingCableIsDescribed) {
    sys.add({.sg = 2, .host = 6, .port = 1});
    auto found = findMatchingCables(sys.root(), kVendor, kProduct);
    ASSERT_EQ(found.size(), 1u);
    const auto& d = found[0];
    EXPECT_EQ(d.sgName, "sg2");
    EXPECT_EQ(d.model, "Link Cable");
    EXPECT_EQ(d.blockName, "sr0");
    EXPECT_EQ(d.blockDevNumber, std::make_pair(11u, 0u));
    EXPECT_EQ(d.peripheralType, 5);
    // The path is the real location under devices, with the class link resolved. Host and port are
    // part of it, so a replug elsewhere gives another path even if the sg name is the same.
    EXPECT_EQ(d.sgSysPath, fs::canonical(sys.sgDir({.sg = 2, .host = 6, .port = 1})).string());
    // usbDevice() uses only the port, so the other fields can keep their defaults.
    EXPECT_EQ(d.usbSysPath, fs::canonical(sys.usbDevice({.port = 1})).string());
}

// All the devices stand in one tree, each with its own port so that none overwrites another's id
// files. The out-of-range vendor 10abc would turn into 0abc if it were cut to 16 bits, and would
// then match wrongly. A missing model or block device does not prevent a match.
TEST_F(SysfsScan, OnlyAuthoringDevicesWithTheConfiguredIdsMatch) {
    struct Case {
        const char* what;
        FakeSgDevice device;
        bool matches;
    } cases[] = {
        {"plain", {.sg = 1, .host = 1, .port = 1}, true},
        {"0x and upper case", {.sg = 2, .host = 2, .port = 2, .idVendor = "0x0ABC\n", .idProduct = "0X7351"}, true},
        {"wrong vendor", {.sg = 3, .host = 3, .port = 3, .idVendor = "0abd\n"}, false},
        {"wrong product", {.sg = 4, .host = 4, .port = 4, .idProduct = "7352\n"}, false},
        {"disk, not authoring", {.sg = 5, .host = 5, .port = 5, .type = "0\n"}, false},
        {"garbage type", {.sg = 6, .host = 6, .port = 6, .type = "five\n"}, false},
        {"no type file", {.sg = 7, .host = 7, .port = 7, .type = std::nullopt}, false},
        {"no product id file", {.sg = 8, .host = 8, .port = 8, .idProduct = std::nullopt}, false},
        {"id out of range", {.sg = 9, .host = 9, .port = 9, .idVendor = "10abc\n"}, false},
        {"no model, no block device", {.sg = 10, .host = 10, .port = 10, .model = std::nullopt, .sr = std::nullopt}, true},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        sys.add(c.device);
        if (c.matches) expected.push_back("sg" + std::to_string(c.device.sg));
    }
    // Sorting as text would give sg1, sg10, sg2.
    EXPECT_EQ(matchingNames(), expected);  // also in number order: sg10 after sg2
    // Listing applies no filter, so the devices that do not match are counted too.
    EXPECT_EQ(listSgDevices(sys.root()).size(), std::size(cases));
}

TEST_F(SysfsScan, WalkStopsAtTheFirstUsbAncestor) {
    // The interface's device lacks ids; the root hub above carries ids of its own, which must
    // not be taken for the cable's.
    sys.add({.sg = 1, .idVendor = std::nullopt, .idProduct = std::nullopt});
    EXPECT_TRUE(findMatchingCables(sys.root(), 0x1d6b, 0x0002).empty());
    sys.add({.sg = 2, .host = 7, .port = 2, .idVendor = "1d6b\n", .idProduct = std::nullopt});
    // This device has the hub's vendor id but no product id. Taking the missing half from the hub
    // would complete 1d6b:0002 and produce a false match.
    EXPECT_TRUE(findMatchingCables(sys.root(), 0x1d6b, 0x0002).empty());
    EXPECT_TRUE(matchingNames().empty());
}

TEST_F(SysfsScan, HostileTreesAreSkippedNotFollowed) {
    // The one sound device, which must still be found among the broken ones.
    sys.add({.sg = 1, .host = 1, .port = 1});
    // A link to itself, a device link into a loop, a device outside the root, odd names,
    // a FIFO where the type should be, and a type file that is a symlink.
    fs::create_directory_symlink("sg20", sys.classLink(20));
    fs::create_directories(dir.path() / "sys/devices/loop");
    // a and b point at each other, so resolving either one fails with ELOOP.
    fs::create_directory_symlink("b", dir.path() / "sys/devices/loop/a");
    fs::create_directory_symlink("a", dir.path() / "sys/devices/loop/b");
    fs::create_directory_symlink("../../devices/loop", sys.classLink(21));
    fs::create_directory_symlink("a", dir.path() / "sys/devices/loop/device");
    fs::create_directories(dir.path() / "outside/6:0:0:0");
    FakeSysfs::write(dir.path() / "outside/6:0:0:0/type", "5\n");
    fs::create_directories(dir.path() / "sys/devices/escape/scsi_generic/sg22");
    // The sg22 folder lies inside the root, but its device link leaves it. The type file out there
    // says 5, so only the location speaks against it.
    fs::create_directory_symlink(dir.path() / "outside/6:0:0:0", dir.path() / "sys/devices/escape/scsi_generic/sg22/device");
    fs::create_directory_symlink("../../devices/escape/scsi_generic/sg22", sys.classLink(22));
    fs::create_directories(sys.root() / "class/scsi_generic/..sg1");
    fs::create_directories(sys.root() / "class/scsi_generic/sgx");

    FakeSgDevice fifo{.sg = 23, .host = 23, .port = 23, .type = std::nullopt};
    sys.add(fifo);
    // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so
    // the scan would hang.
    ASSERT_EQ(::mkfifo((sys.scsiDevice(fifo) / "type").c_str(), 0600), 0);
    FakeSgDevice linked{.sg = 24, .host = 24, .port = 24, .type = std::nullopt};
    sys.add(linked);
    FakeSysfs::write(sys.scsiDevice(linked) / "real_type", "5\n");
    // The target holds a valid 5, so sg24 would be listed if the link were followed.
    fs::create_symlink("real_type", sys.scsiDevice(linked) / "type");

    EXPECT_EQ(matchingNames(), std::vector<std::string>{"sg1"});
    EXPECT_EQ(describeSgDevice(sys.root(), "sg20"), std::nullopt);
    EXPECT_EQ(describeSgDevice(sys.root(), "sg21"), std::nullopt);
    EXPECT_EQ(describeSgDevice(sys.root(), "sg22"), std::nullopt);
    EXPECT_EQ(describeSgDevice(sys.root(), "../sg1"), std::nullopt);
}

TEST_F(SysfsScan, OversizedFilesAreCutAndMissingRootIsEmpty) {
    sys.add({.sg = 1, .model = std::string(100000, 'M')});
    auto found = findMatchingCables(sys.root(), kVendor, kProduct);
    ASSERT_EQ(found.size(), 1u);
    // An overlong model is shortened, and the device still matches.
    EXPECT_LE(found[0].model.size(), 64u);
    sys.add({.sg = 2, .host = 2, .port = 2, .type = "5" + std::string(5000, ' ')});  // a type that never ends
    // Trimming the blanks would leave a valid 5, but a type file this long is refused, so sg2 is
    // missing from the result.
    EXPECT_EQ(matchingNames(), std::vector<std::string>{"sg1"});
    // A missing root gives an empty list, the same as a machine without generic devices.
    EXPECT_TRUE(listSgDevices(dir.path() / "nothing-here").empty());
}
