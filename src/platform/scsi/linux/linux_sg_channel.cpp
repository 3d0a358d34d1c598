/*
 * Opens a SCSI generic node, together with the matching block node when one is named, and sends
 * commands through it with the SG_IO ioctl. Opening takes the generic node first and then claims
 * the block node; the channel owns both descriptors until it is destroyed. Each command fills a
 * fresh request header, and the ioctl result, host status, driver status and SCSI status are
 * folded into one outcome. A channel runs one command at a time and turns a second caller away
 * instead of queueing it.
 */
#include "platform/scsi/linux/linux_sg_channel.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/core/log.hpp"

namespace plat {

namespace linuxscsi {

namespace {

// Room for any sense the kernel keeps (its own buffer is 96 bytes).
constexpr size_t kSenseBufferSize = 96;
// The sg driver's oldest interface with SG_IO.
constexpr int kMinSgVersion = 30000;

// A failed command reports its full length as residual, so a caller counts no byte as transferred.
ScsiOutcome failed(ScsiIoResult io, int err, size_t dataLength) {
    ScsiOutcome o;
    o.io = io;
    o.sysError = err;
    o.residual = dataLength;
    return o;
}

}  // namespace

// Folds errnos into the few values callers tell apart: the device is gone (ENODEV) or access is
// refused (EACCES). Others, EBUSY among them, pass unchanged.
int normaliseDeviceErrno(int err) {
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return ENODEV;
    case EACCES:
    case EPERM:
    case EROFS:
        return EACCES;
    default:
        return err;
    }
}

// The layers are checked from the outside in, since an inner status means something only when the
// layers around it succeeded. Ok says that the command reached the device and was answered; the
// device's own verdict is in `status`, which may still be an error.
ScsiOutcome mapSgIoResult(int ioctlResult, int ioctlErrno, const sg_io_hdr_t& hdr,
                          std::span<const uint8_t> senseBuffer, size_t dataLength) {
    if (ioctlResult < 0) {
        int err = normaliseDeviceErrno(ioctlErrno);
        if (err == ENODEV) return failed(ScsiIoResult::NoDevice, ENODEV, dataLength);
        if (err == ETIMEDOUT) return failed(ScsiIoResult::Timeout, ETIMEDOUT, dataLength);
        // Reports the errno as the ioctl gave it, not the folded one, so EPERM stays
        // distinguishable from EACCES here.
        return failed(ScsiIoResult::Error, ioctlErrno, dataLength);
    }
    switch (hdr.host_status) {
    case kDidOk:
        break;
    case kDidTimeOut:
        return failed(ScsiIoResult::Timeout, ETIMEDOUT, dataLength);
    case kDidNoConnect:
    case kDidBadTarget:
        return failed(ScsiIoResult::NoDevice, ENODEV, dataLength);
    default:
        return failed(ScsiIoResult::Error, EIO, dataLength);
    }
    if ((hdr.driver_status & kDriverErrorMask) == kDriverTimeout) return failed(ScsiIoResult::Timeout, ETIMEDOUT, dataLength);
    if ((hdr.driver_status & kDriverErrorMask) != 0) return failed(ScsiIoResult::Error, EIO, dataLength);

    ScsiOutcome o;
    o.io = ScsiIoResult::Ok;
    // Old low-level drivers fill only the shifted copy of the status byte.
    o.status = hdr.status != 0 ? hdr.status : static_cast<uint8_t>(hdr.masked_status << 1);
    // Sense is taken only with CHECK CONDITION. Its length is the smallest of what was written,
    // what was offered and what the buffer holds, so the span can't run past the buffer.
    if (o.status == scsi_status::kCheckCondition) {
        size_t written = std::min<size_t>({hdr.sb_len_wr, hdr.mx_sb_len, senseBuffer.size()});
        o.sense = toFixedSense(senseBuffer.first(written));
    }
    // resid is signed and comes from the driver, so it is clamped to 0..dataLength: with 512 bytes
    // requested, -4 becomes 0 and 600 becomes 512.
    o.residual = hdr.resid <= 0 ? 0 : std::min(static_cast<size_t>(hdr.resid), dataLength);
    return o;
}

}  // namespace linuxscsi

namespace {

// Five tries have four pauses between them, so a block node that stays busy delays opening by
// about 400 ms.
constexpr int kBusyBlockTries = 5;
constexpr std::chrono::milliseconds kBusyBlockPause{100};

bool isAbsentErrno(int err) { return err == ENOENT || err == ENXIO || err == ENODEV || err == ENOMEDIUM; }

// The code is the folded errno, while the message keeps the text of the original one.
Error openError(int err, const std::string& path, const char* what) {
    return Error{linuxscsi::normaliseDeviceErrno(err), std::string(what) + " " + path + ": " + std::strerror(err)};
}

}  // namespace

// The generic node is required, the block node is not. Of the block node's failures only a lasting
// EBUSY fails the call; otherwise the channel is made with srFd -1 and works without that claim.
Result<std::unique_ptr<LinuxSgChannel>> LinuxSgChannel::open(const std::filesystem::path& devRoot,
                                                            const std::string& sgName, const std::string& srName,
                                                            Clock& clock) {
    const std::string sgPath = (devRoot / sgName).string();
    // O_EXCL on a generic node keeps every other opener out; O_NONBLOCK makes a held
    // node fail with EBUSY at once instead of waiting for its holder.
    int sgFd = ::open(sgPath.c_str(), O_RDWR | O_EXCL | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (sgFd < 0) return openError(errno, sgPath, "cannot open");

    struct stat st {};
    int version = 0;
    // The name alone proves nothing, so the node must be a character device that answers the sg
    // version query. Any failure here is reported as ENODEV, whatever errno was set.
    if (::fstat(sgFd, &st) != 0 || !S_ISCHR(st.st_mode) || ::ioctl(sgFd, SG_GET_VERSION_NUM, &version) < 0 ||
        version < linuxscsi::kMinSgVersion) {
        ::close(sgFd);
        return Error{ENODEV, sgPath + " is not a SCSI generic device"};
    }

    int srFd = -1;
    if (!srName.empty()) {
        const std::string srPath = (devRoot / srName).string();
        // On a block node O_EXCL is the kernel's exclusive claim: it fails while a file
        // system is mounted from it and keeps new mounts out while held.
        int err = 0;
        for (int attempt = 0;; ++attempt) {
            srFd = ::open(srPath.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            err = srFd < 0 ? errno : 0;
            // Only EBUSY is worth another try, as a holder may be about to let go; success and
            // other errors leave the loop at once.
            if (err != EBUSY || attempt + 1 >= kBusyBlockTries) break;
            clock.sleepFor(kBusyBlockPause);
        }
        if (srFd < 0) {
            if (err == EBUSY) {
                ::close(sgFd);
                return Error{EBUSY, srPath + " is in use (still mounted or opened by another program)"};
            }
            if (!isAbsentErrno(err)) {
                // The generic node is what the link needs; a block node this user may not
                // open only means the volume stays unguarded.
                plat::logf("%s not held: %s", srPath.c_str(), std::strerror(err));
            }
        } else if (::fstat(srFd, &st) != 0 || !S_ISBLK(st.st_mode)) {
            ::close(srFd);
            srFd = -1;
        }
    }
    return std::make_unique<LinuxSgChannel>(sgFd, srFd);
}

// Takes ownership of both descriptors; srFd may be -1.
LinuxSgChannel::LinuxSgChannel(int sgFd, int srFd) : sgFd_(sgFd), srFd_(srFd) {}

LinuxSgChannel::~LinuxSgChannel() {
    if (srFd_ >= 0) ::close(srFd_);
    if (sgFd_ >= 0) ::close(sgFd_);
}

ScsiOutcome LinuxSgChannel::execute(const ScsiCdb& cdb, ScsiDirection direction, std::span<uint8_t> buffer,
                                    std::chrono::milliseconds timeout) {
    const size_t dataLength = direction == ScsiDirection::None ? 0 : buffer.size();
    // Never waits: if another thread's command is running, the caller gets Error with EBUSY at
    // once and nothing is sent. The lock is held until the outcome has been built.
    std::unique_lock lock(busy_, std::try_to_lock);
    if (!lock.owns_lock()) return linuxscsi::mapSgIoResult(-1, EBUSY, sg_io_hdr_t{}, {}, dataLength);
    // dxfer_len is an unsigned int, so a longer buffer would be silently cut by the cast below.
    if (dataLength > UINT_MAX) return linuxscsi::mapSgIoResult(-1, EINVAL, sg_io_hdr_t{}, {}, dataLength);

    ScsiCdb command = cdb;  // the kernel takes a non-const pointer
    uint8_t sense[linuxscsi::kSenseBufferSize] = {};
    sg_io_hdr_t hdr{};
    hdr.interface_id = 'S';
    hdr.cmd_len = static_cast<unsigned char>(command.size());
    hdr.cmdp = command.data();
    hdr.mx_sb_len = sizeof sense;
    hdr.sbp = sense;
    hdr.dxfer_direction = SG_DXFER_NONE;
    // An empty buffer is sent as a command without data, even when the direction is In or Out.
    if (dataLength > 0) {
        hdr.dxfer_direction = direction == ScsiDirection::In ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
        hdr.dxfer_len = static_cast<unsigned>(dataLength);
        hdr.dxferp = buffer.data();
    }
    // The header takes unsigned milliseconds; a zero or negative timeout becomes 1 ms.
    auto ms = std::clamp<long long>(timeout.count(), 1, UINT_MAX);
    hdr.timeout = static_cast<unsigned>(ms);

    int rc = ::ioctl(sgFd_, SG_IO, &hdr);
    // errno is saved right after the ioctl, before another call can overwrite it.
    int err = rc < 0 ? errno : 0;
    return linuxscsi::mapSgIoResult(rc, err, hdr, std::span<const uint8_t>(sense, sizeof sense), dataLength);
}

}  // namespace plat
