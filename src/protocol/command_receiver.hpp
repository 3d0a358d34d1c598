#pragma once
// The receive path of an endpoint: payloads read from the transport, reassembled per
// transfer session and rebuilt into commands for the peer as known at that moment.
// Used by one receive thread.

#include <optional>
#include <vector>

#include "protocol/command.hpp"
#include "protocol/link_packet.hpp"
#include "protocol/link_port.hpp"

namespace zem {

class CommandReceiver {
public:
    explicit CommandReceiver(LinkPort& port) : port_(port), buffer_(kPacketPayloadSize) {}

    // Reads packets until a command is complete or the receive queue is empty (nullopt).
    // `peerOS` is the one snapshot of the peer's OS byte the command is decoded with. A
    // completed command that does not decode is dropped (its refusal is logged).
    std::optional<CommandPtr> next(uint8_t peerOS);

    // The transport's last result: >= 0 entries left, -1 empty, other negatives: not open.
    int lastReadResult() const { return lastRead_; }
    // Forgets a partly received command (link lost, peer offline).
    void reset() { reassembler_.reset(); }

private:
    LinkPort& port_;
    Reassembler reassembler_;
    std::vector<uint8_t> buffer_;
    int lastRead_ = kLinkReceiveEmpty;
};

}  // namespace zem
