// Two daemon cores on one emulated cable: each is the other's Mac-family peer.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "daemon_core_fixture.hpp"
#include "link/link_notifications.hpp"

namespace zem::test {
namespace {

namespace fs = std::filesystem;

class TwoCores : public ::testing::Test {
protected:
    void SetUp() override {
        cable = std::make_shared<plat::cable::EmulatedCable>();
        a = std::make_unique<Computer>(cable, 0, "J\u00fcrgen's desk");
        b = std::make_unique<Computer>(cable, 1, "Zo\u00eb");
        ASSERT_TRUE(a->waitConnected());
        ASSERT_TRUE(b->waitConnected());
    }

    static void login(Computer& from, Computer& to) {
        from.core->loginToRemoteWithName(std::nullopt);
        ASSERT_TRUE(from.recorder->waitFor([&] { return from.core->didLoginToRemote(); }));
        ASSERT_TRUE(to.recorder->waitFor([&] { return to.core->remoteDidLogin(); }));
    }

    LogLines log;
    std::shared_ptr<plat::cable::EmulatedCable> cable;
    std::unique_ptr<Computer> a, b;
};

TEST_F(TwoCores, LoginBothWaysSetsPeerIdentityAndAcceptsTheDriveList) {
    login(*a, *b);
    login(*b, *a);
    for (Computer* c : {a.get(), b.get()}) {
        EXPECT_EQ(c->core->remoteOSVersion(), 0x10);
        EXPECT_TRUE(c->core->isReceiveThreadRunning());
    }
    EXPECT_EQ(b->core->remoteLoginName(), "J\u00fcrgen's desk");
    EXPECT_EQ(a->core->remoteLoginName(), "Zo\u00eb");
    // After a login the peer sends its drive list alone; from a Mac-family peer it counts.
    ASSERT_TRUE(a->recorder->waitFor([&] { return !a->recorder->drives.empty(); }));
    const auto drives = a->recorder->get(a->recorder->drives);
    ASSERT_EQ(drives[0].size(), 1u);
    EXPECT_EQ(drives[0][0].volumePath(), "/");
    EXPECT_EQ(drives[0][0].displayName(), "System");
}

// A caller's name longer than the login command holds is cut there, in what the peer hears
// and in the log: a bus caller's megabytes never fill the log.
TEST_F(TwoCores, AnOversizedLoginNameIsCutInWhatIsSentAndLogged) {
    const std::string huge(1 << 20, 'n');
    a->core->loginToRemoteWithName(huge);
    ASSERT_TRUE(b->recorder->waitFor([&] { return b->core->remoteDidLogin(); }));
    EXPECT_EQ(b->core->remoteLoginName(), std::string(255, 'n'));
    ASSERT_TRUE(log.waitForLine("login to remote with name: "));
    for (const auto& line : log.lines()) EXPECT_LT(line.size(), 1000u) << line.substr(0, 80);
}

TEST_F(TwoCores, ListsAFolderOfTheOtherSide) {
    login(*a, *b);
    const fs::path folder = b->files / "shown";
    fs::create_directories(folder / "empty folder");
    std::ofstream(folder / "caf\u00e9.txt") << "nfc";
    std::ofstream(folder / "cafe\u0301-nfd.txt") << "nfd";
    fs::create_symlink("caf\u00e9.txt", folder / "link");

    RemoteListing listing = a->core->fetchRemoteDirectoryContentsAtPathSync(folder.string());
    ASSERT_TRUE(listing.items) << (listing.error ? listing.error->code : -1);
    std::set<std::string> names;
    for (const auto& item : *listing.items) names.insert(item.filename());
    EXPECT_EQ(names, (std::set<std::string>{"caf\u00e9.txt", "caf\u00e9-nfd.txt", "empty folder", "link"}));
    EXPECT_GT(listing.freeSpace, 0);
    for (size_t i = 0; i < listing.items->size(); ++i) {
        const auto& item = (*listing.items)[i];
        if (item.filename() == "empty folder") {
            EXPECT_TRUE(item.isDirectory());
        }
        if (item.filename() == "link") {
            EXPECT_TRUE(listing.rawAttributes[i] & fileattr::kSymbolicLink);
        }
    }

    // The asynchronous form reports through the target; a folder that is not there fails.
    a->core->fetchRemoteDirectoryContentsAtPath((b->files / "missing").string(), a->recorder);
    ASSERT_TRUE(a->recorder->waitFor([&] { return !a->recorder->listings.empty(); }));
    const auto listed = a->recorder->get(a->recorder->listings);
    EXPECT_EQ(listed[0].first, 0u);
    EXPECT_EQ(listed[0].second, (b->files / "missing").string() + ":Query remote directory failed");
}

TEST_F(TwoCores, CreateRenameAndDeleteRemoteItems) {
    login(*a, *b);
    const fs::path f = b->files;
    std::ofstream(f / "taken.txt") << "x";
    std::ofstream(f / "old.txt") << "x";

    EXPECT_EQ(a->core->createRemoteDirectoryAtPath((f / "made" / "deep").string()), std::nullopt);
    EXPECT_TRUE(fs::is_directory(f / "made" / "deep"));

    EXPECT_EQ(a->core->renameRemotePath((f / "old.txt").string(), "new.txt"), std::nullopt);
    EXPECT_TRUE(fs::exists(f / "new.txt"));
    EXPECT_FALSE(fs::exists(f / "old.txt"));

    struct Case {
        std::string path, newName;
        int64_t code;
    };
    for (const Case& c : {Case{(f / "new.txt").string(), "taken.txt", 2},   // target exists
                          Case{(f / "gone.txt").string(), "other.txt", 3},  // source missing
                          Case{(f / "new.txt").string(), "a/b", 123},       // not one name
                          Case{(f / "new.txt").string(), "..", 123}}) {
        SCOPED_TRACE(c.path + " -> " + c.newName);
        auto error = a->core->renameRemotePath(c.path, c.newName);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, kRemoteOperationErrorDomain);
        EXPECT_EQ(error->code, c.code);
    }
    EXPECT_TRUE(fs::exists(f / "taken.txt"));

    EXPECT_EQ(a->core->removeRemoteFileAtPath((f / "new.txt").string()), std::nullopt);
    EXPECT_FALSE(fs::exists(f / "new.txt"));
    EXPECT_EQ(a->core->removeRemoteDirectoryAtPath((f / "made").string()), std::nullopt);
    EXPECT_FALSE(fs::exists(f / "made"));
    EXPECT_TRUE(fs::exists(b->top / "trash" / "files" / "made" / "deep"));  // moved, not erased
    auto missing = a->core->removeRemoteFileAtPath((f / "never-there").string());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, 1);
    EXPECT_EQ(missing->userInfo.at(kLocalizedDescriptionKey),
              plat::plist::Value((f / "never-there").string() + ": no such file or folder on the other computer"));

    // A selection: the second item fails, the third is not touched.
    std::ofstream(f / "one") << "1";
    std::ofstream(f / "three") << "3";
    std::vector<ZEMRemoteFileWrapper> items;
    for (const char* name : {"one", "two", "three"}) {
        auto w = ZEMRemoteFileWrapper::fromPath((f / name).string(), false, false);
        items.push_back(w);
    }
    a->core->removeRemotePaths(items);
    ASSERT_TRUE(a->recorder->waitFor([&] { return !a->recorder->removalsFinished.empty(); }));
    EXPECT_EQ(a->recorder->get(a->recorder->removing), (std::vector<std::string>{"one", "two"}));
    const auto finished = a->recorder->get(a->recorder->removalsFinished);
    ASSERT_TRUE(finished[0]);
    EXPECT_EQ(finished[0]->code, 1);
    EXPECT_FALSE(fs::exists(f / "one"));
    EXPECT_TRUE(fs::exists(f / "three"));
}

TEST_F(TwoCores, ReceiveThreadStopsWhenThePeerLeavesAndRestartsWhenItComesBack) {
    login(*a, *b);
    b.reset();  // the other computer's daemon ends: its link closes
    ASSERT_TRUE(a->recorder->waitFor([&] { return a->recorder->offline >= 1; }));
    ASSERT_TRUE(a->recorder->waitFor([&] { return !a->core->isReceiveThreadRunning(); }));
    EXPECT_EQ(a->core->remoteOSVersion(), 0);
    EXPECT_FALSE(a->core->didLoginToRemote());
    // Refused at once: a silent peer's timeout gives the same code, but only after the
    // answer backstop and with its own message.
    const auto asked = std::chrono::steady_clock::now();
    auto refused = a->core->createRemoteDirectoryAtPath("/tmp/x");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, FileManagerOptions{}.answerBackstop / 2);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, kDeviceDisconnectedCode);
    EXPECT_EQ(refused->userInfo.at(kLocalizedDescriptionKey), plat::plist::Value("Device disconnected"));

    b = std::make_unique<Computer>(cable, 1, "Zo\u00eb again");
    ASSERT_TRUE(b->waitConnected());
    ASSERT_TRUE(a->recorder->waitFor([&] { return a->core->isConnected(); }));
    EXPECT_TRUE(a->core->isReceiveThreadRunning());
    login(*a, *b);
    login(*b, *a);
    EXPECT_EQ(a->core->remoteLoginName(), "Zo\u00eb again");
    RemoteListing listing = a->core->fetchRemoteDirectoryContentsAtPathSync(b->files.string());
    EXPECT_TRUE(listing.items);
}

// Holds the core's event thread in the first "peer active" report it hands on, until let go:
// what a delegate slow to answer does to it.
class EventThreadHold final : public ZEMDirHandleDelegate {
public:
    void fileManagerRemoteAppDidActive() override {
        std::unique_lock lock(mutex_);
        if (held_) return;
        held_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
    }
    bool waitHeld() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kBound, [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false, released_ = false;
};

// The peer's daemon ends and a new one logs in while this core's event thread is still busy:
// the new login is handled on the receive thread before the going of the old daemon is
// handled on the event thread. What the new daemon said of itself (its OS byte, which gives
// the byte order of every later command, and its being logged in) must outlive the late
// handling of the old one's going, or every request of the new one is read in the wrong
// byte order and refused.
TEST_F(TwoCores, APeerThatCameBackAndLoggedInStaysKnownWhenItsGoingIsHandledLate) {
    login(*a, *b);
    auto hold = std::make_shared<EventThreadHold>();
    struct LetGo {
        EventThreadHold& hold;
        ~LetGo() { hold.release(); }
    } letGo{*hold};
    b->core->setDirHandleDelegate(hold);
    const std::string cableObject =
        std::to_string(plat::kDefaultCableVendorId) + "/" + std::to_string(plat::kDefaultCableProductId);
    b->center.post(qor::Qor_NotifyRemoteAppActive, cableObject);
    ASSERT_TRUE(hold->waitHeld());
    const size_t actives = log.count("Get remote app active info");

    a.reset();
    ASSERT_TRUE(log.waitForLine("notify remote app offline"));
    a = std::make_unique<Computer>(cable, 0, "J\u00fcrgen's desk again");
    ASSERT_TRUE(a->waitConnected());
    login(*a, *b);
    hold->release();
    ASSERT_TRUE(log.waitForLine("Get remote app offline info"));
    ASSERT_TRUE(log.waitForLine("Get remote app active info", actives + 1));

    EXPECT_EQ(b->core->remoteOSVersion(), 0x10);
    EXPECT_TRUE(b->core->remoteDidLogin());
    EXPECT_EQ(b->core->remoteLoginName(), "J\u00fcrgen's desk again");
    std::ofstream(b->files / "shown.txt") << "x";
    RemoteListing listing = a->core->fetchRemoteDirectoryContentsAtPathSync(b->files.string());
    ASSERT_TRUE(listing.items);
    EXPECT_EQ(listing.items->size(), 1u);
    EXPECT_EQ(log.count("refused"), 0u);
}

TEST_F(TwoCores, TerminateDemonClosesOnlyAfterTheSlowPeerHandledTheLogout) {
    login(*a, *b);
    // The far end reads the cable slowly (a loaded computer): each of its polls takes 300 ms,
    // so the logout is still in the chip when this end's send queue is already empty.
    plat::cable::Fault slow = plat::cable::faultOn(1, 0xD8, 0x00, plat::cable::FaultAction::Delay, -1);
    slow.delay = std::chrono::milliseconds(300);
    cable->addFault(slow);
    a->core->terminateDemon();
    EXPECT_EQ(b->recorder->get(b->recorder->logouts), 1) << "the link closed before the peer handled the logout";
    EXPECT_FALSE(b->core->remoteDidLogin());
    EXPECT_FALSE(a->core->didLoginToRemote());
}

}  // namespace
}  // namespace zem::test
