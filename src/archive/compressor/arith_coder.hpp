#pragma once
// The sixteen-bit arithmetic coder both streams use. It emits single bits (filling each byte
// from its least significant bit) and ends every stream with one partly filled or empty byte.
// The models above it give each symbol an interval [a, b) of a total of at most 2^15, so that the 32-bit
// products of the range and a bound never overflow.

#include <cstdint>
#include <span>
#include <vector>

namespace packvault::codec {

// The coding interval both sides narrow in step. After each symbol it is widened again by
// doubling, one bit at a time, for as long as it lies in one half or in the middle half.
struct CodingInterval {
    uint32_t low = 0;
    uint32_t high = 0xFFFF;

    void narrow(uint32_t a, uint32_t b, uint32_t total) {
        const uint32_t range = high - low + 1;
        high = low + range * b / total - 1;
        low = low + range * a / total;
    }
    enum class Shift { None, Lower, Upper, Middle };
    Shift nextShift() const {
        if (high < 0x8000) return Shift::Lower;
        if (low >= 0x8000) return Shift::Upper;
        if (low >= 0x4000 && high < 0xC000) return Shift::Middle;
        return Shift::None;
    }
    // The offset that the shift takes off before doubling.
    static uint32_t offset(Shift s) { return s == Shift::Upper ? 0x8000 : s == Shift::Middle ? 0x4000 : 0; }
    void doubleAfter(uint32_t off) {
        low = 2 * (low - off);
        high = 2 * (high - off) + 1;
    }
};

class ArithEncoder {
public:
    explicit ArithEncoder(std::vector<uint8_t>& out) : out_(out) {}

    void encode(uint32_t a, uint32_t b, uint32_t total) {
        interval_.narrow(a, b, total);
        for (CodingInterval::Shift s; (s = interval_.nextShift()) != CodingInterval::Shift::None;) {
            if (s == CodingInterval::Shift::Middle) ++pending_;
            else putBitWithPending(s == CodingInterval::Shift::Upper ? 1 : 0);
            interval_.doubleAfter(CodingInterval::offset(s));
        }
    }
    void finish();  // flushes the pending bits and the last byte; call once

private:
    // Bits collect in a word, first bit lowest, and leave four bytes at a time.
    void putBits(uint64_t bits, unsigned count) {  // count <= 32
        buffer_ |= bits << filled_;
        filled_ += count;
        if (filled_ >= 32) {
            for (int i = 0; i < 4; ++i) out_.push_back(uint8_t(buffer_ >> (8 * i)));
            buffer_ >>= 32;
            filled_ -= 32;
        }
    }
    void putBitWithPending(unsigned bit) {
        putBits(bit, 1);
        for (; pending_ != 0;) {
            const unsigned count = pending_ < 32 ? unsigned(pending_) : 32;
            putBits(bit ? 0 : (uint64_t(1) << count) - 1, count);
            pending_ -= count;
        }
    }

    std::vector<uint8_t>& out_;
    CodingInterval interval_;
    uint64_t pending_ = 0;
    uint64_t buffer_ = 0;
    unsigned filled_ = 0;  // below 32 between calls
};

// Reads past the stream's end as zero bits. A stream that is not what some encoder wrote
// shows up either as a target outside the model's total or, at the end, as a stream length
// that does not match the number of bits the symbols consumed.
class ArithDecoder {
public:
    explicit ArithDecoder(std::span<const uint8_t> in);
    // The scaled position of the next symbol, in [0, total) for a sound stream; a value of
    // total or more means the stream is damaged.
    uint32_t target(uint32_t total) const;
    // Whether the target under `total` lies below `bound`, without a division. Only for a
    // decoder that is in range (see inRange).
    bool targetBelow(uint32_t bound, uint32_t total) const {
        return (value_ - interval_.low + 1) * total <= bound * (interval_.high - interval_.low + 1);
    }
    // False once the stream is damaged: every target would then be total or more.
    bool inRange() const { return value_ >= interval_.low && value_ <= interval_.high; }
    void consume(uint32_t a, uint32_t b, uint32_t total);
    // True when the stream has exactly the length an encoder would have written for the
    // symbols decoded so far.
    bool lengthMatches() const;

private:
    unsigned nextBit() {
        const size_t byte = position_ >> 3;
        const unsigned bit = byte < in_.size() ? (in_[byte] >> (position_ & 7)) & 1u : 0u;
        ++position_;
        return bit;
    }

    std::span<const uint8_t> in_;
    uint64_t position_ = 0;  // bits taken, including those past the end
    CodingInterval interval_;
    uint32_t value_ = 0;
};

}  // namespace packvault::codec
