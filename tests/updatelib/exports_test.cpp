// The shared library's flat functions: the exported set, the uninitialised answers, and a
// probe through an emulated cable served on a socket.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <cstdio>
#include <set>
#include <string>

#include "nand_fixture.hpp"
#include "platform/cable/cable_client.hpp"
#include "platform/cable/cable_server.hpp"
#include "platform/core/temp_dir.hpp"
#include "updatelib/qor_update.h"

namespace {

// Asks nm for the defined dynamic symbols and keeps what follows the last space of each line, so
// "0000 T Qor_Open" gives "Qor_Open". If nm cannot be run the set is empty, which fails the
// comparison with the expected names.
std::set<std::string> exportedNames(const std::string& library) {
    std::set<std::string> out;
    const std::string command = "nm -D --defined-only '" + library + "'";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        const auto space = s.rfind(' ');
        if (space != std::string::npos) out.insert(s.substr(space + 1));
    }
    ::pclose(p);
    return out;
}

TEST(UpdateExports, EachLibraryShowsOnlyItsFlatFunctions) {
    const auto update = exportedNames(UPDATELIB_SO);
    // The comparison is for equality, so an extra export fails just as a missing one does. The
    // mangled name is plat::NotificationCenter::defaultCenter(), through which a program reaches
    // the centre the notifications are posted to.
    const std::set<std::string> expected{"Qor_Initialize", "Qor_Uninitialize", "Qor_ReadDevicesInfo", "Qor_Open",
                                         "Qor_Close", "Qor_RemoteDevOn", "Qor_UpdateIso", "Qor_UpdateFW", "pSDKVerNum",
                                         "_ZN4plat18NotificationCenter13defaultCenterEv"};
    EXPECT_EQ(update, expected);
    const auto link = exportedNames(LINKLIB_SO);
    std::set<std::string> shared;
    for (const auto& n : link) {
        if (update.count(n)) shared.insert(n);
    }
    // Same names, other signatures: why no program links both.
    EXPECT_EQ(shared, (std::set<std::string>{"Qor_Open", "Qor_Close", "Qor_ReadDevicesInfo",
                                             "_ZN4plat18NotificationCenter13defaultCenterEv"}));
}

// Holds while no manager is initialised; the tests below end with Qor_Uninitialize, which brings
// this state back. Most calls answer -6, but Qor_RemoteDevOn answers 1.
TEST(UpdateExports, UninitialisedAnswers) {
    plat::plist::Dict info;
    EXPECT_EQ(Qor_ReadDevicesInfo(&info), -6);
    EXPECT_EQ(Qor_Open(1), -6);
    EXPECT_EQ(Qor_Close(1), -6);
    EXPECT_EQ(Qor_RemoteDevOn(1), 1);
    // The null path is noticed before the missing manager, hence -11 here and -6 on the next line.
    EXPECT_EQ(Qor_UpdateIso(1, nullptr, 0), -11);
    EXPECT_EQ(Qor_UpdateIso(1, "/nowhere.iso", 0), -6);
    EXPECT_EQ(Qor_UpdateFW(1), -6);
    EXPECT_STREQ(pSDKVerNum, "1.0.0.0");
}

TEST(UpdateExports, DefaultManagerProbesACableServedOnASocket) {
    auto dir = plat::privateTempDir("linkdesk-test");
    ASSERT_TRUE(dir.ok());
    // The process id keeps test programs that run at the same time on separate sockets.
    const auto path = *dir / ("update-exports-" + std::to_string(::getpid()) + ".sock");
    auto cable = std::make_shared<plat::cable::EmulatedCable>();
    cable->attachFlash(std::make_shared<plat::cable::EmulatedFlash>(updtest::nandSetup("090101", false, 1).config));
    plat::cable::CableServer server(cable);
    // The server has to listen, and the two environment variables have to be set, before
    // Qor_Initialize makes the default manager that looks for the cable.
    ASSERT_TRUE(server.listen(path).ok());
    ::setenv("LINKDESK_CABLE_SOCKET", path.c_str(), 1);
    ::setenv("LINKDESK_CABLE_END", "0", 1);

    ASSERT_EQ(Qor_Initialize(), 0);
    // Initialising again is no error and leaves the manager usable.
    EXPECT_EQ(Qor_Initialize(), 0);
    plat::plist::Dict info;
    EXPECT_EQ(Qor_ReadDevicesInfo(&info), 1);
    EXPECT_EQ(info["Flash Type"].asString(), "1");
    EXPECT_EQ(info["DevID"].asString(), "1");
    EXPECT_EQ(Qor_Open(1), 0);
    EXPECT_EQ(Qor_Close(1), 0);
    // The file does not exist, yet the answer is the -5 of a device that is not open.
    EXPECT_EQ(Qor_UpdateIso(1, "/nowhere.iso", 0), -5);
    // Done while the server still runs, so the manager can let go of the cable before the socket
    // disappears.
    Qor_Uninitialize();
    EXPECT_EQ(Qor_Open(1), -6);
    server.stop();
    ::unsetenv("LINKDESK_CABLE_SOCKET");
}

// The cable server as a program of its own, with a NAND flash; the library's default manager
// updates it through the socket, and the image reads back through the served drive.
TEST(UpdateExports, UpdatesTheFlashOfACableServerProcess) {
    auto dir = plat::privateTempDir("linkdesk-test");
    ASSERT_TRUE(dir.ok());
    const std::string path = (*dir / ("update-server-" + std::to_string(::getpid()) + ".sock")).string();
    // Carries the server's standard output to the test, which uses the first output as the sign
    // that the server is ready.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    // The child only redirects its output and starts the server program. If that fails it leaves
    // through _exit, so it never runs the rest of the test or the parent's exit handlers.
    if (server == 0) {
        ::dup2(ready[1], STDOUT_FILENO);
        ::close(ready[0]);
        ::execl(LINKDESK_CABLE_SERVER, LINKDESK_CABLE_SERVER, "--socket", path.c_str(), "--flash", "nand",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Stops and collects the server however the test ends, since a failed ASSERT returns from the
    // middle of the function.
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{server};
    ::close(ready[1]);
    char line[512] = {};
    // Blocks until the server writes something. The parent has closed its own write end, so if the
    // server dies early the read returns 0 and the test fails instead of hanging. Reading one byte
    // less than the buffer keeps a terminator.
    ASSERT_GT(::read(ready[0], line, sizeof line - 1), 0);
    ::close(ready[0]);
    ::setenv("LINKDESK_CABLE_SOCKET", path.c_str(), 1);
    ::setenv("LINKDESK_CABLE_END", "0", 1);

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> names;
    auto& center = plat::NotificationCenter::defaultCenter();
    // The empty name accepts notifications of every name, and the object limits them to the
    // burner's.
    const auto id = center.addObserver("", "com.qor.UT.Burner", [&](const plat::Notification& n) {
        // Notifications may come from an update thread while the test waits, so the list is
        // guarded.
        std::lock_guard lock(m);
        names.push_back(n.name);
        cv.notify_all();
    });
    // In this run's own scratch folder: test programs run side by side never share it.
    const std::string image = (*dir / "server-image.iso").string();
    const auto bytes = updtest::pattern(100 * 2048, 42);
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    ASSERT_EQ(Qor_Initialize(), 0);
    plat::plist::Dict info;
    ASSERT_EQ(Qor_ReadDevicesInfo(&info), 1);
    ASSERT_EQ(Qor_Open(1), 0);
    // A 0 means the update was accepted; its end is told by the burningTaskFinished notification
    // awaited below.
    ASSERT_EQ(Qor_UpdateIso(1, image.c_str(), 0), 0);
    {
        std::unique_lock lock(m);
        // The condition is checked before the first wait too, so a notification that came early is
        // not missed.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] {
            return std::find(names.begin(), names.end(), "burningTaskFinished") != names.end();
        }));
    }
    // Comes before the read-back, which opens the same device exclusively.
    Qor_Uninitialize();
    // After this nothing adds to names any more, so it can be read without the lock.
    center.removeObserver(id);
    EXPECT_EQ(std::count(names.begin(), names.end(), "fixVLTableComplete"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "burningFail"), 0);

    // A host reads the disc back through the served drive.
    plat::cable::CableSocketDiscovery discovery(path, 0);
    auto devs = discovery.enumerate({plat::kDefaultCableVendorId, plat::kDefaultCableProductId});
    ASSERT_TRUE(devs.ok() && devs->size() == 1);
    auto ch = discovery.openExclusive(devs->front());
    ASSERT_TRUE(ch.ok());
    std::vector<uint8_t> back(bytes.size());
    // Five reads of 20 blocks each. Command 0x28 is READ(10), with the block number in bytes 2 to
    // 5 and the count in bytes 7 and 8; the two low address bytes are enough for 100 blocks.
    for (uint32_t b = 0; b < 100; b += 20) {
        plat::ScsiCdb cdb{0x28, 0, 0, 0, uint8_t(b >> 8), uint8_t(b), 0, 0, 20};
        auto o = (*ch)->execute(cdb, plat::ScsiDirection::In, std::span<uint8_t>(back).subspan(b * 2048, 20 * 2048),
                                std::chrono::seconds(10));
        ASSERT_TRUE(o.completedGood());
    }
    EXPECT_EQ(back, bytes);
    ::unsetenv("LINKDESK_CABLE_SOCKET");
}

}  // namespace
