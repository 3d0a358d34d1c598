// The archive format's pieces against fixed bytes: check values, scrambler, cipher,
// header, entry and block records, and hostile records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/engine/archive_format.hpp"
#include "archive/engine/block_records.hpp"
#include "archive/engine/check_value.hpp"
#include "archive/engine/cipher_bridge.hpp"
#include "archive/engine/result_codes.hpp"
#include "archive/engine/text_scrambler.hpp"
#include "test_bytes.hpp"

using namespace packvault;

// The values fit a simple step: XOR the byte into the low byte, then rotate right by eight bits.
// From FFFFFFFF, 'a' (61) gives FFFFFF9E and then 9EFFFFFF. After eight digits the value is
// F3FBFBFB, and '9' (39) turns its last FB into C2, which rotates to C2F3FBFB.
TEST(CheckValue, GoldenValues) {
    struct Case { std::string text; uint32_t value; } cases[] = {
        {"", 0xFFFFFFFF},
        {"a", 0x9EFFFFFF},
        {"123456789", 0xC2F3FBFB},  // a CRC-32 would give CBF43926
        {"abcdefgh", 0xF3FBFBFB},
        {"ebcdafgh", 0xF3FBFBFB},   // four XOR lanes: swapping bytes four apart goes unseen
    };
    for (const auto& c : cases) EXPECT_EQ(blockCheckValue(bytesOf(c.text)), c.value) << c.text;
}

TEST(PasswordXor, RepeatsFromTheFirstByteAndEmptyLeavesBytes) {
    auto bytes = bytesOf("0123456789");
    // Key bytes alternate: '0' (30) ^ 'p' (70) is 40 and '1' (31) ^ 'w' (77) is 46. The change is
    // made in place, so the second call starts from these bytes.
    xorWithPassword(bytes, "pw");
    EXPECT_EQ(hex(bytes), "4046424444424640484e");
    xorWithPassword(bytes, "");
    EXPECT_EQ(hex(bytes), "4046424444424640484e");
}

TEST(TextScrambler, GoldenOutputs) {
    // The explicit lengths keep the embedded zero bytes; without them the string would stop at the
    // first one.
    const std::string slashA("\\\0a\0", 4);
    const std::string slashData("\\\0D\0a\0t\0a\0", 10);
    struct Case { std::string text; int seed; std::string scrambled; } cases[] = {
        {"abc", 12345, "GF^qPA"},
        {slashA, 12345, "NJuaCCFZ"},
        {"abc", 24680, "N=OCOA"},
        {slashData, 24680, "WE]\\gUams]C>Q?H@TGHD"},
        {"", kEtSeed, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(scrambleText(c.text, c.seed), c.scrambled) << c.seed;
    // Bytes of 0x80 and above give two digits each, like the others.
    EXPECT_EQ(scrambleText(std::string(36, '\xFF'), kEtSeed).size(), 72u);
}

TEST(Cipher, GoldenVectorAndExactLength) {
    unsigned char context[kKeyContextSize];
    std::memset(context, kKeyContextFill, sizeof context);
    ASSERT_EQ(GetHashTable("pw", kCipherKind, context), 0);
    const auto plain = bytesOf("0123456789abcdef0123456789ABCDEF");
    std::vector<uint8_t> cipher(plain.size()), back(plain.size());
    ASSERT_EQ(EncryptBuffer(context, kCipherKind, plain.data(), cipher.data(), 32, kCipherUnit, kCipherChain), 32);
    // AES-128-CBC, key = SHA-256("pw")[0..16], IV = AES_key(zero block), no padding block.
    EXPECT_EQ(hex(cipher), "f5c930987d5b9e221f834d9303e080feb489f326dc5d7c1942bd8dda04c8ce4b");
    // The same context serves both directions, so decryption has to start again from the IV and
    // not from the last cipher block.
    ASSERT_EQ(DecryptBuffer(context, kCipherKind, cipher.data(), back.data(), 32, kCipherUnit, kCipherChain), 32);
    EXPECT_EQ(back, plain);

    // Each row breaks one argument and keeps the others valid: (1 << 20) + 16 is a multiple of 16,
    // so only the size limit can refuse it. The buffers hold 32 bytes, so that call must be
    // refused before data is touched.
    struct Refused { const char* what; int kind, length, unit, chain; } refused[] = {
        {"kind", 4, 16, 16, 1}, {"unit", 5, 16, 8, 1}, {"chain", 5, 16, 16, 0},
        {"not a multiple of 16", 5, 17, 16, 1}, {"over 1 MiB", 5, (1 << 20) + 16, 16, 1}, {"negative", 5, -16, 16, 1},
    };
    for (const auto& r : refused)
        EXPECT_EQ(EncryptBuffer(context, r.kind, plain.data(), cipher.data(), r.length, r.unit, r.chain), -1) << r.what;
    unsigned char fresh[kKeyContextSize];
    std::memset(fresh, kKeyContextFill, sizeof fresh);
    EXPECT_EQ(EncryptBuffer(fresh, kCipherKind, plain.data(), cipher.data(), 16, kCipherUnit, kCipherChain), -1)
        << "a context without a derived key";
}

TEST(BlockRecords, RawAndStoreFixtures) {
    const auto block = bytesOf("0123456789");
    // Little-endian fields: 2a is the size hint 42, ten plus 32; then come the check value
    // C2C3FBFB of the plain bytes, status 8000, length 10 and the XORed text.
    EXPECT_EQ(hex(makeCompressedRecord(block, "pw")), "2a000000fbfbc3c200800a0000004046424444424640484e");
    KeyContext key("pw");
    ASSERT_TRUE(key.prepare());
    auto store = makeStoreRecord(block, key);
    ASSERT_TRUE(store);
    // Pad bytes up to the cipher unit are zero, so the record is the same on every run.
    EXPECT_EQ(hex(*store), "0a000000fbfbc3c2ffff10000000abcee380b69edb26e3a2a8a0aefe95a1");
}

TEST(BlockRecords, StoreRoundTripAtUnitEdges) {
    for (size_t n : {size_t(1), size_t(16), size_t(17), size_t(1) << 20}) {
        const auto block = patternBytes(n, 7);
        KeyContext writeKey("secret");
        ASSERT_TRUE(writeKey.prepare());
        auto record = makeStoreRecord(block, writeKey);
        ASSERT_TRUE(record);
        // The head is 14 bytes and the data rounds up to 16: a block of 1 or 16 gives 30 bytes,
        // and 17 gives 46.
        EXPECT_EQ(record->size(), 14 + (n + 15) / 16 * 16) << n;
        // Nothing prepares this key here, so reading a store record has to derive it on demand.
        KeyContext readKey("secret");
        ExtentReader reader(*record);
        std::vector<uint8_t> out;
        ASSERT_EQ(uncompressBlock(reader, readKey, out), 0) << n;
        EXPECT_EQ(out, block) << n;
        EXPECT_EQ(reader.remaining(), 0u);
    }
}

TEST(BlockRecords, CompressedRoundTrip) {
    for (size_t n : {size_t(1), size_t(64), size_t(65), size_t(4096), size_t(100000)}) {
        const auto block = patternBytes(n, 3);
        auto record = makeCompressedRecord(block, "pw");
        // Byte 9 is the high half of the little-endian status word, so 0x80 is its bit 15, the raw
        // flag. A size that meets neither condition may be packed either way and gets only the
        // round trip.
        if (n <= kAlwaysRawLength) {
            EXPECT_EQ(record[9], 0x80) << "small blocks are raw";
        } else if (n >= 4096) {
            EXPECT_EQ(record[9] & 0x80, 0) << n << ": text compresses into a coded record";
            EXPECT_LT(record.size(), n / 2);
        }
        KeyContext key("pw");
        ExtentReader reader(record);
        std::vector<uint8_t> out;
        ASSERT_EQ(uncompressBlock(reader, key, out), 0) << n;
        EXPECT_EQ(out, block) << n;
    }
}

TEST(BlockRecords, WrongPasswordFailsTheCheck) {
    const auto block = bytesOf("0123456789");
    KeyContext key("pw"), wrong("px");
    ASSERT_TRUE(key.prepare());
    std::vector<uint8_t> out;
    auto store = *makeStoreRecord(block, key);
    ExtentReader storeReader(store);
    EXPECT_EQ(uncompressBlock(storeReader, wrong, out), rc::kCheckMismatch);
    auto raw = makeCompressedRecord(block, "pw");
    ExtentReader rawReader(raw);
    // The passwords differ in the second byte, 77 against 78, so each odd position decodes off by
    // 0F. Positions 3 and 7 share a check lane and cancel, but 1, 5 and 9 leave one 0F over, which
    // the check sees. In an eight-byte text all the differences would cancel, so keep this length.
    EXPECT_EQ(uncompressBlock(rawReader, wrong, out), rc::kCheckMismatch);
}

// Each field of a record made hostile: an error code, never a read or write out of bounds.
TEST(BlockRecords, HostileFieldsAreRefused) {
    const auto block = bytesOf("0123456789");
    KeyContext key("pw");
    ASSERT_TRUE(key.prepare());
    const auto store = *makeStoreRecord(block, key);
    const auto raw = makeCompressedRecord(block, "pw");
    // Takes the record by value, so each case edits its own copy. memcpy writes in host order,
    // which matches the format on a little-endian machine.
    auto put32 = [](std::vector<uint8_t> r, size_t at, uint32_t v) {
        std::memcpy(&r[at], &v, 4);
        return r;
    };
    auto put16 = [](std::vector<uint8_t> r, size_t at, uint16_t v) {
        std::memcpy(&r[at], &v, 2);
        return r;
    };
    // Offset 0 holds the length or size hint, 4 the check value, 8 the status or marker, and 10
    // the cipher or raw length. Several rows sit just past a limit, such as store length 17
    // against 16 cipher bytes. The nine-byte cut ends in the middle of the status word.
    struct Case { const char* what; std::vector<uint8_t> record; int code; } cases[] = {
        {"store length over 1 MiB", put32(store, 0, (1u << 20) + 1), rc::kCheckMismatch},
        {"store length over the cipher length", put32(store, 0, 17), rc::kCheckMismatch},
        {"cipher length past the record", put32(store, 10, 32), rc::kCheckMismatch},
        {"cipher length not a unit multiple", put32(store, 10, 15), rc::kCheckMismatch},
        {"cipher length huge", put32(store, 10, 0xFFFFFFF0u), rc::kCheckMismatch},
        {"store check value", put32(store, 4, 0), rc::kCheckMismatch},
        {"size hint below 32", put32(raw, 0, 31), rc::kCheckMismatch},
        {"size hint over 1 MiB + 32", put32(raw, 0, (1u << 20) + 33), rc::kCheckMismatch},
        {"raw length over the hint", put32(raw, 10, 11), rc::kCheckMismatch},
        {"raw length under the hint", put32(raw, 10, 9), rc::kCheckMismatch},
        {"raw status with a class bit", put16(raw, 8, 0x8002), rc::kBadVersion},
        {"raw status with bit 0", put16(raw, 8, 0x8001), rc::kBadVersion},
        {"raw status with bit 14", put16(raw, 8, 0xC000), rc::kBadVersion},
        {"raw length past the record", put32(put32(raw, 0, 100), 10, 50), rc::kCheckMismatch},
        {"raw check value", put32(raw, 4, 1), rc::kCheckMismatch},
        {"reserved status bit 9", put16(raw, 8, 0x0200), rc::kBadVersion},
        {"trigram bit", put16(raw, 8, 0x0080), rc::kBadVersion},
        {"reserved block class", put16(raw, 8, 0x0002), rc::kBadVersion},
        {"cut inside the head", std::vector<uint8_t>(raw.begin(), raw.begin() + 9), rc::kEndOfFile},
        {"nothing at all", {}, rc::kEndOfFile},
    };
    for (auto& c : cases) {
        ExtentReader reader(c.record);
        KeyContext readKey("pw");
        std::vector<uint8_t> out;
        EXPECT_EQ(uncompressBlock(reader, readKey, out), c.code) << c.what;
    }
}

TEST(ArchiveFormat, HeaderFixtures) {
    format::ArchiveHeader h;
    h.entryCount = 3;
    h.deletedBytes = 0x0102030405ull;
    h.et.fill('E');
    h.pt.fill('P');
    auto v2 = format::encodeHeader(h);
    ASSERT_EQ(v2.size(), 129u);
    EXPECT_EQ(hex(std::span(v2).first(15)), "515202030000000504030201000000");
    EXPECT_EQ(v2[15], 'E');
    EXPECT_EQ(v2[87], 0) << "the ET field always ends in a terminator";
    EXPECT_EQ(v2[88], 'P');
    h.version = 1;
    h.deletedBytes = 0x02030405;
    auto v1 = format::encodeHeader(h);
    // Version 1 keeps the deleted size in four bytes where version 2 uses eight, hence 129 - 4 =
    // 125.
    ASSERT_EQ(v1.size(), 125u);
    EXPECT_EQ(hex(std::span(v1).first(11)), "5152010300000005040302");
    h.deletedBytes = 0x80000000ull;
    const auto clamped = format::encodeHeader(h);
    EXPECT_EQ(hex(std::span(clamped).subspan(7, 4)), "ffffff7f") << "v1 deleted bytes clamp";

    auto decoded = format::decodeHeader(v1);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->version, 1);
    EXPECT_EQ(decoded->entryCount, 3u);
    EXPECT_EQ(decoded->et[0], 'E');
    // Index 40 is the last of the 41 PT bytes, 88 to 128 in version 2; unlike ET, no terminator is
    // forced there.
    EXPECT_EQ(decoded->pt[40], 'P');

    // The decoder judges a short input by what it has: text that does not start with the signature
    // is damaged, an unknown version is reported even from four bytes, and a good start that
    // breaks off, or no bytes, means end of file.
    struct Bad { const char* what; std::vector<uint8_t> bytes; int code; } bad[] = {
        {"empty", {}, rc::kEndOfFile},
        {"cut v2", std::vector<uint8_t>(v2.begin(), v2.begin() + 128), rc::kEndOfFile},
        {"cut v1", std::vector<uint8_t>(v1.begin(), v1.begin() + 124), rc::kEndOfFile},
        {"signature and version only", std::vector<uint8_t>(v2.begin(), v2.begin() + 3), rc::kEndOfFile},
        {"one byte of text", bytesOf("h"), rc::kDamaged},
        {"a short text", bytesOf("hello\n"), rc::kDamaged},
        {"short, version 3", {'Q', 'R', 3, 0}, rc::kBadVersion},
        {"signature", [&] { auto b = v2; b[0] = 'X'; return b; }(), rc::kDamaged},
        {"version 3", [&] { auto b = v2; b[2] = 3; return b; }(), rc::kBadVersion},
    };
    for (const auto& b : bad) EXPECT_EQ(format::decodeHeader(b.bytes).error().code, b.code) << b.what;
}

TEST(ArchiveFormat, EntryFixtures) {
    format::EntryHeader e;
    e.name = "a";
    e.modificationTime = 0x11223344;
    e.mode = 0x81A4;
    e.packedSize = 24;
    e.originalSize = 10;
    e.blockCount = 1;
    const std::string marker = "12000000f600000066000000930000007700000002000000";
    EXPECT_EQ(hex(format::encodeEntry(e, 2)),
              marker + "0100000061" "44332211" "a481" "1800000000000000" "0a00000000000000" "01000000" "00000000");
    // Version 1 narrows both sizes from 8 to 4 bytes and the block count from 4 to 2, so this
    // entry shrinks from 59 to 49 bytes.
    EXPECT_EQ(hex(format::encodeEntry(e, 1)),
              marker + "0100000061" "44332211" "a481" "18000000" "0a000000" "0100" "00000000");
    for (uint8_t version : {uint8_t(1), uint8_t(2)}) {
        auto bytes = format::encodeEntry(e, version);
        EXPECT_EQ(bytes.size(), format::entryHeaderSize(version, 1));
        auto back = format::decodeEntry(bytes, version);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->name, "a");
        EXPECT_EQ(back->packedSize, 24u);
        EXPECT_EQ(back->mode, 0x81A4);
        EXPECT_EQ(format::decodeEntry(std::span(bytes).first(bytes.size() - 1), version).error().code,
                  rc::kEndOfFile);
    }
    auto bytes = format::encodeEntry(e, 2);
    // Offset 24 is the name length, straight after the 24-byte marker. A length of 2069 gives
    // damaged and not end of file, although the bytes run out too, so the limit is tested before
    // the name is read.
    auto withLength = [&](uint32_t n) { auto b = bytes; std::memcpy(&b[24], &n, 4); return b; };
    EXPECT_EQ(format::decodeEntry(withLength(0), 2).error().code, rc::kDamaged);
    EXPECT_EQ(format::decodeEntry(withLength(2069), 2).error().code, rc::kDamaged);
    bytes[4] ^= 1;
    EXPECT_EQ(format::decodeEntry(bytes, 2).error().code, rc::kDamaged);
}

// A version 1 entry's 31-bit size fields hold 0x7FFFFFFF itself; one byte more is refused by
// the add rather than written clamped.
TEST(ArchiveFormat, Version1HoldsSizesUpTo0x7FFFFFFF) {
    EXPECT_TRUE(format::fitsVersion1(0));
    EXPECT_TRUE(format::fitsVersion1(0x7FFFFFFF));
    EXPECT_FALSE(format::fitsVersion1(0x80000000));
    format::EntryHeader e;
    e.name = "a";
    e.packedSize = 0x7FFFFFFF;
    e.originalSize = 0x7FFFFFFF;
    // A clamped size would read back as 7FFFFFFF too, so decoding cannot tell the two apart; the
    // size has to be tested with fitsVersion1 before encoding.
    const auto bytes = format::encodeEntry(e, 1);
    auto back = format::decodeEntry(bytes, 1);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->packedSize, 0x7FFFFFFFu);
    EXPECT_EQ(back->originalSize, 0x7FFFFFFFu);
}
