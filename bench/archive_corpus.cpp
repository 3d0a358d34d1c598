// Whole-file timing of the archive engine: compresses one file into a fresh store archive in
// compress mode with a given thread count, extracts it again and checks the bytes.
//
//   bench_archive_corpus INPUT WORKDIR [THREADS [REPEATS [MODE]]]
//
// THREADS 0 means the engine's default (the machine's cores, at most 8). MODE is "both"
// (default), "compress" (no extraction) or "extract" (extracts the archive a previous run
// left in WORKDIR, compressing only when there is none; for timing a whole process). Each
// repeat compresses into a new archive; the best wall time of the repeats is kept for each
// direction. The last line is machine-readable (0 for a direction not timed):
//   result threads=T input=BYTES archive=BYTES compress_s=S extract_s=S
// WORKDIR receives the archive, the extracted copy and the registry file that selects
// compress mode; it is created when missing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/engine/engine.hpp"
#include "platform/core/log.hpp"

namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool sameFiles(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y) return false;
    std::vector<char> bx(1 << 20), by(1 << 20);
    for (;;) {
        x.read(bx.data(), std::streamsize(bx.size()));
        y.read(by.data(), std::streamsize(by.size()));
        if (x.gcount() != y.gcount()) return false;
        if (x.gcount() == 0) return true;
        if (!std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s INPUT WORKDIR [THREADS [REPEATS [both|compress|extract]]]\n", argv[0]);
        return 2;
    }
    const fs::path input = fs::absolute(argv[1]);
    const fs::path work = fs::absolute(argv[2]);
    const unsigned threads = argc > 3 ? unsigned(std::strtoul(argv[3], nullptr, 10)) : 0;
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const std::string mode = argc > 5 ? argv[5] : "both";
    if (mode != "both" && mode != "compress" && mode != "extract") {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    const bool timeCompress = mode != "extract", timeExtract = mode != "compress";

    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s: %s\n", work.c_str(), ec.message().c_str());
        return 1;
    }
    plat::setLogSink([](std::string_view line) { std::fprintf(stderr, "engine: %.*s\n", int(line.size()), line.data()); });

    packvault::EngineOptions options;
    options.registryFolder = work / "registry";
    options.threads = threads;
    packvault::Engine engine(options);
    if (!engine.registry().writeText(packvault::kModeKey, packvault::kModeValue, "1").ok()) {
        std::fprintf(stderr, "cannot write the registry under %s\n", options.registryFolder.c_str());
        return 1;
    }

    const fs::path archive = work / "corpus.pva";
    const fs::path extracted = work / "corpus.out";
    const uint64_t inputSize = fs::file_size(input, ec);
    if (ec) {
        std::fprintf(stderr, "cannot read %s\n", input.c_str());
        return 1;
    }

    double bestCompress = 1e300, bestExtract = 1e300;
    double compress = 0, extract = 0;
    for (int i = 0; i < repeats; ++i) {
        fs::remove(extracted, ec);
        if (timeCompress || !fs::exists(archive)) {
            fs::remove(archive, ec);
            packvault::AddRequest request;
            request.archive = archive;
            request.source = input;
            request.entryName = "corpus";
            packvault::AddResult added;
            const auto start = std::chrono::steady_clock::now();
            const int r = engine.addFile(request, &added);
            compress = seconds(std::chrono::steady_clock::now() - start);
            if (r != 0) {
                std::fprintf(stderr, "add failed: %d\n", r);
                return 1;
            }
        }
        if (timeExtract) {
            const auto start = std::chrono::steady_clock::now();
            const int r = engine.extractFile(archive, "corpus", extracted, "");
            extract = seconds(std::chrono::steady_clock::now() - start);
            if (r != 0) {
                std::fprintf(stderr, "extract failed: %d\n", r);
                return 1;
            }
            if (!sameFiles(input, extracted)) {
                std::fprintf(stderr, "the extracted file differs from the input\n");
                return 1;
            }
        }
        const uint64_t archiveSize = fs::file_size(archive);
        std::printf("run %d: threads=%u", i + 1, engine.threads());
        if (timeCompress) std::printf(", compress %.3f s (%.2f MB/s)", compress, double(inputSize) / compress / 1e6);
        if (timeExtract) std::printf(", extract %.3f s (%.2f MB/s)", extract, double(inputSize) / extract / 1e6);
        std::printf(", ratio %.3f\n", double(inputSize) / double(archiveSize));
        std::fflush(stdout);
        if (timeCompress) bestCompress = std::min(bestCompress, compress);
        if (timeExtract) bestExtract = std::min(bestExtract, extract);
    }
    fs::remove(extracted, ec);
    std::printf("result threads=%u input=%llu archive=%llu compress_s=%.4f extract_s=%.4f\n", engine.threads(),
                static_cast<unsigned long long>(inputSize), static_cast<unsigned long long>(fs::file_size(archive)),
                timeCompress ? bestCompress : 0.0, timeExtract ? bestExtract : 0.0);
    return 0;
}
