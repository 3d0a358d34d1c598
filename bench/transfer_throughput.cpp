// Uploads and downloads between two daemon cores in one process on the emulated cable: one
// large file and a tree of many small files, each way. Reports MB/s (data bytes), files/s and
// the process's peak resident memory (getrusage).
//
//   LINKDESK_BENCH_BIG_MIB   size of the large file in MiB (default 1024)
//   LINKDESK_BENCH_TREE      "folders x files" of 4 KiB (default 100x100)

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "daemon/file_manager.hpp"
#include "daemon/transfer_manager.hpp"
#include "platform/cable/emulated_cable.hpp"
#include "platform/core/log.hpp"
#include "platform/core/notification_center.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zem;

class Waiter final : public ZEMTransferDelegate {
public:
    void fileManagerMultipleUploadDidFinish() override { bump(uploads); }
    void fileManagerFinishDownload(const std::vector<FoldedError>& errors) override {
        if (!errors.empty()) failures += int(errors.size());
        bump(downloads);
    }
    void multipleUploadDidFinishSession(uint32_t, const std::optional<FoldedError>& e) override {
        if (e) ++failures;
    }
    bool waitFor(int& counter, int target) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::minutes(30), [&] { return counter >= target; });
    }
    std::mutex m;
    std::condition_variable cv;
    int uploads = 0, downloads = 0;
    std::atomic<int> failures{0};

private:
    void bump(int& n) {
        std::lock_guard lock(m);
        ++n;
        cv.notify_all();
    }
};

struct Side {
    Side(const std::shared_ptr<plat::cable::EmulatedCable>& cable, int end, const fs::path& top) {
        files = top / "files";
        fs::create_directories(files);
        FileManagerOptions o;
        o.link.discovery = [cable, end] { return std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, end); };
        o.link.center = &center;
        plat::plist::Dict d;
        d["idVendor"] = int64_t{plat::kDefaultCableVendorId};
        d["idProduct"] = int64_t{plat::kDefaultCableProductId};
        o.link.infoPlist = plat::plist::Value(std::move(d));
        o.hostName = end ? "right" : "left";
        o.localFiles.trash.homeTrash = top / "trash";
        o.localFiles.trash.mountPointOf = [top](const fs::path&) { return top; };
        o.localFiles.syncOnCommit = false;
        o.localFiles.volumes = [] { return std::vector<LocalVolume>{{"/", "System", 18}}; };
        core = std::make_unique<ZEMFileManager>(std::move(o));
        TransferOptions t;
        t.writer.syncOnCommit = false;
        transfers = &installTransferManager(*core, t);
        transfers->setDelegate(waiter);
    }
    plat::NotificationCenter center;
    fs::path files;
    std::unique_ptr<ZEMFileManager> core;
    ZEMTransferManager* transfers = nullptr;
    std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
};

bool until(const std::function<bool()>& pred) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Bench {
    Bench() {
        plat::setLogSink([](std::string_view) {});
        std::string tmpl = (fs::temp_directory_path() / "linkdesk-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        cable = std::make_shared<plat::cable::EmulatedCable>();
        a = std::make_unique<Side>(cable, 0, root / "a");
        b = std::make_unique<Side>(cable, 1, root / "b");
        until([&] { return a->core->isConnected() && b->core->isConnected(); });
        a->core->loginToRemoteWithName(std::nullopt);
        b->core->loginToRemoteWithName(std::nullopt);
        until([&] { return a->core->didLoginToRemote() && b->core->didLoginToRemote(); });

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
    ~Bench() {
        a.reset();
        b.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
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

    fs::path root;
    std::shared_ptr<plat::cable::EmulatedCable> cable;
    std::unique_ptr<Side> a, b;
    uint64_t bigBytes = 0;
    int treeFiles = 0;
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

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchInstance().reset();
    return 0;
}
