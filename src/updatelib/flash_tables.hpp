#pragma once
// Flash identification as constant tables and small decoders: the chip id reply, the NOR
// chips' JEDEC ids and the NAND id bytes. Pure functions of the bytes the chip answered.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qorupdate {

// --- chip id reply (12 bytes of F0 00 00 or C0 00 00) ---
struct ChipInfo {
    uint32_t chipType = 0;
    uint16_t chipVersion = 0;
    bool supported = false;
    uint8_t year = 0, month = 0, day = 0;  // 0 when the digits are not digits
    std::array<uint8_t, 12> chipIdBytes{};
};
// `previousType` is what the record held (an unknown chip leaves it unchanged).
ChipInfo decodeChipId(std::span<const uint8_t, 12> reply, uint32_t previousType = 0);
// The oldest family's table is valid when bytes 32-35 read "1.11".
bool oldInitTableValid(std::span<const uint8_t, 512> table);

// --- NOR ---
struct NorInfo {
    std::array<std::array<uint8_t, 5>, 2> jedec{};
    std::array<uint32_t, 2> chipKB{};
    uint32_t totalKB = 0;
    bool unknownVendor = false;
    uint8_t writeFunc = 0;
    bool twoChips = false;
    std::string vendor;
};
// The JEDEC lookup over the ids of chips 0 and 1; false when no chip is known or a maker
// is not in the table.
bool o_nor_CheckNorAttribute(NorInfo& info);

// --- NAND ---
// One NAND chip's record (__NAN_Flash_Info__; its field names beside each).
struct NandFlashInfo {
    std::array<uint8_t, 6> id{};         // byFlashTable
    uint32_t sizeMB = 0;                 // dwFlashSize
    uint8_t bits = 0;                    // byBits
    bool twoPlane = false;               // f2Plan
    uint8_t vendorId = 0;                // byFlashVenderId
    std::string vendor;                  // szFlashVender
    uint8_t pageCode = 0;                // byPageSize: 1: 2 KB pages, 2: 512-byte pages, 3: 4 KB pages
    uint8_t type = 0;                    // byType: 1 single-level, 2 multi-level
    bool disableCacheProgram = false;    // fDisableCacheProgram
    int chipVersion = 0;                 // nChipVersion
};

class QorFlashTable {
public:
    void SetFlashTable(unsigned bus, unsigned chip, std::span<const uint8_t, 6> id, int chipVersion);
    int EnumFlashCombination();
    bool Is528Page() const { return is528_; }
    bool Is256Page() const { return is256_; }
    bool Is4KPage() const { return info_[0][0].pageCode == 3; }
    bool Is16bitChannel() const { return channelMode_ == 2; }
    bool is2Plan() const;
    const NandFlashInfo& info(unsigned bus, unsigned chip) const { return info_[bus][chip]; }

    // Size (MB), page code and bus bits of one record.
    static void SetFlashInfo(NandFlashInfo& f, uint32_t flashSizeMB, uint8_t pageCode, uint8_t bits);

private:
    // By maker id: one vendor decoder, then the attribute step.
    void MapFlashIdTable(unsigned bus, unsigned chip);
    void CheckFlashTable_Vantrel(NandFlashInfo& f);
    void CheckFlashTable_Hynix(NandFlashInfo& f);
    void CheckFlashTable_Micron(NandFlashInfo& f);
    void CheckFlashTable_ST(NandFlashInfo& f);
    void CheckFlashTable_Toshiba(NandFlashInfo& f);
    void CheckFlashTable_Infineon(NandFlashInfo& f);
    void CheckFlashTable_PFC(NandFlashInfo& f);
    void CheckFlashTable_Sandisk(NandFlashInfo& f);
    static void CheckFlashAttribute(NandFlashInfo& f);
    // Every field of a record has its own initialiser, so the records start zeroed without a
    // `{}` here (which clang 14 fails on when it compiles this with the sanitizers).
    std::array<std::array<NandFlashInfo, 2>, 8> info_;
    bool is528_ = false, is256_ = false;  // _is528Page, _is256Page
    int channelMode_ = 0;                 // _channelMode
};

// The NAND type code the probe records: 0 for 512/256-byte-page parts, 10 for 4 KB
// two-plane parts, 8 for other two-plane parts, else 0.
uint8_t nandTypeCode(std::span<const uint8_t, 6> id, int chipVersion);

}  // namespace qorupdate
