// The device update library writing and verifying an image on the emulated flash, with the
// flash's program, erase and read times set to those of typical parts, so that the device
// sets the pace as it would on a real cable. One NAND run (64 MiB image, written through the
// emulated drive in 64 KiB chunks with a read-back of each) and one NOR run (a 4 MiB flash:
// back-up, SRAM loader, chip erase, bursts).
//
// Counters: MB_per_s is image bytes (1 MB = 10^6 bytes) per wall second; cmds_per_MB the
// commands the chip received per MB of image; lib_cpu_ms_per_MB the process's CPU time
// less the time spent inside the emulated chip, per MB; lib_cpu_share that CPU time as a
// share of the wall time (the target is below 0.10).

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/cable/emulated_cable.hpp"
#include "platform/cable/emulated_flash.hpp"
#include "platform/core/log.hpp"
#include "scratch_folder.hpp"
#include "updatelib/device_manager.hpp"

namespace {

using namespace std::chrono_literals;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](timeval v) { return double(v.tv_sec) + double(v.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Counts the CPU time spent inside the emulated chip, so it can be taken out of the figure.
class TimedChannel final : public plat::ScsiChannel {
public:
    TimedChannel(std::unique_ptr<plat::ScsiChannel> inner, std::atomic<double>& chip) : inner_(std::move(inner)), chip_(chip) {}
    plat::ScsiOutcome execute(const plat::ScsiCdb& cdb, plat::ScsiDirection dir, std::span<uint8_t> buf,
                              std::chrono::milliseconds timeout) override {
        const double t0 = threadCpuSeconds();
        auto o = inner_->execute(cdb, dir, buf, timeout);
        chip_ = chip_ + (threadCpuSeconds() - t0);
        return o;
    }

private:
    std::unique_ptr<plat::ScsiChannel> inner_;
    std::atomic<double>& chip_;
};

class TimedDiscovery final : public plat::DeviceDiscovery {
public:
    TimedDiscovery(std::shared_ptr<plat::DeviceDiscovery> inner, std::atomic<double>& chip) : inner_(std::move(inner)), chip_(chip) {}
    plat::Result<std::vector<plat::CableDevice>> enumerate(const plat::CableMatch& m) override { return inner_->enumerate(m); }
    plat::Result<plat::CableWatch> watch(const plat::CableMatch& m, Callback cb) override { return inner_->watch(m, std::move(cb)); }
    plat::Result<void> unmount(const plat::CableDevice& d, plat::Clock::duration t) override { return inner_->unmount(d, t); }
    plat::Result<void> mount(const plat::CableDevice& d) override { return inner_->mount(d); }
    plat::Result<std::unique_ptr<plat::ScsiChannel>> openExclusive(const plat::CableDevice& d) override {
        auto ch = inner_->openExclusive(d);
        if (!ch) return ch.error();
        return std::unique_ptr<plat::ScsiChannel>(std::make_unique<TimedChannel>(std::move(*ch), chip_));
    }

private:
    std::shared_ptr<plat::DeviceDiscovery> inner_;
    std::atomic<double>& chip_;
};

void seal(uint8_t* t) {
    uint32_t sum = 0;
    for (int i = 0; i < 509; ++i) sum += t[i];
    t[509] = uint8_t(sum >> 16), t[510] = uint8_t(sum >> 8), t[511] = uint8_t(sum);
}

std::array<uint8_t, 512> table(uint8_t cdType, uint32_t totalSectors) {
    std::array<uint8_t, 512> t{};
    t[255] = uint8_t(totalSectors >> 24), t[256] = uint8_t(totalSectors >> 16), t[257] = uint8_t(totalSectors >> 8),
    t[258] = uint8_t(totalSectors);
    t[271] = cdType;
    t[271 + 8] = 100;
    seal(t.data());
    return t;
}

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 131 + seed + (i >> 12));
    return b;
}

void runUpdate(benchmark::State& state, plat::cable::FlashConfig config, size_t imageBytes,
               const std::vector<std::pair<std::string, std::vector<uint8_t>>>& resources) {
    plat::setLogSink([](std::string_view) {});
    bench::ScratchFolder scratch;
    if (!scratch) {
        state.SkipWithError("no folder for the update files");
        return;
    }
    const auto folder = scratch.path() / "update";
    std::filesystem::create_directories(folder / "7351DUVAZ.framework" / "Resources");
    std::ofstream(folder / "7351DUVAZ.framework" / "Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>idVendors</key><array><integer>"
        << plat::kDefaultCableVendorId << "</integer></array><key>idProducts</key><array><integer>"
        << plat::kDefaultCableProductId << "</integer></array></dict></plist>";
    for (const auto& [name, data] : resources)
        std::ofstream(folder / "7351DUVAZ.framework" / "Resources" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    const auto imagePath = folder / "image.iso";
    {
        const auto image = bytes(imageBytes, 7);
        std::ofstream(imagePath, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }

    double wall = 0, libCpu = 0;
    size_t commands = 0;
    for (auto _ : state) {
        auto cable = std::make_shared<plat::cable::EmulatedCable>();
        auto flash = std::make_shared<plat::cable::EmulatedFlash>(config);
        cable->attachFlash(flash);
        std::atomic<double> chip{0};
        plat::NotificationCenter center;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        center.addObserver("burningTaskFinished", "", [&](const plat::Notification&) {
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        });
        qorupdate::ManagerOptions o;
        o.discovery = std::make_shared<TimedDiscovery>(std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, 0), chip);
        o.center = &center;
        o.libraryFolder = folder;
        auto mgr = qorupdate::QorDeviceManager::create(o);
        plat::plist::Dict info;
        mgr->getDevicesInfo(&info);
        mgr->openQorDevice(1);
        flash->clearLog();
        const double cpu0 = processCpuSeconds();
        const double chip0 = chip;
        const auto t0 = std::chrono::steady_clock::now();
        if (mgr->updateIso(1, imagePath.c_str(), false) != 0) {
            state.SkipWithError("update refused");
            break;
        }
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return done; });
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        libCpu += (processCpuSeconds() - cpu0) - (chip - chip0);
        commands += flash->commandLog().size();
        mgr.reset();
    }
    const double mb = double(imageBytes) * double(state.iterations()) / 1e6;
    state.counters["MB_per_s"] = mb / wall;
    state.counters["cmds_per_MB"] = double(commands) / mb;
    state.counters["lib_cpu_ms_per_MB"] = libCpu * 1000 / mb;
    state.counters["lib_cpu_share"] = libCpu / wall;
}

void NandImage64MiB(benchmark::State& state) {
    plat::cable::FlashConfig c;
    c.kind = plat::cable::FlashKind::Nand;
    c.info[2] = 0x73, c.info[3] = 0x51, c.info[5] = 0x02;
    std::memcpy(c.info.data() + 6, "090101", 6);
    const auto t = table(2, 80u * 2048);  // 80 MiB
    c.initTables = {t, t};
    c.nandPageProgram = 200us;  // per 2 KiB page
    c.nandBlockErase = 2ms;
    c.readPer2K = 25us;
    c.logData = false;
    runUpdate(state, c, 64u << 20, {});
}

void NorImage4MiB(benchmark::State& state) {
    plat::cable::FlashConfig c;
    c.kind = plat::cable::FlashKind::Nor;
    c.info[2] = 0x73, c.info[3] = 0x51, c.info[5] = 0x02;
    std::memcpy(c.info.data() + 6, "090101", 6);
    c.norChips = {{{0xEF, 0x40, 0x16}, 4096}, {{0, 0, 0}, 0}};
    c.norContents.assign(4u << 20, 0xFF);
    const auto t = table(1, 8192);
    std::copy(t.begin(), t.end(), c.norContents.begin() + 0x4000);
    std::copy(t.begin(), t.end(), c.norContents.begin() + 0x4200);
    const auto loader = bytes(4096, 3);
    c.sramLoader = loader;
    c.eraseBusyPolls = 8;            // a 4 MiB chip erase takes some seconds
    c.norSectorProgram = 700us;      // two 256-byte page programs
    c.readPer2K = 80us;
    c.logData = false;
    // The NOR image is the whole flash less the 128 KiB in front of the CD image.
    runUpdate(state, c, (4u << 20) - 0x20000, {{"N40S01_loader.N71", loader}});
}

BENCHMARK(NandImage64MiB)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(NorImage4MiB)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
