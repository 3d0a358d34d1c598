#pragma once
// Byte helpers for the archive tests.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline std::vector<uint8_t> bytesOf(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

inline std::string hex(std::span<const uint8_t> bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// Deterministic text-like bytes (words from a small vocabulary, now and then a stray byte):
// compressible, so compress mode writes coded records, yet not a trivial run.
inline std::vector<uint8_t> patternBytes(size_t n, uint32_t seed) {
    static const char* const kWords[] = {"archive ", "block ", "entry ", "record ", "store ", "the ", "of ",
                                         "marker ", "header ", "packed\n", "size ", "name "};
    std::vector<uint8_t> out;
    out.reserve(n + 16);
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        if ((x >> 28) == 0) {
            out.push_back(uint8_t(x >> 16));
            continue;
        }
        for (const char* w = kWords[(x >> 16) % 12]; *w; ++w) out.push_back(uint8_t(*w));
    }
    out.resize(n);
    return out;
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh file each time: rewriting one in place through a truncation makes some file
// systems flush it to disk on close, which turns a loop of small tests into seconds.
inline void writeBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
