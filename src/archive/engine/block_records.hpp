#pragma once
// The two block record formats and the three block operations built on them.
//
// Store record:      length u32, check u32, status FFFF, cipher length u32, cipher bytes
// Compressed record: size hint u32 (n + 32), check u32, status u16, then
//   raw (status 8000):  length u32, bytes XOR password
//   coded:              symbol count u32, literal count u32, transform index u32, top rank u8,
//                       literal stream (u32 length + bytes XOR password),
//                       rank stream (u32 length + bytes XOR password)
//
// Writing is split from the file I/O so that the blocks of one file can be turned into
// records on several threads; the engine writes the records in block order.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/block_codec.hpp"
#include "archive/engine/archive_file.hpp"
#include "archive/engine/cipher_bridge.hpp"

namespace packvault {

inline constexpr uint16_t kStoreStatus = 0xFFFF;
inline constexpr uint32_t kSizeHintExtra = 32;
inline constexpr size_t kAlwaysRawLength = 64;

// The per-call key context of store records: derived once from the password on first use
// and wiped when the call ends.
//
// When reading, it also carries whether the archive's header names this password (its ET
// text is this password scrambled). A raw record proves nothing about the password it is
// read with (its check value folds the bytes into four XOR lanes, blind to many password
// differences); what the other records prove is in EntryProof. This library writes no raw
// records, but earlier writers left blocks raw that compress mode could not shrink; an
// entry whose raw records the others do not prove is restored only with the password the
// header names, as it always was.
class KeyContext {
public:
    explicit KeyContext(std::string password, bool namedByHeader = false)
        : password_(std::move(password)), namedByHeader_(namedByHeader) {
        bytes_.fill(kKeyContextFill);
    }
    ~KeyContext();
    KeyContext(const KeyContext&) = delete;
    KeyContext& operator=(const KeyContext&) = delete;

    // Derives the key on the first call; false when the cipher library failed.
    bool prepare();
    bool prepared() const { return prepared_; }
    const unsigned char* data() const { return bytes_.data(); }
    std::string_view password() const { return password_; }
    bool namedByHeader() const { return namedByHeader_; }

private:
    std::string password_;
    bool namedByHeader_ = false;
    std::array<unsigned char, kKeyContextSize> bytes_{};
    bool prepared_ = false;
};

// StoreBlock without the I/O: the record of one block (at most 1 MiB). Pad bytes up to the
// cipher unit are zero. Returns -1 when the cipher fails (no record without its data).
plat::Result<std::vector<uint8_t>> makeStoreRecord(std::span<const uint8_t> block, const KeyContext& key);

// A compressed record as the format defines it: blocks of 64 bytes or fewer, and blocks the
// compressor cannot shrink, give a raw record with status exactly 0x8000. Adds no longer
// write raw records (see makeEntryRecord); readers still meet them in older archives.
std::vector<uint8_t> makeCompressedRecord(std::span<const uint8_t> block, std::string_view password);

// The record an add writes for one block: in store mode a store record; in compress mode
// the coded record, or a store record where the compressor would leave the block raw. A raw
// record cannot tell the password it was written with, so once the header's text changes
// nothing would tie a raw-only entry to its password; a store record proves its own in either
// mode and costs at most the cipher's padding (15 bytes) more. `key` must be prepared.
// Returns -1 when the cipher fails.
plat::Result<std::vector<uint8_t>> makeEntryRecord(std::span<const uint8_t> block, bool compress, const KeyContext& key);

// A block record as read from the archive, before its bytes are restored.
struct RecordFields {
    enum class Kind { Store, Raw, Coded };
    Kind kind = Kind::Raw;
    uint32_t check = 0;
    uint32_t length = 0;           // store: plain bytes; raw and coded: the size hint minus 32
    std::vector<uint8_t> payload;  // store: cipher bytes; raw: the bytes as stored
    CodedBlock coded;              // coded: fields and streams as stored
};

// UncompressBlock, first half: reads one record of either kind. Every length field is
// checked against the record's bounds and the extent before anything is read or allocated.
// Returns 0, -2 (an inconsistent record), -5 (the extent ends inside the record), -7
// (reserved status bits or a coded record this build cannot decode) or an operating-system
// code of a failed read.
int readBlockRecord(ExtentReader& reader, RecordFields& record);

// UncompressBlock, second half: deciphers or decodes the record and compares the check
// value (-2 on a mismatch). Store records need a prepared key. Records may be restored on
// several threads at once.
int restoreBlock(RecordFields& record, const KeyContext& key, std::string_view password, std::vector<uint8_t>& out);

// What the records of one entry show about the password they are restored with, once each
// of them has restored and passed its check.
//  - A store record proves the very password: its key comes from the whole text, and a
//    wrong key leaves the zero padding or the check value wrong.
//  - A coded record proves the password's stream (the password repeated) over the length of
//    its streams: a stream XOR-ed otherwise decodes to other symbols, which the stream's
//    exact length, its zero tail bits and the check value refuse. Only the stream's last
//    bits are free (an encoder's finish may pick among a few values), kept out by a margin.
//    So two passwords that repeat to the same stream ("pw", "pwpw") are one key to it.
//  - A raw record proves nothing.
// An entry with a raw record is proven by a store record beside it, or when every raw
// record lies within the stream a coded record proves, so that its bytes are XOR-ed exactly
// as they were written. Otherwise (raw records alone, or a raw record longer than what the
// coded records prove, as earlier writers left them) nothing in the entry tells the
// password it was written with.
class EntryProof {
public:
    // Takes a record as read (its lengths; nothing is restored yet).
    void note(const RecordFields& record);
    bool proven() const { return !raw_ || store_ || longestRaw_ <= provenStream_; }

private:
    bool raw_ = false;
    bool store_ = false;
    uint64_t longestRaw_ = 0;
    uint64_t provenStream_ = 0;  // the start of the password stream a coded record proves
};

// Whether an entry may be restored with the key: an entry its records do not prove (see
// EntryProof) needs the password the header names. Returns 0 or -2, logging the refusal.
int entryPasswordVerdict(const EntryProof& proof, const KeyContext& key);

// Both halves; `key` is prepared on the first store record.
int uncompressBlock(ExtentReader& reader, KeyContext& key, std::vector<uint8_t>& out);

// The block operations on files, one record each: the source and archive positions they
// read and write at, advanced past what they used.
struct BlockFiles {
    const ArchiveFile* source = nullptr;  // StoreBlock, CompressBlock
    uint64_t sourcePosition = 0;
    uint64_t sourceSize = 0;              // CompressBlock: a smaller file is one block
    ArchiveFile* archive = nullptr;       // StoreBlock, CompressBlock: written at `cursor`
    uint64_t cursor = 0;
    ArchiveFile* target = nullptr;        // UncompressBlock: null in test mode
    uint64_t targetPosition = 0;
};

// StoreBlock: one store record of up to 1 MiB read from the source (a read of nothing at
// the end is no error). Returns the bytes written (14 + the cipher length), or the error.
plat::Result<size_t> StoreBlock(BlockFiles& files, const KeyContext& key);
// CompressBlock: the compress-mode record (makeEntryRecord) of the next
// min(1 MiB, source size + 1) bytes; `key` must be prepared.
plat::Result<size_t> CompressBlock(BlockFiles& files, const KeyContext& key);
// UncompressBlock: reads one record of either kind from `reader`, checks it and writes the
// restored bytes to the target (nothing in test mode). 0 or a result code.
int UncompressBlock(ExtentReader& reader, KeyContext& key, BlockFiles& files);

// The block compressor's coding of one block, and its bounded decoding.
CodedBlock encodeArchiveBlock(std::span<const uint8_t> block);
std::optional<std::vector<uint8_t>> decodeArchiveBlock(const CodedBlock& record, size_t maxLength);

}  // namespace packvault
