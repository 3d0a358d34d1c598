#pragma once
// ScsiChannel over the Linux SCSI generic driver: one SG_IO per command on /dev/sgN,
// opened exclusively, with the cable's /dev/srN held exclusively beside it where it exists
// so that nothing mounts or probes the volume while the link runs.

#include <scsi/sg.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/core/clock.hpp"
#include "platform/core/result.hpp"
#include "platform/scsi/scsi_channel.hpp"

namespace plat {

namespace linuxscsi {

// Host and driver codes of sg_io_hdr (the kernel's, not exported to user space headers).
inline constexpr uint16_t kDidOk = 0x00;
inline constexpr uint16_t kDidNoConnect = 0x01;
inline constexpr uint16_t kDidBadTarget = 0x04;
inline constexpr uint16_t kDidTimeOut = 0x03;
inline constexpr uint16_t kDriverTimeout = 0x06;
inline constexpr uint16_t kDriverErrorMask = 0x07;  // the upper bits are suggestions and DRIVER_SENSE

// The outcome of one SG_IO: `ioctlResult` and `ioctlErrno` as the ioctl left them, the
// header as the kernel filled it, `senseBuffer` the buffer handed in as sbp (its size is
// mx_sb_len). "Completed" means the ioctl succeeded, the host status is 0 and the driver
// reports no error; a time-out is never a completion.
ScsiOutcome mapSgIoResult(int ioctlResult, int ioctlErrno, const sg_io_hdr_t& hdr,
                          std::span<const uint8_t> senseBuffer, size_t dataLength);

// errno of a failed open or ioctl as the discovery contract names it.
int normaliseDeviceErrno(int err);

}  // namespace linuxscsi

class LinuxSgChannel final : public ScsiChannel {
public:
    // Opens `devRoot`/`sgName` read-write, exclusive, non-blocking, and checks that it
    // is a SCSI generic node. When `srName` is not empty and its node exists, it is
    // opened exclusively too; a volume still mounted there makes the open fail with EBUSY.
    // udev's drive prober claims the block node for a moment after every media change (an
    // unmount is one), so a busy block node is tried again a few times on `clock`.
    static Result<std::unique_ptr<LinuxSgChannel>> open(const std::filesystem::path& devRoot,
                                                       const std::string& sgName, const std::string& srName,
                                                       Clock& clock);

    // Takes ownership of already opened descriptors (srFd may be -1).
    LinuxSgChannel(int sgFd, int srFd);
    ~LinuxSgChannel() override;
    LinuxSgChannel(const LinuxSgChannel&) = delete;
    LinuxSgChannel& operator=(const LinuxSgChannel&) = delete;

    ScsiOutcome execute(const ScsiCdb& cdb, ScsiDirection direction, std::span<uint8_t> buffer,
                        std::chrono::milliseconds timeout) override;

    bool holdsBlockDevice() const { return srFd_ >= 0; }

private:
    int sgFd_ = -1;
    int srFd_ = -1;
    std::mutex busy_;  // overlapping calls are refused, never interleaved
};

}  // namespace plat
