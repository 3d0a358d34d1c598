// The 0x3A package decoder: a count, eleven unread bytes and complete commands back to
// back, walked without recursion. Input: the peer's OS byte, then the package after its ID.

#include <vector>

#include "fuzz_support.hpp"
#include "protocol/command.hpp"
#include "protocol/package_commands.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    if (size < 1) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    const uint8_t peerOS = bytes[0];
    bytes[0] = zem::cmd::kMultipleFilePackage;

    auto decoded = zem::decodeCommand(std::span<const uint8_t>(bytes), peerOS);
    if (!decoded.ok()) return 0;
    auto* package = zem::commandAs<zem::MultipleFilePackage>(decoded->get());
    FUZZ_CHECK(package != nullptr);
    FUZZ_CHECK(package->packageLength() <= bytes.size());
    // Every inner command lies inside the package and consumed at least its ID.
    size_t inner = 0;
    for (const auto& c : package->fileDataCommands()) {
        FUZZ_CHECK(c != nullptr);
        FUZZ_CHECK(c->packageLength() >= 1);
        inner += c->packageLength();
        (void)c->description();
    }
    FUZZ_CHECK(inner <= bytes.size());
    (void)package->description();
    return 0;
}
