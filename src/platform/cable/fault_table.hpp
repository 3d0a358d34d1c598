#pragma once
// The emulated cable's fault table: faults chosen by end, opcode, sub-code and occurrence,
// and the table that decides which one (if any) hits a command. The chip model applies the
// chosen fault; this file only does the choosing and the counting.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/scsi/scsi_channel.hpp"

namespace plat::cable {

enum class FaultAction : uint8_t {
    Sense,          // CHECK CONDITION with key/asc/ascq; the command has no effect
    FlipHeader,     // on a get: one bit of the delivered header flipped (the queue keeps it clean)
    FlipPayload,    // on a get: one bit after the header
    FlipTail,       // on a get: one bit of the repeated header at the end
    DummyFirst,     // on a get: a dummy is delivered and the head stays queued
    ShortTransfer,  // data-in completes GOOD with `residual` bytes left untransferred
    Timeout,        // the host waits its whole time-out and the command is lost
    Delay,          // the answer comes after `delay` (a time-out when that is longer)
};

struct Fault {
    int end = -1;          // -1 any end
    int opcode = -1;       // byte 0, -1 any
    int subcode = -1;      // byte 1, -1 any
    unsigned skip = 0;     // matching commands let through before the first hit
    unsigned every = 1;    // after that, every n-th matching command is hit
    int count = 1;         // hits before the fault retires; -1 never retires
    FaultAction action = FaultAction::Sense;
    uint8_t key = 0, asc = 0, ascq = 0;
    size_t residual = 0;
    Clock::duration delay{};
};

// A fault on one end's commands of one opcode and sub-code (-1 for any).
inline Fault faultOn(int end, int opcode, int subcode, FaultAction action, int count = 1) {
    Fault f;
    f.end = end;
    f.opcode = opcode;
    f.subcode = subcode;
    f.action = action;
    f.count = count;
    return f;
}

// CHECK CONDITION with the given sense triple.
inline Fault senseOn(int end, int opcode, int subcode, uint8_t key, uint8_t asc, uint8_t ascq, int count = 1) {
    Fault f = faultOn(end, opcode, subcode, FaultAction::Sense, count);
    f.key = key;
    f.asc = asc;
    f.ascq = ascq;
    return f;
}

// Not thread-safe: the cable calls it under its own lock.
class FaultTable {
public:
    void add(const Fault& fault);
    void clear();
    // The fault that hits this command, if any. Every matching fault counts the command,
    // but only the first one due hits it (one fault per command).
    std::optional<Fault> match(int end, const ScsiCdb& cdb);

private:
    std::vector<Fault> faults_;
    std::vector<unsigned> seen_;
};

}  // namespace plat::cable
