#include "archive/compressor/arith_coder.hpp"

namespace packvault::codec {

namespace {
constexpr unsigned kValueBits = 16;
}  // namespace

// Index 0 is never used: no model has an empty total.
extern constexpr std::array<uint64_t, kMaxTotal + 1> kReciprocal = [] {
    std::array<uint64_t, kMaxTotal + 1> table{};
    for (uint64_t d = 1; d <= kMaxTotal; ++d) table[d] = (uint64_t(1) << 48) / d + 1;
    return table;
}();

ArithDecoder::ArithDecoder(std::span<const uint8_t> in, std::vector<uint8_t>& scratch) : streamSize_(in.size()) {
    if (scratch.size() < in.size() + 4) scratch.resize(in.size() + 4);
    uint8_t* const to = scratch.data();
    for (size_t i = 0; i < in.size(); ++i) to[i] = uint8_t(reverseBits(in[i], 8));
    std::memset(to + in.size(), 0, 4);
    bytes_ = to;
    offset_ = takeBits(kValueBits);
}

bool ArithDecoder::lengthMatches() const {
    // The encoder writes one bit per doubling, two more when it finishes, and then the byte
    // it is filling; the decoder has taken 16 bits more than the doublings.
    const uint64_t encoderBits = position_ - kValueBits + 2;
    return streamSize_ == encoderBits / 8 + 1;
}

}  // namespace packvault::codec
