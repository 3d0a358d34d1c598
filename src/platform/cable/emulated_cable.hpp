#pragma once
// A model of the link cable's chip with its two ends, answering vendor command blocks the
// way the link transport and the device update library expect: device info, speed, mode and
// gender registers, the poll states, the two packet queues, resend, HID reports, the flash
// bound bytes, plus fault injection and an observation log for tests.
//
// End i is the computer on side i. Each end is reached through a ScsiChannel opened by
// EmulatedCableDiscovery (in-process) or through the cable server's socket (other processes).
// All timing uses the injected clock. Thread-safe: any number of threads may drive both ends.
//
// Files: emulated_cable.cpp holds the chip (its state, plugging, the answer to each command);
// command_validation.cpp the blocks it accepts in strict mode; fault_table.cpp the choice of
// injected faults; emulated_cable_discovery.cpp the in-process discovery and channel.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cable/fault_table.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/result.hpp"
#include "platform/scsi/cable_ids.hpp"
#include "platform/scsi/device_discovery.hpp"
#include "platform/scsi/event_pump.hpp"
#include "platform/scsi/scsi_channel.hpp"

namespace plat::cable {

class EmulatedFlash;

inline constexpr size_t kWirePacketSize = 65536;
inline constexpr size_t kHeaderSize = 20;
inline constexpr size_t kPayloadSize = kWirePacketSize - kHeaderSize;  // 65,516
inline constexpr size_t kMaxPacketData = 65496;

struct EndConfig {
    std::string productName = "USB Link Cable";
    std::string blockDevice;          // empty: "sr<end>"
    bool mounted = true;
    uint16_t chipId = 0x2620;
    std::array<uint8_t, 6> version{0x00, 0x09, 0x00, 0x00, 0x00, 0x00};  // IC version 2
    uint8_t flashType = 0;
    uint8_t functionType = 0x00;      // bit 0: a multimedia keyboard (mouse reports carry report IDs)
    uint8_t norBound = 0xFF;
    uint8_t nandBound = 0x00;         // byte 481 of NAND init table copy 0
    uint8_t speedCode = 0x20;         // 0x00 is reported while this end's host is absent
    uint8_t modeByte = 0x17;
    uint8_t gender = 0;
    uint16_t silenceTimeoutMs = 3000; // host-status item 4
    Clock::duration serviceTime{};    // added to every command of this end

    // What a host reads from the function type: with a multimedia keyboard announced, the
    // type-1 reports it sends start with a report ID (1 mouse, 2 consumer).
    bool announcesMultimediaKeyboard() const { return (functionType & 0x01) != 0; }
};

enum class ResendPolicy : uint8_t {
    RequeueLastDelivered,  // the clean last-delivered packet returns to the queue head
    AskSender,             // the sender's next poll answers 9
};

struct CableConfig {
    uint16_t vendorId = kDefaultCableVendorId;
    uint16_t productId = kDefaultCableProductId;
    std::array<EndConfig, 2> ends{};
    ResendPolicy resend = ResendPolicy::RequeueLastDelivered;
    uint8_t absentState = 0;          // poll answer while the far host is absent: 0, 8 or 16
    bool strict = true;               // refuse malformed blocks and record malformed puts
    size_t window = 200;              // packets a queue holds
    size_t logLimit = 200000;         // command-log entries kept per end (oldest dropped)
    bool plugged[2] = {true, true};   // hosts attached at construction
    Clock* clock = nullptr;           // null: Clock::real()
};

enum class UnmountBehaviour : uint8_t { Succeed, Refuse, NoAnswer };

struct CommandRecord {
    Clock::time_point time;
    ScsiCdb cdb{};
    ScsiDirection direction = ScsiDirection::None;
    size_t length = 0;
    ScsiIoResult io = ScsiIoResult::Ok;
    uint8_t status = 0;
    uint8_t key = 0, asc = 0, ascq = 0;
};

struct HidRecord {
    int fromEnd = 0;
    uint8_t type = 0;  // 1, 2 or 3
    std::array<uint8_t, 12> report{};
};

struct ModeWrite {
    Clock::time_point time;
    int end = 0;
    uint8_t value = 0;
};

class HidSink;

class EmulatedCable {
public:
    explicit EmulatedCable(CableConfig config = {});
    ~EmulatedCable();
    EmulatedCable(const EmulatedCable&) = delete;
    EmulatedCable& operator=(const EmulatedCable&) = delete;

    Clock& clock() const { return *clock_; }
    const CableConfig& config() const { return config_; }

    // --- host side (used by the channels and discoveries) ---
    // One command from end `end` through the channel opened as `token`.
    ScsiOutcome execute(int end, uint64_t token, const ScsiCdb& cdb, ScsiDirection direction,
                        std::span<uint8_t> buffer, std::chrono::milliseconds timeout);
    // The end's device while its host is attached and the ids match.
    std::optional<CableDevice> device(int end, const CableMatch& match) const;
    Result<uint64_t> openExclusive(int end, const std::string& identity);
    void closeChannel(int end, uint64_t token);
    Result<void> unmount(int end, const std::string& identity, Clock::duration timeout);
    Result<void> mount(int end, const std::string& identity);
    // Arrivals and removals of the end's device; the snapshot and the subscription are atomic.
    std::optional<CableDevice> addListener(int end, const CableMatch& match, CableEventSink sink, uint64_t& id);
    void removeListener(uint64_t id);

    // --- the physical world ---
    void plug(int end);
    void unplug(int end);
    void powerLoss();                       // both ends vanish, chip state resets
    void silenceSoftware(int end, bool on); // end's link software stops counting as present
    void configure(int end, const std::function<void(EndConfig&)>& change);

    // --- faults ---
    void addFault(const Fault& fault);
    void clearFaults();
    void scriptPollState(int end, uint8_t state);  // answered at that end's next poll
    void setExclusiveBusy(int end, bool busy);
    void setUnmountBehaviour(int end, UnmountBehaviour behaviour);
    void freezePhy1(bool frozen);
    // Ends every fault wait (an unanswered unmount, a delayed or lost command) now and makes
    // later ones end at once: for a server shutting down.
    void abortWaits();

    // --- the computers ---
    // Where the HID reports that arrive at `end` go besides the log (hid_sink.hpp); null: none.
    void setHidSink(int end, std::shared_ptr<HidSink> sink);
    // --- the update side (emulated_flash.hpp): commands the flash claims never reach the link model ---
    void attachFlash(std::shared_ptr<EmulatedFlash> flash);
    // Power goes and comes back: both ends vanish, the flash boots from what it stores (its
    // drive and disc size rebuilt) and both ends come back, unless the firmware no longer boots.
    // False when the chip stays absent.
    bool powerCycle();

    // --- observation ---
    std::vector<CommandRecord> commandLog(int end) const;
    void clearLogs();
    size_t queueDepth(int towardEnd) const;
    std::vector<HidRecord> hidInput(int end) const;  // reports that arrived as input at `end`
    std::vector<ModeWrite> modeWrites() const;
    std::vector<std::string> strictViolations() const;
    bool overlapSeen() const;
    uint8_t modeByte(int end) const;
    bool mounted(int end) const;
    bool channelOpen(int end) const;
    uint64_t restarts(int end) const;

private:
    struct End;
    struct Pending;
    ScsiOutcome run(std::unique_lock<std::mutex>& lock, int end, const ScsiCdb& cdb, ScsiDirection dir,
                    std::span<uint8_t> buf, Pending& pending);
    uint8_t pollState(int x, uint16_t booking);
    bool softwarePresent(int end) const;
    void dropQueues();
    void detachHidSinks();  // the lock held
    void notify(int end, CableEventKind kind, const CableDevice& dev);
    CableDevice deviceLocked(int end) const;
    bool idsMatch(const CableMatch& m) const;
    void resetChip();
    std::optional<ScsiOutcome> flashCommand(std::unique_lock<std::mutex>& lock, int end, const ScsiCdb& cdb,
                                            ScsiDirection direction, std::span<uint8_t> buffer,
                                            std::chrono::milliseconds timeout, const Fault* fault);
    // Waits `d` with the lock released, ended early by abortWaits() or by `done`.
    void faultWait(std::unique_lock<std::mutex>& lock, Clock::duration d, const std::function<bool()>& done);

    CableConfig config_;
    Clock* clock_;
    mutable std::mutex mutex_;
    std::condition_variable waitCv_;   // fault waits; signalled on abortWaits, plug changes
    bool waitsAborted_ = false;
    std::unique_ptr<End> ends_[2];
    std::deque<std::vector<uint8_t>> queues_[2];  // queues_[i]: packets toward end i
    // Packet buffers a get let go of, reused by the next puts: a fresh 64 KiB buffer per
    // packet costs more in page faults than its copy.
    std::vector<std::vector<uint8_t>> spare_;
    FaultTable faults_;
    std::vector<ModeWrite> modeWrites_;
    std::vector<std::string> strict_;
    bool overlap_ = false;
    bool phy1Frozen_ = false;
    uint64_t nextToken_ = 1;
    uint64_t nextListener_ = 1;
    struct Listener {
        int end;
        CableMatch match;
        CableEventSink sink;
    };
    std::map<uint64_t, Listener> listeners_;
    std::shared_ptr<HidSink> hidSinks_[2];
    std::shared_ptr<EmulatedFlash> flash_;
};

// DeviceDiscovery for one end of an in-process cable.
class EmulatedCableDiscovery final : public DeviceDiscovery {
public:
    EmulatedCableDiscovery(std::shared_ptr<EmulatedCable> cable, int end);

    Result<std::vector<CableDevice>> enumerate(const CableMatch& match) override;
    Result<CableWatch> watch(const CableMatch& match, Callback callback) override;
    Result<void> unmount(const CableDevice& device, Clock::duration timeout) override;
    Result<void> mount(const CableDevice& device) override;
    Result<std::unique_ptr<ScsiChannel>> openExclusive(const CableDevice& device) override;

    int end() const { return end_; }

private:
    std::shared_ptr<EmulatedCable> cable_;
    int end_;
};

// Splits a device identity "cable:<end>:<plug>"; nullopt for anything else.
struct CableIdentity {
    int end = 0;
    uint64_t plug = 0;
};
std::optional<CableIdentity> parseCableIdentity(const std::string& identity);

}  // namespace plat::cable
