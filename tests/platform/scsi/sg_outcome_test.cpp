/*
 * Checks how the result of an SG_IO call is turned into a ScsiOutcome, without opening a device.
 * Each Case holds what the ioctl and the kernel header would report, followed by the outcome
 * expected from it. run() packs the first half into an sg_io_hdr_t and a sense buffer, then hands
 * them to mapSgIoResult. The remaining tests cover false or short sense lengths and the folding of
 * errno values.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/scsi/linux/linux_sg_channel.hpp"

using namespace plat;
using namespace plat::linuxscsi;

namespace {

// The defaults describe a fully successful command, so a table row names only what differs.
// Designated initialisers must follow declaration order, so moving a field here breaks the rows
// that use it.
struct Case {
    const char* what;
    int rc = 0;
    int err = 0;
    uint16_t host = 0;
    uint16_t driver = 0;
    uint8_t status = 0;
    // The older form of the status, shifted right by one bit: 0x01 here stands for CHECK
    // CONDITION, 0x02.
    uint8_t masked = 0;
    int resid = 0;
    std::vector<uint8_t> sense{};  // what the kernel wrote
    int sbLenWr = -1;            // -1: the size of `sense`
    // expected
    ScsiIoResult io = ScsiIoResult::Ok;
    int sysError = 0;
    uint8_t outStatus = 0;
    ScsiSense outSense{};
    size_t residual = 0;
};

// The data length is passed beside the header because dxfer_len stays zero. Sense bytes beyond
// senseCapacity are not copied, as a real driver could not store them either.
ScsiOutcome run(const Case& c, size_t dataLength, size_t senseCapacity = 96) {
    std::vector<uint8_t> senseBuffer(senseCapacity, 0);
    for (size_t i = 0; i < c.sense.size() && i < senseBuffer.size(); ++i) senseBuffer[i] = c.sense[i];
    sg_io_hdr_t hdr{};
    hdr.host_status = c.host;
    hdr.driver_status = c.driver;
    hdr.status = c.status;
    hdr.masked_status = c.masked;
    hdr.resid = c.resid;
    // The field is one byte wide, so a capacity of 256 would wrap to 0 without the clamp.
    hdr.mx_sb_len = static_cast<unsigned char>(senseCapacity > 255 ? 255 : senseCapacity);
    // An explicit sbLenWr may disagree with the bytes supplied, which is how a driver reporting a
    // false length is imitated.
    hdr.sb_len_wr = static_cast<unsigned char>(c.sbLenWr >= 0 ? c.sbLenWr : static_cast<int>(c.sense.size()));
    return mapSgIoResult(c.rc, c.err, hdr, senseBuffer, dataLength);
}

std::vector<uint8_t> fixedRaw(uint8_t key, uint8_t asc, uint8_t ascq) {
    auto s = fixedSense(key, asc, ascq);
    return {s.begin(), s.end()};
}

}  // namespace

// Transport failures take precedence over the SCSI status. The host timeout row also carries
// status 2 and sense data, yet the outcome must show status 0, empty sense and the whole buffer as
// residual. DRIVER_SENSE only announces sense data and is no failure.
TEST(SgIoOutcome, HeaderMapsToOutcome) {
    const size_t len = 512;
    const ScsiSense zero{};
    // With 512 bytes requested, a resid of 100 means 412 arrived; -5 is clamped to 0 and 4096 to
    // 512. Descriptor sense (0x72) has its key and codes in bytes 1 to 3 and is rewritten to the
    // fixed layout, so callers handle one format.
    const Case cases[] = {
        {.what = "good", .io = ScsiIoResult::Ok, .outStatus = 0},
        {.what = "good, short read", .resid = 100, .residual = 100},
        {.what = "negative resid", .resid = -5, .residual = 0},
        {.what = "resid past the buffer", .resid = 4096, .residual = len},
        {.what = "check, fixed sense", .status = 2, .sense = fixedRaw(0x09, 0x91, 0x90), .outStatus = 2,
         .outSense = fixedSense(0x09, 0x91, 0x90)},
        {.what = "check, fixed sense with flags in byte 2", .status = 2,
         .sense = {0x70, 0, 0x25, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0}, .outStatus = 2,
         .outSense = {0x70, 0, 0x25, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0}},
        {.what = "check, descriptor sense", .status = 2, .sense = {0x72, 0x09, 0x91, 0x91, 0, 0, 0, 0}, .outStatus = 2,
         .outSense = fixedSense(0x09, 0x91, 0x91)},
        {.what = "check with DRIVER_SENSE", .driver = 0x08, .status = 2, .sense = fixedRaw(0x05, 0x24, 0x00),
         .outStatus = 2, .outSense = fixedSense(0x05, 0x24, 0x00)},
        {.what = "check without sense", .status = 2, .outStatus = 2, .outSense = zero},
        {.what = "only the masked status", .status = 0, .masked = 0x01, .sense = fixedRaw(0x06, 0x28, 0), .outStatus = 2,
         .outSense = fixedSense(0x06, 0x28, 0)},
        {.what = "good keeps stray sense out", .status = 0, .sense = fixedRaw(0x01, 0x17, 0), .outStatus = 0,
         .outSense = zero},
        {.what = "busy", .status = 0x08, .outStatus = 0x08},
        {.what = "host timeout", .host = kDidTimeOut, .status = 2, .sense = fixedRaw(0x09, 0x80, 0),
         .io = ScsiIoResult::Timeout, .sysError = ETIMEDOUT, .residual = len},
        {.what = "driver timeout", .driver = 0x06, .io = ScsiIoResult::Timeout, .sysError = ETIMEDOUT, .residual = len},
        {.what = "no connect", .host = kDidNoConnect, .io = ScsiIoResult::NoDevice, .sysError = ENODEV, .residual = len},
        {.what = "bad target", .host = kDidBadTarget, .io = ScsiIoResult::NoDevice, .sysError = ENODEV, .residual = len},
        {.what = "host error", .host = 0x07, .io = ScsiIoResult::Error, .sysError = EIO, .residual = len},
        {.what = "driver error", .driver = 0x04, .status = 2, .io = ScsiIoResult::Error, .sysError = EIO, .residual = len},
        {.what = "unplugged", .rc = -1, .err = ENODEV, .io = ScsiIoResult::NoDevice, .sysError = ENODEV, .residual = len},
        {.what = "no such device address", .rc = -1, .err = ENXIO, .io = ScsiIoResult::NoDevice, .sysError = ENODEV,
         .residual = len},
        {.what = "interrupted", .rc = -1, .err = EINTR, .io = ScsiIoResult::Error, .sysError = EINTR, .residual = len},
        {.what = "refused argument", .rc = -1, .err = EINVAL, .io = ScsiIoResult::Error, .sysError = EINVAL,
         .residual = len},
    };
    for (const auto& c : cases) {
        auto o = run(c, len);
        EXPECT_EQ(o.io, c.io) << c.what;
        EXPECT_EQ(o.sysError, c.sysError) << c.what;
        EXPECT_EQ(o.status, c.outStatus) << c.what;
        EXPECT_EQ(o.sense, c.outSense) << c.what;
        EXPECT_EQ(o.residual, c.residual) << c.what;
        // Both parts are needed: the busy row has io Ok, but its status 0x08 means the command did
        // not succeed.
        EXPECT_EQ(o.completedGood(), c.io == ScsiIoResult::Ok && c.outStatus == 0) << c.what;
    }
}

TEST(SgIoOutcome, SenseLengthIsBoundedByTheBuffer) {
    // A driver that claims more sense than the buffer holds, or than it was allowed to write.
    Case c{.what = "liar", .status = 2, .sense = fixedRaw(0x09, 0x85, 0), .sbLenWr = 250};
    // The header claims 250 sense bytes while the buffer holds 18, so reading must stop at 18.
    auto o = run(c, 0, 18);
    EXPECT_EQ(o.sense, fixedSense(0x09, 0x85, 0));
    c.sense = {0x70, 0, 0x09};  // short fixed sense: the rest reads as zero
    // Must be reset along with the sense, since c still carries the 250 from above.
    c.sbLenWr = 3;
    o = run(c, 0, 96);
    EXPECT_EQ(o.sense[2], 0x09);
    EXPECT_EQ(o.sense[12], 0);
    EXPECT_EQ(o.residual, 0u);
}

// Several errnos for a missing device collapse into ENODEV and those for refused access into
// EACCES, so callers test one code for each; EBUSY and EIO pass through unchanged.
TEST(SgIoOutcome, DeviceErrnosNormalise) {
    EXPECT_EQ(normaliseDeviceErrno(ENOENT), ENODEV);
    EXPECT_EQ(normaliseDeviceErrno(ENXIO), ENODEV);
    EXPECT_EQ(normaliseDeviceErrno(EPERM), EACCES);
    EXPECT_EQ(normaliseDeviceErrno(EROFS), EACCES);
    EXPECT_EQ(normaliseDeviceErrno(EBUSY), EBUSY);
    EXPECT_EQ(normaliseDeviceErrno(EIO), EIO);
}
