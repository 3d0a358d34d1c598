#pragma once
// The store archive's byte layout: the archive header (versions 1 and 2) and the entry
// header that precedes each entry's block records. All integers are little-endian.
//
//   header v2 (129 bytes): "QR", version 2, entry count u32, deleted bytes u64, ET[73], PT[41]
//   header v1 (125 bytes): the same with deleted bytes as u32
//   entry: marker[24], name length u32, name, mtime u32, mode u16,
//          packed u64 / u32 (v1), original u64 / u32 (v1), blocks u32 / u16 (v1), deleted u32
//
// Decoders take whatever bytes were read and refuse anything short or out of range,
// so callers can hand them a truncated read without checking first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/core/result.hpp"

namespace packvault::format {

inline constexpr size_t kHeaderSizeV2 = 129;
inline constexpr size_t kHeaderSizeV1 = 125;
inline constexpr size_t kEtFieldSize = 73;
inline constexpr size_t kPtFieldSize = 41;
inline constexpr size_t kEntryFixedV2 = 58;
inline constexpr size_t kEntryFixedV1 = 48;
inline constexpr size_t kEntryPrefixSize = 28;  // marker and name length
inline constexpr uint32_t kMaxNameLength = 2068;
inline constexpr uint16_t kFolderBit = 0x4000;
inline constexpr uint32_t kV1SizeLimit = 0x7FFFFFFF;  // the largest size a v1 entry holds
inline constexpr size_t kBlockSize = 1u << 20;

// Whether a size fits a version 1 entry's 31-bit field (0x7FFFFFFF itself does).
inline constexpr bool fitsVersion1(uint64_t size) { return size <= kV1SizeLimit; }

inline constexpr std::array<uint8_t, 24> kEntryMarker = {
    0x12, 0, 0, 0, 0xF6, 0, 0, 0, 0x66, 0, 0, 0, 0x93, 0, 0, 0, 0x77, 0, 0, 0, 0x02, 0, 0, 0};

struct ArchiveHeader {
    uint8_t version = 2;
    uint32_t entryCount = 0;
    uint64_t deletedBytes = 0;
    std::array<uint8_t, kEtFieldSize> et{};
    std::array<uint8_t, kPtFieldSize> pt{};

    size_t size() const { return version == 1 ? kHeaderSizeV1 : kHeaderSizeV2; }
};

struct EntryHeader {
    std::string name;
    uint32_t modificationTime = 0;
    uint16_t mode = 0;
    uint64_t packedSize = 0;
    uint64_t originalSize = 0;
    uint32_t blockCount = 0;
    uint32_t deleted = 0;

    bool isFolder() const { return (mode & kFolderBit) != 0; }
};

inline size_t entryHeaderSize(uint8_t version, size_t nameLength) {
    return (version == 1 ? kEntryFixedV1 : kEntryFixedV2) + nameLength;
}

// In version 1 the deleted bytes become 0x7FFFFFFF when they do not fit in 31 bits.
std::vector<uint8_t> encodeHeader(const ArchiveHeader& header);
// Needs the whole header of its version; the version byte picks the layout.
// -5 short read, -15 wrong signature, -7 unsupported version.
plat::Result<ArchiveHeader> decodeHeader(std::span<const uint8_t> bytes);

// Version 1 sizes are written as they are; callers refuse sizes of kV1SizeLimit and more
// before writing (a clamped size would make every later walk skip to the wrong place).
std::vector<uint8_t> encodeEntry(const EntryHeader& entry, uint8_t version);
// The name length from the first kEntryPrefixSize bytes: -5 short, -15 bad marker or length.
plat::Result<uint32_t> decodeEntryPrefix(std::span<const uint8_t> bytes);
// The whole entry header (prefix included): -5 short, -15 damaged.
plat::Result<EntryHeader> decodeEntry(std::span<const uint8_t> bytes, uint8_t version);

// Little-endian helpers shared by the record codecs.
inline void putU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void putU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline uint16_t getU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t getU64(const uint8_t* p) { return uint64_t(getU32(p)) | (uint64_t(getU32(p + 4)) << 32); }

}  // namespace packvault::format
