// The object service over a real bus (a private dbus-daemon started here): a getter's round
// trip from a client to the daemon's core, oneway HID reports from a client to the
// daemon's keyboard/mouse side (counted, in order), and a 10,000-entry listing delivered
// by the daemon to a client's listing target.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "daemon/core/zem_file_manager.hpp"
#include "daemon/service/file_manager_service.hpp"
#include "platform/cable/emulated_cable.hpp"
#include "platform/scsi/cable_ids.hpp"
#include "service/bus_call.hpp"
#include "service/delegate_adaptors.hpp"
#include "service/service_names.hpp"

namespace {

using namespace zem;
using namespace zem::service;

// Returns the bus address that the forked dbus-daemon prints as its first line, and leaves its
// process id in pid. The result is empty when the pipe or the fork fails, or when the program
// can't be run, because the child then exits without writing a line.
std::string startBus(pid_t& pid) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
        // The rig lives until the process ends and is never destroyed: the bus goes with us.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died between fork and prctl would never trigger the death signal. The
        // child then has a new parent, so comparing with the id taken before the fork catches that
        // case.
        if (::getppid() != parent) ::_exit(0);
        ::dup2(out[1], 1);
        if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 2);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // Our copy of the write end is closed by now, so a child that exits early gives end of file
    // here instead of a read that blocks forever.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    return line;
}

// Counts HID reports and checks that their sequence numbers (bytes 0-3) come in order.
class CountingBridge final : public KeyMouseBridge {
public:
    using KeyMouseBridge::KeyMouseBridge;
    // Keeps each report here, passing nothing on to the base class. A report must hold at least
    // four bytes, and the number is read in the host's byte order, just as the sender below writes
    // it.
    void postHIDReport(HIDTarget, std::span<const uint8_t> r) override {
        uint32_t seq;
        std::memcpy(&seq, r.data(), 4);
        std::lock_guard l(m);
        if (seq != expected) ++outOfOrder;
        // Follows the number that came, not the one awaited, so one gap counts once: after 4, a 7
        // adds one and 8 is then in order.
        expected = seq + 1;
        ++received;
        cv.notify_all();
    }
    // Guards the counters below, which the benchmark resets and reads while reports may arrive on
    // another thread.
    std::mutex m;
    std::condition_variable cv;
    uint64_t received = 0, outOfOrder = 0;
    uint32_t expected = 0;
};

struct Rig {
    pid_t busPid = -1;
    std::string address;
    std::shared_ptr<plat::cable::EmulatedCable> cable = std::make_shared<plat::cable::EmulatedCable>();
    plat::NotificationCenter center;
    std::unique_ptr<sdbus::IConnection> daemonBus, clientBus;
    std::unique_ptr<ZEMFileManager> core;
    std::shared_ptr<CountingBridge> bridge;
    std::unique_ptr<FileManagerService> service;
    std::unique_ptr<sdbus::IProxy> daemon;

    Rig() {
        address = startBus(busPid);
        daemonBus = sdbus::createSessionBusConnectionWithAddress(address);
        daemonBus->enterEventLoopAsync();
        // The name is taken before the service object exists, but the client connects only after
        // the service is built, so its calls find the object in place.
        requestBusName(*daemonBus, kBusName);
        FileManagerOptions o;
        o.link.discovery = [c = cable] { return std::make_shared<plat::cable::EmulatedCableDiscovery>(c, 0); };
        o.link.center = &center;
        plat::plist::Dict info;
        info["idVendor"] = int64_t(plat::kDefaultCableVendorId);
        info["idProduct"] = int64_t(plat::kDefaultCableProductId);
        o.link.infoPlist = plat::plist::Value(std::move(info));
        o.hostName = "bench";
        core = std::make_unique<ZEMFileManager>(std::move(o));
        bridge = std::make_shared<CountingBridge>(*core);
        FileManagerServiceParts parts;
        // A plain pointer: the rig keeps ownership, so the service has to be destroyed before the
        // core.
        parts.core = core.get();
        parts.bridge = bridge;
        service = std::make_unique<FileManagerService>(*daemonBus, std::move(parts));
        // A second connection with its own event loop makes calls travel through the bus process
        // although both ends share this one.
        clientBus = sdbus::createSessionBusConnectionWithAddress(address);
        clientBus->enterEventLoopAsync();
        daemon = sdbus::createProxy(*clientBus, kBusName, kRootPath);
        daemon->finishRegistration();
    }
    // Takes users down before what they use: the proxy before its loop stops, then the service,
    // its loop and last the core.
    ~Rig() {
        daemon.reset();
        clientBus->leaveEventLoop();
        service.reset();
        daemonBus->leaveEventLoop();
        core.reset();
        ::kill(busPid, SIGTERM);
        ::waitpid(busPid, nullptr, 0);
    }
};

Rig& rig() {
    static Rig* r = new Rig();  // shared by the benchmarks; the bus ends with the process
    return *r;
}

void BM_GetterRoundTrip(benchmark::State& state) {
    Rig& r = rig();
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool connected = std::get<0>(callAndWait<bool>(*r.daemon, kFileManagerInterface, "IsConnected", kDefaultTimeout));
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(connected);
    }
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    // With 5000 sorted samples this is index 4950, which leaves 49 samples above it.
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}
// The fixed count sets the number of samples. Real time is used because the wait for a reply costs
// this thread little CPU time.
BENCHMARK(BM_GetterRoundTrip)->Iterations(5000)->UseRealTime();

void BM_OnewayHIDReports(benchmark::State& state) {
    Rig& r = rig();
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    uint32_t next = 0;
    double seconds = 0;
    for (auto _ : state) {
        {
            std::lock_guard l(r.bridge->m);
            r.bridge->received = 0;
            r.bridge->outOfOrder = 0;
            // Numbers run on across iterations, so the second one starts at 20000 and not at 0.
            r.bridge->expected = next;
        }
        const auto start = std::chrono::steady_clock::now();
        std::vector<uint8_t> report(kHIDReportSize, 0);
        for (uint32_t i = 0; i < n; ++i, ++next) {
            std::memcpy(report.data(), &next, 4);
            callNoReply(*r.daemon, kFileManagerInterface, "PostKeyboardHIDEventToRemote", report);
        }
        std::unique_lock l(r.bridge->m);
        // Oneway calls bring no reply, so the clock runs until the bridge has counted all n. After
        // 60 seconds the wait gives up and the shortfall shows as lost.
        r.bridge->cv.wait_for(l, std::chrono::seconds(60), [&] { return r.bridge->received >= n; });
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["lost"] = double(n - r.bridge->received);
        state.counters["out_of_order"] = double(r.bridge->outOfOrder);
    }
    // Divides by the summed seconds, which leave out the counter resets: three iterations of 20000
    // make 60000 reports.
    state.counters["reports_per_s"] = double(n) * double(state.iterations()) / seconds;
}
BENCHMARK(BM_OnewayHIDReports)->Arg(20000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ListingDelivered(benchmark::State& state) {
    Rig& r = rig();
    std::vector<ZEMRemoteFileWrapper> items;
    for (int i = 0; i < state.range(0); ++i) {
        auto w = ZEMRemoteFileWrapper::fromPath("/Users/someone/Documents/file-" + std::to_string(i) + ".txt", false, false);
        FileAttributes a;
        a.type = FileType::regular;
        a.size = uint64_t(i) * 1000;
        a.modificationDate = UnixSeconds(std::chrono::seconds(1700000000 + i));
        w.setFileAttributes(a);
        items.push_back(std::move(w));
    }
    // Declared before the target, whose callback refers to all three, so that they outlive it.
    std::mutex m;
    std::condition_variable cv;
    size_t got = 0;
    ListingTarget target(*r.clientBus, "/Listing/1", [&](std::vector<ZEMRemoteFileWrapper> list, int64_t, std::optional<std::string>) {
        std::lock_guard l(m);
        got = list.size();
        cv.notify_all();
    });
    // The client has claimed no name of its own, so the daemon addresses it by the unique name the
    // bus gave it.
    BusDirHandleDelegate toClient(*r.daemonBus, r.clientBus->getUniqueName(), "/Listing/1");
    for (auto _ : state) {
        got = 0;
        toClient.fileManagerRemoteDidQueryDirectory(items, 0, std::nullopt);  // returns once delivered
        std::unique_lock l(m);
        cv.wait_for(l, std::chrono::seconds(10), [&] { return got == items.size(); });
    }
    // Shows the last iteration only: 10000 for a full listing, 0 if none came within the ten
    // seconds.
    state.counters["entries"] = double(got);
}
BENCHMARK(BM_ListingDelivered)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
