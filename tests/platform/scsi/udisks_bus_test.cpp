// The udisks2 exchange against a stand-in service on a private bus: a dbus-daemon of the
// test's own, reached through DBUS_SYSTEM_BUS_ADDRESS, and a small sd-bus service that
// answers as udisks2 does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "fake_sysfs.hpp"
#include "platform/scsi/linux/linux_sysfs_discovery.hpp"
#include "support/scoped_env.hpp"
#include "test_dir.hpp"

using namespace plat;
namespace fs = std::filesystem;

namespace {

constexpr CableMatch kMatch{0x0abc, 0x7351};

// dbus-daemon started for one test and stopped by its pid.
class PrivateBus {
public:
    // On a failure along the way address_ stays empty, which the fixture turns into a skipped
    // test, so a machine without dbus-daemon does not report a failure.
    explicit PrivateBus(const fs::path& dir) {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return;
        int out[2];
        // O_CLOEXEC keeps the original pipe ends out of the daemon. The copy that dup2 makes on
        // descriptor 3 does not inherit the flag, so it survives execl and matches
        // --print-address=3.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        std::string listen = "--address=unix:path=" + (dir / "bus").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 3);
            // The daemon's own messages on stderr would clutter the test output. If /dev/null
            // cannot be opened, stderr is left as it was.
            int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0) ::dup2(quiet, 2);
            ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=3",
                    listen.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char buf[512];
        // Blocks until the daemon prints its address. The parent has closed its own write end
        // first, so when execl fails and the child exits with 127, the read sees end of file and
        // returns 0 instead of hanging.
        ssize_t n = pid_ > 0 ? ::read(out[0], buf, sizeof buf - 1) : -1;
        ::close(out[0]);
        if (n > 0) {
            // The daemon ends the printed address with a newline, which must not reach the
            // environment variable or sd_bus_set_address.
            address_.assign(buf, static_cast<size_t>(n));
            while (!address_.empty() && (address_.back() == '\n' || address_.back() == ' ')) address_.pop_back();
        }
    }
    ~PrivateBus() {
        // The guard matters: pid_ is -1 when no daemon was started, and kill(-1) would signal
        // every process this user may signal. waitpid then reaps the daemon so that no zombie
        // stays behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// How the service replies to Unmount. Unmounted rewrites the mount table and reports success,
// UnmountedButStillListed reports success and leaves the table alone, and Silent sends no reply.
enum class UnmountAnswer { Unmounted, UnmountedButStillListed, Busy, NotAuthorized, NotMounted, Silent };

// The parts of udisks2 that discovery uses.
class FakeUdisks {
public:
    // This and the next three fields are read on the service thread without a lock, so a test sets
    // them before it makes the call that depends on them.
    UnmountAnswer answer = UnmountAnswer::Unmounted;
    bool knowsResolveDevice = true;
    fs::path mountInfo;  // rewritten without the cable's mount on a successful unmount
    // The mount table without the cable's line, written to mountInfo when the answer is Unmounted.
    std::string clean;

    // Guards calls, which the service thread appends to while the test thread reads.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> calls;  // "ResolveDevice <path>", "Unmount <object>", "Mount <object>"

    // Connects as an ordinary bus client, registers the objects and then takes the name. In this
    // order a client that finds the name owned also finds the methods answered. The thread starts
    // last, because an sd_bus object must not be used from two threads at once.
    bool start(const std::string& address) {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
            sd_bus_start(bus_) < 0)
            return false;
        // The manager is one fixed object, while the fallback vtable serves the paths below
        // block_devices. That is why unmount() and mount() read the object path from the message.
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager",
                                     kManager, this) < 0 ||
            sd_bus_add_fallback_vtable(bus_, nullptr, "/org/freedesktop/UDisks2/block_devices",
                                       "org.freedesktop.UDisks2.Filesystem", kFilesystem, nullptr, this) < 0 ||
            sd_bus_request_name(bus_, "org.freedesktop.UDisks2", 0) < 0)
            return false;
        thread_ = std::thread([this] {
            while (!stop_) {
                // A positive result means something was processed and more may be queued, so the
                // loop goes straight round. With 0 it sleeps for at most 50000 microseconds, which
                // bounds how long the destructor waits for stop_ to be noticed.
                int r = sd_bus_process(bus_, nullptr);
                if (r < 0) break;
                if (r == 0) sd_bus_wait(bus_, 50'000);
            }
        });
        return true;
    }
    ~FakeUdisks() {
        stop_ = true;
        // The join comes before anything touches silent_ or bus_, since the thread uses both until
        // it ends.
        if (thread_.joinable()) thread_.join();
        for (auto* held : silent_) sd_bus_message_unref(held);
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    bool waitForCall(const std::string& prefix) {
        std::unique_lock lock(m);
        // The predicate is tested before the first wait, so a call recorded earlier counts as
        // well. False means that 20 seconds passed without a match.
        return cv.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const auto& c : calls)
                if (c.rfind(prefix, 0) == 0) return true;
            return false;
        });
    }

private:
    void record(std::string call) {
        std::lock_guard lock(m);
        calls.push_back(std::move(call));
        cv.notify_all();
    }

    static int resolveDevice(sd_bus_message* msg, void* self, sd_bus_error*) {
        auto* f = static_cast<FakeUdisks*>(self);
        // This reply comes before record(), so a service that plays the older version leaves no
        // ResolveDevice entry in calls.
        if (!f->knowsResolveDevice)
            return sd_bus_reply_method_errorf(msg, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
        std::string path;
        if (sd_bus_message_enter_container(msg, 'a', "{sv}") > 0) {
            // Walks the first a{sv} argument entry by entry until enter_container finds no more.
            // The second argument, the options, is left unread.
            while (sd_bus_message_enter_container(msg, 'e', "sv") > 0) {
                const char* key = nullptr;
                sd_bus_message_read(msg, "s", &key);
                if (key && std::string(key) == "path") {
                    const char* value = nullptr;
                    sd_bus_message_read(msg, "v", "s", &value);
                    if (value) path = value;
                } else {
                    // A value under another key still has to be consumed, because exit_container
                    // refuses an entry that was not read to its end.
                    sd_bus_message_skip(msg, "v");
                }
                sd_bus_message_exit_container(msg);
            }
            sd_bus_message_exit_container(msg);
        }
        f->record("ResolveDevice " + path);
        // The number after "ao" is the element count of the array, so an unknown device gets a
        // valid but empty list rather than an error.
        if (path.empty() || !path.ends_with("/sr0")) return sd_bus_reply_method_return(msg, "ao", 0);
        return sd_bus_reply_method_return(msg, "ao", 1, "/org/freedesktop/UDisks2/block_devices/sr0");
    }

    static int unmount(sd_bus_message* msg, void* self, sd_bus_error*) {
        auto* f = static_cast<FakeUdisks*>(self);
        // Recorded before the reply goes out, so a client that has its answer can rely on the
        // entry being in calls.
        f->record(std::string("Unmount ") + sd_bus_message_get_path(msg));
        switch (f->answer) {
        case UnmountAnswer::Unmounted:
            // The table is rewritten before the reply, so a client that rereads it after the
            // answer no longer finds the mount.
            FakeSysfs::write(f->mountInfo, f->clean);
            return sd_bus_reply_method_return(msg, "");
        case UnmountAnswer::UnmountedButStillListed:
            return sd_bus_reply_method_return(msg, "");
        case UnmountAnswer::Busy:
            return sd_bus_reply_method_errorf(msg, "org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy");
        case UnmountAnswer::NotAuthorized:
            return sd_bus_reply_method_errorf(msg, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "not allowed");
        case UnmountAnswer::NotMounted:
            return sd_bus_reply_method_errorf(msg, "org.freedesktop.UDisks2.Error.NotMounted", "not mounted");
        case UnmountAnswer::Silent:
            // The extra reference keeps the call alive after the handler returns; the destructor
            // drops it. Returning 1 tells sd-bus that the call is taken care of, so it sends no
            // error reply of its own and the client is left waiting.
            f->silent_.push_back(sd_bus_message_ref(msg));
            return 1;
        }
        return 1;
    }

    static int mount(sd_bus_message* msg, void* self, sd_bus_error*) {
        static_cast<FakeUdisks*>(self)->record(std::string("Mount ") + sd_bus_message_get_path(msg));
        return sd_bus_reply_method_return(msg, "s", "/media/me/Link Cable");
    }

    // sd-bus keeps a pointer to the table instead of a copy, so it needs static storage. The
    // unprivileged flag opens a method to callers without special rights.
    static constexpr sd_bus_vtable kManager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ResolveDevice", "a{sv}a{sv}", "ao", resolveDevice, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable kFilesystem[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Unmount", "a{sv}", "", unmount, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Mount", "a{sv}", "s", mount, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<sd_bus_message*> silent_;
};

// Member order matters. dir comes first because the others take paths from it, and destruction
// runs backwards: discovery goes first, then the service while its daemon still runs, then the
// daemon, and the folder last.
class UdisksBusTest : public ::testing::Test {
protected:
    TestDir dir;
    FakeSysfs sys{dir.path() / "sys"};
    PrivateBus bus{dir.path()};
    FakeUdisks udisks;
    std::unique_ptr<LinuxSysfsDiscovery> discovery;
    CableDevice cable;
    std::string mountedLine;

    void SetUp() override {
        if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon here";
        // Set before discovery is built, so that its system bus connection leads to the private
        // daemon.
        systemBus.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
        fs::create_directories(dir.path() / "dev");
        udisks.mountInfo = dir.path() / "mountinfo";
        udisks.clean = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
        // A mountinfo line with /dev/sr0 as its source. The mount point is a path the fixture does
        // not create, so a direct umount2 on it has to fail, which RefusalsBecomeErrors relies on.
        mountedLine = "95 22 11:0 / " + (dir.path() / "no-such-mount").string() + " ro - iso9660 /dev/sr0 ro\n";
        FakeSysfs::write(udisks.mountInfo, udisks.clean + mountedLine);
        ASSERT_TRUE(udisks.start(bus.address()));

        sys.add({.sg = 2});
        LinuxDiscoveryOptions o;
        o.sysfsRoot = dir.path() / "sys";
        o.devRoot = dir.path() / "dev";
        o.mountInfo = udisks.mountInfo;
        o.useUdisks = true;
        o.watchUevents = false;
        discovery = std::make_unique<LinuxSysfsDiscovery>(o);
        auto list = discovery->enumerate(kMatch);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 1u);
        cable = list->front();
    }
    // Also runs after a skip in SetUp, when systemBus was not filled; reset() on an empty optional
    // does nothing.
    void TearDown() override { systemBus.reset(); }
    std::optional<ScopedEnv> systemBus;

    // Returns a copy made under the lock, since the service thread may append at any moment.
    std::vector<std::string> calls() {
        std::lock_guard lock(udisks.m);
        return udisks.calls;
    }
};

}  // namespace

TEST_F(UdisksBusTest, UnmountResolvesTheBlockObjectAndAsksItsFileSystem) {
    auto r = discovery->unmount(cable, std::chrono::seconds(20));
    ASSERT_TRUE(r) << r.error().message;
    const std::string devNode = (dir.path() / "dev/sr0").string();
    EXPECT_EQ(calls(), (std::vector<std::string>{"ResolveDevice " + devNode,
                                                 "Unmount /org/freedesktop/UDisks2/block_devices/sr0"}));

    // Not mounted any more: no call at all.
    ASSERT_TRUE(discovery->unmount(cable, std::chrono::seconds(20)));
    EXPECT_EQ(calls().size(), 2u);
}

TEST_F(UdisksBusTest, OlderServiceWithoutResolveDeviceIsAskedByName) {
    // The service now answers ResolveDevice with UnknownMethod, so the object path can no longer
    // come from a reply and has to be formed from the device name sr0.
    udisks.knowsResolveDevice = false;
    ASSERT_TRUE(discovery->unmount(cable, std::chrono::seconds(20)));
    EXPECT_EQ(calls().back(), "Unmount /org/freedesktop/UDisks2/block_devices/sr0");
}

TEST_F(UdisksBusTest, RefusalsBecomeErrors) {
    struct Case {
        UnmountAnswer answer;
        int code;  // 0: any error
    } cases[] = {
        {UnmountAnswer::Busy, EBUSY},
        {UnmountAnswer::NotAuthorized, EACCES},
        {UnmountAnswer::UnmountedButStillListed, EBUSY},
        // udisks2 knows nothing of a mount that mountinfo still lists: umount2 is tried,
        // which cannot unmount a path that is no mount point.
        {UnmountAnswer::NotMounted, 0},
    };
    for (const auto& c : cases) {
        udisks.answer = c.answer;
        auto r = discovery->unmount(cable, std::chrono::seconds(20));
        ASSERT_FALSE(r) << int(c.answer);
        if (c.code) {
            EXPECT_EQ(r.error().code, c.code) << r.error().message;
        }
        EXPECT_FALSE(r.error().message.empty());
    }
}

TEST_F(UdisksBusTest, SilentServiceTimesOut) {
    udisks.answer = UnmountAnswer::Silent;
    // The service holds the call without replying, so the error can only come from the caller's
    // own limit of 300 ms.
    auto r = discovery->unmount(cable, std::chrono::milliseconds(300));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ETIMEDOUT);
}

TEST_F(UdisksBusTest, MountIsAskedForWithoutWaiting) {
    ASSERT_TRUE(discovery->mount(cable));
    // mount() may return before the service thread has seen the message, so the test waits for the
    // entry instead of reading calls() at once.
    EXPECT_TRUE(udisks.waitForCall("Mount /org/freedesktop/UDisks2/block_devices/sr0"));
}
