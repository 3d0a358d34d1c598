#pragma once
// One transporter on end 0 of an emulated cable on a fake clock, its poll thread not
// started so a test drives the turns; end 1 is a bare channel the test polls by hand.

#include <gtest/gtest.h>

#include "link/link_fixture.hpp"

namespace qor::test {

// A fake clock, a notification centre with its log, captured log lines and a cable.
class FakeClockCableTest : public ::testing::Test {
protected:
    plat::FakeClock clock;
    plat::NotificationCenter center;
    NotificationLog notes{center};
    LogCapture logs;
    std::shared_ptr<plat::cable::EmulatedCable> cable;
};

class TransporterTest : public FakeClockCableTest {
protected:
    std::shared_ptr<plat::cable::EmulatedCableDiscovery> discovery;
    std::unique_ptr<QorTransporter> t;
    std::unique_ptr<plat::ScsiChannel> peer;

    void makeCable(plat::cable::CableConfig config = {}) {
        config.clock = &clock;
        cable = std::make_shared<plat::cable::EmulatedCable>(config);
        discovery = std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, 0);
    }

    void makeTransporter(std::optional<plat::plist::Value> plist = infoPlist(),
                         std::shared_ptr<plat::DeviceDiscovery> d = nullptr) {
        TransporterOptions o;
        o.discovery = d ? d : discovery;
        o.center = &center;
        o.clock = &clock;
        o.infoPlist = std::move(plist);
        o.startPollThread = false;
        t = std::make_unique<QorTransporter>(std::move(o));
    }

    // A cable, a transporter that has opened end 0, and the far end's link software present.
    void openBoth(plat::cable::CableConfig config = {}) {
        makeCable(config);
        makeTransporter();
        ASSERT_TRUE(t->Initialize());
        openPeer();
        peerPoll();
        cable->clearLogs();
        notes.clear();
    }

    void openPeer() {
        plat::cable::EmulatedCableDiscovery far(cable, 1);
        auto devices = far.enumerate({plat::kDefaultCableVendorId, plat::kDefaultCableProductId});
        ASSERT_TRUE(devices.ok());
        ASSERT_EQ(devices->size(), 1u);
        auto ch = far.openExclusive(devices->front());
        ASSERT_TRUE(ch.ok());
        peer = std::move(*ch);
    }

    // One poll from end 1; returns the poll state.
    uint8_t peerPoll(uint16_t booking = 0) {
        std::array<uint8_t, 16> r{};
        auto cdb = vendorCdb({0xD8, 0x00, 0x03, uint8_t(booking >> 8), uint8_t(booking)});
        auto o = peer->execute(cdb, plat::ScsiDirection::In, r, kCommandTimeout);
        EXPECT_TRUE(o.completedGood());
        return r[0];
    }

    // The far end puts one wire packet built from `payload` (tail copied unless told not to).
    void peerPut(const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> wire(kWirePacketSize, 0);
        std::copy(payload.begin(), payload.end(), wire.begin());
        std::copy(payload.begin(), payload.begin() + kPacketHeaderSize, wire.begin() + kPayloadSize);
        auto o = peer->execute(vendorCdb({0xD9, 0x2A, 0xFF}), plat::ScsiDirection::Out, wire, kCommandTimeout);
        ASSERT_TRUE(o.completedGood());
    }

    // The far end reads one wire packet.
    std::vector<uint8_t> peerGet() {
        std::vector<uint8_t> wire(kWirePacketSize, 0);
        auto o = peer->execute(vendorCdb({0xD9, 0x28, 0x64}), plat::ScsiDirection::In, wire, kCommandTimeout);
        EXPECT_TRUE(o.completedGood());
        return wire;
    }

    std::vector<plat::ScsiCdb> blocks(int end = 0) {
        std::vector<plat::ScsiCdb> out;
        for (auto& r : cable->commandLog(end)) out.push_back(r.cdb);
        return out;
    }

    // The opcode pairs of end 0's commands, e.g. "D8 00" for a poll.
    std::vector<std::string> opcodes(int end = 0) {
        std::vector<std::string> out;
        char b[8];
        for (auto& c : blocks(end)) {
            std::snprintf(b, sizeof b, "%02X %02X", c[0], c[1]);
            out.emplace_back(b);
        }
        return out;
    }

    plat::cable::Fault senseFault(int op, int sub, uint8_t key, uint8_t asc, uint8_t ascq, int count = 1,
                                  unsigned skip = 0) {
        auto f = plat::cable::senseOn(0, op, sub, key, asc, ascq, count);
        f.skip = skip;
        return f;
    }
};

}  // namespace qor::test
