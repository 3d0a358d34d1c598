/*
 * Reads packets into one reused buffer and feeds them to the reassembler until a command decodes
 * or the port returns a negative result.
 */
#include "protocol/command_receiver.hpp"

namespace zem {

std::optional<CommandPtr> CommandReceiver::next(uint8_t peerOS) {
    while ((lastRead_ = port_.readPacket(buffer_.data())) >= 0) {
        auto bytes = reassembler_.addPayload(buffer_);
        if (!bytes) continue;
        auto command = decodeCommand(std::move(*bytes), peerOS);
        if (command) return std::move(*command);
    }
    return std::nullopt;
}

}  // namespace zem
