/*
 * Text travels as UTF-16 with a closing zero unit, and these tests pin both directions byte by
 * byte. Encoding composes the text to NFC, writes the units in the chosen byte order and ends with
 * one terminator. Decoding takes the order from the caller, or from what is known about the peer,
 * and removes one terminator. A second group covers the same little-endian bytes written as hex
 * digits, where malformed input gives no value instead of a partial one.
 */
#include "model/link_string.hpp"

#include "platform/core/log.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zem {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::string_literals;

struct EncodeCase {
    const char* name;
    std::string text;
    Bytes bigEndian;
};

TEST(LinkString, EncodesNFCBigEndianWithOneTerminator) {
    // A text already ending in U+0000 gets no second terminator; the s suffix keeps that zero in
    // the string. U+1F600 needs a surrogate pair: 0xF600 remains after subtracting 0x10000, giving
    // 0xD800 + 0x3D and 0xDC00 + 0x200.
    const EncodeCase cases[] = {
        {"ab", "ab", {0x00, 0x61, 0x00, 0x62, 0x00, 0x00}},
        {"ends in U+0000", "a\0"s, {0x00, 0x61, 0x00, 0x00}},
        {"NFD e + acute", "e\xCC\x81", {0x00, 0xE9, 0x00, 0x00}},
        {"outside the BMP", "\xF0\x9F\x98\x80", {0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x00}},
        {"empty", "", {0x00, 0x00}},
        {"invalid UTF-8 becomes U+FFFD", "a\xFF", {0x00, 0x61, 0xFF, 0xFD, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stringToQorUnicodeData(c.text), c.bigEndian);
        EXPECT_EQ(stringToUTF16BigEndianData(c.text), c.bigEndian);
        Bytes little = c.bigEndian;
        // Swapping each pair derives the little-endian expectation from the same table, so both
        // encoders are held to identical text rules.
        for (size_t i = 0; i + 1 < little.size(); i += 2) std::swap(little[i], little[i + 1]);
        EXPECT_EQ(stringToUTF16LittleEndianData(c.text), little);
    }
}

struct DecodeCase {
    const char* name;
    Bytes data;
    ByteOrder order;
    // nullopt means no text at all, which is distinct from the empty text.
    std::optional<std::string> text;
};

TEST(LinkString, DecodesInThePeersOrderDroppingOneTerminator) {
    // Just one terminator goes: 61, 0, 0 decodes to "a" plus a NUL. An odd last byte is dropped,
    // so the single byte 0x41 leaves the empty text, not "A".
    const DecodeCase cases[] = {
        {"Windows peer", {0x61, 0x00, 0x62, 0x00, 0x00, 0x00}, ByteOrder::little, "ab"},
        {"Mac peer keeps the second NUL", {0x00, 0x61, 0x00, 0x00, 0x00, 0x00}, ByteOrder::big, "a\0"s},
        {"odd trailing byte ignored", {0x00, 0x61, 0x00, 0x62, 0x7F}, ByteOrder::big, "ab"},
        {"no terminator", {0x00, 0x61}, ByteOrder::big, "a"},
        {"surrogate pair", {0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x00}, ByteOrder::big, "\xF0\x9F\x98\x80"},
        {"lone surrogate becomes U+FFFD", {0x00, 0xD8, 0x00, 0x00}, ByteOrder::little, "\xEF\xBF\xBD"},
        {"empty from a big-endian peer is no text", {}, ByteOrder::big, std::nullopt},
        {"empty from a little-endian peer is the empty text", {}, ByteOrder::little, ""},
        {"a lone terminator", {0x00, 0x00}, ByteOrder::big, ""},
        {"one byte", {0x41}, ByteOrder::little, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stringWithQorUnicodeData(c.data, c.order), c.text);
    }
    // Before any login the peer counts as Windows: little-endian.
    ZEMGlobalVariableManager identity;
    EXPECT_EQ(stringWithQorUnicodeData(Bytes{0x61, 0x00, 0x00, 0x00}, identity.remoteByteOrder()), "a");
}

TEST(LinkString, NoDataIsNoTextAndEmptyDataDependsOnTheOrder) {
    EXPECT_EQ(stringWithBigEndianUnicodeData(std::nullopt), std::nullopt);
    EXPECT_EQ(stringWithLittleEndianUnicodeData(std::nullopt), std::nullopt);
    EXPECT_EQ(stringWithQorUnicodeData(std::nullopt, ByteOrder::little), std::nullopt);
    EXPECT_EQ(stringWithQorCharacter(std::nullopt, ByteOrder::big), std::nullopt);
    // The two orders differ on purpose for zero bytes: big-endian gives no text, little-endian the
    // empty text. Merging the two decoders must keep this difference.
    EXPECT_EQ(stringWithBigEndianUnicodeData(Bytes{}), std::nullopt);
    EXPECT_EQ(stringWithLittleEndianUnicodeData(Bytes{}), std::optional<std::string>(""));
    // Only empty data is nil: the encoded empty text reads back as the empty text.
    EXPECT_EQ(stringWithBigEndianUnicodeData(stringToUTF16BigEndianData("")), std::optional<std::string>(""));
}

TEST(LinkString, LittleEndianEncoderLogsEachStep) {
    std::vector<std::string> lines;
    // The sink refers to the local vector, so the previous one has to be put back before lines is
    // destroyed; doing it ahead of the checks also keeps later logging out of the comparison.
    auto previous = plat::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    const auto bytes = stringToUTF16LittleEndianData("e\xCC\x81");
    plat::setLogSink(previous);
    EXPECT_EQ(bytes, (Bytes{0xE9, 0x00, 0x00, 0x00}));
    // The sizes follow from the input: e plus the accent composes to one unit, which is 2 bytes,
    // and the terminator makes 4. Wording and order are compared exactly.
    const std::vector<std::string> expected = {
        "stringToUTF16LittleEndianData: composing the text (NFC)",
        "stringToUTF16LittleEndianData: 1 UTF-16 units after NFC",
        "stringToUTF16LittleEndianData: 2 bytes of UTF-16 without a byte-order mark",
        "stringToUTF16LittleEndianData: terminator appended",
        "stringToUTF16LittleEndianData: 4 bytes",
    };
    EXPECT_EQ(lines, expected);
}

TEST(LinkString, RoundTripsThroughBothOrders) {
    // These texts are already in NFC; a decomposed one would come back composed and fail the
    // comparison.
    for (const std::string text : {"ab", "C:\\Users\\J\xC3\xBCrgen\\x.txt", "\xF0\x9F\x98\x80 z"}) {
        EXPECT_EQ(stringWithBigEndianUnicodeData(stringToUTF16BigEndianData(text)), text);
        EXPECT_EQ(stringWithLittleEndianUnicodeData(stringToUTF16LittleEndianData(text)), text);
    }
}

TEST(LinkString, SkipsOneLeadingByteOrderMark) {
    // The mark is removed and does not appear in the text; the last case shows that data without
    // one loses nothing.
    EXPECT_EQ(stringWithQorCharacter(Bytes{0xFF, 0xFE, 0x61, 0x00, 0x00, 0x00}, ByteOrder::little), "a");
    EXPECT_EQ(stringWithQorCharacter(Bytes{0xFE, 0xFF, 0x00, 0x61}, ByteOrder::big), "a");
    EXPECT_EQ(stringWithQorCharacter(Bytes{0x61, 0x00}, ByteOrder::little), "a");
}

TEST(HexUnicodeText, EncodesLittleEndianLowercaseAndDecodesBack) {
    // Each unit is written low byte first, so 'a' (0x0061) becomes 6100, and the terminator adds
    // the last four zeros.
    EXPECT_EQ(stringToLittleEndianUnicodeHexString("abc"), "6100620063000000");
    EXPECT_EQ(stringToLittleEndianUnicodeHexString("\xC3\xA9"), "e9000000");
    EXPECT_EQ(hexStringToLittleEndianUnicodeData("6100620063000000"), (Bytes{0x61, 0, 0x62, 0, 0x63, 0, 0, 0}));
    // Upper-case digits are accepted too, and decoding to bytes neither adds nor requires a
    // terminator.
    EXPECT_EQ(hexStringToLittleEndianUnicodeData("44003A00"), (Bytes{0x44, 0, 0x3A, 0}));
    EXPECT_EQ(stringWithLittleEndianUnicodeHexString("44003a005c0061000000"), "D:\\a");
    // No digits is valid input and gives empty data, unlike the refusals below.
    EXPECT_EQ(hexStringToLittleEndianUnicodeData(""), Bytes{});
}

TEST(HexUnicodeText, RefusesMalformedDigits) {
    // "610" fails on its odd length. The others have an even number of bytes, so each digit must
    // be checked as well: "61 0" hides a space, "6100620g" goes wrong only at its last character,
    // and the accented letter is two non-ASCII bytes.
    for (const char* bad : {"zz00", "610", "61 0", "6100620g", "\xC3\xA9"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(hexStringToLittleEndianUnicodeData(bad).has_value());
        EXPECT_FALSE(stringWithLittleEndianUnicodeHexString(bad).has_value());
    }
}

}  // namespace
}  // namespace zem
