// The transporter against the emulated chip: command blocks, executors, start-up and
// shut-down, discovery, and the packet engine's turns driven by hand on a fake clock.

#include <gmock/gmock.h>

#include "link/transporter_fixture.hpp"
#include "platform/scsi/event_pump.hpp"

namespace qor::test {
namespace {

using plat::cable::FaultAction;
using ::testing::ElementsAre;

// Runs each wrapper against the emulated chip and compares the last command block in end 0's log
// byte for byte, along with its direction, length and status. Since only the last block is
// compared, a wrapper may send other commands before it.
TEST_F(TransporterTest, EveryWrapperSendsItsExactBlock) {
    openBoth();
    struct Row {
        const char* name;
        std::function<void(QorTransporter&)> call;
        std::vector<uint8_t> head;
        plat::ScsiDirection dir;
        size_t length;
    };
    using D = plat::ScsiDirection;
    // Numbers go into the blocks high byte first: SetRemoteHostStatus(4, 1000) ends in 03 E8
    // because 1000 is 0x03E8. Some rows share opcode bytes and differ in direction: D8 01 with
    // data coming in is VerifyMPStatus, while without data it sets a status or asks for a resend.
    const std::vector<Row> rows = {
        {"GetFunctionType", [](auto& t) { uint8_t v; t.GetFunctionType(v); }, {0xF0, 0x00, 0x00}, D::In, 64},
        {"GetICVersion", [](auto& t) { uint16_t v; t.GetICVersion(v); }, {0xF0, 0x00, 0x00}, D::In, 12},
        {"GetPhysicalBusType", [](auto& t) { uint16_t v; t.GetPhysicalBusType(v); }, {0xF0, 0x00, 0x02}, D::In, 64},
        {"USBRestart", [](auto& t) { t.USBRestart(); }, {0xF0, 0x05, 0x02, 0x00, 0x0A}, D::None, 0},
        {"NorDetectBound", [](auto& t) { uint8_t v; t.NorDetectBound(v); }, {0xF1, 0x00}, D::In, 2},
        {"NandDetectBound", [](auto& t) { uint8_t v; t.NandDetectBound(v); }, {0xE0, 0x11, 0x00}, D::In, 512},
        {"ReadNorInitTable",
         [](auto& t) {
             // Four blocks of 512 bytes make the 2048 expected as transfer length. The address
             // 0x00010203 has four different bytes, so a swapped byte order would show.
             std::vector<uint8_t> b(4 * 512);
             t.ReadNorInitTable(0x00010203, 4, b);
         },
         {0xE1, 0x03, 0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x04},
         D::In,
         2048},
        {"GetRemoteHostStatus",
         [](auto& t) {
             std::array<uint8_t, 16> r;
             t.GetRemoteHostStatus(100, r);
         },
         {0xD8, 0x00, 0x03, 0x00, 0x64},
         D::In,
         16},
        {"SetRemoteHostStatus", [](auto& t) { t.SetRemoteHostStatus(4, 1000); }, {0xD8, 0x01, 0x04, 0x03, 0xE8}, D::None, 0},
        {"VerifyMPStatus", [](auto& t) { uint8_t v; t.VerifyMPStatus(v); }, {0xD8, 0x01}, D::In, 1},
        {"requestResendPacket (IC 2)", [](auto& t) { t.requestResendPacket(); }, {0xD8, 0x01, 0x0B}, D::None, 0},
        {"RejectRemoteTX", [](auto& t) { t.RejectRemoteTX(); }, {0xD9, 0x39}, D::None, 0},
        {"sendHIDPacket type 2",
         [](auto& t) {
             // The twelve report bytes follow the two opcode bytes and fill the block up to byte
             // 13, right before the signature in bytes 14 and 15.
             const uint8_t r[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
             t.sendHIDPacket(2, std::span<const uint8_t, 12>(r, 12));
         },
         {0xD9, 0x34, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         D::None,
         0},
        {"GetDeviceMode", [](auto& t) { uint8_t v; t.GetDeviceMode(v); }, {0xD9, 0x60, 0x00}, D::In, 64},
        {"SetDeviceMode", [](auto& t) { t.SetDeviceMode(0x18); }, {0xD9, 0x60, 0x01, 0x18}, D::None, 0},
        {"GetGenderStatus", [](auto& t) { uint8_t v; t.GetGenderStatus(v); }, {0xD9, 0x60, 0x02}, D::In, 64},
        {"GetPHY1Alive", [](auto& t) { uint32_t v; t.GetPHY1Alive(v); }, {0xD9, 0x60, 0x04}, D::In, 64},
    };
    for (const Row& r : rows) {
        // Drops the commands of the start-up and of the row before, so a wrapper that sends
        // nothing fails on the empty log instead of matching an older block.
        cable->clearLogs();
        r.call(*t);
        auto log = cable->commandLog(0);
        ASSERT_FALSE(log.empty()) << r.name;
        const auto& last = log.back();
        // The expected block starts as zeros, so bytes between the row's head and the signature
        // must be zero too. A stray value left there by a wrapper fails the comparison.
        plat::ScsiCdb want{};
        std::copy(r.head.begin(), r.head.end(), want.begin());
        want[14] = 'Q';
        want[15] = 'R';
        EXPECT_EQ(last.cdb, want) << r.name;
        EXPECT_EQ(last.direction, r.dir) << r.name;
        EXPECT_EQ(last.length, r.length) << r.name;
        EXPECT_EQ(last.status, plat::scsi_status::kGood) << r.name;  // the strict chip accepted it
    }
}

// With this version on both ends, byte 1 of the resend block is 0x00, where the table above
// expects 0x01 for the default chip. The version has to be set before openBoth, since the cable is
// built from the config.
TEST_F(TransporterTest, ResendRequestFollowsIcVersion) {
    plat::cable::CableConfig config;
    config.ends[0].version = {0x00, 0x08, 0x00, 0x07, 0x00, 0x01};
    config.ends[1].version = config.ends[0].version;
    openBoth(config);
    EXPECT_TRUE(t->requestResendPacket());
    EXPECT_EQ(blocks().back()[1], 0x00);
}

// Gives the chip's fields distinct values, so a getter reading the wrong offset returns something
// visibly different. The variable v is reused on purpose of the check: GetSideType must overwrite
// 0x88 with 0 to pass.
TEST_F(TransporterTest, ReplyFieldsAreReadWhereTheChipPutsThem) {
    plat::cable::CableConfig config;
    config.ends[0].functionType = 0x88;
    config.ends[0].flashType = 2;
    config.ends[0].chipId = 0x1234;
    config.ends[0].speedCode = 0x11;  // end 0 at full speed, end 1 at high speed
    openBoth(config);
    uint8_t v = 0;
    EXPECT_TRUE(t->GetFunctionType(v));
    EXPECT_EQ(v, 0x88);
    EXPECT_TRUE(t->GetSideType(v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(t->GetFlashType(v));
    EXPECT_EQ(v, 0xFF);  // 2 is unknown
    uint16_t bus = 0;
    EXPECT_TRUE(t->GetPhysicalBusType(bus));
    // The 0x11 configured for end 0 is the high byte of the result, so swapped ends would read
    // 0x2011.
    EXPECT_EQ(bus, 0x1120);
    uint16_t version = 0;
    EXPECT_TRUE(t->GetICVersion(version));
    EXPECT_EQ(version, 2);
    EXPECT_EQ(t->chipId(), 0x1234u);
}

// Walks the command executors through a time-out, a missing buffer, a refusal by the chip and a
// closed device. The order matters: the last case shuts the transporter down, after which the
// others could no longer reach the chip.
TEST_F(TransporterTest, ExecutorFailures) {
    openBoth();
    // A time-out is an I/O failure: code 4.
    auto timeout = plat::cable::faultOn(0, 0xD9, 0x60, FaultAction::Timeout);
    cable->addFault(timeout);
    ScsiCommandStatus st;
    std::array<uint8_t, 64> buf{};
    std::span<uint8_t> span(buf);
    EXPECT_FALSE(t->SendSCSICommandReceiveData(vendorCdb({0xD9, 0x60, 0x00}), &span, st));
    EXPECT_EQ(st.qorResult, 4);
    EXPECT_NE(st.ioReturn, 0);

    // No in-buffer: code 4 and nothing sent.
    cable->clearLogs();
    // The time-out above also left code 4 in the status, so it is reset here. Otherwise this check
    // would pass on the old value.
    st = {};
    EXPECT_FALSE(t->SendSCSICommandReceiveData(vendorCdb({0xD9, 0x60, 0x00}), nullptr, st));
    EXPECT_EQ(st.qorResult, 4);
    EXPECT_TRUE(logs.contains("receiveData == NULL"));
    EXPECT_TRUE(cable->commandLog(0).empty());

    // A refused HID report logs the opcode only: the report bytes are keystrokes.
    cable->addFault(senseFault(0xD9, 0x34, 0x05, 0x24, 0x00));
    logs.clear();
    // The two nonzero report bytes are the ones searched for in the log below. If the whole block
    // were dumped on a refusal, they would appear there as "0x04 0x05".
    const uint8_t report[12] = {0, 0, 0x04, 0x05};
    EXPECT_EQ(t->sendHIDPacket(2, std::span<const uint8_t, 12>(report, 12)), 7);
    EXPECT_TRUE(logs.contains("cdb: 0xd9 0x34"));
    EXPECT_FALSE(logs.contains("0x04 0x05"));

    // Not initialised: preset 1 stays and nothing reaches the chip.
    t->UnInitialize();
    cable->clearLogs();
    st = {};
    EXPECT_FALSE(t->SendSCSICommandSendData(vendorCdb({0xD9, 0x39}), {}, st));
    EXPECT_EQ(st.qorResult, 1);
    EXPECT_TRUE(logs.contains("SendSCSICommandReceiveData failed!!! NO Device"));
    EXPECT_TRUE(cable->commandLog(0).empty());
}

// Opening takes the volume away from the system and holds the channel; closing reverses both. The
// notification object is vendor and product id in decimal, joined by a slash: 0x7351 is 29521.
TEST_F(TransporterTest, OpenPostsPluginThenLocalSpeedWithIdsAsObject) {
    makeCable();
    makeTransporter();
    ASSERT_TRUE(t->Initialize());
    EXPECT_THAT(notes.names(), ElementsAre(Qor_NotifyDevicePlugin, Qor_NotifyLocalHighSpeed));
    const std::string object = std::to_string(plat::kDefaultCableVendorId) + "/29521";
    EXPECT_THAT(notes.objects(), ElementsAre(object, object));
    EXPECT_FALSE(cable->mounted(0));
    EXPECT_TRUE(cable->channelOpen(0));
    t->UnInitialize();
    EXPECT_TRUE(cable->mounted(0));  // the device is still there: remounted
    EXPECT_FALSE(cable->channelOpen(0));
}

TEST_F(TransporterTest, PluginGoesOutBeforeTheQueuesAreReady) {
    makeCable();
    makeTransporter();
    // An observer that queues at once sees the link not yet ready: the notice comes as soon
    // as exclusive access is held, and the queues are made after it.
    std::vector<int> queued;
    // Records two numbers while Initialize is still running: the result of SendData, and whether
    // the channel is open as 0 or 1. The expected pair -4 and 1 means that the device is held but
    // packets are still refused.
    center.addObserver(Qor_NotifyDevicePlugin, "", [&](const plat::Notification&) {
        queued.push_back(t->SendData(makePayload(1, 1).data()));
        queued.push_back(int(cable->channelOpen(0)));
    });
    ASSERT_TRUE(t->Initialize());
    EXPECT_THAT(queued, ElementsAre(-4, 1));
    // The packet refused with -4 was dropped, not kept for later, so the queue starts out empty.
    EXPECT_EQ(t->GetSendBufferCount(), 0);
}

// A transporter configured for other ids ignores the cable on its own, yet accepts it when it is
// handed over through setDeviceService. After that the open works as usual.
TEST_F(TransporterTest, SetDeviceServiceTakesACableWithoutAnArrival) {
    makeCable();
    plat::plist::Dict otherIds;
    otherIds["idVendor"] = int64_t(4660);
    otherIds["idProduct"] = int64_t(0x1234);
    makeTransporter(plat::plist::Value(otherIds));
    ASSERT_FALSE(t->isDevicePresent());
    EXPECT_FALSE(t->Initialize());
    EXPECT_TRUE(logs.contains("No device"));

    // Looks the cable up by the ids it really carries, not by those in the plist. The ASSERTs must
    // hold before front() is used below.
    auto found = discovery->enumerate({plat::kDefaultCableVendorId, plat::kDefaultCableProductId});
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->size(), 1u);
    t->setDeviceService(found->front());
    EXPECT_TRUE(t->isDevicePresent());
    EXPECT_EQ(t->productName(), found->front().productName);
    plat::plist::Array list;
    EXPECT_EQ(t->FindAllDevices(list), 1);
    ASSERT_TRUE(t->Initialize());
    EXPECT_TRUE(cable->channelOpen(0));

    // The matching dictionary still describes the configured ids, not those of the cable set by
    // hand. Both ids read as the same number, since 4660 is 0x1234.
    const plat::plist::Dict match = t->QorMatching();
    ASSERT_EQ(match.size(), 1u);
    const plat::plist::Value* props = match.at("IOPropertyMatch").find("idProduct");
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(props->asInt(), 0x1234);
    EXPECT_EQ(match.at("IOPropertyMatch").find("idVendor")->asInt(), 4660);
    EXPECT_EQ(match.at("IOPropertyMatch").find("IOUserClientClass")->asString(),
              std::optional<std::string>("IOUSBInterfaceUserClientV2"));
}

// A missing product id falls back to its default on its own while the given vendor id is kept,
// hence "4660/29521". Without a plist both ids are the defaults, and the emulated cable matches
// again.
TEST_F(TransporterTest, ConfiguredIdsComeFromTheInfoPlist) {
    makeCable();
    plat::plist::Dict onlyVendor;
    onlyVendor["idVendor"] = int64_t(4660);
    makeTransporter(plat::plist::Value(onlyVendor));
    EXPECT_EQ(t->notificationObject(), "4660/29521");
    EXPECT_FALSE(t->isDevicePresent());  // the cable carries other ids: never taken
    plat::plist::Array list;
    EXPECT_EQ(t->FindAllDevices(list), 0);
    EXPECT_TRUE(logs.contains("Read productID from plist error!"));

    // The first transporter has to go before the next is built. A plain assignment would construct
    // the new one while the old one still watched the same cable.
    t.reset();
    makeTransporter(std::nullopt);
    EXPECT_TRUE(logs.contains("Cannot find bundle"));
    EXPECT_EQ(t->notificationObject(), std::to_string(plat::kDefaultCableVendorId) + "/29521");
    EXPECT_TRUE(t->isDevicePresent());
}

// Breaks the open at successive steps: finding the device, its block node, the unmount and
// exclusive access. After each failure no channel is open, no notification was posted and SendData
// still returns -4.
TEST_F(TransporterTest, InitializeFailuresLeaveEverythingAsItWas) {
    struct Row {
        const char* name;
        std::function<void(plat::cable::EmulatedCable&)> setup;
        const char* line;
        // True where the failure comes after a successful unmount, so the volume must be mounted
        // back. False leaves the mount state unchecked; it does not claim that the volume is
        // unmounted.
        bool remounted;
    };
    const Row rows[] = {
        {"no device", [](auto& c) { c.unplug(0); }, "No device", false},
        {"no block node", [](auto& c) { c.configure(0, [](auto& e) { e.blockDevice = ""; }); }, "Find device BSD name failed!", false},
        {"unmount refused",
         [](auto& c) { c.setUnmountBehaviour(0, plat::cable::UnmountBehaviour::Refuse); },
         "Unmount media failed!!!",
         false},
        {"unmount unanswered",
         [](auto& c) { c.setUnmountBehaviour(0, plat::cable::UnmountBehaviour::NoAnswer); },
         "Unmount media failed!!!",
         false},
        {"exclusive busy",
         [](auto& c) { c.setExclusiveBusy(0, true); },
         "Initialize device failed!!! [ObtainExclusive failed]",
         true},
    };
    for (const Row& r : rows) {
        makeCable();
        // The fault is in place before the transporter exists. In the "no device" row it therefore
        // finds no cable from the start, and no unplug notice can disturb the check for an empty
        // notification list.
        r.setup(*cable);
        makeTransporter();
        logs.clear();
        notes.clear();
        // This is fake time, so the unanswered unmount can run through its whole time-out without
        // the test waiting that long.
        const auto before = clock.now();
        EXPECT_FALSE(t->Initialize()) << r.name;
        EXPECT_FALSE(t->isInitialised()) << r.name;
        EXPECT_FALSE(cable->channelOpen(0)) << r.name;
        EXPECT_TRUE(notes.names().empty()) << r.name;
        EXPECT_TRUE(logs.contains(r.line)) << r.name;
        if (r.remounted) {
            EXPECT_TRUE(cable->mounted(0)) << r.name;
        }
        if (std::string(r.name) == "unmount unanswered") {
            EXPECT_GE(clock.now() - before, kUnmountTimeout);
        }
        EXPECT_EQ(t->SendData(makePayload(0, 0).data()), -4) << r.name;
        // Ends this row's transporter while its own cable is still in place; the next row replaces
        // both cable and discovery.
        t.reset();
    }
}

// Wraps a discovery and lets the test add arrivals and removals of other cables.
class ScriptedDiscovery final : public plat::DeviceDiscovery {
public:
    explicit ScriptedDiscovery(std::shared_ptr<plat::DeviceDiscovery> inner) : inner_(std::move(inner)) {}
    plat::Result<std::vector<plat::CableDevice>> enumerate(const plat::CableMatch& m) override {
        return inner_->enumerate(m);
    }
    // Puts a pump between the inner watch and the caller's callback. Events from the real cable
    // and those from inject enter through the same sink, so the transporter cannot tell them
    // apart.
    plat::Result<plat::CableWatch> watch(const plat::CableMatch& m, Callback cb) override {
        auto pump = std::make_unique<plat::CableEventPump>(cb);
        sink_ = pump->sink();
        auto w = inner_->watch(m, [this](const plat::CableEvent& e) { sink_.push(e); });
        // On failure the inner error goes straight back, and the pump made above ends with this
        // scope.
        if (!w) return w;
        // One subscription that owns both the inner watch and the pump, so that the caller's
        // single cancel ends the two together.
        struct Both final : plat::CableSubscription {
            std::unique_ptr<plat::CableSubscription> a;
            std::unique_ptr<plat::CableEventPump> b;
            void cancel() override {
                // The source stops first and the pump second, so the inner watch does not go on
                // feeding a pump that has already been cancelled.
                a->cancel();
                b->cancel();
            }
        };
        auto both = std::make_unique<Both>();
        both->a = std::move(w->subscription);
        both->b = std::move(pump);
        // Replaces the subscription and leaves the rest of the inner watch's result as it was. The
        // inner subscription was moved into the pair before, so it stays alive for as long as the
        // caller keeps this one.
        w->subscription = std::move(both);
        return w;
    }
    plat::Result<void> unmount(const plat::CableDevice& d, plat::Clock::duration t) override {
        return inner_->unmount(d, t);
    }
    plat::Result<void> mount(const plat::CableDevice& d) override {
        // The hook runs before the inner mount, so a test sees the state of the device at the
        // moment the mount is asked for.
        if (onMount) onMount();
        return inner_->mount(d);
    }
    plat::Result<std::unique_ptr<plat::ScsiChannel>> openExclusive(const plat::CableDevice& d) override {
        return inner_->openExclusive(d);
    }
    // Call this after a transporter has been built on this discovery: watch is what connects the
    // sink to a callback.
    void inject(plat::CableEvent e) { sink_.push(std::move(e)); }
    std::function<void()> onMount;

private:
    std::shared_ptr<plat::DeviceDiscovery> inner_;
    plat::CableEventSink sink_;
};

// When no poll thread can be started the open is undone: exclusive access first, so that
// the volume is mounted back onto a device nobody holds.
TEST_F(TransporterTest, AFailedPollThreadStartReleasesTheDeviceBeforeRemounting) {
    makeCable();
    auto scripted = std::make_shared<ScriptedDiscovery>(discovery);
    // Empty means that no mount was asked for, which is a different failure from a mount asked for
    // while the device was still held. The ASSERT on has_value below tells the two apart.
    std::optional<bool> heldAtMount;
    scripted->onMount = [&] { heldAtMount = cable->channelOpen(0); };
    TransporterOptions o;
    o.discovery = scripted;
    o.center = &center;
    o.clock = &clock;
    o.infoPlist = infoPlist();
    // Reports that no thread could be started and does not run the function it was given, so
    // Initialize fails at this late step with the device already open.
    o.startThread = [](std::thread&, std::function<void()>) { return false; };
    t = std::make_unique<QorTransporter>(std::move(o));
    EXPECT_FALSE(t->Initialize());
    ASSERT_TRUE(heldAtMount.has_value());
    EXPECT_FALSE(*heldAtMount);
    EXPECT_TRUE(cable->mounted(0));
    EXPECT_FALSE(t->isInitialised());
    EXPECT_EQ(t->SendData(makePayload(0, 0).data()), -4);
}

// Checks that the transporter follows one particular cable and not just any with the right ids,
// then that pulling this cable ends the link and plugging it in again allows a new open.
TEST_F(TransporterTest, OnlyTheKeptCableIsReleasedAndUnplugEndsTheLink) {
    makeCable();
    auto scripted = std::make_shared<ScriptedDiscovery>(discovery);
    makeTransporter(infoPlist(), scripted);
    ASSERT_TRUE(t->Initialize());
    openPeer();
    notes.clear();

    // A second cable of the same model comes and goes: ignored, and its removal harmless.
    plat::CableDevice other;
    // The identity sets this cable apart from the kept one; its vendor and product ids are the
    // ones the transporter is looking for. A comparison by ids alone would end the link on the
    // removal injected below.
    other.identity = "cable:9:1";
    other.productName = "USB Link Cable";
    other.blockDevice = "sr9";
    other.vendorId = plat::kDefaultCableVendorId;
    other.productId = plat::kDefaultCableProductId;
    scripted->inject({plat::CableEventKind::Arrived, other});
    scripted->inject({plat::CableEventKind::Removed, other});
    // Removing the kept cable: the teardown, then Unplug.
    cable->unplug(0);
    // The removal is handled on another thread, so the test waits for the notice. The list checked
    // next must hold this one entry: the other cable's arrival and removal left none.
    ASSERT_TRUE(notes.waitFor(Qor_NotifyDeviceUnplug));
    EXPECT_THAT(notes.names(), ElementsAre(Qor_NotifyDeviceUnplug));
    EXPECT_FALSE(t->isInitialised());
    EXPECT_FALSE(t->isDevicePresent());
    EXPECT_EQ(t->SendData(makePayload(0, 0).data()), -4);
    std::vector<uint8_t> out;
    EXPECT_EQ(t->ReceiveData(out), -4);

    // Plugged again: a new identity, taken and openable.
    cable->plug(0);
    // Waits in real time, since the arrival comes in on another thread that the fake clock does
    // not drive. 2000 rounds of 5 ms give up after about 10 s.
    for (int i = 0; i < 2000 && !t->isDevicePresent(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(t->isDevicePresent());
    EXPECT_TRUE(t->Initialize());
}

TEST_F(TransporterTest, FindAllDevicesCountsTheListAndTheCable) {
    makeCable();
    makeTransporter();
    // The list starts with an entry of the caller's to show that found cables are appended. The
    // result counts the cable and not the list: it is 1 while the list then holds 2.
    plat::plist::Array list{plat::plist::Value("caller's entry")};
    EXPECT_EQ(t->FindAllDevices(list), 1);  // a cable is present: exactly one entry, result 1
    ASSERT_EQ(list.size(), 2u);
    const auto& d = list[1];
    EXPECT_EQ(d.find(kDeviceProductName)->asString(), "USB Link Cable");
    EXPECT_EQ(d.find(kDeviceProductId)->asInt(), 0x7351);
    EXPECT_EQ(d.find(kDeviceVendorId)->asInt(), plat::kDefaultCableVendorId);
}

TEST_F(TransporterTest, VanTrelEditionTest) {
    struct Row {
        int64_t product;
        uint8_t flash, norBound, nandBound;
        bool failFlashRead;
        bool result;
    };
    // With flash type 0 the NOR bound decides: 0xFF is accepted and 0 refused. With type 1 the
    // NAND bound decides: 0 is accepted and 5 refused. An unknown type, a failed read of the flash
    // type and a product other than 0x8724 or 0x8726 give false.
    const Row rows[] = {
        {0x8724, 0, 0xFF, 0, false, true}, {0x8726, 0, 0x00, 0, false, false}, {0x8726, 1, 0, 0, false, true},
        {0x8724, 1, 0, 5, false, false},   {0x8724, 2, 0xFF, 0, false, false}, {0x8724, 0, 0xFF, 0, true, false},
        {0x7351, 0, 0xFF, 0, false, false},
    };
    for (const Row& r : rows) {
        plat::cable::CableConfig config;
        config.productId = uint16_t(r.product);
        config.ends[0].flashType = r.flash;
        config.ends[0].norBound = r.norBound;
        config.ends[0].nandBound = r.nandBound;
        makeCable(config);
        // The plist must name the row's product as well, or the transporter would not take the
        // cable and Initialize would fail.
        makeTransporter(infoPlist(plat::kDefaultCableVendorId, r.product));
        ASSERT_TRUE(t->Initialize());
        cable->clearLogs();
        // Added after Initialize, so that the fault meets a command sent by the check itself and
        // not one from the start-up.
        if (r.failFlashRead) cable->addFault(senseFault(0xF0, 0x00, 0x05, 0x24, 0x00));
        EXPECT_EQ(t->IsVanTrelDevice(0xFF), r.result) << std::hex << r.product << " flash " << int(r.flash);
        // For a foreign product the answer comes from the id alone, without a single command to
        // the chip.
        if (r.product == 0x7351) {
            EXPECT_TRUE(cable->commandLog(0).empty());
        }
        t.reset();
    }
}

// ---- packet engine ----

TEST_F(TransporterTest, PollStatesPostTheirNotificationsInOrder) {
    struct Row {
        std::vector<uint8_t> states;
        std::vector<std::string> notes;
    };
    // Notices mark changes, not states. In {7, 1} the 7 brings up software, speed and device, and
    // the 1 keeps the device but drops the software, so one AppOffline follows. In {4, 9, 10} the
    // first state reports the far end and the other two add nothing.
    const Row rows[] = {
        {{1}, {Qor_NotifyRemoteDevPlug}},
        {{1, 0}, {Qor_NotifyRemoteDevPlug, Qor_NotifyRemoteDevUnplug}},
        {{7}, {Qor_NotifyRemoteAppActive, Qor_NotifyRemoteHighSpeed, Qor_NotifyRemoteDevPlug}},
        {{7, 1}, {Qor_NotifyRemoteAppActive, Qor_NotifyRemoteHighSpeed, Qor_NotifyRemoteDevPlug, Qor_NotifyRemoteAppOffline}},
        {{7, 16},
         {Qor_NotifyRemoteAppActive, Qor_NotifyRemoteHighSpeed, Qor_NotifyRemoteDevPlug, Qor_NotifyRemoteAppOffline,
          Qor_NotifyRemoteDevUnplug}},
        {{8}, {}},
        {{4, 9, 10}, {Qor_NotifyRemoteAppActive, Qor_NotifyRemoteHighSpeed, Qor_NotifyRemoteDevPlug}},
        {{3}, {Qor_NotifyRemoteAppActive, Qor_NotifyRemoteHighSpeed, Qor_NotifyRemoteDevPlug}},
    };
    for (const Row& r : rows) {
        // A fresh pair for each row, because the notices depend on what the transporter already
        // believes about the far end.
        openBoth();
        for (uint8_t s : r.states) {
            // Replaces the chip's answer to a poll, and the idle turn after it makes that poll.
            // The two calls go in pairs, one for each state.
            cable->scriptPollState(0, s);
            t->ProcessIdleState();
        }
        EXPECT_EQ(notes.names(), r.notes) << "states ending " << int(r.states.back());
        t.reset();
    }
}

TEST_F(TransporterTest, FullSpeedPeerPostsRemoteFullSpeed) {
    plat::cable::CableConfig config;
    // The speed notice follows the far end's speed code: 0x11 on end 1 turns the usual
    // RemoteHighSpeed into RemoteFullSpeed, in the same place in the order.
    config.ends[1].speedCode = 0x11;
    openBoth(config);
    t->ProcessIdleState();
    EXPECT_THAT(notes.names(), ElementsAre(Qor_NotifyRemoteAppActive, Qor_NotifyRemoteFullSpeed, Qor_NotifyRemoteDevPlug));
}

TEST_F(TransporterTest, OfflinePeerEmptiesBothQueues) {
    openBoth();
    t->ProcessIdleState();  // peer active
    // SendData returns the queue length including the new packet, so the three calls give 1, 2 and
    // 3.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(t->SendData(makePayload(i, 1).data()), i + 1);
    peer.reset();  // the far link software goes away
    t->ProcessIdleState();
    EXPECT_EQ(t->GetSendBufferCount(), 0);
    EXPECT_EQ(notes.count(Qor_NotifyRemoteAppOffline), 1u);
    // The software is gone but the cable's far end is still plugged in, so one flag falls and the
    // other stays up.
    EXPECT_FALSE(t->RemoteApStatus());
    EXPECT_TRUE(t->RemoteDevStatus());
}

// Searches from the newest command back for a poll and joins its bytes 3 and 4, high byte first:
// 00 64 gives 100. Without a poll in the log it returns 0xFFFF, which matches none of the bookings
// expected here.
uint16_t bookingOfLastPoll(const std::vector<plat::ScsiCdb>& blocks) {
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        if ((*it)[0] == 0xD8 && (*it)[1] == 0x00 && (*it)[2] == 0x03) return uint16_t((*it)[3] << 8 | (*it)[4]);
    }
    return 0xFFFF;
}

TEST_F(TransporterTest, BookingIsCappedAndYieldsAfterElevenSendTurns) {
    openBoth();
    t->ProcessIdleState();
    // More than one poll may book, so that the cap shows: 150 waiting, 100 booked, 50 left for a
    // later turn.
    for (int i = 0; i < 150; ++i) ASSERT_GT(t->SendData(makePayload(i, 1).data()), 0);
    cable->clearLogs();
    cable->scriptPollState(0, 4);  // a turn that moves nothing
    t->ProcessIdleState();
    EXPECT_EQ(bookingOfLastPoll(blocks()), 100);

    // State 7 puts every booked packet; the rest wait.
    t->ProcessIdleState();
    EXPECT_EQ(t->GetSendBufferCount(), 50);
    EXPECT_EQ(t->GetRegTx(), 0);
    EXPECT_EQ(t->GetContinueTxCount(), 1);

    // Eleven send turns in a row, then one poll books nothing.
    t->SetContinueTxCount(11);
    cable->clearLogs();
    t->ProcessIdleState();
    EXPECT_EQ(bookingOfLastPoll(blocks()), 0);
    EXPECT_EQ(t->GetSendBufferCount(), 50);
}

TEST_F(TransporterTest, PutRefusalsTable) {
    struct Row {
        const char* name;
        uint8_t asc, ascq;
        uint16_t result;
        size_t putsOnChip;     // puts the chip saw
        size_t queuedAfter;    // entries back in the send queue
        bool lastSentAfter;
        size_t dataOut;
    };
    // In the "once" rows the first put is refused and repeated, which makes three puts for two
    // packets. In the others packet 0 gets through and packet 1 is refused: 0x90 puts both back,
    // 0x91 drops both, and 0x86 puts back packet 1 alone. With asc 0x91 the result is the ascq,
    // otherwise the asc.
    const Row rows[] = {
        {"0x87 once", 0x87, 0x00, 0, 3, 0, true, 2},
        {"0x88 once", 0x88, 0x00, 0, 3, 0, true, 2},
        {"0x89 once", 0x89, 0x00, 0, 3, 0, true, 2},
        {"0x90 on the second", 0x91, 0x90, 0x90, 2, 2, true, 1},  // last-sent goes back in front
        {"0x91 on the second", 0x91, 0x91, 0x91, 2, 0, false, 1},
        {"0x86 on the second", 0x86, 0x00, 0x86, 2, 1, true, 1},
    };
    for (const Row& r : rows) {
        openBoth();
        t->ProcessIdleState();
        ASSERT_EQ(t->SendData(makePayload(0, 5).data()), 1);
        ASSERT_EQ(t->SendData(makePayload(1, 5).data()), 2);
        // The row's name chooses which put is refused: "once" means the first, any other name
        // skips one put and hits the second. Keep that word in mind when renaming or adding rows.
        const bool first = std::string(r.name).find("once") != std::string::npos;
        cable->addFault(senseFault(0xD9, 0x2A, 0x09, r.asc, r.ascq, 1, first ? 0 : 1));
        cable->clearLogs();
        notes.clear();
        uint16_t count = 2;
        EXPECT_EQ(t->PutData(count), r.result) << r.name;
        size_t puts = 0;
        for (auto& c : blocks()) puts += c[0] == 0xD9 && c[1] == 0x2A;
        EXPECT_EQ(puts, r.putsOnChip) << r.name;
        EXPECT_EQ(size_t(t->GetSendBufferCount()), r.queuedAfter) << r.name;
        EXPECT_EQ(t->hasLastSent(), r.lastSentAfter) << r.name;
        EXPECT_EQ(notes.count(Qor_NotifyDataOut), r.dataOut) << r.name;
        if (r.result == 0x90) {
            // The resend goes first, then the unsent packet, both at the queue head.
            t->ProcessIdleState();
            peerPoll();
            // Packet 0 reached the chip before the refusal, then went out again as the resend,
            // followed by packet 1. That makes three on the far side, with packet 0 there twice.
            EXPECT_EQ(cable->queueDepth(1), 3u);
            // The three reads run from left to right, so a, b and c hold the packets in the order
            // of arrival. A wire packet is longer than its payload, which is why the comparisons
            // stop at kPayloadSize.
            auto a = peerGet(), b = peerGet(), c = peerGet();
            EXPECT_TRUE(std::equal(a.begin(), a.begin() + kPayloadSize, makePayload(0, 5).begin()));
            EXPECT_TRUE(std::equal(b.begin(), b.begin() + kPayloadSize, makePayload(0, 5).begin()));
            EXPECT_TRUE(std::equal(c.begin(), c.begin() + kPayloadSize, makePayload(1, 5).begin()));
        }
        t.reset();
    }
}

// A chip that keeps refusing puts is tried again after a short pause, not in a tight loop,
// and the burst is logged once rather than once a try.
TEST_F(TransporterTest, PersistentRefusalPausesBetweenTriesAndLogsOnce) {
    openBoth();
    t->SendData(makePayload(0, 7).data());
    // The count of -1 keeps the fault in force for every put, so PutData has to give up by itself.
    cable->addFault(senseFault(0xD9, 0x2A, 0x09, 0x87, 0x00, -1));
    cable->configure(0, [](auto& e) { e.serviceTime = std::chrono::milliseconds(1); });
    logs.clear();
    uint16_t count = 1;
    EXPECT_EQ(t->PutData(count), 0x87);
    size_t puts = 0;
    for (auto& c : blocks()) puts += c[0] == 0xD9 && c[1] == 0x2A;
    EXPECT_GT(puts, 10u);
    // Two seconds at 6 ms a try is roughly 330 puts, well between the bounds. At 1 ms a try it
    // would be about 2000 and fail here.
    EXPECT_LT(puts, 1000u);  // about 2 s over 6 ms a try; without the pause, one per 1 ms
    size_t lines = 0;
    for (auto& l : logs.lines()) lines += l.find("Sense Key") != std::string::npos || l.find("Send Error") != std::string::npos;
    EXPECT_LE(lines, 3u);
    // Giving up does not lose the packet: it is back in the queue for a later turn.
    EXPECT_EQ(t->GetSendBufferCount(), 1);
}

TEST_F(TransporterTest, PersistentRefusalEndsTheTurnWithEntriesInOrder) {
    openBoth();
    t->ProcessIdleState();
    for (int i = 0; i < 3; ++i) t->SendData(makePayload(i, 6).data());
    cable->addFault(senseFault(0xD9, 0x2A, 0x09, 0x87, 0x00, -1));
    // Each refusal costs chip time on the fake clock, so the retry budget runs out.
    cable->configure(0, [](auto& e) { e.serviceTime = std::chrono::milliseconds(100); });
    uint16_t count = 3;
    EXPECT_EQ(t->PutData(count), 0x87);
    EXPECT_EQ(t->GetSendBufferCount(), 3);
    cable->clearFaults();
    // PutData takes the count by reference and may change it, so it is set again before the second
    // call.
    count = 3;
    EXPECT_EQ(t->PutData(count), 0);
    peerPoll();
    for (int i = 0; i < 3; ++i) {
        // The packets must arrive as 0, 1, 2. Had the failed turn put them back in another order,
        // the first read would already differ.
        auto w = peerGet();
        EXPECT_TRUE(std::equal(w.begin(), w.begin() + kPayloadSize, makePayload(i, 6).begin())) << i;
    }
}

TEST_F(TransporterTest, ReceiveTable) {
    struct Row {
        const char* name;
        std::function<void(plat::cable::EmulatedCable&)> fault;
        size_t queued;
        size_t dataIn;
        size_t resendRequests;
    };
    // Builds a row's setup: a fault with the given action on end 0's command that fetches a
    // packet. The action is captured by value, as the inner lambda outlives this call.
    auto get = [](FaultAction a) {
        return [a](plat::cable::EmulatedCable& c) {
            plat::cable::Fault f;
            f.end = 0;
            f.opcode = 0xD9;
            f.subcode = 0x28;
            f.action = a;
            c.addFault(f);
        };
    };
    const Row rows[] = {
        {"good", [](auto&) {}, 1, 1, 0},
        {"header flipped", get(FaultAction::FlipHeader), 0, 0, 1},
        {"tail flipped", get(FaultAction::FlipTail), 0, 0, 1},
        {"short transfer",
         [](auto& c) {
             auto f = plat::cable::faultOn(0, 0xD9, 0x28, FaultAction::ShortTransfer);
             // Reports 4096 bytes as not transferred. An incomplete packet is handled like a
             // damaged one: it is not queued, and one resend is requested.
             f.residual = 4096;
             c.addFault(f);
         },
         0, 0, 1},
        {"resend refused", [&](auto& c) {
             get(FaultAction::FlipHeader)(c);
             plat::cable::Fault f;
             f.end = 0;
             f.opcode = 0xD8;
             f.subcode = 0x01;
             // Refuses resend requests without end, so the count of five in this row is the
             // transporter's own limit.
             f.count = -1;
             f.action = FaultAction::Sense;
             f.key = 0x09;
             f.asc = 0x86;
             c.addFault(f);
         }, 0, 0, 5},
    };
    for (const Row& r : rows) {
        openBoth();
        t->ProcessIdleState();
        peerPut(makePayload(0, 9));
        r.fault(*cable);
        notes.clear();
        cable->clearLogs();
        const auto before = clock.now();
        uint16_t n = 1;
        // The result is 0 in all rows, since a damaged packet does not count as a failed turn. The
        // damage shows in the queue, the missing notice and the resend requests.
        EXPECT_EQ(t->GetData(n), 0) << r.name;
        EXPECT_EQ(t->receiveQueueLength(), r.queued) << r.name;
        EXPECT_EQ(notes.count(Qor_NotifyDataIn), r.dataIn) << r.name;
        size_t resends = 0;
        // Byte 2 marks a resend request. Byte 1 is left out of the comparison because it varies
        // with the chip version.
        for (auto& c : blocks()) resends += c[0] == 0xD8 && c[2] == 0x0B;
        EXPECT_EQ(resends, r.resendRequests) << r.name;
        if (r.resendRequests == 5) {
            // Five requests in at least 250 ms of fake time come to 50 ms apiece on average, so
            // they are spaced out and not sent back to back.
            EXPECT_GE(clock.now() - before, std::chrono::milliseconds(250));
        }
        if (r.resendRequests == 1) {
            // The clean copy came back to the head: the next turn delivers it.
            n = 1;
            EXPECT_EQ(t->GetData(n), 0);
            std::vector<uint8_t> out;
            EXPECT_EQ(t->ReceiveData(out), 0);
            EXPECT_EQ(out, makePayload(0, 9));
        }
        t.reset();
    }
}

TEST_F(TransporterTest, ReceiveStateRunsOneTurnAndLetsSendingStartAgain) {
    struct Row {
        const char* name;
        std::optional<plat::cable::Fault> fault;
        bool ok;
        size_t queued;
        size_t resendRequests;
    };
    // Two packets wait and two are announced. A damaged first one ends the turn with a resend
    // request and nothing queued. A dummy takes one of the two places, which leaves one real
    // packet. A refused fetch is an error of the turn and asks for no resend.
    const Row rows[] = {
        {"good", std::nullopt, true, 2, 0},
        {"header flipped", plat::cable::faultOn(0, 0xD9, 0x28, FaultAction::FlipHeader), true, 0, 1},
        {"dummy first (counts as one)", plat::cable::faultOn(0, 0xD9, 0x28, FaultAction::DummyFirst), true, 1, 0},
        {"get refused", plat::cable::senseOn(0, 0xD9, 0x28, 0x09, 0x86, 0x00), false, 0, 0},
    };
    for (const Row& r : rows) {
        openBoth();
        t->ProcessIdleState();
        peerPut(makePayload(0, 4));
        peerPut(makePayload(1, 4));
        if (r.fault) cable->addFault(*r.fault);
        cable->clearLogs();
        // A nonzero count shows that the receive turn resets it, even when the fetch fails. Left
        // standing, a count that had reached eleven would make the next poll book nothing.
        t->SetContinueTxCount(7);
        t->SetRegRx(2);
        const uint16_t result = t->processReceiveState();
        EXPECT_EQ(result == 0, r.ok) << r.name << " " << result;
        EXPECT_EQ(t->GetContinueTxCount(), 0) << r.name;
        EXPECT_EQ(t->receiveQueueLength(), r.queued) << r.name;
        size_t resends = 0;
        for (auto& c : blocks()) resends += c[0] == 0xD8 && c[2] == 0x0B;
        EXPECT_EQ(resends, r.resendRequests) << r.name;
        t.reset();
    }
}

TEST_F(TransporterTest, DummyStatePausesWithoutTouchingTheChip) {
    openBoth();
    const auto before = clock.now();
    t->processDummyState();
    EXPECT_EQ(clock.now() - before, std::chrono::microseconds(500));
    EXPECT_TRUE(blocks().empty());

    // Poll states that move nothing take that pause instead of polling again at once.
    for (uint8_t state : {uint8_t(4), uint8_t(0x42)}) {
        t->ProcessIdleState();  // the far end is present: both flags are up
        cable->scriptPollState(0, state);
        cable->clearLogs();
        const auto start = clock.now();
        t->ProcessIdleState();
        // A lower bound, unlike the exact check above, because this turn includes a poll as well
        // as the pause.
        EXPECT_GE(clock.now() - start, std::chrono::microseconds(500)) << int(state);
        EXPECT_THAT(opcodes(), ElementsAre("D8 00")) << int(state);
    }
    EXPECT_TRUE(logs.contains("QorRemote_Packet_Size"));
    // 66 is the scripted 0x42 in decimal.
    EXPECT_TRUE(logs.contains("default state: 66"));
}

TEST_F(TransporterTest, DummyIsCountedWithoutNotificationAndHalfZeroIsDamaged) {
    openBoth();
    t->ProcessIdleState();
    // peerPut copies the header to the tail, so an all-zero payload makes a wire packet that is
    // zero throughout, which is what counts as a dummy.
    std::vector<uint8_t> dummy(kPayloadSize, 0);
    peerPut(dummy);
    uint16_t n = 1;
    EXPECT_EQ(t->GetData(n), 0);
    // The dummy used up the one packet asked for, although nothing was queued. Compare the damaged
    // packet below, which leaves n at 1.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(t->receiveQueueLength(), 0u);
    EXPECT_EQ(notes.count(Qor_NotifyDataIn), 0u);

    // Zero head but a nonzero tail is not a dummy: it is damaged and asked for again.
    std::vector<uint8_t> wire(kWirePacketSize, 0);
    // Changes one byte in the tail. The packet is sent raw because peerPut would make tail and
    // header equal.
    wire[kPayloadSize + 3] = 1;
    ASSERT_TRUE(peer->execute(vendorCdb({0xD9, 0x2A, 0xFF}), plat::ScsiDirection::Out, wire, kCommandTimeout)
                    .completedGood());
    cable->clearLogs();
    n = 1;
    EXPECT_EQ(t->GetData(n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(opcodes().back(), "D8 01");  // a resend request
}

TEST_F(TransporterTest, ReceiveStopsAtTheQueueLimit) {
    openBoth();
    t->ProcessIdleState();
    // Each packet is fetched as soon as it is put, which fills the receive queue to one below its
    // limit of 200 without piling packets up in the chip.
    for (int i = 0; i < 199; ++i) {
        peerPut(makePayload(i, 3));
        uint16_t n = 1;
        ASSERT_EQ(t->GetData(n), 0);
    }
    for (int i = 0; i < 3; ++i) peerPut(makePayload(199 + i, 3));
    cable->clearLogs();
    // Asks for three with room for one. The turn stops at 200 without an error, and the other two
    // packets stay in the chip instead of being fetched and lost.
    uint16_t n = 3;
    EXPECT_EQ(t->GetData(n), 0);
    EXPECT_EQ(t->receiveQueueLength(), 200u);
    EXPECT_EQ(cable->queueDepth(0), 2u);
    // Full: the next poll with data waiting refuses the far side's transmission.
    cable->clearLogs();
    t->ProcessIdleState();
    EXPECT_THAT(opcodes(), ::testing::Contains("D9 39"));
    EXPECT_EQ(t->receiveQueueLength(), 200u);
}

TEST_F(TransporterTest, SmallWholeCommandsGoFirst) {
    struct Row {
        uint8_t id;
        uint32_t chunkCount;
        bool endsTurn;
    };
    // A waiting packet cuts the receive turn short when its id is one of these and its chunk count
    // is 1. The last two rows change one condition each: id 0x38 is not among them, and 0x39 in
    // two chunks is not a whole command.
    const Row rows[] = {{0x0F, 1, true}, {0x11, 1, true}, {0x39, 1, true}, {0x38, 1, false}, {0x39, 2, false}};
    for (const Row& r : rows) {
        openBoth();
        t->ProcessIdleState();
        peerPut(makePayload(0, 4));
        peerPut(makePayload(1, 4));
        ASSERT_GT(t->SendData(makePayload(0, 8, 64, r.id, 0, r.chunkCount).data()), 0);
        uint16_t n = 2;
        EXPECT_EQ(t->GetData(n), 0);
        // Two packets were asked for. With a small command waiting, one is fetched and the other
        // stays for a later turn, so that sending gets its chance sooner.
        EXPECT_EQ(t->receiveQueueLength(), r.endsTurn ? 1u : 2u) << std::hex << int(r.id) << " " << r.chunkCount;
        t.reset();
    }
}

TEST_F(TransporterTest, SendQueueRefusesThe201st) {
    openBoth();
    auto p = makePayload(0, 0);
    // No poll thread runs and no turn is driven here, so nothing drains the queue and the returned
    // lengths climb from 1 to 200.
    for (int i = 1; i <= 200; ++i) ASSERT_EQ(t->SendData(p.data()), i);
    EXPECT_EQ(t->SendData(p.data()), -3);
    EXPECT_TRUE(logs.contains("[SDK]Send buffer overrun"));
    EXPECT_EQ(t->GetSendBufferCount(), 200);
    std::vector<uint8_t> out;
    // An open link with nothing received gives -1, distinct from the -4 of a link that is not
    // ready.
    EXPECT_EQ(t->ReceiveData(out), -1);
}

TEST_F(TransporterTest, StateNineResendsTheLastPacketAndTenDropsIt) {
    openBoth();
    t->ProcessIdleState();
    t->SendData(makePayload(0, 2).data());
    t->ProcessIdleState();  // state 7: put
    ASSERT_TRUE(t->hasLastSent());
    cable->scriptPollState(0, 9);
    t->ProcessIdleState();
    // State 9 puts the kept copy back into the send queue but does not send it in the same turn,
    // so one entry is waiting here.
    EXPECT_EQ(t->GetSendBufferCount(), 1);
    cable->scriptPollState(0, 10);
    t->ProcessIdleState();
    EXPECT_FALSE(t->hasLastSent());
}

}  // namespace
}  // namespace qor::test
