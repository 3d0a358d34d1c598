#pragma once
// The update library's connection to one chip (distinct from the link transport's class of
// the same name, which lives in another namespace and library): exclusive access, the two
// executors, the probe and the update engines (NOR image, NAND image, NAND firmware).
//
// One mutex serialises the commands of a transporter. The engines run on the owning
// device's update thread; `requestStop()` makes an engine give up at its next safe point,
// which is always before the first command that changes the flash.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/scsi/device_discovery.hpp"
#include "updatelib/device_record.hpp"
#include "updatelib/flash_tables.hpp"
#include "updatelib/update_command.hpp"

namespace qorupdate {

inline constexpr std::chrono::milliseconds kCommandTimeout{10000};
inline constexpr size_t kSramBytes = 8192;

class QorTransporter {
public:
    QorTransporter(std::shared_ptr<plat::DeviceDiscovery> discovery, plat::CableDevice device, const UpdateEnv& env);
    ~QorTransporter();

    // --- executors: the result code of the command (0 success) ---
    uint16_t send(const Command& c, std::span<const uint8_t> data = {});
    // Data-in: the reply reaches `out` only when the command succeeded; a sector, table,
    // SRAM or CD read that comes back short fails with kFailed.
    uint16_t receive(const Command& c, std::span<uint8_t> out);

    // --- lifecycle (update API results: 0 or -2) ---
    int openDevice();   // unmount, exclusive access, speed notification
    int closeDevice();  // releases exclusive access; the volume stays unmounted
    int getDeviceInfo(DeviceRecord& dev);  // the probe: 0 at once when already open
    // The cable's volume unmounted (0, else -2); exclusive use of its command node taken and
    // given back. Open and the probe take it; close gives it back.
    int unmountMedia();
    bool obtainExclusive();
    void releaseExclusive();
    bool isOpen() const { return open_; }
    bool isExclusiveAccess() const { return channel_ != nullptr; }
    // The other computer: 0 none (state 0 or 8), 1 present, -2 unreadable. Manager, device,
    // transporter and tool each have a check of this name; this one reads the chip.
    int checkRemoteDev();
    // Local speed code << 8 | remote; 0 on failure.
    uint16_t getPhysicalBusType();

    void setUpdateFilePath(std::string path) { path_ = std::move(path); }
    void setUpdateFW(bool on) { updateFW_ = on; }
    void requestStop() { stop_ = true; }
    bool stopRequested() const { return stop_; }

    // --- standard commands nothing in the update paths needs ---
    uint16_t sysWriteBlock(uint32_t sector, std::span<const uint8_t> data, uint16_t blocks);
    uint16_t sysTurnOffLedD();
    // READ CAPACITY(10): the last block's address and the block length.
    uint16_t sysReadCapacityBlockCount(uint32_t& lastBlock, uint32_t& blockBytes);

    // --- identification ---
    // F0 00 00 into a 12-byte reply; a failure without sense (4) is reported as 0x1B.
    uint16_t qorGetChipIdF000D(std::span<uint8_t, 12> reply);
    // 0 for the tape-out date 08/06/13, 1 for 08/08/22, 2 for any other; -1 when no chip id
    // reply can be read (F0 00 00, then C0 00 00).
    int qorVerifyChipVersion();
    bool getChipInfo(DeviceRecord& dev);
    bool getFlashInfo(DeviceRecord& dev);
    bool getNandFlashInfo(DeviceRecord& dev);
    uint16_t getInitTable(DeviceRecord& dev, std::span<uint8_t, 1024> out);
    // Both init table copies, once the chip says its table is valid (19 when not).
    uint16_t readITB(std::span<uint8_t, 1024> out, bool nor);
    bool detectFlashInfo();
    const NorInfo& norInfo() const { return nor_; }

    // --- engines ---
    void updateNor(DeviceRecord& dev, const Reporter& r);
    void updateNAND(DeviceRecord& dev, const Reporter& r);
    // Returns the outcome notification (BurnFWComplete, BurnFWCancel or BurnFWFail), which
    // the caller posts once the device is closed.
    const char* updateNandFW(DeviceRecord& dev, const Reporter& r);

    // Steps used by the engines and their tests.
    bool backupFlashImage(const Reporter& r);
    bool updateISOFile(const std::vector<uint8_t>& image);
    // Init table copy 0 of the NOR copy: every CD entry sized for the image, then its checksum.
    void updateToc(uint64_t imageBytes);
    void doCheckSumForNor();
    bool updateFWCode(const DeviceRecord& dev);
    bool k4616ChipFWCode(uint32_t kb);
    bool eraseNorFlash(const Reporter& r);
    bool writeFwImageToFlash(const Reporter& r);
    // Not on the update path: writes only the image part (from 0x20000) of the backed-up
    // flash in bursts, then compares the whole flash with the copy.
    bool writeISOToBlock(const Reporter& r);
    // Waits 2 s, reads the flash back a sector at a time (5 ms apart) with readCompareData
    // progress; burningFail on a read failure or a difference.
    bool compare(const Reporter& r);
    uint16_t writeITB(DeviceRecord& dev);
    uint16_t resetPWTable();
    uint16_t writeISO(std::span<const uint8_t> image, const Reporter& r);
    // Not on the update path: the image in WRITE(10) commands of 128 blocks, no read-back.
    uint16_t writeISONew(std::span<const uint8_t> image, const Reporter& r);
    // Every CD entry gets the image's size in sectors, each logged; then the checksum.
    static void fixITB_TOC(InitTableView t, uint64_t imageBytes);
    uint16_t brek_Write_not_Compare(uint32_t firstBlock, std::span<const uint8_t> data, uint16_t blocks);
    uint16_t settingVLTable(uint64_t fileSize, const Reporter& r);
    bool burn7381FW(DeviceRecord& dev, const Reporter& r);
    uint16_t o_nan_brek_verifyCeBus(unsigned chip, uint32_t block);
    const std::vector<uint8_t>& norImage() const { return image_; }

private:
    void sleep(std::chrono::milliseconds d);
    InitTableView norInitTable();
    uint16_t set51Clock();
    // Writes sectors [first, end) of the NOR copy in bursts; burningFail on a failed burst.
    bool writeNorBursts(uint32_t first, uint32_t end, const Reporter& r);

    std::shared_ptr<plat::DeviceDiscovery> discovery_;
    plat::CableDevice device_;
    const UpdateEnv& env_;
    std::mutex commandMutex_;
    std::unique_ptr<plat::ScsiChannel> channel_;
    bool open_ = false;
    std::string path_;
    bool updateFW_ = false;
    std::atomic<bool> stop_{false};
    NorInfo nor_;
    std::vector<uint8_t> image_;  // the whole NOR flash during a NOR update
    std::vector<uint8_t> scratch_;  // data-in replies, before they reach the caller
    std::vector<uint8_t> readBack_;  // a chunk read back for comparison
    QorFlashTable flashTable_;
    uint32_t chipType_ = 0;
};

// Timer reload of the chip's 8051 for a count and a mode byte.
uint16_t countHwInterrupt(unsigned count, uint8_t mode);
// The required firmware version and resource name for a chip version and flash type.
uint32_t requiredFirmwareVersion(unsigned chipVersion, unsigned flashType);
std::string firmwareResourceName(unsigned chipVersion, unsigned flashType);  // "M42S01_110418_A2.741"
// "First six hex characters as decimal": 0x110420 -> 110420.
uint32_t deviceFirmwareNumber(uint32_t version);

}  // namespace qorupdate
