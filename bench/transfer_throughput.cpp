// Uploads and downloads between two daemon cores in one process on the emulated cable: one
// large file, a tree of many small files and a folder-heavy tree, each way. Reports MB/s (data
// bytes), files/s, the process's peak resident memory (getrusage) and how many copies differ
// from their source (compared byte for byte after each copy, outside the timing). Every copy
// is removed once compared, and the temporary folder when the program ends.
//
//   LINKDESK_BENCH_BIG_MIB   size of the large file in MiB (default 1024)
//   LINKDESK_BENCH_TREE      "folders x files" of 4 KiB (default 100x100)
//   LINKDESK_BENCH_FOLDERS   "folders x files" of 64 bytes (default 1000x4)

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>

#include "two_cores.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zem;

// Whether two trees hold the same names, kinds and bytes.
bool sameTree(const fs::path& a, const fs::path& b) {
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::error_code ec;
    if (fs::is_regular_file(a, ec)) return fs::is_regular_file(b, ec) && read(a) == read(b);
    size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(a, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        ++count;
        const fs::path other = b / fs::relative(it->path(), a);
        if (it->is_directory()) {
            if (!fs::is_directory(other, ec)) return false;
        } else if (!fs::is_regular_file(other, ec) || read(it->path()) != read(other)) {
            return false;
        }
    }
    size_t copied = 0;
    for (auto it = fs::recursive_directory_iterator(b, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        ++copied;
    return !ec && copied == count;
}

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
        treeFiles = makeTree(a->files / "tree", "LINKDESK_BENCH_TREE", 100, 100, 4096);
        folderTreeFiles = makeTree(a->files / "folders", "LINKDESK_BENCH_FOLDERS", 1000, 4, 64);
    }
    // A tree of `folders` folders of `perFolder` files of `size` bytes; answers the file count.
    static int makeTree(const fs::path& root, const char* variable, int folders, int perFolder, size_t size) {
        if (const char* tree = std::getenv(variable)) std::sscanf(tree, "%dx%d", &folders, &perFolder);
        for (int f = 0; f < folders; ++f) {
            const fs::path folder = root / ("folder " + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < perFolder; ++i)
                std::ofstream(folder / ("file " + std::to_string(i))) << std::string(size, char('a' + (f + i) % 26));
        }
        return folders * perFolder;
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
    int treeFiles = 0, folderTreeFiles = 0;
    int mismatches = 0;
};

// Made on first use; main() ends it once every benchmark has run, which stops both cores and
// removes the folder with the big file and everything copied (gigabytes).
std::unique_ptr<Bench>& benchInstance() {
    static std::unique_ptr<Bench> instance;
    return instance;
}

Bench& bench() {
    auto& instance = benchInstance();
    if (!instance) instance = std::make_unique<Bench>();
    return *instance;
}

// Compares a copy with its source outside the timing, then removes the copy's folder.
void check(benchmark::State& state, const fs::path& source, const fs::path& copy) {
    state.PauseTiming();
    if (!sameTree(source, copy)) ++bench().mismatches;
    std::error_code ec;
    fs::remove_all(copy.parent_path(), ec);
    state.ResumeTiming();
}

void report(benchmark::State& state, uint64_t bytes, int files) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["files/s"] = benchmark::Counter(double(files), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["failures"] = double(bench().a->waiter->failures.load());
    state.counters["mismatches"] = double(bench().mismatches);
}

// One item copied up from a to b, then down again, each compared and removed.
void Upload(benchmark::State& state, const char* item, uint64_t bytes, int files) {
    Bench& x = bench();
    int n = 0;
    for (auto _ : state) {
        const fs::path to = x.b->files / ("up" + std::to_string(n++));
        x.upload(x.a->files / item, to);
        check(state, x.a->files / item, to / item);
    }
    report(state, bytes * uint64_t(n), files * n);
}
void Download(benchmark::State& state, const char* item, uint64_t bytes, int files) {
    Bench& x = bench();
    const fs::path source = x.b->files / "source";
    x.upload(x.a->files / item, source);
    int n = 0;
    for (auto _ : state) {
        const fs::path to = x.a->files / ("down" + std::to_string(n++));
        x.download(source / item, to);
        check(state, source / item, to / item);
    }
    std::error_code ec;
    fs::remove_all(source, ec);
    report(state, bytes * uint64_t(n), files * n);
}

void BigFileUpload(benchmark::State& state) { Upload(state, "big", bench().bigBytes, 1); }
void BigFileDownload(benchmark::State& state) { Download(state, "big", bench().bigBytes, 1); }
void SmallFileTreeUpload(benchmark::State& state) {
    Upload(state, "tree", uint64_t(bench().treeFiles) * 4096, bench().treeFiles);
}
void SmallFileTreeDownload(benchmark::State& state) {
    Download(state, "tree", uint64_t(bench().treeFiles) * 4096, bench().treeFiles);
}
void FolderHeavyTreeUpload(benchmark::State& state) {
    Upload(state, "folders", uint64_t(bench().folderTreeFiles) * 64, bench().folderTreeFiles);
}
void FolderHeavyTreeDownload(benchmark::State& state) {
    Download(state, "folders", uint64_t(bench().folderTreeFiles) * 64, bench().folderTreeFiles);
}

BENCHMARK(BigFileUpload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BigFileDownload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SmallFileTreeUpload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SmallFileTreeDownload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FolderHeavyTreeUpload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FolderHeavyTreeDownload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks(argc, argv, [] { benchInstance().reset(); });
}
