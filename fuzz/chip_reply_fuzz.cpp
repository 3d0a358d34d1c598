// What the transporter reads out of the cable chip's replies: the IC version from device
// info bytes 6-11, the bus type from the 64-byte speed status block, and the result code
// from the sense data (as the SCSI generic driver hands it over). Input: the reply bytes.

#include <algorithm>

#include "fuzz_support.hpp"
#include "link/vendor_command.hpp"
#include "platform/scsi/linux/linux_sg_channel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    const std::span<const uint8_t> reply(data, size);

    if (reply.size() >= 12) {
        const int version = qor::icVersionFromVersionBytes(reply.subspan(6).first<6>());
        FUZZ_CHECK(version == 1 || version == 2);
    }
    const uint16_t bus = qor::busTypeFromSpeedStatus(reply);
    if (reply.size() < 23) FUZZ_CHECK(bus == 0);

    (void)qor::resultFromSense(plat::toFixedSense(reply));

    // The driver's header words and sense buffer as one SG_IO leaves them.
    fuzz::Input in(data, size);
    sg_io_hdr_t hdr{};
    hdr.status = in.u8();
    hdr.masked_status = in.u8();
    hdr.host_status = in.u16();
    hdr.driver_status = in.u16();
    hdr.sb_len_wr = in.u8();
    hdr.resid = static_cast<int>(in.u32());
    hdr.duration = in.u32();
    hdr.info = in.u32();
    const size_t dataLength = in.u16();
    const int ioctlResult = (in.u8() & 1) ? -1 : 0;
    const int ioctlErrno = in.u8();
    (void)plat::linuxscsi::mapSgIoResult(ioctlResult, ioctlErrno, hdr, in.rest(), dataLength);

    plat::ScsiCdb cdb{};
    std::copy_n(reply.begin(), std::min(reply.size(), cdb.size()), cdb.begin());
    (void)qor::isHidCommand(cdb);
    return 0;
}
