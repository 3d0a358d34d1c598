#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "fake_sysfs.hpp"
#include "platform/core/log.hpp"
#include "platform/scsi/linux/linux_cable_watcher.hpp"
#include "platform/scsi/linux/linux_sg_channel.hpp"
#include "platform/scsi/linux/linux_sysfs_discovery.hpp"
#include "platform/scsi/linux/linux_udisks.hpp"
#include "platform/scsi/linux/linux_uevent.hpp"
#include "test_dir.hpp"

using namespace plat;
namespace fs = std::filesystem;

namespace {

constexpr CableMatch kMatch{0x0abc, 0x7351};
// Generous: only a broken watcher ever waits this long.
constexpr auto kBound = std::chrono::seconds(20);

std::string uevent(const std::string& action, const std::string& devpath, const std::string& subsystem) {
    std::string m = action + "@" + devpath;
    m.push_back('\0');
    for (std::string f : {"ACTION=" + action, "DEVPATH=" + devpath, "SUBSYSTEM=" + subsystem}) {
        m += f;
        m.push_back('\0');
    }
    return m;
}

// Collects the events of one watch.
struct Events {
    std::mutex m;
    std::condition_variable cv;
    std::vector<CableEvent> list;

    DeviceDiscovery::Callback callback() {
        return [this](const CableEvent& e) {
            std::lock_guard lock(m);
            list.push_back(e);
            cv.notify_all();
        };
    }
    bool waitFor(size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, kBound, [&] { return list.size() >= n; });
    }
};

class LinuxDiscoveryTest : public ::testing::Test {
protected:
    TestDir dir;
    FakeSysfs sys{dir.path() / "sys"};
    fs::path devRoot = dir.path() / "dev";
    fs::path mountInfo = dir.path() / "mountinfo";
    LinuxSysfsDiscovery discovery{options()};

    LinuxDiscoveryOptions options() {
        fs::create_directories(dir.path() / "dev");
        std::ofstream(dir.path() / "mountinfo") << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
        LinuxDiscoveryOptions o;
        o.sysfsRoot = dir.path() / "sys";
        o.devRoot = dir.path() / "dev";
        o.mountInfo = dir.path() / "mountinfo";
        o.useUdisks = false;
        o.watchUevents = false;
        return o;
    }

    // A watch fed through a socket pair in place of the kernel's socket.
    int peer = -1;
    std::optional<CableWatch> watching;
    Events events;

    void startWatch(DeviceDiscovery::Callback callback = {}) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
        peer = fds[1];
        auto w = discovery.watchEventSource(kMatch, callback ? std::move(callback) : events.callback(), fds[0], false);
        ASSERT_TRUE(w);
        watching = std::move(w.value());
    }
    void send(const std::string& m) { ASSERT_EQ(::send(peer, m.data(), m.size(), 0), ssize_t(m.size())); }
    void stopWatch() {
        if (watching && watching->subscription) watching->subscription->cancel();
    }
    void TearDown() override {
        stopWatch();
        if (peer >= 0) ::close(peer);
    }

    CableDevice only() {
        auto list = discovery.enumerate(kMatch);
        EXPECT_TRUE(list);
        EXPECT_EQ(list->size(), 1u);
        return list->empty() ? CableDevice{} : list->front();
    }
};

}  // namespace

TEST_F(LinuxDiscoveryTest, EnumerateGivesTheCablesFields) {
    FakeSgDevice device{.sg = 2, .host = 6, .port = 1};
    sys.add(device);
    sys.add({.sg = 3, .host = 7, .port = 2, .idProduct = "7352\n"});
    CableDevice d = only();
    EXPECT_EQ(d.identity, fs::canonical(sys.sgDir(device)).string());
    EXPECT_EQ(d.productName, "Link Cable");
    EXPECT_EQ(d.blockDevice, "sr0");
    EXPECT_EQ(d.genericDevice, "sg2");
    EXPECT_EQ(d.vendorId, 0x0abc);
    EXPECT_EQ(d.productId, 0x7351);

    LinuxSysfsDiscovery nowhere(LinuxDiscoveryOptions{.sysfsRoot = dir.path() / "missing"});
    auto r = nowhere.enumerate(kMatch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENOENT);
}

TEST_F(LinuxDiscoveryTest, OpenExclusiveRefusesWhatIsNotTheCable) {
    FakeSgDevice device{.sg = 2};
    sys.add(device);
    CableDevice d = only();

    // No node at all.
    auto r = discovery.openExclusive(d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENODEV);

    // A regular file and a character device that is not SCSI generic.
    std::ofstream(devRoot / "sg2") << "x";
    r = discovery.openExclusive(d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENODEV);
    fs::remove(devRoot / "sg2");
    fs::create_symlink("/dev/null", devRoot / "sg2");
    r = discovery.openExclusive(d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENODEV);

    // The name now belongs to another device (unplug and replug elsewhere): not ours.
    sys.remove(device);
    sys.add({.sg = 2, .host = 9, .port = 4});
    r = discovery.openExclusive(d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENODEV);
    EXPECT_NE(only().identity, d.identity);
}

TEST_F(LinuxDiscoveryTest, UnmountAndMountPaths) {
    FakeSgDevice device{.sg = 2};
    sys.add(device);
    CableDevice d = only();

    // Not mounted: success without touching anything.
    EXPECT_TRUE(discovery.unmount(d, std::chrono::seconds(20)));
    EXPECT_TRUE(discovery.mount(d));  // nothing was taken away here: nothing to do

    // Mounted somewhere that cannot be unmounted here: the open must fail, with a reason.
    fs::create_directories(dir.path() / "media/Link Cable");
    std::ofstream(mountInfo, std::ios::app) << "95 22 11:0 / " << (dir.path() / "media/Link\\040Cable").string()
                                            << " ro shared:3 - iso9660 /dev/sr0 ro\n";
    auto r = discovery.unmount(d, std::chrono::seconds(20));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());

    // Gone: ENODEV.
    sys.remove(device);
    r = discovery.unmount(d, std::chrono::seconds(20));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENODEV);
}

TEST_F(LinuxDiscoveryTest, WatchReportsArrivalsAndRemovalsByIdentity) {
    FakeSgDevice first{.sg = 2, .host = 6, .port = 1};
    sys.add(first);
    startWatch();
    ASSERT_EQ(watching->present.size(), 1u);
    const std::string firstId = watching->present[0].identity;

    // Garbage and irrelevant events first: they must not disturb what follows.
    send("garbage without a terminator");
    send(std::string("libudev\0\xfe\xed", 10));
    send(uevent("change", "/devices/virtual/net/lo", "net"));

    // A second cable of the same model arrives, and a wrong-id device beside it.
    FakeSgDevice second{.sg = 3, .host = 7, .port = 2};
    sys.add(second);
    sys.add({.sg = 4, .host = 8, .port = 3, .idVendor = "1234\n"});
    send(uevent("add", sys.devpath(second), "scsi_generic"));
    ASSERT_TRUE(events.waitFor(1));

    // The first is unplugged and the same name comes back on another port: one removal of
    // the old identity, one arrival of the new one.
    sys.remove(first);
    FakeSgDevice replug{.sg = 2, .host = 9, .port = 5};
    sys.add(replug);
    send(uevent("remove", sys.devpath(first), "scsi_generic"));
    ASSERT_TRUE(events.waitFor(3));

    stopWatch();
    std::lock_guard lock(events.m);
    ASSERT_EQ(events.list.size(), 3u);
    EXPECT_EQ(events.list[0].kind, CableEventKind::Arrived);
    EXPECT_EQ(events.list[0].device.genericDevice, "sg3");
    EXPECT_EQ(events.list[1].kind, CableEventKind::Removed);
    EXPECT_EQ(events.list[1].device.identity, firstId);
    EXPECT_EQ(events.list[2].kind, CableEventKind::Arrived);
    EXPECT_EQ(events.list[2].device.genericDevice, "sg2");
    EXPECT_NE(events.list[2].device.identity, firstId);
}

TEST_F(LinuxDiscoveryTest, UnreadableSysfsIsNoUnplug) {
    struct {
        std::mutex m;
        std::condition_variable cv;
        bool seen = false;
        bool waitFor() {
            std::unique_lock lock(m);
            return cv.wait_for(lock, kBound, [&] { return seen; });
        }
    } unreadableSeen;
    auto previous = plat::setLogSink([&](std::string_view line) {
        if (line.find("sysfs not readable") == std::string_view::npos) return;
        std::lock_guard lock(unreadableSeen.m);
        unreadableSeen.seen = true;
        unreadableSeen.cv.notify_all();
    });
    struct RestoreSink {
        plat::LogSink previous;
        ~RestoreSink() { plat::setLogSink(std::move(previous)); }
    } restore{std::move(previous)};
    FakeSgDevice first{.sg = 2, .host = 6, .port = 1};
    sys.add(first);
    startWatch();

    // The list of generic devices turns into something unreadable for a while.
    const fs::path list = sys.root() / "class/scsi_generic";
    fs::rename(list, dir.path() / "saved-list");
    FakeSysfs::write(list, "not a folder");
    auto r = discovery.enumerate(kMatch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENOTDIR);
    send(uevent("change", sys.devpath(first), "scsi_generic"));
    // Putting the list back is not one step (remove, then rename), and a folder that is not
    // there at all means no generic devices: a scan in between would rightly see the cable
    // gone. So the list comes back only once the watcher has looked and kept its view.
    ASSERT_TRUE(unreadableSeen.waitFor());

    fs::remove(list);
    fs::rename(dir.path() / "saved-list", list);
    FakeSgDevice second{.sg = 3, .host = 7, .port = 2};
    sys.add(second);
    send(uevent("add", sys.devpath(second), "scsi_generic"));
    ASSERT_TRUE(events.waitFor(1));
    stopWatch();
    std::lock_guard lock(events.m);
    ASSERT_EQ(events.list.size(), 1u);  // no removal and re-arrival of the first
    EXPECT_EQ(events.list[0].kind, CableEventKind::Arrived);
    EXPECT_EQ(events.list[0].device.genericDevice, "sg3");
}

TEST_F(LinuxDiscoveryTest, CancelFromInsideTheCallbackAndFromOutside) {
    std::atomic<CableSubscription*> sub{nullptr};
    auto inner = events.callback();
    startWatch([&](const CableEvent& e) {
        inner(e);
        if (auto* s = sub.load()) s->cancel();  // must not wait for itself
    });
    sub = watching->subscription.get();
    FakeSgDevice a{.sg = 2, .host = 6, .port = 1}, b{.sg = 3, .host = 7, .port = 2};
    sys.add(a);
    sys.add(b);  // two arrivals in one scan: the second is never delivered after cancel
    send(uevent("add", sys.devpath(a), "scsi_generic"));
    ASSERT_TRUE(events.waitFor(1));
    watching->subscription.reset();  // joins the finished thread
    {
        std::lock_guard lock(events.m);
        EXPECT_EQ(events.list.size(), 1u);
    }

    // A watch that never sees an event stops at once when cancelled from outside, and
    // without uevents the snapshot is all there is.
    sys.remove(b);
    auto quiet = discovery.watch(kMatch, [](const CableEvent&) {});
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->present.size(), 1u);
    quiet->subscription->cancel();
    quiet->subscription->cancel();  // twice is harmless
}

TEST(LinuxCableViews, DiffIsByIdentity) {
    auto cable = [](const char* identity) {
        CableDevice d;
        d.identity = identity;
        d.productName = "Link Cable";  // same model: only the identity tells them apart
        return d;
    };
    CableDevice a = cable("/sys/a"), b = cable("/sys/b"), a2 = cable("/sys/a2");
    auto ev = diffCableViews({a, b}, {b, a2});
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, CableEventKind::Removed);
    EXPECT_EQ(ev[0].device.identity, "/sys/a");
    EXPECT_EQ(ev[1].kind, CableEventKind::Arrived);
    EXPECT_EQ(ev[1].device.identity, "/sys/a2");
    EXPECT_TRUE(diffCableViews({a, b}, {b, a}).empty());
}

TEST(LinuxUeventSource, OnlyTheKernelIsBelievedAndOnlyRelevantEventsCount) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
    auto send = [&](const std::string& m) { ASSERT_EQ(::send(fds[1], m.data(), m.size(), 0), ssize_t(m.size())); };
    const std::string add = uevent("add", "/devices/x/scsi_generic/sg2", "scsi_generic");

    send(add);  // from a process, not the kernel: dropped however well-formed
    EXPECT_FALSE(drainUevents(fds[0], true));
    EXPECT_FALSE(drainUevents(fds[0], false));  // and it was consumed

    send("junk");
    send(uevent("change", "/devices/virtual/net/lo", "net"));
    EXPECT_FALSE(drainUevents(fds[0], false));
    send(std::string(linuxscsi::kMaxUeventSize + 100, 'x'));  // truncated on receipt
    send("junk");
    send(add);
    EXPECT_TRUE(drainUevents(fds[0], false));
    EXPECT_FALSE(drainUevents(fds[0], false));  // nothing left
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Udisks, ErrorsClassify) {
    using linuxscsi::UdisksOutcome;
    struct Case {
        int r;
        const char* name;
        UdisksOutcome outcome;
    } cases[] = {
        {-EIO, "org.freedesktop.UDisks2.Error.NotMounted", UdisksOutcome::NotMounted},
        {-EIO, "org.freedesktop.UDisks2.Error.DeviceBusy", UdisksOutcome::Busy},
        {-EIO, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", UdisksOutcome::NotAuthorized},
        {-EIO, "org.freedesktop.UDisks2.Error.Failed", UdisksOutcome::Failed},
        {-EIO, "org.freedesktop.DBus.Error.ServiceUnknown", UdisksOutcome::Unavailable},
        {-EIO, "org.freedesktop.DBus.Error.UnknownObject", UdisksOutcome::Unavailable},
        {-EIO, "org.freedesktop.DBus.Error.NoReply", UdisksOutcome::Timeout},
        {-ETIMEDOUT, nullptr, UdisksOutcome::Timeout},
        {-ENOENT, nullptr, UdisksOutcome::Unavailable},
        {-ECONNREFUSED, nullptr, UdisksOutcome::Unavailable},
        {-EACCES, nullptr, UdisksOutcome::NotAuthorized},
        {-EINVAL, nullptr, UdisksOutcome::Failed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linuxscsi::classifyUdisksError(c.r, c.name), c.outcome) << (c.name ? c.name : "errno") << " " << c.r;
    EXPECT_EQ(linuxscsi::udisksBlockObjectPath("sr0"), "/org/freedesktop/UDisks2/block_devices/sr0");
    EXPECT_EQ(linuxscsi::udisksBlockObjectPath("dm-0"), "/org/freedesktop/UDisks2/block_devices/dm_2d0");
}

TEST(LinuxDiscoverySystem, WatchOnThisMachineStartsAndStops) {
    // The real sysfs and, where the namespace allows it, the kernel's uevent socket; no
    // cable is attached here, so all this shows is a clean start and a prompt stop.
    if (!fs::is_directory("/sys/class")) GTEST_SKIP() << "no sysfs here";
    auto discovery = makeLinuxDiscovery();
    auto w = discovery->watch(kMatch, [](const CableEvent&) {});
    ASSERT_TRUE(w) << w.error().message;
    w->subscription.reset();
}

TEST(LinuxSgChannelTest, ClosedChannelFailsWithoutTouchingTheBuffer) {
    LinuxSgChannel channel(-1, -1);
    std::array<uint8_t, 64> buffer;
    buffer.fill(0xAB);
    ScsiCdb cdb{0xF0, 0x00, 0x00};
    auto o = channel.execute(cdb, ScsiDirection::In, buffer, std::chrono::milliseconds(2000));
    EXPECT_EQ(o.io, ScsiIoResult::Error);
    EXPECT_EQ(o.sysError, EBADF);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.residual, buffer.size());
    EXPECT_EQ(buffer[0], 0xAB);
    o = channel.execute(cdb, ScsiDirection::None, buffer, std::chrono::milliseconds(0));
    EXPECT_EQ(o.residual, 0u);
}
