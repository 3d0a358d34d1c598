// Where the block compressor spends its time on a real file: every 1 MiB block of the input
// goes through the writer's stages one by one, then the reader's, on one thread, and the
// seconds of each stage are summed over the file (best of the repeats for each stage).
//
//   bench_archive_corpus_stages INPUT [REPEATS]
//
// The stages follow encodeBlock and decodeBlock; their sum is close to, not exactly, what
// the two functions take (a few vector copies between stages are not counted).
//
// From the time of each whole block it also works out how far the engine's way of using
// threads can go on this file: it takes as many blocks as it has threads, codes them at
// once and waits for the slowest before the next batch, so with T threads a file takes the
// sum over batches of the slowest block in each (printed as the best possible speedup,
// against T for blocks handed out one by one as threads come free).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "archive/block_codec.hpp"
#include "file_input.hpp"
#include "archive/compressor/block_sort.hpp"
#include "archive/compressor/filters.hpp"
#include "archive/compressor/literal_coder.hpp"
#include "archive/compressor/move_to_front.hpp"
#include "archive/compressor/rank_coder.hpp"

using namespace packvault;

namespace {

using Clock = std::chrono::steady_clock;

struct Stages {
    std::vector<std::string> order;
    std::map<std::string, double> seconds;
    template <class F>
    auto time(const std::string& name, F&& f) {
        if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
        const auto start = Clock::now();
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            seconds[name] += std::chrono::duration<double>(Clock::now() - start).count();
        } else {
            auto r = f();
            seconds[name] += std::chrono::duration<double>(Clock::now() - start).count();
            return r;
        }
    }
};

struct Counts {
    size_t blocks = 0, symbols = 0, literals = 0, rankBytes = 0, literalBytes = 0, runLength = 0, multimedia = 0;
    std::vector<double> encodeTimes, decodeTimes;  // per block, whole functions
};

// Speedup of batches of `threads` blocks, each batch as slow as its slowest block.
double batchSpeedup(const std::vector<double>& times, unsigned threads) {
    double total = 0, batched = 0;
    for (size_t i = 0; i < times.size(); i += threads) {
        double slowest = 0;
        for (size_t k = i; k < std::min(times.size(), i + threads); ++k) slowest = std::max(slowest, times[k]);
        batched += slowest;
    }
    for (double t : times) total += t;
    return batched > 0 ? total / batched : 0;
}

// The same with blocks handed to whichever thread comes free first (in block order).
double greedySpeedup(const std::vector<double>& times, unsigned threads) {
    std::vector<double> busy(threads, 0);
    double total = 0;
    for (double t : times) {
        *std::min_element(busy.begin(), busy.end()) += t;
        total += t;
    }
    const double makespan = *std::max_element(busy.begin(), busy.end());
    return makespan > 0 ? total / makespan : 0;
}

// One pass over the file; fills the stage times and returns false when a block does not
// come back.
bool pass(const std::vector<uint8_t>& data, Stages& st, Counts& counts) {
    counts = {};
    for (size_t at = 0; at < data.size(); at += kMaxBlockSize) {
        const std::span<const uint8_t> block(data.data() + at, std::min(kMaxBlockSize, data.size() - at));
        if (block.size() <= 64) continue;
        ++counts.blocks;

        // Writer.
        std::vector<uint8_t> work(block.begin(), block.end());
        bool runLength = false, recordDelta = false;
        int multimedia = 0;
        st.time("w filters", [&] {
            runLength = codec::hasLongRun(block);
            recordDelta = codec::hasRecordSignature(block);
            if (recordDelta) {
                codec::applyRecordDelta(work);
                runLength = true;
            }
            if (runLength) work = codec::runLengthEncode(work);
            if (!recordDelta && work.size() > codec::kMultimediaMinimum) {
                const int type = codec::detectMultimedia(work);
                if (type != 0) {
                    std::vector<uint8_t> filtered = work;
                    codec::applyMultimediaDelta(filtered, type);
                    if (codec::histogramWeight(filtered) > codec::histogramWeight(work)) {
                        work.swap(filtered);
                        multimedia = type;
                    }
                }
            }
        });
        const bool lastByte = codec::adjustLastByte(work);
        counts.runLength += runLength;
        counts.multimedia += multimedia != 0;
        const auto sorted = st.time("w block sort", [&] { return codec::blockSort(work); });
        const auto ranks = st.time("w move-to-front", [&] { return codec::moveToFront(sorted.lastColumn); });
        const auto literalStream =
            st.time("w literal coder", [&] { return codec::encodeLiterals(ranks.literals, ranks.topRank); });
        const auto rankStream = st.time("w rank coder", [&] { return codec::encodeRanks(ranks.symbols); });
        counts.symbols += ranks.symbols.size();
        counts.literals += ranks.literals.size();
        counts.rankBytes += rankStream.size();
        counts.literalBytes += literalStream.size();

        // Reader.
        const auto symbols = st.time("r rank coder", [&] {
            return codec::decodeRanks(rankStream, ranks.symbols.size(), ranks.literals.size());
        });
        const auto literals = st.time("r literal coder", [&] {
            return codec::decodeLiterals(literalStream, ranks.literals.size(), ranks.topRank);
        });
        if (!symbols || !literals) return false;
        const auto column = st.time("r move-to-front", [&] { return codec::undoMoveToFront(*symbols, *literals); });
        if (!column) return false;
        auto restored = st.time("r block sort", [&] { return codec::undoBlockSort(*column, sorted.index); });
        bool ok = true;
        st.time("r filters", [&] {
            if (lastByte) codec::undoLastByte(restored);
            if (multimedia) codec::undoMultimediaDelta(restored, multimedia);
            if (runLength) {
                auto expanded = codec::runLengthDecode(restored, kMaxBlockSize);
                if (!expanded) ok = false;
                else restored.swap(*expanded);
            }
            if (recordDelta) codec::undoRecordDelta(restored);
        });
        if (!ok || !std::equal(restored.begin(), restored.end(), block.begin(), block.end())) return false;

        // The whole functions, for comparison with the sum of the stages.
        const double encodeBefore = st.seconds["W encodeBlock"], decodeBefore = st.seconds["R decodeBlock"];
        const auto record = st.time("W encodeBlock", [&] { return encodeBlock(block); });
        const auto back = st.time("R decodeBlock", [&] { return decodeBlock(record, kMaxBlockSize); });
        counts.encodeTimes.push_back(st.seconds["W encodeBlock"] - encodeBefore);
        counts.decodeTimes.push_back(st.seconds["R decodeBlock"] - decodeBefore);
        if (!back || back->size() != block.size()) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    const auto input = readFileInput(argc, argv, 1, status);
    if (!input) return status;
    const std::vector<uint8_t>& data = input->data;
    const int repeats = input->repeats;

    Stages best;
    Counts counts;
    for (int i = 0; i < repeats; ++i) {
        Stages st;
        if (!pass(data, st, counts)) {
            std::fprintf(stderr, "a block did not come back\n");
            return 1;
        }
        if (i == 0) best = st;
        for (auto& [name, s] : st.seconds) best.seconds[name] = std::min(best.seconds[name], s);
    }

    const double mb = double(data.size()) / 1e6;
    std::printf("%s: %.1f MB, %zu blocks (%zu run-length, %zu multimedia), best of %d\n", argv[1], mb, counts.blocks,
                counts.runLength, counts.multimedia, repeats);
    std::printf("rank symbols %zu, literals %zu (%.1f%%), rank stream %zu B, literal stream %zu B\n", counts.symbols,
                counts.literals, 100.0 * double(counts.literals) / double(counts.symbols), counts.rankBytes,
                counts.literalBytes);
    std::printf("%-18s %9s %10s %12s\n", "stage", "seconds", "MB/s", "ns/in byte");
    double writer = 0, reader = 0;
    for (const auto& name : best.order) {
        const double s = best.seconds[name];
        if (name[0] == 'w') writer += s;
        if (name[0] == 'r') reader += s;
        std::printf("%-18s %9.3f %10.1f %12.1f\n", name.c_str(), s, mb / s, s * 1e9 / double(data.size()));
    }
    std::printf("%-18s %9.3f %10.1f\n", "writer stages", writer, mb / writer);
    std::printf("%-18s %9.3f %10.1f\n", "reader stages", reader, mb / reader);
    for (unsigned t : {2u, 4u, 8u})
        std::printf("%u threads, best possible speedup (last pass): batches %.2f / %.2f, blocks as threads free %.2f / %.2f "
                    "(writer / reader)\n",
                    t, batchSpeedup(counts.encodeTimes, t), batchSpeedup(counts.decodeTimes, t),
                    greedySpeedup(counts.encodeTimes, t), greedySpeedup(counts.decodeTimes, t));
    return 0;
}
