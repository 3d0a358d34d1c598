#pragma once
// Link packets: how an encoded command travels through the transport.
//
// One transport payload is 65,516 bytes: a 20-byte header of five little-endian words
//   0 packet counter (never 0 on a real packet), 4 transfer session, 8 chunk index from 0,
//   12 chunk count of the command, 16 data length n <= 65,496
// then n data bytes (chunk 0 starts with the command ID), then zeros. Every command is
// followed by a closing packet whose header is all zero; the transport drops it and a
// parser that still sees it ignores it.
//
// Receiving side: CommandData parses one payload, CommandDataBuffer collects the chunks of
// one transfer session, Reassembler is the receive loop's bookkeeping across sessions.
// Everything here is bounded: a peer cannot make us hold more than kMaxCommandBytes for a
// command, nor place a chunk outside its command.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/command.hpp"

namespace zem {

inline constexpr size_t kPacketHeaderSize = 20;
inline constexpr size_t kPacketPayloadSize = 65'516;                            // one transport payload
inline constexpr size_t kPacketDataMax = kPacketPayloadSize - kPacketHeaderSize;  // 65,496

// The largest command we accept from the peer. A full directory listing (65,535 records of
// 552 bytes, ~36 MB, 553 packets) is the largest legal command and fits well.
inline constexpr size_t kMaxCommandBytes = 64u * 1024u * 1024u;
inline constexpr uint32_t kMaxChunkCount =
    static_cast<uint32_t>((kMaxCommandBytes + kPacketDataMax - 1) / kPacketDataMax);

struct PacketHeader {
    uint32_t counter = 0;
    uint32_t session = 0;
    uint32_t chunkIndex = 0;
    uint32_t chunkCount = 0;
    uint32_t dataLength = 0;

    void writeTo(uint8_t* out) const;               // 20 bytes, little-endian words
    static PacketHeader readFrom(const uint8_t* in);  // 20 bytes
    bool operator==(const PacketHeader&) const = default;
};

// Number of packets (closing packet not counted) that carry a command of `length` bytes.
constexpr uint32_t chunkCountFor(size_t length) {
    return static_cast<uint32_t>(length == 0 ? 0 : (length + kPacketDataMax - 1) / kPacketDataMax);
}

// Packet counter and transfer session of one sending endpoint. Not locked: the owner's
// send lock guards it.
class PacketCounters {
public:
    // The next packet counter; 0 is skipped (it marks the closing packet).
    uint32_t nextCounter();
    // The session of the command being cut; a session of 0 becomes 1 (and stays 1).
    uint32_t currentSession();
    // Done with a command: the next command gets the next session.
    void finishCommand() { ++session_; }

    uint32_t lastCounter() const { return counter_; }
    uint32_t session() const { return session_; }
    void setLastCounter(uint32_t c) { counter_ = c; }
    void setSession(uint32_t s) { session_ = s; }

private:
    uint32_t counter_ = 0;
    uint32_t session_ = 0;
};

// Cuts one encoded command into payloads, one at a time into `buffer` (reused; zero-filled
// behind the data), handing each to `emit`; then the closing packet. `emit` returns false to
// stop (the remaining packets are not produced). Returns false when stopped.
// The counters advance for every data packet produced; the session advances at the end
// even when stopped, so a half-sent command never shares its session with the next one.
using PacketEmitter = std::function<bool(const std::array<uint8_t, kPacketPayloadSize>&)>;
bool cutCommand(std::span<const uint8_t> command, PacketCounters& counters,
                std::array<uint8_t, kPacketPayloadSize>& buffer, const PacketEmitter& emit);
// The same for a command held in two pieces, `head` then `bulk` (a file chunk's header and
// its data), so the data is copied once, straight into the packets.
bool cutCommand(std::span<const uint8_t> head, std::span<const uint8_t> bulk, PacketCounters& counters,
                std::array<uint8_t, kPacketPayloadSize>& buffer, const PacketEmitter& emit);

// Convenience for tests and tools: every payload of a command, closing packet included.
std::vector<std::vector<uint8_t>> wrappedCommandData(std::span<const uint8_t> command, PacketCounters& counters);

// One received packet.
struct CommandData {
    uint32_t transferSessionID = 0;
    uint32_t currentCountIndex = 0;
    uint32_t totalCount = 0;
    std::span<const uint8_t> bufferData;  // points into the parsed payload

    // No packet (nullopt) for: fewer than 20 bytes; counter 0 (the closing packet); chunk
    // index 0 whose first data byte is 0 or missing; a data length above 65,496 or past the
    // bytes given.
    static std::optional<CommandData> commandDataFromData(std::span<const uint8_t> payload);

    // Orders packets by chunk index: -1 when this one's index is smaller, 1 when larger, else 0.
    int currentIndexCompare(const CommandData& other) const {
        return currentCountIndex < other.currentCountIndex ? -1 : currentCountIndex > other.currentCountIndex ? 1 : 0;
    }

    std::string description() const;
};

// The chunks of one transfer session.
class CommandDataBuffer {
public:
    // Refuses (nullopt) a count of 0, a count above kMaxChunkCount and an index >= count.
    static std::optional<CommandDataBuffer> initFromCommandData(const CommandData& packet);
    // The same from a received payload, parsed first (commandDataFromData): nullopt when it
    // holds no packet.
    static std::optional<CommandDataBuffer> initFromData(std::span<const uint8_t> payload);

    // Refused (false, with a log line): another session; another chunk count; an index
    // >= count; an index already held; a command growing past kMaxCommandBytes.
    bool addCommandDataToBuffer(const CommandData& packet);
    // The same from a received payload, parsed first: false when it holds no packet.
    bool addDataToBuffer(std::span<const uint8_t> payload);

    bool isDataCompleted() const { return received_ == totalCount_; }
    uint32_t transferSessionID() const { return session_; }
    uint32_t totalCount() const { return totalCount_; }
    uint32_t receivedCount() const { return received_; }

    // The joined bytes in chunk order once complete (nullopt before, or for empty data).
    // Leaves the buffer empty.
    std::optional<std::vector<uint8_t>> takeCommandBytes();
    // The command those bytes hold for a peer with this OS byte, built through the command-ID
    // table: nullopt while incomplete or for empty data, else the command or its refusal.
    // Leaves the buffer empty.
    std::optional<plat::Result<CommandPtr>> commandFromBuffer(uint8_t peerOS);

    std::string description() const;

    // Memory the buffer holds now. It follows the bytes that arrived, never the count a first
    // chunk announces: a peer cannot make it hold 64 MiB by announcing them.
    size_t heldBytes() const;

private:
    CommandDataBuffer() = default;
    bool accept(const CommandData& packet);

    uint32_t session_ = 0;
    uint32_t totalCount_ = 0;
    uint32_t received_ = 0;
    size_t bytes_ = 0;
    // Chunks in arrival order land in `joined_` directly while they keep coming in order
    // (the usual case, and one copy per byte); a chunk ahead of its turn waits in `pending_`.
    std::vector<uint8_t> joined_;
    uint32_t nextInOrder_ = 0;
    std::map<uint32_t, std::vector<uint8_t>> pending_;
};

// The receive loop's view: one buffer per transfer session, the incomplete buffer of the
// previous session dropped when another session's packet arrives.
class Reassembler {
public:
    // Feeds one received payload. Returns the bytes of a completed command, else nullopt.
    std::optional<std::vector<uint8_t>> addPayload(std::span<const uint8_t> payload);

    bool hasPartialCommand() const { return current_.has_value(); }
    void reset() { current_.reset(); }

private:
    std::optional<CommandDataBuffer> current_;
};

}  // namespace zem
