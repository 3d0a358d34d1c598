// A bus client that floods a running daemon with listings asked for without waiting for
// their answers, as a runaway client would, and reports what the daemon did with them: how
// many it took and refused, how long another call waited meanwhile, and the daemon's
// memory before, at the end of the flood and after it had been idle. Run against a daemon
// logged in to its peer (bench/listing_flood.sh starts everything).
//
//   bench_listing_flood PEER_FOLDER [COUNT [IDLE_SECONDS]]   (default 5000 listings, 30 s)

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "service/bus_call.hpp"
#include "service/delegate_adaptors.hpp"
#include "service/service_names.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long statusKB(uint32_t pid, const std::string& field) {
    // Looks for the line that starts with the field and a colon, so that a longer name with the
    // same beginning does not match. strtol skips the blanks and stops at the unit: "VmRSS:
    // 5120 kB" gives 5120.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Shared by the sending thread and the callbacks on the bus's event loop; `m` guards all of it.
// Each call ends up in exactly one of accepted, refused and failed when its reply comes, while
// `answered` counts the listings delivered to the target.
struct Tally {
    std::mutex m;
    std::condition_variable cv;
    size_t accepted = 0, refused = 0, failed = 0, answered = 0;
    std::string firstFailure;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PEER_FOLDER [COUNT [IDLE_SECONDS]]\n", argv[0]);
        return 64;
    }
    const std::string folder = argv[1];
    // atoi gives 0 for text that is no number, so "abc", like "0", floods with a single listing;
    // for the idle time the same input means no wait.
    const size_t count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5000;
    const int idle = argc > 3 ? std::max(0, std::atoi(argv[3])) : 30;
    try {
        auto connection = sdbus::createSessionBusConnection();
        // Replies are handled on a thread of their own, so they are counted while the loop below
        // is still sending.
        connection->enterEventLoopAsync();
        auto bus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        bus->finishRegistration();
        // Asks the bus which process owns the daemon's name; that process's status is read from
        // /proc, so both must run on the same machine.
        const auto pid = std::get<0>(zem::service::callAndWait<uint32_t>(
            *bus, "org.freedesktop.DBus", "GetConnectionUnixProcessID", zem::service::kDefaultTimeout,
            std::string(zem::service::kBusName)));
        auto daemon = sdbus::createProxy(*connection, zem::service::kBusName, zem::service::kRootPath);
        daemon->finishRegistration();

        // Each callback keeps a share of the tally, so it lives as long as the last of them.
        auto tally = std::make_shared<Tally>();
        // Registered before the first call, since every call names its path. All listings share
        // this one target, so answers are counted but not told apart.
        zem::service::ListingTarget target(*connection, "/Flood/1",
                                           [tally](std::vector<zem::ZEMRemoteFileWrapper>, int64_t, std::optional<std::string>) {
                                               std::lock_guard l(tally->m);
                                               ++tally->answered;
                                               tally->cv.notify_all();
                                           });
        const long before = statusKB(pid, "VmRSS");
        const auto start = Clock::now();
        for (size_t i = 0; i < count; ++i) {
            auto call = daemon->createMethodCall(zem::service::kFileManagerInterface,
                                                 "FetchRemoteDirectoryContentsAtPathDelegate");
            call << folder << sdbus::ObjectPath(target.path());
            // Returns without waiting for the reply. An accepted reply says only that the call was
            // taken; the listing itself comes separately to the target.
            daemon->callMethod(
                call,
                [tally](sdbus::MethodReply&, const sdbus::Error* e) {
                    std::lock_guard l(tally->m);
                    if (!e) {
                        ++tally->accepted;
                    } else if (e->getName() == "org.freedesktop.DBus.Error.LimitsExceeded") {
                        ++tally->refused;
                    } else if (tally->failed++ == 0) {
                        // Only the first failure's text is kept; later ones just raise the count.
                        tally->firstFailure = e->getName() + ": " + e->getMessage();
                    }
                    tally->cv.notify_all();
                },
                static_cast<uint64_t>(zem::service::kPeerOperationTimeout.count()));
        }
        const double sentMs = msSince(start);
        // Another call while the flood is served.
        const auto asked = Clock::now();
        (void)zem::service::callAndWait<bool>(*daemon, zem::service::kFileManagerInterface, "IsConnected",
                                              zem::service::kDefaultTimeout);
        const double otherMs = msSince(asked);
        {
            // Both conditions are needed, as accepted and answered are also equal at the start, at
            // 0. Of 5000 calls with 4000 taken, 990 refused and 10 failed, the wait ends at the
            // 4000th answer. After 10 minutes it goes on regardless and prints the counts reached.
            std::unique_lock l(tally->m);
            tally->cv.wait_for(l, 10min, [&] {
                return tally->accepted + tally->refused + tally->failed == count && tally->answered == tally->accepted;
            });
        }
        const double doneMs = msSince(start);
        // VmHWM is the highest resident size since the daemon started, so a peak from before the
        // flood shows here too.
        const long after = statusKB(pid, "VmRSS"), peak = statusKB(pid, "VmHWM");
        std::this_thread::sleep_for(std::chrono::seconds(idle));
        const long rested = statusKB(pid, "VmRSS");
        connection->leaveEventLoop();
        // Taken again because the callbacks share these counts; the lock of the wait above was
        // released before the idle sleep.
        std::lock_guard l(tally->m);
        std::printf("%zu listings sent in %.0f ms: %zu taken (%zu answered), %zu refused, %zu failed%s%s\n", count, sentMs,
                    tally->accepted, tally->answered, tally->refused, tally->failed, tally->failed ? ": " : "",
                    tally->firstFailure.c_str());
        std::printf("another client's call during the flood: %.1f ms; all answered after %.0f ms\n", otherMs, doneMs);
        // The values are in kB, so 5120 prints as 5.0. One that could not be read is -1 and prints
        // as -0.0.
        std::printf("daemon memory: %.1f MB before, %.1f MB after the flood (peak %.1f MB), %.1f MB after %d s idle\n",
                    before / 1024.0, after / 1024.0, peak / 1024.0, rested / 1024.0, idle);
        return 0;
    } catch (const sdbus::Error& e) {
        std::fprintf(stderr, "bus error: %s\n", e.getMessage().c_str());
        return 1;
    }
}
