// The NOR whole-image update: back the flash up, patch the image, the init table and (on
// request) newer firmware into the copy, load the erase/program code into SRAM, erase the
// chips and write the copy back in bursts.

#include <algorithm>
#include <fstream>

#include "platform/core/log.hpp"
#include "updatelib/resources.hpp"
#include "updatelib/transporter.hpp"

namespace qorupdate {

namespace {

// Sector 256 at 512 bytes each. The image is copied from here on, so it cannot touch the firmware
// at byte 0 or the init table at kInitAt.
constexpr size_t kImageAt = 0x20000;
// Byte 16,384 is sector 32, where readITB also reads a NOR device's table; the two places must
// stay in step.
constexpr size_t kInitAt = 0x4000;
// Must not exceed kInitAt: updateFWCode copies the code to byte 0 of the copy, and 8,192 bytes end
// before the table at 16,384.
constexpr size_t kFirmwareMax = 8192;
constexpr unsigned kErasePolls = 250;

}  // namespace

// For mode 14 the table entry is 1,000, so counts 1 and 5 give 65,536 - 1,000 = 64,536 and 65,536
// - 5,000 = 60,536. The callers here ignore the result, so a refusal does not stop an update.
uint16_t QorTransporter::set51Clock() {
    return send(cmd::set51Clock(14, countHwInterrupt(1, 14), countHwInterrupt(5, 14)));
}

// Patches are made to image_ in memory, so a failure before the erase leaves the flash contents as
// they were. The order matters: detectFlashInfo fills nor_, backupFlashImage sizes image_ from it,
// and the patch steps need that full copy because the final write covers the whole flash.
void QorTransporter::updateNor(DeviceRecord& dev, const Reporter& r) {
    plat::logf("updateNor strFilePath=%s", path_.c_str());
    auto fail = [&](const char* why) {
        plat::log(why);
        r.postNotification(note::kBurningFail);
    };
    if (!detectFlashInfo()) return fail("Update stop: detect flash info failed!!");
    if (!backupFlashImage(r)) return fail("Update stop: backup flash image failed!!");
    set51Clock();
    if (path_.empty()) {
        plat::log("No update file path!!");
        return fail("Update stop: update ISO file failed!!");
    }
    // The image is read against the room the flash has for it; the bytes read are what is
    // checked, whatever the size was when the update was accepted.
    const uint64_t room = image_.size() > kImageAt ? image_.size() - kImageAt : 0;
    // A file over the limit is refused, not cut. For a 4,096 KB flash the room is 4,194,304 -
    // 131,072 = 4,063,232 bytes, unless cdromCapacity is smaller.
    auto file = readResource(path_, std::min<uint64_t>(room, dev.cdromCapacity));
    if (!file) plat::log("Read ISO file failed!!");
    if (!file || !updateISOFile(*file)) return fail("Update stop: update ISO file failed!!");
    if (updateFW_ && !updateFWCode(dev)) return fail("Update stop: update FW code failed!!");
    // The last place where this method gives way to a stop: once the erase starts, the old
    // contents exist only in image_, so the write has to follow.
    if (stopRequested()) return fail("Update stop: the library is closing");
    // Does not go through fail, because eraseNorFlash posts its own failure and a second
    // notification would follow.
    if (!eraseNorFlash(r)) {
        plat::log("Update stop: erase NOR flash failed!!");
        return;
    }
    sleep(std::chrono::seconds(1));
    if (!writeFwImageToFlash(r)) plat::log("Update stop: write FW image to flash failed!!");
}

// Needs nor_.totalKB; 1,024 KB means 2,048 single-sector reads. The first failed read gives up
// with image_ partly filled, and a size of zero counts as failure, so an empty copy never passes
// for a backup.
bool QorTransporter::backupFlashImage(const Reporter& r) {
    plat::log("Enter into QorTransporter's backupFlashImage(...)\n");
    const uint32_t sectors = nor_.totalKB * 2;
    image_.assign(size_t(nor_.totalKB) * 1024, 0);
    int last = -1;
    for (uint32_t i = 0; i < sectors; ++i) {
        if (receive(cmd::norReadSectors(i, 1), std::span<uint8_t>(image_).subspan(size_t(i) * 512, 512)) != kOk) return false;
        const int percent = int(100ull * (i + 1) / sectors);
        // Posts only when the whole percentage changes: of 2,048 sectors, numbers 0 to 19 give 0
        // and number 20 gives 2,100 / 2,048 = 1. Starting last at -1 lets the first 0 through.
        if (percent != last) {
            last = percent;
            plat::logf("Progress %d", percent);
            r.progress(note::kBackupProgress, percent);
        }
    }
    return sectors > 0;
}

bool QorTransporter::updateISOFile(const std::vector<uint8_t>& file) {
    plat::log("Enter into QorTransporter's updateISOFile(...)\n");
    // The first test keeps the init table inside the copy, which norInitTable relies on without
    // checking. Where the image is shorter than the area, the bytes after it stay as the backup
    // read them.
    if (image_.size() < kInitAt + 1024 || kImageAt + file.size() > image_.size()) return false;
    std::copy(file.begin(), file.end(), image_.begin() + kImageAt);
    updateToc(file.size());
    return true;
}

// The view works directly on image_, so changes made through it are written to flash later. It
// must not be kept across a new assignment to image_.
InitTableView QorTransporter::norInitTable() {
    return InitTableView(std::span<uint8_t, 512>(image_.data() + kInitAt, 512));
}

void QorTransporter::updateToc(uint64_t imageBytes) {
    plat::log("Enter into QorTransporter's updateToc(...)\n");
    norInitTable().setCdSizes(imageBytes);
    doCheckSumForNor();
}

// The copy's checksum over its new sizes (setCdSizes already leaves it right; the step
// stays so a table changed by other means is sealed here too).
void QorTransporter::doCheckSumForNor() { norInitTable().doCheckSum(); }

bool QorTransporter::updateFWCode(const DeviceRecord& dev) {
    const std::string name = norResourceName(nor_.chipKB[0]);
    if (name.empty()) return false;
    // The record's type: this transporter was opened for the update and never probed the
    // chip itself (the probe ran on its own transporter when the device was listed).
    const std::string ext = (dev.chipType == 0x7352 || dev.chipType == 0x7353) ? "741" : "7H1";
    plat::logf("FW file ext: %s", ext.c_str());
    const auto file = findResource(env_.resources, name, ext);
    if (!file) {
        plat::log("Find FW file error!!");
        return false;
    }
    plat::logf("updateFWCode %s", file->filename().c_str());
    const uint32_t resourceVersion = versionFromName(file->filename().string());
    const uint32_t deviceVersion = deviceFirmwareNumber(dev.fwVersion);
    plat::logf("updateFWCode FW Version %u %u", resourceVersion, deviceVersion);
    // A resource named N40S01_110420_SI.7H1 gives 110420, and so does a device version of
    // 0x11042002, so nothing is copied. The last two digits of the device version take no part in
    // the comparison.
    if (resourceVersion <= deviceVersion) return true;
    plat::log("Copy FW code from resource to buffer");
    const auto code = copyResToBuffer(env_.resources, file->stem().string(), ext, kFirmwareMax);
    if (!code || code->empty()) {
        plat::log("Copy FW code from resource to buffer failed!!!");
        return false;
    }
    std::copy(code->begin(), code->end(), image_.begin());
    return true;
}

// The read size limit of kSramBytes keeps both comparisons below within the sram buffer. SRAM that
// already holds the code is not written again.
bool QorTransporter::k4616ChipFWCode(uint32_t kb) {
    plat::log("Enter into QorTransporter's k4616ChipFWCode(...)\n");
    const std::string name = norResourceName(kb);
    if (name.empty()) return false;
    const auto file = findResource(env_.resources, name, "N71");
    if (!file) {
        plat::log("Can not find the FW file");
        return false;
    }
    plat::logf("updateSRAMCode %s", file->filename().c_str());
    const auto code = copyResToBuffer(env_.resources, file->stem().string(), "N71", kSramBytes);
    if (!code || code->empty()) {
        plat::log("Copy SRAM code from resource to buffer failed!!");
        return false;
    }
    if (send(cmd::setNorExtFunc(false)) != kOk) {
        plat::log("qorSetNorExtFuncFlag 1 failed!!!");
        return false;
    }
    std::vector<uint8_t> sram(kSramBytes);
    // From here a failure is kept in ok instead of returned at once, so that switching the ext
    // function back on is still attempted.
    bool ok = receive(cmd::readSram(0, 16), sram) == kOk;
    if (ok && !std::equal(code->begin(), code->end(), sram.begin())) {
        plat::log("Insert SRAM code");
        if (send(cmd::writeSram(0, 16, code->size()), *code) != kOk) {
            plat::log("QorTransporter's k4616ChipFWCode(...) - return QorEng_IO_FAIL (Write FW to Sram Fail!!!)\n");
            ok = false;
        } else if (receive(cmd::readSram(0, 16), sram) != kOk || !std::equal(code->begin(), code->end(), sram.begin())) {
            plat::log("QorTransporter's k4616ChipFWCode(...) - return QorEng_IO_FAIL (SRAM write and compare failed!!!)\n");
            ok = false;
        }
    }
    if (send(cmd::setNorExtFunc(true)) != kOk) {
        plat::log("qorSetNorExtFuncFlag 1 failed!!!");
        return false;
    }
    return ok;
}

// The SRAM code has to be in place before the erase command is sent. Each failing path posts
// kEraseDataFail itself.
bool QorTransporter::eraseNorFlash(const Reporter& r) {
    plat::log("Enter into QorTransporter's eraseNorBlock(...)\n");
    plat::log("Enter into o_nor_brek_EraseChip_new");
    if (!k4616ChipFWCode(nor_.chipKB[0])) {
        r.postNotification(note::kEraseDataFail);
        return false;
    }
    const uint8_t option = nor_.jedec[0][0] == 0x1F ? 16 : 0;
    if (send(cmd::norEraseChip(false, option)) != kOk) {
        // A refused erase is a failed erase, and says so.
        r.postNotification(note::kEraseDataFail);
        return false;
    }
    for (unsigned poll = 0; poll < kErasePolls; ++poll) {
        plat::log("Enter into QorTransporter's o_nor_EraseChip_Status(...)\n");
        std::array<uint8_t, 1> status{};
        const uint16_t res = receive(cmd::norEraseStatus(false), status);
        // Waits before the status is examined, so even a finished erase takes a second, and 250
        // polls allow a little over four minutes. Status 0 ends the loop; values other than 0 and
        // 1 just poll again.
        sleep(std::chrono::seconds(1));
        if (res != kOk) {
            r.postNotification(note::kEraseDataFail);
            sleep(std::chrono::milliseconds(100));
            return false;
        }
        if (status[0] == 0) {
            plat::log("byStatus = 0!!!");
            return true;
        }
        if (status[0] == 1) {
            r.postNotification(note::kEraseData);
            sleep(std::chrono::milliseconds(100));
        }
    }
    // An erase that never reports done has not erased: writing over it would corrupt.
    r.postNotification(note::kEraseDataFail);
    return false;
}

bool QorTransporter::writeFwImageToFlash(const Reporter& r) {
    plat::logf("write_FW_ImageToFlash size=%u", nor_.totalKB);
    set51Clock();
    return writeNorBursts(0, uint32_t(image_.size() / 512), r);
}

bool QorTransporter::writeISOToBlock(const Reporter& r) {
    const uint32_t sectors = uint32_t(image_.size() / 512);
    // Also guards the unsigned subtraction in writeNorBursts, which would wrap if the copy ended
    // before sector 256.
    if (sectors <= kImageAt / 512) return false;
    return writeNorBursts(uint32_t(kImageAt / 512), sectors, r) && compare(r);
}

// Checks the whole copy from sector 0, not just the image area. A failure carries the last
// percentage reached, or 0 if the first sector fails while last is still -1.
bool QorTransporter::compare(const Reporter& r) {
    sleep(std::chrono::seconds(2));
    const uint32_t sectors = uint32_t(image_.size() / 512);
    std::array<uint8_t, 512> back{};
    int last = -1;
    for (uint32_t i = 0; i < sectors; ++i) {
        if (receive(cmd::norReadSectors(i, 1), back) != kOk ||
            !std::equal(back.begin(), back.end(), image_.begin() + size_t(i) * 512)) {
            r.progress(note::kBurningFail, std::max(last, 0));
            return false;
        }
        const int percent = int(100ull * (i + 1) / sectors);
        if (percent != last) {
            last = percent;
            r.progress(note::kReadCompareData, percent);
        }
        sleep(std::chrono::milliseconds(5));
    }
    return sectors > 0;
}

// The argument sectors is the end of the range, not its length, and must not be below firstSector:
// 256 to 2,048 in bursts of 128 takes (1,792 + 127) / 128 = 14 bursts.
bool QorTransporter::writeNorBursts(uint32_t firstSector, uint32_t sectors, const Reporter& r) {
    const uint32_t burst = nor_.jedec[0][0] == 0xBF ? 64 : 128;
    const uint8_t writeFunc2 = nor_.jedec[0][0] == 0x1F ? 16 : 0;
    // A flash of no whole number of bursts gets a last, shorter burst.
    const uint32_t bursts = (sectors - firstSector + burst - 1) / burst;
    int last = -1;
    for (uint32_t i = 0; i < bursts; ++i) {
        const uint32_t first = firstSector + i * burst;
        // With 300 sectors from 0 and bursts of 128, the third and last burst carries 300 - 256 =
        // 44 sectors, which keeps the span inside image_.
        const uint16_t count = uint16_t(std::min(burst, sectors - first));
        const auto data = std::span<const uint8_t>(image_).subspan(size_t(first) * 512, size_t(count) * 512);
        if (send(cmd::norWriteSectors(first, count, nor_.writeFunc, writeFunc2), data) != kOk) {
            plat::logf("o_nor_WriteSector %u error!!", i);
            r.progress(note::kBurningFail, std::max(last, 0));
            return false;
        }
        const int percent = int(100ull * (i + 1) / bursts);
        if (percent != last) {
            last = percent;
            plat::logf("write nor progress: %d", percent);
            r.progress(note::kDataBurningProgress, percent);
        }
        sleep(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace qorupdate
