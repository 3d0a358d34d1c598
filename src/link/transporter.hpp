#pragma once
// QorTransporter: one cable session. It finds the cable's chip through a DeviceDiscovery,
// unmounts the cable's volume, takes exclusive access, runs the packet engine on its own
// poll thread and tears all of it down again. Every vendor command goes through the two
// executors under the SCSI lock, so exactly one command runs at a time per transporter.
//
// Locks, outermost first: lifecycle (Initialize, UnInitialize, the device callbacks,
// destruction) -> SCSI lock (one command, channel ownership) -> send queue / receive
// queue (appends and removals only; no device command and no notification runs inside
// them). Notifications are posted with no lock of the engine held, the unplug and plug-in
// notifications included (see link_notifications.hpp).
//
// The poll thread stops cooperatively: every wait inside it is bounded (one command
// time-out, the retry budgets, sleeps of at most 100 ms), and UnInitialize joins it
// before it takes the SCSI lock.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "link/vendor_command.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/notification_center.hpp"
#include "platform/core/plist.hpp"
#include "platform/scsi/device_discovery.hpp"

namespace qor {

inline constexpr size_t kWirePacketSize = 65536;
inline constexpr size_t kPacketHeaderSize = 20;
inline constexpr size_t kPayloadSize = kWirePacketSize - kPacketHeaderSize;  // 65,516
inline constexpr size_t kQueueLimit = 200;
inline constexpr uint16_t kDefaultMaxBooking = 100;
inline constexpr std::chrono::milliseconds kCommandTimeout{2000};
inline constexpr std::chrono::seconds kUnmountTimeout{20};

// Dictionary keys of a device-list entry.
inline constexpr const char* kDeviceProductName = "Device_Product_Name";
inline constexpr const char* kDeviceProductId = "Device_Product_ID";
inline constexpr const char* kDeviceVendorId = "Device_Vender_ID";

struct TransporterOptions {
    std::shared_ptr<plat::DeviceDiscovery> discovery;  // null: no device is ever found
    plat::NotificationCenter* center = nullptr;        // required
    plat::Clock* clock = nullptr;                      // null: the real clock
    // The library's Info.plist (keys idVendor, idProduct); nullopt: the bundle is missing.
    std::optional<plat::plist::Value> infoPlist;
    bool startPollThread = true;                       // tests drive poll turns by hand
    // Starts `thread` running `body`; false when no thread could be made. Null: std::thread.
    std::function<bool(std::thread& thread, std::function<void()> body)> startThread;
};

// The out values every executor fills for its caller (the caller presets qorResult to 1
// and the sense to zeros before each attempt).
struct ScsiCommandStatus {
    int ioReturn = 0;            // 0, or the negated errno of a failed task
    uint16_t qorResult = kResultNotRun;
    bool taskComplete = false;   // the service response "task complete"
    uint8_t taskStatus = 0;
    plat::ScsiSense sense{};
    size_t residual = 0;
    bool quiet = false;          // set by the caller: a failure is not logged (a repeated try)
};

class QorTransporter {
public:
    explicit QorTransporter(TransporterOptions options);
    ~QorTransporter();
    QorTransporter(const QorTransporter&) = delete;
    QorTransporter& operator=(const QorTransporter&) = delete;

    // --- executors and vendor commands ---
    bool SendSCSICommandSendData(const plat::ScsiCdb& cdb, std::span<const uint8_t> data, ScsiCommandStatus& st);
    bool SendSCSICommandReceiveData(const plat::ScsiCdb& cdb, std::span<uint8_t>* data, ScsiCommandStatus& st);
    uint16_t GetQorSenseKeyResult(const plat::ScsiSense& sense);

    bool GetFunctionType(uint8_t& type);
    bool GetSideType(uint8_t& side);
    bool GetFlashType(uint8_t& flash);
    bool GetICVersion(uint16_t& version);
    bool GetPhysicalBusType(uint16_t& busType);
    bool GetSpeedStatus(std::span<uint8_t, 64> block);
    bool USBRestart();
    bool NorDetectBound(uint8_t& bound);
    bool NandDetectBound(uint8_t& bound);
    bool ReadNanInitTable(uint8_t table, std::span<uint8_t, 512> out);
    bool ReadNorInitTable(uint32_t address, uint16_t sectors, std::span<uint8_t> out);
    bool GetRemoteHostStatus(uint16_t booking, std::array<uint8_t, 16>& reply);
    bool SetRemoteHostStatus(uint8_t item, uint16_t value);
    bool VerifyMPStatus(uint8_t& status);
    bool requestResendPacket();
    bool RejectRemoteTX();
    // type 1-3 with 12 report bytes; the link result code (0 sent).
    uint16_t sendHIDPacket(int type, std::span<const uint8_t, 12> report);
    bool GetDeviceMode(uint8_t& mode);
    bool SetDeviceMode(uint8_t mode);
    bool GetGenderStatus(uint8_t& gender);
    bool GetPHY1Alive(uint32_t& word);

    // --- discovery and lifecycle ---
    bool Initialize();
    // Subscribes to the cable's arrivals and removals when an earlier try failed (the cable
    // server had no free end, say); nothing when subscribed.
    void ensureRegistered();
    void UnInitialize();
    int FindAllDevices(plat::plist::Array& list);
    // Keeps `device` as the cable in use and marks it present, as a matched arrival does
    // but without the id check and without waiting for one.
    void setDeviceService(const plat::CableDevice& device);
    // The match a USB interface of the configured cable answers: { IOPropertyMatch =
    // { idProduct, idVendor, IOUserClientClass = "IOUSBInterfaceUserClientV2" } }.
    plat::plist::Dict QorMatching() const;
    bool IsVanTrelDevice(uint8_t flashType);

    bool isInitialised() const { return initialised_; }
    bool isDevicePresent() const { return devicePresent_; }
    bool isRegistered() const { return registered_; }
    uint32_t chipId() const { return chipId_; }
    uint16_t vendorId() const { return vendorId_; }
    uint16_t productId() const { return productId_; }
    const std::string& notificationObject() const { return notificationObject_; }
    std::string productName() const;
    std::string devicePath() const;
    plat::Clock& clock() const { return clock_; }

    void SetRemoteApStatus(bool on) { remoteAppOnline_ = on; }
    bool RemoteApStatus() const { return remoteAppOnline_; }
    void SetRemoteDevStatus(bool on) { remoteDevOnline_ = on; }
    bool RemoteDevStatus() const { return remoteDevOnline_; }

    // Polling pauses while a device-mode sequence runs. pausePolling() also waits, at most
    // `bound`, for a poll turn already under way to end, so that no packet command runs
    // between the sequence's writes; false when the turn outlasted the bound (polling stays
    // paused: the caller resumes it).
    bool pausePolling(plat::Clock::duration bound);
    void setPollEnabled(bool on);
    bool pollEnabled() const { return pollEnabled_; }

    // Time of the last successful USB restart (HID reports are dropped for 10 s after it).
    void noteUsbRestart();
    std::optional<plat::Clock::time_point> lastUsbRestart() const;

    // --- packet engine ---
    void ProcessIdleState();
    void processTransferState();
    // One receive turn of RegRx packets (GetData), after which ContinueTxCount starts again
    // at 0; the link result of the turn.
    uint16_t processReceiveState();
    // The pause of a poll state that moves nothing (500 microseconds).
    void processDummyState();
    uint16_t PutData(uint16_t& count);
    uint16_t GetData(uint16_t& count);
    bool HasXMLPackageToSend();
    int SendData(const uint8_t* payload);                 // 65,516 bytes read
    int ReceiveData(std::vector<uint8_t>& out);
    int GetSendBufferCount();
    void ClearRxQueue();
    void ClearTxQueue();

    uint16_t GetRegTx() const { return regTx_; }
    void SetRegTx(uint16_t v) { regTx_ = v; }
    uint16_t GetRegRx() const { return regRx_; }
    void SetRegRx(uint16_t v) { regRx_ = v; }
    uint16_t GetContinueTxCount() const { return continueTx_; }
    void SetContinueTxCount(uint16_t v) { continueTx_ = v; }
    uint16_t GetMaxBookingSize() const { return maxBooking_; }
    void SetMaxBookingSize(uint16_t v) { maxBooking_ = v; }
    bool hasLastSent() const { return !lastSent_.empty(); }
    size_t receiveQueueLength();

private:
    void RegisterMatchingDeviceCallbackHandler();
    void onDeviceEvent(const plat::CableEvent& event);
    void AppearedNotificationHandler(const plat::CableDevice& device);
    void DisappearedNotificationHandler(const plat::CableDevice& device);
    bool CheckParents(const plat::CableDevice& device);
    void releaseDeviceService();
    bool openDevice();
    bool startPolling();
    bool UnmountMedia();
    bool MountMedia();
    bool ObtainExclusive();
    bool ReleaseExclusive();
    void ResetRxQueue();
    void ResetTxQueue();
    void DropQueues();
    void UnInitializeLocked();
    void StopThread();
    void RunLoopFunction();
    // The pause of a poll turn with nothing to move: short right after traffic, backing off
    // to the long idle sleep. A packet queued for sending ends it at once.
    void idleWait();
    void noteTraffic();
    void wakePollThread();
    void offlineHandling();
    void post(const char* name);
    bool finishCommand(const plat::ScsiCdb& cdb, const plat::ScsiOutcome& o, ScsiCommandStatus& st);
    bool readDeviceInfo(std::span<uint8_t> reply);
    bool simpleCommand(std::initializer_list<uint8_t> head);
    bool readCommand(std::initializer_list<uint8_t> head, std::span<uint8_t> reply);
    uint16_t putPacket(std::span<const uint8_t> wire, bool quiet = false);
    uint16_t getPacket(std::span<uint8_t> wire, size_t& residual);
    bool stillRunning() const { return initialised_ && devicePresent_; }

    plat::Clock& clock_;
    plat::NotificationCenter& center_;
    std::shared_ptr<plat::DeviceDiscovery> discovery_;
    bool startPollThread_;
    std::function<bool(std::thread&, std::function<void()>)> startThread_;
    uint16_t vendorId_ = 0;
    uint16_t productId_ = 0;
    std::string notificationObject_;

    // lifecycle
    std::mutex registerMutex_;  // one subscription at a time; taken outside the lifecycle lock
    std::mutex lifecycle_;
    std::unique_ptr<plat::CableSubscription> subscription_;
    std::optional<plat::CableDevice> device_;   // the kept cable ("device service")
    mutable std::mutex nameMutex_;
    std::string productName_;
    std::string devicePath_;
    std::atomic<bool> devicePresent_{false};
    std::atomic<bool> initialised_{false};
    std::atomic<bool> registered_{false};
    std::atomic<bool> runLoopStopped_{true};
    std::thread pollThread_;

    // device commands
    std::mutex scsiLock_;
    std::unique_ptr<plat::ScsiChannel> channel_;
    std::atomic<uint8_t> exclusive_{0};
    std::atomic<bool> pollEnabled_{true};
    // The poll thread's turns and naps: a turn is under way while turnRunning_; a nap ends
    // early when wakeRequested_ is set.
    std::mutex pollMutex_;
    std::condition_variable pollCv_;
    bool turnRunning_ = false;
    bool wakeRequested_ = false;
    plat::Clock::time_point lastTraffic_{};      // poll thread only
    plat::Clock::duration nextNap_{};            // poll thread only
    std::atomic<uint32_t> chipId_{0};
    mutable std::mutex restartMutex_;
    std::optional<plat::Clock::time_point> lastUsbRestart_;

    // packet engine: queues under their own mutex; the rest belongs to the poll thread
    std::mutex sendMutex_;
    std::deque<std::vector<uint8_t>> sendQueue_;  // whole wire packets
    bool sendQueueExists_ = false;
    std::mutex recvMutex_;
    std::deque<std::vector<uint8_t>> recvQueue_;  // payloads
    bool recvQueueExists_ = false;
    std::vector<uint8_t> lastSent_;
    // Packet buffers let go of (a replaced last-sent packet; the buffer a reader hands in to
    // ReceiveData), each under its queue's mutex, reused for the next packets: a fresh
    // 64 KiB buffer per packet costs more in page faults than the copy into it.
    std::vector<std::vector<uint8_t>> spareSend_;
    std::vector<std::vector<uint8_t>> spareRecv_;
    uint16_t regTx_ = 0;
    uint16_t regRx_ = 0;
    uint16_t continueTx_ = 0;
    uint16_t maxBooking_ = kDefaultMaxBooking;
    std::atomic<bool> remoteAppOnline_{false};
    std::atomic<bool> remoteDevOnline_{false};
};

}  // namespace qor
