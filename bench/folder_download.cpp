// One peer folder of many empty files downloaded between two daemon cores in one process on
// the emulated cable, at three sizes. The cost per file must not grow with the folder: a step
// that searches the folder's pending or finished names once per file shows here as a
// files/s figure falling with the size.
//
//   build/bench/bin/bench_folder_download

#include <benchmark/benchmark.h>

#include <fstream>

#include "two_cores.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zem;

void OneFolderDownload(benchmark::State& state) {
    const int files = int(state.range(0));
    bench::TwoCores x;
    const fs::path source = x.b->files / "folder";
    fs::create_directories(source);
    for (int i = 0; i < files; ++i) std::ofstream(source / ("file " + std::to_string(i)));
    auto folder = std::make_shared<ZEMRemoteFileWrapper>(ZEMRemoteFileWrapper::fromPath(source.string(), true, false));
    int n = 0, copied = 0;
    for (auto _ : state) {
        const fs::path to = x.a->files / ("down" + std::to_string(n++));
        fs::create_directories(to);
        int target = 0;
        {
            std::lock_guard lock(x.a->waiter->m);
            target = x.a->waiter->downloads + 1;
        }
        x.a->transfers->downloadPaths({folder}, to.string());
        x.a->waiter->waitFor(x.a->waiter->downloads, target);
        state.PauseTiming();
        std::error_code ec;
        for (auto it = fs::directory_iterator(to / "folder", ec); it != fs::directory_iterator(); it.increment(ec))
            ++copied;
        fs::remove_all(to, ec);
        state.ResumeTiming();
    }
    state.counters["files/s"] = benchmark::Counter(double(files) * n, benchmark::Counter::kIsRate);
    state.counters["missing"] = double(int64_t(files) * n - copied);
    state.counters["failures"] = double(x.a->waiter->failures.load());
}

BENCHMARK(OneFolderDownload)->Arg(1000)->Arg(4000)->Arg(16000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
