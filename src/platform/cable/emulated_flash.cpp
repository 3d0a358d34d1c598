/*
 * Emulates the flash side of the cable's chip: SCSI commands go in, in-memory NOR or NAND stores
 * change, and an outcome comes out. The constructor fills the stores from the configuration, and
 * powerOn derives the boot view from them: the CD mode, capacity and firmware version that later
 * commands obey. EmulatedFlash::execute claims a command, applies a scripted fault if one matches,
 * works on the stores and logs the result. EmulatedCable::flashCommand calls it and turns a
 * reported power loss or unplug into an event on the cable. One mutex guards the flash state and
 * is released while simulated time passes.
 */
#include "platform/cable/emulated_flash.hpp"

#include <algorithm>
#include <cstring>

#include "platform/cable/emulated_cable.hpp"
#include "platform/core/atomic_file.hpp"

namespace plat::cable {

namespace {

ScsiOutcome good() {
    ScsiOutcome o;
    o.io = ScsiIoResult::Ok;
    o.status = scsi_status::kGood;
    return o;
}

// The transfer itself counts as successful here, so io stays Ok; the refusal is carried by the
// check-condition status and the sense data.
ScsiOutcome sense(uint8_t key, uint8_t asc, uint8_t ascq) {
    ScsiOutcome o;
    o.io = ScsiIoResult::Ok;
    o.status = scsi_status::kCheckCondition;
    o.sense = fixedSense(key, asc, ascq);
    return o;
}

// Sense key 5 is an illegal request: code 20 hex means an unknown operation code, and 24 hex in
// kBadField a bad field in the CDB.
const ScsiOutcome kUnknown = sense(0x05, 0x20, 0x00);
const ScsiOutcome kBadField = sense(0x05, 0x24, 0x00);

uint32_t be32(const ScsiCdb& c, int at) {
    // The casts come before the shifts because a byte promoted to int would overflow at 24 bits
    // when its top bit is set.
    return uint32_t(c[at]) << 24 | uint32_t(c[at + 1]) << 16 | uint32_t(c[at + 2]) << 8 | c[at + 3];
}
uint16_t be16(const ScsiCdb& c, int at) { return uint16_t(c[at] << 8 | c[at + 1]); }
// Only the sector numbers of E0 02 and E0 03 are read in this byte order; the other multi-byte
// addresses are big-endian. The bytes 00 00 01 00 give 65536 here and 256 in be32.
uint32_t le32(const ScsiCdb& c, int at) {
    return uint32_t(c[at]) | uint32_t(c[at + 1]) << 8 | uint32_t(c[at + 2]) << 16 | uint32_t(c[at + 3]) << 24;
}
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// For these opcodes byte 1 is a subcode: execute demands the QR signature of them, and fault
// matching compares the subcode only for them.
bool vendorOpcode(uint8_t op) { return op == 0xE0 || op == 0xE1 || op == 0xF0 || op == 0xD8; }

// The address a command works on, for fault matching; -1 when it has none.
int64_t addressOf(const ScsiCdb& c) {
    switch (c[0]) {
        case 0x28:
        case 0x2A:
            return be32(c, 2);
        case 0xE1:
            // Without the int64_t cast the conditional would take the type uint32_t, and -1 would
            // come out as 4294967295, which looks like a real address.
            return c[1] == 0x03 || c[1] == 0x04 ? int64_t(be32(c, 2)) : -1;
        case 0xE0:
            if (c[1] == 0x02 || c[1] == 0x03) return le32(c, 4);
            if (c[1] == 0x01) return be32(c, 4);
            // The address of these table and VL commands is the index in byte 2, not a sector
            // number.
            if (c[1] == 0x11 || c[1] == 0x12 || c[1] == 0x13 || c[1] == 0x14 || c[1] == 0x17 || c[1] == 0x18) return c[2];
            return -1;
        default:
            return -1;
    }
}

// Reads a 512-byte init table in place and owns nothing, so the bytes must outlive the view. The
// total size in sectors stands at byte 255, eight 13-byte entries follow from byte 271 with the
// type first and the size five bytes in, and the last three bytes hold the checksum.
struct InitView {
    const uint8_t* b;
    bool valid() const {
        // The sum of bytes 0 to 508 is at most 509 * 255 = 129795, so the three checksum bytes can
        // hold it. An erased table of FF bytes fails, since its stored sum reads FFFFFF.
        uint32_t sum = 0;
        for (int i = 0; i < 509; ++i) sum += b[i];
        return (sum & 0xFFFFFF) == (uint32_t(b[509]) << 16 | uint32_t(b[510]) << 8 | b[511]);
    }
    // The first entry of type 1 or 2 decides the drive's mode: rebuildBootView takes 2 as the
    // writable one. Zero means that there is no such entry.
    uint8_t firstCdType() const {
        for (int i = 0; i < 8; ++i) {
            const uint8_t t = b[271 + 13 * i];
            if (t == 1 || t == 2) return t;
        }
        return 0;
    }
    uint64_t cdLunBytes() const {
        for (int i = 0; i < 8; ++i) {
            const uint8_t t = b[271 + 13 * i];
            // Uses the same entry that firstCdType picks. The cast keeps sizes of 4 GB and more
            // from wrapping, because the field counts 512-byte sectors.
            if (t == 1 || t == 2) return uint64_t(be32(b + 271 + 13 * i + 5)) * 512;
        }
        return 0;
    }
    // Gives what is left of the total after the type 4 and type 5 entries; if a type occurs twice,
    // its last entry counts. A total of 16384 sectors with neither entry gives 8 MB. When the
    // entries use up the total or more, the result is zero instead of a wrapped subtraction.
    uint64_t capacity() const {
        const uint64_t total = uint64_t(be32(b + 255)) * 512;
        uint64_t removable = 0, reserved = 0;
        for (int i = 0; i < 8; ++i) {
            const uint8_t t = b[271 + 13 * i];
            if (t == 4) removable = uint64_t(be32(b + 271 + 13 * i + 5)) * 512;
            if (t == 5) reserved = uint64_t(be32(b + 271 + 13 * i + 5)) * 512;
        }
        return total > removable + reserved ? total - removable - reserved : 0;
    }
};

}  // namespace

struct EmulatedFlash::State {
    // Not constant after construction: setHostState and setEraseScript write to it, and status
    // polls use up its erase script.
    FlashConfig cfg;
    bool powered = true;
    // NOR
    std::vector<uint8_t> nor;
    std::vector<uint8_t> sram = std::vector<uint8_t>(kSramSize, 0);
    // Set by F0 0B with byte 2 equal to 1. NOR erase and program need it, together with the loader
    // bytes in sram.
    bool extFunc = false;
    // Status polls that still answer busy; every completed chip erase reloads it from the
    // configuration.
    unsigned busyLeft = 0;
    bool eraseStarted = false;
    // NAND
    std::vector<uint8_t> raw;
    std::vector<std::array<uint8_t, 16>> spare;
    // Set by E0 07 and copied into the spare of each sector that E0 02 programs, so E0 07 has to
    // come first. The value stays for later sectors until it is set again or the chip powers on.
    std::array<uint8_t, 4> nextSpare{0xFF, 0xFF, 0xFF, 0xFF};
    std::array<std::array<uint8_t, 512>, 2> init{};
    std::array<std::array<uint8_t, 512>, 2> pw{};
    std::array<std::array<uint8_t, 512>, 64> vl{};
    std::vector<uint8_t> cd;
    // boot view
    bool cdrw = false;
    uint64_t capacity = 0;    // NAND: bytes the drive accepts
    uint64_t cdLunBytes = 0;  // what the CD LUN describes
    uint32_t fwVersion = 0;
    // faults and observation
    std::vector<FlashFault> faults;
    // Match counters that run parallel to faults by index. addFault and clearFaults change both
    // vectors together, and the matching loop in execute relies on their equal length.
    std::vector<unsigned> seen;
    std::vector<FlashCommandRecord> log;
    std::map<int64_t, unsigned> pendingFlips;

    bool isNor() const { return cfg.kind == FlashKind::Nor; }
    size_t norBytes() const {
        size_t kb = 0;
        for (const auto& c : cfg.norChips) kb += c.kb;
        return kb * 1024;
    }
};

EmulatedFlash::EmulatedFlash(FlashConfig config) : s_(std::make_unique<State>()) {
    State& s = *s_;
    s.cfg = std::move(config);
    s.nor.assign(s.norBytes(), 0xFF);
    // Contents shorter than the store leave the rest erased at FF, and longer ones are cut off.
    // The raw NAND contents below are treated the same way.
    std::copy_n(s.cfg.norContents.begin(), std::min(s.cfg.norContents.size(), s.nor.size()), s.nor.begin());
    const size_t rawSectors = size_t(s.cfg.sectorsPerBlock) * s.cfg.rawBlocks;
    s.raw.assign(rawSectors * kFlashSector, 0xFF);
    std::copy_n(s.cfg.rawContents.begin(), std::min(s.cfg.rawContents.size(), s.raw.size()), s.raw.begin());
    std::array<uint8_t, 16> erasedSpare;
    erasedSpare.fill(0xFF);
    s.spare.assign(rawSectors, erasedSpare);
    s.init = s.cfg.initTables;
    s.pw = s.cfg.pwTables;
    s.vl = s.cfg.vl;
    s.cd = s.cfg.cdContents;
    s.busyLeft = s.cfg.eraseBusyPolls;
    // Has to come last, because it reads the init tables and the firmware region from the stores
    // filled above. The result is dropped here; powered() gives it later.
    powerOn();
}

EmulatedFlash::~EmulatedFlash() = default;

// The caller must hold the mutex. powerOn passes true for checkFirmware; the F0 02 reload passes
// false, so that a reload never compares the firmware code and cannot leave the chip dead.
void EmulatedFlash::rebuildBootView(State& s, bool checkFirmware) {
    const uint8_t* boot = nullptr;
    if (s.isNor()) {
        // Two copies of the table lie 512 bytes apart and the first with a good checksum wins, so
        // a damaged first copy still leaves a usable second one.
        for (size_t at : {kNorInitTableOffset, kNorInitTableOffset + 512}) {
            if (at + 512 <= s.nor.size() && InitView{s.nor.data() + at}.valid()) {
                boot = s.nor.data() + at;
                break;
            }
        }
    } else {
        for (auto& t : s.init) {
            if (InitView{t.data()}.valid()) {
                boot = t.data();
                break;
            }
        }
    }
    // Without a valid table the drive is read-only with a capacity of zero, so every CD read or
    // write of at least one block is out of range.
    s.cdrw = boot && InitView{boot}.firstCdType() == 2;
    s.cdLunBytes = boot ? InitView{boot}.cdLunBytes() : 0;
    s.capacity = boot ? InitView{boot}.capacity() : 0;
    // The store grows but never shrinks here, so data beyond a smaller new capacity is kept.
    // Commands 28 and 2A check only against the capacity and rely on cd being at least that large.
    if (!s.isNor() && s.cd.size() < s.capacity) s.cd.resize(s.capacity, 0);

    // The default version, big-endian in info bytes 29 to 32. A matching firmware image below
    // replaces it, and F0 00 writes the resulting version back into the same bytes of its reply.
    s.fwVersion = be32(s.cfg.info.data() + 29);
    s.powered = true;
    // With no known images configured the chip always comes up. Otherwise its code region must
    // begin with one of them, or it stays without power.
    if (checkFirmware && !s.cfg.firmwareVersions.empty()) {
        std::vector<uint8_t> region;
        // On NOR the region is the first 0x2000 bytes, on NAND raw sectors 2 to 33. A NAND store
        // too small for that leaves the region empty.
        if (s.isNor()) region.assign(s.nor.begin(), s.nor.begin() + std::min<size_t>(0x2000, s.nor.size()));
        else if (s.raw.size() >= 34 * kFlashSector) region.assign(s.raw.begin() + 2 * kFlashSector, s.raw.begin() + 34 * kFlashSector);
        bool matched = false;
        for (const auto& [bytes, version] : s.cfg.firmwareVersions) {
            // This is a prefix comparison and the first match wins, so order matters when one
            // image is the beginning of another. The size test keeps std::equal inside the region.
            if (bytes.size() <= region.size() && std::equal(bytes.begin(), bytes.end(), region.begin())) {
                s.fwVersion = version;
                matched = true;
                break;
            }
        }
        s.powered = matched;
    }
}

// Resets the volatile state, namely SRAM, the extFunc flag and the pending spare bytes, while the
// flash stores, faults and log stay. After a false result execute answers NoDevice until a later
// power-on succeeds.
bool EmulatedFlash::powerOn() {
    std::lock_guard lock(mutex_);
    State& s = *s_;
    s.extFunc = false;
    std::fill(s.sram.begin(), s.sram.end(), 0);
    s.eraseStarted = false;
    s.nextSpare = {0xFF, 0xFF, 0xFF, 0xFF};
    rebuildBootView(s, true);
    return s.powered;
}

bool EmulatedFlash::powered() const {
    std::lock_guard lock(mutex_);
    return s_->powered;
}

void EmulatedFlash::addFault(const FlashFault& fault) {
    std::lock_guard lock(mutex_);
    s_->faults.push_back(fault);
    s_->seen.push_back(0);
}

void EmulatedFlash::clearFaults() {
    std::lock_guard lock(mutex_);
    s_->faults.clear();
    s_->seen.clear();
}

void EmulatedFlash::setHostState(std::optional<uint8_t> state) {
    std::lock_guard lock(mutex_);
    // With no value set, execute does not claim D8 00 03 and gives no answer for it.
    s_->cfg.hostState = state;
}

void EmulatedFlash::setEraseScript(std::deque<int> script, bool repeatLast) {
    std::lock_guard lock(mutex_);
    // One entry is used for each E1 02 status poll: a negative one makes the poll fail, any other
    // is returned as the status byte.
    s_->cfg.eraseStatusScript = std::move(script);
    s_->cfg.eraseScriptRepeatsLast = repeatLast;
}

std::vector<FlashCommandRecord> EmulatedFlash::commandLog() const {
    std::lock_guard lock(mutex_);
    return s_->log;
}

void EmulatedFlash::clearLog() {
    std::lock_guard lock(mutex_);
    s_->log.clear();
}

FlashSnapshot EmulatedFlash::snapshot() const {
    std::lock_guard lock(mutex_);
    const State& s = *s_;
    FlashSnapshot snap;
    snap.nor = s.nor;
    snap.nandRaw = s.raw;
    snap.nandSpare = s.spare;
    snap.initTables = s.init;
    snap.pwTables = s.pw;
    snap.vl = s.vl;
    snap.cd = s.cd;
    snap.sram = s.sram;
    return snap;
}

Result<void> EmulatedFlash::saveSnapshot(const std::filesystem::path& path) const {
    // The copy is taken first so that the mutex is not held during the file write.
    const FlashSnapshot snap = snapshot();
    // A plain concatenation with a size before each store; enough to diff two runs.
    std::string out;
    auto add = [&](const uint8_t* p, size_t n) {
        const uint64_t size = n;
        // The size goes out in the host's own byte order, so files compare only between machines
        // that share it.
        out.append(reinterpret_cast<const char*>(&size), sizeof size);
        out.append(reinterpret_cast<const char*>(p), n);
    };
    add(snap.nor.data(), snap.nor.size());
    add(snap.nandRaw.data(), snap.nandRaw.size());
    // The arrays lie end to end in memory, so both 512-byte tables are written as one run of 1024
    // bytes.
    add(snap.initTables[0].data(), 1024);
    add(snap.pwTables[0].data(), 1024);
    add(snap.vl[0].data(), 64 * 512);
    add(snap.cd.data(), snap.cd.size());
    add(snap.sram.data(), snap.sram.size());
    return writeFileAtomic(path, out, 0600);
}

bool EmulatedFlash::cdrwMode() const {
    std::lock_guard lock(mutex_);
    return s_->cdrw;
}

uint64_t EmulatedFlash::cdCapacityBytes() const {
    std::lock_guard lock(mutex_);
    return s_->capacity;
}

uint32_t EmulatedFlash::reportedFirmwareVersion() const {
    std::lock_guard lock(mutex_);
    return s_->fwVersion;
}

// An empty result means that the command is not the flash's and leaves no trace in the log. Every
// claimed command is logged once, refusals and faults included, in the order in which the commands
// finish.
std::optional<EmulatedFlash::Answer> EmulatedFlash::execute(const ScsiCdb& c, ScsiDirection dir,
                                                           std::span<uint8_t> buf,
                                                           std::chrono::milliseconds timeout, Clock& clock) {
    std::unique_lock lock(mutex_);
    State& s = *s_;
    const uint8_t op = c[0];
    // Which commands belong to the update side.
    bool claimed = false;
    switch (op) {
        case 0xC0: case 0xFC: case 0x28: case 0x2A: case 0x5B: case 0xA1: case 0x43: case 0x51: case 0x52:
        case 0x5A: case 0x46:
            claimed = true;
            break;
        case 0xE0:
            // A NOR chip leaves the link's bound read of the NAND table to the link model.
            claimed = !(s.isNor() && c[1] == 0x11);
            break;
        case 0xE1:
            claimed = true;
            break;
        case 0xF0:
            claimed = c[1] != 0x05 && !(c[1] == 0x00 && c[2] == 0x02);
            break;
        case 0xD8:
            claimed = (c[1] == 0x00 && c[2] == 0x01) || (c[1] == 0x00 && c[2] == 0x03 && s.cfg.hostState) ||
                      (c[1] == 0x01 && c[2] == 0x06);
            break;
        default:
            break;
    }
    if (!claimed) return std::nullopt;

    FlashCommandRecord rec;
    rec.cdb = c;
    rec.direction = dir;
    rec.length = buf.size();
    if (dir == ScsiDirection::Out && s.cfg.logData) rec.data.assign(buf.begin(), buf.end());
    Answer answer;
    // Each exit after the claim passes through here exactly once, because the record is moved into
    // the log. Bytes 2, 12 and 13 are where fixed-format sense data keeps the key and the two
    // codes.
    auto done = [&](ScsiOutcome o) {
        if (o.status == scsi_status::kCheckCondition) {
            rec.key = o.sense[2];
            rec.asc = o.sense[12];
            rec.ascq = o.sense[13];
        }
        rec.failed = !o.completedGood();
        s.log.push_back(std::move(rec));
        answer.outcome = o;
        return std::optional<Answer>(answer);
    };

    // Tested before the faults, so commands sent to a dead chip are logged but use up no scripted
    // fault.
    if (!s.powered) {
        ScsiOutcome o;
        o.io = ScsiIoResult::NoDevice;
        return done(o);
    }
    // CDB bytes 14 and 15 must hold the letters QR for the vendor opcodes. C0 and FC are outside
    // this rule, as are the standard commands.
    if (vendorOpcode(op) && (c[14] != 'Q' || c[15] != 'R')) return done(kBadField);

    // Scripted faults: the first that matches this command acts.
    const int64_t address = addressOf(c);
    std::optional<FlashFault> fault;
    // A negative opcode, subcode or address matches anything, and a negative count never runs out.
    // The first skip matches pass: with skip 2 and count 1, the third matching command gets the
    // fault and the fourth passes. The loop goes on after a hit so that later faults still count
    // this command, though they neither act nor lose a count.
    for (size_t i = 0; i < s.faults.size(); ++i) {
        FlashFault& f = s.faults[i];
        if (f.count == 0) continue;
        if (f.opcode >= 0 && f.opcode != op) continue;
        if (f.subcode >= 0 && vendorOpcode(op) && f.subcode != c[1]) continue;
        if (f.address >= 0 && f.address != address) continue;
        if (++s.seen[i] <= f.skip || fault) continue;
        // This is a copy, because the vector may change through addFault or clearFaults while a
        // wait releases the mutex.
        fault = f;
        if (f.count > 0) f.count--;
    }
    size_t powerCut = SIZE_MAX;  // bytes of this command that take effect before power goes
    if (fault) {
        switch (fault->action) {
            case FlashFaultAction::Sense:
                return done(sense(fault->key, fault->asc, fault->ascq));
            case FlashFaultAction::TransportError: {
                ScsiOutcome o;
                o.io = ScsiIoResult::Error;
                o.sysError = EIO;
                return done(o);
            }
            case FlashFaultAction::Silence: {
                // Sleeping with the mutex held would block every other caller for the whole
                // timeout.
                lock.unlock();
                clock.sleepFor(timeout);
                lock.lock();
                ScsiOutcome o;
                o.io = ScsiIoResult::Timeout;
                o.sysError = ETIMEDOUT;
                return done(o);
            }
            case FlashFaultAction::Unplug: {
                ScsiOutcome o;
                o.io = ScsiIoResult::NoDevice;
                // The chip keeps its state and its power; flashCommand pulls the plug at the
                // calling end once it sees this flag.
                answer.unplugged = true;
                return done(o);
            }
            case FlashFaultAction::PowerLoss:
                // Unlike the actions above, this one lets the command start. Stores and erases
                // stop at the offset, and powerFails then ends the command.
                powerCut = fault->byteOffset;
                break;
            case FlashFaultAction::FlipRead:
            case FlashFaultAction::WriteDiffers:
            case FlashFaultAction::ShortRead:
                break;
        }
    }
    const bool flipRead = fault && fault->action == FlashFaultAction::FlipRead;
    const bool writeDiffers = fault && fault->action == FlashFaultAction::WriteDiffers;

    // Clears the whole buffer first, so a reply shorter than the buffer reads as zeros past its
    // end, and a longer one is cut.
    auto reply = [&](const uint8_t* p, size_t n) {
        std::fill(buf.begin(), buf.end(), 0);
        std::memcpy(buf.data(), p, std::min(n, buf.size()));
    };
    // Passes simulated time with the mutex released, so that snapshots and state queries from
    // other threads need not wait for it.
    auto wait = [&](Clock::duration d) {
        if (d <= Clock::duration::zero()) return;
        lock.unlock();
        clock.sleepFor(d);
        lock.lock();
    };
    auto want = [&](ScsiDirection d, size_t n) { return dir == d && (d == ScsiDirection::None || buf.size() == n); };
    // Stores `n` bytes at `dst`, cut short by a power loss; `program` chooses AND (NOR) or copy.
    auto store = [&](uint8_t* dst, const uint8_t* src, size_t n, bool andProgram) {
        const size_t take = std::min(n, powerCut);
        // NOR programming can only turn ones into zeros: writing F0 over 3C leaves 30, and only an
        // erase brings the ones back.
        for (size_t i = 0; i < take; ++i) dst[i] = andProgram ? uint8_t(dst[i] & src[i]) : src[i];
        // After a 512-byte copy, byte 256 has its lowest bit wrong while the command still answers
        // good, so only reading back and comparing reveals it.
        if (writeDiffers && take > 0) dst[take / 2] ^= 0x01;
    };
    // Returns nothing unless a PowerLoss fault set powerCut. It must be called after the partial
    // store, so that the bytes before the cut stay, and the caller must return its answer at once.
    auto powerFails = [&]() -> std::optional<Answer> {
        if (powerCut == SIZE_MAX) return std::nullopt;
        s.powered = false;
        answer.powerLost = true;
        ScsiOutcome o;
        o.io = ScsiIoResult::NoDevice;
        return done(o);
    };
    // Damages only good data-in replies, and only in the cases that call it: flash, table, VL and
    // CD reads. FlipRead changes one bit a third of the way in, byte 682 of 2048. ShortRead zeroes
    // the tail and reports its length as the residual.
    auto finishRead = [&](ScsiOutcome o) {
        if (o.completedGood() && dir == ScsiDirection::In) {
            if (flipRead && !buf.empty()) buf[buf.size() / 3] ^= 0x04;
            if (fault && fault->action == FlashFaultAction::ShortRead) {
                const size_t r = std::min(fault->residual, buf.size());
                std::fill(buf.end() - std::ptrdiff_t(r), buf.end(), 0);
                o.residual = r;
            }
        }
        return o;
    };

    ScsiOutcome o = good();
    switch (op) {
        case 0xF0:
            switch (c[1]) {
                case 0x00: {
                    // A 12-byte request gets only the head of the block, without the version in
                    // bytes 29 to 32.
                    if (dir != ScsiDirection::In || (buf.size() != 12 && buf.size() != 64)) return done(kBadField);
                    std::array<uint8_t, 64> info = s.cfg.info;
                    info[29] = uint8_t(s.fwVersion >> 24);
                    info[30] = uint8_t(s.fwVersion >> 16);
                    info[31] = uint8_t(s.fwVersion >> 8);
                    info[32] = uint8_t(s.fwVersion);
                    reply(info.data(), info.size());
                    break;
                }
                case 0x01: {
                    if (!want(ScsiDirection::In, 2)) return done(kBadField);
                    bool valid = false;
                    // A configured answer overrides the checksums. Otherwise one valid copy out of
                    // the two is enough.
                    if (s.cfg.initTableValid) valid = *s.cfg.initTableValid;
                    else if (s.isNor()) valid = s.nor.size() >= kNorInitTableOffset + 1024 &&
                                              (InitView{s.nor.data() + kNorInitTableOffset}.valid() ||
                                               InitView{s.nor.data() + kNorInitTableOffset + 512}.valid());
                    else valid = InitView{s.init[0].data()}.valid() || InitView{s.init[1].data()}.valid();
                    const uint8_t v = valid ? 1 : 0;
                    reply(&v, 1);
                    break;
                }
                case 0x02:
                    // The chip reloads its init table: the drive takes its mode and capacity again.
                    rebuildBootView(s, false);
                    break;
                case 0x07:
                    if (dir != ScsiDirection::Out) return done(kBadField);
                    // Each upload starts at SRAM offset 0 and so replaces the beginning of an
                    // earlier one. Bytes past the end of the SRAM are dropped, and a short upload
                    // leaves the rest as it was.
                    store(s.sram.data(), buf.data(), std::min(buf.size(), s.sram.size()), false);
                    break;
                case 0x08: {
                    // Bytes 7 and 8 count units of 512 bytes, so a count of 8 needs a buffer of
                    // 4096.
                    const size_t n = size_t(be16(c, 7)) * 512;
                    if (!want(ScsiDirection::In, n) || n > kSramSize) return done(kBadField);
                    reply(s.sram.data(), n);
                    break;
                }
                case 0x0B:
                    s.extFunc = c[2] == 1;
                    break;
                case 0x12:
                    break;  // the timer reloads are only logged
                case 0x13:
                    // This is a toggle, so sending it twice restores the former mode. A table
                    // reload or a power-on sets the mode from the init table again.
                    s.cdrw = !s.cdrw;
                    break;
                default:
                    return done(kUnknown);
            }
            break;
        case 0xC0:
            if (!s.cfg.olderFamily) return done(kUnknown);
            reply(s.cfg.c0Reply.data(), s.cfg.c0Reply.size());
            break;
        case 0xFC:
            if (!s.cfg.olderFamily) return done(kUnknown);
            reply(s.cfg.fcTable.data(), s.cfg.fcTable.size());
            break;
        case 0xD8: {
            if (c[1] == 0x00 && c[2] == 0x01) {
                // FF in flashKindReply means that no override is set, and the configured kind is
                // reported.
                const uint8_t k = s.cfg.flashKindReply != 0xFF ? s.cfg.flashKindReply : uint8_t(s.cfg.kind);
                reply(&k, 1);
            } else if (c[1] == 0x00 && c[2] == 0x03) {
                // The dereference is sound because the claim test above lets this subcode through
                // only when hostState has a value.
                const uint8_t st = *s.cfg.hostState;
                reply(&st, 1);
            }
            break;
        }
        case 0xE1: {
            if (!s.isNor()) return done(kUnknown);
            switch (c[1]) {
                case 0x00: {
                    const size_t chip = c[2];
                    std::array<uint8_t, 3> id{};
                    // A chip number past the list is not refused; it reads as three zero bytes.
                    if (chip < s.cfg.norChips.size()) id = s.cfg.norChips[chip].jedec;
                    reply(id.data(), id.size());
                    break;
                }
                case 0x02: {
                    // Erase and program work only after F0 07 has uploaded the expected loader and
                    // F0 0B has set extFunc. powerOn clears both, so a caller has to repeat them
                    // after a power cycle. Otherwise the answer is a command sequence error.
                    const bool loaderReady = s.extFunc && std::equal(s.cfg.sramLoader.begin(), s.cfg.sramLoader.end(), s.sram.begin());
                    if (!loaderReady) return done(sense(0x05, 0x2C, 0x00));
                    if (c[6] == 0xA0) {
                        // A power cut erases only whole sectors from the start of the chip: with
                        // 512-byte sectors, a byteOffset of 1300 clears two. Without a cut
                        // powerFails returns nothing, and the erase completes below.
                        const size_t sectors = std::min(powerCut / kFlashSector, s.nor.size() / kFlashSector);
                        std::fill(s.nor.begin(), s.nor.begin() + std::ptrdiff_t(sectors * kFlashSector), 0xFF);
                        if (auto a = powerFails()) return a;
                        std::fill(s.nor.begin(), s.nor.end(), 0xFF);
                        s.eraseStarted = true;
                        s.busyLeft = s.cfg.eraseBusyPolls;
                    } else if (c[6] == 0xB0) {
                        if (!want(ScsiDirection::In, 1)) return done(kBadField);
                        int status = 0;
                        // A script takes precedence over the busy counter. The script 1, 1, 0
                        // answers in that order and then keeps answering 0 if the last entry
                        // repeats; if not, it runs empty and busyLeft decides. Without a script,
                        // an eraseBusyPolls of 3 gives three busy answers and then 0.
                        if (!s.cfg.eraseStatusScript.empty()) {
                            status = s.cfg.eraseStatusScript.front();
                            if (s.cfg.eraseStatusScript.size() > 1 || !s.cfg.eraseScriptRepeatsLast)
                                s.cfg.eraseStatusScript.pop_front();
                        } else if (s.busyLeft > 0) {
                            status = 1;
                            s.busyLeft--;
                        }
                        if (status < 0) return done(sense(0x03, 0x0C, 0x00));
                        const uint8_t st = uint8_t(status);
                        reply(&st, 1);
                    } else {
                        return done(kBadField);
                    }
                    break;
                }
                case 0x03: {
                    const uint64_t sector = be32(c, 2);
                    const size_t n = size_t(be16(c, 7)) * kFlashSector;
                    if (dir != ScsiDirection::In || buf.size() != n || n == 0) return done(kBadField);
                    // The sector is held in 64 bits, so a very large address cannot wrap around
                    // and pass this test.
                    if ((sector + be16(c, 7)) * kFlashSector > s.nor.size()) return done(kBadField);
                    // The division rounds down, so a read shorter than kCdBlock takes no simulated
                    // time.
                    wait(s.cfg.readPer2K * (n / kCdBlock));
                    reply(s.nor.data() + sector * kFlashSector, n);
                    o = finishRead(o);
                    break;
                }
                case 0x04: {
                    const bool loaderReady = s.extFunc && std::equal(s.cfg.sramLoader.begin(), s.cfg.sramLoader.end(), s.sram.begin());
                    if (!loaderReady) return done(sense(0x05, 0x2C, 0x00));
                    const uint64_t sector = be32(c, 2);
                    const size_t n = size_t(be16(c, 7)) * kFlashSector;
                    if (dir != ScsiDirection::Out || buf.size() != n) return done(kBadField);
                    if ((sector * kFlashSector) + n > s.nor.size()) return done(kBadField);
                    wait(s.cfg.norSectorProgram * (n / kFlashSector));
                    store(s.nor.data() + sector * kFlashSector, buf.data(), n, true);
                    if (auto a = powerFails()) return a;
                    break;
                }
                default:
                    return done(kUnknown);
            }
            break;
        }
        case 0xE0: {
            if (s.isNor()) return done(kUnknown);
            switch (c[1]) {
                case 0x00: {
                    std::array<uint8_t, 6> id{};
                    // Only chip 0 has an id; any other number reads as six zero bytes.
                    if (c[2] == 0) id = s.cfg.nandId;
                    reply(id.data(), id.size());
                    break;
                }
                case 0x01: {
                    const uint64_t block = be32(c, 4);
                    if (block >= s.cfg.rawBlocks) return done(kBadField);
                    wait(s.cfg.nandBlockErase);
                    const size_t first = size_t(block) * s.cfg.sectorsPerBlock;
                    // A power cut limits the erase to whole sectors before it, data and spare
                    // together. With 512-byte sectors and a byteOffset of 1024, the first two
                    // sectors of the block become FF and the others keep their contents.
                    const size_t sectors = std::min<size_t>(s.cfg.sectorsPerBlock, powerCut / kFlashSector);
                    std::fill_n(s.raw.begin() + std::ptrdiff_t(first * kFlashSector), sectors * kFlashSector, 0xFF);
                    for (size_t i = 0; i < sectors; ++i) s.spare[first + i].fill(0xFF);
                    if (auto a = powerFails()) return a;
                    break;
                }
                case 0x02: {
                    const uint64_t sector = le32(c, 4);
                    const uint16_t offset = uint16_t(c[2] | c[3] << 8);
                    // There is one spare entry for each raw sector, so the size of spare is also
                    // the limit for sector numbers.
                    if (!want(ScsiDirection::Out, 512) || sector >= s.spare.size()) return done(kBadField);
                    uint8_t* dst = s.raw.data() + sector * kFlashSector;
                    const bool erased = std::all_of(dst, dst + kFlashSector, [](uint8_t b) { return b == 0xFF; });
                    // Only whole, erased sectors can be programmed. A target with any byte other
                    // than FF needs a block erase first and fails here as a medium error, not as a
                    // bad field.
                    if (offset != 0 || !erased) return done(sense(0x03, 0x0C, 0x00));
                    // One sector costs a quarter of the time that command 2A charges for a CD
                    // block.
                    wait(s.cfg.nandPageProgram / 4);
                    store(dst, buf.data(), kFlashSector, false);
                    std::copy(s.nextSpare.begin(), s.nextSpare.end(), s.spare[sector].begin());
                    if (auto a = powerFails()) return a;
                    break;
                }
                case 0x03: {
                    const uint64_t sector = le32(c, 4);
                    if (!want(ScsiDirection::In, 512) || sector >= s.spare.size()) return done(kBadField);
                    reply(s.raw.data() + sector * kFlashSector, kFlashSector);
                    o = finishRead(o);
                    break;
                }
                case 0x05: case 0x0B: case 0x0E:
                    break;  // chip select, bus width and ECC mode are only logged
                case 0x07:
                    s.nextSpare = {c[2], c[3], c[4], c[5]};
                    break;
                case 0x11: case 0x17: {
                    if (!want(ScsiDirection::In, 512) || c[2] > 1) return done(kBadField);
                    // The subcode selects the kind of table, init for 11 and pw for 17, and byte 2
                    // selects which of its two copies.
                    const auto& t = (c[1] == 0x11 ? s.init : s.pw)[c[2]];
                    reply(t.data(), t.size());
                    o = finishRead(o);
                    break;
                }
                case 0x12: case 0x18: {
                    if (!want(ScsiDirection::Out, 512) || c[2] > 1) return done(kBadField);
                    // Tables are overwritten in place without an erase. A new init table does not
                    // affect the running mode or capacity until F0 02 or a power-on rebuilds the
                    // boot view.
                    auto& t = (c[1] == 0x12 ? s.init : s.pw)[c[2]];
                    wait(s.cfg.nandPageProgram / 4);
                    store(t.data(), buf.data(), 512, false);
                    if (auto a = powerFails()) return a;
                    break;
                }
                case 0x13: {
                    if (!want(ScsiDirection::In, 512) || c[2] >= 64) return done(kBadField);
                    reply(s.vl[c[2]].data(), 512);
                    o = finishRead(o);
                    break;
                }
                case 0x14: {
                    if (!want(ScsiDirection::Out, 512) || c[2] >= 64) return done(kBadField);
                    wait(s.cfg.nandPageProgram / 4);
                    // Sectors 61 to 63 are also the source of the replies to 43, 51, 52, 5A and
                    // 46, so writing them changes what the drive reports about its disc.
                    store(s.vl[c[2]].data(), buf.data(), 512, false);
                    if (auto a = powerFails()) return a;
                    break;
                }
                default:
                    return done(kUnknown);
            }
            break;
        }
        case 0x28: {
            const uint64_t lba = be32(c, 2);
            const uint64_t blocks = be16(c, 7);
            if (dir != ScsiDirection::In || buf.size() != blocks * kCdBlock) return done(kBadField);
            if (s.isNor()) {
                const uint64_t from = kNorImageOffset + lba * kCdBlock;
                // A NOR read has two limits: the size that the CD entry describes and the end of
                // the store, since the image begins at kNorImageOffset.
                if ((lba + blocks) * kCdBlock > s.cdLunBytes || from + buf.size() > s.nor.size())
                    return done(sense(0x05, 0x21, 0x00));
                wait(s.cfg.readPer2K * blocks);
                reply(s.nor.data() + from, buf.size());
            } else {
                if ((lba + blocks) * kCdBlock > s.capacity) return done(sense(0x05, 0x21, 0x00));
                wait(s.cfg.readPer2K * blocks);
                reply(s.cd.data() + lba * kCdBlock, buf.size());
            }
            o = finishRead(o);
            break;
        }
        case 0x2A: {
            // NOR contents change only through E1, so a CD write is refused as write-protected
            // before its length is even checked. On NAND the same sense answers while the drive is
            // not in the writable mode.
            if (s.isNor()) return done(sense(0x07, 0x27, 0x00));
            const uint64_t lba = be32(c, 2);
            const uint64_t blocks = be16(c, 7);
            if (dir != ScsiDirection::Out || buf.size() != blocks * kCdBlock) return done(kBadField);
            if (!s.cdrw) return done(sense(0x07, 0x27, 0x00));
            if ((lba + blocks) * kCdBlock > s.capacity) return done(sense(0x05, 0x21, 0x00));
            wait(s.cfg.nandPageProgram * blocks);
            // The data goes into cd, which is separate from raw, so E0 03 does not show what was
            // written here. Earlier data is simply replaced, with no erase needed.
            store(s.cd.data() + lba * kCdBlock, buf.data(), buf.size(), false);
            if (auto a = powerFails()) return a;
            break;
        }
        case 0x5B:
        case 0xA1:
            break;  // the chip keeps earlier chunks: closing and blanking are only logged
        case 0x43: {
            const uint8_t format = c[2] & 0x0F;
            if (format > 2) return done(kBadField);
            const uint8_t* block = s.vl[61].data();
            // The three formats read 64 bytes each from the lower part of VL sector 61, below the
            // disc block data that starts at byte 256 of that sector.
            static constexpr size_t kAt[] = {0, 64, 128};
            std::array<uint8_t, 64> page{};
            std::memcpy(page.data(), block + kAt[format], 64);
            reply(page.data(), page.size());
            break;
        }
        case 0x51:
        case 0x52:
        case 0x5A:
        case 0x46: {
            // Disc block bytes 256-1535 sit in VL sectors 61 (256-511), 62 and 63.
            std::array<uint8_t, 1536> block;
            for (int i = 0; i < 3; ++i) std::memcpy(block.data() + 512 * i, s.vl[61 + i].data(), 512);
            // Offsets count from the start of sector 61, so 52 reads bytes 64 to 99 of sector 62,
            // and 46 starts at sector 63. For 5A the low six bits of byte 2 choose the page, and
            // pages other than 2A and 05 are refused.
            size_t at = 0, n = 0;
            if (op == 0x51) at = 512, n = 42;
            else if (op == 0x52) at = 512 + 64, n = 36;
            else if (op == 0x46) at = 1024, n = 192;
            else if ((c[2] & 0x3F) == 0x2A) at = 256, n = 44;
            else if ((c[2] & 0x3F) == 0x05) at = 320, n = 60;
            else return done(kBadField);
            reply(block.data() + at, n);
            break;
        }
        default:
            return done(kUnknown);
    }
    // Catches a power loss for the commands without a check of their own, such as reads and status
    // polls. Their data may already be in the buffer, yet the outcome is NoDevice.
    if (auto a = powerFails()) return a;
    return done(o);
}

// ------------------------------------------------------------------ the cable's hook

void EmulatedCable::attachFlash(std::shared_ptr<EmulatedFlash> flash) {
    std::lock_guard lock(mutex_);
    // A null pointer detaches the flash, after which flashCommand gives no answer.
    flash_ = std::move(flash);
}

bool EmulatedCable::powerCycle() {
    powerLoss();
    std::shared_ptr<EmulatedFlash> flash;
    {
        std::lock_guard lock(mutex_);
        // The copied pointer keeps the flash alive through the power-on even if attachFlash
        // replaces it meanwhile, and lets the mutex go before plug is called.
        flash = flash_;
    }
    if (flash) return powerOnCable(*this, *flash);
    plug(0);
    plug(1);
    return true;
}

std::optional<ScsiOutcome> EmulatedCable::flashCommand(std::unique_lock<std::mutex>& lock, int end, const ScsiCdb& cdb,
                                                       ScsiDirection direction, std::span<uint8_t> buffer,
                                                       std::chrono::milliseconds timeout, const Fault* fault) {
    // The caller passes in the cable's held mutex and gets it back held on every path. An empty
    // result means that the flash did not answer the command.
    if (!flash_) return std::nullopt;
    std::shared_ptr<EmulatedFlash> flash = flash_;
    // A sense fault of the cable's own table refuses the command before the flash sees it.
    if (fault && fault->action == FaultAction::Sense) return sense(fault->key, fault->asc, fault->ascq);
    // Released because the flash may sleep for simulated time, and kept released until powerLoss
    // and unplug have run below.
    lock.unlock();
    auto answer = flash->execute(cdb, direction, buffer, timeout, *clock_);
    if (answer && answer->outcome.completedGood() && fault) {
        if (fault->action == FaultAction::ShortTransfer && direction == ScsiDirection::In) {
            // The last bytes are zeroed to agree with the residual: with 100 of 2048 missing,
            // bytes 1948 to 2047 read as zero.
            const size_t r = std::min(fault->residual, buffer.size());
            std::fill(buffer.end() - std::ptrdiff_t(r), buffer.end(), 0);
            answer->outcome.residual = r;
        }
    }
    if (answer && answer->powerLost) powerLoss();
    if (answer && answer->unplugged) unplug(end);
    lock.lock();
    if (!answer) return std::nullopt;
    return answer->outcome;
}

FlashConfig demoFlashConfig(FlashKind kind) {
    FlashConfig c;
    c.kind = kind;
    c.info[2] = 0x73, c.info[3] = 0x51, c.info[5] = 0x02;
    std::memcpy(c.info.data() + 6, "090101", 6);
    std::array<uint8_t, 512> t{};
    const uint32_t total = kind == FlashKind::Nor ? 8192 : 16384;  // 4 MB NOR, 8 MB NAND
    // The size is stored big-endian: 8192 is 2000 hex, so the bytes are 00 00 20 00.
    t[255] = uint8_t(total >> 24), t[256] = uint8_t(total >> 16), t[257] = uint8_t(total >> 8), t[258] = uint8_t(total);
    // The size field of this entry stays zero. On NOR, where reads are limited by that size,
    // command 28 therefore refuses every read of at least one block.
    t[271] = 1;  // one CD-ROM LUN, empty
    uint32_t sum = 0;
    // Must follow all other writes to the table, because it covers bytes 0 to 508 just as
    // InitView::valid does. For NOR the bytes that are not zero are 32 and 1, so the sum is 33.
    for (int i = 0; i < 509; ++i) sum += t[i];
    t[509] = uint8_t(sum >> 16), t[510] = uint8_t(sum >> 8), t[511] = uint8_t(sum);
    if (kind == FlashKind::Nor) {
        // The second chip has size zero, so it adds nothing to the store, and its id reads as
        // zeros.
        c.norChips = {{{0xEF, 0x40, 0x16}, 4096}, {{0, 0, 0}, 0}};
        c.sramLoader = standInSramCode();
        c.norContents.assign(4096 * 1024, 0xFF);
        std::copy(t.begin(), t.end(), c.norContents.begin() + kNorInitTableOffset);
        std::copy(t.begin(), t.end(), c.norContents.begin() + kNorInitTableOffset + 512);
    } else {
        c.initTables = {t, t};
    }
    return c;
}

namespace {

// Bytes no real part would take for its code: a text, then a counter pattern.
std::vector<uint8_t> standIn(const char* text, size_t size, uint8_t seed) {
    std::vector<uint8_t> b(size);
    // The product alone would repeat every 256 bytes; adding i >> 8 shifts each following run by
    // one.
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t(seed + i * 13 + (i >> 8));
    // The text must not be longer than size. Its terminating zero is not copied.
    std::copy(text, text + std::strlen(text), b.begin());
    return b;
}

}  // namespace

std::vector<uint8_t> standInSramCode() { return standIn("linkdesk emulated chip: stand-in SRAM code", kSramSize, 0x5A); }
// The size equals the NOR region that rebuildBootView compares, so this image can match there in
// full.
std::vector<uint8_t> standInFirmwareCode() { return standIn("linkdesk emulated chip: stand-in firmware", 0x2000, 0xA5); }

bool powerOnCable(EmulatedCable& cable, EmulatedFlash& flash) {
    // The flash has to come up first: if its firmware is not recognised, neither end is plugged
    // in.
    if (!flash.powerOn()) return false;
    cable.plug(0);
    cable.plug(1);
    return true;
}

}  // namespace plat::cable
