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

// The n low bits of x in reverse order (n from 1 to 16): the coder's bits run from the most
// significant down, the stream's bytes fill from the least significant up.
inline uint32_t reverseBits(uint32_t x, unsigned n) {
    static constexpr auto kReversed = [] {
        std::array<uint8_t, 256> table{};
        for (unsigned i = 0; i < 256; ++i)
            for (unsigned bit = 0; bit < 8; ++bit)
                if (i & (1u << bit)) table[i] |= uint8_t(0x80 >> bit);
        return table;
    }();
    const uint32_t r = uint32_t(kReversed[x & 0xFF]) << 8 | kReversed[(x >> 8) & 0xFF];
    return r >> (16 - n);
}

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
[[gnu::always_inline]] inline unsigned doublingsAfter(uint32_t low, uint32_t high) {
    return leadingZeros16((low ^ high) & ~((low & ~high) << 1));
}

// Writes into `out`, which it sizes itself (its contents are replaced).
//
// The interval is kept as its low end and its width, like the decoder's (see ArithDecoder):
// the bounds of a step are the high halves of the width times the bound's reciprocal
// product, which does not wait for the step before. All doublings of a step are worked out
// at once. The bits low and high share are settled and leave, the first of them followed by
// the bits deferred before; then come the middle-half steps, each deferring one bit. A
// middle-half step keeps the interval across the midpoint, so no bit settles after one: the
// two counts are the whole of the step.
//
// A step takes no branch the symbols decide: the bits it writes are put together with
// selects, and a word is stored every time but only counted once it is full. The bits are
// kept in coder order (first bit most significant) and each byte of the stream is turned
// round once, when the stream is finished.
//
// The coder's whole state is one small struct of plain values, and nothing the steps call
// out of line is handed the coder itself, only copies of that state: so a coder living in
// one function never has its address taken, the compiler keeps the state in registers, and
// the bytes stored into the stream cannot be taken to overwrite it.
class ArithEncoder {
public:
    explicit ArithEncoder(std::vector<uint8_t>& out, size_t expectedBytes = 0) : out_(&out) {
        out.resize(std::max<size_t>(expectedBytes, 64));
        s_.at = out.data();
        s_.end = s_.at + out.size();
    }

    [[gnu::always_inline]] void encode(uint32_t a, uint32_t b, uint32_t total) {
        const uint64_t reciprocal = kReciprocal[total];
        const uint32_t below = uint32_t((Wide(s_.wide) * (a * reciprocal)) >> 64);
        const uint32_t upto = uint32_t((Wide(s_.wide) * (b * reciprocal)) >> 64);
        const uint32_t low = s_.low + below, high = s_.low + upto - 1;
        const unsigned count = doublingsAfter(low, high);
        const unsigned settled = leadingZeros16(low ^ high);
        const unsigned middle = count - settled;
        // Afterwards low lies below the midpoint and high above it.
        s_.low = (low << count) & 0x7FFF;
        s_.wide = uint64_t(upto - below) << (count + 16);
        // The settled bits, first bit highest (none when settled is 0: low is below 2^16).
        const uint32_t bits = low >> (16 - settled);
        if (s_.pending > 16) [[unlikely]] {
            s_ = putSettled(s_, *out_, bits, settled, middle);
            return;
        }
        // The first bit, the deferred copies of its opposite, the other settled bits: with the
        // first bit 0 the copies are ones, with 1 adding it carries through them.
        const uint64_t settles = uint64_t(0) - uint64_t(settled != 0);  // all ones or zero
        const uint64_t word = (((uint64_t(1) << s_.pending) - 1) << ((settled - 1) & 31)) + bits;
        put(s_, *out_, word & settles, unsigned((s_.pending + settled) & settles));
        s_.pending = (s_.pending & ~settles) + middle;
    }

    void finish() { finishStream(s_, *out_); }  // writes the deferred bits and the last byte; call once

private:
    struct State {
        uint8_t* at;             // the next byte to store
        uint8_t* end;            // the stream's end
        uint64_t wide = uint64_t(0x10000) << 16;  // the interval's width times 2^16
        uint32_t low = 0;        // the interval's low end, below the midpoint between steps
        unsigned used = 0;       // bits in buffer, below 32 between calls
        uint64_t pending = 0;    // deferred bits
        uint64_t buffer = 0;     // bits not yet stored, the first one in bit 63
    };

    // Appends `count` bits (at most 32), the first one highest in `bits`.
    [[gnu::always_inline]] static void put(State& s, std::vector<uint8_t>& out, uint64_t bits, unsigned count) {
        // Two shifts, each below 64: `count` and `used` may both be 0 or 32.
        s.buffer |= (bits << (32 - count)) << (32 - s.used);
        s.used += count;
        if (s.end - s.at < 5) [[unlikely]] s = grow(s, out);
        const uint32_t word = __builtin_bswap32(uint32_t(s.buffer >> 32));
        std::memcpy(s.at, &word, 4);
        const unsigned full = s.used & 32;  // used is below 64
        s.at += full / 8;
        s.buffer <<= full;
        s.used -= full;
    }
    // Room for a word and a byte at `at`.
    [[gnu::noinline]] static State grow(State s, std::vector<uint8_t>& out) {
        const size_t written = size_t(s.at - out.data());
        out.resize(2 * out.size());
        s.at = out.data() + written;
        s.end = out.data() + out.size();
        return s;
    }
    // One bit followed by the deferred bits, its opposites, however many there are.
    static void putWithPending(State& s, std::vector<uint8_t>& out, unsigned bit) {
        put(s, out, bit, 1);
        for (; s.pending != 0;) {
            const unsigned count = s.pending < 32 ? unsigned(s.pending) : 32;
            put(s, out, bit ? 0 : (uint64_t(1) << count) - 1, count);
            s.pending -= count;
        }
    }
    // The step's bits one part after another, for long runs of deferred bits.
    [[gnu::noinline]] static State putSettled(State s, std::vector<uint8_t>& out, uint32_t bits, unsigned settled,
                                              unsigned middle) {
        if (settled == 0) {
            s.pending += middle;
            return s;
        }
        putWithPending(s, out, bits >> (settled - 1));
        put(s, out, bits & ((1u << (settled - 1)) - 1), settled - 1);
        s.pending = middle;
        return s;
    }
    [[gnu::noinline]] static void finishStream(State s, std::vector<uint8_t>& out) {
        ++s.pending;
        putWithPending(s, out, s.low < 0x4000 ? 0 : 1);
        // The whole bytes, then the byte being filled, even when it holds no bits.
        if (s.end - s.at < 5) s = grow(s, out);
        for (; s.used >= 8; s.used -= 8, s.buffer <<= 8) *s.at++ = uint8_t(s.buffer >> 56);
        *s.at++ = uint8_t(s.buffer >> 56);
        out.resize(size_t(s.at - out.data()));
        // The stream's bytes fill from their least significant bit.
        for (uint8_t& byte : out) byte = uint8_t(reverseBits(byte, 8));
    }

    std::vector<uint8_t>* out_;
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
    // symbols decoded so far.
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
