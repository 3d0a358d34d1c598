/*
 * Turns archive and entry headers into bytes and back, field by field, so the layout depends on
 * neither struct padding nor the machine's byte order. The version decides the width of the size
 * fields, and encoder and decoder must change together. Decoding an entry takes two steps: the
 * fixed prefix gives the name length, which tells how many bytes the whole entry header needs.
 * Decoders check the length before they index into the bytes.
 */
#include "archive/engine/archive_format.hpp"

#include <algorithm>
#include <cstring>

#include "archive/engine/result_codes.hpp"

namespace packvault::format {

std::vector<uint8_t> encodeHeader(const ArchiveHeader& header) {
    std::vector<uint8_t> out;
    out.reserve(kHeaderSizeV2);
    out.push_back('Q');
    out.push_back('R');
    out.push_back(header.version);
    putU32(out, header.entryCount);
    if (header.version == 1)
        putU32(out, header.deletedBytes > kV1SizeLimit ? kV1SizeLimit : uint32_t(header.deletedBytes));
    else
        putU64(out, header.deletedBytes);
    out.insert(out.end(), header.et.begin(), header.et.end());
    // At this moment the last byte written is the last of ET (index 87 in version 2, 83 in version
    // 1), so this has to come before PT is appended.
    out[out.size() - 1] = 0;  // the ET field always ends in a terminator
    out.insert(out.end(), header.pt.begin(), header.pt.end());
    return out;
}

plat::Result<ArchiveHeader> decodeHeader(std::span<const uint8_t> bytes) {
    // Only an empty file is an end of file; a short one that does not begin with the
    // signature is no archive, whatever its length.
    if (bytes.empty()) return plat::Error{rc::kEndOfFile, "archive header missing"};
    // The signature is judged before the length: one byte of anything gives kDamaged, while "QR"
    // alone gives kEndOfFile.
    if (bytes.size() < 2 || bytes[0] != 'Q' || bytes[1] != 'R') return plat::Error{rc::kDamaged, "not an archive"};
    if (bytes.size() < 3) return plat::Error{rc::kEndOfFile, "archive header cut short"};
    ArchiveHeader h;
    h.version = bytes[2];
    const bool v1 = h.version == 1;
    if (!v1 && h.version != 2) return plat::Error{rc::kBadVersion, "archive version not supported"};
    // Needs the version first: 125 bytes are a whole header in version 1 but a short one in
    // version 2.
    if (bytes.size() < (v1 ? kHeaderSizeV1 : kHeaderSizeV2))
        return plat::Error{rc::kEndOfFile, "archive header cut short"};
    h.entryCount = getU32(&bytes[3]);
    // The fields before are 2 + 1 + 4 bytes. ET then starts at 11 in version 1 and at 15 in
    // version 2.
    size_t pos = 7;
    if (v1) {
        h.deletedBytes = getU32(&bytes[pos]);
        pos += 4;
    } else {
        h.deletedBytes = getU64(&bytes[pos]);
        pos += 8;
    }
    std::copy_n(&bytes[pos], kEtFieldSize, h.et.begin());
    std::copy_n(&bytes[pos + kEtFieldSize], kPtFieldSize, h.pt.begin());
    return h;
}

std::vector<uint8_t> encodeEntry(const EntryHeader& entry, uint8_t version) {
    std::vector<uint8_t> out;
    out.reserve(entryHeaderSize(version, entry.name.size()));
    out.insert(out.end(), kEntryMarker.begin(), kEntryMarker.end());
    putU32(out, uint32_t(entry.name.size()));
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    putU32(out, entry.modificationTime);
    putU16(out, entry.mode);
    if (version == 1) {
        // The casts only cut high bits off, so the values must fit beforehand; a block count of
        // 65536 would be written as 0.
        putU32(out, uint32_t(entry.packedSize));
        putU32(out, uint32_t(entry.originalSize));
        putU16(out, uint16_t(entry.blockCount));
    } else {
        putU64(out, entry.packedSize);
        putU64(out, entry.originalSize);
        putU32(out, entry.blockCount);
    }
    putU32(out, entry.deleted);
    return out;
}

plat::Result<uint32_t> decodeEntryPrefix(std::span<const uint8_t> bytes) {
    if (bytes.size() < kEntryPrefixSize) return plat::Error{rc::kEndOfFile, "entry header cut short"};
    if (!std::equal(kEntryMarker.begin(), kEntryMarker.end(), bytes.begin()))
        return plat::Error{rc::kDamaged, "entry marker missing"};
    uint32_t nameLength = getU32(&bytes[24]);
    // The bound also limits what a caller allocates for the whole header from a length read out of
    // the file.
    if (nameLength < 1 || nameLength > kMaxNameLength) return plat::Error{rc::kDamaged, "entry name length out of range"};
    return nameLength;
}

plat::Result<EntryHeader> decodeEntry(std::span<const uint8_t> bytes, uint8_t version) {
    auto nameLength = decodeEntryPrefix(bytes);
    if (!nameLength) return nameLength.error();
    // A 10-byte name needs 68 bytes in version 2 and 58 in version 1. Past this check the pointer
    // below can step through the fields without further tests.
    if (bytes.size() < entryHeaderSize(version, *nameLength))
        return plat::Error{rc::kEndOfFile, "entry header cut short"};
    EntryHeader e;
    const uint8_t* p = &bytes[kEntryPrefixSize];
    e.name.assign(reinterpret_cast<const char*>(p), *nameLength);
    p += *nameLength;
    e.modificationTime = getU32(p);
    e.mode = getU16(p + 4);
    p += 6;
    if (version == 1) {
        e.packedSize = getU32(p);
        e.originalSize = getU32(p + 4);
        e.blockCount = getU16(p + 8);
        p += 10;
    } else {
        e.packedSize = getU64(p);
        e.originalSize = getU64(p + 8);
        e.blockCount = getU32(p + 16);
        p += 20;
    }
    e.deleted = getU32(p);
    return e;
}

}  // namespace packvault::format
