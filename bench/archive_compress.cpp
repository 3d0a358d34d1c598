// Encode and decode throughput of the block compressor on full 1 MiB blocks: text (the
// machine's Perl library sources) and binary (the C++ runtime library), with synthetic
// stand-ins when those files are missing.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "archive/block_codec.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Grows `out` up to `limit` bytes in total, counting what it already holds. The loop tests gcount
// rather than the stream state, so a short last chunk is still kept; a file that cannot be opened
// adds nothing.
void append(Bytes& out, const fs::path& file, size_t limit) {
    std::ifstream in(file, std::ios::binary);
    char chunk[65536];
    while (out.size() < limit && in.read(chunk, sizeof chunk).gcount() > 0)
        out.insert(out.end(), chunk, chunk + std::min<size_t>(size_t(in.gcount()), limit - out.size()));
}

Bytes textBlock() {
    Bytes out;
    std::error_code ec;
    std::vector<fs::path> files;
    // With the error_code overloads, a missing folder ends the loop instead of throwing, and the
    // block is then all filler.
    for (auto it = fs::recursive_directory_iterator("/usr/share/perl", ec); !ec && it != fs::end(it); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".pm") files.push_back(it->path());
    // Directory order is unspecified; sorting makes the same set of files give the same block on
    // each run.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        if (out.size() >= packvault::kMaxBlockSize) break;
        append(out, f, packvault::kMaxBlockSize);
    }
    // The fixed seed keeps the filler identical between runs, so timings stay comparable.
    std::mt19937 rng(1);
    static const char* words[] = {"my ", "sub ", "return ", "$self", "->{", "} ", "if (", ") {\n", "# ", "\n"};
    while (out.size() < packvault::kMaxBlockSize) {
        const char* w = words[rng() % 10];
        while (*w && out.size() < packvault::kMaxBlockSize) out.push_back(uint8_t(*w++));
    }
    return out;
}

Bytes binaryBlock() {
    Bytes out;
    append(out, "/usr/lib/x86_64-linux-gnu/libstdc++.so.6", packvault::kMaxBlockSize);
    // About one filler byte in seven can take any value; the rest stay in 0..15, which leaves the
    // block skewed enough to compress.
    std::mt19937 rng(2);
    while (out.size() < packvault::kMaxBlockSize) out.push_back(uint8_t(rng() % 7 == 0 ? rng() : rng() % 16));
    return out;
}

// Both blocks are built once, on the first call, whichever is asked for. The benchmarks call this
// before their loops, so the file reading is not timed.
const Bytes& input(int which) {
    static const Bytes text = textBlock();
    static const Bytes binary = binaryBlock();
    return which == 0 ? text : binary;
}

void Encode(benchmark::State& state) {
    const Bytes& block = input(int(state.range(0)));
    size_t coded = 0;
    for (auto _ : state) {
        packvault::CodedBlock record = packvault::encodeBlock(block);
        // Only the payload counts as coded size, not the record's other fields: 1048576 bytes
        // coded into streams of 200000 and 62144 give a ratio of 4.
        coded = record.isRaw() ? record.raw.size() : record.literalStream.size() + record.rankStream.size();
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
    state.counters["ratio"] = double(block.size()) / double(coded);
    state.SetLabel(state.range(0) == 0 ? "text" : "binary");
}

void Decode(benchmark::State& state) {
    const Bytes& block = input(int(state.range(0)));
    // Coded once outside the loop, so only decoding and the check below are timed.
    const packvault::CodedBlock record = packvault::encodeBlock(block);
    for (auto _ : state) {
        auto back = packvault::decodeBlock(record, block.size());
        // The empty result is tested first, since `*back` needs a value.
        if (!back || *back != block) state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(back);
    }
    // Counts restored bytes, not coded ones, so the rate compares directly with Encode's.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
    state.SetLabel(state.range(0) == 0 ? "text" : "binary");
}

BENCHMARK(Encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
