/*
 * Binary-mode helpers that write a file, read one back whole and count a folder's direct entries,
 * so tests can compare exact bytes and notice leftovers.
 */
#pragma once
// Small helpers shared by the file layer's tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

inline void writeText(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

inline std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Dot-named entries count too, so a hidden temporary left behind changes the number.
inline size_t entryCount(const std::filesystem::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}
