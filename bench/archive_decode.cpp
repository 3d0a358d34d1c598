// One-thread speed of the block reader on a real file: every 1 MiB block is coded once, then
// all of them are restored with decodeBlock, REPEATS times, and the best pass is printed in
// MB/s of restored bytes, by the wall clock and by the process's processor time (which a busy
// machine taking turns on the CPU does not inflate). Meant to be run pinned to one CPU
// (taskset) and under a profiler.
//
//   bench_archive_decode INPUT [REPEATS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "archive/block_codec.hpp"
#include "file_input.hpp"

using namespace packvault;

int main(int argc, char** argv) {
    int status = 0;
    const auto input = readFileInput(argc, argv, 5, status);
    if (!input) return status;
    const std::vector<uint8_t>& data = input->data;
    const int repeats = input->repeats;

    std::vector<CodedBlock> records;
    for (size_t at = 0; at < data.size(); at += kMaxBlockSize)
        records.push_back(encodeBlock(std::span(data.data() + at, std::min(kMaxBlockSize, data.size() - at))));

    auto cpuNow = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    double best = 1e30, bestCpu = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const double cpuStart = cpuNow();
        const auto start = std::chrono::steady_clock::now();
        size_t at = 0;
        for (const CodedBlock& record : records) {
            const auto block = decodeBlock(record, kMaxBlockSize);
            if (!block || !std::equal(block->begin(), block->end(), data.begin() + ptrdiff_t(at))) {
                std::fprintf(stderr, "block at %zu did not come back\n", at);
                return 1;
            }
            at += block->size();
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpuNow() - cpuStart;
        best = std::min(best, s);
        bestCpu = std::min(bestCpu, cpu);
        std::printf("pass %d: %.3f s, %.2f MB/s (processor %.3f s)\n", r + 1, s, double(data.size()) / s / 1e6, cpu);
    }
    const double mb = double(data.size()) / 1e6;
    std::printf("best: %.2f MB/s wall, %.2f MB/s processor, %.1f ns per byte\n", mb / best, mb / bestCpu,
                bestCpu * 1e9 / double(data.size()));
    return 0;
}
