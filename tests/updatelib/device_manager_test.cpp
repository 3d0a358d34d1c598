// The registry and the export table of the device manager, on a scripted discovery.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "flash_fixture.hpp"

using namespace updtest;

namespace {

// Lets a test play the part of discovery: watch hands the present list to the manager and keeps
// its callback, and arrive and leave then call that callback directly on the calling thread. The
// callback is unset until watch has run, so a manager must be created before either is used.
// openExclusive fails every time, so a device registered through this class can be listed but not
// probed or opened.
class ScriptedDiscovery final : public plat::DeviceDiscovery {
public:
    std::vector<plat::CableDevice> present;
    Callback callback;
    plat::Result<std::vector<plat::CableDevice>> enumerate(const plat::CableMatch&) override { return present; }
    plat::Result<plat::CableWatch> watch(const plat::CableMatch&, Callback cb) override {
        struct None final : plat::CableSubscription {
            void cancel() override {}
        };
        callback = std::move(cb);
        plat::CableWatch w;
        w.subscription = std::make_unique<None>();
        // The devices already there travel in the returned watch and not as Arrived events, which
        // lets the manager announce them as one batch.
        w.present = present;
        return w;
    }
    plat::Result<void> unmount(const plat::CableDevice&, plat::Clock::duration) override { return {}; }
    plat::Result<void> mount(const plat::CableDevice&) override { return {}; }
    plat::Result<std::unique_ptr<plat::ScsiChannel>> openExclusive(const plat::CableDevice&) override {
        // The -2 of the "open refused" row and the empty information dictionary both come from
        // this refusal.
        return plat::Error{EBUSY, "held"};
    }
    void arrive(const std::string& id) { callback({plat::CableEventKind::Arrived, device(id)}); }
    void leave(const std::string& id) { callback({plat::CableEventKind::Removed, device(id)}); }
    // Both ids are the default ones, which the fixture's Info.plist lists, so such a device passes
    // the id check and only its identity tells it from another.
    static plat::CableDevice device(const std::string& id) {
        plat::CableDevice d;
        d.identity = id;
        d.vendorId = plat::kDefaultCableVendorId;
        d.productId = plat::kDefaultCableProductId;
        return d;
    }
};

// Members are destroyed in reverse order: the manager goes first, then the recorder, which still
// needs rig.center to remove its observer. The recorder also exists before the constructor body
// creates the manager, so the plug-in notice of creation is counted.
struct Registry {
    Registry() : rig(plat::cable::FlashConfig{}), rec(rig.center) {
        discovery = std::make_shared<ScriptedDiscovery>();
        discovery->present = {ScriptedDiscovery::device("/sys/devices/usb1/1-1"), ScriptedDiscovery::device("/sys/devices/usb1/1-2")};
        qorupdate::ManagerOptions o;
        o.discovery = discovery;
        o.clock = &rig.clock;
        o.center = &rig.center;
        o.libraryFolder = rig.folder;
        mgr = qorupdate::QorDeviceManager::create(o);
    }
    FlashRig rig;
    Recorder rec;
    std::shared_ptr<ScriptedDiscovery> discovery;
    std::unique_ptr<qorupdate::QorDeviceManager> mgr;
};

TEST(Registry, IdsOnlyIncreaseAndRemovalNeedsTheExactIdentity) {
    Registry r;
    ASSERT_TRUE(r.mgr);
    // Ids follow the order of the present list, starting at 1.
    EXPECT_EQ(r.mgr->deviceIds(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(r.rec.count("Qor_NotifyDevicePlugin"), 1u);  // one batch, one notification

    r.discovery->leave("/sys/devices/usb1/1-");  // a prefix of both
    // An empty identity is a prefix of every identity, so matching by prefix would drop a device
    // here.
    r.discovery->leave("");
    EXPECT_EQ(r.mgr->deviceIds(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(r.rec.count("Qor_NotifyDeviceUnplug"), 0u);

    r.discovery->leave("/sys/devices/usb1/1-1");
    // The second removal finds no such identity any more and posts nothing, which keeps the unplug
    // count at 1.
    r.discovery->leave("/sys/devices/usb1/1-1");
    EXPECT_EQ(r.mgr->deviceIds(), (std::vector<uint32_t>{2}));
    EXPECT_EQ(r.rec.count("Qor_NotifyDeviceUnplug"), 1u);

    // One device is left, with id 2. An id taken from the list size would be 1 + 1 = 2 again; the
    // next unused id is 3.
    r.discovery->arrive("/sys/devices/usb1/1-3");
    EXPECT_EQ(r.mgr->deviceIds(), (std::vector<uint32_t>{2, 3}));  // never a second device 2
    EXPECT_EQ(r.rec.count("Qor_NotifyDevicePlugin"), 2u);
    plat::plist::Dict info;
    // The result is the number of registered devices, 2, even though nothing could be read from
    // them.
    EXPECT_EQ(r.mgr->getDevicesInfo(&info), 2);
    EXPECT_TRUE(info.empty());  // the probe of device 3 could not open it
}

// A device is taken only when its USB interface carries an id of each list; one that does not
// is neither registered nor announced.
TEST(Registry, OnlyDevicesWithBothListedIdsAreTaken) {
    Registry r;
    ASSERT_TRUE(r.mgr);
    // The first row matches both lists; the other two each miss by one in a single id, so neither
    // id is enough alone. The casts are needed because the additions yield int, which may not
    // narrow inside braces.
    struct Row {
        uint16_t vendor, product;
        bool taken;
    } rows[] = {{plat::kDefaultCableVendorId, plat::kDefaultCableProductId, true},
                {plat::kDefaultCableVendorId, uint16_t(plat::kDefaultCableProductId + 1), false},
                {uint16_t(plat::kDefaultCableVendorId + 1), plat::kDefaultCableProductId, false}};
    int n = 0;
    for (const Row& row : rows) {
        // A fresh identity for each row, so that a rejection cannot be put down to a device
        // already known.
        plat::CableDevice d = ScriptedDiscovery::device("/sys/devices/usb2/2-" + std::to_string(++n));
        d.vendorId = row.vendor;
        d.productId = row.product;
        EXPECT_EQ(r.mgr->checkParents(d), row.taken);
        // Counts are taken anew for each row, since an accepted row raises them for the rows after
        // it.
        const size_t before = r.mgr->deviceIds().size(), notes = r.rec.count("Qor_NotifyDevicePlugin");
        // The same device goes through the event path too, which has to agree with what
        // checkParents answered.
        r.discovery->callback({plat::CableEventKind::Arrived, d});
        EXPECT_EQ(r.mgr->deviceIds().size(), before + (row.taken ? 1 : 0));
        EXPECT_EQ(r.rec.count("Qor_NotifyDevicePlugin"), notes + (row.taken ? 1 : 0));
    }
}

TEST(Registry, ExportTable) {
    Registry r;
    struct Row {
        const char* call;
        int result;
    };
    // Devices 1 and 2 are registered and 9 is not. An unknown id gives -7, a known but unopened
    // one -5, and a null path -11 on a known id. checkRemoteDev answers 1 for both unknown and
    // closed devices, and closing a closed device succeeds with 0.
    const Row rows[] = {
        {"open unknown", -7},   {"close unknown", -7},  {"remote unknown", 1}, {"iso unknown", -7},
        {"iso no path", -11},   {"fw unknown", -7},     {"iso closed", -5},   {"fw closed", -5},
        {"remote closed", 1},   {"close closed", 0},    {"open refused", -2}, {"info no dict", -2},
    };
    for (const Row& row : rows) {
        // As a std::string, the comparisons below compare text; on the bare pointers they would
        // compare addresses.
        const std::string c = row.call;
        // No row expects 99, so a row whose name matches no branch fails instead of passing by
        // chance.
        int got = 99;
        if (c == "open unknown") got = r.mgr->openQorDevice(9);
        else if (c == "close unknown") got = r.mgr->closeQorDevice(9);
        else if (c == "remote unknown") got = r.mgr->checkRemoteDev(9);
        else if (c == "iso unknown") got = r.mgr->updateIso(9, "/x.iso", false);
        else if (c == "iso no path") got = r.mgr->updateIso(1, nullptr, false);
        else if (c == "fw unknown") got = r.mgr->updateFW(9);
        else if (c == "iso closed") got = r.mgr->updateIso(1, "/x.iso", false);
        else if (c == "fw closed") got = r.mgr->updateFW(1);
        else if (c == "remote closed") got = r.mgr->checkRemoteDev(1);
        else if (c == "close closed") got = r.mgr->closeQorDevice(1);
        else if (c == "open refused") got = r.mgr->openQorDevice(1);
        else if (c == "info no dict") got = r.mgr->getDevicesInfo(nullptr);
        EXPECT_EQ(got, row.result) << c;
    }
}

TEST(Registry, NoIdListsRegisterNothing) {
    FlashRig rig(plat::cable::FlashConfig{});
    // Takes away both id lists the fixture wrote, before the manager is created. The emulated
    // cable stays attached, so the 0 below comes from the missing lists and not from a missing
    // device.
    std::filesystem::remove(rig.folder / "7351DUVAZ.framework" / "Info.plist");
    qorupdate::ManagerOptions o;
    o.discovery = std::make_shared<plat::cable::EmulatedCableDiscovery>(rig.cable, 0);
    o.clock = &rig.clock;
    o.center = &rig.center;
    o.libraryFolder = rig.folder;
    auto mgr = qorupdate::QorDeviceManager::create(o);
    // Missing lists do not make creation fail; the manager exists and simply has no devices.
    ASSERT_TRUE(mgr);
    plat::plist::Dict info;
    EXPECT_EQ(mgr->getDevicesInfo(&info), 0);
    EXPECT_TRUE(info.empty());
}

TEST(Registry, InformationDictionaryOfAProbedChip) {
    auto config = plat::cable::FlashConfig{};
    config.kind = plat::cable::FlashKind::Nand;
    config.info = chipInfo(0x11041804);
    // The only entry is of type 2, so nothing counts as removable and "RMBlock count" below is
    // "0".
    const Table t = initTable({{2, 100}}, 8192);
    config.initTables = {t, t};
    FlashRig rig(config);
    Recorder rec(rig.center);
    auto mgr = rig.manager();
    ASSERT_TRUE(mgr);
    EXPECT_EQ(rec.count("Qor_NotifyDevicePlugin"), 1u);  // the cable present at creation
    plat::plist::Dict info;
    ASSERT_EQ(mgr->getDevicesInfo(&info), 1);
    EXPECT_EQ(info.at("Flash Type").asString(), "1");
    EXPECT_EQ(info.at("DevID").asString(), "1");
    // initTable puts 'A' + i at every second byte from 61, which gives the 17 letters A to Q.
    EXPECT_EQ(info.at("Serial Num").asString(), "ABCDEFGHIJKLMNOPQ");
    EXPECT_EQ(info.at("VenderID").asString(), std::to_string(plat::kDefaultCableVendorId));
    EXPECT_EQ(info.at("ProductID").asString(), std::to_string(plat::kDefaultCableProductId));
    EXPECT_EQ(info.at("RMBlock count").asString(), "0");
    // Numbers are reported as decimal text: 0x11041804 becomes "285480964".
    EXPECT_EQ(info.at("Firmware Version").asString(), std::to_string(0x11041804));
    const auto* chip = info.at("ChipID").get<plat::plist::Array>();
    ASSERT_TRUE(chip && chip->size() == 12);
    // Each entry is one byte of the chip record in decimal: chipInfo sets byte 2 to 0x73 = 115 and
    // byte 3 to 0x51 = 81, and leaves byte 4 at 0.
    EXPECT_EQ((*chip)[2].asString(), "115");
    EXPECT_EQ((*chip)[3].asString(), "81");
    EXPECT_EQ((*chip)[4].asString(), "0");
    EXPECT_FALSE(rig.cable->channelOpen(0));  // the probe let go of the device
    EXPECT_EQ(mgr->openQorDevice(1), 0);
    EXPECT_TRUE(rig.cable->channelOpen(0));
    // On an open device the answer follows the flash's host state: 1 at the start, 0 once the
    // state is set to 0. A closed device would answer 1 either way.
    EXPECT_EQ(mgr->checkRemoteDev(1), 1);
    rig.flash->setHostState(0);
    EXPECT_EQ(mgr->checkRemoteDev(1), 0);
    EXPECT_EQ(mgr->closeQorDevice(1), 0);
    EXPECT_FALSE(rig.cable->channelOpen(0));
}

}  // namespace

namespace {

// Plug and unplug are handled on the run loop of the thread that made the manager, whatever
// thread the discovery reports them on; a manager gone before its queued event is harmless.
TEST(Registry, PlugEventsRunOnTheRunLoopOfTheInitialisingThread) {
    FlashRig rig{plat::cable::FlashConfig{}};
    auto discovery = std::make_shared<ScriptedDiscovery>();
    plat::RunLoop loop;  // the real clock: its waits are the test's own
    std::thread::id loopThread, noticeThread;
    std::unique_ptr<qorupdate::QorDeviceManager> mgr;
    // Raised on the loop thread and polled from the test, hence atomic. noticeThread is a plain
    // variable and is read only after join.
    std::atomic<int> plugins{0};
    std::atomic<bool> created{false};
    const auto id = rig.center.addObserver("Qor_NotifyDevicePlugin", "", [&](const plat::Notification&) {
        noticeThread = std::this_thread::get_id();
        ++plugins;
    });
    std::thread runner([&] {
        loopThread = std::this_thread::get_id();
        // Creation is posted as a task so that it happens on the loop's thread while the loop
        // runs, which ties the manager to that loop.
        loop.post([&] {
            qorupdate::ManagerOptions o;
            o.discovery = discovery;
            o.clock = &rig.clock;
            o.center = &rig.center;
            o.libraryFolder = rig.folder;
            mgr = qorupdate::QorDeviceManager::create(o);
            // Set last, so a thread that sees true also sees the finished mgr.
            created = true;
        });
        // Nothing is present at creation, so plugins stays 0 and the loop keeps running until the
        // arrival below is handled, or for 30 seconds at most.
        loop.runUntil([&] { return plugins.load() > 0; }, loop.clock().now() + std::chrono::seconds(30));
    });
    while (!created) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(mgr);
    // Needs created to be true: only then has watch stored the callback that arrive calls.
    discovery->arrive("/sys/devices/usb1/1-9");  // from this thread
    runner.join();
    EXPECT_EQ(plugins.load(), 1);
    EXPECT_EQ(noticeThread, loopThread);
    EXPECT_NE(noticeThread, std::this_thread::get_id());
    // An event queued for the loop finds the manager gone by the time the loop runs: dropped.
    discovery->arrive("/sys/devices/usb1/1-10");
    mgr.reset();
    // The loop now runs on the test's own thread. Its condition is never true, so it spends the
    // whole 50 ms working off the queued event.
    loop.runUntil([] { return false; }, loop.clock().now() + std::chrono::milliseconds(50));
    EXPECT_EQ(plugins.load(), 1);
    // The observer refers to locals that are destroyed before rig and its centre, so it has to go
    // first.
    rig.center.removeObserver(id);
}

}  // namespace
