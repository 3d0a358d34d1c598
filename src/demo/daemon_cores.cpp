/*
 * Runs two daemon cores in one process, one on each end of the cable behind a shared socket, and
 * checks that each can list the other's files. Building a core also lays down the small folder its
 * peer will list. The cores report back through a delegate that carries no data: it just wakes the
 * waiting thread, which then asks the core for its state. The steps depend on each other: both
 * cores must be connected before the logins go out, and both logins must be complete before the
 * listings.
 */
#include "demo/daemon_cores.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include <unistd.h>

#include "daemon/core/zem_file_manager.hpp"
#include "platform/cable/cable_client.hpp"
#include "platform/scsi/cable_ids.hpp"

namespace demo {

namespace {

namespace fs = std::filesystem;
// Limits one wait, not the whole run: each step on each core gets its own ten seconds.
constexpr auto kStepBound = std::chrono::seconds(10);

// What one core tells its application, enough to wait on.
class Watcher final : public zem::ZEMDirHandleDelegate {
public:
    // The three callbacks are treated alike; which event came does not matter, since the waiter's
    // predicate reads the core itself.
    void fileManagerRemoteAppDidActive() override { poke(); }
    void fileManagerDidLoginToRemote() override { poke(); }
    void fileManagerRemoteDidLoginWithName(const std::string&) override { poke(); }
    // The predicate is tested before the first sleep, so an event that came earlier is not missed.
    // Returns false when it still does not hold at the time limit.
    bool waitFor(const std::function<bool()>& pred) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kStepBound, pred);
    }

private:
    // Taking the mutex keeps a wake-up from falling between the waiter's test of its predicate and
    // its going to sleep.
    void poke() {
        std::lock_guard lock(mutex_);
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
};

// Member order matters: the core gets a raw pointer to the centre, and as the last member it is
// destroyed first, while the centre still exists.
struct Core {
    std::string name;
    fs::path files;
    plat::NotificationCenter center;
    std::shared_ptr<Watcher> watcher = std::make_shared<Watcher>();
    std::unique_ptr<zem::ZEMFileManager> core;

    Core(std::string n, const std::string& socket, int end, const fs::path& work) : name(std::move(n)) {
        // The parameter has been moved from by now, so the body reads the member.
        files = work / (name + "-files");
        fs::create_directories(files / "Projects");
        // Each temporary stream closes at the end of its statement, so the files are complete
        // before the core exists. With "Projects" they make the three items that listOther counts.
        std::ofstream(files / "notes.txt") << "notes of " << name << "\n";
        std::ofstream(files / "r\u00e9sum\u00e9.pdf") << "%PDF";
        zem::FileManagerOptions o;
        plat::plist::Dict info;
        info["idVendor"] = int64_t(plat::kDefaultCableVendorId);
        info["idProduct"] = int64_t(plat::kDefaultCableProductId);
        o.link.infoPlist = plat::plist::Value(std::move(info));
        o.link.center = &center;
        o.link.discovery = [socket, end] { return std::make_shared<plat::cable::CableSocketDiscovery>(socket, end); };
        o.hostName = name;
        o.localFiles.syncOnCommit = false;
        o.localFiles.trash.homeTrash = work / (name + "-trash");
        o.localFiles.volumes = [] { return std::vector<zem::LocalVolume>{{"/", "System", 18}}; };
        core = std::make_unique<zem::ZEMFileManager>(std::move(o));
        core->setDirHandleDelegate(watcher);
    }
};

// Asks one core for the other's folder by its full path; succeeds only when exactly three items
// come back, the number the Core constructor creates.
bool listOther(Core& from, Core& to, double (*elapsed)()) {
    zem::RemoteListing listing = from.core->fetchRemoteDirectoryContentsAtPathSync(to.files.string());
    if (!listing.items) {
        std::printf("  %6.3fs  %-9s could not list %s (error %lld)\n", elapsed(), from.name.c_str(),
                    to.files.c_str(), listing.error ? static_cast<long long>(listing.error->code) : 0LL);
        return false;
    }
    std::string names;
    for (const auto& item : *listing.items) names += (names.empty() ? "" : ", ") + item.filename() + (item.isDirectory() ? "/" : "");
    std::printf("  %6.3fs  %-9s lists %s on %s: %s\n", elapsed(), from.name.c_str(), to.files.c_str(), to.name.c_str(),
                names.c_str());
    return listing.items->size() == 3;
}

}  // namespace

bool runDaemonCores(const std::string& socket, const std::string& workFolder, double (*elapsed)()) {
    std::printf("  daemon cores on both ends:\n");
    // Each computer's files live in a folder of this run, removed when it ends.
    struct Scratch {
        // Declared before the two cores, so they are destroyed first and the folder goes last, on
        // the early returns too. The process id keeps runs that share the work folder apart.
        fs::path path;
        ~Scratch() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } scratch{fs::path(workFolder) / ("demo-files-" + std::to_string(::getpid()))};
    Core left("left", socket, 0, scratch.path), right("right", socket, 1, scratch.path);
    for (Core* c : {&left, &right}) {
        if (c->core->isTerminateDemon()) {
            std::printf("  %-9s could not open the cable\n", c->name.c_str());
            return false;
        }
    }
    for (Core* c : {&left, &right}) {
        if (!c->watcher->waitFor([&] { return c->core->isConnected(); })) {
            std::printf("  %-9s never saw the other core\n", c->name.c_str());
            return false;
        }
    }
    // Both logins are started before either is waited for: each core's wait needs its own login
    // and the peer's, so waiting on left first would run out of time.
    left.core->loginToRemoteWithName(std::nullopt);
    right.core->loginToRemoteWithName(std::nullopt);
    for (Core* c : {&left, &right}) {
        if (!c->watcher->waitFor([&] { return c->core->didLoginToRemote() && c->core->remoteDidLogin(); })) {
            std::printf("  %-9s login did not complete\n", c->name.c_str());
            return false;
        }
        std::printf("  %6.3fs  %-9s logged in both ways; peer \"%s\", OS byte 0x%02X\n", elapsed(), c->name.c_str(),
                    c->core->remoteLoginName().value_or("").c_str(), c->core->remoteOSVersion());
    }
    // The second listing is skipped when the first fails.
    const bool ok = listOther(left, right, elapsed) && listOther(right, left, elapsed);
    left.core->terminateDemon();
    right.core->terminateDemon();
    return ok;
}

}  // namespace demo
