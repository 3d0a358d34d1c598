// The cable server's socket protocol: frames (u32 length, body) read off a socket, and
// the body readers both ends use on them. Input: a script byte per read, then the bytes.

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "fuzz_support.hpp"
#include "platform/cable/cable_wire.hpp"

namespace wire = plat::cable::wire;

namespace {

// The input as it arrives on a socket: one frame is taken with the default limit.
void readFrame(std::span<const uint8_t> bytes) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    // Small inputs fit the socket buffer whole; the writer then closes so the read ends.
    const size_t n = bytes.size() < 16384 ? bytes.size() : 16384;
    if (n > 0) (void)!::write(sv[0], bytes.data(), n);
    ::close(sv[0]);
    std::vector<uint8_t> body;
    if (wire::recvFrame(sv[1], body)) FUZZ_CHECK(!body.empty() && body.size() <= wire::kMaxFrame);
    ::close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    if (size < 1) return 0;
    const uint8_t script = data[0];
    const std::span<const uint8_t> body(data + 1, size - 1);
    if (script == 0xFF) {
        readFrame(body);
        return 0;
    }
    // Reads in the order the script bits give until one fails.
    wire::Reader r(body);
    for (unsigned step = 0; step < 64; ++step) {
        bool ok = true;
        switch ((script + step * 7) % 6) {
            case 0: {
                plat::cable::Fault f;
                ok = wire::decodeFault(r, f);
                if (ok) FUZZ_CHECK(f.end >= -1 && f.end <= 1);
                break;
            }
            case 1: {
                plat::CableDevice d;
                ok = r.device(d);
                if (ok) (void)plat::cable::parseCableIdentity(d.identity);
                break;
            }
            case 2: {
                std::string s;
                ok = r.str(s);
                if (ok) FUZZ_CHECK(s.size() < body.size());
                break;
            }
            case 3: {
                uint64_t v;
                ok = r.u64(v);
                break;
            }
            case 4: {
                uint8_t out[16];
                ok = r.bytes(out);
                break;
            }
            default: {
                uint16_t v;
                ok = r.u16(v);
                break;
            }
        }
        if (!ok) break;
    }
    return 0;
}
