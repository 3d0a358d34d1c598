// Two transporters on one emulated cable, each on its own poll thread: payload streams in
// both directions under injected corruption and refusals, in one process and across the
// cable server's socket.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "link/link_fixture.hpp"
#include "platform/cable/cable_client.hpp"
#include "platform/cable/cable_server.hpp"
#include "platform/core/temp_dir.hpp"

namespace qor::test {
namespace {

using plat::cable::EmulatedCable;
using plat::cable::Fault;
using plat::cable::FaultAction;

constexpr uint32_t kPackets = 10000;

struct Endpoint {
    plat::NotificationCenter center;
    std::unique_ptr<NotificationLog> log;
    std::unique_ptr<QorTransporter> t;

    void start(std::shared_ptr<plat::DeviceDiscovery> discovery) {
        log = std::make_unique<NotificationLog>(center);
        TransporterOptions o;
        o.discovery = std::move(discovery);
        o.center = &center;
        o.infoPlist = infoPlist();
        t = std::make_unique<QorTransporter>(std::move(o));
    }
};

// Sends `count` payloads from `from` and checks that `to` receives exactly those, in order.
void stream(Endpoint& from, Endpoint& to, uint32_t seed, uint32_t count, std::atomic<bool>& failed,
            std::string& why) {
    std::thread sender([&] {
        auto p = makePayload(0, seed, 16);
        for (uint32_t i = 0; i < count && !failed;) {
            const int r = from.t->SendData(p.data());
            if (r == -3) {
                // Full: wait for the engine to put some out.
                from.log->waitFor(Qor_NotifyDataOut, from.log->count(Qor_NotifyDataOut) + 1, std::chrono::seconds(1));
                continue;
            }
            if (r < 0) {
                failed = true;
                why = "SendData refused with " + std::to_string(r);
                return;
            }
            ++i;
            if (i < count) p = makePayload(i, seed, 16 + (i * 37) % 2000);
        }
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (uint32_t i = 0; i < count && !failed;) {
        std::vector<uint8_t> got;
        const int r = to.t->ReceiveData(got);
        if (r == -1) {
            if (std::chrono::steady_clock::now() > giveUp) {
                failed = true;
                why = "stalled at packet " + std::to_string(i);
                break;
            }
            to.log->waitFor(Qor_NotifyDataIn, i + 1, std::chrono::seconds(1));
            continue;
        }
        if (r < 0) {
            failed = true;
            why = "ReceiveData refused with " + std::to_string(r);
            break;
        }
        if (got != makePayload(i, seed, 16 + (i * 37) % 2000)) {
            failed = true;
            uint32_t counter = 0;
            std::memcpy(&counter, got.data(), 4);
            why = "packet " + std::to_string(i) + " arrived as packet " + std::to_string(counter);
            break;
        }
        ++i;
    }
    sender.join();
}

void addTransportFaults(const std::function<void(const Fault&)>& add) {
    auto fault = [&](int end, int op, int sub, unsigned every, FaultAction a, uint8_t key = 0, uint8_t asc = 0,
                     uint8_t ascq = 0) {
        Fault f;
        f.end = end;
        f.opcode = op;
        f.subcode = sub;
        f.skip = every / 2;
        f.every = every;
        f.count = -1;
        f.action = a;
        f.key = key;
        f.asc = asc;
        f.ascq = ascq;
        add(f);
    };
    fault(0, 0xD9, 0x28, 97, FaultAction::FlipHeader);
    fault(1, 0xD9, 0x28, 89, FaultAction::FlipTail);
    fault(1, 0xD9, 0x28, 131, FaultAction::DummyFirst);
    fault(-1, 0xD9, 0x2A, 53, FaultAction::Sense, 0x09, 0x87, 0x00);
    fault(-1, 0xD9, 0x2A, 67, FaultAction::Sense, 0x09, 0x88, 0x00);
    fault(-1, 0xD9, 0x2A, 79, FaultAction::Sense, 0x09, 0x89, 0x00);
    fault(-1, 0xD9, 0x39, 3, FaultAction::Sense, 0x09, 0x86, 0x00);
    fault(-1, 0xD8, 0x01, 16, FaultAction::Sense, 0x09, 0x86, 0x00);  // refused resend requests
}

class TwoEnds : public ::testing::Test {
protected:
    void runBothWays(Endpoint& a, Endpoint& b, uint32_t count) {
        ASSERT_TRUE(a.t->Initialize());
        ASSERT_TRUE(b.t->Initialize());
        ASSERT_TRUE(a.log->waitFor(Qor_NotifyRemoteAppActive));
        ASSERT_TRUE(b.log->waitFor(Qor_NotifyRemoteAppActive));
        std::atomic<bool> failed{false};
        std::string whyAB, whyBA;
        std::thread ab([&] { stream(a, b, 1, count, failed, whyAB); });
        stream(b, a, 2, count, failed, whyBA);
        ab.join();
        EXPECT_FALSE(failed) << whyAB << " / " << whyBA;
        EXPECT_EQ(a.log->count(Qor_NotifyDataOut), count);
        EXPECT_EQ(b.log->count(Qor_NotifyDataOut), count);
    }
    LogCapture quiet;
};

TEST_F(TwoEnds, InProcessCableDeliversEveryPacketOnceAndInOrderUnderFaults) {
    plat::cable::CableConfig config;
    config.strict = true;
    auto cable = std::make_shared<EmulatedCable>(config);
    addTransportFaults([&](const Fault& f) { cable->addFault(f); });
    Endpoint a, b;
    a.start(std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, 0));
    b.start(std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, 1));
    runBothWays(a, b, kPackets);
    EXPECT_TRUE(cable->strictViolations().empty());
    EXPECT_FALSE(cable->overlapSeen());
}

TEST_F(TwoEnds, SocketCableDeliversEveryPacketOnceAndInOrderUnderFaults) {
    auto dir = plat::privateTempDir("linkdesk-test");
    ASSERT_TRUE(dir.ok());
    const auto path = *dir / ("e2e-" + std::to_string(::getpid()) + ".sock");
    auto cable = std::make_shared<EmulatedCable>();
    plat::cable::CableServer server(cable);
    ASSERT_TRUE(server.listen(path).ok());
    auto control = plat::cable::CableControlClient::connect(path.string(), 0);
    ASSERT_TRUE(control.ok());
    addTransportFaults([&](const Fault& f) { ASSERT_TRUE((*control)->addFault(f).ok()); });
    Endpoint a, b;
    // Ends assigned by the server: 0 is claimed by the control connection above.
    auto discoveryB = std::make_shared<plat::cable::CableSocketDiscovery>(path.string());
    a.start(std::make_shared<plat::cable::CableSocketDiscovery>(path.string(), 0));
    b.start(discoveryB);
    EXPECT_EQ(discoveryB->end(), 1);
    runBothWays(a, b, kPackets);
    a.t.reset();
    b.t.reset();
    server.stop();
}

}  // namespace
}  // namespace qor::test
