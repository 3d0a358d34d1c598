// Request round trips between two daemon cores in one process on the emulated cable: a
// listing of a small folder and a make-folder, each timed one by one (median and p99 in
// milliseconds), and the CPU time the idle link costs per second of wall time.
//
//   LINKDESK_BENCH_IDLE_SECONDS   how long the idle link is watched (default 5)

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "two_cores.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zem;
using Seconds = std::chrono::duration<double>;

bench::TwoCores& cores() {
    static auto* instance = [] {
        auto* c = new bench::TwoCores();  // outlives the benchmarks; the OS takes it back
        fs::create_directories(c->b->files / "listed");
        for (int i = 0; i < 8; ++i) std::ofstream(c->b->files / "listed" / ("file " + std::to_string(i))) << "x";
        return c;
    }();
    return *instance;
}

// Median and 99th percentile of the samples, in milliseconds.
void reportLatencies(benchmark::State& state, std::vector<double>& seconds, int failures) {
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    auto at = [&](double q) { return seconds[std::min(seconds.size() - 1, size_t(q * double(seconds.size())))] * 1e3; };
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = seconds.back() * 1e3;
    state.counters["failures"] = failures;
}

template <class F>
void timeEach(benchmark::State& state, F&& request) {
    std::vector<double> samples;
    int failures = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!request()) ++failures;
        samples.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
    }
    reportLatencies(state, samples, failures);
}

void ListingRoundTrip(benchmark::State& state) {
    auto& x = cores();
    auto folder = std::make_shared<ZEMRemoteFileWrapper>(
        ZEMRemoteFileWrapper::fromPath((x.b->files / "listed").string(), true, false));
    timeEach(state, [&] {
        auto children = x.a->core->fetchRemoteDirectoryContentsSync(folder);
        return children && children->size() == 8;
    });
}

void MakeFolderRoundTrip(benchmark::State& state) {
    auto& x = cores();
    static int next = 0;
    fs::create_directories(x.b->files / "made");
    timeEach(state, [&] {
        const fs::path p = x.b->files / "made" / ("folder " + std::to_string(next++));
        return !x.a->core->createRemoteDirectoryAtPath(p.string());
    });
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Both ends idle (logged in, nothing queued): process CPU seconds per wall second.
void IdleLinkCpu(benchmark::State& state) {
    auto& x = cores();
    const char* env = std::getenv("LINKDESK_BENCH_IDLE_SECONDS");
    const double watch = env ? std::max(1.0, std::atof(env)) : 5.0;
    benchmark::DoNotOptimize(x.a.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past any busy period of earlier traffic
    for (auto _ : state) {
        x.cable->clearLogs();
        const double cpu0 = cpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(Seconds(watch));
        const double wall = Seconds(std::chrono::steady_clock::now() - wall0).count();
        state.counters["cpu_s_per_s"] = (cpuSeconds() - cpu0) / wall;
        // What the two ends asked of the chip meanwhile: polls and packets put, per second.
        double polls = 0, puts = 0;
        for (int end = 0; end < 2; ++end) {
            for (const auto& r : x.cable->commandLog(end)) {
                polls += r.cdb[0] == 0xD8 && r.cdb[1] == 0x00 && r.cdb[2] == 0x03;
                puts += r.cdb[0] == 0xD9 && r.cdb[1] == 0x2A;
            }
        }
        state.counters["polls_per_s"] = polls / wall;
        state.counters["puts_per_s"] = puts / wall;
    }
}

BENCHMARK(IdleLinkCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ListingRoundTrip)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MakeFolderRoundTrip)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
