#include "archive/engine/block_records.hpp"

#include <algorithm>

#include <openssl/crypto.h>

#include "archive/engine/archive_format.hpp"
#include "archive/engine/check_value.hpp"
#include "archive/engine/result_codes.hpp"
#include "platform/core/log.hpp"

namespace packvault {

using format::getU16;
using format::getU32;
using format::putU16;
using format::putU32;

namespace {

constexpr uint16_t kRawStatus = kStatusRaw;
// Status bits no writer of this format sets on a coded record: trigram substitution (7) and 9-14.
constexpr uint16_t kReservedBits = 0x7E80;
// Coded streams are at most a block long (else the record is raw); anything far beyond is damage.
constexpr uint32_t kMaxStreamLength = 2 * kMaxBlockSize;

bool classSupported(uint16_t status) {
    const unsigned blockClass = (status >> 1) & 7u;
    return blockClass == 0 || blockClass == 2;
}

void appendXored(std::vector<uint8_t>& out, std::span<const uint8_t> bytes, std::string_view password) {
    const size_t at = out.size();
    out.insert(out.end(), bytes.begin(), bytes.end());
    xorWithPassword(std::span(out).subspan(at), password);
}

void appendRawRecord(std::vector<uint8_t>& out, std::span<const uint8_t> block, uint32_t check,
                     std::string_view password) {
    putU32(out, uint32_t(block.size()) + kSizeHintExtra);
    putU32(out, check);
    putU16(out, kRawStatus);
    putU32(out, uint32_t(block.size()));
    appendXored(out, block, password);
}

int checkFailed(const char* format, uint32_t stored, uint32_t computed) {
    plat::logf(format, stored, computed);
    return rc::kCheckMismatch;
}

// Reads a u32 stream length and the stream, refusing lengths past the record's bounds.
int readStream(ExtentReader& reader, std::vector<uint8_t>& stream) {
    uint8_t field[4];
    if (int r = reader.read(field, 4)) return r;
    const uint32_t length = getU32(field);
    if (length > kMaxStreamLength || length > reader.remaining()) return rc::kCheckMismatch;
    return reader.read(stream, length);
}

int readStoreRecord(ExtentReader& reader, uint32_t length, uint32_t check, KeyContext& key,
                    std::vector<uint8_t>& out) {
    uint8_t field[4];
    if (length > kMaxBlockSize) return rc::kCheckMismatch;
    if (int r = reader.read(field, 4)) return r;
    const uint32_t cipherLength = getU32(field);
    if (cipherLength > uint32_t(kMaxCipherLength) || cipherLength % kCipherUnit != 0 || cipherLength < length ||
        cipherLength > reader.remaining())
        return rc::kCheckMismatch;
    std::vector<uint8_t> cipher;
    if (int r = reader.read(cipher, cipherLength)) return r;
    if (!key.prepare()) return rc::kNoMemory;
    out.resize(cipherLength);
    if (DecryptBuffer(key.data(), kCipherKind, cipher.data(), out.data(), int(cipherLength), kCipherUnit,
                      kCipherChain) != int(cipherLength))
        return rc::kNoMemory;
    out.resize(length);
    const uint32_t computed = blockCheckValue(out);
    if (computed != check) return checkFailed("UncompressBlock(): CRC_ERROR: rcd: %X, cal: %X", check, computed);
    return rc::kOk;
}

int readRawRecord(ExtentReader& reader, uint32_t limit, uint32_t check, std::string_view password,
                  std::vector<uint8_t>& out) {
    uint8_t field[4];
    if (int r = reader.read(field, 4)) return r;
    const uint32_t length = getU32(field);
    if (length > limit || length > reader.remaining()) return rc::kCheckMismatch;
    if (int r = reader.read(out, length)) return r;
    xorWithPassword(out, password);
    const uint32_t computed = blockCheckValue(out);
    if (computed != check)
        return checkFailed("\tCRC_ERROR: (status & 32768) rcd: %X, cal: %X", check, computed);
    return rc::kOk;
}

int readCodedRecord(ExtentReader& reader, uint32_t limit, uint32_t check, uint16_t status,
                    std::string_view password, std::vector<uint8_t>& out) {
    if ((status & kReservedBits) != 0 || !classSupported(status)) return rc::kBadVersion;
    if (!haveBlockCompressor()) return rc::kBadVersion;
    uint8_t fields[13];
    if (int r = reader.read(fields, sizeof fields)) return r;
    CodedBlock record;
    record.status = status;
    record.symbolCount = getU32(fields);
    record.literalCount = getU32(fields + 4);
    record.transformIndex = getU32(fields + 8);
    record.topRank = fields[12];
    if (int r = readStream(reader, record.literalStream)) return r;
    if (int r = readStream(reader, record.rankStream)) return r;
    xorWithPassword(record.literalStream, password);
    xorWithPassword(record.rankStream, password);
    auto restored = decodeArchiveBlock(record, limit);
    if (!restored || restored->size() > limit) return rc::kCheckMismatch;
    out = std::move(*restored);
    const uint32_t computed = blockCheckValue(out);
    if (computed != check)
        return checkFailed("\tCRC_ERROR: ~(status & 32768) rcd: %X, cal: %X", check, computed);
    return rc::kOk;
}

}  // namespace

KeyContext::~KeyContext() {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
    if (!password_.empty()) OPENSSL_cleanse(password_.data(), password_.size());
}

bool KeyContext::prepare() {
    if (!prepared_) prepared_ = GetHashTable(password_.c_str(), kCipherKind, bytes_.data()) == 0;
    return prepared_;
}

plat::Result<std::vector<uint8_t>> makeStoreRecord(std::span<const uint8_t> block, const KeyContext& key) {
    if (block.size() > kMaxBlockSize) return plat::Error{rc::kInvalidParameter, "block too large"};
    const size_t padded = (block.size() + kCipherUnit - 1) / kCipherUnit * kCipherUnit;
    std::vector<uint8_t> plain(padded, 0);
    std::copy(block.begin(), block.end(), plain.begin());
    std::vector<uint8_t> out;
    out.reserve(14 + padded);
    putU32(out, uint32_t(block.size()));
    putU32(out, blockCheckValue(block));
    putU16(out, kStoreStatus);
    putU32(out, uint32_t(padded));
    const size_t at = out.size();
    out.resize(at + padded);
    if (EncryptBuffer(key.data(), kCipherKind, plain.data(), out.data() + at, int(padded), kCipherUnit,
                      kCipherChain) != int(padded))
        return plat::Error{rc::kNoMemory, "block cipher failed"};
    OPENSSL_cleanse(plain.data(), plain.size());
    return out;
}

std::vector<uint8_t> makeCompressedRecord(std::span<const uint8_t> block, std::string_view password) {
    const uint32_t check = blockCheckValue(block);
    std::vector<uint8_t> out;
    if (block.size() <= kAlwaysRawLength) {
        appendRawRecord(out, block, check, password);
        return out;
    }
    CodedBlock coded = encodeArchiveBlock(block);
    if (coded.isRaw() || coded.status == kStoreStatus) {
        appendRawRecord(out, block, check, password);
        return out;
    }
    out.reserve(27 + coded.literalStream.size() + coded.rankStream.size());
    putU32(out, uint32_t(block.size()) + kSizeHintExtra);
    putU32(out, check);
    putU16(out, coded.status);
    putU32(out, coded.symbolCount);
    putU32(out, coded.literalCount);
    putU32(out, coded.transformIndex);
    out.push_back(coded.topRank);
    putU32(out, uint32_t(coded.literalStream.size()));
    appendXored(out, coded.literalStream, password);
    putU32(out, uint32_t(coded.rankStream.size()));
    appendXored(out, coded.rankStream, password);
    return out;
}

int uncompressBlock(ExtentReader& reader, KeyContext& key, std::vector<uint8_t>& out) {
    uint8_t head[10];
    if (int r = reader.read(head, sizeof head)) return r;
    const uint32_t first = getU32(head);
    const uint32_t check = getU32(head + 4);
    const uint16_t status = getU16(head + 8);
    if (status == kStoreStatus) return readStoreRecord(reader, first, check, key, out);
    if (first < kSizeHintExtra || first - kSizeHintExtra > kMaxBlockSize) return rc::kCheckMismatch;
    const uint32_t limit = first - kSizeHintExtra;
    if (status & kRawStatus) return readRawRecord(reader, limit, check, key.password(), out);
    return readCodedRecord(reader, limit, check, status, key.password(), out);
}

}  // namespace packvault
