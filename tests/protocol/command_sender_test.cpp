/*
 * Runs CommandSender against a scripted port that stands in for the link, with a fake clock so
 * that waits pass without real delay. A command is cut into packets, the port is asked for its
 * queue length before a packet goes out, and each accepted payload is copied into a list that the
 * checks read. Tests change the link in mid-send by hooking the length query, since it runs on the
 * sending thread between packets. The last test uses the real clock and a second thread instead,
 * because waking a blocked sender is what it checks.
 */
#include "protocol/command_sender.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>

#include "platform/core/log.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem {
namespace {

// Answers queue lengths from a script (the last value repeats) and records what is queued.
class ScriptedPort : public LinkPort {
public:
    // Must hold at least one value, because front() is read on every query; the last value is kept
    // and not popped.
    std::deque<int> lengths{0};
    std::deque<int> sendResults;  // empty: accept
    std::vector<std::vector<uint8_t>> queued;
    // Runs inside the length query after the counter has gone up, so a hook that tests for 3 fires
    // on the third query, before its answer is returned.
    std::function<void()> onLengthAsked;
    int lengthCalls = 0;

    int sendPacket(const uint8_t* payload) override {
        int result = static_cast<int>(queued.size()) + 1;
        if (!sendResults.empty()) {
            result = sendResults.front();
            sendResults.pop_front();
        }
        // Copies the whole fixed-size payload, as the pointer is only borrowed for the call.
        // Refused packets (zero or negative results) are left out, so the list holds just what the
        // link accepted.
        if (result > 0) queued.emplace_back(payload, payload + kPacketPayloadSize);
        return result;
    }
    int sendQueueLength() override {
        ++lengthCalls;
        if (onLengthAsked) onLengthAsked();
        const int v = lengths.front();
        if (lengths.size() > 1) lengths.pop_front();
        return v;
    }
    int readPacket(uint8_t*) override { return kLinkReceiveEmpty; }
};

// The sender is declared last because it is built from the port, the clock and a callback that
// reads the connected flag; it is also destroyed before them.
struct SenderFixture : ::testing::Test {
    ScriptedPort port;
    plat::FakeClock clock{plat::Clock::wall_time{}, std::chrono::milliseconds{0}};
    std::atomic<bool> connected{true};
    CommandSender sender{port, clock, [this] { return connected.load(); }};
};

TEST_F(SenderFixture, APlainCommandIsNotSentButLogged) {
    std::vector<std::string> lines;
    auto previous = plat::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    const Command plain(0x05);
    const auto result = plain.doCommand(sender, 0x10);
    // The sink captures the local list by reference, so the old sink goes back before the test can
    // leave.
    plat::setLogSink(previous);
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(port.queued.empty());
    EXPECT_EQ(lines, std::vector<std::string>{"Command did not implement doCommand"});
    EXPECT_EQ(plain.encodeWithCoder(), plat::plist::Value(plat::plist::Data{0x05}));

    // Any command class sends through the one send path: its bytes and the closing packet.
    UploadMultipleFileAbort abort;
    abort.setSessionID(7);
    ASSERT_TRUE(abort.doCommand(sender, 0x10).ok());
    ASSERT_EQ(port.queued.size(), 2u);
    // Skips the packet header to reach the command: one ID byte, then the session ID with its high
    // byte first, so 7 becomes 0, 0, 0, 7.
    EXPECT_EQ(std::vector<uint8_t>(port.queued[0].begin() + kPacketHeaderSize, port.queued[0].begin() + kPacketHeaderSize + 5),
              (std::vector<uint8_t>{0x14, 0, 0, 0, 7}));
}

TEST_F(SenderFixture, SendsDataAndClosingPackets) {
    const std::vector<uint8_t> command{0x14, 0, 0, 0, 9};
    ASSERT_TRUE(sender.sendCommandBytes(command).ok());
    ASSERT_EQ(port.queued.size(), 2u);
    // Header fields in order are counter 1, session 1, chunk index 0, chunk count 1 and data
    // length 5.
    EXPECT_EQ(PacketHeader::readFrom(port.queued[0].data()), (PacketHeader{1, 1, 0, 1, 5}));
    EXPECT_EQ(port.queued[1], std::vector<uint8_t>(kPacketPayloadSize, 0));
}

TEST_F(SenderFixture, FileDataGoesOutWithoutAWholeCommandCopy) {
    // Data cut straight from the chunk gives the packets of the fully encoded command.
    UploadFileData chunk;
    chunk.setSessionFileID(3);
    chunk.setTotalCount(1);
    chunk.setCurrentCountIndex(1);
    // Two full packets of data plus 100 bytes; with the command's own leading fields this needs
    // three data packets, so the cuts fall inside the file data.
    std::vector<uint8_t> data(kPacketDataMax * 2 + 100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
    chunk.setFileData(data);
    ASSERT_TRUE(chunk.doCommand(sender, 0x10).ok());
    // Fresh counters match those of the fixture's sender only because it has sent nothing yet; an
    // earlier send in this test would shift the counter and session fields.
    PacketCounters fresh;
    EXPECT_EQ(port.queued, wrappedCommandData(*chunk.encodeData(0x10), fresh));
}

TEST_F(SenderFixture, WaitsWhileMoreThan150AreQueued) {
    // The data packet uses up 151, 151 and 150, and the closing packet gets 0. 150 itself lets a
    // packet through, so the limit is exclusive.
    port.lengths = {151, 151, 150, 0};
    const auto before = clock.now();
    ASSERT_TRUE(sender.sendCommandBytes(std::vector<uint8_t>{0x14}).ok());
    EXPECT_EQ(port.queued.size(), 2u);
    EXPECT_EQ(port.lengthCalls, 4);               // two waits, then data and closing packet
    EXPECT_EQ(clock.now() - before, 2 * SenderOptions{}.flowStep);  // the waits went through the clock
}

TEST_F(SenderFixture, LinkLossEndsTheWaitWithAnError) {
    // One value that repeats keeps the queue over the limit, so only the lost connection can end
    // the wait.
    port.lengths = {151};
    port.onLengthAsked = [this] {
        if (port.lengthCalls == 3) connected = false;
    };
    const auto result = sender.sendCommandBytes(std::vector<uint8_t>(kPacketDataMax + 10, 0x0C));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, kSendNotConnected);
    EXPECT_TRUE(port.queued.empty());
    // The send lock is free again: the next command goes out once the queue drains.
    connected = true;
    port.lengths = {0};
    EXPECT_TRUE(sender.sendCommandBytes(std::vector<uint8_t>{0x14}).ok());
}

TEST_F(SenderFixture, LinkLossDuringACommandStopsItWithoutWaiting) {
    // The queue never fills; the loss is reported between the second and third packet.
    port.onLengthAsked = [this] {
        if (port.lengthCalls == 3) sender.notifyLinkLost();
    };
    const auto result = sender.sendCommandBytes(std::vector<uint8_t>(kPacketDataMax * 3, 0x0C));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, kSendNotConnected);
    EXPECT_EQ(port.queued.size(), 3u);  // the third was already under way; nothing after it
    // A loss before a command does not touch the commands after it.
    EXPECT_TRUE(sender.sendCommandBytes(std::vector<uint8_t>{0x14}).ok());
}

TEST_F(SenderFixture, TransportResults) {
    struct Case {
        const char* name;
        std::deque<int> lengths;
        std::deque<int> sendResults;
        int code;  // 0: success
        size_t queued;
    };
    // Zero and the not-open code end the send at once, whether they come from the length query or
    // from queuing. A full queue is temporary: two refusals are followed by acceptance, giving the
    // data and closing packets.
    const Case cases[] = {
        {"not open", {kLinkNotOpen}, {}, kSendRefused, 0},
        {"refused on queuing", {0}, {kLinkNotOpen}, kSendRefused, 0},
        {"no transporter", {0}, {0}, kSendRefused, 0},
        {"full queue is retried", {0}, {kLinkSendQueueFull, kLinkSendQueueFull}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPort p;
        p.lengths = c.lengths;
        p.sendResults = c.sendResults;
        CommandSender s{p, clock, [] { return true; }};
        const auto r = s.sendCommandBytes(std::vector<uint8_t>{0x14});
        EXPECT_EQ(r.ok() ? 0 : r.error().code, c.code);
        EXPECT_EQ(p.queued.size(), c.queued);
    }
}

TEST_F(SenderFixture, AQueueThatNeverDrainsFailsInsteadOfHanging) {
    // Stays above 150 for good. Time passes on the fake clock, so the 50 ms limit is reached
    // without a real wait.
    port.lengths = {200};
    CommandSender impatient{port, clock, [] { return true; },
                            SenderOptions{std::chrono::microseconds{1000}, std::chrono::milliseconds{50}}};
    const auto before = clock.now();
    const auto r = impatient.sendCommandBytes(std::vector<uint8_t>{0x14});
    EXPECT_GE(clock.now() - before, std::chrono::milliseconds{50});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, kSendStalled);
}

TEST_F(SenderFixture, XmlPacketIsDroppedWhileNotConnected) {
    std::vector<std::string> lines;
    auto previous = plat::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
    connected = false;
    // The first byte, 0x39, is what makes the sender test the connection before queuing; the
    // command starting with 0x02 below goes out with the flag still false.
    const auto xml = sender.sendCommandBytes(std::vector<uint8_t>{0x39, 0, 0, 0, 0});
    EXPECT_EQ(xml.error().code, kSendNotConnected);
    EXPECT_TRUE(port.queued.empty());
    EXPECT_TRUE(sender.sendCommandBytes(std::vector<uint8_t>{0x02, 0}).ok());  // other IDs are not tested
    plat::setLogSink(previous);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "server is not connected! doCommand data discard");
    EXPECT_EQ(lines[1], "Send command: 2");
}

TEST_F(SenderFixture, ActivityWakesAWaitingSender) {
    // A real-time wait on the real clock that only the notification can end early.
    std::atomic<int> length{151};
    struct Port : ScriptedPort {
        std::atomic<int>* len;
        // Reads an atomic and skips the base version, whose plain counter and script are not made
        // for use across threads.
        int sendQueueLength() override { return len->load(); }
    } dynamicPort;
    dynamicPort.len = &length;
    CommandSender s{dynamicPort, plat::Clock::real(), [] { return true; },
                    SenderOptions{std::chrono::hours{1}, std::chrono::hours{2}}};
    std::thread t([&] { EXPECT_TRUE(s.sendCommandBytes(std::vector<uint8_t>{0x14}).ok()); });
    // The length drops before the notice, so a woken sender reads 0. If the thread has not asked
    // yet, it finds 0 straight away and passes without waiting.
    length = 0;
    s.notifyLinkActivity();
    t.join();
    EXPECT_EQ(dynamicPort.queued.size(), 2u);
}

}  // namespace
}  // namespace zem
