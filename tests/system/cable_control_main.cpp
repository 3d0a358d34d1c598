// A small control client of the cable server for the system tests:
//   cable_control SOCKET plug|unplug END
//   cable_control SOCKET powercycle         (both ends vanish and come back; the chip boots anew)
//   cable_control SOCKET compare END FILE   (the served disc from block 0 equals FILE)
//   cable_control SOCKET slow END OPCODE MS (every command of OPCODE from END answers MS later,
//                                            as a slower part would: a write that lasts)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "platform/cable/cable_client.hpp"
#include "platform/scsi/cable_ids.hpp"

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[2]) == "powercycle") {
        auto c = plat::cable::CableControlClient::connect(argv[1], plat::cable::kNoEnd);
        return c && (*c)->powerCycle() ? 0 : 1;
    }
    if (argc < 4) return 2;
    const std::string socket = argv[1], what = argv[2];
    const int end = std::atoi(argv[3]);
    if (end != 0 && end != 1) return 2;
    if (what == "plug" || what == "unplug") {
        // A plug or unplug claims no end: both stay free for the daemons on the cable.
        auto c = plat::cable::CableControlClient::connect(socket, plat::cable::kNoEnd);
        if (!c) return 1;
        auto r = what == "plug" ? (*c)->plug(end) : (*c)->unplug(end);
        return r ? 0 : 1;
    }
    if (what == "slow" && argc == 6) {
        plat::cable::Fault f;
        f.end = end;
        f.opcode = static_cast<int>(std::strtol(argv[4], nullptr, 0));
        f.count = -1;
        f.action = plat::cable::FaultAction::Delay;
        f.delay = std::chrono::milliseconds(std::atoi(argv[5]));
        if (f.opcode < 0 || f.opcode > 255) return 2;
        auto c = plat::cable::CableControlClient::connect(socket, plat::cable::kNoEnd);
        return c && (*c)->addFault(f) ? 0 : 1;
    }
    if (what == "compare" && argc == 5) {
        std::ifstream in(argv[4], std::ios::binary);
        std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (expected.empty() || expected.size() % 2048 != 0) return 2;
        plat::cable::CableSocketDiscovery discovery(socket, end);
        auto devs = discovery.enumerate({plat::kDefaultCableVendorId, plat::kDefaultCableProductId});
        if (!devs || devs->size() != 1) return 1;
        auto ch = discovery.openExclusive(devs->front());
        if (!ch) return 1;
        std::vector<uint8_t> back(expected.size());
        const uint32_t blocks = uint32_t(expected.size() / 2048);
        for (uint32_t b = 0; b < blocks; b += 16) {
            const uint32_t n = std::min<uint32_t>(16, blocks - b);
            plat::ScsiCdb cdb{0x28, 0, uint8_t(b >> 24), uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b), 0, 0, uint8_t(n)};
            auto o = (*ch)->execute(cdb, plat::ScsiDirection::In, std::span<uint8_t>(back).subspan(b * 2048, n * 2048),
                                    std::chrono::seconds(10));
            if (!o.completedGood()) return 1;
        }
        if (back != expected) {
            std::fprintf(stderr, "cable_control: the disc differs from %s\n", argv[4]);
            return 1;
        }
        return 0;
    }
    return 2;
}
