// Runs a fuzz target outside libFuzzer: over every file of the folders (or the files) named
// on the command line, and over every prefix of each, each in a buffer of exactly its size
// so that the sanitizers see a read past the end. Used by the normal build as a test, and
// to replay one reproducer by hand. `-prefixes=N` bounds the prefixes tried per input.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

// At most `budget` prefixes of an input, the whole input included: every prefix of the
// first budget/2 bytes, the rest spread evenly over what follows. A target whose every
// run is costly (a whole archive check) asks for a smaller budget, so that replay stays
// quick under the sanitizers.
size_t gBudget = 1024;

std::vector<size_t> prefixLengths(size_t size) {
    std::vector<size_t> out;
    const size_t dense = std::min(size, gBudget / 2);
    for (size_t n = 0; n <= dense; ++n) out.push_back(n);
    if (size > dense) {
        const size_t step = std::max<size_t>(1, (size - dense) / (gBudget - gBudget / 2));
        for (size_t n = dense + step; n < size; n += step) out.push_back(n);
        out.push_back(size);
    }
    return out;
}

void runOne(const std::vector<uint8_t>& bytes) {
    // A fresh allocation of exactly n bytes (a null pointer for 0, as libFuzzer never passes).
    auto buffer = std::make_unique<uint8_t[]>(1);
    LLVMFuzzerTestOneInput(buffer.get(), 0);
    for (size_t n : prefixLengths(bytes.size())) {
        if (n == 0) continue;
        auto exact = std::make_unique<uint8_t[]>(n);
        std::copy_n(bytes.begin(), n, exact.get());
        LLVMFuzzerTestOneInput(exact.get(), n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option(argv[i]);
        if (option.starts_with("-prefixes=")) {
            gBudget = std::max<size_t>(2, std::strtoul(argv[i] + 10, nullptr, 10));
            continue;
        }
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& e : std::filesystem::directory_iterator(arg))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            files.push_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [-prefixes=N] <corpus folder or file>... (no input found)\n", argv[0]);
        return 2;
    }
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 2;
        }
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
        runOne(bytes);
    }
    std::fprintf(stderr, "replayed %zu inputs with their prefixes\n", files.size());
    return 0;
}
