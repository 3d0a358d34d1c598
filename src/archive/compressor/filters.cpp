#include "archive/compressor/filters.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace packvault::codec {

namespace {

uint32_t readU32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The repeat counting both run-length directions share: true when the byte just copied is
// the one after which a repetition is coded (the eighth of a run; the seventh of a run of
// zeros at the start, since the previous byte starts as 0).
class RunCounter {
public:
    bool copied(uint8_t b) {
        if (b != previous_) {
            previous_ = b;
            count_ = 0;
            return false;
        }
        if (count_ < 6) {
            ++count_;
            return false;
        }
        count_ = 0;
        return true;
    }

private:
    uint8_t previous_ = 0;
    unsigned count_ = 0;
};

}  // namespace

bool hasLongRun(std::span<const uint8_t> block) {
    size_t pairs = 0;  // equal neighbours in a row, up to the byte before k
    size_t k = 1;
#if defined(__SSE2__)
    // Sixteen neighbour pairs at a time: a run that reaches past 512 pairs spans whole groups,
    // so only the runs that end a group and begin the next need counting.
    for (; k + 16 <= block.size(); k += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.data() + k));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.data() + k - 1));
        const unsigned equal = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before)));
        if (equal == 0xFFFF) {
            if ((pairs += 16) > 512) return true;
            continue;
        }
        if (pairs + unsigned(std::countr_one(equal)) > 512) return true;
        pairs = unsigned(std::countl_one(equal << 16));  // the run the group ends with
    }
#endif
    for (; k < block.size(); ++k) {
        if (block[k] == block[k - 1]) {
            if (++pairs > 512) return true;
        } else {
            pairs = 0;
        }
    }
    return false;
}

bool hasRecordSignature(std::span<const uint8_t> block) {
    return block.size() > kRecordDeltaStart && readU32(block, 40) == 0x09A00000u &&
           readU32(block, 80) == 0x03A00505u;
}

void applyRecordDelta(std::vector<uint8_t>& block) {
    if (block.size() <= kRecordDeltaStart) return;
    std::vector<uint8_t> out(block.begin(), block.begin() + kRecordDeltaStart);
    out.reserve(block.size());
    for (size_t c = 0; c < kRecordWidth; ++c)
        for (size_t p = kRecordDeltaStart + c; p < block.size(); p += kRecordWidth)
            out.push_back(uint8_t(block[p] - block[p - kRecordWidth]));
    block.swap(out);
}

void undoRecordDelta(std::vector<uint8_t>& block) {
    if (block.size() <= kRecordDeltaStart) return;
    std::vector<uint8_t> out(block.size());
    std::copy(block.begin(), block.begin() + kRecordDeltaStart, out.begin());
    size_t next = kRecordDeltaStart;
    for (size_t c = 0; c < kRecordWidth; ++c)
        for (size_t p = kRecordDeltaStart + c; p < block.size(); p += kRecordWidth)
            out[p] = uint8_t(out[p - kRecordWidth] + block[next++]);
    block.swap(out);
}

std::vector<uint8_t> runLengthEncode(std::span<const uint8_t> in) {
    // A coded run adds at most one byte to what it takes in: its first eight bytes are
    // copied, its k further repeats become bit_width(k) <= k digits, and at most one
    // terminator follows. A run takes eight bytes or more (seven for zeros at the very
    // start), so the output never passes n + n / 7 + 1 bytes.
    std::vector<uint8_t> out(in.size() + in.size() / 7 + 1);
    uint8_t* to = out.data();
    RunCounter runs;
    size_t i = 0;
    while (i < in.size()) {
        const uint8_t b = in[i++];
        *to++ = b;
        if (runs.copied(b)) {
            size_t k = 0;
            while (i + k < in.size() && in[i + k] == b) ++k;
            i += k;
            for (; k != 0; k >>= 1) *to++ = uint8_t(b + (k & 1));
            if (i == in.size() || in[i] == uint8_t(b + 1) || in[i] == uint8_t(b + 2)) *to++ = uint8_t(b + 2);
        }
    }
    out.resize(size_t(to - out.data()));
    return out;
}

namespace {
// The room made at once for a run-length reader's output: one whole block.
constexpr size_t kMaxRunLengthRoom = size_t(1) << 20;
}  // namespace

std::optional<std::vector<uint8_t>> runLengthDecode(std::span<const uint8_t> in, size_t maxLength) {
    // A sound record restores exactly `maxLength` bytes (its size hint): room for all of them
    // at once spares copying the output as it grows. Where more input than that comes, the
    // room follows the input, since copied bytes never outnumber it.
    std::vector<uint8_t> out(std::min(maxLength, std::max(in.size(), std::min(maxLength, kMaxRunLengthRoom))));
    uint8_t* to = out.data();
    size_t n = 0;
    auto room = [&](size_t more) {  // more <= maxLength - n
        if (n + more <= out.size()) return;
        out.resize(std::min(maxLength, std::max(n + more, 2 * out.size())));
        to = out.data();
    };
    RunCounter runs;
    size_t i = 0;
    while (i < in.size()) {
        const uint8_t b = in[i++];
        if (n >= maxLength) return std::nullopt;
        room(1);
        to[n++] = b;
        if (runs.copied(b)) {
            uint64_t k = 0;
            unsigned digit = 0;
            while (i < in.size() && (in[i] == b || in[i] == uint8_t(b + 1))) {
                if (in[i] != b) {
                    if (digit >= 32) return std::nullopt;  // no block holds that many repeats
                    k |= uint64_t(1) << digit;
                }
                if (digit < 32) ++digit;
                ++i;
            }
            if (k > maxLength - n) return std::nullopt;
            room(size_t(k));
            std::memset(to + n, b, size_t(k));
            n += size_t(k);
            if (i < in.size() && in[i] == uint8_t(b + 2)) ++i;
        }
    }
    out.resize(n);
    return out;
}

std::array<uint32_t, 5> multimediaScores(std::span<const uint8_t> block) {
    std::array<uint32_t, 5> s{};
    if (block.size() <= 512 + 4) return s;
    const uint8_t* x = block.data() + 512;
    const uint32_t L = uint32_t(block.size() - 512);
    // Each even position i from 4 while i + 1 < L adds the byte deltas at i and i + 1 and the
    // 16-bit deltas of the value at i: the byte sums run over every k from 4 to last + 1,
    // the value sums over the even positions up to last.
    if (L < 6) return s;
    const uint32_t last = (L - 2) & ~1u;
    uint32_t i = 4;
#if defined(__SSE2__)
    // Sixteen bytes (eight values) at a time: the sums of absolute byte differences come
    // from the bytes' own instruction; the values' differences are two saturating
    // subtractions, shifted down to a byte and summed the same way.
    __m128i sum[5] = {};
    const __m128i zero = _mm_setzero_si128();
    auto load = [x](uint32_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + at)); };
    auto valueDelta = [](__m128i a, __m128i b) {
        return _mm_srli_epi16(_mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a)), 8);
    };
    for (; i + 14 <= last; i += 16) {
        const __m128i here = load(i);
        sum[0] = _mm_add_epi64(sum[0], _mm_sad_epu8(here, load(i - 1)));
        sum[1] = _mm_add_epi64(sum[1], _mm_sad_epu8(here, load(i - 2)));
        sum[2] = _mm_add_epi64(sum[2], _mm_sad_epu8(here, load(i - 3)));
        sum[3] = _mm_add_epi64(sum[3], _mm_sad_epu8(valueDelta(here, load(i - 2)), zero));
        sum[4] = _mm_add_epi64(sum[4], _mm_sad_epu8(valueDelta(here, load(i - 4)), zero));
    }
    for (unsigned k = 0; k < 5; ++k)
        s[k] = uint32_t(uint64_t(_mm_cvtsi128_si64(sum[k])) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum[k], sum[k]))));
#endif
    auto w = [x](uint32_t j) { return int(x[j]) + 256 * int(x[j + 1]); };
    for (; i <= last; i += 2) {
        s[0] += uint32_t(std::abs(x[i] - x[i - 1]) + std::abs(x[i + 1] - x[i]));
        s[1] += uint32_t(std::abs(x[i] - x[i - 2]) + std::abs(x[i + 1] - x[i - 1]));
        s[2] += uint32_t(std::abs(x[i] - x[i - 3]) + std::abs(x[i + 1] - x[i - 2]));
        s[3] += uint32_t(std::abs(w(i) - w(i - 2))) >> 8;
        s[4] += uint32_t(std::abs(w(i) - w(i - 4))) >> 8;
    }
    return s;
}

int detectMultimedia(std::span<const uint8_t> block) {
    if (block.size() <= 512 + 4) return 0;
    const uint32_t L = uint32_t(block.size() - 512);
    const auto s = multimediaScores(block);
    if (s[0] < 13 * L) return 1;
    if (s[1] < 13 * L) return 2;
    if (s[2] < 14 * L) return 3;
    if (s[3] < 13 * L) return 4;
    if (s[4] < 17 * L) return 5;
    return 0;
}

namespace {

// Distance of a filter type, in bytes for types 1-3 and in 16-bit values for types 4 and 5.
size_t filterDistance(int type) { return type <= 3 ? size_t(type) : size_t(type - 3); }

uint16_t word(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
void setWord(std::span<uint8_t> b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

}  // namespace

void applyMultimediaDelta(std::vector<uint8_t>& block, int type) {
    const size_t n = block.size();
    const size_t d = filterDistance(type);
    // Walking backwards reads every element before it is replaced.
    if (type <= 3) {
        for (size_t i = n; i-- > 4;) block[i] = uint8_t(block[i] - block[i - d]);
        return;
    }
    const size_t step = 2 * d;
    if (n % 2 == 1 && n - 1 >= 4) block[n - 1] = uint8_t(block[n - 1] - block[n - 1 - step]);
    for (size_t at = (n & ~size_t(1)); at >= 4 + 2;) {
        at -= 2;
        setWord(block, at, uint16_t(word(block, at) - word(block, at - step)));
    }
}

void undoMultimediaDelta(std::span<uint8_t> block, int type) {
    const size_t n = block.size();
    const size_t d = filterDistance(type);
    if (type <= 3) {
        for (size_t i = 4; i < n; ++i) block[i] = uint8_t(block[i] + block[i - d]);
        return;
    }
    const size_t step = 2 * d;
    for (size_t at = 4; at + 1 < n; at += 2) setWord(block, at, uint16_t(word(block, at) + word(block, at - step)));
    if (n % 2 == 1 && n - 1 >= 4) block[n - 1] = uint8_t(block[n - 1] + block[n - 1 - step]);
}

namespace {

// log2(c) in 16.16 fixed point by repeated squaring of the mantissa: integer arithmetic only,
// so the filter decision is the same on every machine, whatever its maths library.
uint64_t log2Fixed(uint32_t c) {
    const unsigned whole = unsigned(std::bit_width(c)) - 1;
    uint64_t mantissa = (uint64_t(c) << 30) >> whole;  // in [1, 2) with 30 fraction bits
    uint64_t result = uint64_t(whole) << 16;
    for (int bit = 15; bit >= 0; --bit) {
        mantissa = (mantissa * mantissa) >> 30;
        if (mantissa >= (uint64_t(2) << 30)) {
            mantissa >>= 1;
            result |= uint64_t(1) << bit;
        }
    }
    return result;
}

}  // namespace

uint64_t histogramWeight(std::span<const uint8_t> block) {
    uint32_t counts[256] = {};
    for (uint8_t b : block) ++counts[b];
    uint64_t weight = 0;
    for (uint32_t c : counts)
        if (c > 1) weight += uint64_t(c) * log2Fixed(c);
    return weight;
}

bool adjustLastByte(std::vector<uint8_t>& block) {
    if (block.size() < 2 || block.back() != 0xFF) return false;
    block.back() = uint8_t(0xFF - block[block.size() - 2]);
    return true;
}

void undoLastByte(std::span<uint8_t> block) {
    block.back() = uint8_t(block.back() + block[block.size() - 2]);
}

}  // namespace packvault::codec
