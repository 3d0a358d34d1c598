#include "archive/compressor/arith_coder.hpp"

namespace packvault::codec {

namespace {
constexpr unsigned kValueBits = 16;

// Each byte of the word with its bits reversed.
uint64_t reverseBitsInBytes(uint64_t bytes) {
    bytes = (bytes >> 4 & 0x0F0F0F0F0F0F0F0F) | (bytes & 0x0F0F0F0F0F0F0F0F) << 4;
    bytes = (bytes >> 2 & 0x3333333333333333) | (bytes & 0x3333333333333333) << 2;
    return (bytes >> 1 & 0x5555555555555555) | (bytes & 0x5555555555555555) << 1;
}
}  // namespace

// Index 0 is never used: no model has an empty total.
extern constexpr std::array<uint64_t, kMaxTotal + 1> kReciprocal = [] {
    std::array<uint64_t, kMaxTotal + 1> table{};
    for (uint64_t d = 1; d <= kMaxTotal; ++d) table[d] = (uint64_t(1) << 48) / d + 1;
    return table;
}();

void reverseBitsOfEachByte(const uint8_t* from, uint8_t* to, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {  // eight bytes at a time
        uint64_t bytes;
        std::memcpy(&bytes, from + i, 8);
        bytes = reverseBitsInBytes(bytes);
        std::memcpy(to + i, &bytes, 8);
    }
    for (; i < count; ++i) to[i] = uint8_t(reverseBitsInBytes(from[i]));
}

ArithDecoder::ArithDecoder(std::span<const uint8_t> in, std::vector<uint8_t>& scratch) : streamSize_(in.size()) {
    if (scratch.size() < in.size() + 4) scratch.resize(in.size() + 4);
    uint8_t* const to = scratch.data();
    reverseBitsOfEachByte(in.data(), to, in.size());
    std::memset(to + in.size(), 0, 4);
    bytes_ = to;
    offset_ = takeBits(kValueBits);
}

bool ArithDecoder::lengthMatches() const {
    // The encoder writes one bit per doubling, two more when it finishes, and then the byte
    // it is filling, whose unused bits are 0; the decoder has taken 16 bits more than the
    // doublings. (Those zero bits are also what tells a stream read with a wrong password.)
    const uint64_t encoderBits = position_ - kValueBits + 2;
    if (streamSize_ != encoderBits / 8 + 1) return false;
    const unsigned used = unsigned(encoderBits % 8);
    return (bytes_[streamSize_ - 1] & (0xFFu >> used)) == 0;
}

}  // namespace packvault::codec
