// Uploads and downloads between two daemon cores in one process on the emulated cable: one
// large file and a tree of many small files, each way. Reports MB/s (data bytes), files/s and
// the process's peak resident memory (getrusage).
//
//   LINKDESK_BENCH_BIG_MIB   size of the large file in MiB (default 1024)
//   LINKDESK_BENCH_TREE      "folders x files" of 4 KiB (default 100x100)

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>

#include "two_cores.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zem;

struct Bench : bench::TwoCores {
    Bench() {
        const char* mib = std::getenv("LINKDESK_BENCH_BIG_MIB");
        bigBytes = uint64_t(mib ? std::atoll(mib) : 1024) << 20;
        {
            std::ofstream out(a->files / "big", std::ios::binary);
            std::vector<char> block(1 << 20);
            for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131 + 7);
            for (uint64_t at = 0; at < bigBytes; at += block.size()) out.write(block.data(), std::streamsize(block.size()));
        }
        int folders = 100, perFolder = 100;
        if (const char* tree = std::getenv("LINKDESK_BENCH_TREE")) std::sscanf(tree, "%dx%d", &folders, &perFolder);
        treeFiles = folders * perFolder;
        const std::string small(4096, 'x');
        for (int f = 0; f < folders; ++f) {
            const fs::path folder = a->files / "tree" / ("folder " + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < perFolder; ++i) std::ofstream(folder / ("file " + std::to_string(i))) << small;
        }
    }
    RemoteItemRef remote(const fs::path& path) {
        auto folder = std::make_shared<ZEMRemoteFileWrapper>(
            ZEMRemoteFileWrapper::fromPath(path.parent_path().string(), true, false));
        auto children = a->core->fetchRemoteDirectoryContentsSync(folder);
        if (children)
            for (auto& c : *children)
                if (c->filename() == path.filename().string()) return c;
        return nullptr;
    }
    void upload(const fs::path& item, const fs::path& to) {
        int target = 0;
        {
            std::lock_guard lock(a->waiter->m);
            target = a->waiter->uploads + 1;
        }
        a->transfers->uploadFiles({item.string()}, to.string());
        a->waiter->waitFor(a->waiter->uploads, target);
    }
    void download(const fs::path& peerItem, const fs::path& to) {
        int target = 0;
        {
            std::lock_guard lock(a->waiter->m);
            target = a->waiter->downloads + 1;
        }
        fs::create_directories(to);
        a->transfers->downloadPaths({remote(peerItem)}, to.string());
        a->waiter->waitFor(a->waiter->downloads, target);
    }

    uint64_t bigBytes = 0;
    int treeFiles = 0;
};

Bench& bench() {
    static Bench* instance = new Bench();  // outlives the benchmarks; the OS takes it back
    return *instance;
}

void report(benchmark::State& state, uint64_t bytes, int files) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["files/s"] = benchmark::Counter(double(files), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["failures"] = double(bench().a->waiter->failures.load());
}

void BigFileUpload(benchmark::State& state) {
    Bench& x = bench();
    int n = 0;
    for (auto _ : state) x.upload(x.a->files / "big", x.b->files / ("up" + std::to_string(n++)));
    report(state, x.bigBytes * uint64_t(n), n);
}
void BigFileDownload(benchmark::State& state) {
    Bench& x = bench();
    x.upload(x.a->files / "big", x.b->files / "source");
    int n = 0;
    for (auto _ : state) x.download(x.b->files / "source" / "big", x.a->files / ("down" + std::to_string(n++)));
    report(state, x.bigBytes * uint64_t(n), n);
}
void SmallFileTreeUpload(benchmark::State& state) {
    Bench& x = bench();
    int n = 0;
    for (auto _ : state) x.upload(x.a->files / "tree", x.b->files / ("tree up" + std::to_string(n++)));
    report(state, uint64_t(x.treeFiles) * 4096 * uint64_t(n), x.treeFiles * n);
}
void SmallFileTreeDownload(benchmark::State& state) {
    Bench& x = bench();
    x.upload(x.a->files / "tree", x.b->files / "tree source");
    int n = 0;
    for (auto _ : state) x.download(x.b->files / "tree source" / "tree", x.a->files / ("tree down" + std::to_string(n++)));
    report(state, uint64_t(x.treeFiles) * 4096 * uint64_t(n), x.treeFiles * n);
}

BENCHMARK(BigFileUpload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BigFileDownload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SmallFileTreeUpload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SmallFileTreeDownload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
