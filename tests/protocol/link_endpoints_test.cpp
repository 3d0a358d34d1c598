// Two endpoints on the emulated cable, each a transporter with the command layer on top:
// every command crosses the link through the send path and comes out of reassembly and
// decoding as it was sent.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "link/link_notifications.hpp"
#include "link/transporter.hpp"
#include "platform/cable/emulated_cable.hpp"
#include "protocol/command_receiver.hpp"
#include "protocol/qor_link_port.hpp"
#include "protocol/transfer_commands.hpp"
#include "sample_commands.hpp"
#include "test_support.hpp"

namespace zem {
namespace {

// A generous limit for a slow machine; the waits return as soon as their condition holds, so a
// passing run does not spend it.
constexpr auto kBound = std::chrono::seconds(60);

// Both endpoints get the same vendor and product numbers, the defaults of the emulated cable.
plat::plist::Value infoPlist() {
    plat::plist::Dict d;
    d["idVendor"] = int64_t{plat::kDefaultCableVendorId};
    d["idProduct"] = int64_t{plat::kDefaultCableProductId};
    return plat::plist::Value(std::move(d));
}

// One side: transporter, port, sender, and a receive loop that reassembles and decodes.
struct Endpoint {
    plat::NotificationCenter center;
    std::shared_ptr<qor::QorTransporter> transporter;
    std::unique_ptr<QorTransporterPort> port;
    std::unique_ptr<CommandSender> sender;
    std::unique_ptr<LinkActivityRelay> relay;
    plat::Observation dataIn;

    std::unique_ptr<CommandReceiver> receiver;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<CommandPtr> commands;  // received, in order

    // Wires up one end of the cable, 0 or 1, without opening the link. Initialize() is called
    // separately, so both ends are fully wired before either comes up.
    void start(const std::shared_ptr<plat::cable::EmulatedCable>& cable, int end) {
        qor::TransporterOptions o;
        o.discovery = std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, end);
        o.center = &center;
        o.infoPlist = infoPlist();
        transporter = std::make_shared<qor::QorTransporter>(std::move(o));
        port = std::make_unique<QorTransporterPort>(transporter);
        receiver = std::make_unique<CommandReceiver>(*port);
        // The raw pointer stays valid because this endpoint keeps the transporter alive for longer
        // than the sender.
        sender = std::make_unique<CommandSender>(*port, plat::Clock::real(),
                                                 [t = transporter.get()] { return t->RemoteApStatus(); });
        relay = std::make_unique<LinkActivityRelay>(center, transporter->notificationObject(), *sender);
        // The notification only wakes the waiter; reading and decoding stay on the thread that
        // calls drain().
        dataIn = plat::Observation(center, center.addObserver(qor::Qor_NotifyDataIn, "", [this](const auto&) {
                                       std::lock_guard lock(mutex);
                                       cv.notify_all();
                                   }));
    }

    // Drains the receive queue into `commands` (both sides are each other's Mac peer).
    void drain() {
        while (auto command = receiver->next(test::kMac)) {
            std::lock_guard lock(mutex);
            commands.push_back(std::move(*command));
        }
    }

    // Waits (bounded, on a condition) until `n` commands have arrived.
    bool waitForCommands(size_t n) {
        const auto giveUp = std::chrono::steady_clock::now() + kBound;
        for (;;) {
            drain();
            std::unique_lock lock(mutex);
            // Tested before the deadline, so commands found by the last drain still count. More
            // than `n` may be present, which is why callers that need an exact number check the
            // size themselves.
            if (commands.size() >= n) return true;
            if (std::chrono::steady_clock::now() > giveUp) return false;
            // Data that arrives between drain() and taking the lock sends its notice before anyone
            // waits. The 50 ms limit makes the loop drain again, so such data is picked up late
            // and not lost.
            cv.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
};

bool waitForRemoteApp(Endpoint& e) {
    const auto giveUp = std::chrono::steady_clock::now() + kBound;
    while (!e.transporter->RemoteApStatus()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class LinkEndpoints : public ::testing::Test {
protected:
    void SetUp() override {
        cable = std::make_shared<plat::cable::EmulatedCable>();
        a.start(cable, 0);
        b.start(cable, 1);
        ASSERT_TRUE(a.transporter->Initialize());
        ASSERT_TRUE(b.transporter->Initialize());
        // The senders ask RemoteApStatus() whether they are connected, so both directions must be
        // up before a test sends.
        ASSERT_TRUE(waitForRemoteApp(a));
        ASSERT_TRUE(waitForRemoteApp(b));
    }
    void TearDown() override {
        // PeerGoingAwayEndsAWaitingSend has already shut down b, so for that test the call on b is
        // a second one.
        a.transporter->UnInitialize();
        b.transporter->UnInitialize();
    }

    // Sends every sample from `from` to `to` and checks what comes out.
    void crossAll(Endpoint& from, Endpoint& to) {
        const auto samples = test::sampleCommands();
        for (const CommandPtr& c : samples) ASSERT_TRUE(c->doCommand(*from.sender, test::kMac).ok()) << c->className();
        ASSERT_TRUE(to.waitForCommands(samples.size()));
        std::lock_guard lock(to.mutex);
        ASSERT_EQ(to.commands.size(), samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            SCOPED_TRACE(samples[i]->className());
            const auto sent = *samples[i]->encodeData(test::kMac);
            EXPECT_STREQ(to.commands[i]->className(), samples[i]->className());
            EXPECT_EQ(to.commands[i]->packageLength(), sent.size());
            // Commands are compared by encoding them again, which covers every encoded field
            // without a comparison for each class.
            EXPECT_EQ(*to.commands[i]->encodeData(test::kMac), sent);
        }
        // Empties the list so that a later crossing to this endpoint counts from zero.
        to.commands.clear();
    }

    // Declared first, so it is destroyed after the cable and both endpoints and covers their
    // shutdown.
    test::LogCapture quiet;
    std::shared_ptr<plat::cable::EmulatedCable> cable;
    Endpoint a, b;
};

TEST_F(LinkEndpoints, EveryCommandCrossesBothWays) {
    crossAll(a, b);
    crossAll(b, a);
}

TEST_F(LinkEndpoints, FullFileDataChunksCrossUnderFlowControl) {
    // Three 8 MiB chunks: 387 packets, more than the send queue may hold at once.
    std::vector<DownloadFileData> chunks(3);
    for (uint32_t i = 0; i < chunks.size(); ++i) {
        chunks[i].setSessionFileID(42);
        chunks[i].setTotalCount(3);
        chunks[i].setCurrentCountIndex(i + 1);
        std::vector<uint8_t> data(kFileDataChunkSize);
        // Adding `i` makes the three chunks differ in every byte, so data delivered under the
        // wrong index is noticed.
        for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * 131 + i);
        chunks[i].setFileData(std::move(data));
    }
    std::atomic<bool> sent{true};
    // The sender needs its own thread: it blocks when the queue is full, and only draining b on
    // this thread lets it go on.
    std::thread sender([&] {
        // The short circuit stops sending after the first failure.
        for (const auto& c : chunks) sent = sent && c.doCommand(*a.sender, test::kMac).ok();
    });
    const bool arrived = b.waitForCommands(chunks.size());
    // Joined before the assertions, because leaving the test with a running thread would end the
    // whole program.
    sender.join();
    ASSERT_TRUE(sent);
    ASSERT_TRUE(arrived);
    for (size_t i = 0; i < chunks.size(); ++i) {
        auto& d = dynamic_cast<DownloadFileData&>(*b.commands[i]);
        EXPECT_TRUE(d.isSameChunk(chunks[i]));
        EXPECT_TRUE(std::ranges::equal(d.fileData(), chunks[i].fileData()));
    }
}

TEST_F(LinkEndpoints, PeerGoingAwayEndsAWaitingSend) {
    // Nobody drains b, so a's queue fills and its sender waits; then b's side goes away.
    DownloadFileData big;
    big.setSessionFileID(1);
    big.setTotalCount(1);
    big.setCurrentCountIndex(1);
    big.setFileData(std::vector<uint8_t>(kFileDataChunkSize * 6, 1));  // 769 packets
    plat::Result<void> result;
    std::thread sender([&] { result = big.doCommand(*a.sender, test::kMac); });
    const auto giveUp = std::chrono::steady_clock::now() + kBound;
    // Waits until the queue is past the limit, so that the sender is held up when b goes away.
    // After a timeout the test still goes on to shut down b and join.
    while (a.port->sendQueueLength() <= kFlowControlHighWater && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    b.transporter->UnInitialize();
    sender.join();
    ASSERT_FALSE(result.ok());
    // The code tells a lost peer from a queue that merely stopped moving, which would be
    // kSendStalled.
    EXPECT_EQ(result.error().code, kSendNotConnected);
}

}  // namespace
}  // namespace zem
