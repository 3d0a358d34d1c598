/*
 * Runs one device's commands over an exclusive SCSI channel and turns the replies into a device
 * record, flash details and comparable version numbers. Commands pass through send or receive,
 * which hold commandMutex_ until the command ends, so threads take turns and closing waits for a
 * command under way. The channel has to be taken first, by opening or by probing; without it
 * commands return kFailed. Probing identifies the chip before the flash and the init table,
 * because the later steps depend on what was found.
 */
#include "updatelib/transporter.hpp"

#include <algorithm>
#include <cstring>

#include "platform/core/log.hpp"

namespace qorupdate {

void Reporter::postNotification(const char* name) const {
    plat::plist::Dict info{{"deviceID", id_}};
    env_.center->post(name, note::kBurnerObject, std::move(info));
}

void Reporter::progress(const char* name, int percent) const {
    plat::plist::Dict info{{"deviceID", id_}, {"progressValue", int64_t(int16_t(percent))}};
    env_.center->post(name, note::kBurnerObject, std::move(info));
}

QorTransporter::QorTransporter(std::shared_ptr<plat::DeviceDiscovery> discovery, plat::CableDevice device,
                               const UpdateEnv& env)
    : discovery_(std::move(discovery)), device_(std::move(device)), env_(env) {}

QorTransporter::~QorTransporter() { closeDevice(); }

void QorTransporter::sleep(std::chrono::milliseconds d) { env_.clock->sleepFor(d); }

// ----------------------------------------------------------------------------- executors

namespace {

// Reads whose every byte matters: a short answer must not pass for the whole.
bool mustBeWhole(const plat::ScsiCdb& c) {
    switch (c[0]) {
        case 0xE0: return c[1] == 0x03 || c[1] == 0x11 || c[1] == 0x13 || c[1] == 0x17;
        case 0xE1: return c[1] == 0x03;
        case 0xF0: return c[1] == 0x08;
        case 0x28: return true;
        default: return false;
    }
}

// A transport failure is treated like a command that failed with empty sense data, so callers
// handle one kind of result.
uint16_t outcomeResult(const plat::ScsiOutcome& o) {
    if (o.io != plat::ScsiIoResult::Ok) return senseResult(plat::ScsiSense{});
    if (o.status != plat::scsi_status::kGood) return senseResult(o.sense);
    return kOk;
}

}  // namespace

uint16_t QorTransporter::send(const Command& c, std::span<const uint8_t> data) {
    std::lock_guard lock(commandMutex_);
    if (!channel_) return kFailed;
    // The cast is needed because execute takes one writable span for both directions; Out marks
    // these bytes as data to send.
    std::span<uint8_t> buf(const_cast<uint8_t*>(data.data()), data.size());
    const auto dir = data.empty() ? plat::ScsiDirection::None : plat::ScsiDirection::Out;
    return outcomeResult(channel_->execute(c.cdb, dir, buf, kCommandTimeout));
}

uint16_t QorTransporter::receive(const Command& c, std::span<uint8_t> out) {
    std::lock_guard lock(commandMutex_);
    if (!channel_) return kFailed;
    if (out.empty()) return kNoSense;
    // The reply lands in a buffer of the transporter's own and reaches the caller only when
    // the command succeeded; the buffer is kept between commands (64 KiB chunks are the rule).
    if (scratch_.size() < out.size()) scratch_.resize(out.size());
    const std::span<uint8_t> reply(scratch_.data(), out.size());
    std::fill(reply.begin(), reply.end(), 0);
    const plat::ScsiOutcome o = channel_->execute(c.cdb, plat::ScsiDirection::In, reply, kCommandTimeout);
    const uint16_t r = outcomeResult(o);
    if (r != kOk) return r;
    // For commands not listed in mustBeWhole a short reply is accepted, and the bytes that did not
    // arrive read as zero because the buffer was cleared above.
    if (o.residual != 0 && mustBeWhole(c.cdb)) return kFailed;
    std::copy(reply.begin(), reply.end(), out.begin());
    return kOk;
}

// ----------------------------------------------------------------------------- lifecycle

int QorTransporter::unmountMedia() {
    return discovery_->unmount(device_, std::chrono::seconds(10)) ? 0 : -2;
}

bool QorTransporter::obtainExclusive() {
    // Opened outside the lock, so commandMutex_ is held only while the channel is swapped in.
    auto ch = discovery_->openExclusive(device_);
    if (!ch) return false;
    std::lock_guard lock(commandMutex_);
    channel_ = std::move(*ch);
    return true;
}

void QorTransporter::releaseExclusive() {
    std::lock_guard lock(commandMutex_);
    channel_.reset();
}

int QorTransporter::openDevice() {
    if (open_) return 0;
    (void)unmountMedia();  // a volume that stays mounted is decided by the exclusive open
    if (!obtainExclusive()) return -2;
    const uint16_t bus = getPhysicalBusType();
    // The high byte is the local side's speed. Other values, including the 0 of a failed query,
    // post nothing, and the device still opens.
    if ((bus >> 8) == 0x11) env_.center->post(note::kLocalFullSpeed, note::kTransporterObject);
    if ((bus >> 8) == 0x20) env_.center->post(note::kLocalHighSpeed, note::kTransporterObject);
    open_ = true;
    return 0;
}

int QorTransporter::closeDevice() {
    releaseExclusive();
    open_ = false;
    return 0;
}

// Returns the local speed in the high byte and the remote one in the low byte, or 0 if the query
// fails or bytes 13 and 14 disagree. Byte 13 tells which side is local: with 0 there, 0x20 in byte
// 21 and 0x11 in byte 22 give 0x2011; otherwise the two swap places.
uint16_t QorTransporter::getPhysicalBusType() {
    std::array<uint8_t, 64> b{};
    if (receive(cmd::speedStatus(), b) != kOk) return 0;
    if (b[13] != b[14]) return 0;
    const uint8_t local = b[13] == 0 ? b[21] : b[22];
    const uint8_t remote = b[13] == 0 ? b[22] : b[21];
    return uint16_t(local << 8 | remote);
}

int QorTransporter::checkRemoteDev() {
    std::array<uint8_t, 16> b{};
    if (receive(cmd::remoteHostStatus(), b) != kOk) {
        plat::log("checkRemoteDev get state error");
        return -2;
    }
    if (b[0] == 0 || b[0] == 8) {
        plat::logf("checkRemoteDev state=%d", b[0]);
        return 0;
    }
    return 1;
}

// On a device that is already open this returns 0 and leaves dev untouched, so its fields are not
// refreshed. A failure after obtainExclusive keeps the channel until closeDevice or the destructor
// releases it, with open_ still false and dev.probed false.
int QorTransporter::getDeviceInfo(DeviceRecord& dev) {
    if (open_) return 0;
    dev.probed = false;
    (void)unmountMedia();
    if (!obtainExclusive()) return -2;
    if (!getChipInfo(dev) || !getFlashInfo(dev)) return -2;
    if (dev.flashType == 1 && !getNandFlashInfo(dev)) return -2;
    if (getInitTable(dev, std::span<uint8_t, 1024>(dev.initTable)) != kOk) return -2;

    InitTableView t = dev.copy(0);
    for (size_t i = 0; i < kLunEntries; ++i) {
        plat::logf("%d Drive Type: %d", int(i), t.lunType(i));
        if (t.lunType(i) == kLunCdrom || t.lunType(i) == kLunCdrw) plat::log("CDROM/CDRW");
    }
    dev.removableBlocks = t.removableBlockCount();
    dev.serial = t.serialNumber();
    if (dev.flashType == 0 || dev.flashType == 1) dev.cdromCapacity = t.cdCapacity(dev.flashType == 0);

    sleep(std::chrono::milliseconds(10));
    // Chip version 0 is not asked for its firmware. Its version 0 becomes number 0 in
    // deviceFirmwareNumber, so a resource with a version above 0 counts as newer.
    if (dev.chipVersion == 0) {
        dev.fwVersion = 0;
    } else {
        std::array<uint8_t, 64> info{};
        if (receive(cmd::firmwareVersion(), info) != kOk) return -2;
        dev.fwVersion = uint32_t(info[29]) << 24 | uint32_t(info[30]) << 16 | uint32_t(info[31]) << 8 | info[32];
    }
    open_ = true;
    dev.probed = true;
    plat::log("Get device info done!!");
    return 0;
}

uint16_t QorTransporter::sysWriteBlock(uint32_t sector, std::span<const uint8_t> data, uint16_t blocks) {
    const size_t bytes = size_t(blocks) * 2048;
    // Too little data is refused before a command is sent; data beyond the given blocks is left
    // out.
    if (data.size() < bytes) return kFailed;
    return send(cmd::writeBlock10(sector, blocks, bytes), data.first(bytes));
}

uint16_t QorTransporter::sysTurnOffLedD() { return send(cmd::turnOffLed()); }

uint16_t QorTransporter::sysReadCapacityBlockCount(uint32_t& lastBlock, uint32_t& blockBytes) {
    std::array<uint8_t, 8> b{};
    const uint16_t r = receive(cmd::readCapacity(), b);
    if (r != kOk) return r;
    // Big-endian, and the address of the last block rather than a count: the device has lastBlock
    // + 1 blocks.
    lastBlock = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    blockBytes = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
    return kOk;
}

// ----------------------------------------------------------------------------- identification

uint16_t QorTransporter::qorGetChipIdF000D(std::span<uint8_t, 12> reply) {
    const uint16_t r = receive(cmd::chipIdF0(), reply);
    // A chip that fails F0 00 00 without sense is an older one: the caller then asks C0 00 00.
    return r == kNoSense ? kChipIdNoSense : r;
}

// Compares the six characters from byte 6 of the reply: 080613 gives 0, 080822 gives 1, anything
// else 2, and -1 means that both id commands failed.
int QorTransporter::qorVerifyChipVersion() {
    std::array<uint8_t, 12> reply{};
    if (qorGetChipIdF000D(reply) != kOk && receive(cmd::chipIdC0(), reply) != kOk) return -1;
    static constexpr uint8_t kV0[6] = {'0', '8', '0', '6', '1', '3'}, kV1[6] = {'0', '8', '0', '8', '2', '2'};
    if (std::equal(kV0, kV0 + 6, reply.begin() + 6)) return 0;
    if (std::equal(kV1, kV1 + 6, reply.begin() + 6)) return 1;
    return 2;
}

// A valid old-style init table settles the identity at once: type 0x5146, not supported, with
// version and date fields left as they were. Otherwise the F0 id command is tried, then C0, and
// decodeChipId interprets the reply.
bool QorTransporter::getChipInfo(DeviceRecord& dev) {
    dev.chipSupported = false;
    std::array<uint8_t, 512> old{};
    if (receive(cmd::oldInitTable(), old) == kOk && oldInitTableValid(old)) {
        dev.chipType = chipType_ = 0x5146;
        std::copy(old.begin(), old.end(), dev.initTable.begin());
        dev.serial = serialText(std::span<const uint8_t>(old).subspan(38, 32), 16);
        dev.chipId = {0x00, 0x00, 0x51, 0x46};
        return true;
    }
    std::array<uint8_t, 12> reply{};
    if (qorGetChipIdF000D(reply) != kOk && receive(cmd::chipIdC0(), reply) != kOk) return false;
    const ChipInfo c = decodeChipId(reply, dev.chipType);
    dev.chipType = chipType_ = c.chipType;
    dev.chipVersion = c.chipVersion;
    dev.chipSupported = c.supported;
    dev.year = c.year;
    dev.month = c.month;
    dev.day = c.day;
    dev.chipId = c.chipIdBytes;
    return true;
}

bool QorTransporter::getFlashInfo(DeviceRecord& dev) {
    std::array<uint8_t, 2> b{};
    if (receive(cmd::flashKind(), b) != kOk) return false;
    dev.flashType = b[0];
    return true;
}

bool QorTransporter::getNandFlashInfo(DeviceRecord& dev) {
    dev.nandTypeCode = 0;
    std::array<uint8_t, 6> id{};
    if (receive(cmd::nandReadId(0), id) != kOk) return false;
    flashTable_ = QorFlashTable{};
    flashTable_.SetFlashTable(0, 0, id, dev.chipVersion);
    flashTable_.EnumFlashCombination();
    dev.nandTypeCode = nandTypeCode(id, dev.chipVersion);
    return true;
}

uint16_t QorTransporter::getInitTable(DeviceRecord& dev, std::span<uint8_t, 1024> out) {
    if (dev.flashType > 1) return kFailed;
    return readITB(out, dev.flashType == 0);
}

// The device must first report a valid table with a 1 in the first byte. On NOR the table is
// sectors 32 and 33, the bytes from 0x4000 that the update patches, and a failed read there
// becomes kTableNotValid; NAND reads pass their own result on.
uint16_t QorTransporter::readITB(std::span<uint8_t, 1024> out, bool nor) {
    std::array<uint8_t, 2> valid{};
    if (const uint16_t r = receive(cmd::checkInitTable(nor), valid); r != kOk) return r;
    if (valid[0] != 1) return kTableNotValid;
    if (nor) {
        if (receive(cmd::norReadSectors(32, 1), out.subspan(0, 512)) != kOk) return kTableNotValid;
        if (receive(cmd::norReadSectors(33, 1), out.subspan(512, 512)) != kOk) return kTableNotValid;
        return kOk;
    }
    if (const uint16_t r = receive(cmd::nandReadInitTable(0), out.subspan(0, 512)); r != kOk) return r;
    return receive(cmd::nandReadInitTable(1), out.subspan(512, 512));
}

bool QorTransporter::detectFlashInfo() {
    plat::log("Enter into QorTransporter's detectFlashInfo(...)\n");
    // Cleared first, so that sizes from an earlier detection cannot survive a failed one.
    nor_ = NorInfo{};
    for (uint8_t chip = 0; chip < 2; ++chip) {
        plat::logf("Enter into QorTransporter's o_nan_ReadFlashId(...) %d\n", chip);
        std::array<uint8_t, 3> id{};
        if (receive(cmd::norReadId(chip), id) != kOk) return false;
        plat::logf("QorTransporter's o_nan_ReadFlashId(...) - MSG: SCSI IO OK (Flash ID=%.02X, %.02X, %.02X)!!!\n", id[0],
                   id[1], id[2]);
        std::copy(id.begin(), id.end(), nor_.jedec[chip].begin());
    }
    return o_nor_CheckNorAttribute(nor_);
}

// ----------------------------------------------------------------------------- small rules

uint16_t countHwInterrupt(unsigned count, uint8_t mode) {
    static constexpr uint16_t kTable[8] = {3333, 500, 500, 500, 2500, 500, 2000, 1000};
    // Rotates mode right by one bit within a byte. Mode 14 gives index 7, while an odd mode moves
    // its low bit to the top: 3 gives 0x81, which is over 7 and takes the default of 500.
    const uint8_t index = uint8_t((mode >> 1) | (mode << 7));
    const uint32_t value = index > 7 ? 500 : kTable[index];
    // Subtracts the product from 65,536, so 5 times 1,000 gives 60,536. The outer remainder turns
    // a full 65,536 into 0, which fits the 16-bit result.
    return uint16_t((65536u - (count * value) % 65536u) % 65536u);
}

// The cases must match firmwareResourceName: 0x11041805 belongs to M42S01_110418_A2.741, whose
// number is the version's first six digits. Chip versions other than 1 share the second line.
uint32_t requiredFirmwareVersion(unsigned chipVersion, unsigned flashType) {
    if (chipVersion == 1) return flashType == 8 ? 0x11042002 : 0x11042003;
    return flashType == 8 ? 0x11042004 : 0x11041805;
}

std::string firmwareResourceName(unsigned chipVersion, unsigned flashType) {
    if (chipVersion == 1) return flashType == 8 ? "M22S01_110420_A1.731" : "M42S01_110420_A1.731";
    return flashType == 8 ? "M22S01_110420_A2.741" : "M42S01_110418_A2.741";
}

// Reads the hex digits as decimal so that the result compares with versionFromName: 0x11041805
// prints as 11041805 and gives 110418. Short versions are padded, so 0x1104 gives 1104, and a
// letter digit ends the number early.
uint32_t deviceFirmwareNumber(uint32_t version) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%06x", version);
    uint32_t v = 0;
    for (int i = 0; i < 6 && hex[i] >= '0' && hex[i] <= '9'; ++i) v = v * 10 + uint32_t(hex[i] - '0');
    return v;
}

}  // namespace qorupdate
