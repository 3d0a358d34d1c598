// Request round trips between two daemon cores in one process on the emulated cable: a
// listing of a small folder and a make-folder, each timed one by one (median and p99 in
// milliseconds), and the CPU time the idle link costs per second of wall time.
//
//   LINKDESK_BENCH_IDLE_SECONDS   how long the idle link is watched (default 5)
//   LINKDESK_BENCH_ROUND_TRIPS    requests timed per benchmark (default 1000)

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "two_cores.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zem;
using Seconds = std::chrono::duration<double>;

// Made on first use; main() ends it once every benchmark has run, which stops both cores and
// removes their folder.
std::unique_ptr<bench::TwoCores>& coresInstance() {
    static std::unique_ptr<bench::TwoCores> instance;
    return instance;
}

bench::TwoCores& cores() {
    auto& instance = coresInstance();
    if (!instance) {
        instance = std::make_unique<bench::TwoCores>();
        fs::create_directories(instance->b->files / "listed");
        for (int i = 0; i < 8; ++i) std::ofstream(instance->b->files / "listed" / ("file " + std::to_string(i))) << "x";
    }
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

// Where a listing's time goes, from the chip's command log of both ends: the near end's
// first put of the request, the far end's first get of it, the far end's first put of the
// answer and the near end's first get of that. Median and p99 of each step, in ms:
//   send_ms    request made -> near end puts it (near poll thread woken, its poll turn)
//   cross_ms   near put -> far get (the far end's nap and poll)
//   serve_ms   far get -> far put (far core: receive, answer, far poll thread woken)
//   back_ms    far put -> near get (the near end's nap and poll)
//   deliver_ms near get -> answer returned (near core's receive and the waiting caller)
void ListingRoundTripSteps(benchmark::State& state) {
    auto& x = cores();
    auto folder = std::make_shared<ZEMRemoteFileWrapper>(
        ZEMRemoteFileWrapper::fromPath((x.b->files / "listed").string(), true, false));
    using plat::cable::CommandRecord;
    auto first = [](const std::vector<CommandRecord>& log, uint8_t sub, plat::Clock::time_point after) {
        for (const auto& r : log) {
            if (r.time >= after && r.cdb[0] == 0xD9 && r.cdb[1] == sub) return std::optional(r.time);
        }
        return std::optional<plat::Clock::time_point>();
    };
    std::vector<double> steps[5];
    int failures = 0;
    for (auto _ : state) {
        x.cable->clearLogs();
        const auto start = plat::Clock::real().now();
        auto children = x.a->core->fetchRemoteDirectoryContentsSync(folder);
        const auto end = plat::Clock::real().now();
        if (!children || children->size() != 8) ++failures;
        const auto near = x.cable->commandLog(0), far = x.cable->commandLog(1);
        auto put = first(near, 0x2A, start);
        auto got = put ? first(far, 0x28, *put) : std::nullopt;
        auto answer = got ? first(far, 0x2A, *got) : std::nullopt;
        auto back = answer ? first(near, 0x28, *answer) : std::nullopt;
        if (!back) {
            ++failures;
            continue;
        }
        const plat::Clock::time_point at[] = {start, *put, *got, *answer, *back, end};
        for (int i = 0; i < 5; ++i) steps[i].push_back(Seconds(at[i + 1] - at[i]).count());
    }
    const char* names[] = {"send", "cross", "serve", "back", "deliver"};
    for (int i = 0; i < 5; ++i) {
        auto& v = steps[i];
        if (v.empty()) continue;
        std::sort(v.begin(), v.end());
        state.counters[std::string(names[i]) + "_med_ms"] = v[v.size() / 2] * 1e3;
        state.counters[std::string(names[i]) + "_p99_ms"] = v[std::min(v.size() - 1, size_t(0.99 * double(v.size())))] * 1e3;
    }
    state.counters["failures"] = failures;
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

int roundTrips() {
    const char* env = std::getenv("LINKDESK_BENCH_ROUND_TRIPS");
    return env && std::atoi(env) > 0 ? std::atoi(env) : 1000;
}

BENCHMARK(IdleLinkCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ListingRoundTrip)->Iterations(roundTrips())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ListingRoundTripSteps)->Iterations(roundTrips())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MakeFolderRoundTrip)->Iterations(roundTrips())->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks(argc, argv, [] { coresInstance().reset(); });
}
