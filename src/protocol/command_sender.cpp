/*
 * Queues whole commands on the link port, one command at a time. A send holds sendLock_ while
 * cutCommand fills the shared buffer and hands each payload to queuePacket, which blocks until the
 * port takes it or an error ends the command. Link notifications take only wakeMutex_, so they can
 * reach a sender that is waiting for room in the queue.
 */
#include "protocol/command_sender.hpp"

#include "platform/core/log.hpp"

namespace zem {

namespace {

constexpr uint8_t kXmlPacketID = 0x39;

plat::Error notConnected() { return {kSendNotConnected, "not connected"}; }

plat::Error refused(int result) {
    return {kSendRefused, "the link refused the packet (" + std::to_string(result) + ")"};
}

}  // namespace

CommandSender::CommandSender(LinkPort& port, plat::Clock& clock, ConnectedFn connected, SenderOptions options)
    : port_(port),
      clock_(clock),
      connected_(std::move(connected)),
      options_(options),
      buffer_(std::make_unique<std::array<uint8_t, kPacketPayloadSize>>()) {}

plat::Result<void> CommandSender::sendCommandBytes(std::span<const uint8_t> command) {
    return sendCommandParts(command, {});
}

plat::Result<void> CommandSender::sendCommandParts(std::span<const uint8_t> command, std::span<const uint8_t> bulk) {
    if (command.empty()) return plat::Error{kSendEmptyCommand, "empty command"};
    if (command[0] == kXmlPacketID && !connected_()) {
        plat::log("server is not connected! doCommand data discard");
        return notConnected();
    }
    std::lock_guard lock(sendLock_);
    plat::logf("Send command: %X", command[0]);
    // Taken after the lock, so a loss reported while this call waited for its turn does not end
    // it.
    const uint64_t lossAtStart = linkLosses_.load();
    plat::Result<void> outcome;
    // The closing packet passes through queuePacket as well, so its failure also becomes the
    // outcome.
    cutCommand(command, bulk, counters_, *buffer_, [&](const std::array<uint8_t, kPacketPayloadSize>& payload) {
        outcome = queuePacket(payload, lossAtStart);
        return outcome.ok();
    });
    return outcome;
}

plat::Result<void> CommandSender::queuePacket(const std::array<uint8_t, kPacketPayloadSize>& payload,
                                              uint64_t lossAtStart) {
    auto lastMove = clock_.now();
    int lastLength = -1;
    bool waited = false;
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard guard(wakeMutex_);
            // Read before the queue is checked: a notification arriving after this point changes
            // the generation, and waitStep then returns at once instead of sleeping through it.
            seen = wakeGeneration_;
        }
        // A link lost during the command must not let the rest go out into a queue that the
        // transport throws away: the caller learns it now.
        if (linkLosses_.load() != lossAtStart || (waited && !connected_())) return notConnected();
        const int length = port_.sendQueueLength();
        if (length < 0) return refused(length);
        if (length <= kFlowControlHighWater) {
            const int result = port_.sendPacket(payload.data());
            // With a payload the transport answers the new queue length (>= 1); 0 means it
            // has no transporter at all.
            if (result > 0) return {};
            // A full queue is the one refusal that is waited out and retried.
            if (result != kLinkSendQueueFull) return refused(result);
        }
        if (!connected_()) return notConnected();
        // Any change of length, growth included, restarts the stall clock. With the default
        // options a queue that stays at 180 packets gives kSendStalled after 30 seconds.
        if (length != lastLength) {
            lastLength = length;
            lastMove = clock_.now();
        } else if (clock_.now() - lastMove >= options_.stallTimeout) {
            plat::logf("Send queue stalled at %d packets", length);
            return plat::Error{kSendStalled, "the send queue does not drain"};
        }
        waitStep(seen);
        waited = true;
    }
}

void CommandSender::waitStep(uint64_t seenGeneration) {
    std::unique_lock lock(wakeMutex_);
    clock_.waitFor(lock, wakeCv_, options_.flowStep, [&] { return wakeGeneration_ != seenGeneration; });
}

void CommandSender::notifyLinkActivity() {
    {
        std::lock_guard guard(wakeMutex_);
        ++wakeGeneration_;
    }
    wakeCv_.notify_all();
}

void CommandSender::notifyLinkLost() {
    // Counted before the wake, so the woken sender sees the loss on its next pass.
    ++linkLosses_;
    notifyLinkActivity();
}

PacketCounters CommandSender::counters() const {
    // Blocks for as long as another thread is queuing a command.
    std::lock_guard lock(sendLock_);
    return counters_;
}

void CommandSender::setCounters(const PacketCounters& counters) {
    std::lock_guard lock(sendLock_);
    counters_ = counters;
}

}  // namespace zem
