#pragma once
// Deterministic sample blocks shared by the compressor's suites.

#include <cstdlib>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace packvault::testdata {

using Bytes = std::vector<uint8_t>;

inline Bytes text(size_t n, uint32_t seed = 1) {
    static constexpr const char* kWords[] = {
        "the", "archive", "block", "of", "and", "to", "is", "file", "a", "password", "entry", "in",
        "compressed", "record", "with", "each", "data", "for", "header", "bytes", "stream", "that",
        "folder", "list", "when", "written", "read", "by", "it", "on", "size", "mode"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += kWords[std::min(rng() % 32, rng() % 32)];
        const uint32_t r = rng() % 20;
        s += r == 0 ? ".\n" : r == 1 ? ", " : " ";
    }
    return Bytes(s.begin(), s.begin() + ptrdiff_t(n));
}

// Something like an executable: small integers, repeated opcodes, offsets and padding.
inline Bytes binary(size_t n, uint32_t seed = 2) {
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n);
    uint32_t address = 0x401000;
    while (b.size() < n) {
        switch (rng() % 6) {
            case 0:
                address += rng() % 64;
                for (int i = 0; i < 4; ++i) b.push_back(uint8_t(address >> (8 * i)));
                break;
            case 1: b.insert(b.end(), {0x55, 0x48, 0x89, 0xE5}); break;
            case 2: b.insert(b.end(), size_t(rng() % 12), 0x00); break;
            case 3: b.push_back(uint8_t(rng())); break;
            case 4: b.insert(b.end(), {0xE8, uint8_t(rng()), uint8_t(rng() % 4), 0x00, 0x00}); break;
            default: b.push_back(uint8_t(rng() % 16)); break;
        }
    }
    b.resize(n);
    return b;
}

inline Bytes random(size_t n, uint32_t seed = 3) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// Sampled signals, one per multimedia delta: `channels` interleaved smooth channels of
// `width` bytes each (16-bit little-endian samples carry noise in their low byte). Integer
// triangle waves, so the bytes are the same on every machine.
inline int triangle(size_t t, int period, int amplitude) {
    const int phase = int(t % size_t(period));
    return (2 * amplitude * std::abs(phase - period / 2)) / (period / 2) - amplitude;
}

inline Bytes signal(size_t n, int channels, int width, uint32_t seed = 4) {
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n);
    for (size_t t = 0; b.size() < n; ++t) {
        for (int c = 0; c < channels; ++c) {
            const int wave = triangle(t + size_t(c) * 17, 250 + 80 * c, 1000);
            if (width == 1) {
                b.push_back(uint8_t(128 + wave / 17 + 50 * c + int(rng() % 3)));
            } else {
                const int sample = 9 * wave + (c ? 20000 : -20000) + int(rng() % 256);
                b.push_back(uint8_t(sample));
                b.push_back(uint8_t(uint32_t(sample) >> 8));
            }
        }
    }
    b.resize(n);
    return b;
}

}  // namespace packvault::testdata
