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

void ArithEncoder::putWithPending(unsigned bit) {
    put(bit, 1);
    for (; pending_ != 0;) {
        const unsigned count = pending_ < 32 ? unsigned(pending_) : 32;
        put(bit ? 0 : (uint64_t(1) << count) - 1, count);
        pending_ -= count;
    }
}

void ArithEncoder::finish() {
    ++pending_;
    putWithPending(interval_.low < 0x4000 ? 0 : 1);
    // The whole bytes, then the byte being filled, even when it holds no bits.
    out_.resize(written_ + 5);
    for (; used_ >= 8; used_ -= 8, buffer_ <<= 8) out_[written_++] = uint8_t(buffer_ >> 56);
    out_[written_++] = uint8_t(buffer_ >> 56);
    out_.resize(written_);
    // The stream's bytes fill from their least significant bit.
    for (uint8_t& byte : out_) byte = uint8_t(reverseBits(byte, 8));
    buffer_ = 0;
    used_ = 0;
}

ArithDecoder::ArithDecoder(std::span<const uint8_t> in) : bytes_(in.size() + 4), streamSize_(in.size()) {
    for (size_t i = 0; i < in.size(); ++i) bytes_[i] = uint8_t(reverseBits(in[i], 8));
    offset_ = takeBits(kValueBits);
}

bool ArithDecoder::lengthMatches() const {
    // The encoder writes one bit per doubling, two more when it finishes, and then the byte
    // it is filling; the decoder has taken 16 bits more than the doublings.
    const uint64_t encoderBits = position_ - kValueBits + 2;
    return streamSize_ == encoderBits / 8 + 1;
}

}  // namespace packvault::codec
