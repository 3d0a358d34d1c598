/*
 * Turns an encoded command into fixed-size link payloads and puts received payloads back together.
 * When sending, cutCommand draws counter and session from PacketCounters, fills one reused buffer
 * per packet and passes it to the emitter. When receiving, Reassembler::addPayload parses a
 * payload into a CommandData view, gives it to the CommandDataBuffer of its session and takes the
 * joined bytes out once the last outstanding chunk arrives. The header fields are checked before a
 * chunk is copied, and accept relies on that.
 */
#include "protocol/link_packet.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/core/log.hpp"
#include "protocol/command.hpp"

namespace zem {

// A command that fits one packet is what Command::maxLength describes.
static_assert(Command::maxLength == kPacketDataMax);

namespace {

void putLE32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t getLE32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

void PacketHeader::writeTo(uint8_t* out) const {
    putLE32(out, counter);
    putLE32(out + 4, session);
    putLE32(out + 8, chunkIndex);
    putLE32(out + 12, chunkCount);
    putLE32(out + 16, dataLength);
}

PacketHeader PacketHeader::readFrom(const uint8_t* in) {
    return {getLE32(in), getLE32(in + 4), getLE32(in + 8), getLE32(in + 12), getLE32(in + 16)};
}

uint32_t PacketCounters::nextCounter() {
    ++counter_;
    // After 0xFFFFFFFF the increment wraps to 0, and the next packet gets 1.
    if (counter_ == 0) ++counter_;
    return counter_;
}

uint32_t PacketCounters::currentSession() {
    // Covers both a fresh object and a session that finishCommand wrapped past 0xFFFFFFFF.
    if (session_ == 0) session_ = 1;
    return session_;
}

bool cutCommand(std::span<const uint8_t> command, PacketCounters& counters,
                std::array<uint8_t, kPacketPayloadSize>& buffer, const PacketEmitter& emit) {
    return cutCommand(command, {}, counters, buffer, emit);
}

bool cutCommand(std::span<const uint8_t> head, std::span<const uint8_t> bulk, PacketCounters& counters,
                std::array<uint8_t, kPacketPayloadSize>& buffer, const PacketEmitter& emit) {
    const size_t total = head.size() + bulk.size();
    const uint32_t count = chunkCountFor(total);
    bool completed = true;
    size_t offset = 0;
    for (uint32_t i = 0; i < count && completed; ++i) {
        // A command of 130,000 bytes gives 65,496 and then 64,504.
        const size_t n = std::min(total - offset, kPacketDataMax);
        PacketHeader header{counters.nextCounter(), counters.currentSession(), i, count, static_cast<uint32_t>(n)};
        header.writeTo(buffer.data());
        uint8_t* out = buffer.data() + kPacketHeaderSize;
        // The slice [offset, offset + n) of head followed by bulk.
        const size_t fromHead = offset < head.size() ? std::min(n, head.size() - offset) : 0;
        if (fromHead) std::memcpy(out, head.data() + offset, fromHead);
        // With a head of 100 bytes and a bulk of 100,000, packet 0 takes 100 from the head and
        // 65,396 from the bulk; packet 1 starts at offset 65,496, takes nothing from the head and
        // resumes the bulk at 65,496 - 100 = 65,396.
        if (n > fromHead) std::memcpy(out + fromHead, bulk.data() + (offset + fromHead - head.size()), n - fromHead);
        // Only the last packet can be short; zero just what it leaves behind.
        std::memset(out + n, 0, kPacketDataMax - n);
        offset += n;
        completed = emit(buffer);
    }
    // An empty command has a count of 0, skips the loop and yields the closing packet alone.
    if (completed) {
        buffer.fill(0);
        completed = emit(buffer);
    }
    counters.finishCommand();
    return completed;
}

std::vector<std::vector<uint8_t>> wrappedCommandData(std::span<const uint8_t> command, PacketCounters& counters) {
    std::vector<std::vector<uint8_t>> packets;
    auto buffer = std::make_unique<std::array<uint8_t, kPacketPayloadSize>>();
    cutCommand(command, counters, *buffer, [&](const std::array<uint8_t, kPacketPayloadSize>& p) {
        packets.emplace_back(p.begin(), p.end());
        return true;
    });
    return packets;
}

// The result's bufferData is a view, so the payload must stay alive and unchanged until the chunk
// has been accepted.
std::optional<CommandData> CommandData::commandDataFromData(std::span<const uint8_t> payload) {
    if (payload.size() < kPacketHeaderSize) return std::nullopt;
    const PacketHeader h = PacketHeader::readFrom(payload.data());
    if (h.counter == 0) return std::nullopt;
    if (h.chunkIndex == 0 && (payload.size() <= kPacketHeaderSize || payload[kPacketHeaderSize] == 0))
        return std::nullopt;
    // The subtraction cannot wrap, since shorter payloads have already returned. A 30-byte payload
    // that claims 11 data bytes is refused, as only 10 follow the header.
    if (h.dataLength > kPacketDataMax || h.dataLength > payload.size() - kPacketHeaderSize) return std::nullopt;
    return CommandData{h.session, h.chunkIndex, h.chunkCount, payload.subspan(kPacketHeaderSize, h.dataLength)};
}

std::string CommandData::description() const {
    char line[160];
    std::snprintf(line, sizeof line, "CommandData {session ID: %x, total count: %u, current index: %u, data length: %zu}",
                  transferSessionID, totalCount, currentCountIndex, bufferData.size());
    return line;
}

std::optional<CommandDataBuffer> CommandDataBuffer::initFromCommandData(const CommandData& packet) {
    // kMaxChunkCount works out to 1,025. The first packet to arrive need not be chunk 0; an index
    // below the count is enough to open the buffer.
    if (packet.totalCount == 0 || packet.totalCount > kMaxChunkCount || packet.currentCountIndex >= packet.totalCount) {
        plat::logf("Refused packet of session %u: index %u of %u chunks", packet.transferSessionID,
                   packet.currentCountIndex, packet.totalCount);
        return std::nullopt;
    }
    CommandDataBuffer buffer;
    buffer.session_ = packet.transferSessionID;
    buffer.totalCount_ = packet.totalCount;
    if (!buffer.accept(packet)) return std::nullopt;
    return buffer;
}

bool CommandDataBuffer::addCommandDataToBuffer(const CommandData& packet) {
    if (packet.transferSessionID != session_) return false;
    if (packet.totalCount != totalCount_ || packet.currentCountIndex >= totalCount_) {
        plat::logf("Refused packet of session %u: index %u of %u chunks, expected %u chunks", packet.transferSessionID,
                   packet.currentCountIndex, packet.totalCount, totalCount_);
        return false;
    }
    // A chunk is already held if it was joined, which puts its index below nextInOrder_, or if it
    // still waits in pending_. Counting it twice would let received_ reach the total with another
    // chunk absent.
    if (packet.currentCountIndex < nextInOrder_ || pending_.contains(packet.currentCountIndex)) {
        plat::log("Add Command to Buffer Error: Command is already exist.");
        return false;
    }
    return accept(packet);
}

bool CommandDataBuffer::accept(const CommandData& packet) {
    // bytes_ counts joined and waiting chunks and never exceeds the limit, so the subtraction
    // cannot wrap.
    if (packet.bufferData.size() > kMaxCommandBytes - bytes_) {
        plat::logf("Refused packet of session %u: command longer than %zu bytes", session_, kMaxCommandBytes);
        return false;
    }
    bytes_ += packet.bufferData.size();
    ++received_;
    if (packet.currentCountIndex != nextInOrder_) {
        // Copied, because the receive loop reads the next packet over the same payload buffer.
        pending_.emplace(packet.currentCountIndex,
                         std::vector<uint8_t>(packet.bufferData.begin(), packet.bufferData.end()));
        return true;
    }
    // No reservation from the announced count: the buffer grows (geometrically) with what
    // actually arrives.
    joined_.insert(joined_.end(), packet.bufferData.begin(), packet.bufferData.end());
    ++nextInOrder_;
    // The map is sorted, so only its first entry can be next in turn. For arrival order 0, 2, 1:
    // chunk 2 waits, chunk 1 is joined and moves nextInOrder_ to 2, then this loop joins chunk 2
    // and leaves it at 3.
    for (auto it = pending_.begin(); it != pending_.end() && it->first == nextInOrder_; it = pending_.erase(it)) {
        joined_.insert(joined_.end(), it->second.begin(), it->second.end());
        ++nextInOrder_;
    }
    return true;
}

std::optional<plat::Result<CommandPtr>> CommandDataBuffer::commandFromBuffer(uint8_t peerOS) {
    auto bytes = takeCommandBytes();
    if (!bytes) return std::nullopt;
    return decodeCommand(std::move(*bytes), peerOS);
}

std::optional<std::vector<uint8_t>> CommandDataBuffer::takeCommandBytes() {
    // Duplicates and indexes past the count are refused, so a full count means each chunk arrived
    // and was joined. A take leaves received_ unchanged; the emptied joined_ is what makes a
    // second call return nullopt.
    if (!isDataCompleted() || joined_.empty()) return std::nullopt;
    return std::exchange(joined_, {});
}

size_t CommandDataBuffer::heldBytes() const {
    // Capacity, not size, since vector growth can reserve more than the bytes that arrived.
    size_t held = joined_.capacity();
    for (const auto& [index, bytes] : pending_) held += bytes.capacity();
    return held;
}

std::string CommandDataBuffer::description() const {
    char line[160];
    std::snprintf(line, sizeof line, "buffer: session %x, received: %u, is complete: %s,", session_, received_,
                  isDataCompleted() ? "YES" : "NO");
    return line;
}

std::optional<CommandDataBuffer> CommandDataBuffer::initFromData(std::span<const uint8_t> payload) {
    const auto packet = CommandData::commandDataFromData(payload);
    if (!packet) return std::nullopt;
    return initFromCommandData(*packet);
}

bool CommandDataBuffer::addDataToBuffer(std::span<const uint8_t> payload) {
    const auto packet = CommandData::commandDataFromData(payload);
    return packet && addCommandDataToBuffer(*packet);
}

std::optional<std::vector<uint8_t>> Reassembler::addPayload(std::span<const uint8_t> payload) {
    const auto packet = CommandData::commandDataFromData(payload);
    if (!packet) return std::nullopt;
    if (!current_ || current_->transferSessionID() != packet->transferSessionID) {
        // Only one partial command survives a change of session: the older one is dropped.
        if (current_) plat::logf("previous buffer  %s exist !!", current_->description().c_str());
        current_ = CommandDataBuffer::initFromCommandData(*packet);
    } else if (!current_->addCommandDataToBuffer(*packet)) {
        return std::nullopt;
    }
    if (!current_ || !current_->isDataCompleted()) return std::nullopt;
    auto bytes = current_->takeCommandBytes();
    // Dropped even when the complete command held no data and bytes is nullopt, so the next packet
    // starts a new buffer.
    current_.reset();
    return bytes;
}

}  // namespace zem
