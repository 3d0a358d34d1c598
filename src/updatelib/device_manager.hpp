#pragma once
// The registry of update-capable cables and the operations the exported functions offer.
// One QorDeviceManager per Qor_Initialize (the flat functions act on a default one; tests
// make as many as they like). Devices are found through a DeviceDiscovery watch on every
// (vendor, product) pair of the framework's Info.plist; ids only ever increase, so an id
// never names another cable than the one it was given to.
//
// A device with an update running is "busy": nothing else drives its transporter until the
// update thread ends (it then closes the device itself). Update threads are joinable and
// owned by their device; Uninitialize asks them to stop and joins them.
//
// Plug and unplug events (and Qor_NotifyDevicePlugin / Qor_NotifyDeviceUnplug) are handled on
// the plat::RunLoop that runs on the thread that created the manager (Qor_Initialize). A
// thread without such a loop (the update tool's Qt main thread, for one) has them handled on
// the discovery's own thread; callers then move the notifications to their thread.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/plist.hpp"
#include "platform/scsi/device_discovery.hpp"
#include "platform/core/run_loop.hpp"
#include "updatelib/device_record.hpp"
#include "updatelib/resources.hpp"
#include "updatelib/transporter.hpp"

namespace qorupdate {

// Update API results.
enum : int {
    kApiOk = 0,
    kApiCreateFailed = -1,
    kApiBadArgument = -2,
    kApiNotOpen = -5,
    kApiNotInitialized = -6,
    kApiNoDevice = -7,
    kApiBadImage = -11,
};

class QorDevice {
public:
    QorDevice(uint32_t id, plat::CableDevice cable, std::shared_ptr<plat::DeviceDiscovery> discovery, const UpdateEnv& env);
    ~QorDevice();

    uint32_t id() const { return record_.id; }
    const std::string& identity() const { return cable_.identity; }

    // Fills the eight keys; probes the chip unless the device is open (then the record speaks).
    void getDevicesInfo(plat::plist::Dict& info);
    int openDevice();
    int closeDevice();
    int checkRemoteDev();
    int updateIso(const std::string& path, bool alsoFirmware);
    int updateFW();
    bool busy() const;
    // Asks a running update to stop at its next safe point (before the first command that
    // changes the flash; later it runs to its end).
    void requestStop();
    // requestStop(), then waits for the update thread.
    void stopAndJoin();
    DeviceRecord record() const;

private:
    int startUpdate(bool image, const std::string& path, bool alsoFirmware);
    const char* updateIsoThread(const Reporter& reporter);
    const char* updateFWThread(const Reporter& reporter);
    void fillInfo(plat::plist::Dict& info) const;

    plat::CableDevice cable_;
    std::shared_ptr<plat::DeviceDiscovery> discovery_;
    const UpdateEnv& env_;
    mutable std::mutex mutex_;
    DeviceRecord record_;
    std::unique_ptr<QorTransporter> transporter_;
    std::thread worker_;
    bool busy_ = false;
};

struct ManagerOptions {
    std::shared_ptr<plat::DeviceDiscovery> discovery;  // null: the backend the Info.plist or environment names
    plat::Clock* clock = nullptr;                     // null: the real clock
    plat::NotificationCenter* center = nullptr;       // required
    // The folder holding "7351DUVAZ.framework"; empty: the library's own folder (dladdr).
    std::filesystem::path libraryFolder;
};

class QorDeviceManager {
public:
    // Nullptr when the manager cannot be made (no discovery, or the watch failed).
    static std::unique_ptr<QorDeviceManager> create(ManagerOptions options);
    ~QorDeviceManager();

    int getDevicesInfo(plat::plist::Dict* info);
    int openQorDevice(uint32_t id);
    int closeQorDevice(uint32_t id);
    int checkRemoteDev(uint32_t id);  // 0 no host, else 1
    int updateIso(uint32_t id, const char* path, bool alsoFirmware);
    int updateFW(uint32_t id);

    std::vector<uint32_t> deviceIds() const;
    std::shared_ptr<QorDevice> getQorDevice(uint32_t id) const;

    // Whether a product name is one of the cable maker's: the framework's Info.plist
    // "productNames" (an array of strings), else its "productName" alone. Nothing calls it.
    bool isQorDevice(const std::string& productName) const;
    // Packs the SRAM code resources into "OFC.ofi" (resources.hpp). Nothing calls it: it
    // removes the single files, so it runs only on a copy of the resources.
    bool firmwareImageFileSeralize() const { return qorupdate::firmwareImageFileSeralize(env_.resources); }

    // Whether a USB vendor / product id is in the framework's Info.plist list ("idVendors",
    // "idProducts"); a device is taken only when its USB interface has both (checkParents).
    bool isVenderSupport(uint32_t vendorId) const;
    bool isProductSupport(uint32_t productId) const;
    bool checkParents(const plat::CableDevice& device) const;

private:
    QorDeviceManager() = default;
    // A copy of a value of the framework's Info.plist; nullopt when it or the key is missing.
    std::optional<plat::plist::Value> copyValueFromInfoPListForKey(const std::string& key) const;
    // Reads the id lists and product names, then watches every (vendor, product) pair on the
    // given discovery (null: the one the Info.plist or the environment names). False when
    // there is no discovery or a watch failed.
    bool registerQorMatchingDeviceCallbackHandler(std::shared_ptr<plat::DeviceDiscovery> discovery);
    // One batch of arrived devices: each is added (a new id) unless known or not the cable's;
    // one Qor_NotifyDevicePlugin when any was.
    void AppearedNotificationHandler(const std::vector<plat::CableDevice>& devices);
    // One batch of removed identities; one Qor_NotifyDeviceUnplug when any was registered.
    void DisappearedNotificationHandler(const std::vector<std::string>& identities);
    bool addDevice(const plat::CableDevice& device);
    bool removeDevice(const std::string& identity);
    // Posts a device notification (object "QorTransporter", no user info).
    void sendNotification(const char* name);
    void onEvent(const plat::CableEvent& e);

    UpdateEnv env_;
    std::optional<plat::plist::Value> infoPlist_;
    std::shared_ptr<plat::DeviceDiscovery> discovery_;
    std::vector<uint16_t> vendorIDs_, productIDs_;
    std::string customProductString_;
    std::vector<std::string> productNames_;
    plat::RunLoop* loop_ = nullptr;                      // where events are handled, when there is one
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted events check it
    mutable std::mutex devicesLock_;
    std::vector<std::shared_ptr<QorDevice>> devices_;
    std::vector<std::shared_ptr<QorDevice>> removed_;  // unplugged while updating: joined at the end
    uint32_t lastId_ = 0;
    std::vector<std::unique_ptr<plat::CableSubscription>> watches_;
};

// "<folder>/7351DUVAZ.framework" and its Info.plist.
std::filesystem::path frameworkPath(const std::filesystem::path& libraryFolder);
std::filesystem::path updateLibraryFolder();

}  // namespace qorupdate
