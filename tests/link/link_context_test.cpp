// The operations behind the exported functions, on one endpoint with a fake clock: results
// per state, the timed mode, gender and restart sequences, the HID gate, and shut-down
// racing a running command or an unplug.

#include <gmock/gmock.h>

#include <stdexcept>
#include <thread>

#include "link/link_context.hpp"
#include "link/transporter_fixture.hpp"

namespace qor::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

// Drives a LinkContext on end 0 of an emulated cable and compares its results with what reached
// the chip: mode writes, logged commands and HID input. The fixture puts cable and link on one
// fake clock, so the pauses inside a sequence appear as exact gaps between recorded writes. Its
// poll thread stays off unless a test asks for it, which leaves queued packets where they are. The
// traffic test builds its own cable and link instead, because it needs real overlap between
// threads.
class LinkContextTest : public FakeClockCableTest {
protected:
    std::unique_ptr<LinkContext> link;

    void make(plat::cable::CableConfig config = {}, bool pollThread = false) {
        config.clock = &clock;
        cable = std::make_shared<plat::cable::EmulatedCable>(config);
        LinkContextOptions o;
        // The lambda holds its own copy of the shared pointer, so it keeps this cable even after a
        // later make() points the member at a new one.
        o.discovery = [c = cable] { return std::make_shared<plat::cable::EmulatedCableDiscovery>(c, 0); };
        o.center = &center;
        o.clock = &clock;
        o.infoPlist = infoPlist();
        o.startPollThread = pollThread;
        link = std::make_unique<LinkContext>(std::move(o));
    }

    // Builds a new cable and link for each call, so table rows do not affect one another. The logs
    // are cleared last, which leaves the commands of open() out of the later counts. A failed
    // ASSERT here returns from this helper only; the calling test goes on.
    void openWithMode(uint8_t mode, uint8_t gender = 0) {
        plat::cable::CableConfig config;
        config.ends[0].modeByte = mode;
        config.ends[0].gender = gender;
        make(config);
        ASSERT_EQ(link->open(), 1);
        cable->clearLogs();
    }

    std::vector<uint8_t> writes() {
        std::vector<uint8_t> out;
        for (auto& w : cable->modeWrites()) out.push_back(w.value);
        return out;
    }

    // Yields one entry fewer than there are writes, and nothing for zero or one write.
    std::vector<plat::Clock::duration> gaps() {
        std::vector<plat::Clock::duration> out;
        auto w = cable->modeWrites();
        for (size_t i = 1; i < w.size(); ++i) out.push_back(w[i].time - w[i - 1].time);
        return out;
    }

    size_t sent(uint8_t op, uint8_t sub) {
        size_t n = 0;
        for (auto& r : cable->commandLog(0)) n += r.cdb[0] == op && r.cdb[1] == sub;
        return n;
    }
};

TEST_F(LinkContextTest, ResultsBeforeAndAfterOpen) {
    make();
    auto payload = makePayload(0, 1);
    std::vector<uint8_t> buffer(kPayloadSize);
    const uint8_t report[14] = {};
    uint8_t byte = 0x5A;
    char mode = 0x5A;
    uint32_t word = 0x5A;

    // No transporter yet: nothing is created and no out value is touched.
    EXPECT_EQ(link->sendData(nullptr), 0);
    EXPECT_EQ(link->sendData(payload.data()), 0);
    EXPECT_EQ(link->readData(buffer.data()), -2);
    EXPECT_EQ(link->sendHIDPacket(1, report), -2);
    EXPECT_EQ(link->getFunctionType(&byte), 0);
    EXPECT_EQ(link->getDeviceMode(&mode), 0);
    EXPECT_EQ(link->getGenderStatus(&byte), 0);
    EXPECT_EQ(link->getPHY1Alive(&word), 0);
    EXPECT_EQ(link->setDeviceMode(1), 0);
    EXPECT_EQ(link->usbRestart(), 0);
    EXPECT_EQ(link->isVanTrelDevice(), 0);
    EXPECT_EQ(link->getVoiceOverState(&byte), 0);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(mode, 0x5A);
    EXPECT_EQ(word, 0x5Au);
    EXPECT_EQ(link->transporter(), nullptr);

    // Device list read: a transporter exists but the link is not open.
    plat::plist::Array devices;
    plat::plist::Array* list = &devices;
    EXPECT_EQ(link->readDevicesInfo(&list), 1);
    plat::plist::Array* none = nullptr;
    // A null at either pointer level gives -2.
    EXPECT_EQ(link->readDevicesInfo(&none), -2);
    EXPECT_EQ(link->readDevicesInfo(nullptr), -2);
    EXPECT_EQ(link->sendData(nullptr), -4);
    EXPECT_EQ(link->sendData(payload.data()), -4);
    EXPECT_EQ(link->readData(buffer.data()), -4);
    // The null buffer gives -2 although the link is closed, so the argument is checked ahead of
    // the state that gives -4.
    EXPECT_EQ(link->readData(nullptr), -2);
    EXPECT_EQ(link->sendHIDPacket(1, report), 0);  // refused by the closed transporter
    // The result is 0 as it was without a transporter, but now the out value is written: 0x5A
    // becomes 0.
    EXPECT_EQ(link->getFunctionType(&byte), 0);
    EXPECT_EQ(byte, 0);

    // Open.
    EXPECT_EQ(link->open(), 1);
    EXPECT_EQ(link->open(), 1);
    // A null send answers 0 before a packet is queued and 1 after it. No poll thread runs here, so
    // nothing takes the packet out in between.
    EXPECT_EQ(link->sendData(nullptr), 0);
    EXPECT_EQ(link->sendData(payload.data()), 1);
    EXPECT_EQ(link->sendData(nullptr), 1);
    EXPECT_EQ(link->readData(buffer.data()), -1);
    EXPECT_EQ(link->getSideType(&byte), 1);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(link->getPHY1Alive(&word), 1);
    EXPECT_EQ(link->getVoiceOverState(&byte), 0);
    EXPECT_EQ(byte, 1);
    EXPECT_EQ(link->sendHIDPacket(4, report), -2);
    EXPECT_EQ(link->sendHIDPacket(1, nullptr), -2);

    // Close ends the transporter; the next use builds a new one.
    link->close();
    EXPECT_EQ(link->transporter(), nullptr);
    EXPECT_EQ(link->sendData(nullptr), 0);
    EXPECT_EQ(link->open(), 1);
}

// An observer that runs on the posting thread may close the link when the cable goes.
TEST_F(LinkContextTest, AnUnplugObserverMayCloseTheLinkAtOnce) {
    make();
    ASSERT_EQ(link->open(), 1);
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    auto id = center.addObserver(Qor_NotifyDeviceUnplug, "", [&](const plat::Notification&) {
        link->close();
        // The flag is set after close() has returned, so the wait below also shows that closing
        // does not block on the thread that posted the notification.
        std::lock_guard lock(m);
        closed = true;
        cv.notify_all();
    });
    cable->unplug(0);
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return closed; }));
    }
    // The observer refers to the locals above, so it has to be removed before they go out of
    // scope.
    center.removeObserver(id);
    EXPECT_EQ(link->transporter(), nullptr);
    EXPECT_FALSE(cable->channelOpen(0));
}

TEST_F(LinkContextTest, CloseResetsTheHostStatusTimeout) {
    make();
    ASSERT_EQ(link->open(), 1);
    cable->clearLogs();
    link->close();
    auto log = cable->commandLog(0);
    ASSERT_FALSE(log.empty());
    // With the log cleared after open(), its front is the first command that close() itself sends.
    EXPECT_EQ(log.front().cdb, vendorCdb({0xD8, 0x01, 0x04, 0x03, 0xE8}));
    EXPECT_TRUE(logs.contains("Reset timeout 1"));
    EXPECT_FALSE(cable->channelOpen(0));
    EXPECT_TRUE(cable->mounted(0));
}

TEST_F(LinkContextTest, DeviceModeSequences) {
    struct Row {
        uint8_t start;
        int mode;
        std::vector<uint8_t> writes;
        std::vector<plat::Clock::duration> gaps;
        int result;
    };
    const plat::Clock::duration h = 500ms, two = 2000ms;
    // Bits change one at a time. From 0x17, mode 1 clears bits 0, 1 and 2 (0x16, 0x14, 0x10) and
    // then sets bit 3 (0x18). From 0x18, mode 0 clears bit 3, sets bits 2, 1 and 0, and after two
    // seconds drops bit 2 and restores it (0x13, 0x17). A start already in the wanted mode
    // succeeds with no write; mode 2 is refused with none.
    const Row rows[] = {
        {0x17, 1, {0x16, 0x14, 0x10, 0x18}, {h, h, h}, 1},
        {0x18, 0, {0x10, 0x14, 0x16, 0x17, 0x13, 0x17}, {h, h, h, two, h}, 1},
        {0x08, 1, {}, {}, 1},
        {0x15, 0, {}, {}, 1},
        {0x17, 2, {}, {}, 0},
    };
    for (const Row& r : rows) {
        openWithMode(r.start);
        EXPECT_EQ(link->setDeviceMode(r.mode), r.result) << std::hex << int(r.start) << " mode " << r.mode;
        EXPECT_THAT(writes(), ElementsAreArray(r.writes)) << std::hex << int(r.start);
        EXPECT_THAT(gaps(), ElementsAreArray(r.gaps)) << std::hex << int(r.start);
        // Polling has to be on after every row, including the refused one, or packets would stop
        // moving.
        EXPECT_TRUE(link->transporter()->pollEnabled());
        EXPECT_EQ(cable->modeByte(0), r.writes.empty() ? r.start : r.writes.back());
    }
}

// With packets queued the poll thread is mid-turn when a mode sequence starts; the sequence
// waits for that turn, so no packet goes out between its first and last mode write. The
// chip takes a millisecond per command, so that a turn lasts long enough to overlap.
TEST(ModeSequenceWithTraffic, NoPacketGoesOutBetweenTheModeWrites) {
    LogCapture quiet;
    plat::cable::CableConfig config;
    config.ends[0].serviceTime = 1ms;
    auto cable = std::make_shared<plat::cable::EmulatedCable>(config);
    // Locals are destroyed in reverse order, so the centre outlives the log and the link that use
    // it.
    plat::NotificationCenter center;
    NotificationLog notes(center);
    LinkContextOptions o;
    o.discovery = [cable] { return std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, 0); };
    o.center = &center;
    o.infoPlist = infoPlist();
    LinkContext link(std::move(o));
    Endpoint far;
    far.start(std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, 1));
    ASSERT_TRUE(far.t->Initialize());
    ASSERT_EQ(link.open(), 1);
    ASSERT_TRUE(notes.waitFor(Qor_NotifyRemoteAppActive));

    const auto payload = makePayload(1, 1);
    // The long queue keeps packets waiting when the mode change starts; with a short one the turn
    // could end before the two overlap.
    for (int i = 0; i < 150; ++i) ASSERT_GT(link.sendData(payload.data()), 0);
    ASSERT_TRUE(notes.waitFor(Qor_NotifyDataOut));  // a turn is putting packets
    ASSERT_EQ(link.setDeviceMode(1), 1);

    auto log = cable->commandLog(0);
    auto isModeWrite = [](const plat::cable::CommandRecord& r) { return r.cdb[0] == 0xD9 && r.cdb[1] == 0x60 && r.cdb[2] == 0x01; };
    auto first = std::find_if(log.begin(), log.end(), isModeWrite);
    // base() of the reverse iterator points one past the last mode write, so the range from first
    // to last includes that write.
    auto last = std::find_if(log.rbegin(), log.rend(), isModeWrite).base();
    ASSERT_NE(first, log.end());
    // Finding four writes shows that the range spans the whole sequence, so the zero count on the
    // next line does not come from an empty range.
    EXPECT_EQ(std::count_if(first, last, isModeWrite), 4);
    EXPECT_EQ(std::count_if(first, last, [](const auto& r) { return r.cdb[0] == 0xD9 && r.cdb[1] == 0x2A; }), 0);
    link.close();
}

TEST_F(LinkContextTest, RefusedModeWriteStopsTheSequence) {
    openWithMode(0x17);
    plat::cable::Fault f;
    f.end = 0;
    f.opcode = 0xD9;
    f.subcode = 0x60;
    f.skip = 3;  // the read, two writes, then the third write is refused
    f.action = plat::cable::FaultAction::Sense;
    f.key = 0x05;
    f.asc = 0x24;
    // The comma operator puts the fault in place before the sequence starts.
    EXPECT_EQ((cable->addFault(f), link->setDeviceMode(1)), 0);
    // The refused 0x10 is missing from the record, and 0x18 does not follow it.
    EXPECT_THAT(writes(), ElementsAreArray({0x16, 0x14}));
    EXPECT_TRUE(link->transporter()->pollEnabled());
}

TEST_F(LinkContextTest, GetDeviceModeReadsTheBits) {
    struct Row {
        uint8_t byte;
        int mode;
    };
    // Bit 3 decides first: 0x08 gives 1, and so does 0x1D although bits 0 and 2 are set there too.
    // Without bit 3, 0x05 gives 0. 0x02 has none of these bits and gives 255.
    for (const Row& r : {Row{0x08, 1}, Row{0x05, 0}, Row{0x02, 255}, Row{0x1D, 1}}) {
        openWithMode(r.byte);
        char out = 0;
        EXPECT_EQ(link->getDeviceMode(&out), 1);
        // Where char is signed, 255 would read back as -1; the cast makes the comparison hold
        // either way.
        EXPECT_EQ(uint8_t(out), r.mode) << std::hex << int(r.byte);
    }
}

TEST_F(LinkContextTest, GenderSequenceAlignsTheUsbSide) {
    struct Row {
        uint8_t mode, gender;
        bool peerOnline;
        int result;
        uint8_t out;
        std::vector<uint8_t> writes;
        bool genderReadFails = false;
    };
    // Gender 0 wants bit 4 set and gender 1 wants it clear; 7 changes nothing. If bit 1 is set, it
    // is cleared first and restored last: 0x12 with gender 1 goes to 0x10, 0x00, 0x02. An online
    // peer refuses the call before any write and leaves the out value at 0x5A.
    const Row rows[] = {
        {0x12, 1, false, 1, 1, {0x10, 0x00, 0x02}},
        {0x12, 1, true, 0, 0x5A, {}},
        {0x05, 0, false, 1, 0, {0x15}},
        {0x15, 0, false, 1, 0, {}},
        {0x05, 1, false, 1, 1, {}},
        {0x05, 7, false, 1, 7, {}},
        // A failed gender read leaves 0, which still sets the USB side to 2.0 when bit 4 is
        // clear; with bit 4 set the outcome is the failed read's.
        {0x05, 1, false, 1, 0, {0x15}, true},
        {0x15, 1, false, 0, 0, {}, true},
        {0x07, 1, false, 1, 0, {0x05, 0x15, 0x17}, true},
    };
    for (const Row& r : rows) {
        openWithMode(r.mode, r.gender);
        // No second endpoint runs in this test, so the peer's presence is set by hand.
        link->transporter()->SetRemoteDevStatus(r.peerOnline);
        if (r.genderReadFails) {
            // The mode read, the bit-1 write when there is one, then the gender read.
            plat::cable::Fault f = plat::cable::senseOn(0, 0xD9, 0x60, 0x05, 0x24, 0x00);
            f.skip = (r.mode & 0x02) ? 2 : 1;
            cable->addFault(f);
        }
        uint8_t out = 0x5A;
        EXPECT_EQ(link->getGenderStatus(&out), r.result) << std::hex << int(r.mode) << "/" << int(r.gender);
        EXPECT_EQ(out, r.out) << std::hex << int(r.mode) << "/" << int(r.gender);
        EXPECT_THAT(writes(), ElementsAreArray(r.writes)) << std::hex << int(r.mode) << "/" << int(r.gender);
        // The plain gender read below is compared only in rows without a fault. It succeeds even
        // in the row where the online peer made the call above refuse.
        if (r.genderReadFails) continue;
        uint8_t raw = 0;
        EXPECT_EQ(link->getIOSGenderStatus(&raw), 1);
        EXPECT_EQ(raw, r.gender);
    }
}

TEST_F(LinkContextTest, UsbRestartAndTheHidGap) {
    struct Row {
        uint8_t gender;
        int result;
        size_t restarts;
    };
    // Gender 0 sends the restart command, gender 1 succeeds without it, and 7 fails. The bit 1
    // toggle happens in all three cases.
    for (const Row& r : {Row{0, 1, 1}, Row{1, 1, 0}, Row{7, 0, 0}}) {
        openWithMode(0x17, r.gender);
        EXPECT_EQ(link->usbRestart(), r.result) << int(r.gender);
        EXPECT_EQ(sent(0xF0, 0x05), r.restarts) << int(r.gender);
        EXPECT_THAT(writes(), ElementsAreArray({0x15, 0x17})) << int(r.gender);  // bit 1 cleared, then restored
        const uint8_t report[14] = {1, 2, 3};
        // A failed restart opens no gap, so with gender 7 the first report goes straight out.
        if (r.result == 1) {
            // The limit is exact: at 9.999 s the report is still dropped, at 10 s it is sent.
            clock.advance(10s - 1ms);
            EXPECT_EQ(link->sendHIDPacket(1, report), 0);
            EXPECT_TRUE(logs.contains("sendHID ignored because of USB restart!!!"));
            clock.advance(1ms);
        }
        EXPECT_EQ(link->sendHIDPacket(1, report), 1);
        // A count of one shows that the report dropped during the gap never reached the chip.
        EXPECT_EQ(sent(0xD9, 0x33), 1u);
        ASSERT_EQ(cable->hidInput(1).size(), 1u);
        EXPECT_EQ(cable->hidInput(1)[0].report[2], 3);
    }
}

TEST_F(LinkContextTest, HidReportTypes) {
    make();
    ASSERT_EQ(link->open(), 1);
    const uint8_t report[14] = {9, 8, 7};
    EXPECT_EQ(link->sendHIDPacket(2, report), 1);
    EXPECT_EQ(link->sendHIDPacket(3, report), 1);
    EXPECT_EQ(cable->hidInput(1).size(), 1u);  // type 2 goes to the far computer
    EXPECT_EQ(cable->hidInput(0).size(), 1u);  // type 3 is for this side
    cable->unplug(0);
    // The removal may be noticed a little after unplug() returns, so this polls in real time for
    // up to 2000 steps of a millisecond.
    for (int i = 0; i < 2000 && link->transporter()->isDevicePresent(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(link->sendHIDPacket(2, report), 0);  // no device: not sent, not reported as sent
}

TEST_F(LinkContextTest, CloseWhileTheChipHoldsACommandSendsNothingAfter) {
    make({}, true);
    ASSERT_EQ(link->open(), 1);
    auto hold = plat::cable::faultOn(0, 0xD8, 0x00, plat::cable::FaultAction::Delay);
    hold.delay = 1900ms;
    hold.count = -1;
    cable->addFault(hold);
    link->close();
    const auto after = cable->commandLog(0).size();
    EXPECT_FALSE(cable->channelOpen(0));
    // The pause gives a poll thread that survived close() the time to send something, which would
    // change the log size taken just before.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(cable->commandLog(0).size(), after);
}

TEST_F(LinkContextTest, UnplugRacingCloseIsSafe) {
    // Which thread gets ahead varies from run to run, so twenty rounds cover more orderings.
    for (int round = 0; round < 20; ++round) {
        make({}, true);
        ASSERT_EQ(link->open(), 1);
        std::thread unplug([&] { cable->unplug(0); });
        std::thread sender([&] {
            auto p = makePayload(0, 0);
            // The results are ignored because they depend on whether close() or the unplug has
            // happened yet.
            for (int i = 0; i < 50; ++i) link->sendData(p.data());
        });
        link->close();
        unplug.join();
        sender.join();
        // A 0 means that no transporter exists: sends arriving after close() must not have built a
        // new one. Both threads are joined first because they use the cable and link members that
        // the next round replaces.
        EXPECT_EQ(link->sendData(nullptr), 0);
        link.reset();
    }
}

// A centre is required: an endpoint or transporter built without one refuses to exist
// rather than sharing the process's default centre with every other one that forgot.
TEST(NotificationCentreRequired, EndpointsWithoutACentreAreRefused) {
    EXPECT_THROW(LinkContext{LinkContextOptions{}}, std::invalid_argument);
    EXPECT_THROW(QorTransporter{TransporterOptions{}}, std::invalid_argument);
}

}  // namespace
}  // namespace qor::test

