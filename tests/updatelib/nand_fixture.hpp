#pragma once
// A NAND chip for the end-to-end tests: init, PW and VL tables with recognisable bytes, an
// old disc, and block 0 with FCT, LBT and an old firmware.

#include "flash_fixture.hpp"

namespace updtest {

constexpr uint32_t kNandTotalSectors = 8192;  // 4 MB
constexpr uint32_t kOldNandCdSectors = 100;

struct NandSetup {
    plat::cable::FlashConfig config;
    Table copy0, copy1;
    std::array<Table, 64> vl{};
    std::array<Table, 2> pw{};
    Bytes cd;
    Bytes raw;
};

// `date` picks the chip version: "080822" version 1, "090101" version 2.
inline NandSetup nandSetup(const char* date, bool removable, uint8_t cdType, uint32_t fwVersion = 0x11041804) {
    NandSetup s;
    std::vector<std::pair<uint8_t, uint32_t>> luns{{cdType, kOldNandCdSectors}};
    if (removable) luns.push_back({4, 2048});
    s.copy0 = initTable(luns, kNandTotalSectors, 'A');
    s.copy1 = initTable(luns, kNandTotalSectors, 'B');
    for (size_t i = 0; i < 64; ++i) {
        const Bytes p = pattern(512, uint32_t(100 + i));
        std::copy(p.begin(), p.end(), s.vl[i].begin());
    }
    for (size_t i = 0; i < 2; ++i) {
        const Bytes p = pattern(512, uint32_t(200 + i));
        std::copy(p.begin(), p.end(), s.pw[i].begin());
    }
    s.cd = pattern(size_t(kNandTotalSectors) * 512, 300);
    s.raw = pattern(34 * 512, 400);
    auto& c = s.config;
    c.kind = plat::cable::FlashKind::Nand;
    c.info = chipInfo(fwVersion, date);
    c.initTables = {s.copy0, s.copy1};
    c.pwTables = s.pw;
    c.vl = s.vl;
    c.cdContents = s.cd;
    c.rawContents = s.raw;
    return s;
}

}  // namespace updtest
