// Link-packet parsing and reassembly per transfer session, then decoding of whatever
// command completes. Input: the peer's OS byte, then payloads, each behind a little-endian
// u16 length (a real payload is 65,516 bytes, but the header's own data length decides
// what counts, so short payloads reach every path).

#include <optional>
#include <vector>

#include "fuzz_support.hpp"
#include "protocol/command.hpp"
#include "protocol/link_packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    fuzz::Input in(data, size);
    const uint8_t peerOS = in.u8();
    zem::Reassembler reassembler;
    while (!in.empty()) {
        const auto payload = in.bytes(in.u16());
        // A fresh copy so that a read past the payload's end is caught.
        const std::vector<uint8_t> copy(payload.begin(), payload.end());
        if (auto packet = zem::CommandData::commandDataFromData(copy)) {
            FUZZ_CHECK(packet->bufferData.size() <= zem::kPacketDataMax);
            FUZZ_CHECK(packet->bufferData.size() + zem::kPacketHeaderSize <= copy.size());
            (void)packet->description();
        }
        std::optional<std::vector<uint8_t>> command = reassembler.addPayload(copy);
        if (!command) continue;
        FUZZ_CHECK(!command->empty() && command->size() <= zem::kMaxCommandBytes);
        if (auto decoded = zem::decodeCommand(std::move(*command), peerOS); decoded.ok())
            (void)(*decoded)->description();
    }
    return 0;
}
