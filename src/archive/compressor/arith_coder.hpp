#pragma once
// The sixteen-bit arithmetic coder both streams use. It emits single bits (filling each byte
// from its least significant bit) and ends every stream with one partly filled or empty byte.
// The models above it give each symbol an interval [a, b) of a total of at most 2^15, so that
// the 32-bit products of the range and a bound never overflow.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace packvault::codec {

// The largest total a model may hand the coder.
inline constexpr uint32_t kMaxTotal = 1u << 15;

// Exact quotients x / d (x below 2^32, d from 1 to kMaxTotal) by a multiplication instead of a
// division. With m = floor(2^48 / d) + 1 = 2^48 / d + e, 0 < e <= 1, the product x * m / 2^48
// is x / d plus less than 2^32 / 2^48 = 2^-16 < 1 / d, while the fraction of x / d is at most
// (d - 1) / d: the sum never reaches the next integer, so the floor is the true quotient.
__extension__ typedef unsigned __int128 Wide;
extern const std::array<uint64_t, kMaxTotal + 1> kReciprocal;  // [d] = floor(2^48 / d) + 1
inline uint32_t divideByReciprocal(uint32_t x, uint64_t reciprocal) {
    return uint32_t((Wide(x) * reciprocal) >> 48);
}

// The coder's bits run from the most significant down, the stream's bytes fill from the
// least significant up: both sides turn each byte round, the encoder when it finishes and
// the decoder when it starts. Writes the `count` bytes from `from` with their bits reversed
// to `to`.
void reverseBitsOfEachByte(const uint8_t* from, uint8_t* to, size_t count);

// The leading zeros of the low 16 bits of x, 16 when they are all 0, without a branch for
// that case.
[[gnu::always_inline]] inline unsigned leadingZeros16(uint32_t x) {
    return unsigned(std::countl_zero((x << 16) | 0x8000u));
}

// The number of doublings that widen [low, high] again after a step (high - low below
// 2^16): first the bits low and high share leave; then come the middle-half steps, which go
// on while low's next bit is 1 and high's is 0. With the bits counted from the top, the
// shared bits are the leading zeros of low ^ high, at the first bit that differs low has 0
// and high 1, and the middle-half steps are the ones of low & ~high right after it. Shifted
// up by one, those ones line up with the differing bit and the steps after it, so the
// doublings are the leading zeros of (low ^ high) & ~((low & ~high) << 1), all in 16 bits;
// 16 when low and high are equal.
[[gnu::always_inline]] inline uint32_t doublingBits(uint32_t low, uint32_t high) {
    return (low ^ high) & ~((low & ~high) << 1);  // below 2^16
}
[[gnu::always_inline]] inline unsigned doublingsAfter(uint32_t low, uint32_t high) {
    return leadingZeros16(doublingBits(low, high));
}

// Writes into `out`, which it sizes itself (its contents are replaced).
//
// The interval is kept as its low end and its width, like the decoder's (see ArithDecoder):
// the bounds of a step are the high halves of the width times the bound's reciprocal
// product, which does not wait for the step before. All doublings of a step are worked out
// at once: first the bits low and high share settle, then come the middle-half steps. A
// middle-half step keeps the interval across the midpoint, so no bit settles after one.
//
// The bits a run of middle-half steps leaves open are not held back. The encoder keeps the
// interval's low end at full precision instead, as a sum: `value` holds the bits written
// but not yet stored, and below them a window of 16 bits with the low end's last bits. A
// step adds its lower bound into the window, which may carry into the bits before it, and
// its doublings move the window down past the bits they settle. The bits a run of
// middle-half steps opens are written as they would be below the midpoint, a 0 and then
// ones; a later step that settles above the midpoint carries into them and makes them a 1
// and then zeros, the very bits a coder that defers them would write.
//
// The count of doublings needs the low end as that coder keeps it (`low`): while bits are
// open the window lies half its size above it, else on it, and since `low` lies below the
// midpoint between steps, the window is `low` with bit 15 telling whether bits are open. So
// a step is the bounds, the count and three shifts; nothing else depends on the symbols.
//
// Whenever the window comes within 16 bits of the bottom of `value`, the top 16 bits are
// stored. At least 17 written bits then stay in `value`, so a carry only reaches the stored
// bytes after 17 or more open bits, which is rare; it is then added into the stored bytes.
//
// The bytes go to a buffer of the encoder's own, made once for as many steps as the caller
// says it will take (a step stores at most two bytes), and left uninitialised, which costs
// nothing for the pages never written. So a step never makes room (a store only checks that
// the caller kept its promise), and the finish copies what was written to `out`. The bits are
// kept in coder order (first bit most significant), and each byte is turned round in that
// copy.
//
// The coder's whole state is one small struct of plain values, and a step calls nothing: so
// a coder living in one function never has its address taken, the compiler keeps the state
// in registers, and a loop of steps has all the registers to itself (a call, however rarely
// made, would claim for the whole loop the registers it may overwrite).
class ArithEncoder {
public:
    // For at most `maxSteps` calls of encode(). Past them, a step that would store beyond the
    // buffer stops the program.
    ArithEncoder(std::vector<uint8_t>& out, size_t maxSteps)
        : out_(&out), buffer_(new uint8_t[2 * maxSteps + kTail]) {
        s_.at = buffer_.get();
        s_.end = s_.at + 2 * maxSteps + kTail;
    }

    [[gnu::always_inline]] void encode(uint32_t a, uint32_t b, uint32_t total) {
        const uint64_t reciprocal = kReciprocal[total];
        // Both below 2^16; kept in 64 bits, as they were made, for the shifts below.
        const uint64_t below = uint64_t((Wide(s_.wide) * (a * reciprocal)) >> 64);
        const uint64_t upto = uint64_t((Wide(s_.wide) * (b * reciprocal)) >> 64);
        const uint32_t low = s_.low + uint32_t(below), high = s_.low + uint32_t(upto) - 1;
        // The doublings plus 16, the leading zeros of the 32-bit word: the width's shift.
        const unsigned countPlus16 = unsigned(std::countl_zero(doublingBits(low, high)));
        const unsigned count = countPlus16 - 16;
        // Afterwards low lies below the midpoint and high above it.
        s_.low = (low << count) & 0x7FFF;
        s_.wide = (upto - below) << countPlus16;
        if (__builtin_add_overflow(s_.value, below << s_.shift, &s_.value)) [[unlikely]]
            carryIntoStored(buffer_.get(), s_.at);
        s_.shift -= count;
        if (s_.shift < 16) [[unlikely]] s_ = store(s_);
    }

    // Writes the last bits and bytes; call once.
    void finish() { finishStream(s_.value, s_.shift, s_.at, buffer_.get(), *out_); }

private:
    // Room past the steps' bytes, for the finish's last eight-byte store.
    static constexpr size_t kTail = 16;

    struct State {
        uint8_t* at;             // where the top byte of `value` goes
        uint8_t* end;            // the buffer's end, at least kTail bytes past `at`
        uint64_t wide = uint64_t(0x10000) << 16;  // the interval's width times 2^16
        uint64_t value = 0;      // bits written but not stored, then the window
        uint32_t low = 0;        // the interval's low end, below the midpoint between steps
        unsigned shift = 48;     // the window's lowest bit in value, 16 or more between steps
    };

    // Stores the top 16 bits of value.
    [[gnu::always_inline]] static State store(State s) {
        if (s.end - s.at < ptrdiff_t(2 + kTail)) [[unlikely]] __builtin_trap();  // more steps than promised
        const uint16_t word = __builtin_bswap16(uint16_t(s.value >> 48));
        std::memcpy(s.at, &word, 2);
        s.at += 2;
        s.value <<= 16;
        s.shift += 16;
        return s;
    }
    // Adds one to the stored bytes [begin, at) read as a number. A carry stops at the 0 that
    // opened the run of bits it passes through, so it never runs past the first byte.
    [[gnu::always_inline]] static void carryIntoStored(uint8_t* begin, uint8_t* at) {
        while (at != begin && ++*--at == 0) {
        }
    }
    // (Out of line, and given copies of the state rather than the coder, whose address
    // would otherwise be taken and its state kept in memory.)
    [[gnu::noinline]] static void finishStream(uint64_t value, unsigned shift, uint8_t* at, uint8_t* buffer,
                                               std::vector<uint8_t>& out) {
        // Two more bits: 01 or 10 with no bits open, 11 or a carry and 00 with bits open:
        // the bits of the low end plus a quarter, in both cases.
        if (__builtin_add_overflow(value, uint64_t(0x4000) << shift, &value)) carryIntoStored(buffer, at);
        shift -= 2;
        // The whole bytes, then the byte being filled, even when it holds no bits; its unused
        // bits are 0.
        const unsigned bits = 48 - shift;  // from 2 to 34
        const uint64_t word = __builtin_bswap64(value & ~(~uint64_t(0) >> bits));
        std::memcpy(at, &word, 8);
        const size_t size = size_t(at - buffer) + bits / 8 + 1;
        out.resize(size);
        reverseBitsOfEachByte(buffer, out.data(), size);
    }

    std::vector<uint8_t>* out_;
    std::unique_ptr<uint8_t[]> buffer_;
    State s_;
};

// Reads past the stream's end as zero bits. A stream that is not what some encoder wrote
// shows up either as a value outside the interval or, at the end, as a stream length that
// does not match the number of bits the symbols consumed.
//
// The decoder keeps the interval as its low end and its width, and the value as its offset
// from the low end. Every doubling, whichever kind, doubles the width and takes the next bit
// into the offset, so only the count of doublings needs the interval's bits.
class ArithDecoder {
public:
    explicit ArithDecoder(std::span<const uint8_t> in) : ArithDecoder(in, own_) {}
    // Keeps its bit-reversed copy of the stream in `scratch`, which it only enlarges, so a
    // caller decoding block after block allocates and clears it once.
    ArithDecoder(std::span<const uint8_t> in, std::vector<uint8_t>& scratch);
    ArithDecoder(const ArithDecoder&) = delete;  // it may point into its own copy
    ArithDecoder& operator=(const ArithDecoder&) = delete;
    // Whether the target under `total` lies below `bound`, without a division. Only for a
    // decoder that is in range (see inRange).
    bool targetBelow(uint32_t bound, uint32_t total) const { return (offset_ + 1) * total <= bound * width_; }
    // The next symbol's scaled position (its target) under `total` is (scaled(total) - 1) /
    // range(), in [0, total) for a sound stream; target >= bound exactly when bound * range() <
    // scaled(total), which needs no division. Only for a decoder in range.
    uint32_t scaled(uint32_t total) const { return (offset_ + 1) * total; }
    uint32_t range() const { return width_; }
    // False once the stream is damaged: every target would then be total or more. (An
    // offset below the low end wraps round to a large number.)
    bool inRange() const { return offset_ < width_; }

    // Narrows to the symbol [a, b) that the target picked, then doubles the interval until it
    // straddles the midpoint and is no longer inside the middle half.
    [[gnu::always_inline]] void consume(uint32_t a, uint32_t b, uint32_t total) {
        // The bounds floor(width * a / total), i.e. (width * a) * m >> 48 with m the
        // reciprocal (see divideByReciprocal), taken as the high half of (width << 16) *
        // (a * m): a * m (below 2^63) does not need the width, so only one multiplication
        // waits for the step before. The encoder takes the same.
        const uint64_t reciprocal = kReciprocal[total];
        const uint32_t below = uint32_t((Wide(wide_) * (a * reciprocal)) >> 64);
        const uint32_t upto = uint32_t((Wide(wide_) * (b * reciprocal)) >> 64);
        const uint32_t low = low_ + below;
        const uint32_t high = low_ + upto - 1;
        offset_ -= below;
        const uint32_t width = upto - below;
        // The doublings bring a width of at least 1 above 2^14, so they number at most 16.
        const unsigned count = doublingsAfter(low, high);
        // Afterwards low lies below the midpoint, so its bit 15 is 0.
        low_ = (low << count) & 0x7FFF;
        width_ = width << count;
        wide_ = uint64_t(width) << (count + 16);
        offset_ = (offset_ << count) | takeBits(count);
    }
    // True when the stream has exactly the length an encoder would have written for the
    // symbols decoded so far, and its last byte's unused bits are 0 as the encoder leaves them.
    bool lengthMatches() const;

private:
    // The next n bits (0 to 16), the first one most significant.
    uint32_t takeBits(unsigned n) {
        const size_t byte = size_t(position_ >> 3);
        uint32_t window;
        if (byte < streamSize_) [[likely]] {
            // Four bytes from here, the first one highest: the stream's bits in order.
            uint32_t word;
            std::memcpy(&word, bytes_ + byte, 4);
            window = __builtin_bswap32(word);
        } else {
            window = 0;  // past the end
        }
        const uint64_t aligned = uint32_t(window << (position_ & 7));
        position_ += n;
        return uint32_t(aligned >> (32 - n));
    }

    // The stream with the bits of each byte reversed, so that its bits read in order from the
    // most significant down, and four zero bytes after it.
    std::vector<uint8_t> own_;
    const uint8_t* bytes_ = nullptr;
    size_t streamSize_ = 0;
    uint64_t position_ = 0;  // bits taken, including those past the end
    uint32_t low_ = 0;         // the interval's low end; below the midpoint between steps
    uint32_t width_ = 0x10000; // high - low + 1
    uint64_t wide_ = uint64_t(0x10000) << 16;  // the width times 2^16
    uint32_t offset_ = 0;      // value - low
};

}  // namespace packvault::codec
