#pragma once
// What the library knows about one chip: the fields the probe fills and the update engines
// read, plus the way an engine reports progress (update notifications with "deviceID").

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/core/clock.hpp"
#include "platform/core/notification_center.hpp"
#include "updatelib/disc_layout.hpp"

namespace qorupdate {

// Update notification names.
namespace note {
inline constexpr const char* kBackupProgress = "backupProgress";
inline constexpr const char* kEraseData = "eraseData";
inline constexpr const char* kEraseDataFail = "eraseDataFail";
inline constexpr const char* kDataBurningProgress = "dataBurningProgress";
inline constexpr const char* kBurningFail = "burningFail";
inline constexpr const char* kFixVLTable = "fixVLTable";
inline constexpr const char* kFixVLTableComplete = "fixVLTableComplete";
inline constexpr const char* kFixVLTableFail = "fixVLTableFail";
inline constexpr const char* kBurningTaskFinished = "burningTaskFinished";
inline constexpr const char* kCheckFWVersion = "CheckFWVersion";
inline constexpr const char* kVerifyFWData = "VerifyFWData";
inline constexpr const char* kVerifyFWSector = "VerifyFWSector";
inline constexpr const char* kWriteFWData = "WriteFWData";
inline constexpr const char* kBurnFWComplete = "BurnFWComplete";
inline constexpr const char* kBurnFWCancel = "BurnFWCancel";
inline constexpr const char* kBurnFWFail = "BurnFWFail";
inline constexpr const char* kReadCompareData = "readCompareData";  // nothing here posts it
// Device notifications (object "QorTransporter").
inline constexpr const char* kDevicePlugin = "Qor_NotifyDevicePlugin";
inline constexpr const char* kDeviceUnplug = "Qor_NotifyDeviceUnplug";
inline constexpr const char* kLocalFullSpeed = "Qor_NotifyLocalFullSpeed";
inline constexpr const char* kLocalHighSpeed = "Qor_NotifyLocalHighSpeed";
inline constexpr const char* kBurnerObject = "com.qor.UT.Burner";
inline constexpr const char* kTransporterObject = "QorTransporter";
}  // namespace note

// What every engine needs from its surroundings.
struct UpdateEnv {
    plat::Clock* clock = nullptr;
    plat::NotificationCenter* center = nullptr;
    std::filesystem::path resources;  // the framework's resource folder
};

// One chip's record (a QorDevice's fields; the names the chip's documentation uses are given
// beside each, where they differ).
struct DeviceRecord {
    uint32_t id = 0;
    std::string instanceID;  // the id in decimal text
    uint32_t chipType = 0;                  // m_dwHwChipType
    std::array<uint8_t, 1024> initTable{};  // m_byInitTable: copies 0 and 1
    std::string serial;                     // _strSerialNumber (at most 17 characters)
    std::array<uint8_t, 12> chipId{};       // _aryChipId
    uint16_t chipVersion = 0;               // m_wChipVer
    uint8_t flashType = 0xFF;               // m_FlashType: 0 NOR, 1 NAND
    uint8_t nandTypeCode = 0;               // m_NandFlashType: 0, 8 or 10; recorded only
    uint32_t removableBlocks = 0;           // _RMBlockCount
    uint64_t cdromCapacity = 0;
    uint8_t year = 0, month = 0, day = 0;   // byYear, byMonth, byDay
    bool chipSupported = false;             // isChipSupport
    uint32_t fwVersion = 0;                 // _FWVersion
    std::array<uint8_t, 16384> fwData{};    // _FWData
    std::array<uint8_t, 512> fct{}, lbt{};  // _7351FCT, _7351LBT
    uint32_t vid = 0, pid = 0;              // _vid, _pid
    bool probed = false;  // a probe ran to its end

    InitTableView copy(size_t i) { return InitTableView(std::span<uint8_t, 512>(initTable.data() + 512 * i, 512)); }
};

// Posts update notifications for one device: "deviceID" always, "progressValue" when given.
class Reporter {
public:
    Reporter(const UpdateEnv& env, std::string deviceId) : env_(env), id_(std::move(deviceId)) {}
    void postNotification(const char* name) const;
    void progress(const char* name, int percent) const;
    const UpdateEnv& env() const { return env_; }

private:
    const UpdateEnv& env_;
    std::string id_;
};

}  // namespace qorupdate
