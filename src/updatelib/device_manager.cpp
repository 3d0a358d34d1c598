/*
 * Finds update cables through watches on vendor and product pairs, keeps a numbered list of them,
 * and runs flash updates for each on a thread of its own. A cable event enters through onEvent,
 * goes to the run loop when there is one, and ends in addDevice or removeDevice, which change the
 * list under devicesLock_. The manager's calls look an id up in that list and pass the work to the
 * QorDevice, which has its own mutex_. A device must be opened before an update starts; the update
 * closes it at its end, so another update needs another open. Notifications are posted with
 * neither lock held, so an observer may call back in.
 */
#include "updatelib/device_manager.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/cable/cable_client.hpp"
#include "platform/core/log.hpp"
#include "platform/scsi/linux_discovery.hpp"

namespace qorupdate {

namespace {

// The socket variable wins over "CableSocket" in the Info.plist. The end variable is read only
// once one of them has named a socket.
constexpr const char* kSocketVariable = "LINKDESK_CABLE_SOCKET";
constexpr const char* kEndVariable = "LINKDESK_CABLE_END";

// A missing or non-array value gives an empty list. Entries that are not whole numbers from 0 to
// 65535 are skipped, since the cast would wrap them: 65536 would turn into id 0.
std::vector<uint16_t> idList(const std::optional<plat::plist::Value>& v) {
    std::vector<uint16_t> out;
    if (!v) return out;
    if (const auto* a = v->get<plat::plist::Array>()) {
        for (const auto& x : *a) {
            if (auto n = x.asInt(); n && *n >= 0 && *n <= 0xFFFF) out.push_back(uint16_t(*n));
        }
    }
    return out;
}

// An empty environment variable counts as unset and falls through to the Info.plist; with no
// socket from either, the Linux discovery is used.
std::shared_ptr<plat::DeviceDiscovery> defaultDiscovery(const plat::plist::Value* info) {
    std::string socket;
    if (const char* env = std::getenv(kSocketVariable); env && *env) socket = env;
    else if (const auto* v = info ? info->find("CableSocket") : nullptr; v && v->asString()) socket = *v->asString();
    if (!socket.empty()) {
        int end = plat::cable::kAssignEnd;
        // Only the exact texts "0" and "1" choose an end. "10" fails the e[1] test and leaves
        // kAssignEnd, and an empty text stops at e[0], so nothing past its terminator is read.
        if (const char* e = std::getenv(kEndVariable); e && (e[0] == '0' || e[0] == '1') && !e[1]) end = e[0] - '0';
        return std::make_shared<plat::cable::CableSocketDiscovery>(socket, end);
    }
    return std::shared_ptr<plat::DeviceDiscovery>(plat::makeLinuxDiscovery());
}

}  // namespace

std::filesystem::path frameworkPath(const std::filesystem::path& folder) { return folder / "7351DUVAZ.framework"; }

// dladdr on this function's own address names the binary that contains it, wherever that was
// loaded from. Symbolic links are resolved so that the framework is sought beside the real file;
// if that fails, the name as loaded is used. The result is empty when dladdr finds nothing.
std::filesystem::path updateLibraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&updateLibraryFolder), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    auto p = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::filesystem::path(info.dli_fname).parent_path() : p.parent_path();
}

// ============================================================================ QorDevice

namespace {

// Joins an update thread, unless the caller is that thread: an observer of its last
// notification may start the next update or close the library from inside the handler.
void retireWorker(std::thread& worker) {
    // A thread never started, already joined or moved from is not joinable, and join() on it would
    // throw.
    if (!worker.joinable()) return;
    if (worker.get_id() == std::this_thread::get_id()) worker.detach();
    else worker.join();
}

}  // namespace

// The environment is kept as a reference to the manager's env_, so it must outlive the device.
// Only the ids are known here; a probe fills in the rest of the record.
QorDevice::QorDevice(uint32_t id, plat::CableDevice cable, std::shared_ptr<plat::DeviceDiscovery> discovery,
                     const UpdateEnv& env)
    : cable_(std::move(cable)), discovery_(std::move(discovery)), env_(env) {
    record_.id = id;
    record_.instanceID = std::to_string(id);
    record_.vid = cable_.vendorId;
    record_.pid = cable_.productId;
}

QorDevice::~QorDevice() { stopAndJoin(); }

bool QorDevice::busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

DeviceRecord QorDevice::record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

// Takes no lock itself: the caller must hold mutex_, which is not recursive. Numbers are written
// as decimal text, and each chip id byte becomes its own string, so 0xA5 is "165".
void QorDevice::fillInfo(plat::plist::Dict& info) const {
    const DeviceRecord& r = record_;
    info["Flash Type"] = std::to_string(r.flashType);
    info["DevID"] = r.instanceID;
    info["Serial Num"] = r.serial;
    plat::plist::Array chip;
    for (uint8_t b : r.chipId) chip.emplace_back(std::to_string(b));
    info["ChipID"] = std::move(chip);
    info["VenderID"] = std::to_string(r.vid);
    info["ProductID"] = std::to_string(r.pid);
    info["RMBlock count"] = std::to_string(r.removableBlocks);
    info["Firmware Version"] = std::to_string(r.fwVersion);
}

void QorDevice::getDevicesInfo(plat::plist::Dict& info) {
    std::lock_guard lock(mutex_);
    if (transporter_) {
        // Open or updating: probing now would take the update's transporter away. The
        // record of the last probe answers, and the device stays open.
        if (record_.probed) fillInfo(info);
        return;
    }
    // A closed device is probed through a temporary transporter. transporter_ stays null, so the
    // device does not count as open afterwards, and a failed probe leaves info as it was.
    QorTransporter t(discovery_, cable_, env_);
    if (t.getDeviceInfo(record_) == 0) fillInfo(info);
    t.closeDevice();
}

int QorDevice::openDevice() {
    std::lock_guard lock(mutex_);
    if (transporter_) return kApiOk;
    auto t = std::make_unique<QorTransporter>(discovery_, cable_, env_);
    if (const int r = t->openDevice(); r != 0) return r;
    // Stored only after the open succeeded, so a non-null transporter_ means an open device
    // throughout this class.
    transporter_ = std::move(t);
    return kApiOk;
}

int QorDevice::closeDevice() {
    std::lock_guard lock(mutex_);
    // A running update keeps its transporter; its thread closes the device when it ends.
    if (busy_ || !transporter_) return kApiOk;
    transporter_->closeDevice();
    transporter_.reset();
    return kApiOk;
}

int QorDevice::checkRemoteDev() {
    std::lock_guard lock(mutex_);
    if (!transporter_) return kApiNotOpen;
    if (busy_) return 1;  // nothing is sent while an update runs
    return transporter_->checkRemoteDev();
}

int QorDevice::updateIso(const std::string& path, bool alsoFirmware) { return startUpdate(true, path, alsoFirmware); }
int QorDevice::updateFW() { return startUpdate(false, {}, false); }

// The checks run on the caller's thread and the flashing on a new one, so kApiOk means started,
// not finished. Each refusal after the probe also closes the device, and the caller must open it
// again before another try.
int QorDevice::startUpdate(bool image, const std::string& path, bool alsoFirmware) {
    std::unique_lock lock(mutex_);
    if (!transporter_) return kApiNotOpen;
    if (busy_) return kApiBadArgument;
    retireWorker(worker_);  // the last update's thread has ended (or is posting its last notification)
    auto closeNow = [&](int result) {
        transporter_->closeDevice();
        transporter_.reset();
        return result;
    };
    // Probing again here makes the checks below, such as the one against cdromCapacity, use the
    // chip's present state and not an older record.
    const int probe = transporter_->getDeviceInfo(record_);
    // A record whose probe did not finish knows neither the tables nor the firmware.
    if (probe != 0 || !record_.probed) return closeNow(kApiBadArgument);
    if (!record_.chipSupported) return closeNow(kApiNoDevice);
    if (image) {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return closeNow(kApiBadImage);
        // For example, 5,000 bytes leave a remainder of 904 and are refused, while 4,096 bytes are
        // two blocks and pass if the capacity allows them.
        const uint64_t size = uint64_t(st.st_size);
        // CD images are whole 2,048-byte blocks; a partial last block would be dropped, an
        // empty image would leave an empty disc, and a lead-out past 255:59:74 cannot be told.
        if (size == 0 || size % 2048 != 0 || size > record_.cdromCapacity || size / 2048 > kMaxDiscBlocks)
            return closeNow(kApiBadImage);
        transporter_->setUpdateFilePath(path);
        transporter_->setUpdateFW(alsoFirmware);
    }
    // Set before the thread exists and while the lock is held. Otherwise a closeDevice() coming in
    // between could take the transporter away from the starting update.
    busy_ = true;
    worker_ = std::thread([this, image] {
        const Reporter reporter(env_, record_.instanceID);
        // The update runs without mutex_, so busy(), record() and requestStop() can still get the
        // lock while the flash is being written.
        const char* last = image ? updateIsoThread(reporter) : updateFWThread(reporter);
        {
            // The transporter and busy_ are cleared in one locked step, so no caller sees an idle
            // device that still holds the finished transporter. The lock ends before the
            // notification because an observer that reopens the device on this thread needs it.
            std::lock_guard lock(mutex_);
            transporter_->closeDevice();
            transporter_.reset();
            busy_ = false;
        }
        // The last notification comes after the device is closed and touches nothing of it
        // afterwards: its observer may open the device again or close the library.
        reporter.postNotification(last);
    });
    return kApiOk;
}

// Both run on the update thread; the transporter stays while busy_ is set and only this
// thread touches the record meanwhile. Each gives the notification that ends it.
const char* QorDevice::updateIsoThread(const Reporter& reporter) {
    QorTransporter& t = *transporter_;
    DeviceRecord& rec = record_;
    // The returned name is the same in all three branches: it marks the end of the task, not its
    // success. For an unknown flash type, kBurningFail goes out before it.
    if (rec.flashType == 1) {
        plat::log("QorDevice's updateIsoThread(...) - MSG: Flash type NAND!!!\n");
        t.updateNAND(rec, reporter);
    } else if (rec.flashType == 0) {
        plat::log("QorDevice's updateIsoThread(...) - MSG: Flash type NOR!!!\n");
        t.updateNor(rec, reporter);
    } else {
        plat::log("QorDevice's updateIsoThread(...) - MSG: Flash type unknown!!!\n");
        reporter.postNotification(note::kBurningFail);
    }
    return note::kBurningTaskFinished;
}

// Unlike the image update, the closing notification is chosen by the transporter's own result.
const char* QorDevice::updateFWThread(const Reporter& reporter) { return transporter_->updateNandFW(record_, reporter); }

void QorDevice::requestStop() {
    // The lock keeps the update thread from destroying the transporter during this call. On an
    // idle device the request does nothing.
    std::lock_guard lock(mutex_);
    if (busy_ && transporter_) transporter_->requestStop();
}

void QorDevice::stopAndJoin() {
    requestStop();
    std::thread worker;
    {
        // The thread object is moved out under the lock but joined after it is released: the
        // update thread needs mutex_ to finish, so joining with it held would deadlock. A second
        // call finds an empty thread and returns at once.
        std::lock_guard lock(mutex_);
        worker = std::move(worker_);
    }
    retireWorker(worker);
}

// ============================================================================ manager

std::unique_ptr<QorDeviceManager> QorDeviceManager::create(ManagerOptions o) {
    std::unique_ptr<QorDeviceManager> m(new QorDeviceManager());
    m->env_.clock = o.clock ? o.clock : &plat::Clock::real();
    m->env_.center = &plat::NotificationCenter::required(o.center, "QorDeviceManager");
    const auto folder = o.libraryFolder.empty() ? updateLibraryFolder() : o.libraryFolder;
    const auto framework = frameworkPath(folder);
    m->env_.resources = framework / "Resources";
    // A missing Info.plist is only logged. The id lists then stay empty, nothing is watched, and
    // the manager comes up without devices.
    if (auto plist = plat::plist::readFile(framework / "Info.plist")) m->infoPlist_ = std::move(*plist);
    else plat::log("Cannot find bundle");
    // On failure the half-built manager is destroyed here, which cancels the watches already made.
    if (!m->registerQorMatchingDeviceCallbackHandler(o.discovery)) return nullptr;
    return m;
}

std::optional<plat::plist::Value> QorDeviceManager::copyValueFromInfoPListForKey(const std::string& key) const {
    const plat::plist::Value* v = infoPlist_ ? infoPlist_->find(key) : nullptr;
    if (!v) return std::nullopt;
    return *v;
}

bool QorDeviceManager::registerQorMatchingDeviceCallbackHandler(std::shared_ptr<plat::DeviceDiscovery> discovery) {
    vendorIDs_ = idList(copyValueFromInfoPListForKey("idVendors"));
    productIDs_ = idList(copyValueFromInfoPListForKey("idProducts"));
    if (auto v = copyValueFromInfoPListForKey("productName"); v && v->asString()) customProductString_ = *v->asString();
    if (auto v = copyValueFromInfoPListForKey("productNames")) {
        if (const auto* a = v->get<plat::plist::Array>()) {
            for (const auto& x : *a) {
                if (x.asString()) productNames_.push_back(*x.asString());
            }
        }
    }
    if (productNames_.empty() && !customProductString_.empty()) productNames_ = {customProductString_};
    // Set before the first watch, since onEvent reads loop_ and may run on another thread as soon
    // as a watch exists.
    loop_ = plat::RunLoop::current();
    discovery_ = discovery ? std::move(discovery) : defaultDiscovery(infoPlist_ ? &*infoPlist_ : nullptr);
    if (!discovery_) return false;
    // One watch per pair: two vendors and three products make six. A pair listed twice does no
    // harm to the list, because addDevice refuses an identity it already holds.
    for (uint16_t vid : vendorIDs_) {
        for (uint16_t pid : productIDs_) {
            auto w = discovery_->watch(plat::CableMatch{vid, pid}, [this](const plat::CableEvent& e) { onEvent(e); });
            if (!w) return false;
            // The cables already present are taken now, before Qor_Initialize returns.
            AppearedNotificationHandler(w->present);
            watches_.push_back(std::move(w->subscription));
        }
    }
    return true;
}

QorDeviceManager::~QorDeviceManager() {
    alive_.reset();  // events still queued on the run loop find the manager gone
    for (auto& w : watches_) w->cancel();
    std::vector<std::shared_ptr<QorDevice>> all;
    {
        // The list is copied so that the joins run without devicesLock_; an observer on an update
        // thread may be calling a manager method that needs it.
        std::lock_guard lock(devicesLock_);
        all = devices_;
        all.insert(all.end(), removed_.begin(), removed_.end());
    }
    for (auto& d : all) d->stopAndJoin();
}

void QorDeviceManager::onEvent(const plat::CableEvent& e) {
    // The event is captured by value because the task may run after the caller's reference has
    // ended.
    auto handle = [this, e] {
        if (e.kind == plat::CableEventKind::Arrived) AppearedNotificationHandler({e.device});
        else DisappearedNotificationHandler({e.device.identity});
    };
    if (!loop_) return handle();
    std::weak_ptr<int> alive = alive_;
    loop_->post([alive, handle] {
        if (alive.lock()) handle();
    });
}

bool QorDeviceManager::isQorDevice(const std::string& productName) const {
    return std::find(productNames_.begin(), productNames_.end(), productName) != productNames_.end();
}

// The comparison is made at 32 bits, so an id above 0xFFFF matches nothing instead of being cut
// down to a listed one.
bool QorDeviceManager::isVenderSupport(uint32_t vendorId) const {
    return std::find(vendorIDs_.begin(), vendorIDs_.end(), vendorId) != vendorIDs_.end();
}

bool QorDeviceManager::isProductSupport(uint32_t productId) const {
    return std::find(productIDs_.begin(), productIDs_.end(), productId) != productIDs_.end();
}

bool QorDeviceManager::checkParents(const plat::CableDevice& device) const {
    return isVenderSupport(device.vendorId) && isProductSupport(device.productId);
}

void QorDeviceManager::sendNotification(const char* name) { env_.center->post(name, note::kTransporterObject); }

bool QorDeviceManager::addDevice(const plat::CableDevice& d) {
    // The identity is the key for spotting duplicates and for removal, so a cable without one is
    // refused.
    if (d.identity.empty() || !checkParents(d)) return false;
    std::lock_guard lock(devicesLock_);
    if (std::any_of(devices_.begin(), devices_.end(), [&](const auto& x) { return x->identity() == d.identity; }))
        return false;
    // The first id is 1. A cable unplugged and plugged in again becomes a new device with the next
    // id.
    devices_.push_back(std::make_shared<QorDevice>(++lastId_, d, discovery_, env_));
    return true;
}

void QorDeviceManager::AppearedNotificationHandler(const std::vector<plat::CableDevice>& devices) {
    bool added = false;
    // addDevice stands on the left of || so that it runs for each cable; the other way round, the
    // first success would skip the rest of the batch.
    for (const auto& d : devices) added = addDevice(d) || added;
    if (added) sendNotification(note::kDevicePlugin);
}

bool QorDeviceManager::removeDevice(const std::string& identity) {
    if (identity.empty()) return false;
    std::lock_guard lock(devicesLock_);
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& x) { return x->identity() == identity; });
    if (it == devices_.end()) return false;
    // Removed devices are kept whether busy or not. Dropping the last reference here would run the
    // destructor, which waits for the update thread while devicesLock_ is held.
    removed_.push_back(*it);
    devices_.erase(it);
    return true;
}

void QorDeviceManager::DisappearedNotificationHandler(const std::vector<std::string>& identities) {
    bool removed = false;
    for (const auto& identity : identities) removed = removeDevice(identity) || removed;
    if (removed) sendNotification(note::kDeviceUnplug);
}

// The shared pointer keeps a device usable after it is unplugged, but the device refers to the
// manager's env_, so it must not be used once the manager is gone.
std::shared_ptr<QorDevice> QorDeviceManager::getQorDevice(uint32_t id) const {
    std::lock_guard lock(devicesLock_);
    for (const auto& d : devices_) {
        if (d->id() == id) return d;
    }
    return nullptr;
}

std::vector<uint32_t> QorDeviceManager::deviceIds() const {
    std::lock_guard lock(devicesLock_);
    std::vector<uint32_t> ids;
    for (const auto& d : devices_) ids.push_back(d->id());
    return ids;
}

// Returns how many devices are registered but describes only the newest: with ids 1, 2 and 3 and 2
// unplugged, it returns 2 and fills in device 3. The probe runs after devicesLock_ is released, so
// a slow cable does not hold up the list.
int QorDeviceManager::getDevicesInfo(plat::plist::Dict* info) {
    if (!info) return kApiBadArgument;
    std::shared_ptr<QorDevice> latest;
    int count = 0;
    {
        std::lock_guard lock(devicesLock_);
        count = int(devices_.size());
        if (!devices_.empty()) latest = devices_.back();
    }
    // Ids only increase, so the latest registered device is the one the count named while
    // nothing had been removed.
    if (latest) latest->getDevicesInfo(*info);
    return count;
}

int QorDeviceManager::openQorDevice(uint32_t id) {
    auto d = getQorDevice(id);
    return d ? d->openDevice() : kApiNoDevice;
}

int QorDeviceManager::closeQorDevice(uint32_t id) {
    auto d = getQorDevice(id);
    return d ? d->closeDevice() : kApiNoDevice;
}

int QorDeviceManager::checkRemoteDev(uint32_t id) {
    plat::log("Qor_RemoteDevOn");
    auto d = getQorDevice(id);
    if (!d) return 1;
    // Anything but 0 becomes 1, so a device that is not open (-5) and one that is updating both
    // answer 1, as an unknown id does.
    return d->checkRemoteDev() == 0 ? 0 : 1;
}

int QorDeviceManager::updateIso(uint32_t id, const char* path, bool alsoFirmware) {
    // Checked first because building a std::string from null is undefined. A bad path therefore
    // gives kApiBadImage even when the id is unknown too.
    if (!path || !*path) return kApiBadImage;
    auto d = getQorDevice(id);
    return d ? d->updateIso(path, alsoFirmware) : kApiNoDevice;
}

int QorDeviceManager::updateFW(uint32_t id) {
    auto d = getQorDevice(id);
    if (!d) {
        plat::log("Get device error!!!");
        return kApiNoDevice;
    }
    return d->updateFW();
}

}  // namespace qorupdate
