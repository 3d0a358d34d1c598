// Link strings (UTF-16 in the peer's byte order) and the hexadecimal UTF-16 text of the
// misc-info file. Input: a selector byte, then the bytes or the text.
// Decoded text is always well-formed UTF-8, whatever the units were.

#include <string>

#include "fuzz_support.hpp"
#include "model/link_string.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const std::span<const uint8_t> rest(data + 1, size - 1);
    const auto order = (mode & 1) ? zem::ByteOrder::big : zem::ByteOrder::little;
    switch ((mode >> 1) % 4) {
        case 0: {
            const std::string s = zem::stringWithQorUnicodeData(rest, order).value_or("");
            FUZZ_CHECK(fuzz::isUtf8(s));
            // What this side sends of it is NFC UTF-16 and reads back as the same text
            // once normalised (a text ending in U+0000 carries no terminator of its own, so
            // it loses that unit on the way back).
            const auto units = zem::stringToUTF16BigEndianData(s);
            FUZZ_CHECK(units.size() % 2 == 0 && units.size() >= 2);
            const std::string back = zem::stringWithBigEndianUnicodeData(units).value_or("");
            FUZZ_CHECK(fuzz::isUtf8(back));
            if (s.empty() || s.back() != '\0') FUZZ_CHECK(zem::stringToUTF16BigEndianData(back) == units);
            break;
        }
        case 1:
            FUZZ_CHECK(fuzz::isUtf8(zem::stringWithQorCharacter(rest, order).value_or("")));
            break;
        case 2: {
            const auto text = fuzz::text(rest);
            const auto bytes = zem::hexStringToLittleEndianUnicodeData(text);
            if (bytes) FUZZ_CHECK(bytes->size() * 2 == text.size());
            const auto s = zem::stringWithLittleEndianUnicodeHexString(text);
            FUZZ_CHECK(s.has_value() == bytes.has_value());
            if (s) FUZZ_CHECK(fuzz::isUtf8(*s));
            break;
        }
        default: {
            // Any text handed to the encoder, valid or not, comes out as whole units.
            const auto text = fuzz::text(rest);
            const auto le = zem::stringToUTF16LittleEndianData(text);
            FUZZ_CHECK(le.size() % 2 == 0);
            const auto hex = zem::stringToLittleEndianUnicodeHexString(text);
            FUZZ_CHECK(hex.size() == le.size() * 2);
            const auto back = zem::stringWithLittleEndianUnicodeHexString(hex);
            FUZZ_CHECK(back.has_value() && fuzz::isUtf8(*back));
            break;
        }
    }
    return 0;
}
