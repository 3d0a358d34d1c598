// The emulated chip: block checks, poll answers, packet queues, resend, faults, plugging,
// and the same cable reached through its socket server.

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/cable/cable_client.hpp"
#include "platform/cable/cable_server_process.hpp"
#include "platform/cable/cable_server.hpp"
#include "platform/cable/cable_wire.hpp"
#include "platform/cable/emulated_cable.hpp"
#include "platform/cable/emulated_flash.hpp"
#include "platform/cable/hid_sink.hpp"
#include "platform/core/temp_dir.hpp"

namespace plat::cable {
namespace {

using namespace std::chrono_literals;

ScsiCdb block(std::initializer_list<uint8_t> head) {
    ScsiCdb c{};
    size_t i = 0;
    for (uint8_t b : head) c[i++] = b;
    c[14] = 'Q';
    c[15] = 'R';
    return c;
}

const CableMatch kMatch{kDefaultCableVendorId, kDefaultCableProductId};

class CableTest : public ::testing::Test {
public:
    FakeClock clock;
    std::shared_ptr<EmulatedCable> cable;
    std::unique_ptr<ScsiChannel> end[2];

    void make(CableConfig config = {}) {
        config.clock = &clock;
        cable = std::make_shared<EmulatedCable>(config);
    }
    void open(int e) {
        EmulatedCableDiscovery d(cable, e);
        auto devices = d.enumerate(kMatch);
        ASSERT_TRUE(devices.ok());
        ASSERT_EQ(devices->size(), 1u);
        auto ch = d.openExclusive(devices->front());
        ASSERT_TRUE(ch.ok());
        end[e] = std::move(*ch);
    }
    void openBoth(CableConfig config = {}) {
        make(config);
        open(0);
        open(1);
        poll(0);
        poll(1);
    }
    ScsiOutcome run(int e, const ScsiCdb& c, ScsiDirection d, std::span<uint8_t> b) {
        return end[e]->execute(c, d, b, 2000ms);
    }
    std::array<uint8_t, 16> pollReply(int e, uint16_t booking = 0) {
        std::array<uint8_t, 16> r{};
        EXPECT_TRUE(run(e, block({0xD8, 0x00, 0x03, uint8_t(booking >> 8), uint8_t(booking)}), ScsiDirection::In, r)
                        .completedGood());
        return r;
    }
    uint8_t poll(int e, uint16_t booking = 0) { return pollReply(e, booking)[0]; }
    std::vector<uint8_t> wire(uint8_t tag) {
        std::vector<uint8_t> w(kWirePacketSize, 0);
        w[0] = tag;
        w[16] = 4;  // data length
        w[20] = tag;
        w[kPayloadSize] = tag;
        w[kPayloadSize + 16] = 4;
        return w;
    }
    ScsiOutcome put(int e, std::vector<uint8_t> w) { return run(e, block({0xD9, 0x2A, 0xFF}), ScsiDirection::Out, w); }
    std::vector<uint8_t> get(int e) {
        std::vector<uint8_t> w(kWirePacketSize, 0xEE);
        EXPECT_TRUE(run(e, block({0xD9, 0x28, 0x64}), ScsiDirection::In, w).completedGood());
        return w;
    }
};

TEST_F(CableTest, StrictChipRefusesMalformedBlocks) {
    openBoth();
    struct Row {
        const char* name;
        ScsiCdb cdb;
        ScsiDirection dir;
        size_t len;
        uint8_t asc;  // 0x20 unknown opcode, 0x24 bad field; 0 accepted
    };
    auto noSignature = block({0xD9, 0x39});
    noSignature[15] = 0;
    auto strayByte = block({0xD9, 0x60, 0x00});
    strayByte[9] = 1;
    const Row rows[] = {
        {"unknown opcode", block({0xC0}), ScsiDirection::None, 0, 0x20},
        {"unknown sub-code", block({0xD9, 0x77}), ScsiDirection::None, 0, 0x20},
        {"no signature", noSignature, ScsiDirection::None, 0, 0x24},
        {"stray byte", strayByte, ScsiDirection::In, 64, 0x24},
        {"wrong length", block({0xD9, 0x60, 0x00}), ScsiDirection::In, 32, 0x24},
        {"wrong direction", block({0xD9, 0x39}), ScsiDirection::In, 1, 0x24},
        {"resend of the other IC", block({0xD8, 0x00, 0x0B}), ScsiDirection::None, 0, 0x24},
        {"device info 12", block({0xF0, 0x00, 0x00}), ScsiDirection::In, 12, 0},
        {"HID with report", block({0xD9, 0x34, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), ScsiDirection::None, 0, 0},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> buf(r.len);
        auto o = run(0, r.cdb, r.dir, buf);
        ASSERT_EQ(o.io, ScsiIoResult::Ok) << r.name;
        if (r.asc == 0) {
            EXPECT_EQ(o.status, scsi_status::kGood) << r.name;
        } else {
            EXPECT_EQ(o.status, scsi_status::kCheckCondition) << r.name;
            EXPECT_EQ(o.sense[0], 0x70) << r.name;
            EXPECT_EQ(o.sense[2], 0x05) << r.name;
            EXPECT_EQ(o.sense[7], 10) << r.name;
            EXPECT_EQ(o.sense[12], r.asc) << r.name;
        }
    }
}

TEST_F(CableTest, PollAnswers) {
    struct Row {
        const char* name;
        std::function<void(CableTest&)> setup;
        uint16_t booking;
        uint8_t state;
        uint16_t count;
    };
    const Row rows[] = {
        {"far host absent", [](CableTest& t) { t.cable->unplug(1); }, 0, 0, 0},
        {"far software closed", [](CableTest& t) { t.end[1].reset(); }, 0, 1, 0},
        {"far software silent", [](CableTest& t) { t.clock.advance(3001ms); }, 0, 1, 0},
        {"far software silenced", [](CableTest& t) { t.cable->silenceSoftware(1, true); }, 0, 1, 0},
        // Any command of the far end counts as its software being heard, not only a poll.
        {"far software busy without polling",
         [](CableTest& t) {
             t.clock.advance(2000ms);
             std::vector<uint8_t> mode(64);
             t.run(1, block({0xD9, 0x60, 0x00}), ScsiDirection::In, mode);
             t.clock.advance(2000ms);
         },
         0, 7, 0},
        {"scripted", [](CableTest& t) { t.cable->scriptPollState(0, 10); }, 0, 10, 0},
        {"packets waiting", [](CableTest& t) { for (int i = 0; i < 3; ++i) t.put(1, t.wire(uint8_t(i))); }, 0, 5, 3},
        {"packets waiting, rejected",
         [](CableTest& t) {
             t.put(1, t.wire(1));
             std::vector<uint8_t> none;
             t.run(0, block({0xD9, 0x39}), ScsiDirection::None, none);
         },
         0, 7, 0},
        {"room for the booking", [](CableTest&) {}, 100, 7, 0},
        {"window nearly full",
         [](CableTest& t) { for (int i = 0; i < 150; ++i) t.put(0, t.wire(1)); },
         100, 6, 0},
    };
    for (const Row& r : rows) {
        openBoth();
        r.setup(*this);
        auto reply = pollReply(0, r.booking);
        EXPECT_EQ(reply[0], r.state) << r.name;
        EXPECT_EQ(uint16_t(reply[1] << 8 | reply[2]), r.count) << r.name;
    }
}

TEST_F(CableTest, PacketsAndResend) {
    openBoth();
    EXPECT_EQ(get(0), std::vector<uint8_t>(kWirePacketSize, 0));  // nothing queued: zeros
    ASSERT_TRUE(put(1, wire(1)).completedGood());
    ASSERT_TRUE(put(1, wire(2)).completedGood());
    auto flip = faultOn(0, 0xD9, 0x28, FaultAction::FlipTail);
    cable->addFault(flip);
    auto damaged = get(0);
    EXPECT_NE(damaged, wire(1));
    std::vector<uint8_t> none;
    ASSERT_TRUE(run(0, block({0xD8, 0x01, 0x0B}), ScsiDirection::None, none).completedGood());
    EXPECT_EQ(get(0), wire(1));  // the clean copy came back first
    EXPECT_EQ(get(0), wire(2));
    EXPECT_TRUE(cable->strictViolations().empty());

    // Stale bytes after the data and a tail that differs are recorded.
    auto stale = wire(3);
    stale[20 + 10] = 1;
    put(1, stale);
    auto badTail = wire(4);
    badTail[kPayloadSize + 1] = 9;
    put(1, badTail);
    EXPECT_EQ(cable->strictViolations().size(), 2u);
}

TEST_F(CableTest, ResendByAskingTheSender) {
    CableConfig config;
    config.resend = ResendPolicy::AskSender;
    openBoth(config);
    put(1, wire(1));
    get(0);
    std::vector<uint8_t> none;
    run(0, block({0xD8, 0x01, 0x0B}), ScsiDirection::None, none);
    EXPECT_EQ(poll(1), 9);
    EXPECT_EQ(cable->queueDepth(0), 0u);
}

TEST_F(CableTest, FullWindowRefusesPuts) {
    CableConfig config;
    config.window = 2;
    openBoth(config);
    put(0, wire(1));
    put(0, wire(2));
    auto o = put(0, wire(3));
    EXPECT_EQ(o.status, scsi_status::kCheckCondition);
    EXPECT_EQ(o.sense[12], 0x86);
    EXPECT_EQ(poll(0, 1), 6);
}

TEST_F(CableTest, FaultsHitByOccurrence) {
    openBoth();
    Fault f;
    f.end = 0;
    f.opcode = 0xD9;
    f.subcode = 0x39;
    f.skip = 1;
    f.every = 2;
    f.count = 2;
    f.action = FaultAction::Sense;
    f.key = 0x09;
    f.asc = 0x87;
    cable->addFault(f);
    std::vector<uint8_t> none;
    std::vector<bool> refused;
    for (int i = 0; i < 8; ++i) refused.push_back(!run(0, block({0xD9, 0x39}), ScsiDirection::None, none).completedGood());
    EXPECT_THAT(refused, ::testing::ElementsAre(false, true, false, true, false, false, false, false));

    auto late = faultOn(0, 0xD9, 0x60, FaultAction::Timeout);
    cable->addFault(late);
    std::vector<uint8_t> buf(64);
    const auto before = clock.now();
    EXPECT_EQ(run(0, block({0xD9, 0x60, 0x00}), ScsiDirection::In, buf).io, ScsiIoResult::Timeout);
    EXPECT_GE(clock.now() - before, 2000ms);

    auto shortRead = faultOn(0, 0xD9, 0x60, FaultAction::ShortTransfer);
    shortRead.residual = 60;
    cable->addFault(shortRead);
    auto o = run(0, block({0xD9, 0x60, 0x00}), ScsiDirection::In, buf);
    EXPECT_TRUE(o.completedGood());
    EXPECT_EQ(o.residual, 60u);
}

// Collects a discovery's events.
struct Events {
    std::mutex m;
    std::condition_variable cv;
    std::vector<CableEvent> got;
    DeviceDiscovery::Callback callback() {
        return [this](const CableEvent& e) {
            std::lock_guard lock(m);
            got.push_back(e);
            cv.notify_all();
        };
    }
    bool waitFor(size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 30s, [&] { return got.size() >= n; });
    }
};

TEST_F(CableTest, PlugUnplugAndPowerLoss) {
    make();
    EmulatedCableDiscovery d(cable, 0);
    Events events;
    auto w = d.watch(kMatch, events.callback());
    ASSERT_TRUE(w.ok());
    ASSERT_EQ(w->present.size(), 1u);
    const std::string first = w->present[0].identity;
    EXPECT_TRUE(d.enumerate({kDefaultCableVendorId, 0x1234})->empty());

    auto ch = d.openExclusive(w->present[0]);
    ASSERT_TRUE(ch.ok());
    EXPECT_EQ(d.openExclusive(w->present[0]).error().code, EBUSY);
    cable->unplug(0);
    cable->plug(0);
    ASSERT_TRUE(events.waitFor(2));
    EXPECT_EQ(events.got[0].kind, CableEventKind::Removed);
    EXPECT_EQ(events.got[0].device.identity, first);
    EXPECT_EQ(events.got[1].kind, CableEventKind::Arrived);
    EXPECT_NE(events.got[1].device.identity, first);  // a new identity at each plug
    std::vector<uint8_t> none;
    EXPECT_EQ((*ch)->execute(block({0xD9, 0x39}), ScsiDirection::None, none, 2000ms).io, ScsiIoResult::NoDevice);

    cable->configure(0, [](EndConfig& e) { e.modeByte = 0x17; });
    auto again = d.openExclusive(events.got[1].device);
    ASSERT_TRUE(again.ok());
    (*again)->execute(block({0xD9, 0x60, 0x01, 0x08}), ScsiDirection::None, none, 2000ms);
    EXPECT_EQ(cable->modeByte(0), 0x08);
    cable->powerLoss();
    ASSERT_TRUE(events.waitFor(3));
    EXPECT_EQ(events.got[2].kind, CableEventKind::Removed);
    EXPECT_EQ(cable->modeByte(0), 0x17);
    w->subscription->cancel();
    cable->plug(0);
    EXPECT_EQ(events.got.size(), 3u);  // nothing after cancel
}

// The computers' HID devices go with the cable: a cut of either end or of the power tells the
// sink of each end once per cut, so that what the device held is let go; a plug tells nothing.
TEST_F(CableTest, ACutTellsBothEndsHidSinksTheDeviceIsGone) {
    struct CountingSink final : HidSink {
        void deliver(const HidRecord&) override {}
        void detached() override { ++gone; }
        int gone = 0;
    };
    struct Case {
        const char* name;
        std::function<void(EmulatedCable&)> cut;
        int gone;
    };
    for (const Case& c : {Case{"near end out", [](EmulatedCable& k) { k.unplug(0); }, 1},
                          Case{"far end out", [](EmulatedCable& k) { k.unplug(1); }, 1},
                          Case{"far end out twice", [](EmulatedCable& k) { k.unplug(1); k.unplug(1); }, 1},
                          Case{"power lost", [](EmulatedCable& k) { k.powerLoss(); }, 1},
                          Case{"plugged back", [](EmulatedCable& k) { k.plug(1); }, 0}}) {
        SCOPED_TRACE(c.name);
        make();
        auto sinks = std::array{std::make_shared<CountingSink>(), std::make_shared<CountingSink>()};
        cable->setHidSink(0, sinks[0]);
        cable->setHidSink(1, sinks[1]);
        c.cut(*cable);
        EXPECT_EQ(sinks[0]->gone, c.gone);
        EXPECT_EQ(sinks[1]->gone, c.gone);
    }
}

class SocketCableTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = privateTempDir("linkdesk-test");
        ASSERT_TRUE(dir.ok());
        path = (*dir / ("cable-" + std::to_string(::getpid()) + ".sock")).string();
        cable = std::make_shared<EmulatedCable>();
        server = std::make_unique<CableServer>(cable);
        ASSERT_TRUE(server->listen(path).ok());
    }
    std::string path;
    std::shared_ptr<EmulatedCable> cable;
    std::unique_ptr<CableServer> server;
};

TEST_F(SocketCableTest, CommandsEventsAndFaultsCrossTheSocket) {
    CableSocketDiscovery near(path), far(path);
    EXPECT_EQ(near.end(), 0);
    EXPECT_EQ(far.end(), 1);
    auto devices = near.enumerate(kMatch);
    ASSERT_TRUE(devices.ok());
    ASSERT_EQ(devices->size(), 1u);
    ASSERT_TRUE(near.unmount(devices->front(), 20s).ok());
    EXPECT_FALSE(cable->mounted(0));
    auto ch = near.openExclusive(devices->front());
    ASSERT_TRUE(ch.ok());
    EXPECT_FALSE(near.openExclusive(devices->front()).ok());

    std::array<uint8_t, 64> info{};
    auto o = (*ch)->execute(block({0xF0, 0x00, 0x00}), ScsiDirection::In, info, 2000ms);
    EXPECT_TRUE(o.completedGood());
    EXPECT_EQ(info[7], 0x09);

    std::vector<uint8_t> packet(kWirePacketSize);
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = uint8_t(i * 7);
    EXPECT_TRUE((*ch)->execute(block({0xD9, 0x2A, 0xFF}), ScsiDirection::Out, packet, 2000ms).completedGood());
    EXPECT_EQ(cable->queueDepth(1), 1u);

    auto control = CableControlClient::connect(path, 0);
    ASSERT_TRUE(control.ok());
    auto f = faultOn(0, 0xD9, 0x39, FaultAction::Sense);
    f.key = 0x09;
    f.asc = 0x91;
    f.ascq = 0x91;
    ASSERT_TRUE((*control)->addFault(f).ok());
    std::vector<uint8_t> none;
    o = (*ch)->execute(block({0xD9, 0x39}), ScsiDirection::None, none, 2000ms);
    EXPECT_EQ(o.status, scsi_status::kCheckCondition);
    EXPECT_EQ(o.sense[13], 0x91);
    EXPECT_EQ(*(*control)->queueDepth(1), 1u);

    Events events;
    auto w = near.watch(kMatch, events.callback());
    ASSERT_TRUE(w.ok());
    ASSERT_EQ(w->present.size(), 1u);
    ASSERT_TRUE((*control)->unplug(0).ok());
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(events.got[0].kind, CableEventKind::Removed);
    EXPECT_EQ((*ch)->execute(block({0xD9, 0x39}), ScsiDirection::None, none, 2000ms).io, ScsiIoResult::NoDevice);
    ASSERT_TRUE((*control)->plug(0).ok());
    ASSERT_TRUE(events.waitFor(2));
    EXPECT_EQ(events.got[1].kind, CableEventKind::Arrived);

    // The server going away takes the cable with it.
    server->stop();
    ASSERT_TRUE(events.waitFor(3));
    EXPECT_EQ(events.got[2].kind, CableEventKind::Removed);
}

TEST_F(SocketCableTest, PowerCycleBringsBothEndsBackUnlessTheChipNoLongerBoots) {
    cable->attachFlash(std::make_shared<EmulatedFlash>(demoFlashConfig(FlashKind::Nor)));
    CableSocketDiscovery near(path);
    Events events;
    auto w = near.watch(kMatch, events.callback());
    ASSERT_TRUE(w.ok());
    auto control = CableControlClient::connect(path, kNoEnd);
    ASSERT_TRUE(control.ok());
    ASSERT_TRUE((*control)->powerCycle().ok());
    ASSERT_TRUE(events.waitFor(2));
    EXPECT_EQ(events.got[0].kind, CableEventKind::Removed);
    EXPECT_EQ(events.got[1].kind, CableEventKind::Arrived);
    auto devices = near.enumerate(kMatch);
    ASSERT_TRUE(devices.ok());
    EXPECT_EQ(devices->size(), 1u);

    // A firmware region that matches no known firmware keeps the chip away.
    FlashConfig bricked = demoFlashConfig(FlashKind::Nor);
    bricked.firmwareVersions = {{std::vector<uint8_t>{0x12, 0x34}, 0x11042000}};
    cable->attachFlash(std::make_shared<EmulatedFlash>(bricked));
    auto r = (*control)->powerCycle();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, ENODEV);
    devices = near.enumerate(kMatch);
    ASSERT_TRUE(devices.ok());
    EXPECT_TRUE(devices->empty());
    w->subscription->cancel();
}

TEST_F(SocketCableTest, MalformedRequestsDropTheConnectionAndFreeItsEnd) {
    {
        auto first = CableControlClient::connect(path);
        ASSERT_TRUE(first.ok());
        EXPECT_EQ((*first)->end(), 0);
        auto second = CableControlClient::connect(path);
        ASSERT_TRUE(second.ok());
        EXPECT_EQ((*second)->end(), 1);
        EXPECT_FALSE(CableControlClient::connect(path).ok());  // both ends taken

        // An out-of-range end in a request ends that connection.
        auto fd = wire::connectUnix(path);
        ASSERT_TRUE(fd.ok());
        ::close(*fd);
        EXPECT_FALSE((*first)->plug(7).ok());
    }
    // Every connection above is gone; both ends are free again.
    std::unique_ptr<CableControlClient> again;
    for (int i = 0; i < 3000 && !again; ++i) {
        auto c = CableControlClient::connect(path);
        if (c.ok() && (*c)->end() == 0) again = std::move(*c);
        else std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(again);
    EXPECT_EQ(again->end(), 0);
}

// A tool that only plugs and unplugs claims no end: both stay free for the links, and the
// requests of a discovery, which need an end, are refused on its connection.
TEST_F(SocketCableTest, AControlConnectionWithoutAnEndLeavesBothEndsFree) {
    auto tool = CableControlClient::connect(path, kNoEnd);
    ASSERT_TRUE(tool.ok());
    EXPECT_EQ((*tool)->end(), -1);
    CableSocketDiscovery near(path), far(path);
    EXPECT_EQ(near.end(), 0);
    EXPECT_EQ(far.end(), 1);
    EXPECT_FALSE((*tool)->enumerate(kMatch).ok());
    EXPECT_FALSE((*tool)->mount("cable:0:1").ok());
    EXPECT_FALSE((*tool)->unmount("cable:0:1", 1s).ok());
    ASSERT_TRUE((*tool)->unplug(1).ok());
    auto none = far.enumerate(kMatch);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    ASSERT_TRUE((*tool)->plug(1).ok());
    // Still usable after the refusals.
    EXPECT_EQ(*(*tool)->queueDepth(0), 0u);
}

// Closing a channel returns once the server has let go of the device, so the next opener
// is never told it is held; checked many times so that a late release would show.
TEST_F(SocketCableTest, AClosedChannelFreesTheDeviceBeforeTheCloseReturns) {
    CableSocketDiscovery near(path, 0);
    auto devices = near.enumerate(kMatch);
    ASSERT_TRUE(devices.ok());
    ASSERT_EQ(devices->size(), 1u);
    for (int i = 0; i < 200; ++i) {
        auto ch = near.openExclusive(devices->front());
        ASSERT_TRUE(ch.ok()) << "open " << i << ": " << ch.error().message;
        ch->reset();
        ASSERT_FALSE(cable->channelOpen(0)) << "close " << i;
    }
}

// A raw channel connection: the shared region it offers must be sealed and as long as it
// claims; a refused one leaves the channel working over the socket, an accepted one carries
// the data phases, and a region-borne execute without a region ends the connection. A reply
// socket handed over likewise must be a socket and then carries every reply.
TEST_F(SocketCableTest, SharedRegionMustBeSealedAndLongEnough) {
    CableSocketDiscovery near(path, 0), far(path, 1);
    auto devices = near.enumerate(kMatch);
    ASSERT_TRUE(devices.ok());
    ASSERT_EQ(devices->size(), 1u);
    auto farDevices = far.enumerate(kMatch);
    ASSERT_TRUE(farDevices.ok());
    ASSERT_EQ(farDevices->size(), 1u);
    auto farChannel = far.openExclusive(farDevices->front());
    ASSERT_TRUE(farChannel.ok());

    auto open = [&] {
        auto fd = wire::connectUnix(path);
        EXPECT_TRUE(fd.ok());
        wire::Writer hello;
        hello.u8(uint8_t(wire::Msg::Hello)).u8(uint8_t(wire::Role::Channel)).u8(0);
        hello.u16(kMatch.vendorId).u16(kMatch.productId).str(devices->front().identity);
        std::vector<uint8_t> body;
        EXPECT_TRUE(wire::sendFrame(*fd, hello));
        EXPECT_TRUE(wire::recvFrame(*fd, body));
        wire::Reader r(body);
        int32_t err = -1;
        EXPECT_TRUE(r.i32(err));
        EXPECT_EQ(err, 0);
        return *fd;
    };
    auto head = [](wire::Msg type, const ScsiCdb& cdb, ScsiDirection dir, uint32_t len) {
        wire::Writer w;
        w.u8(uint8_t(type)).bytes(cdb).u8(uint8_t(dir)).u32(2000).u32(len);
        return w;
    };
    // The server's answer to an attach: its error word.
    auto attach = [&](int fd, int region, uint32_t size) {
        EXPECT_TRUE(wire::sendWithDescriptor(fd, head(wire::Msg::AttachShared, {}, ScsiDirection::None, size).body(), region));
        uint8_t reply[wire::kExecReplyHead];
        EXPECT_TRUE(wire::recvAll(fd, reply));
        wire::Reader r(reply);
        uint8_t io = 0;
        int32_t err = 0;
        r.u8(io);
        r.i32(err);
        return err;
    };
    // Runs one execute; the reply head's error word and data length.
    auto execute = [&](int fd, wire::Msg type, const ScsiCdb& cdb, ScsiDirection dir, std::span<const uint8_t> out,
                       uint32_t len) {
        auto h = head(type, cdb, dir, len);
        std::span<const uint8_t> parts[] = {h.body(), out};
        EXPECT_TRUE(wire::sendAll(fd, parts));
        uint8_t reply[wire::kExecReplyHead];
        if (!wire::recvAll(fd, reply)) return std::optional<uint8_t>();
        wire::Reader r(reply);
        uint8_t io = 0, status = 0;
        int32_t err = 0;
        r.u8(io);
        r.i32(err);
        r.u8(status);
        return std::optional<uint8_t>(status);
    };

    std::vector<uint8_t> packet(kWirePacketSize);
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = uint8_t(i * 13 + 1);
    const int fd = open();
    {
        // Unsealed: its owner could cut it short under the server.
        const int loose = ::memfd_create("loose", MFD_CLOEXEC);
        ASSERT_GE(loose, 0);
        ASSERT_EQ(::ftruncate(loose, off_t(wire::kSharedSize)), 0);
        EXPECT_NE(attach(fd, loose, uint32_t(wire::kSharedSize)), 0);
        ::close(loose);
        // Sealed but shorter than it claims.
        auto small = wire::SharedRegion::create(4096);
        ASSERT_TRUE(small.ok());
        EXPECT_NE(attach(fd, small->fd(), uint32_t(wire::kSharedSize)), 0);
        // Still a working channel, data over the socket.
        auto status = execute(fd, wire::Msg::Execute, block({0xD9, 0x2A, 0xFF}), ScsiDirection::Out, packet, kWirePacketSize);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(cable->queueDepth(1), 1u);
    }
    {
        // Accepted: the next put's data is read from the region.
        auto region = wire::SharedRegion::create(wire::kSharedSize);
        ASSERT_TRUE(region.ok());
        EXPECT_EQ(attach(fd, region->fd(), uint32_t(wire::kSharedSize)), 0);
        std::vector<uint8_t> second(packet.rbegin(), packet.rend());
        std::memcpy(region->bytes().data(), second.data(), second.size());
        auto status = execute(fd, wire::Msg::ExecuteShared, block({0xD9, 0x2A, 0xFF}), ScsiDirection::Out, {},
                              kWirePacketSize);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(cable->queueDepth(1), 2u);
        // Both arrive intact at the far end, whose own channel uses a region of its own.
        for (const auto* want : {&packet, &second}) {
            std::vector<uint8_t> got(kWirePacketSize);
            EXPECT_TRUE((*farChannel)->execute(block({0xD9, 0x28, 0x64}), ScsiDirection::In, got, 2000ms).completedGood());
            EXPECT_EQ(got, *want);
        }
    }
    {
        // A reply socket must be a socket; once one is taken the replies come back on it.
        const int notSocket = ::memfd_create("not-a-socket", MFD_CLOEXEC);
        ASSERT_GE(notSocket, 0);
        EXPECT_NE(attach(fd, notSocket, 0), 0);  // the attach helper reads the answer on `fd`
        ::close(notSocket);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        auto h = head(wire::Msg::AttachReplies, {}, ScsiDirection::None, 0);
        ASSERT_TRUE(wire::sendWithDescriptor(fd, h.body(), pair[1]));
        ::close(pair[1]);
        uint8_t reply[wire::kExecReplyHead];
        ASSERT_TRUE(wire::recvAll(fd, reply));  // the attach itself is answered on the connection
        h = head(wire::Msg::Execute, block({0xD9, 0x2A, 0xFF}), ScsiDirection::Out, kWirePacketSize);
        std::span<const uint8_t> parts[] = {h.body(), packet};
        ASSERT_TRUE(wire::sendAll(fd, parts));
        ASSERT_TRUE(wire::recvAll(pair[0], reply));
        wire::Reader r(reply);
        uint8_t io = 0xFF;
        r.u8(io);
        EXPECT_EQ(io, uint8_t(ScsiIoResult::Ok));
        EXPECT_EQ(cable->queueDepth(1), 1u);
        // The channel's end closes the server's side of the pair: the reader sees it at once.
        timeval bound{30, 0};  // a server that kept the pair open would otherwise hang the test
        ::setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::close(fd);
        uint8_t byte = 0;
        EXPECT_EQ(::recv(pair[0], &byte, 1, 0), 0);
        ::close(pair[0]);
    }

    // A region-borne execute on a channel that never attached one is malformed.
    const int bare = open();
    EXPECT_FALSE(execute(bare, wire::Msg::ExecuteShared, block({0xD9, 0x2A, 0xFF}), ScsiDirection::Out, {}, kWirePacketSize));
    ::close(bare);
}

}  // namespace
}  // namespace plat::cable

namespace plat::cable {
namespace {

// Runs `f` on a thread of its own and says whether it ended within `bound`; the thread is
// joined either way (once `unblock` has run, when it did not end).
bool endsWithin(std::chrono::seconds bound, const std::function<void()>& f, const std::function<void()>& unblock) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t([&] {
        f();
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    bool ended;
    {
        std::unique_lock lock(m);
        ended = cv.wait_for(lock, bound, [&] { return done; });
    }
    if (!ended) unblock();
    t.join();
    return ended;
}

// A client that hands over a reply socket and never reads it: the server's replies fill it
// and its thread blocks in a send. Stopping the server must still end that thread.
TEST_F(SocketCableTest, StopEndsAChannelWhoseRepliesAreNeverRead) {
    CableSocketDiscovery near(path, 0);
    auto devices = near.enumerate(kMatch);
    ASSERT_TRUE(devices.ok());
    ASSERT_EQ(devices->size(), 1u);
    auto fd = wire::connectUnix(path);
    ASSERT_TRUE(fd.ok());
    wire::Writer hello;
    hello.u8(uint8_t(wire::Msg::Hello)).u8(uint8_t(wire::Role::Channel)).u8(0);
    hello.u16(kMatch.vendorId).u16(kMatch.productId).str(devices->front().identity);
    std::vector<uint8_t> body;
    ASSERT_TRUE(wire::sendFrame(*fd, hello));
    ASSERT_TRUE(wire::recvFrame(*fd, body));
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    wire::Writer attach;
    attach.u8(uint8_t(wire::Msg::AttachReplies)).bytes(ScsiCdb{}).u8(0).u32(0).u32(0);
    ASSERT_TRUE(wire::sendWithDescriptor(*fd, attach.body(), pair[1]));
    ::close(pair[1]);
    uint8_t reply[wire::kExecReplyHead];
    ASSERT_TRUE(wire::recvAll(*fd, reply));
    // Packet reads whose 64 KiB answers are never taken: far more than the socket holds.
    wire::Writer get;
    get.u8(uint8_t(wire::Msg::Execute)).bytes(block({0xD9, 0x28, 0x64})).u8(uint8_t(ScsiDirection::In));
    get.u32(2000).u32(uint32_t(kWirePacketSize));
    for (int i = 0; i < 400; ++i) {
        if (::send(*fd, get.body().data(), get.body().size(), MSG_DONTWAIT) < 0) break;
    }
    std::this_thread::sleep_for(100ms);  // the server fills the reply socket meanwhile
    EXPECT_TRUE(endsWithin(20s, [&] { server->stop(); }, [&] { ::close(pair[0]), pair[0] = -1; }));
    if (pair[0] >= 0) ::close(pair[0]);
    ::close(*fd);
}

// An unmount that is never answered holds a control thread for its whole time-out; stopping
// the server ends it.
TEST_F(SocketCableTest, StopEndsAnUnansweredUnmount) {
    cable->setUnmountBehaviour(0, UnmountBehaviour::NoAnswer);
    CableSocketDiscovery near(path, 0);
    auto devices = near.enumerate(kMatch);
    ASSERT_TRUE(devices.ok());
    ASSERT_EQ(devices->size(), 1u);
    std::thread unmount([&] { EXPECT_FALSE(near.unmount(devices->front(), 120s).ok()); });
    std::this_thread::sleep_for(100ms);  // the request reaches the server
    EXPECT_TRUE(endsWithin(20s, [&] { server->stop(); }, [&] { cable->setUnmountBehaviour(0, UnmountBehaviour::Succeed); }));
    unmount.join();
}

// A second server on a served socket is refused and leaves the first one serving; the file
// of a server that is gone (killed, never cleaned up) is taken over.
TEST(CableServerProcess, ASocketInUseIsRefusedAStaleOneReplaced) {
    test::CableServerProcess first;
    ASSERT_TRUE(first.start(LINKDESK_CABLE_SERVER, "in-use"));
    const std::string path = first.path();

    CableServer second(std::make_shared<EmulatedCable>());
    auto refused = second.listen(path);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, EADDRINUSE);
    EXPECT_NE(refused.error().message.find("already in use"), std::string::npos);
    CableSocketDiscovery near(path, 0);
    auto devices = near.enumerate(kMatch);
    ASSERT_TRUE(devices.ok());
    EXPECT_EQ(devices->size(), 1u);  // the first server still answers on its file

    first.kill();
    ASSERT_TRUE(std::filesystem::is_socket(path));  // left behind
    CableServer third(std::make_shared<EmulatedCable>());
    EXPECT_TRUE(third.listen(path).ok());
    third.stop();
}

// A server process that stops answering (here: stopped by a signal) fails a command within
// the command's own time-out and a margin, not after a long fixed receive bound.
TEST(CableServerProcess, AStoppedServerFailsACommandWithinItsTimeOut) {
    test::CableServerProcess server;
    ASSERT_TRUE(server.start(LINKDESK_CABLE_SERVER, "stopped"));
    const std::string path = server.path();

    CableSocketDiscovery near(path, 0);
    auto devices = near.enumerate(kMatch);
    ASSERT_TRUE(devices.ok());
    ASSERT_EQ(devices->size(), 1u);
    auto ch = near.openExclusive(devices->front());
    ASSERT_TRUE(ch.ok());
    std::array<uint8_t, 16> poll{};
    // A running server answers; on a loaded machine its first answer may take longer than the
    // half second the stopped one is given below.
    ASSERT_TRUE((*ch)->execute(block({0xD8, 0x00, 0x03}), ScsiDirection::In, poll, 10s).completedGood());

    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    int stopped = 0;  // every thread of it has stopped once waitpid says so
    ASSERT_EQ(::waitpid(server.pid(), &stopped, WUNTRACED), server.pid());
    ASSERT_TRUE(WIFSTOPPED(stopped));
    const auto start = std::chrono::steady_clock::now();
    auto o = (*ch)->execute(block({0xD8, 0x00, 0x03}), ScsiDirection::In, poll, 500ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(o.io, ScsiIoResult::Timeout);
    EXPECT_LT(took, 30s);  // 0.5 s and the margin; a fixed bound made it 90 s
    // Broken for good: a late reply must never be read as the next command's.
    EXPECT_EQ((*ch)->execute(block({0xD8, 0x00, 0x03}), ScsiDirection::In, poll, 500ms).io, ScsiIoResult::NoDevice);
    ::kill(server.pid(), SIGCONT);
}

}  // namespace
}  // namespace plat::cable
