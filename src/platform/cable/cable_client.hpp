#pragma once
// The emulated cable reached through the cable server's socket: a DeviceDiscovery for one
// end (which the server assigns when none is asked for) and a control handle that plugs,
// unplugs and injects faults from another process.

#include <memory>
#include <mutex>
#include <string>

#include "platform/cable/emulated_cable.hpp"
#include "platform/core/result.hpp"
#include "platform/scsi/device_discovery.hpp"

namespace plat::cable {

inline constexpr int kAssignEnd = -1;
// A control connection that claims no end: it plugs, unplugs and injects faults while both
// ends stay free for the links (a test or a tool driving the cable).
inline constexpr int kNoEnd = -2;

// One request/reply connection to the server. Thread-safe (one request at a time).
class CableControlClient {
public:
    // `end` 0 or 1 claims that end; kAssignEnd lets the server give the first free one;
    // kNoEnd claims none (end() is then -1, and the discovery requests below are refused).
    static Result<std::unique_ptr<CableControlClient>> connect(const std::string& socketPath, int end = kAssignEnd);
    ~CableControlClient();

    int end() const { return end_; }

    Result<void> plug(int end);
    Result<void> unplug(int end);
    Result<void> powerLoss();
    Result<void> powerCycle();  // fails with ENODEV when the chip does not come back
    Result<void> silenceSoftware(int end, bool on);
    Result<void> scriptPollState(int end, uint8_t state);
    Result<void> addFault(const Fault& fault);
    Result<void> clearFaults();
    Result<void> setExclusiveBusy(int end, bool busy);
    Result<void> setUnmountBehaviour(int end, UnmountBehaviour behaviour);
    Result<size_t> queueDepth(int towardEnd);

    // The discovery's own requests for its end.
    Result<std::vector<CableDevice>> enumerate(const CableMatch& match);
    Result<void> unmount(const std::string& identity, Clock::duration timeout);
    Result<void> mount(const std::string& identity);

private:
    CableControlClient(int fd, int end) : fd_(fd), end_(end) {}
    struct Reply;
    Result<std::vector<uint8_t>> request(const std::vector<uint8_t>& body);
    Result<void> simple(const std::vector<uint8_t>& body);

    std::mutex mutex_;
    int fd_;
    int end_;
};

// An events connection to the server and the devices it announced.
struct EventsConnection {
    int fd = -1;
    std::vector<CableDevice> present;
};

// A watch outlives a server that goes away: its devices are reported removed, and when a server
// answers on the same socket again (restarted, as a cable unplugged and plugged in again) the
// watch reconnects, claiming the same end, and reports the devices that are there as arrived.
// The discovery must outlive its watches.
class CableSocketDiscovery final : public DeviceDiscovery {
public:
    // Connects lazily; `end` as for CableControlClient.
    explicit CableSocketDiscovery(std::string socketPath, int end = kAssignEnd);
    ~CableSocketDiscovery() override;

    Result<std::vector<CableDevice>> enumerate(const CableMatch& match) override;
    Result<CableWatch> watch(const CableMatch& match, Callback callback) override;
    Result<void> unmount(const CableDevice& device, Clock::duration timeout) override;
    Result<void> mount(const CableDevice& device) override;
    Result<std::unique_ptr<ScsiChannel>> openExclusive(const CableDevice& device) override;

    // The end this discovery speaks for, or -1 before the first successful connection.
    int end();

private:
    // Shared with the caller for its request: enumerate() may drop the connection meanwhile.
    Result<std::shared_ptr<CableControlClient>> control();
    // Forgets a control connection that found the server gone (null: whichever is held).
    void dropControl(const std::shared_ptr<CableControlClient>& dead);
    Result<EventsConnection> openEvents(const CableMatch& match);

    std::string path_;
    std::mutex mutex_;
    int wantedEnd_;
    std::shared_ptr<CableControlClient> control_;
};

}  // namespace plat::cable
