// Keyboard/mouse sharing latency: from a pointer event entering the switching engine to its
// mouse report arriving at the far end of the emulated cable, at a 1,000 Hz mouse rate for
// 10 seconds. The engine drives the peer (absolute mode) and each move shifts the peer pointer
// by one point, so every report differs from the one before and a lost or reordered report
// shows. Two paths: the cable in this process, and the cable server behind its socket (the
// server in a thread of this process, so both clocks are one).
//
// Counters: median_us, p99_us, max_us of the latency; lost and reordered reports; call_cpu_pct,
// the CPU time spent inside the engine's event calls (with the link's send they make, and in
// process the cable model behind it) per wall time. A third run drops the reports in the
// delegate, which leaves the engine's own share.

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "keymouse/ckm_event.hpp"
#include "keymouse/km_delegate_stub.hpp"
#include "link/link_context.hpp"
#include "platform/cable/cable_client.hpp"
#include "platform/cable/cable_server.hpp"
#include "platform/cable/hid_sink.hpp"
#include "platform/core/log.hpp"
#include "platform/core/notification_center.hpp"
#include "scratch_folder.hpp"
#include "platform/input/scripted_input.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRateHz = 1000;
constexpr int kSeconds = 10;
constexpr int kEvents = kRateHz * kSeconds;

// Arrival times and the x coordinate of every mouse report at the far end.
class TimedSink final : public plat::cable::HidSink {
public:
    TimedSink() { arrivals.reserve(kEvents + 64); }
    void deliver(const plat::cable::HidRecord& r) override {
        if (r.type != 1 || r.report[0] != 1) return;  // mouse reports, with their report ID
        std::lock_guard lock(mutex);
        arrivals.push_back({Clock::now(), uint16_t(r.report[3] | r.report[4] << 8)});
    }
    struct Arrival {
        Clock::time_point at;
        uint16_t x;
    };
    std::mutex mutex;
    std::vector<Arrival> arrivals;
};

class LinkDelegate final : public km::KMDelegateStub {
public:
    explicit LinkDelegate(qor::LinkContext* link) : link_(link) {}
    void postMouseHIDEventToRemote(const km::HidReport& r) override {
        const auto framed = km::frameMouseReport(r, true);
        if (link_) link_->sendHIDPacket(km::kHidTypeMouseOrConsumer, framed.data());
        ++posted;
    }
    void postKeyboardHIDEventToRemote(const km::HidReport& r) override {
        if (link_) link_->sendHIDPacket(km::kHidTypeKeyboard, r.data());
    }
    uint64_t posted = 0;

private:
    qor::LinkContext* link_;
};

plat::plist::Value infoPlist() {
    plat::plist::Dict d;
    d["idVendor"] = int64_t(plat::kDefaultCableVendorId);
    d["idProduct"] = int64_t(plat::kDefaultCableProductId);
    return plat::plist::Value(std::move(d));
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

enum class Path { InProcess, Server, Dropped };

void run(benchmark::State& state, Path path) {
    const bool throughServer = path == Path::Server;
    plat::setLogSink([](std::string_view) {});
    auto cable = std::make_shared<plat::cable::EmulatedCable>();
    auto sink = std::make_shared<TimedSink>();
    cable->setHidSink(1, sink);
    // The server's socket goes with its folder, after the server.
    std::unique_ptr<bench::ScratchFolder> scratch;
    std::unique_ptr<plat::cable::CableServer> server;
    std::string socket;
    if (throughServer) {
        scratch = std::make_unique<bench::ScratchFolder>();
        if (!*scratch) {
            state.SkipWithError("no folder for the socket");
            return;
        }
        socket = (scratch->path() / "km.sock").string();
        server = std::make_unique<plat::cable::CableServer>(cable);
        if (!server->listen(socket)) {
            state.SkipWithError("the cable server did not listen");
            return;
        }
    }
    plat::NotificationCenter center;
    qor::LinkContextOptions o;
    if (throughServer) o.discovery = [socket] { return std::make_shared<plat::cable::CableSocketDiscovery>(socket, 0); };
    else o.discovery = [cable] { return std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, 0); };
    o.center = &center;
    o.infoPlist = infoPlist();
    o.startPollThread = false;
    qor::LinkContext link(std::move(o));
    if (link.open() != 1) {
        state.SkipWithError("the link did not open");
        return;
    }

    plat::input::ScriptedInput input;
    km::UPipeShared upipe;
    LinkDelegate delegate(path == Path::Dropped ? nullptr : &link);
    upipe.setDelegate(&delegate);
    km::CKMEventOptions eo;
    eo.input = &input;
    eo.upipe = &upipe;
    eo.preferredLanguage = [] { return std::string("en"); };
    km::CKMEvent engine(std::move(eo));
    engine.setDelegate(&delegate);
    input.pressHotKey();  // drive the peer; its pointer starts at the centre
    const plat::input::Rect main = engine.mainScreen();
    const double cx = std::floor(main.w / 2), cy = std::floor(main.h / 2);

    for (auto _ : state) {
        {
            std::lock_guard lock(sink->mutex);
            sink->arrivals.clear();
        }
        std::vector<Clock::time_point> sent;
        std::vector<uint16_t> expectedX;
        sent.reserve(kEvents);
        expectedX.reserve(kEvents);
        plat::input::InputEvent move, centre;
        centre.location = {cx, cy};
        double cpu = 0;
        const auto start = Clock::now();
        int dir = 1;
        for (int i = 0; i < kEvents; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 1'000'000 / kRateHz));
            const int x = engine.mouse().remoteX;
            if (x + dir < 0 || x + dir >= int(main.w)) dir = -dir;
            move.location = {cx + dir, cy + (i & 1)};
            sent.push_back(Clock::now());
            const double c0 = threadCpuSeconds();
            engine.KMEventHandler(move);
            engine.KMEventHandler(centre);  // the re-centring move the engine posted, coming back
            cpu += threadCpuSeconds() - c0;
            expectedX.push_back(uint16_t(int64_t(engine.mouse().remoteX) * 2048 / int64_t(main.w)));
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        // Reports cross synchronously in process; through the server, wait (bounded) for the last.
        const auto deadline = Clock::now() + 5s;
        for (;;) {
            {
                std::lock_guard lock(sink->mutex);
                if (path == Path::Dropped || sink->arrivals.size() >= sent.size() || Clock::now() > deadline) break;
            }
            std::this_thread::sleep_for(1ms);
        }
        std::vector<TimedSink::Arrival> got;
        {
            std::lock_guard lock(sink->mutex);
            got = sink->arrivals;
        }
        std::vector<double> latency;
        size_t reordered = 0;
        for (size_t i = 0; i < std::min(got.size(), sent.size()); ++i) {
            latency.push_back(std::chrono::duration<double, std::micro>(got[i].at - sent[i]).count());
            reordered += got[i].x != expectedX[i];
        }
        std::sort(latency.begin(), latency.end());
        auto pct = [&](double p) { return latency.empty() ? 0 : latency[size_t(p * double(latency.size() - 1))]; };
        state.counters["median_us"] = pct(0.5);
        state.counters["p99_us"] = pct(0.99);
        state.counters["max_us"] = latency.empty() ? 0 : latency.back();
        const size_t arrived = path == Path::Dropped ? size_t(delegate.posted) : got.size();
        state.counters["lost"] = double(sent.size() - std::min(arrived, sent.size()));
        state.counters["reordered"] = double(reordered);
        state.counters["call_cpu_pct"] = 100.0 * cpu / wall;
    }
    link.close();
    if (server) server->stop();
    plat::setLogSink({});
}

void BM_InProcessCable(benchmark::State& s) { run(s, Path::InProcess); }
void BM_ThroughCableServer(benchmark::State& s) { run(s, Path::Server); }
void BM_EngineOnlyReportsDropped(benchmark::State& s) { run(s, Path::Dropped); }

BENCHMARK(BM_InProcessCable)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ThroughCableServer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_EngineOnlyReportsDropped)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
