// Vendor command execution: the two executors, the sense mapping and one wrapper per
// vendor command.

#include <cerrno>
#include <cstring>

#include "link/transporter.hpp"
#include "platform/core/log.hpp"

namespace qor {

namespace {

// The opcode bytes c[0] and c[1] are logged in either case; up to eight bytes follow only for
// blocks isHidCommand does not recognise.
void logFailedBlock(const plat::ScsiCdb& c) {
    // HID blocks carry what the user types on the peer (passwords too): only the opcode.
    if (isHidCommand(c)) {
        plat::logf("cdb: 0x%02x 0x%02x", c[0], c[1]);
        return;
    }
    plat::logf("cdb: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x", c[0], c[1], c[2], c[3], c[4], c[5],
               c[6], c[7]);
}

// Zero means the transport worked. Otherwise the result is a negated errno, and a failure that
// carries no system error becomes -EIO so that it cannot pass for 0.
int ioReturnOf(const plat::ScsiOutcome& o) {
    if (o.io == plat::ScsiIoResult::Ok) return 0;
    return -(o.sysError ? o.sysError : EIO);
}

}  // namespace

// Logging twin of resultFromSense; finishCommand calls the plain one for quiet commands.
uint16_t QorTransporter::GetQorSenseKeyResult(const plat::ScsiSense& sense) {
    plat::logf("Sense Key byte2=%d byte12=%d byte13=%d\n", sense[2], sense[12], sense[13]);
    return resultFromSense(sense);
}

// Fills the caller's out values from one task's outcome; true when it completed GOOD.
bool QorTransporter::finishCommand(const plat::ScsiCdb& cdb, const plat::ScsiOutcome& o, ScsiCommandStatus& st) {
    st.ioReturn = ioReturnOf(o);
    st.taskComplete = o.io == plat::ScsiIoResult::Ok;
    st.taskStatus = o.status;
    st.residual = o.residual;
    // Cleared first and filled only from a completed task with CHECK CONDITION, so every other
    // failure is mapped from an all-zero sense and never from the sense of an earlier command.
    st.sense = {};
    if (!st.quiet && (st.ioReturn != 0 || o.status != plat::scsi_status::kGood)) {
        plat::logf("[ExecuteTaskSync fail] task status: %x, err: %x", o.status, unsigned(st.ioReturn));
    }
    if (st.taskComplete && o.status == plat::scsi_status::kCheckCondition) st.sense = o.sense;
    if (o.status != plat::scsi_status::kGood || st.ioReturn != 0 || !st.taskComplete) {
        // Quiet drops the log lines only; the result code is worked out the same way.
        if (st.quiet) {
            st.qorResult = resultFromSense(st.sense);
            return false;
        }
        st.qorResult = GetQorSenseKeyResult(st.sense);
        plat::logf("qorResult: %x", st.qorResult);
        logFailedBlock(cdb);
        return false;
    }
    st.qorResult = kResultOk;
    return true;
}

bool QorTransporter::SendSCSICommandSendData(const plat::ScsiCdb& cdb, std::span<const uint8_t> data,
                                             ScsiCommandStatus& st) {
    // Held for the whole command, so commands run one at a time. ReleaseExclusive runs under the
    // same lock, so a teardown cannot destroy channel_ while execute is using it.
    std::lock_guard lock(scsiLock_);
    if (!devicePresent_ || !initialised_ || !channel_) {
        plat::log("SendSCSICommandReceiveData failed!!! NO Device");
        // st stays as the caller set it up, so wrappers that look only at qorResult see its preset
        // value, not an answer from the chip.
        return false;
    }
    // A command without payload must go out with no data phase; simpleCommand and sendHIDPacket
    // rely on this by passing an empty span.
    const auto dir = data.empty() ? plat::ScsiDirection::None : plat::ScsiDirection::Out;
    // Out data is only read by the channel.
    std::span<uint8_t> buffer(const_cast<uint8_t*>(data.data()), data.size());
    return finishCommand(cdb, channel_->execute(cdb, dir, buffer, kCommandTimeout), st);
}

bool QorTransporter::SendSCSICommandReceiveData(const plat::ScsiCdb& cdb, std::span<uint8_t>* data,
                                                ScsiCommandStatus& st) {
    std::lock_guard lock(scsiLock_);
    if (!devicePresent_ || !initialised_ || !channel_) {
        plat::log("SendSCSICommandReceiveData failed!!! NO Device");
        return false;
    }
    // Only a null pointer is refused here, with a result code of its own; an empty span still goes
    // to the channel.
    if (!data) {
        plat::log("receiveData == NULL");
        st.qorResult = kResultIoFailure;
        return false;
    }
    return finishCommand(cdb, channel_->execute(cdb, plat::ScsiDirection::In, *data, kCommandTimeout), st);
}

bool QorTransporter::simpleCommand(std::initializer_list<uint8_t> head) {
    ScsiCommandStatus st;
    SendSCSICommandSendData(vendorCdb(head), {}, st);
    // The executor's return value is dropped because qorResult also covers the case where no
    // device was there to run the command.
    return st.qorResult == kResultOk;
}

bool QorTransporter::readCommand(std::initializer_list<uint8_t> head, std::span<uint8_t> reply) {
    ScsiCommandStatus st;
    SendSCSICommandReceiveData(vendorCdb(head), &reply, st);
    return st.qorResult == kResultOk;
}

bool QorTransporter::readDeviceInfo(std::span<uint8_t> reply) {
    // Cleared so that bytes the chip does not fill read as 0 and not as leftovers of the caller's
    // buffer.
    std::fill(reply.begin(), reply.end(), 0);
    return readCommand({0xF0, 0x00, 0x00}, reply);
}

bool QorTransporter::GetFunctionType(uint8_t& type) {
    std::array<uint8_t, 64> r{};
    const bool ok = readDeviceInfo(r);
    // A failed read also gives 0, so callers need the return value to tell it from a real 0.
    type = ok ? r[32] : 0;
    return ok;
}

bool QorTransporter::GetSideType(uint8_t& side) {
    std::array<uint8_t, 64> r{};
    const bool ok = readDeviceInfo(r);
    side = ok ? r[13] : 0;
    return ok;
}

bool QorTransporter::GetFlashType(uint8_t& flash) {
    std::array<uint8_t, 64> r{};
    const bool ok = readDeviceInfo(r);
    // 0xFF stands for unknown: the read failed, or byte 17 was neither 0 nor 1. In the second case
    // the method still returns true.
    flash = ok && r[17] <= 1 ? r[17] : 0xFF;
    return ok;
}

bool QorTransporter::GetICVersion(uint16_t& version) {
    // Twelve bytes are enough here: the chip id is in bytes 2-3 and the version bytes are 6-11.
    std::array<uint8_t, 12> r{};
    if (!readDeviceInfo(r)) return false;
    // High byte first: 0x12 and 0x34 give 0x1234. This also refreshes the chipId_ member, which
    // Initialize logs after calling this method; a failed read leaves it unchanged.
    chipId_ = uint32_t(r[2]) << 8 | r[3];
    version = uint16_t(icVersionFromVersionBytes(std::span<const uint8_t, 6>(r.data() + 6, 6)));
    return true;
}

bool QorTransporter::GetPhysicalBusType(uint16_t& busType) {
    std::array<uint8_t, 64> r{};
    std::span<uint8_t> buf(r);
    ScsiCommandStatus st;
    SendSCSICommandReceiveData(vendorCdb({0xF0, 0x00, 0x02}), &buf, st);
    const bool ok = st.taskComplete && st.taskStatus == plat::scsi_status::kGood && st.ioReturn == 0 &&
                    st.qorResult == kResultOk;
    // With a local code of 0x20 and a remote code of 0x11 this is 0x2011, and Initialize takes the
    // high byte as the local speed. It can be 0 on success too, when bytes 13 and 14 of the block
    // disagree.
    busType = ok ? busTypeFromSpeedStatus(r) : 0;
    return ok;
}

// Sends the same command as GetPhysicalBusType but hands over the raw block.
bool QorTransporter::GetSpeedStatus(std::span<uint8_t, 64> block) {
    std::fill(block.begin(), block.end(), 0);
    return readCommand({0xF0, 0x00, 0x02}, block);
}

bool QorTransporter::USBRestart() { return simpleCommand({0xF0, 0x05, 0x02, 0x00, 0x0A}); }

bool QorTransporter::NorDetectBound(uint8_t& bound) {
    plat::log("Nor DetectBound");
    bound = 0;
    std::array<uint8_t, 2> r{0xFF, 0x00};
    if (!readCommand({0xF1, 0x00}, r)) return false;
    bound = r[0];
    plat::logf("bound = %d", bound);
    return true;
}

// Reads table 0 with the command of ReadNanInitTable and takes byte 481. A failure leaves bound at
// 0, the very value IsVanTrelDevice looks for, so the return value must be checked first.
bool QorTransporter::NandDetectBound(uint8_t& bound) {
    plat::log("Nand DetectBound");
    bound = 0;
    std::array<uint8_t, 512> r{};
    r[0] = 0xFF;
    if (!readCommand({0xE0, 0x11, 0x00}, r)) return false;
    bound = r[481];
    plat::logf("bound = %d", bound);
    return true;
}

bool QorTransporter::ReadNanInitTable(uint8_t table, std::span<uint8_t, 512> out) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Cleared before each of the two tries, so data from a failed first one cannot mix with
        // the second.
        std::fill(out.begin(), out.end(), 0);
        if (readCommand({0xE0, 0x11, table}, out)) return true;
    }
    return false;
}

bool QorTransporter::ReadNorInitTable(uint32_t a, uint16_t sectors, std::span<uint8_t> out) {
    // The buffer must match the sector count exactly, for example 1024 bytes for 2 sectors;
    // otherwise nothing is sent.
    if (out.size() != size_t(sectors) * 512) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::fill(out.begin(), out.end(), 0);
        // Address and count go high byte first: a = 0x00012000 with 2 sectors is sent as 00 01 20
        // 00, 00, 00 02.
        if (readCommand({0xE1, 0x03, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 0x00,
                         uint8_t(sectors >> 8), uint8_t(sectors)},
                        out))
            return true;
    }
    return false;
}

bool QorTransporter::GetRemoteHostStatus(uint16_t booking, std::array<uint8_t, 16>& reply) {
    reply.fill(0);
    return readCommand({0xD8, 0x00, 0x03, uint8_t(booking >> 8), uint8_t(booking)}, reply);
}

bool QorTransporter::SetRemoteHostStatus(uint8_t item, uint16_t value) {
    // The value is split high byte first, as the booking is in GetRemoteHostStatus: 0x1234 becomes
    // 0x12, 0x34.
    return simpleCommand({0xD8, 0x01, item, uint8_t(value >> 8), uint8_t(value)});
}

bool QorTransporter::VerifyMPStatus(uint8_t& status) {
    std::array<uint8_t, 1> r{};
    // Shares its first two bytes with SetRemoteHostStatus, but runs as a read with the rest of the
    // head left 0.
    if (!readCommand({0xD8, 0x01}, r)) {
        plat::log("Can't verify mp status.");
        return false;
    }
    status = r[0];
    return true;
}

// The second byte depends on the IC version, which is read from the chip on each call; if that
// read fails, no resend request is sent.
bool QorTransporter::requestResendPacket() {
    uint16_t version = 0;
    if (!GetICVersion(version)) return false;
    return simpleCommand({0xD8, uint8_t(version == 1 ? 0x00 : 0x01), 0x0B});
}

bool QorTransporter::RejectRemoteTX() {
    plat::log("RejectRemoteTX");
    return simpleCommand({0xD9, 0x39});
}

uint16_t QorTransporter::sendHIDPacket(int type, std::span<const uint8_t, 12> report) {
    // Any type other than 1 or 2 falls to 0x36. isHidCommand lists these same three opcodes, so a
    // new one must be added there too or its report bytes would reach the log.
    const uint8_t op = type == 1 ? 0x33 : type == 2 ? 0x34 : 0x36;
    plat::ScsiCdb cdb = vendorCdb({0xD9, op});
    // The twelve report bytes fill bytes 2-13 exactly and end just before the 'Q' 'R' mark; the
    // fixed span size guarantees the fit.
    std::copy(report.begin(), report.end(), cdb.begin() + 2);
    ScsiCommandStatus st;
    SendSCSICommandSendData(cdb, {}, st);
    return st.qorResult;
}

// Third byte selects the operation in the 0xD9 0x60 group: 0x00 reads the mode, 0x01 sets it, 0x02
// and 0x04 serve the two getters below.
bool QorTransporter::GetDeviceMode(uint8_t& mode) {
    std::array<uint8_t, 64> r{};
    const bool ok = readCommand({0xD9, 0x60, 0x00}, r);
    mode = ok ? r[0] : 0;
    return ok;
}

bool QorTransporter::SetDeviceMode(uint8_t mode) { return simpleCommand({0xD9, 0x60, 0x01, mode}); }

bool QorTransporter::GetGenderStatus(uint8_t& gender) {
    std::array<uint8_t, 64> r{};
    const bool ok = readCommand({0xD9, 0x60, 0x02}, r);
    gender = ok ? r[0] : 0;
    return ok;
}

bool QorTransporter::GetPHY1Alive(uint32_t& word) {
    std::array<uint8_t, 64> r{};
    const bool ok = readCommand({0xD9, 0x60, 0x04}, r);
    // Low byte first, unlike the chip id: bytes 4-7 holding 01 02 00 00 give 0x0201.
    word = ok ? uint32_t(r[4]) | uint32_t(r[5]) << 8 | uint32_t(r[6]) << 16 | uint32_t(r[7]) << 24 : 0;
    return ok;
}

// Returns the code rather than a bool, so a caller can tell the named link results, such as a
// resend request, from a plain failure.
uint16_t QorTransporter::putPacket(std::span<const uint8_t> wire, bool quiet) {
    ScsiCommandStatus st;
    st.quiet = quiet;
    SendSCSICommandSendData(vendorCdb({0xD9, 0x2A, 0xFF}), wire, st);
    return st.qorResult;
}

uint16_t QorTransporter::getPacket(std::span<uint8_t> wire, size_t& residual) {
    ScsiCommandStatus st;
    SendSCSICommandReceiveData(vendorCdb({0xD9, 0x28, 0x64}), &wire, st);
    // Copied whatever the result; if no command ran, it is just the preset of st.
    residual = st.residual;
    return st.qorResult;
}

}  // namespace qor
