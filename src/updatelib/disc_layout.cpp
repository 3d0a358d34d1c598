/*
 * Reads and edits the init table in place, and builds the disc block for a disc of a given size.
 * InitTableView keeps no copy, so each setter writes straight into the caller's bytes. Changes of
 * CD type or size end in doCheckSum(), while fixRaOffset() leaves that call to its caller. For the
 * disc block, leadOutMsf() feeds formatTOC(), and buildDiscBlock() places that TOC and the MMC
 * tables at fixed offsets.
 */
#include "updatelib/disc_layout.hpp"

#include <algorithm>

#include "updatelib/mmc_pages.hpp"

namespace qorupdate {

// Sums bytes 0-508. The largest possible sum, 509 x 255 = 129,795, fits the three stored bytes, so
// the mask drops nothing.
uint32_t InitTableView::computeChecksum() const {
    uint32_t sum = 0;
    for (size_t i = 0; i < kChecksumAt; ++i) sum += b_[i];
    return sum & 0xFFFFFF;
}

void InitTableView::doCheckSum() {
    const uint32_t s = computeChecksum();
    b_[509] = uint8_t(s >> 16);
    b_[510] = uint8_t(s >> 8);
    b_[511] = uint8_t(s);
}

// Both targets lie inside the summed range, so the stored checksum is stale until doCheckSum()
// runs.
void InitTableView::fixRaOffset() {
    for (size_t i = 0; i < kLunEntries; ++i) {
        if (lunType(i) != kLunReserved) continue;
        std::copy_n(b_.begin() + kRaSourceAt, 4, b_.begin() + kLunsAt + i * kLunSize + 9);
    }
    std::copy_n(b_.begin() + kRaSourceAt, 4, b_.begin() + kRaCopyAt);
}

std::string serialText(std::span<const uint8_t> utf16le, size_t chars) {
    std::string out;
    for (size_t i = 0; i < chars && 2 * i < utf16le.size(); ++i) {
        const uint8_t c = utf16le[2 * i];
        if (c == 0) break;
        if (c < 0x80) {
            out += char(c);
        } else {
            // Two-byte UTF-8 for 0x80-0xFF: 0xE9 becomes C3 A9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string InitTableView::serialNumber() const { return serialText(b_.subspan(kSerialAt, 2 * kSerialChars), kSerialChars); }

bool InitTableView::checkIsCDRW() const {
    for (size_t i = 0; i < kLunEntries; ++i) {
        if (lunType(i) == kLunCdrom) return false;
        if (lunType(i) == kLunCdrw) return true;
    }
    return false;
}

void InitTableView::switchCdrwCdrom() {
    for (size_t i = 0; i < kLunEntries; ++i) {
        // The else matters: a second plain test would see the type just written and turn the entry
        // straight back.
        if (lunType(i) == kLunCdrom) setLunType(i, kLunCdrw);
        else if (lunType(i) == kLunCdrw) setLunType(i, kLunCdrom);
    }
    doCheckSum();
}

void InitTableView::setCdSizes(uint64_t imageBytes) {
    // Rounds down to whole sectors (1,000 bytes give 1) and caps a huge image instead of letting
    // the count wrap.
    const uint32_t sectors = uint32_t(std::min<uint64_t>(imageBytes / 512, UINT32_MAX));
    for (size_t i = 0; i < kLunEntries; ++i) {
        if (lunType(i) == kLunCdrom || lunType(i) == kLunCdrw) setLunSize(i, sectors);
    }
    doCheckSum();
}

uint32_t InitTableView::removableBlockCount() const {
    uint32_t count = 0;
    const uint64_t divisor = blockSize();
    for (size_t i = 0; i < kLunEntries; ++i) {
        if (lunType(i) != kLunRemovable) continue;
        // The product needs 64 bits. An entry of 1,048,576 sectors with block size 4,096 gives
        // 131,072, then 256.
        count = divisor == 0 ? 0 : uint32_t(uint64_t(lunSize24(i)) * 512 / divisor / 512);
    }
    return count;
}

uint64_t InitTableView::cdCapacity(bool nor) const {
    const uint64_t total = uint64_t(totalSectors()) * 512;
    uint64_t taken = 0;
    if (nor) {
        taken = 0x20000;
    } else {
        uint64_t removable = 0, reserved = 0;
        for (size_t i = 0; i < kLunEntries; ++i) {
            if (lunType(i) == kLunRemovable) removable = uint64_t(lunSize(i)) * 512;
            if (lunType(i) == kLunReserved) reserved = uint64_t(lunSize(i)) * 512;
        }
        taken = removable + reserved;
    }
    // Unsigned subtraction would wrap if the entries claimed more than the total. For NOR, 8,192
    // sectors give 4,194,304 - 131,072 = 4,063,232 bytes.
    return total > taken ? total - taken : 0;
}

// For 1,000 blocks the 1,150 frames give 00:15:25.
std::optional<Msf> leadOutMsf(uint64_t blocks) {
    const uint64_t frames = blocks + 150;
    const uint64_t minutes = frames / (75 * 60);
    if (minutes > 255) return std::nullopt;
    return Msf{uint8_t(minutes), uint8_t(frames / 75 % 60), uint8_t(frames % 75)};
}

std::array<uint8_t, 256> formatTOC(uint32_t blocks) {
    std::array<uint8_t, 256> t;
    t.fill(0xFF);
    // The clamp keeps the minute within a byte, so the fallback is not reached; larger discs get
    // 255:59:74.
    const Msf a = leadOutMsf(std::min<uint64_t>(blocks, kMaxDiscBlocks)).value_or(Msf{});
    auto put = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) t[at++] = b;
    };
    put(0, {0x00, 0x12, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x14, 0xAA, 0x00, 0x00,
            a.m, a.s, a.f});
    put(64, {0x00, 0x0A, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, a.m, a.s, a.f});
    put(128, {0x00, 0x2E, 0x01, 0x01});
    // Four 11-byte descriptors follow back to back from 132; with the two bytes after the length
    // field they make up its 0x2E (46).
    put(132, {0x01, 0x14, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00});
    put(143, {0x01, 0x14, 0x00, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00});
    put(154, {0x01, 0x14, 0x00, 0xA2, 0x00, 0x00, 0x00, 0x00, a.m, a.s, a.f});
    put(165, {0x01, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00});
    std::copy(t.begin(), t.begin() + 64, t.begin() + 192);
    return t;
}

// Bytes 384-511 belong to no table and stay zero.
std::array<uint8_t, kDiscBlockSize> buildDiscBlock(uint32_t blocks) {
    std::array<uint8_t, kDiscBlockSize> d{};
    const auto toc = formatTOC(blocks);
    std::copy(toc.begin(), toc.end(), d.begin());
    std::span<uint8_t> all(d);
    DVDCapModePage().getTable(all.subspan(256, 64));
    DVDWriteParamPage().getTable(all.subspan(320, 64));
    DVDMediaInfoPage media;
    media.setMediaSize(blocks);
    media.getTable(all.subspan(512, 512));
    DVDConfigTable().getTable(all.subspan(1024, 512));
    return d;
}

}  // namespace qorupdate
