// Payload throughput of the link transport through the emulated cable: one endpoint streams
// full packets to the other, in one process on an in-process cable, and across processes
// through the cable server's socket (server and far endpoint each in a child process).
//
// Counters: MB_per_s is payload bytes (1 MB = 10^6 bytes) per wall second; cpu_ms_per_MB
// is the CPU time of every process taking part (both endpoints and, across processes, the
// server) per MB of payload, with the share of each beside it.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "link/link_notifications.hpp"
#include "link/transporter.hpp"
#include "platform/cable/cable_client.hpp"
#include "platform/cable/cable_server.hpp"
#include "platform/cable/emulated_cable.hpp"
#include "platform/core/log.hpp"
#include "scratch_folder.hpp"

namespace {

using namespace std::chrono_literals;

// Sender and receiver must be given the same count: the receiver returns only once it has this
// many packets, so a larger number on its side would end as a stall.
constexpr uint32_t kPacketsPerIteration = 2000;  // 131 MB of payload

double processCpuMs() {
    // RUSAGE_SELF sums the user and system time of every thread in this process, so in InProcess
    // one reading covers both endpoints and the cable. 1 s and 500000 us come to 1500 ms.
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Another process's CPU time, every thread counted.
double childCpuMs(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The program name in field 2 stands in parentheses and may itself hold spaces or a ')', so
    // fields are counted from the last ')' on.
    const auto close = s.rfind(')');
    // A process that is gone leaves the string empty, and its time reads as 0.
    if (close == std::string::npos) return 0;
    // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
    unsigned long utime = 0, stime = 0;
    // Two characters on, past the ')' and the space, is field 3. Each of the 11 steps below skips
    // one field, which ends at field 14.
    const char* p = s.c_str() + close + 2;
    for (int field = 3; field < 14; ++field) p = std::strchr(p, ' ') + 1;
    std::sscanf(p, "%lu %lu", &utime, &stime);
    // The kernel gives these times in clock ticks: at 100 ticks per second, 37 ticks are 370 ms,
    // and nothing finer than 10 ms shows.
    return double(utime + stime) * 1e3 / double(::sysconf(_SC_CLK_TCK));
}

// Counts notifications by name and lets a thread wait for a count.
class Counts {
public:
    explicit Counts(plat::NotificationCenter& c) : center_(c) {
        // The observer holds a pointer to this object, so a Counts must stay where it was built
        // until the destructor has removed the observer.
        id_ = center_.addObserver("", "", [this](const plat::Notification& n) {
            std::lock_guard lock(mutex_);
            counts_[n.name]++;
            cv_.notify_all();
        });
    }
    ~Counts() { center_.removeObserver(id_); }
    size_t count(const std::string& name) {
        std::lock_guard lock(mutex_);
        // A name not seen yet reads as 0 and gets an entry in the map, so even this read changes
        // it and needs the lock.
        return counts_[name];
    }
    // Waits until the count of `name` exceeds n and returns false if `bound` passes first. The
    // count is checked before sleeping: with n = 4 and a count already at 5 it returns at once.
    // Callers therefore take n before the step whose notification they wait for.
    bool waitAbove(const std::string& name, size_t n, std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, bound, [&] { return counts_[name] > n; });
    }

private:
    plat::NotificationCenter& center_;
    plat::NotificationCenter::ObserverId id_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, size_t> counts_;
};

plat::plist::Value infoPlist() {
    plat::plist::Dict d;
    d["idVendor"] = int64_t(plat::kDefaultCableVendorId);
    d["idProduct"] = int64_t(plat::kDefaultCableProductId);
    return plat::plist::Value(std::move(d));
}

// One end of the link with its own notification center. Members are destroyed in reverse order, so
// the transporter goes first, while the center it points to and the counter still exist. The
// center's address is handed out in start(), so an Endpoint must not move afterwards, and send()
// and receive() need start() to have set `t`.
struct Endpoint {
    plat::NotificationCenter center;
    Counts counts{center};
    std::unique_ptr<qor::QorTransporter> t;

    bool start(std::shared_ptr<plat::DeviceDiscovery> discovery) {
        qor::TransporterOptions o;
        o.discovery = std::move(discovery);
        o.center = &center;
        o.infoPlist = infoPlist();
        t = std::make_unique<qor::QorTransporter>(std::move(o));
        return t->Initialize();
    }
    // Compares with 0, so a notification that came at any time since construction counts, even one
    // from before this call.
    bool farActive() { return counts.waitAbove(qor::Qor_NotifyRemoteAppActive, 0, 10s); }

    bool send(uint32_t n, const std::vector<uint8_t>& payload) {
        for (uint32_t i = 0; i < n;) {
            // Read before the attempt, so that room made between a refused SendData and the wait
            // is not missed: with 7 read here and the count at 8 by the time of the wait, the wait
            // ends at once.
            const size_t out = counts.count(qor::Qor_NotifyDataOut);
            const int r = t->SendData(payload.data());
            // -3 is the one result that is retried. `i` stays as it is, so the same packet is
            // offered again after the next data-out notification; the 10 s bound each wait, not
            // the whole stream.
            if (r == -3) {
                if (!counts.waitAbove(qor::Qor_NotifyDataOut, out, 10s)) return false;
                continue;
            }
            if (r < 0) return false;
            ++i;
        }
        return true;
    }

    bool receive(uint32_t n) {
        std::vector<uint8_t> got;
        for (uint32_t i = 0; i < n;) {
            // The same order as in send(): the count is taken before the read, so a packet that
            // arrives after an empty read still ends the wait.
            const size_t in = counts.count(qor::Qor_NotifyDataIn);
            const int r = t->ReceiveData(got);
            if (r == -1) {
                if (!counts.waitAbove(qor::Qor_NotifyDataIn, in, 10s)) return false;
                continue;
            }
            // A packet of another size fails the stream just as an error does; the contents are
            // not compared.
            if (r < 0 || got.size() != qor::kPayloadSize) return false;
            ++i;
        }
        return true;
    }
};

std::vector<uint8_t> payload() {
    std::vector<uint8_t> p(qor::kPayloadSize);
    // A fixed pattern, cut to one byte: the first values are 7, 138 and 13 (269 - 256).
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 131 + 7);
    // The four bytes from offset 16 replace the pattern with the payload size less the header, in
    // this machine's byte order.
    uint32_t length = uint32_t(qor::kPayloadSize - qor::kPacketHeaderSize);
    std::memcpy(p.data() + 16, &length, 4);
    return p;
}

// Takes sums over all finished iterations, so the counters are overall figures and not means of
// single rates. 200, 300 and 100 ms over 100 MB give shares of 2, 3 and 1 and a total of 6. `mb`
// must not be 0, which the callers check.
void report(benchmark::State& state, double seconds, double mb, std::initializer_list<std::pair<const char*, double>> cpu) {
    double total = 0;
    for (auto& [name, ms] : cpu) {
        state.counters[std::string("cpu_ms_per_MB_") + name] = ms / mb;
        total += ms;
    }
    state.counters["cpu_ms_per_MB"] = total / mb;
    state.counters["MB_per_s"] = mb / seconds;
}

// Runs one iteration's stream and adds its wall time; a stalled stream marks the run failed.
template <class Stream>
bool timedStream(benchmark::State& state, double& seconds, Stream&& stream) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = stream();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The benchmarks run on manual time, so this value is what the library reports and uses to
    // choose the iteration count.
    state.SetIterationTime(s);
    if (!ok) {
        state.SkipWithError("the stream stalled");
        return false;
    }
    // Only finished streams are added, in step with the callers' megabytes. On false the caller
    // must break out of its state loop itself.
    seconds += s;
    return true;
}

void InProcess(benchmark::State& state) {
    // The sink returned here is put back on every way out of the function.
    auto quiet = plat::setLogSink(getenv("LINK_BENCH_LOG") ? plat::LogSink() : plat::LogSink([](std::string_view) {}));
    auto cable = std::make_shared<plat::cable::EmulatedCable>(plat::cable::CableConfig{});
    Endpoint a, b;
    // Both ends are started before either waits for the other: everything here is on one thread,
    // so a wait placed between the two starts would hold up the second one.
    if (!a.start(std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, 0)) ||
        !b.start(std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, 1)) || !a.farActive() || !b.farActive()) {
        state.SkipWithError("endpoints did not come up");
        plat::setLogSink(quiet);
        return;
    }
    const auto p = payload();
    double seconds = 0, cpu = 0, mb = 0;
    for (auto _ : state) {
        const double c0 = processCpuMs();
        const bool ok = timedStream(state, seconds, [&] {
            std::atomic<bool> received{true};
            // Receiving has a thread of its own because send() blocks when it is refused, and goes
            // on only after packets have left.
            std::thread rx([&] { received = b.receive(kPacketsPerIteration); });
            const bool sent = a.send(kPacketsPerIteration, p);
            // Joined even when sending failed, since the thread uses `b` and `received`. A
            // receiver that gets no more data gives up after 10 s, which ends the join.
            rx.join();
            return sent && received;
        });
        if (!ok) break;
        cpu += processCpuMs() - c0;
        mb += kPacketsPerIteration * double(qor::kPayloadSize) / 1e6;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPacketsPerIteration * int64_t(qor::kPayloadSize));
    if (mb > 0) report(state, seconds, mb, {{"process", cpu}});
    // The transporters go before the old sink returns, so what they log while closing still goes
    // to the sink of this run.
    a.t.reset();
    b.t.reset();
    plat::setLogSink(quiet);
}

// The cable server and the far endpoint, each a fresh program image in a child process (this
// program run again with a role), so no page is shared copy-on-write with the benchmark. The
// far endpoint takes a packet count on one pipe, receives that many and answers one byte on
// another.
constexpr std::string_view kServerRole = "--link-bench-server";
// Both sides of the exec rely on these numbers: the new program image is told only its role and
// the socket path, and finds its pipes at 3 and 4.
constexpr std::string_view kFarRole = "--link-bench-far";
constexpr int kRoleFdIn = 3;
constexpr int kRoleFdOut = 4;

int serverMain(const char* path) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // SIGTERM is blocked before the server exists. It then stays pending until sigwait takes it,
    // instead of ending the process before s.stop() has run.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the server's threads inherit the mask
    plat::setLogSink([](std::string_view) {});
    plat::cable::CableServer s(std::make_shared<plat::cable::EmulatedCable>(plat::cable::CableConfig{}));
    // Written after listen() has returned, so the parent connects only to a socket that is ready.
    // After an 'F' the process still waits for SIGTERM.
    const char byte = s.listen(path).ok() ? 'R' : 'F';
    [[maybe_unused]] ssize_t w = ::write(kRoleFdOut, &byte, 1);
    ::close(kRoleFdOut);
    int sig = 0;
    ::sigwait(&set, &sig);
    s.stop();
    return 0;
}

int farMain(const char* path) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    plat::setLogSink([](std::string_view) {});
    auto b = std::make_unique<Endpoint>();
    // farActive() needs the near endpoint, which the parent starts after this process, so the
    // first 'K' comes only once both ends are up.
    char result = b->start(std::make_shared<plat::cable::CableSocketDiscovery>(path, 1)) && b->farActive() ? 'K' : 'F';
    [[maybe_unused]] ssize_t w = ::write(kRoleFdOut, &result, 1);
    uint32_t n = 0;
    // When the parent closes its command pipe, read returns 0 and the loop ends. A failed stream
    // is reported as 'F' and ends it too.
    while (result == 'K' && ::read(kRoleFdIn, &n, sizeof n) == sizeof n) {
        result = b->receive(n) ? 'K' : 'F';
        w = ::write(kRoleFdOut, &result, 1);
    }
    b.reset();
    return 0;
}

// Owns the two child processes, the parent's pipe ends and the socket's folder. -1 marks what is
// not there, so stop() can clean up after a start() that failed halfway and may run twice.
struct Children {
    pid_t server = -1;
    pid_t far = -1;
    int command = -1;  // write end
    int ack = -1;      // read end
    std::unique_ptr<bench::ScratchFolder> scratch;  // holds the server's socket
    std::string path;

    // Runs this program with `role`; `in` and `out` become its descriptors 3 and 4.
    static pid_t spawn(std::string_view role, const std::string& path, int in, int out) {
        static char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return -1;
        // readlink does not terminate the string; the byte kept free above makes room for this 0.
        self[n] = 0;
        // Built before the fork: the parent may have other threads, and a child forked from such a
        // process should not allocate before exec.
        const std::string r(role);
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        // Moved above 4 first: a pipe may already sit on 3 or 4, with close-on-exec set.
        const int highIn = in >= 0 ? ::fcntl(in, F_DUPFD, 10) : -1;
        // F_DUPFD takes the lowest free descriptor from 10 up. If `out` were already 4, dup2 of 4
        // onto 4 would do nothing, close-on-exec would stay set and the pipe would be gone after
        // the exec.
        const int highOut = ::fcntl(out, F_DUPFD, 10);
        if (highIn >= 0) ::dup2(highIn, kRoleFdIn);
        ::dup2(highOut, kRoleFdOut);
        ::execl(self, self, r.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }

    bool start() {
        scratch = std::make_unique<bench::ScratchFolder>();
        if (!*scratch) return false;
        path = (scratch->path() / "link.sock").string();

        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return false;
        server = spawn(kServerRole, path, -1, ready[1]);
        ::close(ready[1]);
        char byte = 0;
        // The parent's copy of the write end is closed by now, so a server that dies early gives
        // end of file here and not an endless wait.
        const bool up = server > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'R';
        ::close(ready[0]);
        if (!up) return false;

        int cmd[2], back[2];
        if (::pipe2(cmd, O_CLOEXEC) != 0) return false;
        if (::pipe2(back, O_CLOEXEC) != 0) {
            ::close(cmd[0]);
            ::close(cmd[1]);
            return false;
        }
        // Success means only that the process was forked; whether its endpoint came up is learned
        // from farReady().
        far = spawn(kFarRole, path, cmd[0], back[1]);
        ::close(cmd[0]);
        ::close(back[1]);
        command = cmd[1];
        ack = back[0];
        return far > 0;
    }

    // Blocks for one answer byte: the first call tells whether the far endpoint is up, each later
    // one how a stream ended. Answers come in order, so there must be one call per command. End of
    // file counts as failure.
    bool farReady() {
        char byte = 0;
        return ::read(ack, &byte, 1) == 1 && byte == 'K';
    }

    void stop() {
        // Closing the write end is the far endpoint's signal to leave, so it comes before the wait
        // for it.
        if (command >= 0) ::close(command);
        auto reap = [](pid_t& pid, int sig) {
            if (pid <= 0) return;
            if (sig) ::kill(pid, sig);
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = -1;
        };
        // The far end leaves once its command pipe closes; a hung one is killed.
        if (far > 0) {
            // 100 tries 50 ms apart give it about 5 s. A far end that left in time is set to -1,
            // which makes the reap() below do nothing.
            for (int i = 0; i < 100; ++i) {
                int status = 0;
                if (::waitpid(far, &status, WNOHANG) == far) {
                    far = -1;
                    break;
                }
                std::this_thread::sleep_for(50ms);
            }
            reap(far, SIGKILL);
        }
        // The server is stopped after the far endpoint, which can thus close its link while the
        // server still runs.
        reap(server, SIGTERM);
        if (ack >= 0) ::close(ack);
        command = ack = -1;
        // A server ended by a signal leaves its socket: it goes with the folder.
        scratch.reset();
        path.clear();
    }
    ~Children() { stop(); }
};

void TwoProcesses(benchmark::State& state) {
    auto quiet = plat::setLogSink(getenv("LINK_BENCH_LOG") ? plat::LogSink() : plat::LogSink([](std::string_view) {}));
    Children kids;
    if (!kids.start()) {
        state.SkipWithError("cable server or far endpoint did not come up");
        plat::setLogSink(quiet);
        return;
    }
    {
        // The inner block destroys this endpoint before kids.stop() takes the server away.
        Endpoint a;
        // The order matters: the far end answers only after it has seen this one active, so
        // farReady() before a.start() would wait for an 'F'.
        if (!a.start(std::make_shared<plat::cable::CableSocketDiscovery>(kids.path, 0)) || !a.farActive() ||
            !kids.farReady()) {
            state.SkipWithError("near endpoint did not come up");
        } else {
            const auto p = payload();
            double seconds = 0, mb = 0, cpuSelf = 0, cpuFar = 0, cpuServer = 0;
            for (auto _ : state) {
                // The /proc readings are taken outside the timed part and do not count towards the
                // wall time.
                const double s0 = processCpuMs(), f0 = childCpuMs(kids.far), v0 = childCpuMs(kids.server);
                const uint32_t n = kPacketsPerIteration;
                const bool ok = timedStream(state, seconds, [&] {
                    // The count goes first so that the far end starts receiving. The time stops at
                    // its answer, not when the last packet is queued, and so covers full delivery.
                    return ::write(kids.command, &n, sizeof n) == sizeof n && a.send(n, p) && kids.farReady();
                });
                if (!ok) break;
                cpuSelf += processCpuMs() - s0;
                cpuFar += childCpuMs(kids.far) - f0;
                cpuServer += childCpuMs(kids.server) - v0;
                mb += n * double(qor::kPayloadSize) / 1e6;
            }
            state.SetBytesProcessed(int64_t(state.iterations()) * kPacketsPerIteration * int64_t(qor::kPayloadSize));
            if (mb > 0) report(state, seconds, mb, {{"sender", cpuSelf}, {"receiver", cpuFar}, {"server", cpuServer}});
        }
        a.t.reset();
    }
    kids.stop();
    plat::setLogSink(quiet);
}

}  // namespace

BENCHMARK(InProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(TwoProcesses)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

int main(int argc, char** argv) {
    // The roles are handled before the library sees the arguments, which would otherwise be
    // refused as unrecognized.
    if (argc == 3 && argv[1] == kServerRole) return serverMain(argv[2]);
    if (argc == 3 && argv[1] == kFarRole) return farMain(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
