#pragma once
// The chip's drive layout: the 512-byte init table (LUN list, serial number, total size,
// checksum) and the VL table's 1,536-byte disc block (TOC and MMC data) for a disc of n
// 2,048-byte blocks. Every accessor is bounded by the table's fixed size.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qorupdate {

inline constexpr size_t kInitTableSize = 512;
inline constexpr size_t kLunEntries = 8;
inline constexpr size_t kVlSectors = 64;
inline constexpr size_t kDiscBlockSize = 1536;
inline constexpr uint8_t kDiscBlockFirstSector = 61;
// The largest disc whose lead-out (n + 150 frames) still fits 255:59:74.
inline constexpr uint64_t kMaxDiscBlocks = 255ull * 60 * 75 + 59 * 75 + 74 - 150;  // 1,151,849

enum LunType : uint8_t { kLunCdrom = 1, kLunCdrw = 2, kLunRemovable = 4, kLunReserved = 5 };

// One copy of the init table, seen through its named offsets.
class InitTableView {
public:
    static constexpr size_t kSerialAt = 61, kSerialChars = 17;
    static constexpr size_t kTotalAt = 255;
    static constexpr size_t kLunsAt = 271, kLunSize = 13;
    static constexpr size_t kBlockSizeAt = 397;
    static constexpr size_t kChecksumAt = 509;

    explicit InitTableView(std::span<uint8_t, kInitTableSize> bytes) : b_(bytes) {}

    uint8_t lunType(size_t i) const { return b_[kLunsAt + i * kLunSize]; }
    void setLunType(size_t i, uint8_t t) { b_[kLunsAt + i * kLunSize] = t; }
    uint32_t lunSize(size_t i) const { return be32(kLunsAt + i * kLunSize + 5); }
    void setLunSize(size_t i, uint32_t sectors) { setBe32(kLunsAt + i * kLunSize + 5, sectors); }
    uint32_t lunSize24(size_t i) const { return be32(kLunsAt + i * kLunSize + 5) & 0xFFFFFF; }
    uint32_t totalSectors() const { return be32(kTotalAt); }
    uint32_t blockSize() const { return be32(kBlockSizeAt); }
    uint32_t storedChecksum() const { return uint32_t(b_[509]) << 16 | uint32_t(b_[510]) << 8 | b_[511]; }
    uint32_t computeChecksum() const;
    void doCheckSum();
    bool checksumValid() const { return storedChecksum() == computeChecksum(); }

    // The low byte of each of the 17 UTF-16LE characters, up to the first NUL, as Latin-1
    // turned into UTF-8 (so the text is always valid).
    std::string serialNumber() const;

    // The first CD entry decides: type 2 first is CD-RW; type 1 first, or none, is not.
    bool checkIsCDRW() const;
    // Types 1 and 2 trade places; the checksum follows.
    void switchCdrwCdrom();
    // Every CD entry (type 1 or 2) gets the image's size in 512-byte sectors; the checksum follows.
    void setCdSizes(uint64_t imageBytes);
    // Removable LUN block count: entry size (24 bits) x 512 / block size / 512; 0 when the
    // block size is 0 or no removable entry exists. The last removable entry wins.
    uint32_t removableBlockCount() const;
    // Total size less the last type 4 and type 5 entries (NAND), or less 0x20000 (NOR),
    // clamped at 0.
    uint64_t cdCapacity(bool nor) const;
    // Copies bytes 258-261 into bytes 9-12 of every type 5 entry and into bytes 393-396.
    void fixRaOffset();

private:
    uint32_t be32(size_t at) const {
        return uint32_t(b_[at]) << 24 | uint32_t(b_[at + 1]) << 16 | uint32_t(b_[at + 2]) << 8 | b_[at + 3];
    }
    void setBe32(size_t at, uint32_t v) {
        b_[at] = uint8_t(v >> 24);
        b_[at + 1] = uint8_t(v >> 16);
        b_[at + 2] = uint8_t(v >> 8);
        b_[at + 3] = uint8_t(v);
    }
    std::span<uint8_t, kInitTableSize> b_;
    static constexpr size_t kRaSourceAt = 258, kRaCopyAt = 393;
};

// Serial text from UTF-16LE characters: the low byte of each, up to the first NUL, as
// Latin-1 turned into UTF-8 (so the text is always valid).
std::string serialText(std::span<const uint8_t> utf16le, size_t chars);

struct Msf {
    uint8_t m = 0, s = 0, f = 0;
    bool operator==(const Msf&) const = default;
};
// MSF of n + 150 frames; nullopt when the minute does not fit a byte.
std::optional<Msf> leadOutMsf(uint64_t blocks);

// The 256-byte TOC block for a disc of n blocks (n <= kMaxDiscBlocks).
std::array<uint8_t, 256> formatTOC(uint32_t blocks);
// The whole 1,536-byte disc block for VL sectors 61-63.
std::array<uint8_t, kDiscBlockSize> buildDiscBlock(uint32_t blocks);

}  // namespace qorupdate
