// Unplugging and plugging in each end of a cable served by the cable server program, with
// both links in this process letting the server choose their ends: the link of the replugged
// end opens again without a restart, and packets then reach both ends.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "link/link_context.hpp"
#include "link/link_fixture.hpp"
#include "platform/cable/cable_client.hpp"
#include "platform/cable/cable_server_process.hpp"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

// One computer: its link on a server-assigned end, with the notifications it saw.
struct Computer {
    plat::NotificationCenter center;
    NotificationLog notes{center};
    std::unique_ptr<LinkContext> link;

    explicit Computer(const std::string& path) {
        LinkContextOptions o;
        o.discovery = [path] { return std::make_shared<plat::cable::CableSocketDiscovery>(path, plat::cable::kAssignEnd); };
        o.center = &center;
        o.infoPlist = infoPlist();
        link = std::make_unique<LinkContext>(std::move(o));
    }

    // Opens until it succeeds, as the daemon's reopen timer does (bounded).
    bool openWithin(std::chrono::seconds bound) {
        const auto giveUp = std::chrono::steady_clock::now() + bound;
        while (link->open() != 1) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    int end() {
        auto t = link->transporter();
        uint8_t side = 0xFF;
        return t && t->GetSideType(side) ? side : -1;
    }
};

constexpr uint32_t kProbe = 0xFFFFFFFF;  // the counter of a probe packet

// Sends probes from `from` until one arrives at `to` (bounded). A link that just came back
// may still drop what was queued before both ends saw each other (the far software counts
// as absent until it polls); once a probe got through, nothing queued after it is dropped.
bool waitForTraffic(Computer& from, Computer& to) {
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    const auto probe = makePayload(kProbe, 0);
    std::vector<uint8_t> buffer(kPayloadSize);
    while (std::chrono::steady_clock::now() < giveUp) {
        from.link->sendData(probe.data());
        // A probe still queued when the link settles arrives before the next one.
        for (int i = 0; i < 50; ++i) {
            if (to.link->readData(buffer.data()) >= 0) {
                while (to.link->readData(buffer.data()) >= 0) {
                }
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    return false;
}

// Sends `count` distinct payloads from `from` and reads them at `to`, in order; "" when all
// came, else what went wrong. Bounded.
std::string exchange(Computer& from, Computer& to, uint32_t seed, uint32_t count) {
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    for (uint32_t i = 0; i < count; ++i) {
        auto p = makePayload(i, seed);
        int r;
        while ((r = from.link->sendData(p.data())) == -3) {
            if (std::chrono::steady_clock::now() > giveUp) return "send queue stayed full";
            std::this_thread::sleep_for(1ms);
        }
        if (r < 0) return "sendData refused with " + std::to_string(r);
    }
    std::vector<uint8_t> buffer(kPayloadSize);
    for (uint32_t i = 0; i < count;) {
        const int r = to.link->readData(buffer.data());
        if (r == -1) {
            if (std::chrono::steady_clock::now() > giveUp) return "packet " + std::to_string(i) + " never arrived";
            to.notes.waitFor(Qor_NotifyDataIn, to.notes.count(Qor_NotifyDataIn) + 1, 1s);
            continue;
        }
        if (r < 0) return "readData refused with " + std::to_string(r);
        uint32_t counter = 0;
        std::memcpy(&counter, buffer.data(), 4);
        if (counter == kProbe) continue;
        if (buffer != makePayload(i, seed)) return "packet " + std::to_string(i) + " arrived as " + std::to_string(counter);
        ++i;
    }
    return "";
}

class ServedCableReplug : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start(LINKDESK_CABLE_SERVER, "replug"));
        for (int end : {0, 1}) {
            ends[end] = std::make_unique<Computer>(server.path());
            ASSERT_TRUE(ends[end]->openWithin(10s));
            ASSERT_EQ(ends[end]->end(), end);
        }
        // Both ends stay free for the links: this one plugs and unplugs only.
        auto c = plat::cable::CableControlClient::connect(server.path(), plat::cable::kNoEnd);
        ASSERT_TRUE(c.ok());
        control = std::move(*c);
    }
    void TearDown() override {
        ends[0].reset();
        ends[1].reset();
    }

    // The link of `end` sees its cable go, and the cable come back.
    void replug(int end) {
        Computer& c = *ends[end];
        const size_t unplugs = c.notes.count(Qor_NotifyDeviceUnplug);
        ASSERT_TRUE(control->unplug(end).ok());
        ASSERT_TRUE(c.notes.waitFor(Qor_NotifyDeviceUnplug, unplugs + 1));
        EXPECT_FALSE(c.link->transporter() && c.link->transporter()->isInitialised());
        ASSERT_TRUE(control->plug(end).ok());
    }

    // Packets both ways once the link is back: a few each, every one once and in order.
    void checkTraffic(uint32_t seed) {
        ASSERT_TRUE(waitForTraffic(*ends[0], *ends[1]));
        ASSERT_TRUE(waitForTraffic(*ends[1], *ends[0]));
        EXPECT_EQ(exchange(*ends[0], *ends[1], seed, 20), "");
        EXPECT_EQ(exchange(*ends[1], *ends[0], seed + 1, 20), "");
    }

    LogCapture quiet;
    plat::cable::test::CableServerProcess server;
    std::unique_ptr<plat::cable::CableControlClient> control;
    std::unique_ptr<Computer> ends[2];
};

// The daemon's way: the same link opened again until the cable is back.
TEST_F(ServedCableReplug, EachEndOpensAgainAfterAReplugAndCarriesPacketsBothWays) {
    checkTraffic(1);
    for (int end : {0, 1, 0, 1}) {
        SCOPED_TRACE(testing::Message() << "replugged end " << end);
        replug(end);
        ASSERT_TRUE(ends[end]->openWithin(10s));
        EXPECT_EQ(ends[end]->end(), end);
        checkTraffic(10 + 2 * end);
    }
}

// Closed and opened again: the end it gave back is the one it is given.
TEST_F(ServedCableReplug, ALinkClosedDuringAReplugGetsItsEndBack) {
    for (int end : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "replugged end " << end);
        replug(end);
        ends[end]->link->close();
        ASSERT_TRUE(ends[end]->openWithin(10s));
        EXPECT_EQ(ends[end]->end(), end);
        checkTraffic(20 + 2 * end);
    }
}

}  // namespace
}  // namespace qor::test
