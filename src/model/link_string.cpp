/*
 * Translates between UTF-8 text and the UTF-16 bytes exchanged with the peer, and between those
 * bytes and hexadecimal digits. Every encoder passes through encodeUTF16, which composes the text,
 * writes its units in the chosen order and adds the terminator. Every decoder ends in decodeUTF16,
 * which undoes the order and drops one terminator but does not compose. The functions keep no
 * state, so a caller must supply the peer's byte order with each received string.
 */
#include "model/link_string.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "platform/core/hex_digit.hpp"
#include "platform/core/log.hpp"

namespace zem {

namespace {

// Composes the text, so "e" followed by U+0301 becomes the single unit U+00E9. If ICU fails, the
// uncomposed text is used and the encoders still give a result. ICU lengths are 32-bit, so the
// text must stay below 2 GiB.
icu::UnicodeString toNFC(std::string_view text) {
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return source;
    icu::UnicodeString composed = nfc->normalize(source, status);
    return U_FAILURE(status) ? source : composed;
}

std::vector<uint8_t> encodeUTF16(std::string_view text, ByteOrder order, bool logSteps = false) {
    const icu::UnicodeString units = toNFC(text);
    if (logSteps) plat::logf("stringToUTF16LittleEndianData: %d UTF-16 units after NFC", int(units.length()));
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(units.length()) * 2 + 2);
    // Walks code units, not characters: a character outside the basic plane is written as its two
    // surrogates, each in the chosen byte order. "a" is 00 61 in big-endian order and 61 00 in
    // little-endian order.
    for (int32_t i = 0; i < units.length(); ++i) {
        const char16_t u = units.charAt(i);
        const uint8_t hi = static_cast<uint8_t>(u >> 8), lo = static_cast<uint8_t>(u & 0xFF);
        if (order == ByteOrder::big) {
            out.push_back(hi);
            out.push_back(lo);
        } else {
            out.push_back(lo);
            out.push_back(hi);
        }
    }
    if (logSteps) plat::logf("stringToUTF16LittleEndianData: %zu bytes of UTF-16 without a byte-order mark", out.size());
    // The terminator rule looks at the text as passed in: a last character U+0000 is the
    // terminator already.
    if (text.empty() || text.back() != '\0') {
        out.push_back(0);
        out.push_back(0);
        if (logSteps) plat::log("stringToUTF16LittleEndianData: terminator appended");
    } else if (logSteps) {
        plat::log("stringToUTF16LittleEndianData: the text ends with U+0000, no terminator appended");
    }
    if (logSteps) plat::logf("stringToUTF16LittleEndianData: %zu bytes", out.size());
    return out;
}

std::string decodeUTF16(std::span<const uint8_t> data, ByteOrder order) {
    // Five bytes give two units; the fifth byte is not read.
    const size_t count = data.size() / 2;
    std::u16string units(count, u'\0');
    for (size_t i = 0; i < count; ++i) {
        const uint8_t a = data[2 * i], b = data[2 * i + 1];
        units[i] = order == ByteOrder::big ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
    }
    if (!units.empty() && units.back() == u'\0') units.pop_back();
    std::string out;
    // This constructor borrows the buffer without copying, so units must live until the conversion
    // is done. The false tells ICU not to expect a terminator after the given length.
    icu::UnicodeString(false, units.data(), static_cast<int32_t>(units.size())).toUTF8String(out);
    return out;
}

}  // namespace

// The round trip through UTF-16 does the replacing. Unlike composedForm, it leaves decomposed
// characters as they are.
std::string withInvalidSequencesReplaced(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toUTF8String(out);
    return out;
}

std::string composedForm(std::string_view text) {
    std::string out;
    toNFC(text).toUTF8String(out);
    return out;
}

std::vector<uint8_t> stringToUTF16BigEndianData(std::string_view text) { return encodeUTF16(text, ByteOrder::big); }
std::vector<uint8_t> stringToQorUnicodeData(std::string_view text) { return encodeUTF16(text, ByteOrder::big); }
std::vector<uint8_t> stringToUTF16LittleEndianData(std::string_view text) {
    plat::log("stringToUTF16LittleEndianData: composing the text (NFC)");
    return encodeUTF16(text, ByteOrder::little, /*logSteps=*/true);
}

std::optional<std::string> stringWithBigEndianUnicodeData(LinkBytes data) {
    if (!data || data->empty()) return std::nullopt;
    return decodeUTF16(*data, ByteOrder::big);
}
std::optional<std::string> stringWithLittleEndianUnicodeData(LinkBytes data) {
    // Only nil is refused here; empty data goes on and decodes to "".
    if (!data) return std::nullopt;
    return decodeUTF16(*data, ByteOrder::little);
}
std::optional<std::string> stringWithQorUnicodeData(LinkBytes data, ByteOrder peerOrder) {
    return peerOrder == ByteOrder::big ? stringWithBigEndianUnicodeData(data) : stringWithLittleEndianUnicodeData(data);
}

std::optional<std::string> stringWithQorCharacter(LinkBytes data, ByteOrder peerOrder) {
    if (data && data->size() >= 2) {
        // The bytes FF FE read as 0xFEFF and FE FF as 0xFFFE. Either mark is skipped, but neither
        // chooses the byte order: peerOrder still decides. Data holding the mark alone becomes
        // empty, which is nullopt for a big-endian peer and "" for a little-endian one.
        const unsigned first = (*data)[0] | ((*data)[1] << 8);
        if (first == 0xFEFF || first == 0xFFFE) data = data->subspan(2);
    }
    return stringWithQorUnicodeData(data, peerOrder);
}

std::string stringToLittleEndianUnicodeHexString(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::vector<uint8_t> bytes = stringToUTF16LittleEndianData(text);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::optional<std::vector<uint8_t>> hexStringToLittleEndianUnicodeData(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = plat::hexDigitValue(hex[i]), lo = plat::hexDigitValue(hex[i + 1]);
        // One bad digit discards the bytes already gathered.
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
    return out;
}

std::optional<std::string> stringWithLittleEndianUnicodeHexString(std::string_view hex) {
    auto bytes = hexStringToLittleEndianUnicodeData(hex);
    if (!bytes) return std::nullopt;
    // The decoder drops the terminator, so "6100620063000000" comes back as "abc".
    return stringWithLittleEndianUnicodeData(*bytes);
}

}  // namespace zem
