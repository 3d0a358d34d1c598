#pragma once
// The link string: the form in which every path, name and message text travels between
// this computer and the peer, and the hexadecimal UTF-16 text of the misc-info file.
//
// Texts are UTF-8 std::string. Invalid UTF-8 handed to an encoder and unpaired surrogates
// received from a peer both become U+FFFD, so decoded text is always valid UTF-8. An
// embedded U+0000 is kept as it is; path gates refuse it later.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/peer_identity.hpp"

namespace zem {

// NFC, UTF-16 big-endian without a byte-order mark, and a two-byte U+0000 terminator
// unless the text already ends with U+0000. The empty text gives the terminator alone.
// Writing never depends on the peer.
std::vector<uint8_t> stringToUTF16BigEndianData(std::string_view text);
std::vector<uint8_t> stringToQorUnicodeData(std::string_view text);  // the same bytes
// The same in little-endian order; each step is logged.
std::vector<uint8_t> stringToUTF16LittleEndianData(std::string_view text);

// Received bytes; nullopt stands for no data at all (nil), which is not the same as empty
// data. Decoded texts are nullopt for nil, so a caller tells "no text" from "".
using LinkBytes = std::optional<std::span<const uint8_t>>;

// Bytes as UTF-16 units of the given order: an odd trailing byte is ignored and when the
// last unit is U+0000 that one unit is dropped (only one). No data gives nullopt; empty
// big-endian data gives nullopt as well, empty little-endian data the empty text.
std::optional<std::string> stringWithBigEndianUnicodeData(LinkBytes data);
std::optional<std::string> stringWithLittleEndianUnicodeData(LinkBytes data);
// A received link string, read in the peer's byte order by the decoder of that order (so
// empty data from a big-endian peer is nullopt too). Callers take the order from one
// snapshot of the peer's OS byte per command (byteOrderForOS).
std::optional<std::string> stringWithQorUnicodeData(LinkBytes data, ByteOrder peerOrder);
// As stringWithQorUnicodeData after skipping one leading byte-order mark (the unit 0xFEFF
// or 0xFFFE read little-endian, this side's native order).
std::optional<std::string> stringWithQorCharacter(LinkBytes data, ByteOrder peerOrder);

// The composed form (NFC) in which names travel, as UTF-8; invalid sequences become U+FFFD.
std::string composedForm(std::string_view text);
// UTF-8 text with each invalid sequence replaced by U+FFFD, as received link strings read.
std::string withInvalidSequencesReplaced(std::string_view text);

// The misc-info file's Unicode fields: the little-endian link bytes (terminator included),
// two lowercase hexadecimal digits per byte, no separators. "abc" -> "6100620063000000".
std::string stringToLittleEndianUnicodeHexString(std::string_view text);
// The bytes the digits spell, in text order. Either case is accepted. A digit that is not
// hexadecimal or an odd number of digits gives nullopt (never a partial read).
std::optional<std::vector<uint8_t>> hexStringToLittleEndianUnicodeData(std::string_view hex);
// Both steps: hexadecimal text to bytes, then the bytes read as little-endian UTF-16.
std::optional<std::string> stringWithLittleEndianUnicodeHexString(std::string_view hex);

}  // namespace zem
