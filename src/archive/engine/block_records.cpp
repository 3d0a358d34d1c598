/*
 * Makes the records that hold an entry's blocks and turns them back into the blocks. A record is
 * one of three kinds: enciphered (store), XORed with the password (raw), or coded into two XORed
 * streams. Reading is split in two: the fields are parsed and bounded first, without a password,
 * then restoreBlock undoes the password and coding and compares the check value of the plain
 * block. The block functions on top tie this to files and move their positions as they go, so
 * records must be read and written in order.
 */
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

// Bits 1 to 3 of the status hold the class: status 4 gives class 2 and is accepted, status 2 gives
// class 1 and is refused.
bool classSupported(uint16_t status) {
    const unsigned blockClass = (status >> 1) & 7u;
    return blockClass == 0 || blockClass == 2;
}

void appendXored(std::vector<uint8_t>& out, std::span<const uint8_t> bytes, std::string_view password) {
    const size_t at = out.size();
    // Only the bytes just appended are XORed; the fields written before them stay readable without
    // the password.
    out.insert(out.end(), bytes.begin(), bytes.end());
    xorWithPassword(std::span(out).subspan(at), password);
}

void appendRawRecord(std::vector<uint8_t>& out, std::span<const uint8_t> block, uint32_t check,
                     std::string_view password) {
    // The size is written twice, here with kSizeHintExtra added and below as it is, and the reader
    // requires the two to agree. A 50-byte block makes a record of 14 + 50 = 64 bytes.
    putU32(out, uint32_t(block.size()) + kSizeHintExtra);
    putU32(out, check);
    putU16(out, kRawStatus);
    putU32(out, uint32_t(block.size()));
    appendXored(out, block, password);
}

// Reads a u32 stream length and the stream, refusing lengths past the record's bounds.
int readStream(ExtentReader& reader, std::vector<uint8_t>& stream) {
    uint8_t field[4];
    if (int r = reader.read(field, 4)) return r;
    const uint32_t length = getU32(field);
    // Comparing with the remaining bytes here makes an overlong length a kCheckMismatch; the read
    // itself would call it the end of the file.
    if (length > kMaxStreamLength || length > reader.remaining()) return rc::kCheckMismatch;
    return reader.read(stream, length);
}

int readStoreFields(ExtentReader& reader, RecordFields& record) {
    uint8_t field[4];
    if (record.length > kMaxBlockSize) return rc::kCheckMismatch;
    if (int r = reader.read(field, 4)) return r;
    const uint32_t cipherLength = getU32(field);
    // restoreBlock relies on these bounds: it looks at the bytes from record.length to the end of
    // the deciphered data, so the cipher text may not be shorter than the block.
    if (cipherLength > uint32_t(kMaxCipherLength) || cipherLength % kCipherUnit != 0 ||
        cipherLength < record.length || cipherLength > reader.remaining())
        return rc::kCheckMismatch;
    return reader.read(record.payload, cipherLength);
}

int readRawFields(ExtentReader& reader, RecordFields& record) {
    uint8_t field[4];
    if (int r = reader.read(field, 4)) return r;
    // A raw record holds exactly the block the size hint announces.
    const uint32_t length = getU32(field);
    if (length != record.length || length > reader.remaining()) return rc::kCheckMismatch;
    return reader.read(record.payload, length);
}

int readCodedFields(ExtentReader& reader, uint16_t status, RecordFields& record) {
    // The raw flag goes with no other bit: 0x8000 alone is a raw record, anything else with
    // it set is no record this format writes.
    if ((status & kRawStatus) != 0) return rc::kBadVersion;
    if ((status & kReservedBits) != 0 || !classSupported(status)) return rc::kBadVersion;
    // Three u32 values and one byte; the two streams follow, each with its own length.
    uint8_t fields[13];
    if (int r = reader.read(fields, sizeof fields)) return r;
    CodedBlock& coded = record.coded;
    coded.status = status;
    coded.symbolCount = getU32(fields);
    coded.literalCount = getU32(fields + 4);
    coded.transformIndex = getU32(fields + 8);
    coded.topRank = fields[12];
    if (int r = readStream(reader, coded.literalStream)) return r;
    return readStream(reader, coded.rankStream);
}

// The format must take two %X values, the stored one first. The check value covers the restored
// plain block, so it catches a wrong password as well as damaged bytes.
int verified(const char* format, uint32_t stored, std::span<const uint8_t> restored) {
    const uint32_t computed = blockCheckValue(restored);
    if (computed == stored) return rc::kOk;
    plat::logf(format, stored, computed);
    return rc::kCheckMismatch;
}

}  // namespace

KeyContext::~KeyContext() {
    // OPENSSL_cleanse is used because a plain memset of memory about to go away may be optimized
    // out.
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
    if (!password_.empty()) OPENSSL_cleanse(password_.data(), password_.size());
}

bool KeyContext::prepare() {
    // The key is derived once and kept. A failed attempt leaves prepared_ false, so the next call
    // tries again.
    if (!prepared_) prepared_ = GetHashTable(password_.c_str(), kCipherKind, bytes_.data()) == 0;
    return prepared_;
}

plat::Result<std::vector<uint8_t>> makeStoreRecord(std::span<const uint8_t> block, const KeyContext& key) {
    if (block.size() > kMaxBlockSize) return plat::Error{rc::kInvalidParameter, "block too large"};
    // Rounds up to whole cipher units: one byte more than a unit takes two units, an exact
    // multiple gets no padding, and an empty block stays at 0. The zeros filled in below matter,
    // as restoreBlock refuses any other padding.
    const size_t padded = (block.size() + kCipherUnit - 1) / kCipherUnit * kCipherUnit;
    std::vector<uint8_t> plain(padded, 0);
    std::copy(block.begin(), block.end(), plain.begin());
    std::vector<uint8_t> out;
    out.reserve(14 + padded);
    // A store record holds the plain size, without the kSizeHintExtra that the other kinds add.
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

namespace {

// The coded form compress mode gives a block, or nothing when it keeps the block as it is:
// 64 bytes or fewer, or streams no shorter than the block.
std::optional<CodedBlock> codedForm(std::span<const uint8_t> block) {
    if (block.size() <= kAlwaysRawLength) return std::nullopt;
    CodedBlock coded = encodeArchiveBlock(block);
    // The reader tells the kinds apart by status alone, so a coded block whose status equals
    // kStoreStatus would be read back as a store record; it is given up here.
    if (coded.isRaw() || coded.status == kStoreStatus) return std::nullopt;
    return coded;
}

std::vector<uint8_t> codedRecord(std::span<const uint8_t> block, uint32_t check, const CodedBlock& coded,
                                 std::string_view password) {
    std::vector<uint8_t> out;
    out.reserve(27 + coded.literalStream.size() + coded.rankStream.size());
    putU32(out, uint32_t(block.size()) + kSizeHintExtra);
    putU32(out, check);
    putU16(out, coded.status);
    putU32(out, coded.symbolCount);
    putU32(out, coded.literalCount);
    putU32(out, coded.transformIndex);
    out.push_back(coded.topRank);
    putU32(out, uint32_t(coded.literalStream.size()));
    // Each stream is XORed in a call of its own and its length stays plain. restoreBlock does the
    // same per stream, so XORing both as one run would break reading.
    appendXored(out, coded.literalStream, password);
    putU32(out, uint32_t(coded.rankStream.size()));
    appendXored(out, coded.rankStream, password);
    return out;
}

}  // namespace

std::vector<uint8_t> makeCompressedRecord(std::span<const uint8_t> block, std::string_view password) {
    const uint32_t check = blockCheckValue(block);
    // A block that does not gain from coding becomes a raw record here, while makeEntryRecord
    // makes an enciphered store record of it.
    if (auto coded = codedForm(block)) return codedRecord(block, check, *coded, password);
    std::vector<uint8_t> out;
    appendRawRecord(out, block, check, password);
    return out;
}

plat::Result<std::vector<uint8_t>> makeEntryRecord(std::span<const uint8_t> block, bool compress,
                                                   const KeyContext& key) {
    // The key must be prepared even in compress mode, as any block may fall through to the store
    // record below.
    if (compress)
        if (auto coded = codedForm(block)) return codedRecord(block, blockCheckValue(block), *coded, key.password());
    return makeStoreRecord(block, key);
}

// Reads one record and leaves its payload as stored. The status decides what the first u32 means:
// the block size itself in a store record, the size plus kSizeHintExtra in the others. After an
// error the reader may stand inside the record, so the next one cannot be read from there.
int readBlockRecord(ExtentReader& reader, RecordFields& record) {
    uint8_t head[10];
    if (int r = reader.read(head, sizeof head)) return r;
    const uint32_t first = getU32(head);
    record.check = getU32(head + 4);
    const uint16_t status = getU16(head + 8);
    if (status == kStoreStatus) {
        record.kind = RecordFields::Kind::Store;
        record.length = first;
        return readStoreFields(reader, record);
    }
    // The first test keeps the subtraction from wrapping below zero. A value of kSizeHintExtra +
    // 100 means a 100-byte block, and kSizeHintExtra alone an empty one.
    if (first < kSizeHintExtra || first - kSizeHintExtra > kMaxBlockSize) return rc::kCheckMismatch;
    record.length = first - kSizeHintExtra;
    if (status == kRawStatus) {
        record.kind = RecordFields::Kind::Raw;
        return readRawFields(reader, record);
    }
    record.kind = RecordFields::Kind::Coded;
    return readCodedFields(reader, status, record);
}

// Uses the record up: the raw payload is moved out and the coded streams are XORed in place, so a
// second call on the same record would not give the block again. The output may already be filled
// when the check fails, so it counts only when the result is kOk.
int restoreBlock(RecordFields& record, const KeyContext& key, std::string_view password, std::vector<uint8_t>& out) {
    switch (record.kind) {
        case RecordFields::Kind::Store: {
            // The key is const here and cannot be derived on demand; uncompressBlock prepares it
            // before it calls this.
            if (!key.prepared()) return rc::kNoMemory;
            const int length = int(record.payload.size());
            out.resize(record.payload.size());
            if (DecryptBuffer(key.data(), kCipherKind, record.payload.data(), out.data(), length, kCipherUnit,
                              kCipherChain) != length)
                return rc::kNoMemory;
            // The writer enciphers the block followed by zeros up to the cipher's unit; a
            // wrong key deciphers them to noise. For a short block that is most of what tells.
            if (!std::all_of(out.begin() + record.length, out.end(), [](uint8_t b) { return b == 0; })) {
                plat::logf("UncompressBlock(): PAD_ERROR: %u bytes after the block are not zero",
                           unsigned(out.size() - record.length));
                return rc::kCheckMismatch;
            }
            // The padding has to go before the check, since the writer computed the check value
            // over the block alone.
            out.resize(record.length);
            return verified("UncompressBlock(): CRC_ERROR: rcd: %X, cal: %X", record.check, out);
        }
        case RecordFields::Kind::Raw:
            out = std::move(record.payload);
            xorWithPassword(out, password);
            return verified("\tCRC_ERROR: (status & 32768) rcd: %X, cal: %X", record.check, out);
        case RecordFields::Kind::Coded: {
            xorWithPassword(record.coded.literalStream, password);
            xorWithPassword(record.coded.rankStream, password);
            auto restored = decodeArchiveBlock(record.coded, record.length);
            // Output longer than the announced block is refused outright; a shorter one is left to
            // the check value.
            if (!restored || restored->size() > record.length) return rc::kCheckMismatch;
            out = std::move(*restored);
            return verified("\tCRC_ERROR: ~(status & 32768) rcd: %X, cal: %X", record.check, out);
        }
    }
    return rc::kBadVersion;
}

namespace {

plat::Result<std::vector<uint8_t>> readSourceBlock(BlockFiles& files, size_t want) {
    std::vector<uint8_t> block(want);
    auto got = files.source->readAt(files.sourcePosition, block.data(), want);
    if (!got) return got.error();
    // readAt stops short only at the end of the file, so a smaller block is the last one, and at
    // the end itself the block is empty without an error.
    block.resize(*got);
    files.sourcePosition += *got;
    return block;
}

plat::Result<size_t> writeRecord(BlockFiles& files, const std::vector<uint8_t>& record) {
    if (auto w = files.archive->writeAt(files.cursor, record); !w) return w.error();
    // The cursor moves only after a full write, so after a failure it still marks the end of the
    // last whole record.
    files.cursor += record.size();
    return record.size();
}

}  // namespace

plat::Result<size_t> StoreBlock(BlockFiles& files, const KeyContext& key) {
    auto block = readSourceBlock(files, kMaxBlockSize);
    if (!block) return block.error();
    auto record = makeStoreRecord(*block, key);
    // Wiped before the record is examined, so the plain bytes are cleared whether or not making it
    // worked.
    OPENSSL_cleanse(block->data(), block->size());
    if (!record) return record.error();
    // The count returned is the record's size in the archive, head included. How much of the
    // source was used shows only in sourcePosition.
    return writeRecord(files, *record);
}

plat::Result<size_t> CompressBlock(BlockFiles& files, const KeyContext& key) {
    // A 100-byte source asks for 101 bytes, so a small file needs no full-size buffer, an empty
    // one still asks for one byte, and a file that has grown can show a byte past sourceSize.
    const uint64_t want = std::min<uint64_t>(kMaxBlockSize, files.sourceSize + 1);
    auto block = readSourceBlock(files, size_t(want));
    if (!block) return block.error();
    auto record = makeEntryRecord(*block, true, key);
    if (!record) return record.error();
    return writeRecord(files, *record);
}

int UncompressBlock(ExtentReader& reader, KeyContext& key, BlockFiles& files) {
    std::vector<uint8_t> out;
    if (int r = uncompressBlock(reader, key, out)) return r;
    // Without a target the record has still been read, restored and checked, so the same call can
    // test an entry without writing it.
    if (!files.target) return rc::kOk;
    if (auto w = files.target->writeAt(files.targetPosition, out); !w) return w.error().code;
    files.targetPosition += out.size();
    return rc::kOk;
}

// Gathers, over the records of an entry, what kinds occur and how long their data is. It has to
// run before restoreBlock, which moves the raw payload away and with it the size needed here.
void EntryProof::note(const RecordFields& record) {
    // The last bytes of a coded stream that another password stream may leave undetected:
    // the finish's two free bits, and a carry the finish resolves that may reach back a
    // little further.
    constexpr size_t kFreeStreamTail = 4;
    auto proves = [](const std::vector<uint8_t>& stream) {
        // A 10-byte stream counts for 6 bytes, one of 4 bytes or fewer for none; the test keeps
        // the unsigned subtraction from wrapping.
        return stream.size() > kFreeStreamTail ? stream.size() - kFreeStreamTail : 0;
    };
    switch (record.kind) {
        case RecordFields::Kind::Store:
            store_ = true;
            break;
        case RecordFields::Kind::Raw:
            raw_ = true;
            longestRaw_ = std::max<uint64_t>(longestRaw_, record.payload.size());
            break;
        case RecordFields::Kind::Coded:
            // The longest single stream counts, not the sum, as the streams are XORed separately:
            // lengths of 10 and 30 give 26, not 32.
            provenStream_ = std::max<uint64_t>(
                provenStream_, std::max(proves(record.coded.literalStream), proves(record.coded.rankStream)));
            break;
    }
}

int entryPasswordVerdict(const EntryProof& proof, const KeyContext& key) {
    // Either ground is enough. The proof builds up record by record, so asking before the entry's
    // last record is noted judges only part of it.
    if (proof.proven() || key.namedByHeader()) return rc::kOk;
    plat::logf("UncompressBlock(): PASSWORD_ERROR: raw records the others do not prove, and the header names "
               "another password");
    return rc::kCheckMismatch;
}

int uncompressBlock(ExtentReader& reader, KeyContext& key, std::vector<uint8_t>& out) {
    RecordFields record;
    if (int r = readBlockRecord(reader, record)) return r;
    // Derived only when a store record turns up, so an entry of raw and coded records never needs
    // the key. Because prepare changes the KeyContext, one shared between threads has to be
    // prepared beforehand.
    if (record.kind == RecordFields::Kind::Store && !key.prepare()) return rc::kNoMemory;
    return restoreBlock(record, key, key.password(), out);
}

}  // namespace packvault
