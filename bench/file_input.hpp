#pragma once
// The command line of the benchmarks that take one file: INPUT [REPEATS].

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

struct FileInput {
    std::vector<uint8_t> data;
    int repeats = 1;
};

// The file's bytes and the repeat count, or nullopt after a message on stderr (`status`
// then holds the exit code).
inline std::optional<FileInput> readFileInput(int argc, char** argv, int defaultRepeats, int& status) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INPUT [REPEATS]\n", argv[0]);
        status = 2;
        return std::nullopt;
    }
    std::ifstream in(argv[1], std::ios::binary);
    FileInput input;
    input.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (input.data.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        status = 1;
        return std::nullopt;
    }
    input.repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : defaultRepeats;
    return input;
}
