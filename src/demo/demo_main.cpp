// linkdesk-demo: two computers joined by one emulated link cable, in one process.
//
// Starts the cable server on a private socket, opens one link endpoint on each end of the
// cable through that socket, moves packets both ways and checks that what arrived is what
// was sent; then runs a daemon core on each end, which log in to each other and list a folder
// of the other computer. Prints what happened; exits 0 on success, 1 on any failure.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/program_options.hpp"
#include "demo/daemon_cores.hpp"
#include "link/link_context.hpp"
#include "link/link_notifications.hpp"
#include "platform/cable/cable_client.hpp"
#include "platform/cable/cable_server.hpp"
#include "platform/core/log.hpp"
#include "platform/core/temp_dir.hpp"
#include "platform/scsi/cable_ids.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// The usage text in main names this number as well, so the two change together.
constexpr uint32_t kPacketsEachWay = 300;
// Applies to each wait for a notification and, in transfer, to the time since the last packet. The
// message there spells out "10 s".
constexpr auto kStepBound = std::chrono::seconds(10);

// Set before main runs; a steady clock keeps the printed times from jumping when the system time
// is changed.
const Clock::time_point g_start = Clock::now();

double elapsed() { return std::chrono::duration<double>(Clock::now() - g_start).count(); }

// One computer: its link endpoint, its notification centre and what it has seen.
struct Computer {
    std::string name;
    plat::NotificationCenter center;
    std::unique_ptr<qor::LinkContext> link;
    // Guards the counts below, which the observer writes and the waiting threads read.
    std::mutex mutex;
    std::condition_variable cv;
    // How many times each notification name has arrived.
    std::map<std::string, int> seen;
    plat::NotificationCenter::ObserverId observer = 0;

    Computer(std::string n, const std::string& socket, int end) : name(std::move(n)) {
        // Registered before the link is created, so notifications from its very start are counted.
        // The callback counts by name and wakes every waiter.
        observer = center.addObserver("", "", [this](const plat::Notification& note) {
            std::lock_guard lock(mutex);
            // Data notifications are counted but not printed, as they would swamp the account with
            // hundreds of lines.
            const bool traffic = note.name == qor::Qor_NotifyDataIn || note.name == qor::Qor_NotifyDataOut;
            if (!traffic) std::printf("  %6.3fs  %-9s %s (%s)\n", elapsed(), name.c_str(), note.name.c_str(), note.object.c_str());
            seen[note.name]++;
            cv.notify_all();
        });
        qor::LinkContextOptions o;
        plat::plist::Dict info;
        info["idVendor"] = int64_t(plat::kDefaultCableVendorId);
        info["idProduct"] = int64_t(plat::kDefaultCableProductId);
        o.infoPlist = plat::plist::Value(std::move(info));
        o.center = &center;
        o.discovery = [socket, end] { return std::make_shared<plat::cable::CableSocketDiscovery>(socket, end); };
        link = std::make_unique<qor::LinkContext>(std::move(o));
    }
    // The link goes first, while all that the observer uses is still alive. Left to member order,
    // the map, the condition variable and the mutex would be destroyed before the link, and a late
    // notification would reach dead objects.
    ~Computer() {
        link.reset();
        center.removeObserver(observer);
    }

    // Looking up a name that never arrived inserts it with zero.
    int count(const char* note) {
        std::lock_guard lock(mutex);
        return seen[note];
    }

    // Compares against the running total since construction, so a notification that arrived before
    // the call satisfies it at once.
    bool waitFor(const char* note, int count = 1) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, kStepBound, [&] { return seen[note] >= count; });
    }
};

// Builds a packet purely from its counter and stream, so the receiver can rebuild the expected
// bytes without sharing anything with the sender. Five 32-bit fields fill bytes 0 to 19, the data
// starts at byte 20, and the rest stays zero.
std::vector<uint8_t> payload(uint32_t counter, uint32_t stream) {
    std::vector<uint8_t> p(qor::kPayloadSize, 0);
    const uint32_t session = stream, index = 0, count = 1;
    // Varies from packet to packet within 1000 to 60999: counter 0 gives 1000, counter 61 gives
    // 60597, and counter 62 wraps round to 1574. The payload size must leave room for 20 bytes
    // more than the longest.
    const uint32_t length = 1000 + (counter * 977) % 60000;
    std::memcpy(p.data(), &counter, 4);
    std::memcpy(p.data() + 4, &session, 4);
    std::memcpy(p.data() + 8, &index, 4);
    std::memcpy(p.data() + 12, &count, 4);
    std::memcpy(p.data() + 16, &length, 4);
    // Unsigned arithmetic wraps by definition, so both ends get the same sequence. The counter and
    // the stream both enter the seed, which makes the data differ between packets and directions.
    uint32_t x = stream * 2654435761u ^ counter;
    for (uint32_t i = 0; i < length; ++i) {
        x = x * 1664525u + 1013904223u;
        p[20 + i] = uint8_t(x >> 24);
    }
    // Replaces the first generated data byte, so it has to come after the loop.
    p[20] = 0x40;
    return p;
}

// Result of one direction; packets plus mismatched is the number received so far. The problem text
// stays empty unless reading stopped early.
struct Tally {
    uint32_t packets = 0;
    uint64_t bytes = 0;
    uint32_t mismatched = 0;
    std::string problem;
};

// Sends the stream from one computer and reads it on the other.
Tally transfer(Computer& from, Computer& to, uint32_t stream) {
    Tally t;
    std::thread sender([&] {
        // The counter moves on only after an accepted send, so a refused packet is built again and
        // retried with the same number.
        for (uint32_t i = 0; i < kPacketsEachWay;) {
            auto p = payload(i, stream);
            const int r = from.link->sendData(p.data());
            // Taken as "not now": pause briefly and try again. Other negative results end the
            // sender, and the reading side finds out through its own checks.
            if (r == -3) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (r < 0) return;
            ++i;
        }
    });
    std::vector<uint8_t> buffer(qor::kPayloadSize);
    auto lastProgress = Clock::now();
    while (t.packets + t.mismatched < kPacketsEachWay) {
        const int r = to.link->readData(buffer.data());
        // Nothing to read yet. The limit runs from the last packet rather than from the start, so
        // a slow but moving exchange is not cut off.
        if (r == -1) {
            if (Clock::now() - lastProgress > kStepBound) {
                t.problem = "no packet arrived for 10 s";
                break;
            }
            // A notification may come between the read above and this wait and go unnoticed; the
            // short timeout makes the loop read again anyway.
            std::unique_lock lock(to.mutex);
            to.cv.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        if (r < 0) {
            t.problem = "the link closed (" + std::to_string(r) + ")";
            break;
        }
        lastProgress = Clock::now();
        // The expected number is simply how many have arrived, so loss, repetition and reordering
        // all show up as differences. If packet 5 were lost, packet 6 would be compared with
        // payload 5 and every later one would differ too: 5 good and 294 mismatched make 299, and
        // the loop would then time out waiting for the last.
        const uint32_t i = t.packets + t.mismatched;
        auto expected = payload(i, stream);
        uint32_t length = 0;
        std::memcpy(&length, buffer.data() + 16, 4);
        // Compares the whole payload, including the zero padding after the data; only the data
        // length goes into the byte total.
        if (buffer == expected) {
            t.packets++;
            t.bytes += length;
        } else {
            t.mismatched++;
        }
    }
    sender.join();
    return t;
}

// The full count without a mismatch is enough to claim "once, in order", because transfer compares
// each arrival with the packet due at that position.
bool report(const char* what, const Tally& t) {
    const bool ok = t.packets == kPacketsEachWay && t.mismatched == 0 && t.problem.empty();
    std::printf("  %-22s %u packets, %llu bytes of data, %s\n", what, t.packets, (unsigned long long)t.bytes,
                ok ? "every packet arrived once, in order, unchanged"
                   : (std::to_string(t.mismatched) + " differed" + (t.problem.empty() ? "" : ", " + t.problem)).c_str());
    return ok;
}

// Returns the failure status, so callers can either return it at once or store it and carry on
// with the teardown.
int fail(const std::string& why) {
    std::printf("FAILED: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    static constexpr plat::ProgramUsage kUsage{
        "linkdesk-demo", "[--verbose]",
        "\nTwo computers on one emulated link cable, in one process: the link's notifications,\n"
        "300 packets each way checked, then two daemon cores that log in and list a folder.\n"};
    plat::takeStandardOptions(kUsage, argc, argv);
    if (argc > 1) return plat::refuseArguments(kUsage, std::string("unexpected argument ") + argv[1]);
    // The transporter's step-by-step log lines are for diagnosis, not for this account.
    if (!plat::logVerbose()) plat::setLogSink([](std::string_view) {});

    auto dir = plat::privateTempDir("linkdesk");
    if (!dir) return fail(dir.error().message);
    // The folder may be shared with other runs; the process id gives each its own socket.
    const std::string socket = (*dir / ("demo-cable-" + std::to_string(::getpid()) + ".sock")).string();

    std::printf("linkdesk demo: two computers on one emulated link cable\n");
    auto cable = std::make_shared<plat::cable::EmulatedCable>();
    plat::cable::CableServer server(cable);
    // Must come before the computers are built, as they reach the cable through this socket.
    if (auto r = server.listen(socket); !r) return fail(r.error().message);
    std::printf("  cable server listening on %s\n", socket.c_str());

    int status = 0;
    {
        // This block's end destroys both endpoints, which frees ends 0 and 1 of the cable before
        // the daemon cores take them.
        Computer left("left", socket, 0), right("right", socket, 1);
        for (Computer* c : {&left, &right}) {
            plat::plist::Array devices;
            plat::plist::Array* list = &devices;
            const int found = c->link->readDevicesInfo(&list);
            std::string name;
            if (!devices.empty()) {
                if (auto* v = devices[0].find("Device_Product_Name")) name = v->asString().value_or("");
            }
            std::printf("  %6.3fs  %-9s found %d cable(s) %s\n", elapsed(), c->name.c_str(), found, name.c_str());
            if (found != 1) return fail(c->name + " does not see the cable");
        }
        // Both ends are opened before the next loop waits, since each side waits for the other to
        // become active.
        for (Computer* c : {&left, &right}) {
            if (c->link->open() != 1) return fail(c->name + " could not open the cable");
        }
        for (Computer* c : {&left, &right}) {
            if (!c->waitFor(qor::Qor_NotifyRemoteAppActive)) return fail(c->name + " never saw its peer");
        }
        // Preset so that the printed values are defined even if a call writes nothing.
        uint8_t side0 = 9, side1 = 9;
        left.link->getSideType(&side0);
        right.link->getSideType(&side1);
        std::printf("  %6.3fs  both peers active; left is on cable side %u, right on side %u\n", elapsed(), side0, side1);

        Tally lr, rl;
        // Both directions run at once, each with a sender thread of its own. Different stream
        // numbers make a packet that turned up in the wrong direction count as a mismatch. The
        // left-to-right tally may be read only after the join.
        std::thread t([&] { lr = transfer(left, right, 1); });
        rl = transfer(right, left, 2);
        t.join();
        std::printf("  %6.3fs  exchange finished\n", elapsed());
        // Both reports are made before the results are combined, so a failure in one direction
        // does not hide the other.
        const bool ok1 = report("left -> right:", lr);
        const bool ok2 = report("right -> left:", rl);
        std::printf("  data-out notifications: left %d, right %d\n", left.count(qor::Qor_NotifyDataOut),
                    right.count(qor::Qor_NotifyDataOut));
        if (!ok1 || !ok2) status = 1;

        // Right stays open while left closes, to check that it is told. A failure here is recorded
        // rather than returned, so the cleanup below still runs.
        left.link->close();
        if (!right.waitFor(qor::Qor_NotifyRemoteAppOffline)) status = fail("right did not notice left leaving");
        right.link->close();
    }
    // Skipped when the packet exchange already failed. The server must still be running here, as
    // the daemon cores use the same socket.
    if (status == 0 && !demo::runDaemonCores(socket, dir->string(), elapsed)) status = fail("the daemon cores did not reach each other");
    server.stop();
    {
        // The private folder is shared with other runs: it goes only when nothing else is in it.
        std::error_code ec;
        // The socket goes first: the plain remove that follows cannot delete a folder with
        // something in it.
        std::filesystem::remove(socket, ec);
        std::filesystem::remove(*dir, ec);
    }
    std::printf("%s\n", status == 0 ? "OK: the link carried every packet both ways; the daemon cores logged in and listed each other's files"
                                     : "FAILED");
    return status;
}
