/*
 * Encodes text back to front as hexadecimal digits, with an offset r renewed from the seed's
 * lowest bit and the byte's index.
 */
#include "archive/engine/text_scrambler.hpp"

namespace packvault {

std::string scrambleText(std::string_view text, int seed) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const unsigned seedMod = static_cast<unsigned>(seed) % 255u;
    const unsigned shift = static_cast<unsigned>(seed) & 1u;
    std::string out;
    out.reserve(text.size() * 2);
    unsigned r = 10;
    for (size_t k = text.size(); k-- > 0;) {
        // "A" with seed 27183: 0x41 ^ (10 + 153) is 0xE2, r becomes 20, and 'E' and '2' come out
        // as "YF".
        const uint8_t x = static_cast<uint8_t>(static_cast<uint8_t>(text[k]) ^ ((r + seedMod) & 0xFFu));
        r = (r << shift) & 0xFFu;
        r = (r + static_cast<unsigned>(k)) & 0xFFu;
        // The cap keeps the output printable: 'F' plus 48 is 'v'.
        if (r > 48) r = 10;
        out.push_back(static_cast<char>((kDigits[x >> 4] + r) & 0xFFu));
        out.push_back(static_cast<char>((kDigits[x & 0xF] + r) & 0xFFu));
    }
    return out;
}

}  // namespace packvault
