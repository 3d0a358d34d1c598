// Cable discovery, exclusive access and the transporter's start-up and shut-down.

#include <filesystem>

#include "link/link_notifications.hpp"
#include "link/transporter.hpp"
#include "platform/core/log.hpp"
#include "platform/scsi/cable_ids.hpp"

namespace qor {

namespace {

std::optional<uint16_t> idFromPlist(const std::optional<plat::plist::Value>& plist, const char* key) {
    if (!plist) return std::nullopt;
    const plat::plist::Value* v = plist->find(key);
    if (!v) return std::nullopt;
    auto n = v->asInt();
    if (!n || *n < 0 || *n > 0xFFFF) return std::nullopt;
    return uint16_t(*n);
}

bool startStdThread(std::thread& thread, std::function<void()> body) {
    try {
        thread = std::thread(std::move(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

QorTransporter::QorTransporter(TransporterOptions options)
    : clock_(options.clock ? *options.clock : plat::Clock::real()),
      center_(plat::NotificationCenter::required(options.center, "QorTransporter")),
      discovery_(std::move(options.discovery)),
      startPollThread_(options.startPollThread),
      startThread_(options.startThread ? std::move(options.startThread) : startStdThread) {
    lastSent_.reserve(kWirePacketSize);

    if (!options.infoPlist) plat::log("Cannot find bundle");
    if (auto v = idFromPlist(options.infoPlist, "idVendor")) {
        vendorId_ = *v;
    } else {
        plat::log("Read vendorID from plist error!");
        vendorId_ = plat::kDefaultCableVendorId;
    }
    if (auto p = idFromPlist(options.infoPlist, "idProduct")) {
        productId_ = *p;
    } else {
        plat::log("Read productID from plist error!");
        productId_ = plat::kDefaultCableProductId;
    }
    notificationObject_ = std::to_string(vendorId_) + "/" + std::to_string(productId_);
    plat::logf("Notification Object: %s", notificationObject_.c_str());

    RegisterMatchingDeviceCallbackHandler();
    plat::log("HAS Reject function");
}

QorTransporter::~QorTransporter() {
    plat::log("QorTransporter deallocate");
    // Cancelling waits for a device callback that is running, so none reaches us after this;
    // it must happen before the lifecycle lock, which such a callback takes.
    if (subscription_) subscription_->cancel();
    std::lock_guard lock(lifecycle_);
    UnInitializeLocked();
    subscription_.reset();
    device_.reset();
}

void QorTransporter::post(const char* name) { center_.post(name, notificationObject_); }

std::string QorTransporter::productName() const {
    std::lock_guard lock(nameMutex_);
    return productName_;
}

std::string QorTransporter::devicePath() const {
    std::lock_guard lock(nameMutex_);
    return devicePath_;
}

void QorTransporter::ensureRegistered() { RegisterMatchingDeviceCallbackHandler(); }

void QorTransporter::RegisterMatchingDeviceCallbackHandler() {
    std::lock_guard lock(registerMutex_);
    if (registered_) return;
    plat::log("RegisterMatchingDeviceCallbackHandler");
    if (!discovery_) {
        plat::log("RegisterMatchingDeviceCallbackHandler: no device backend");
        return;
    }
    auto watch = discovery_->watch({vendorId_, productId_}, [this](const plat::CableEvent& e) { onDeviceEvent(e); });
    if (!watch) {
        plat::logf("RegisterMatchingDeviceCallbackHandler failed: %s", watch.error().message.c_str());
        return;
    }
    subscription_ = std::move(watch->subscription);
    for (const auto& d : watch->present) AppearedNotificationHandler(d);
    registered_ = true;
}

void QorTransporter::onDeviceEvent(const plat::CableEvent& e) {
    if (e.kind == plat::CableEventKind::Arrived) {
        AppearedNotificationHandler(e.device);
    } else {
        DisappearedNotificationHandler(e.device);
    }
}

bool QorTransporter::CheckParents(const plat::CableDevice& d) {
    plat::logf("CheckParents pid=%d, vid=%d with pid=%d, vid=%d", d.productId, d.vendorId, productId_, vendorId_);
    return d.productId == productId_ && d.vendorId == vendorId_;
}

void QorTransporter::AppearedNotificationHandler(const plat::CableDevice& d) {
    std::lock_guard lock(lifecycle_);
    if (!CheckParents(d)) return;
    if (devicePresent_ || device_) return;  // the first matching cable wins
    plat::logf("Found device. %s", d.productName.c_str());
    device_ = d;
    {
        std::lock_guard n(nameMutex_);
        productName_ = d.productName;
    }
    devicePresent_ = true;
}

void QorTransporter::setDeviceService(const plat::CableDevice& d) {
    std::lock_guard lock(lifecycle_);
    device_ = d;
    {
        std::lock_guard n(nameMutex_);
        productName_ = d.productName;
    }
    devicePresent_ = true;
}

plat::plist::Dict QorTransporter::QorMatching() const {
    plat::plist::Dict match;
    match["idProduct"] = int64_t(productId_);
    match["idVendor"] = int64_t(vendorId_);
    match["IOUserClientClass"] = std::string("IOUSBInterfaceUserClientV2");
    plat::plist::Dict dict;
    dict["IOPropertyMatch"] = plat::plist::Value(std::move(match));
    return dict;
}

void QorTransporter::DisappearedNotificationHandler(const plat::CableDevice& d) {
    {
        std::lock_guard lock(lifecycle_);
        // Matched by identity: another cable of the same model going away changes nothing.
        if (!device_ || device_->identity != d.identity) return;
        plat::logf("Device %s removed", device_->productName.c_str());
        releaseDeviceService();
        {
            std::lock_guard n(nameMutex_);
            productName_.clear();
        }
        plat::log("Device uninitialized successfully.");
    }
    // Posted after the teardown and with the lifecycle lock released, not before the
    // teardown: an observer that closes the link from the notice (Qor_Close waits for the
    // lifecycle lock) would otherwise deadlock against this very handler.
    post(Qor_NotifyDeviceUnplug);
    plat::log("Device Unplug Notification");
}

// Called with the lifecycle lock held; the caller posts the unplug notification after it.
void QorTransporter::releaseDeviceService() {
    plat::log("releaseDeviceService");
    devicePresent_ = false;
    UnInitializeLocked();
    device_.reset();
    plat::log("releaseDeviceService done");
}

bool QorTransporter::Initialize() {
    {
        std::lock_guard lock(lifecycle_);
        if (initialised_) return true;  // a second open while open must not start a second poll thread
        if (!openDevice()) return false;
    }
    // Exclusive access is held: the plug-in notice goes out now, before the queues are
    // readied and the poll thread starts, with the lifecycle lock released so that an
    // observer may call back into the link.
    post(Qor_NotifyDevicePlugin);
    {
        std::lock_guard lock(lifecycle_);
        if (!initialised_ || !runLoopStopped_ || pollThread_.joinable()) return initialised_;  // closed meanwhile
        remoteDevOnline_ = false;
        ResetRxQueue();
        ResetTxQueue();
        regTx_ = regRx_ = continueTx_ = 0;
        lastSent_.clear();
        if (!startPolling()) return false;
    }
    uint16_t bus = 0;
    if (GetPhysicalBusType(bus)) {
        const uint8_t local = uint8_t(bus >> 8);
        if (local == kSpeedFull) post(Qor_NotifyLocalFullSpeed);
        if (local == kSpeedHigh) post(Qor_NotifyLocalHighSpeed);
    }
    uint16_t version = 0;
    GetICVersion(version);
    plat::logf("chipID = %u %d", unsigned(chipId_), int(exclusive_));
    plat::log("Device Initialized successfully!!!");
    return true;
}

// Unmounts the volume and takes exclusive access. Lifecycle lock held.
bool QorTransporter::openDevice() {
    initialised_ = false;
    if (!device_ || !devicePresent_) {
        plat::log("No device");
        return false;
    }
    if (device_->blockDevice.empty()) {
        plat::log("Find device BSD name failed!");
        return false;
    }
    {
        std::error_code ec;
        const std::string slice = "/dev/" + device_->blockDevice + "s0";
        std::lock_guard n(nameMutex_);
        devicePath_ = std::filesystem::exists(slice, ec) ? slice : "/dev/" + device_->blockDevice;
        plat::logf("Initialize devPath=%s", devicePath_.c_str());
        plat::logf("%s", devicePath_.c_str());
    }
    remoteAppOnline_ = false;
    if (!UnmountMedia()) {
        plat::log("Unmount media failed!!!");
        return false;
    }
    plat::log("unmount media done!");
    if (!ObtainExclusive()) {
        plat::log("Initialize device failed!!! [ObtainExclusive failed]");
        MountMedia();
        return false;
    }
    plat::log("obtainExclusive done");
    // Marked open already here, before the queues exist: a close or an unplug that comes
    // while the plug-in notice is out then releases exclusive access and mounts the volume.
    initialised_ = true;
    return true;
}

// Starts the poll thread of an opened device. Lifecycle lock held.
bool QorTransporter::startPolling() {
    runLoopStopped_ = false;
    if (!startPollThread_) return true;
    if (startThread_(pollThread_, [this] { RunLoopFunction(); })) return true;
    plat::log("Create RunLoopFunctioon task failed!!!!");
    initialised_ = false;
    {
        // Exclusive access goes first: the volume is mounted back onto a free device.
        std::lock_guard s(scsiLock_);
        ReleaseExclusive();
    }
    MountMedia();
    DropQueues();
    runLoopStopped_ = true;
    return false;
}

bool QorTransporter::UnmountMedia() {
    if (devicePath().empty() || !device_ || !discovery_) return false;
    auto r = discovery_->unmount(*device_, kUnmountTimeout);
    if (!r) plat::logf("unmount: %s", r.error().message.c_str());
    return bool(r);
}

bool QorTransporter::MountMedia() {
    plat::log("MountMedia");
    if (devicePath().empty() || !device_ || !discovery_) {
        plat::log("No device path! MountMedia quit");
        return false;
    }
    if (auto r = discovery_->mount(*device_); !r) plat::logf("mount: %s", r.error().message.c_str());
    return true;
}

bool QorTransporter::ObtainExclusive() {
    if (!device_ || !discovery_) return false;
    auto ch = discovery_->openExclusive(*device_);
    if (!ch) {
        plat::logf("ObtainExclusive: %s", ch.error().message.c_str());
        return false;
    }
    std::lock_guard lock(scsiLock_);
    channel_ = std::move(*ch);
    exclusive_ = 1;
    return true;
}

// Called with the SCSI lock held.
bool QorTransporter::ReleaseExclusive() {
    plat::log("ReleaseExclusive start");
    if (!channel_ || !exclusive_) return false;
    channel_.reset();
    exclusive_ = 0;
    plat::log("ReleaseExclusive end");
    return true;
}

void QorTransporter::ResetTxQueue() {
    std::lock_guard lock(sendMutex_);
    sendQueue_.clear();
    sendQueueExists_ = true;
}

void QorTransporter::ResetRxQueue() {
    std::lock_guard lock(recvMutex_);
    recvQueue_.clear();
    recvQueueExists_ = true;
}

// After a teardown the queues are gone, so senders learn the link is closed (-4).
void QorTransporter::DropQueues() {
    {
        std::lock_guard lock(sendMutex_);
        sendQueue_.clear();
        sendQueueExists_ = false;
    }
    std::lock_guard lock(recvMutex_);
    recvQueue_.clear();
    recvQueueExists_ = false;
}

void QorTransporter::UnInitialize() {
    std::lock_guard lock(lifecycle_);
    UnInitializeLocked();
}

void QorTransporter::StopThread() {
    plat::log("stopThread start");
    // The poll loop looks at `initialised_` between turns and every wait in a turn is
    // bounded, so the join ends within one command time-out plus the retry budgets.
    wakePollThread();
    if (pollThread_.joinable()) pollThread_.join();
    runLoopStopped_ = true;
    plat::log("stopThread end");
}

void QorTransporter::UnInitializeLocked() {
    if (!initialised_) return;
    plat::log("Uninitialize start");
    initialised_ = false;
    StopThread();
    DropQueues();
    {
        std::lock_guard lock(scsiLock_);
        ReleaseExclusive();
    }
    if (devicePresent_) {
        MountMedia();
    } else {
        plat::log("No device. Will not mount the device back");
    }
    plat::log("Uninitialize done!");
}

int QorTransporter::FindAllDevices(plat::plist::Array& list) {
    auto entry = [this](const std::string& name) {
        plat::plist::Dict d;
        d[kDeviceProductName] = name;
        d[kDeviceProductId] = int64_t(productId_);
        d[kDeviceVendorId] = int64_t(vendorId_);
        return plat::plist::Value(std::move(d));
    };
    if (devicePresent_) {
        list.push_back(entry(productName()));
        return 1;
    }
    plat::log("FindAllDevices");
    if (!discovery_) {
        plat::log("FindAllDevices:IOMasterPort error!!");
        return int(list.size());
    }
    auto found = discovery_->enumerate({vendorId_, productId_});
    if (!found) {
        plat::log("FindAllDevices: IOServiceGetMatchingServices error!!");
        return int(list.size());
    }
    for (const auto& d : *found) {
        if (CheckParents(d)) list.push_back(entry(d.productName));
    }
    plat::logf("Find %d device", int(list.size()));
    return int(list.size());
}

bool QorTransporter::IsVanTrelDevice(uint8_t flashType) {
    if ((productId_ | 0x0002) != 0x8726) return false;
    if (flashType == 0xFF) GetFlashType(flashType);
    uint8_t bound = 0;
    if (flashType == 1) return NandDetectBound(bound) && bound == 0;
    if (flashType == 0) return NorDetectBound(bound) && bound == 0xFF;
    return false;
}

void QorTransporter::noteUsbRestart() {
    std::lock_guard lock(restartMutex_);
    lastUsbRestart_ = clock_.now();
}

std::optional<plat::Clock::time_point> QorTransporter::lastUsbRestart() const {
    std::lock_guard lock(restartMutex_);
    return lastUsbRestart_;
}

}  // namespace qor
