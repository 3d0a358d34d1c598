/*
 * Turns identification bytes read from the chip and its flash into types, sizes and layout codes
 * by table lookup. NOR ids are resolved in one pass over two chips. For NAND, SetFlashTable()
 * stores an id in a bus/chip slot, the first id byte picks a maker table, and decodeMaker() fills
 * the slot from the matching row and the maker's type rule. EnumFlashCombination() and is2Plan()
 * read the decoded slots, so they must come after SetFlashTable(). The 528 and 256 page flags
 * belong to the whole table, not to one slot.
 */
#include "updatelib/flash_tables.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "platform/core/log.hpp"

namespace qorupdate {

// ----------------------------------------------------------------------------- chip id

namespace {

struct ChipRow {
    uint32_t id;
    uint32_t type;
    bool supported;
};
// Several ids can share one type: 0x7381 is handled as 0x7351 and 0x7353 as 0x7352. Code elsewhere
// in this file branches on the type, not on the id.
constexpr ChipRow kChipRows[] = {
    {0x7351, 0x7351, true},         {0x7381, 0x7351, true},         {0x7352, 0x7352, true},
    {0x7353, 0x7352, true},         {0x7354, 0x7354, true},         {0x7356, 0x7356, true},
    {0x44587353, 0x44587353, true}, {0x3962, 0x3962, false},        {0x7318, 0x7318, false},
    {0x7319, 0x7319, false},        {0x5177, 0x5177, false},        {0x5183, 0x5183, false},
    {0x52437351, 0x52437351, false}, {0x524F4616, 0x4616, false},
};

// Reads two ASCII digits, so '1','2' give 12. A non-digit gives 0, which cannot be told from "00",
// and there is no calendar check: '9','9' gives 99.
uint8_t twoDigits(uint8_t a, uint8_t b) {
    if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
    return uint8_t((a - '0') * 10 + (b - '0'));
}

}  // namespace

// Bytes 0-3 are the big-endian id, 4-5 the version and, for type 0x7351, 6-11 a yymmdd date in
// ASCII. An unknown id returns early with previousType and the raw version, so a failed lookup
// does not erase a type found before.
ChipInfo decodeChipId(std::span<const uint8_t, 12> r, uint32_t previousType) {
    ChipInfo c;
    const uint32_t id = uint32_t(r[0]) << 24 | uint32_t(r[1]) << 16 | uint32_t(r[2]) << 8 | r[3];
    c.chipVersion = uint16_t(r[4] << 8 | r[5]);
    std::copy(r.begin(), r.begin() + 4, c.chipIdBytes.begin());
    c.chipType = previousType;
    plat::logf("===>   dwChip=%.8X\n", id);
    plat::logf("===>   chipVer=%.8X\n", c.chipVersion);
    const auto row = std::find_if(std::begin(kChipRows), std::end(kChipRows), [&](const ChipRow& x) { return x.id == id; });
    if (row == std::end(kChipRows)) {
        plat::log("Chip is not supported!!!");
        return c;
    }
    c.chipType = row->type;
    c.supported = row->supported;
    if (row->type == 0x7351) {
        c.year = twoDigits(r[6], r[7]);
        c.month = twoDigits(r[8], r[9]);
        c.day = twoDigits(r[10], r[11]);
        static constexpr uint8_t kV0[6] = {'0', '8', '0', '6', '1', '3'}, kV1[6] = {'0', '8', '0', '8', '2', '2'};
        // For this type the date replaces the raw version: 080613 is version 0, 080822 is 1 and
        // any other text is 2. Bytes "080822" thus give year 8, month 8, day 22, version 1.
        c.chipVersion = std::equal(kV0, kV0 + 6, r.begin() + 6) ? 0 : std::equal(kV1, kV1 + 6, r.begin() + 6) ? 1 : 2;
    } else if (row->type == 0x7352) {
        plat::logf(">>> Chip ID: %.08X", row->type);
    } else if (row->type == 0x44587353) {
        plat::log("Chip is not supported!!!");
    } else if (row->type == 0x7319) {
        const uint8_t high = uint8_t(c.chipVersion >> 8);
        // The type is cleared for these high version bytes, so version 0x0612 gives type 0
        // although the id was found in the table.
        if (high == 0xFF || high == 0x01 || high == 0x06) c.chipType = 0;
    }
    return c;
}

// Accepts the table when bytes 32-35 hold the ASCII text "1.11"; no checksum is involved.
bool oldInitTableValid(std::span<const uint8_t, 512> t) {
    return t[32] == 0x31 && t[33] == 0x2E && t[34] == 0x31 && t[35] == 0x31;
}

// ----------------------------------------------------------------------------- NOR

namespace {

// The device code is the second and third JEDEC bytes, high byte first; the size is in kilobytes.
struct JedecPart {
    uint16_t device;
    uint32_t kb;
};
struct JedecMaker {
    uint8_t id;
    const char* name;
    int writeFunc;  // -1 leaves the value as it was
    std::initializer_list<JedecPart> parts;
};

// Looked up by the first JEDEC byte, then by exact device code. Bytes EF 40 16 find maker 0xEF and
// device 0x4016, so 4,096 KB and write function 0.
const JedecMaker kJedec[] = {
    {0x01, "Spansion", -1, {{0x0212, 512}, {0x0213, 1024}, {0x0214, 2048}, {0x0215, 4096}, {0x0216, 8192}}},
    {0x1C, "EON", -1, {{0x2015, 2048}, {0x2016, 4096}, {0x3015, 2048}, {0x3016, 4096}, {0x3017, 8192},
                       {0x3113, 512}, {0x3114, 1024}, {0x3115, 2048}, {0x3116, 4096}, {0x7013, 512},
                       {0x7014, 1024}, {0x7015, 2048}, {0x7016, 4096}, {0x7017, 8192}, {0x7018, 16384}}},
    {0x1F, "ATMEL", -1, {{0x4601, 2048}, {0x4602, 2048}, {0x4701, 4096}, {0x6604, 512}}},
    {0x20, "Numonyx", -1, {{0x2013, 512}, {0x2014, 1024}, {0x2015, 2048}, {0x2016, 4096}, {0x2017, 8192},
                           {0x2018, 16384}, {0x7116, 4096}, {0x7117, 8192}, {0x8013, 512}, {0x8014, 1024},
                           {0x8015, 2048}, {0xBA16, 4096}, {0xBA17, 8192}, {0xBA18, 16384}}},
    {0x37, "AMIC", -1, {{0x3015, 2048}, {0x3016, 4096}, {0x4017, 8192}}},
    {0x7F, "PMC", -1, {{0x9D44, 1024}, {0x9D45, 40}, {0x9D46, 4096}, {0x9D7E, 512}}},
    {0x8C, "ESMT", 2, {{0x2013, 512}, {0x2014, 1024}, {0x2015, 2048}, {0x2016, 4096}, {0x2115, 2048}, {0x4016, 4096}}},
    {0xBF, "SST", 2, {{0x2541, 2048}, {0x254A, 4096}, {0x254B, 8192}, {0x258D, 512}, {0x258E, 1024}}},
    {0xC2, "MXIC", 0, {{0x2013, 512}, {0x2014, 1024}, {0x2015, 2048}, {0x2016, 4096}, {0x2017, 8192}}},
    {0xC8, "GiGaDevice", 0, {{0x4013, 512}, {0x4014, 1024}, {0x4015, 2048}, {0x4016, 4096}, {0x4017, 8192}}},
    {0xD5, "Nantronics", -1, {{0x3014, 1024}, {0x3016, 4096}}},
    {0xEF, "Winbond", 0, {{0x3013, 512}, {0x3014, 1024}, {0x3015, 2048}, {0x3016, 4096}, {0x3017, 8192},
                          {0x4014, 1024}, {0x4015, 2048}, {0x4016, 4096}, {0x4017, 8192}, {0x4018, 16384}}},
};

}  // namespace

// Decodes up to two NOR chips and adds up their sizes. Sizes are reset here but unknownVendor can
// only be raised, so pass a NorInfo in which it is still false. On failure info.vendor is left
// untouched.
bool o_nor_CheckNorAttribute(NorInfo& info) {
    plat::log("Enter into QorTransporter's o_nor_CheckNorAttribute(...)\n");
    info.totalKB = 0;
    uint16_t device = 0;
    std::string vendor;
    for (size_t chip = 0; chip < 2; ++chip) {
        const auto& id = info.jedec[chip];
        device = uint16_t(id[1] << 8 | id[2]);
        plat::logf("flashID=%d devID=%d", id[0], device);
        info.chipKB[chip] = 0;
        // All-zero or all-one first bytes count as an absent chip, which is not an error as long
        // as the other one is recognised.
        if (id[0] == 0x00 || id[0] == 0xFF) continue;
        const auto maker = std::find_if(std::begin(kJedec), std::end(kJedec), [&](const JedecMaker& m) { return m.id == id[0]; });
        if (maker == std::end(kJedec)) {
            info.unknownVendor = true;
            continue;
        }
        // With two recognised chips the second one's maker decides both the vendor and, unless its
        // row holds -1, the write function.
        if (maker->writeFunc >= 0) info.writeFunc = uint8_t(maker->writeFunc);
        // This one part differs from its maker's row, which says 2, so the override has to follow
        // the line above.
        if (id[0] == 0xBF && device == 0x254B) info.writeFunc = 0;
        vendor = maker->name;
        for (const JedecPart& p : maker->parts) {
            if (p.device == device) {
                info.chipKB[chip] = p.kb;
                info.totalKB += p.kb;
            }
        }
    }
    info.twoChips = info.chipKB[1] != 0;
    // Also reached when the maker is known but the device code is not listed, since the size then
    // stays 0.
    if (info.chipKB[0] == 0 && info.chipKB[1] == 0) {
        plat::logf("Upsupport device ID %d", device);
        info.unknownVendor = true;
        return false;
    }
    // One unlisted maker fails the pair even when the other chip was sized. A known maker with an
    // unlisted device does not: that chip just adds 0 KB.
    if (info.unknownVendor) return false;
    info.vendor = vendor;
    return true;
}

// ----------------------------------------------------------------------------- NAND

namespace {

constexpr uint8_t kP = 0xFF;  // page code 3 when (id3 & 3) == 2, else 1

using Id = std::array<uint8_t, 6>;

// How a row's predicate is used. Only: the row counts just when it holds. Force3: it raises the
// page code to 3. Force3Type2: it also sets type 2 and bypasses the maker's type rule. Each value
// except None needs a non-null predicate, because decodeMaker() calls it unchecked.
enum class Extra : uint8_t { None, Only, Force3, Force3Type2 };

// One device code of a maker: size in megabytes, page code (or kP), bus bits, and whether it
// raises a table-wide page flag.
struct NandPart {
    uint8_t code;
    uint32_t mb;
    uint8_t page;
    uint8_t bits;
    bool f528 = false;
    bool f256 = false;
    Extra extra = Extra::None;
    bool (*when)(const Id&) = nullptr;
};

// How the type is derived once the row is applied, mainly from the third id byte; decodeMaker()
// holds the cases.
enum class TypeRule : uint8_t { Vantrel, Mlc0C, Toshiba, One, PfcToshiba };

// The parts list refers to its rows without owning them, which is why makers are namespace-scope
// constants passed by reference. Keep vendorId nonzero: EnumFlashCombination() takes 0 for an
// empty slot.
struct NandMaker {
    uint8_t vendorId;
    const char* name;
    TypeRule rule;
    std::initializer_list<NandPart> parts;
};

// For 0xD5 a sixth byte of 0x41 is enough to force page code 3 and type 2; 0xD7 needs four more
// bytes to match exactly.
const NandMaker kVantrel{1, "Vantrel", TypeRule::Vantrel, {
    {0x53, 16, 2, 16, true}, {0x55, 32, 2, 16, true}, {0x56, 64, 2, 16, true}, {0x73, 16, 2, 8, true},
    {0x74, 128, 2, 16, true}, {0x75, 32, 2, 8, true}, {0x76, 64, 2, 8, true}, {0x79, 128, 2, 8, true},
    {0xF1, 128, 1, 8}, {0xC1, 128, 1, 16}, {0xC3, 1024, kP, 16}, {0xC5, 2048, kP, 16}, {0xCA, 256, 1, 16},
    {0xCC, 512, 1, 16}, {0xA5, 2048, kP, 8}, {0xB5, 2048, kP, 16}, {0xD3, 1024, kP, 8},
    {0xD5, 2048, kP, 8, false, false, Extra::Force3Type2, [](const Id& i) { return i[5] == 0x41; }},
    {0xD7, 4096, kP, 8, false, false, Extra::Force3Type2,
     [](const Id& i) { return i[2] == 0xD5 && i[3] == 0x29 && i[4] == 0x38 && i[5] == 0x41; }},
    {0xDA, 256, 1, 8}, {0xDC, 512, 1, 8}}};

// Id AD D5 94 25 44 41 would get page code 1 from 0x25 & 3 = 1, so the predicate raises it to 3.
// Its type still comes from the rule: 0x94 & 0x0C = 4, so type 2.
const NandMaker kHynix{2, "Hynix", TypeRule::Mlc0C, {
    {0x56, 64, 2, 16, true}, {0x73, 16, 2, 8, true}, {0x75, 32, 2, 8, true}, {0x76, 64, 2, 8, true},
    {0x79, 128, 2, 8, true}, {0xD3, 20, 1, 8},
    {0xD5, 2048, kP, 8, false, false, Extra::Force3,
     [](const Id& i) { return i[2] == 0x94 && i[3] == 0x25 && i[4] == 0x44 && i[5] == 0x41; }},
    {0xD7, 4096, kP, 8, false, false, Extra::Force3,
     [](const Id& i) {
         return i[3] == 0x25 && i[5] == 0x41 && ((i[2] == 0x94 && i[4] == 0x44) || (i[2] == 0x95 && i[4] == 0x48));
     }},
    {0xDA, 256, 1, 8}, {0xDC, 512, 1, 8}, {0xF1, 128, 1, 8}}};

const NandMaker kToshiba{3, "Toshiba", TypeRule::Toshiba, {
    {0x56, 64, 2, 16, true}, {0x73, 16, 2, 8, true}, {0x74, 128, 2, 16, true}, {0x75, 32, 2, 8, true},
    {0x76, 64, 2, 8, true}, {0x79, 128, 2, 8, true}, {0xC1, 128, 1, 16}, {0xC3, 1024, kP, 16},
    {0xCA, 256, 1, 16}, {0xCC, 512, 1, 16}, {0xD3, 1024, kP, 8}, {0xD5, 2048, kP, 8}, {0xD7, 4096, kP, 8},
    {0xDA, 256, 1, 8}, {0xDC, 512, 1, 8}, {0xF0, 64, 1, 8}, {0xF1, 128, 1, 8}}};

// Codes 0x48, 0x68 and 0x88 are accepted only with the listed following bytes. 2C 68 04 46 89
// gives 4,096 MB with page code 3; another 0x68 id leaves the size as it was.
const NandMaker kMicron{4, "Micron", TypeRule::Mlc0C, {
    {0x73, 16, 2, 8, true}, {0x75, 32, 2, 8, true}, {0x76, 64, 2, 8, true}, {0x79, 128, 2, 8, true},
    {0xCA, 256, 1, 16}, {0xCC, 512, 1, 16}, {0xC3, 1024, kP, 16}, {0xD3, 1024, kP, 8}, {0xD5, 2048, kP, 8},
    {0xD7, 4096, kP, 8}, {0xD9, 8192, kP, 8}, {0xDA, 256, 1, 8}, {0xDC, 512, 1, 8}, {0xF1, 128, 1, 8},
    {0x48, 2048, 3, 8, false, true, Extra::Only, [](const Id& i) { return i[2] == 0x04 && i[3] == 0x46 && i[4] == 0x85; }},
    {0x68, 4096, 3, 8, false, true, Extra::Only,
     [](const Id& i) {
         return i[3] == 0x46 && ((i[2] == 0x04 && i[4] == 0x89) || ((i[2] == 0x04 || i[2] == 0x24) && i[4] == 0xA9));
     }},
    {0x88, 8192, 3, 8, false, true, Extra::Only, [](const Id& i) { return i[2] == 0x05 && i[3] == 0xC6 && i[4] == 0x89; }}}};

const NandMaker kST{5, "ST", TypeRule::Mlc0C, {
    {0x53, 16, 2, 16, true}, {0x55, 32, 2, 16, true}, {0x56, 64, 2, 16, true}, {0x59, 128, 2, 16, true},
    {0x73, 16, 2, 8, true}, {0x75, 32, 2, 8, true}, {0x76, 64, 2, 8, true}, {0x79, 128, 2, 8, true},
    {0xF1, 128, 1, 8}, {0xD3, 1024, 1, 8}, {0xDA, 256, 1, 8}, {0xDC, 512, 1, 8}}};

const NandMaker kSandisk{6, "Sandisk", TypeRule::One, {
    {0x73, 16, 2, 8, true}, {0x75, 32, 2, 8, true}, {0x76, 64, 2, 8, true}, {0x79, 128, 2, 8, true},
    {0xC3, 1024, 1, 16}, {0xCA, 256, 1, 16}, {0xCC, 512, 1, 16}, {0xD3, 1024, 1, 8}, {0xDA, 256, 1, 8},
    {0xDC, 512, 1, 8}, {0xF1, 128, 1, 8}}};

const NandMaker kInfineon{7, "Infineon", TypeRule::One, {
    {0x76, 64, 2, 8, true}, {0x79, 128, 2, 8, true}, {0xF1, 128, 1, 8}, {0xD3, 1024, 1, 8}, {0xDA, 256, 1, 8},
    {0xDC, 512, 1, 8}}};

const NandMaker kPfc{8, "PFC", TypeRule::PfcToshiba, {{0x56, 64, 2, 16, true}, {0x76, 64, 2, 8, true}, {0xDC, 512, 1, 8}}};

// The order matters, since 0xA5 also has bit 2 set: 0xA5 gives type 1, 0x94 gives type 2, and 0x90
// leaves the type alone.
void toshibaRule(NandFlashInfo& f) {
    const uint8_t c = f.id[2];
    if ((c & 0xA5) == 0xA5) f.type = 1;
    else if (c & 0x04) f.type = 2;
}

// One maker's decoder: the vendor, then by device code the size, page code and bus bits.
void decodeMaker(const NandMaker& m, NandFlashInfo& f, bool& is528, bool& is256) {
    const Id& id = f.id;
    // Set before the code lookup, so a known maker with an unlisted device still counts as a
    // present chip, one whose size was not filled in.
    f.vendorId = m.vendorId;
    f.vendor = m.name;
    if (m.rule == TypeRule::PfcToshiba) {
        f.twoPlane = false;
        f.type = 1;
    }
    if (m.rule == TypeRule::One) f.type = 1;
    bool skipRule = false;
    for (const NandPart& p : m.parts) {
        if (p.code != id[1]) continue;
        if (p.extra == Extra::Only && !p.when(id)) break;
        // A kP row takes its page code from the low two bits of the fourth byte: 0x2A gives 3,
        // 0x29 gives 1.
        QorFlashTable::SetFlashInfo(f, p.mb, p.page == kP ? ((id[3] & 3) == 2 ? 3 : 1) : p.page, p.bits);
        if (p.f528) is528 = true;
        if (p.f256) is256 = true;
        // Must follow SetFlashInfo(), which would overwrite the forced page code.
        if ((p.extra == Extra::Force3 || p.extra == Extra::Force3Type2) && p.when(id)) f.pageCode = 3;
        if (p.extra == Extra::Force3Type2 && p.when(id)) {
            f.type = 2;
            skipRule = true;
        }
        // A starting value: the maker rule below still runs and can change it to 2.
        if (&m == &kToshiba && p.code == 0xF0) f.type = 1;
        break;
    }
    switch (m.rule) {
        case TypeRule::Vantrel:
            // Leaves the switch, keeping the type 2 set by the row.
            if (skipRule) break;
            if (f.pageCode == 2) {
                f.type = 1;
            } else {
                // Only bits 2-3 count. Values 8 and 12 match neither branch and leave the type
                // unchanged.
                const uint8_t c = id[2] & 0x0C;
                if (c == 0) f.type = 1;
                else if (c == 4) f.type = 2;
            }
            break;
        case TypeRule::Mlc0C:
            f.type = (id[2] & 0x0C) == 4 ? 2 : 1;
            break;
        case TypeRule::Toshiba:
        case TypeRule::PfcToshiba:
            toshibaRule(f);
            break;
        case TypeRule::One:
            break;
    }
}

}  // namespace

// Ignores a slot outside 8 buses x 2 chips. The id is stored before mapping because the decoders
// read it from the slot, and the slot is not cleared first, so values that a new id does not set
// carry over.
void QorFlashTable::SetFlashTable(unsigned bus, unsigned chip, std::span<const uint8_t, 6> id, int chipVersion) {
    if (bus >= 8 || chip >= 2) return;
    NandFlashInfo& f = info_[bus][chip];
    std::copy(id.begin(), id.end(), f.id.begin());
    f.chipVersion = chipVersion;
    MapFlashIdTable(bus, chip);
}

// Dispatches on the maker byte; some makers' tables serve more than one. A zero byte means no chip
// and returns with the slot untouched, while an unlisted maker leaves the vendor as it was.
void QorFlashTable::MapFlashIdTable(unsigned bus, unsigned chip) {
    NandFlashInfo& f = info_[bus][chip];
    switch (f.id[0]) {
        case 0x00: return;
        case 0x20: CheckFlashTable_ST(f); break;
        case 0x2C: case 0x89: case 0xB5: CheckFlashTable_Micron(f); break;
        case 0x45: CheckFlashTable_Sandisk(f); break;
        case 0x7F: case 0x92: CheckFlashTable_PFC(f); break;
        case 0x98: CheckFlashTable_Toshiba(f); break;
        case 0xAD: CheckFlashTable_Hynix(f); break;
        case 0xC1: CheckFlashTable_Infineon(f); break;
        case 0xEC: CheckFlashTable_Vantrel(f); break;
        default: break;
    }
    CheckFlashAttribute(f);
}

// These wrappers hand over the table-wide flags, which decodeMaker() raises but does not lower:
// one 528-byte part on any slot marks the whole table.
void QorFlashTable::CheckFlashTable_Vantrel(NandFlashInfo& f) { decodeMaker(kVantrel, f, is528_, is256_); }
void QorFlashTable::CheckFlashTable_Hynix(NandFlashInfo& f) { decodeMaker(kHynix, f, is528_, is256_); }
void QorFlashTable::CheckFlashTable_Micron(NandFlashInfo& f) { decodeMaker(kMicron, f, is528_, is256_); }
void QorFlashTable::CheckFlashTable_ST(NandFlashInfo& f) { decodeMaker(kST, f, is528_, is256_); }
void QorFlashTable::CheckFlashTable_Toshiba(NandFlashInfo& f) { decodeMaker(kToshiba, f, is528_, is256_); }
void QorFlashTable::CheckFlashTable_Infineon(NandFlashInfo& f) { decodeMaker(kInfineon, f, is528_, is256_); }
void QorFlashTable::CheckFlashTable_PFC(NandFlashInfo& f) { decodeMaker(kPfc, f, is528_, is256_); }
void QorFlashTable::CheckFlashTable_Sandisk(NandFlashInfo& f) { decodeMaker(kSandisk, f, is528_, is256_); }

void QorFlashTable::SetFlashInfo(NandFlashInfo& f, uint32_t flashSizeMB, uint8_t pageCode, uint8_t bits) {
    f.sizeMB = flashSizeMB;
    f.pageCode = pageCode;
    f.bits = bits;
}

// The attribute step records only the cache-program flag, which nothing reads.
void QorFlashTable::CheckFlashAttribute(NandFlashInfo& f) { f.disableCacheProgram = false; }

// Judges the table by the first chip on bus 0. Apart from the 528 flag and the decoded type used
// for maker 0x20, it works on raw id bytes, so it can answer true for a device that has no row.
bool QorFlashTable::is2Plan() const {
    if (is528_) return false;
    const NandFlashInfo& f = info_[0][0];
    const Id& i = f.id;
    switch (i[0]) {
        case 0x20:
            return f.type == 2;
        case 0x2C:
            // True for this maker by default, with one exact id excepted.
            return !(i[1] == 0xDA && i[2] == 0x80 && i[3] == 0x95 && i[4] == 0x50);
        case 0x89:
            return i[1] == 0xD7 || (i[1] == 0x68 && i[2] == 0x04 && i[3] == 0x46 && (i[4] == 0x89 || i[4] == 0xA9)) ||
                   (i[1] == 0x68 && i[2] == 0x24 && i[3] == 0x46 && i[4] == 0xA9);
        case 0xAD:
        case 0xB5:
            return (i[2] & 0x10) != 0 ||
                   (i[3] == 0x25 && i[4] == 0x44 && i[5] == 0x41 && ((i[1] == 0xD5 && i[2] == 0x94) || (i[1] == 0xD7 && i[2] == 0x94))) ||
                   (i[1] == 0xD7 && i[2] == 0x95 && i[3] == 0x25 && i[4] == 0x48 && i[5] == 0x41);
        case 0xEC:
            // Besides the exact id, bit 3 of the fourth byte must be set and bit 4 clear: 0x29
            // passes, 0x95 does not.
            return (i[1] == 0xD5 && i[2] == 0x94 && i[3] == 0x29 && i[4] == 0x34 && i[5] == 0x41) ||
                   ((i[3] & 0x08) && !(i[3] & 0x10));
        default:
            return false;
    }
}

// Checks that the populated slots form one usable set. Returns 0 when they do, 1 with no chip in
// the first slot, 2 for mixed chips, 3 for one particular id and 4 when the first chip's size is
// unknown. Buses are counted up to the first empty one, so a chip beyond a gap is not looked at.
int QorFlashTable::EnumFlashCombination() {
    unsigned buses = 0;
    while (buses < 8 && info_[buses][0].vendorId != 0) ++buses;
    if (buses == 0) return 1;
    for (unsigned b = 1; b < buses; ++b) {
        for (unsigned c = 0; c < 2; ++c) {
            const auto& x = info_[b][c];
            const auto& y = info_[0][c];
            // Compares id bytes 1-4; the sixth byte may differ. Slots empty on both buses match
            // through their zero vendor, provided their stored bytes agree.
            if (x.vendorId != y.vendorId || !std::equal(x.id.begin() + 1, x.id.begin() + 5, y.id.begin() + 1)) return 2;
        }
    }
    const auto& f = info_[0][0];
    if (f.sizeMB == 0) return 4;
    // This id has a 128 MB row, so it passes the size test and needs its own refusal.
    if (f.id[0] == 0xEC && f.id[1] == 0xF1 && f.id[2] == 0x00 && f.id[3] == 0x95 && f.id[4] == 0x40) return 3;
    const auto& g = info_[0][1];
    // Within bus 0 the second chip has to share the vendor, not the device code.
    if (g.vendorId != 0 && g.vendorId != f.vendorId) return 2;
    // Reached only on success; the error returns leave the mode as it was.
    channelMode_ = g.vendorId == 0 ? 1 : 2;
    return 0;
}

// Decodes one id in a fresh table, so no flag from an earlier chip can leak in. The 528 and 256
// tests come first because is2Plan() can also hold for such parts, as for 2C 68 04 46 89. The 4K
// case precedes the plain one, or 10 could not be returned. The combination result is not used, so
// an unlisted device can still get a nonzero code.
uint8_t nandTypeCode(std::span<const uint8_t, 6> id, int chipVersion) {
    QorFlashTable t;
    t.SetFlashTable(0, 0, id, chipVersion);
    t.EnumFlashCombination();
    if (t.Is528Page() || t.Is256Page()) return 0;
    if (t.Is4KPage() && t.is2Plan()) return 10;
    if (t.is2Plan()) return 8;
    return 0;
}

}  // namespace qorupdate
