// Command decoders, as the receive path runs them on a reassembled command.
// Input: the peer's OS byte, then the command (byte 0 its ID).
//
// Beyond not crashing: a decoded command consumed no more than it was given, and what it
// decoded encodes again to bytes that decode (as from a Mac peer, the byte order this side
// writes) and encode once more without growing. Not byte for byte: a text ending in U+0000
// loses that unit at each round (the reader drops one terminator, the writer adds none to
// a text that already ends in one), and an encoder writes optional fields (an empty error
// text behind a blank tag) that the decoder rightly leaves unread.

#include "fuzz_support.hpp"
#include "protocol/command.hpp"
#include "protocol/package_commands.hpp"
#include "protocol/session_commands.hpp"

namespace {

constexpr uint8_t kMacPeer = 0x10;

void exercise(zem::Command& c, uint8_t peerOS) {
    (void)c.description();
    if (auto* listing = zem::commandAs<zem::DirectoryInfo>(&c)) {
        for (const auto& item : listing->directoryItemWrappers()) FUZZ_CHECK(fuzz::isUtf8(item.filename()));
        (void)listing->directoryItemSRVWrappers(peerOS);
    }
    if (auto* drives = zem::commandAs<zem::DriveInfo>(&c)) (void)drives->volumesInfo();
    if (auto* package = zem::commandAs<zem::MultipleFilePackage>(&c))
        for (const auto& inner : package->fileDataCommands()) (void)inner->description();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    if (size < 1) return 0;
    const uint8_t peerOS = data[0];
    const std::span<const uint8_t> bytes(data + 1, size - 1);

    auto decoded = zem::decodeCommand(bytes, peerOS);
    if (!decoded.ok()) return 0;
    zem::Command& c = **decoded;
    FUZZ_CHECK(c.packageLength() >= 1 && c.packageLength() <= bytes.size());
    FUZZ_CHECK(c.commandID() == bytes[0]);
    exercise(c, peerOS);

    // This side never sends a package: it encodes its ID only, which is no package to read.
    if (c.commandID() == zem::cmd::kMultipleFilePackage) return 0;
    auto encoded = c.encodeData(kMacPeer);
    if (!encoded.ok()) return 0;  // a received field this side would not send (too long)
    auto again = zem::decodeCommand(std::span<const uint8_t>(*encoded), kMacPeer);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK((*again)->commandID() == c.commandID());
    FUZZ_CHECK((*again)->packageLength() <= encoded->size());
    exercise(**again, kMacPeer);
    auto reencoded = (*again)->encodeData(kMacPeer);
    FUZZ_CHECK(reencoded.ok());
    FUZZ_CHECK(reencoded->size() <= encoded->size());
    FUZZ_CHECK(zem::decodeCommand(std::span<const uint8_t>(*reencoded), kMacPeer).ok());
    return 0;
}
