#pragma once
// Two daemon cores in one process on the emulated cable, each with its own files folder and
// notification centre, for the benchmarks that move requests and files between them.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "daemon/core/zem_file_manager.hpp"
#include "daemon/transfers/zem_transfer_manager.hpp"
#include "platform/cable/emulated_cable.hpp"
#include "platform/core/log.hpp"
#include "platform/core/notification_center.hpp"
#include "scratch_folder.hpp"

namespace bench {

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

// Two cores on one cable in a fresh temporary folder, connected and logged in to each
// other; the folder goes with the object.
struct TwoCores {
    TwoCores() {
        plat::setLogSink([](std::string_view) {});
        if (!scratch) std::abort();
        root = scratch.path();
        cable = std::make_shared<plat::cable::EmulatedCable>();
        a = std::make_unique<Side>(cable, 0, root / "a");
        b = std::make_unique<Side>(cable, 1, root / "b");
        until([&] { return a->core->isConnected() && b->core->isConnected(); });
        a->core->loginToRemoteWithName(std::nullopt);
        b->core->loginToRemoteWithName(std::nullopt);
        until([&] { return a->core->didLoginToRemote() && b->core->didLoginToRemote(); });
    }
    // Both cores end before their folder goes.
    ~TwoCores() {
        a.reset();
        b.reset();
    }
    ScratchFolder scratch;
    fs::path root;
    std::shared_ptr<plat::cable::EmulatedCable> cable;
    std::unique_ptr<Side> a, b;
};

// The body of main(): runs the benchmarks the command line selects, then `atEnd`, which ends
// what they shared (the cores and their folder) before the program does.
inline int runBenchmarks(int argc, char** argv, const std::function<void()>& atEnd) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    atEnd();
    return 0;
}

}  // namespace bench
