#pragma once
// The one send path of an endpoint: whole commands, cut into link packets, queued on the
// transport under the endpoint's send lock so that the packets of one command stay together.
//
// Flow control: a packet is queued only while the transport's send queue holds at most 150
// packets (the transport refuses above 200). While it holds more, the sender waits on the
// injected clock, woken early by notifyLinkActivity() (a packet went out, the link changed).
// The wait ends with an error the caller sees when the peer is no longer connected, when the
// transport refuses, or when the queue has not moved for `stallTimeout`. A link loss
// reported while a command is being sent ends that command with an error at once.
//
// A 0x39 XML packet is dropped before anything is queued while the peer is not connected.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "platform/core/clock.hpp"
#include "platform/core/result.hpp"
#include "protocol/link_packet.hpp"
#include "protocol/link_port.hpp"

namespace zem {

// Codes of the plat::Error values the send path returns.
enum SendErrorCode : int {
    kSendNotConnected = 1,  // the peer is not connected (before or during the command)
    kSendRefused = 2,       // the transport refused a packet (not open, no transporter)
    kSendStalled = 3,       // the send queue did not drain
    kSendEmptyCommand = 4,  // nothing to send
};

inline constexpr int kFlowControlHighWater = 150;

struct SenderOptions {
    // How long one flow-control wait lasts at most before the queue is asked again.
    std::chrono::microseconds flowStep{1000};
    // Give up when the queue stays full this long while the peer still counts as connected.
    std::chrono::milliseconds stallTimeout{30'000};
};

class CommandSender {
public:
    using ConnectedFn = std::function<bool()>;

    CommandSender(LinkPort& port, plat::Clock& clock, ConnectedFn connected, SenderOptions options = {});
    CommandSender(const CommandSender&) = delete;
    CommandSender& operator=(const CommandSender&) = delete;

    // Sends one encoded command (byte 0 is its ID). Logs "Send command: %X".
    plat::Result<void> sendCommandBytes(std::span<const uint8_t> command);
    // The same for a command held as a head and its bulk data (see cutCommand).
    plat::Result<void> sendCommandParts(std::span<const uint8_t> head, std::span<const uint8_t> bulk);

    // Wakes a flow-control wait early: a packet left the queue.
    void notifyLinkActivity();
    // The peer's application or the cable went away: a command being sent stops with
    // kSendNotConnected (its packets would be thrown away by the transport anyway).
    void notifyLinkLost();

    // For tests and diagnostics (taken under the send lock).
    PacketCounters counters() const;
    void setCounters(const PacketCounters& counters);

private:
    // Queues one payload, waiting while the queue is above the high-water mark.
    plat::Result<void> queuePacket(const std::array<uint8_t, kPacketPayloadSize>& payload, uint64_t lossAtStart);
    void waitStep(uint64_t seenGeneration);

    LinkPort& port_;
    plat::Clock& clock_;
    ConnectedFn connected_;
    SenderOptions options_;

    mutable std::mutex sendLock_;  // whole commands; guards counters_ and buffer_
    PacketCounters counters_;
    std::unique_ptr<std::array<uint8_t, kPacketPayloadSize>> buffer_;

    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    uint64_t wakeGeneration_ = 0;
    std::atomic<uint64_t> linkLosses_{0};
};

}  // namespace zem
