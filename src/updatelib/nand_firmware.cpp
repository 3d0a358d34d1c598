// The NAND firmware burn: block 0 holds the FCT and LBT sectors and 16 KB of firmware.
// A newer firmware from the library's resources is burned when the stored one differs;
// the chip's own FCT and LBT sectors are written back as they were read.

#include <algorithm>

#include "platform/core/log.hpp"
#include "updatelib/resources.hpp"
#include "updatelib/transporter.hpp"

namespace qorupdate {

namespace {

constexpr size_t kFirmwareBytes = 16384;
// The firmware fills sectors 2 to 33 of block 0, and 32 sectors of 512 bytes make the 16,384
// above.
constexpr uint32_t kFirmwareSectors = 32;

}  // namespace

// The outcome starts as failure and only a completed burn turns it into success; firmware that is
// already recent enough is answered with the cancel note before the chip is asked anything. Up to
// the call of burn7381FW the commands sent here only read sectors.
const char* QorTransporter::updateNandFW(DeviceRecord& dev, const Reporter& r) {
    const char* outcome = note::kBurnFWFail;
    r.postNotification(note::kCheckFWVersion);
    if (requiredFirmwareVersion(dev.chipVersion, dev.flashType) <= dev.fwVersion) return note::kBurnFWCancel;
    r.postNotification(note::kVerifyFWData);
    if (dev.chipVersion != 1 && dev.chipVersion != 2) return outcome;
    plat::logf("Check FW chipVer=%d flashType=%d", dev.chipVersion, dev.flashType);
    // A missing or short resource is refused before any NAND command.
    const std::string name = firmwareResourceName(dev.chipVersion, dev.flashType);
    // The resource is looked up by name and extension, split at the last dot, so "a.b.bin" gives
    // "a.b" and "bin".
    const auto dot = name.rfind('.');
    const auto file = findResource(env_.resources, name.substr(0, dot), name.substr(dot + 1));
    const auto code = file ? readResource(*file, 1 << 20) : std::nullopt;
    if (!code || code->size() < kFirmwareBytes) {
        plat::log("Find FW file error!!");
        return outcome;
    }
    std::array<uint8_t, kFirmwareBytes> stored{};
    bool readOk = true;
    // Sector 0 goes to dev.fct, 1 to dev.lbt and the rest to stored, where sector 33 lands at byte
    // 15,872. The first two must be in the record before the burn, which erases the block and
    // writes them back from there.
    for (uint32_t s = 0; s < 2 + kFirmwareSectors && readOk; ++s) {
        std::span<uint8_t> into = s == 0 ? std::span<uint8_t>(dev.fct)
                                  : s == 1 ? std::span<uint8_t>(dev.lbt)
                                           : std::span<uint8_t>(stored).subspan((s - 2) * 512, 512);
        readOk = receive(cmd::nandReadSector(s, 0), into) == kOk;
    }
    // A failed read, identical firmware or a stop request ends here, before anything is erased.
    if (!readOk || std::equal(stored.begin(), stored.end(), code->begin()) || stopRequested()) return outcome;
    std::copy_n(code->begin(), kFirmwareBytes, dev.fwData.begin());
    if (burn7381FW(dev, r)) outcome = note::kBurnFWComplete;
    return outcome;
}

// Destroys the block's contents: it is erased for each pattern, and the 0xAA pattern stays in its
// first sector. Returns the first failing command's code, or kBusTestFailed when the bytes read
// back differ.
uint16_t QorTransporter::o_nan_brek_verifyCeBus(unsigned chip, uint32_t block) {
    if (const uint16_t e = send(cmd::nandEnableChip(chip)); e != kOk) return e;
    sleep(std::chrono::milliseconds(10));
    const uint32_t sector = block * 256;
    std::array<uint8_t, 512> pattern{}, back{};
    // 0x55 and 0xAA are complements, so each data bit is tested as 0 and as 1. The erase between
    // them is needed because programming NAND can only turn ones into zeros.
    for (uint8_t fill : {uint8_t(0x55), uint8_t(0xAA)}) {
        if (const uint16_t e = send(cmd::nandEraseBlock(block)); e != kOk) return e;
        if (fill == 0x55) {
            pattern.fill(fill);
            sleep(std::chrono::milliseconds(10));
        } else {
            sleep(std::chrono::milliseconds(10));
            pattern.fill(fill);
        }
        if (const uint16_t e = send(cmd::nandWriteSector(sector, 0), pattern); e != kOk) return e;
        sleep(std::chrono::milliseconds(10));
        if (const uint16_t e = receive(cmd::nandReadSector(sector, 0), back); e != kOk) return e;
        if (back != pattern) return kBusTestFailed;
    }
    return kOk;
}

// Needs dev.fct, dev.lbt and dev.fwData filled beforehand, since the bus test already wipes block
// 0. The first failing command ends the burn.
bool QorTransporter::burn7381FW(DeviceRecord& dev, const Reporter& r) {
    if (flashTable_.Is16bitChannel() && send(cmd::nandBusMode(16)) != kOk) return false;
    sleep(std::chrono::milliseconds(20));
    if (send(cmd::nandEccMode(14)) != kOk) return false;
    sleep(std::chrono::milliseconds(20));
    r.postNotification(note::kVerifyFWSector);
    if (o_nan_brek_verifyCeBus(0, 0) != kOk) return false;
    // The bus test left its pattern in sector 0, so the block is erased again before the real
    // data.
    if (send(cmd::nandEraseBlock(0)) != kOk) return false;
    const auto spare = firmwareSpare(dev.chipVersion);
    if (send(cmd::nandSetSpare(spare)) != kOk) return false;
    if (send(cmd::nandWriteSector(0, 0), dev.fct) != kOk) return false;
    sleep(std::chrono::milliseconds(10));
    if (send(cmd::nandWriteSector(1, 0), dev.lbt) != kOk) return false;
    sleep(std::chrono::milliseconds(10));
    r.progress(note::kWriteFWData, 0);
    // Firmware piece k goes to sector k + 2, behind FCT and LBT. Progress runs from 3 (100 / 32
    // rounded down) to 100.
    for (uint32_t k = 0; k < kFirmwareSectors; ++k) {
        if (send(cmd::nandWriteSector(k + 2, 0), std::span<const uint8_t>(dev.fwData).subspan(k * 512, 512)) != kOk) return false;
        r.progress(note::kWriteFWData, int(100 * (k + 1) / kFirmwareSectors));
        sleep(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace qorupdate
