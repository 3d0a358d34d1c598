// Two transporters on one emulated cable, each on its own poll thread: payload streams in
// both directions under injected corruption and refusals, in one process and across the
// cable server's socket.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "link/link_fixture.hpp"
#include "platform/cable/cable_client.hpp"
#include "platform/cable/cable_server.hpp"
#include "platform/cable/cable_server_process.hpp"
#include "platform/core/temp_dir.hpp"

namespace qor::test {
namespace {

using plat::cable::EmulatedCable;
using plat::cable::Fault;
using plat::cable::FaultAction;

constexpr uint32_t kPackets = 10000;
// Across processes every packet also crosses the socket twice; fewer keep the suite quick
// while still wrapping the 200-entry queues and windows many times over.
constexpr uint32_t kPacketsAcrossProcesses = 4000;

uint32_t dataLength(uint32_t i) { return 16 + (i * 37) % 2000; }

// Queues `count` distinct payloads on `from`, waiting while its send queue is full.
void sendStream(Endpoint& from, uint32_t seed, uint32_t count, std::atomic<bool>& failed, std::string& why) {
    auto p = makePayload(0, seed, dataLength(0));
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
        if (i < count) p = makePayload(i, seed, dataLength(i));
    }
}

// Checks that `to` receives exactly the payloads of `sendStream`, once each and in order.
// Gives up once nothing has arrived for a minute: a slow machine (a sanitizer build on two
// busy cores) takes longer over the whole stream, never that long for one packet.
void receiveStream(Endpoint& to, uint32_t seed, uint32_t count, std::atomic<bool>& failed, std::string& why) {
    constexpr auto kStall = std::chrono::seconds(60);
    auto giveUp = std::chrono::steady_clock::now() + kStall;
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
        if (got != makePayload(i, seed, dataLength(i))) {
            failed = true;
            uint32_t counter = 0;
            std::memcpy(&counter, got.data(), 4);
            why = "packet " + std::to_string(i) + " arrived as packet " + std::to_string(counter);
            break;
        }
        ++i;
        giveUp = std::chrono::steady_clock::now() + kStall;
    }
}

void stream(Endpoint& from, Endpoint& to, uint32_t seed, uint32_t count, std::atomic<bool>& failed,
            std::string& why) {
    std::thread sender([&] { sendStream(from, seed, count, failed, why); });
    receiveStream(to, seed, count, failed, why);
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
        // A packet's sent notice is posted after the put, so the far end may hold the last
        // packet a moment before its notice is out.
        EXPECT_TRUE(a.log->waitFor(Qor_NotifyDataOut, count));
        EXPECT_TRUE(b.log->waitFor(Qor_NotifyDataOut, count));
        EXPECT_EQ(a.log->count(Qor_NotifyDataOut), count);
        EXPECT_EQ(b.log->count(Qor_NotifyDataOut), count);
    }
    LogCapture quiet;
};

TEST_F(TwoEnds, InProcessCableDeliversEveryPacketOnceAndInOrderUnderFaults) {
    plat::cable::CableConfig config;
    config.strict = true;
    // A command takes chip time with the cable's own lock released, so two commands of one
    // end at once (a gap in the transporter's SCSI lock) would overlap and be seen.
    for (auto& end : config.ends) end.serviceTime = std::chrono::microseconds(20);
    auto cable = std::make_shared<EmulatedCable>(config);
    addTransportFaults([&](const Fault& f) { cable->addFault(f); });
    Endpoint a, b;
    a.start(std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, 0));
    b.start(std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, 1));
    runBothWays(a, b, kPackets);
    EXPECT_TRUE(cable->strictViolations().empty());
    EXPECT_FALSE(cable->overlapSeen());
}

// The cable server program and the far endpoint each run in a process of their own.
TEST_F(TwoEnds, TwoProcessesThroughTheCableServerDeliverEveryPacketOnceAndInOrderUnderFaults) {
    plat::cable::test::CableServerProcess server;
    ASSERT_TRUE(server.start(LINKDESK_CABLE_SERVER, "e2e"));
    const std::string path = server.path();

    {
        auto control = plat::cable::CableControlClient::connect(path, 0);
        ASSERT_TRUE(control.ok());
        addTransportFaults([&](const Fault& f) { ASSERT_TRUE((*control)->addFault(f).ok()); });
    }

    int received[2];  // the far end writes one byte here once it has every packet
    ASSERT_EQ(::pipe(received), 0);
    const pid_t far = ::fork();
    ASSERT_GE(far, 0);
    if (far == 0) {
        ::close(received[0]);
        // The far computer: its own stream out, ours in; the exit status says how it went.
        Endpoint b;
        b.start(std::make_shared<plat::cable::CableSocketDiscovery>(path, 1));
        if (!b.t->Initialize() || !b.log->waitFor(Qor_NotifyRemoteAppActive)) ::_exit(2);
        std::atomic<bool> failed{false};
        std::string why;
        std::thread out([&] { sendStream(b, 2, kPacketsAcrossProcesses, failed, why); });
        receiveStream(b, 1, kPacketsAcrossProcesses, failed, why);
        out.join();
        const char byte = failed ? 'F' : 'K';
        [[maybe_unused]] ssize_t w = ::write(received[1], &byte, 1);
        // Stay until the near end has everything too: its leaving is our cue.
        b.log->waitFor(Qor_NotifyRemoteAppOffline, 1, std::chrono::seconds(120));
        b.t.reset();
        ::_exit(failed ? 1 : 0);
    }

    plat::cable::test::ChildGuard farGuard{far};
    ::close(received[1]);
    Endpoint a;
    a.start(std::make_shared<plat::cable::CableSocketDiscovery>(path, 0));
    ASSERT_TRUE(a.t->Initialize());
    ASSERT_TRUE(a.log->waitFor(Qor_NotifyRemoteAppActive));
    std::atomic<bool> failed{false};
    std::string why;
    std::thread out([&] { sendStream(a, 1, kPacketsAcrossProcesses, failed, why); });
    receiveStream(a, 2, kPacketsAcrossProcesses, failed, why);
    out.join();
    char farResult = 0;
    EXPECT_EQ(::read(received[0], &farResult, 1), 1);  // bounded by the far end's own give-up
    ::close(received[0]);
    EXPECT_EQ(farResult, 'K');
    EXPECT_FALSE(failed) << why;
    EXPECT_TRUE(a.log->waitFor(Qor_NotifyDataOut, kPacketsAcrossProcesses));
    EXPECT_EQ(a.log->count(Qor_NotifyDataOut), kPacketsAcrossProcesses);
    a.t.reset();  // the far end sees us leave and ends
    int farStatus = 0;
    EXPECT_EQ(::waitpid(far, &farStatus, 0), far);
    farGuard.pid = -1;
    EXPECT_TRUE(WIFEXITED(farStatus) && WEXITSTATUS(farStatus) == 0);
    a.t.reset();
    const int status = server.terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace qor::test
