#pragma once
// One SCSI command at a time on an opened device. Every backend (SG_IO on Linux, the
// emulated cable in-process or over its socket) delivers the same outcome shape, so the
// link transport never sees which one it talks to.
//
// Contract of ScsiChannel::execute
//   called by:   the link transport (its poll thread, HID senders, mode sequences) and the
//                device update library; always with the caller's own per-device command
//                lock held, so a backend sees at most one execute() per channel at a time.
//                A backend must still stay memory-safe if two calls overlap (it may fail
//                the second one with IoResult::Error).
//   blocks:      at most `timeout` plus the backend's own bounded clean-up; never forever.
//   returns:     always a ScsiOutcome (no exceptions). `io` says whether the task completed;
//                when it did, `status` is the SCSI status byte and, for CHECK CONDITION,
//                `sense` holds fixed-format sense (byte 0 0x70, byte 2 key, byte 7 = 10,
//                byte 12 ASC, byte 13 ASCQ); descriptor sense is converted by the backend.
//                When the task did not complete (`io` != Ok) `status` and `sense` are zero.
//   data phase:  Direction::None ignores `buffer`; In fills `buffer` (up to its size) and
//                reports the bytes not transferred in `residual`; Out sends all of `buffer`
//                and only reads it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace plat {

using ScsiCdb = std::array<uint8_t, 16>;
using ScsiSense = std::array<uint8_t, 18>;

enum class ScsiDirection : uint8_t { None, In, Out };

enum class ScsiIoResult : uint8_t {
    Ok,            // the task completed; look at status
    Timeout,       // no answer within the time-out (the task was aborted)
    Error,         // transport or host error, or a refused argument
    NoDevice,      // the device has gone (unplugged, detached end, closed channel)
};

namespace scsi_status {
inline constexpr uint8_t kGood = 0x00;
inline constexpr uint8_t kCheckCondition = 0x02;
inline constexpr uint8_t kBusy = 0x08;
}  // namespace scsi_status

struct ScsiOutcome {
    ScsiIoResult io = ScsiIoResult::Error;
    int sysError = 0;       // errno behind a failed `io` (0 when none applies)
    uint8_t status = 0;     // SCSI status byte, meaningful when io == Ok
    ScsiSense sense{};      // fixed-format sense, meaningful for CHECK CONDITION
    size_t residual = 0;    // bytes of the data phase not transferred

    bool completedGood() const { return io == ScsiIoResult::Ok && status == scsi_status::kGood; }
};

// Fixed-format sense with the given key, additional sense code and qualifier.
ScsiSense fixedSense(uint8_t key, uint8_t asc, uint8_t ascq);

// The cable chip's result code for a fixed-format sense (key, ASC, ASCQ), shared by the link
// and the update library: 4 success, 5 no medium or medium changed, 6 bad command, 7 bad
// field, 8 medium ready, 0x80-0x91 the chip's own codes; 0xFFFF for any other sense.
uint16_t chipResultFromSense(const ScsiSense& sense);

// Sense bytes as a device returned them (fixed 0x70/0x71 or descriptor 0x72/0x73 format,
// any length) converted to fixed format; unknown or too short input gives all zeros.
ScsiSense toFixedSense(std::span<const uint8_t> raw);

class ScsiChannel {
public:
    virtual ~ScsiChannel() = default;

    virtual ScsiOutcome execute(const ScsiCdb& cdb, ScsiDirection direction, std::span<uint8_t> buffer,
                                std::chrono::milliseconds timeout) = 0;
};

}  // namespace plat
