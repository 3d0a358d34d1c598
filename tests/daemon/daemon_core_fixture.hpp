#pragma once
// Daemon cores on the in-process emulated cable: a Computer is one core on one end of the
// cable; a ScriptedPeer is a bare link endpoint on the other end that a test drives by hand
// (commands it sends are hand-built, the commands it receives are kept for inspection).
// Every wait is bounded and made on a condition, never a fixed sleep.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../platform/test_dir.hpp"
#include "daemon/core/zem_file_manager.hpp"
#include "link/transporter.hpp"
#include "platform/cable/emulated_cable.hpp"
#include "platform/core/log.hpp"
#include "protocol/command_receiver.hpp"
#include "protocol/qor_link_port.hpp"

namespace zem::test {

inline constexpr auto kBound = std::chrono::seconds(30);

// Waits for `pred`, at most kBound of real time. Whatever this object records wakes the
// waiters at once; a predicate on the core's own state (which nothing here signals) is looked
// at again every kRepoll, so a first look that misses costs milliseconds, not the whole bound.
class Waitable {
public:
    static constexpr auto kRepoll = std::chrono::milliseconds(5);

    bool waitFor(const std::function<bool()>& pred) {
        const auto giveUp = std::chrono::steady_clock::now() + kBound;
        std::unique_lock lock(mutex_);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= giveUp) return false;
            cv_.wait_for(lock, kRepoll);
        }
        return true;
    }
    void poke() {
        std::lock_guard lock(mutex_);
        cv_.notify_all();
    }

protected:
    std::mutex mutex_;
    std::condition_variable cv_;
};

// Keeps the log lines (from any thread) and lets a test wait for one.
class LogLines : public Waitable {
public:
    LogLines() {
        previous_ = plat::setLogSink([this](std::string_view l) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(l);
            cv_.notify_all();
        });
    }
    ~LogLines() { plat::setLogSink(previous_); }
    size_t count(const std::string& part) {
        std::lock_guard lock(mutex_);
        return countLocked(part);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool waitForLine(const std::string& part, size_t n = 1) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kBound, [&] { return countLocked(part) >= n; });
    }

private:
    size_t countLocked(const std::string& part) const {
        return size_t(std::count_if(lines_.begin(), lines_.end(),
                                    [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
    plat::LogSink previous_;
    std::vector<std::string> lines_;
};

// The application's side, recorded.
class Recorder final : public ZEMDirHandleDelegate, public Waitable {
public:
    void fileManagerRemoteAppDidActive() override { bump(active); }
    void fileManagerRemoteAppDidOffline() override { bump(offline); }
    void fileManagerRemoteDidLogoutWithName(const std::string&) override { bump(logouts); }
    void fileManagerDeviceDidRemove() override { bump(removed); }
    void fileManagerDidLoginToRemote() override { bump(loggedIn); }
    void fileManagerDidUpdateDomainFolders() override { bump(domainFolders); }
    void fileManagerRemoteDidLoginWithName(const std::string& name) override {
        std::lock_guard lock(mutex_);
        peerNames.push_back(name);
        cv_.notify_all();
    }
    void fileManagerRemoteDidUpdateDrivesInfo(const std::vector<ZEMVolumeInfo>& volumes) override {
        std::lock_guard lock(mutex_);
        drives.push_back(volumes);
        cv_.notify_all();
    }
    void fileManagerRemoteDidQueryDirectory(const std::vector<ZEMRemoteFileWrapper>& items, int64_t,
                                            const std::optional<std::string>& message) override {
        std::lock_guard lock(mutex_);
        listings.push_back({items.size(), message});
        cv_.notify_all();
    }
    void fileManagerRemoveRemoteItem(const std::string& name) override {
        std::lock_guard lock(mutex_);
        removing.push_back(name);
    }
    void fileManagerFinishRemoveRemoteItems(const std::optional<FoldedError>& error) override {
        std::lock_guard lock(mutex_);
        removalsFinished.push_back(error);
        cv_.notify_all();
    }
    template <class T>
    T get(const T& field) {
        std::lock_guard lock(mutex_);
        return field;
    }

    int active = 0, offline = 0, removed = 0, loggedIn = 0, domainFolders = 0, logouts = 0;
    std::vector<std::string> peerNames;
    std::vector<std::vector<ZEMVolumeInfo>> drives;
    std::vector<std::pair<size_t, std::optional<std::string>>> listings;
    std::vector<std::string> removing;
    std::vector<std::optional<FoldedError>> removalsFinished;

private:
    void bump(int& n) {
        std::lock_guard lock(mutex_);
        ++n;
        cv_.notify_all();
    }
};

inline plat::plist::Value cableInfoPlist() {
    plat::plist::Dict d;
    d["idVendor"] = int64_t{plat::kDefaultCableVendorId};
    d["idProduct"] = int64_t{plat::kDefaultCableProductId};
    return plat::plist::Value(std::move(d));
}

inline std::filesystem::path realPath(const std::filesystem::path& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    std::filesystem::path out = r ? r : p;
    std::free(r);
    return out;
}

// One computer: a daemon core on one end of the cable, with its own files folder and Trash.
struct Computer {
    Computer(const std::shared_ptr<plat::cable::EmulatedCable>& cable, int end, std::string name,
             plat::Clock* clock = nullptr, FileManagerOptions options = {}) {
        top = realPath(dir.path());
        files = top / "files";
        std::filesystem::create_directories(files);
        options.link.discovery = [cable, end] { return std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, end); };
        options.link.center = &center;
        options.link.infoPlist = cableInfoPlist();
        options.clock = clock;
        options.hostName = std::move(name);
        options.localFiles.trash.homeTrash = top / "trash";
        options.localFiles.trash.mountPointOf = [t = top](const std::filesystem::path&) { return t; };
        options.localFiles.syncOnCommit = false;
        options.localFiles.volumes = [] { return std::vector<LocalVolume>{{"/", "System", 18}}; };
        core = std::make_unique<ZEMFileManager>(std::move(options));
        core->setDirHandleDelegate(recorder);
    }
    bool waitConnected() { return recorder->waitFor([&] { return core->isConnected(); }); }

    TestDir dir;
    std::filesystem::path top, files;
    plat::NotificationCenter center;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<ZEMFileManager> core;
};

// A bare endpoint that plays the peer by hand.
struct ScriptedPeer : Waitable {
    ScriptedPeer(const std::shared_ptr<plat::cable::EmulatedCable>& cable, int end) {
        qor::TransporterOptions o;
        o.discovery = std::make_shared<plat::cable::EmulatedCableDiscovery>(cable, end);
        o.center = &center;
        o.infoPlist = cableInfoPlist();
        transporter = std::make_shared<qor::QorTransporter>(std::move(o));
        port = std::make_unique<QorTransporterPort>(transporter);
        receiver = std::make_unique<CommandReceiver>(*port);
        sender = std::make_unique<CommandSender>(*port, plat::Clock::real(), [t = transporter.get()] { return t->RemoteApStatus(); });
        relay = std::make_unique<LinkActivityRelay>(center, "", *sender);
        transporter->Initialize();
    }
    ~ScriptedPeer() { transporter->UnInitialize(); }

    void sendBytes(const std::vector<uint8_t>& bytes) { ASSERT_TRUE(sender->sendCommandBytes(bytes).ok()); }
    void sendCommand(const Command& c, uint8_t peerOS = 0x10) { ASSERT_TRUE(c.doCommand(*sender, peerOS).ok()); }

    // Waits until `n` commands have arrived (decoded for a Mac-family core).
    bool waitForCommands(size_t n) {
        const auto giveUp = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < giveUp) {
            while (auto c = receiver->next(0x10)) received.push_back(std::move(*c));
            if (received.size() >= n) return true;
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, kRepoll);
        }
        return false;
    }

    // The transport throws away what is sent before it has seen the other end active.
    bool waitActive() {
        const auto giveUp = std::chrono::steady_clock::now() + kBound;
        while (!transporter->RemoteApStatus()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, kRepoll);
        }
        return true;
    }

    // Waits for the first command with this ID; null when none came.
    Command* waitForCommand(uint8_t id) {
        for (size_t n = 1;; ++n) {
            for (const auto& c : received)
                if (c->commandID() == id) return c.get();
            if (!waitForCommands(n)) return nullptr;
        }
    }

    // Waits for the next command with this ID after the first `taken` ones, however many
    // others arrive with it; `taken` moves past it. Null when none came.
    Command* waitForNext(uint8_t id, size_t& taken) {
        for (;;) {
            for (; taken < received.size(); ++taken)
                if (received[taken]->commandID() == id) return received[taken++].get();
            if (!waitForCommands(taken + 1)) return nullptr;
        }
    }

    plat::NotificationCenter center;
    std::shared_ptr<qor::QorTransporter> transporter;
    std::unique_ptr<QorTransporterPort> port;
    std::unique_ptr<CommandReceiver> receiver;
    std::unique_ptr<CommandSender> sender;
    std::unique_ptr<LinkActivityRelay> relay;
    std::vector<CommandPtr> received;
};

}  // namespace zem::test
