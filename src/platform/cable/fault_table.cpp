/*
 * Picks the fault for a command by scanning in insertion order, with per-fault counters deciding
 * when each is due.
 */
#include "platform/cable/fault_table.hpp"

#include <algorithm>

namespace plat::cable {

void FaultTable::add(const Fault& fault) {
    faults_.push_back(fault);
    // Same index as the fault in faults_, so both grow and clear together.
    seen_.push_back(0);
}

void FaultTable::clear() {
    faults_.clear();
    seen_.clear();
}

std::optional<Fault> FaultTable::match(int end, const ScsiCdb& cdb) {
    std::optional<Fault> hit;
    for (size_t i = 0; i < faults_.size(); ++i) {
        Fault& f = faults_[i];
        if (f.count == 0) continue;
        if (f.end >= 0 && f.end != end) continue;
        if (f.opcode >= 0 && f.opcode != cdb[0]) continue;
        if (f.subcode >= 0 && f.subcode != cdb[1]) continue;
        const unsigned seen = ++seen_[i];
        // With skip 2 and every 3, matches 3, 6 and 9 hit; max keeps every = 0 from dividing by
        // zero.
        if (seen <= f.skip || (seen - f.skip - 1) % std::max(1u, f.every) != 0) continue;
        if (hit) continue;  // one fault per command; later ones still count it
        hit = f;
        if (f.count > 0) f.count--;
    }
    return hit;
}

}  // namespace plat::cable
