/*
 * Simulates both ends of a link chip behind one mutex. A host opens an end, gets a token and sends
 * command blocks through execute, which applies faults and delays, offers the block to
 * flashCommand and then hands it to run. A packet put at one end waits in the queue toward the
 * other until it is fetched there, and polls tell each side whether the peer is present, a packet
 * waits or room is left. Closing a channel or pulling out an end empties both queues. The mutex is
 * released during waits, so execute checks the plug and the token again before it acts.
 */
#include "platform/cable/emulated_cable.hpp"
#include "platform/cable/hid_sink.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/cable/command_validation.hpp"
#include "platform/core/log.hpp"

namespace plat::cable {

namespace {

// Bounds the memory kept for reuse: 16 buffers of 65,536 bytes are 1 MiB.
constexpr size_t kSpareBuffers = 16;

// The casts come before the shifts so that a high top byte is not shifted into the sign of an int.
// Bytes 00 01 00 00 give 256.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The transport itself worked, so io stays Ok and the refusal shows only in the status and the
// sense.
ScsiOutcome checkCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
    ScsiOutcome o;
    o.io = ScsiIoResult::Ok;
    o.status = scsi_status::kCheckCondition;
    o.sense = fixedSense(key, asc, ascq);
    return o;
}

ScsiOutcome good() {
    ScsiOutcome o;
    o.io = ScsiIoResult::Ok;
    o.status = scsi_status::kGood;
    return o;
}

// For commands that got no answer from the chip: only the transport result and the errno value are
// set.
ScsiOutcome ioFailure(ScsiIoResult io, int err) {
    ScsiOutcome o;
    o.io = io;
    o.sysError = err;
    return o;
}

}  // namespace

// State of one end, guarded by the cable's mutex_. The live values further down start from cfg and
// may then differ from it, until resetChip copies them again.
struct EmulatedCable::End {
    EndConfig cfg;
    bool plugged = false;
    // Goes up at each plug and is part of the device identity, which makes identities from an
    // earlier plug stale.
    uint64_t plugNumber = 0;
    // Zero means no open channel; a real token is never zero.
    uint64_t token = 0;
    // Opening a channel is not enough to count as present: the first poll sets this.
    bool polledSinceOpen = false;
    // The last command of the open channel: its software is silent once nothing came for
    // the item-4 time-out. Any command counts, not only polls: a host moving a long burst of
    // packets on a slow machine polls again only after the burst, and is not gone meanwhile.
    Clock::time_point lastHeard{};
    bool silenced = false;
    bool mounted = true;
    uint8_t mode = 0;
    uint8_t gender = 0;
    uint32_t phy1 = 0;
    uint16_t silenceMs = 3000;
    // Poll answers set by a test, used up one per poll in the order they were added.
    std::deque<uint8_t> scripted;
    bool resendPending = false;
    // One-shot: lets a poll report room although packets wait for this end.
    bool skipRule5 = false;
    // Unaltered copy of the last packet fetched by this end, kept for a resend; empty until the
    // first fetch.
    std::vector<uint8_t> lastDelivered;
    bool exclusiveBusy = false;
    UnmountBehaviour unmount = UnmountBehaviour::Succeed;
    // Commands inside execute, including those waiting with the mutex released.
    int inFlight = 0;
    std::deque<CommandRecord> log;
    std::vector<HidRecord> hid;
    uint64_t restarts = 0;
};

// What the fault table decided for one command.
struct EmulatedCable::Pending {
    std::optional<Fault> fault;
};

EmulatedCable::EmulatedCable(CableConfig config)
    : config_(std::move(config)), clock_(config_.clock ? config_.clock : &Clock::real()) {
    for (int i = 0; i < 2; ++i) {
        ends_[i] = std::make_unique<End>();
        ends_[i]->cfg = config_.ends[i];
        if (ends_[i]->cfg.blockDevice.empty()) ends_[i]->cfg.blockDevice = "sr" + std::to_string(i);
    }
    // Needs both End objects, since it goes through both pointers.
    resetChip();
    for (int i = 0; i < 2; ++i) {
        if (config_.plugged[i]) {
            // Set directly instead of through plug(): no listener can exist yet, so there is
            // nobody to notify.
            ends_[i]->plugged = true;
            ends_[i]->plugNumber = 1;
        }
    }
}

EmulatedCable::~EmulatedCable() = default;

// Puts registers, queues and poll state back to their configured start. Tokens, plug numbers, logs
// and the restart count are left alone, so a caller that cuts the power must clear the tokens
// itself. Outside the constructor the lock must be held.
void EmulatedCable::resetChip() {
    for (int i = 0; i < 2; ++i) {
        End& e = *ends_[i];
        e.mode = e.cfg.modeByte;
        e.gender = e.cfg.gender;
        e.silenceMs = e.cfg.silenceTimeoutMs;
        e.mounted = e.cfg.mounted;
        e.phy1 = 0;
        e.scripted.clear();
        e.resendPending = false;
        e.skipRule5 = false;
        e.lastDelivered.clear();
        e.polledSinceOpen = false;
    }
    queues_[0].clear();
    queues_[1].clear();
}

bool EmulatedCable::idsMatch(const CableMatch& m) const {
    return m.vendorId == config_.vendorId && m.productId == config_.productId;
}

// The identity changes with each plug: end 0 is "cable:0:1" at first and "cable:0:2" after being
// pulled and plugged again. openExclusive, mount and unmount compare it to turn away a caller
// holding the old device.
CableDevice EmulatedCable::deviceLocked(int end) const {
    const End& e = *ends_[end];
    CableDevice d;
    d.identity = "cable:" + std::to_string(end) + ":" + std::to_string(e.plugNumber);
    d.productName = e.cfg.productName;
    d.blockDevice = e.cfg.blockDevice;
    d.vendorId = config_.vendorId;
    d.productId = config_.productId;
    return d;
}

std::optional<CableDevice> EmulatedCable::device(int end, const CableMatch& match) const {
    std::lock_guard lock(mutex_);
    // The range test must come first, as the rest of the condition indexes ends_.
    if (end < 0 || end > 1 || !ends_[end]->plugged || !idsMatch(match)) return std::nullopt;
    return deviceLocked(end);
}

// Runs with the lock held, so a sink must not call back into the cable from push: mutex_ is not
// recursive.
void EmulatedCable::notify(int end, CableEventKind kind, const CableDevice& dev) {
    for (auto& [id, l] : listeners_) {
        if (l.end == end && idsMatch(l.match)) l.sink.push(CableEvent{kind, dev});
    }
}

std::optional<CableDevice> EmulatedCable::addListener(int end, const CableMatch& match, CableEventSink sink,
                                                      uint64_t& id) {
    std::lock_guard lock(mutex_);
    id = nextListener_++;
    // Registered even when no device is there now: the caller gets nullopt but a valid id, and
    // hears of a later arrival.
    listeners_[id] = Listener{end, match, std::move(sink)};
    if (!ends_[end]->plugged || !idsMatch(match)) return std::nullopt;
    return deviceLocked(end);
}

void EmulatedCable::removeListener(uint64_t id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

Result<uint64_t> EmulatedCable::openExclusive(int end, const std::string& identity) {
    std::lock_guard lock(mutex_);
    End& e = *ends_[end];
    if (!e.plugged || deviceLocked(end).identity != identity) return Error{ENODEV, "device is gone"};
    // A real open channel and the busy flag set by a test give the same error.
    if (e.exclusiveBusy || e.token != 0) return Error{EBUSY, "device is held by another opener"};
    // Tokens are not reused, so a channel from an earlier open can never match a later one.
    e.token = nextToken_++;
    e.polledSinceOpen = false;
    return e.token;
}

void EmulatedCable::closeChannel(int end, uint64_t token) {
    std::lock_guard lock(mutex_);
    End& e = *ends_[end];
    // A late close from a channel that an unplug already ended must not close the one opened
    // since.
    if (e.token != token) return;
    e.token = 0;
    e.polledSinceOpen = false;
    // Both directions go, including packets this end had sent and the far end had not fetched.
    dropQueues();
}

Result<void> EmulatedCable::unmount(int end, const std::string& identity, Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    End& e = *ends_[end];
    if (!e.plugged || deviceLocked(end).identity != identity) return Error{ENODEV, "device is gone"};
    switch (e.unmount) {
        case UnmountBehaviour::Refuse:
            return Error{EBUSY, "unmount refused by a holder of the volume"};
        case UnmountBehaviour::NoAnswer:
            // Ends early on an unplug, a changed behaviour or abortWaits, yet the result is a
            // time-out in each case; the volume stays mounted.
            faultWait(lock, timeout, [&] { return !e.plugged || e.unmount != UnmountBehaviour::NoAnswer; });
            return Error{ETIMEDOUT, "unmount not answered"};
        case UnmountBehaviour::Succeed:
            break;
    }
    e.mounted = false;
    return {};
}

Result<void> EmulatedCable::mount(int end, const std::string& identity) {
    std::lock_guard lock(mutex_);
    End& e = *ends_[end];
    if (!e.plugged || deviceLocked(end).identity != identity) return Error{ENODEV, "device is gone"};
    e.mounted = true;
    return {};
}

// The predicate is evaluated with the lock held. Once waitsAborted_ is set it is true at once, so
// later waits return without sleeping.
void EmulatedCable::faultWait(std::unique_lock<std::mutex>& lock, Clock::duration d, const std::function<bool()>& done) {
    clock_->waitFor(lock, waitCv_, d, [&] { return waitsAborted_ || done(); });
}

void EmulatedCable::abortWaits() {
    {
        // The flag changes under the lock so that a waiter cannot test it, miss the change and
        // then sleep through the notification.
        std::lock_guard lock(mutex_);
        waitsAborted_ = true;
    }
    waitCv_.notify_all();
}

void EmulatedCable::plug(int end) {
    std::lock_guard lock(mutex_);
    End& e = *ends_[end];
    if (e.plugged) return;
    e.plugged = true;
    // Must precede deviceLocked below, so that the arrival event carries the new identity.
    // Registers such as the mode byte keep their values across a plug.
    e.plugNumber++;
    e.mounted = e.cfg.mounted;
    e.polledSinceOpen = false;
    notify(end, CableEventKind::Arrived, deviceLocked(end));
}

// Clearing the token makes further commands on the open channel fail with NoDevice. The plug
// number stays, so the removal event names the same identity as the arrival did.
void EmulatedCable::unplug(int end) {
    std::lock_guard lock(mutex_);
    End& e = *ends_[end];
    if (!e.plugged) return;
    e.plugged = false;
    e.token = 0;
    e.polledSinceOpen = false;
    dropQueues();
    detachHidSinks();
    notify(end, CableEventKind::Removed, deviceLocked(end));
    // Wakes an unanswered unmount, whose condition includes the plug; a delayed command sleeps on
    // and notices the unplug afterwards.
    waitCv_.notify_all();
}

void EmulatedCable::detachHidSinks() {
    for (const auto& sink : hidSinks_)
        if (sink) sink->detached();
}

void EmulatedCable::powerLoss() {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < 2; ++i) {
        End& e = *ends_[i];
        // An end that was already out gets no second removal event.
        if (!e.plugged) continue;
        e.plugged = false;
        e.token = 0;
        notify(i, CableEventKind::Removed, deviceLocked(i));
    }
    detachHidSinks();
    resetChip();
    waitCv_.notify_all();
}

void EmulatedCable::silenceSoftware(int end, bool on) {
    std::lock_guard lock(mutex_);
    ends_[end]->silenced = on;
}

void EmulatedCable::configure(int end, const std::function<void(EndConfig&)>& change) {
    std::lock_guard lock(mutex_);
    End& e = *ends_[end];
    // Kept for comparison, so that only an edited default overwrites its live value. If a host has
    // written the mode byte, changing just the product name leaves that written mode in place. The
    // callback runs with the lock held and must not call the cable.
    EndConfig before = e.cfg;
    change(e.cfg);
    // Register defaults that changed take effect at once.
    if (e.cfg.modeByte != before.modeByte) e.mode = e.cfg.modeByte;
    if (e.cfg.gender != before.gender) e.gender = e.cfg.gender;
    if (e.cfg.mounted != before.mounted) e.mounted = e.cfg.mounted;
    if (e.cfg.silenceTimeoutMs != before.silenceTimeoutMs) e.silenceMs = e.cfg.silenceTimeoutMs;
}

void EmulatedCable::addFault(const Fault& fault) {
    std::lock_guard lock(mutex_);
    faults_.add(fault);
}

void EmulatedCable::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void EmulatedCable::scriptPollState(int end, uint8_t state) {
    std::lock_guard lock(mutex_);
    // Not answered while the far end is absent or silent: those rules come first in pollState and
    // leave the script untouched.
    ends_[end]->scripted.push_back(state);
}

void EmulatedCable::setExclusiveBusy(int end, bool busy) {
    std::lock_guard lock(mutex_);
    ends_[end]->exclusiveBusy = busy;
}

void EmulatedCable::setUnmountBehaviour(int end, UnmountBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    ends_[end]->unmount = behaviour;
    // Lets an unmount stuck in NoAnswer see that the behaviour changed.
    waitCv_.notify_all();
}

void EmulatedCable::freezePhy1(bool frozen) {
    std::lock_guard lock(mutex_);
    phy1Frozen_ = frozen;
}

std::vector<CommandRecord> EmulatedCable::commandLog(int end) const {
    std::lock_guard lock(mutex_);
    return {ends_[end]->log.begin(), ends_[end]->log.end()};
}

// Clears only what was observed; queues, registers and restart counts stay.
void EmulatedCable::clearLogs() {
    std::lock_guard lock(mutex_);
    for (auto& e : ends_) {
        e->log.clear();
        e->hid.clear();
    }
    modeWrites_.clear();
    strict_.clear();
    overlap_ = false;
}

size_t EmulatedCable::queueDepth(int towardEnd) const {
    std::lock_guard lock(mutex_);
    return queues_[towardEnd].size();
}

void EmulatedCable::setHidSink(int end, std::shared_ptr<HidSink> sink) {
    std::lock_guard lock(mutex_);
    // The mask keeps the index at 0 or 1 for any argument.
    hidSinks_[end & 1] = std::move(sink);
}

std::vector<HidRecord> EmulatedCable::hidInput(int end) const {
    std::lock_guard lock(mutex_);
    return ends_[end]->hid;
}

std::vector<ModeWrite> EmulatedCable::modeWrites() const {
    std::lock_guard lock(mutex_);
    return modeWrites_;
}

std::vector<std::string> EmulatedCable::strictViolations() const {
    std::lock_guard lock(mutex_);
    return strict_;
}

bool EmulatedCable::overlapSeen() const {
    std::lock_guard lock(mutex_);
    return overlap_;
}

uint8_t EmulatedCable::modeByte(int end) const {
    std::lock_guard lock(mutex_);
    return ends_[end]->mode;
}

bool EmulatedCable::mounted(int end) const {
    std::lock_guard lock(mutex_);
    return ends_[end]->mounted;
}

bool EmulatedCable::channelOpen(int end) const {
    std::lock_guard lock(mutex_);
    return ends_[end]->token != 0;
}

uint64_t EmulatedCable::restarts(int end) const {
    std::lock_guard lock(mutex_);
    return ends_[end]->restarts;
}

// Called with the lock held. The last delivered packets are kept, so a resend can still find one.
void EmulatedCable::dropQueues() {
    queues_[0].clear();
    queues_[1].clear();
}

// Whether the end's software counts as running: plugged, opened, polled since the open, not
// silenced, and heard from recently.
bool EmulatedCable::softwarePresent(int end) const {
    const End& e = *ends_[end];
    if (!e.plugged || e.token == 0 || !e.polledSinceOpen || e.silenced) return false;
    // The limit is inclusive: with 3000 ms, a last command exactly 3000 ms ago still counts.
    return clock_->now() - e.lastHeard <= std::chrono::milliseconds(e.silenceMs);
}

// The chip's answer to a poll from end x; the first rule that applies wins.
uint8_t EmulatedCable::pollState(int x, uint16_t booking) {
    const int y = 1 - x;
    End& ex = *ends_[x];
    if (!ends_[y]->plugged) {
        // The poll itself discards waiting packets in both directions once the far end is gone.
        dropQueues();
        return config_.absentState;
    }
    // The far end is attached but its software is closed, silent or has not polled yet; the answer
    // is then 1.
    if (!softwarePresent(y)) {
        dropQueues();
        return 1;
    }
    if (!ex.scripted.empty()) {
        uint8_t s = ex.scripted.front();
        ex.scripted.pop_front();
        return s;
    }
    if (ex.resendPending) {
        // Reported once; the packet itself is not put back in a queue here.
        ex.resendPending = false;
        return 9;
    }
    const bool skip5 = ex.skipRule5;
    // Cleared even when no packet waits. A scripted answer or a 9 returns earlier and leaves it
    // for the next poll.
    ex.skipRule5 = false;
    if (!skip5 && !queues_[x].empty()) return 5;
    // With a window of 200 and 198 packets queued, room is 2: a booking of 2 gets 7 and one of 3
    // gets 6. The min keeps the unsigned subtraction from wrapping, as a requeued packet can push
    // a queue past the window.
    const size_t room = config_.window - std::min(config_.window, queues_[y].size());
    return room >= booking ? 7 : 6;
}

ScsiOutcome EmulatedCable::execute(int end, uint64_t token, const ScsiCdb& cdb, ScsiDirection direction,
                                   std::span<uint8_t> buffer, std::chrono::milliseconds timeout) {
    // Refused before the end is indexed, and therefore not logged.
    if (end < 0 || end > 1) return ioFailure(ScsiIoResult::Error, EINVAL);
    std::unique_lock lock(mutex_);
    End& e = *ends_[end];
    // Possible because waits below release the mutex. The overlap is recorded, not refused.
    if (e.inFlight > 0) overlap_ = true;
    e.inFlight++;

    CommandRecord rec;
    rec.time = clock_->now();
    rec.cdb = cdb;
    rec.direction = direction;
    rec.length = buffer.size();
    // Each return after the increment above must go through here, or inFlight would stay raised
    // and later commands would count as overlapping. Records enter the log in order of completion,
    // while rec.time is the arrival.
    auto finish = [&](ScsiOutcome o) {
        rec.io = o.io;
        rec.status = o.status;
        if (o.status == scsi_status::kCheckCondition) {
            // Positions of the sense key, ASC and ASCQ in fixed-format sense data.
            rec.key = o.sense[2];
            rec.asc = o.sense[12];
            rec.ascq = o.sense[13];
        }
        e.log.push_back(rec);
        while (e.log.size() > config_.logLimit) e.log.pop_front();
        e.inFlight--;
        return o;
    };

    // The test for zero matters: a caller passing token 0 would otherwise match a closed end.
    if (!e.plugged || e.token == 0 || e.token != token) return finish(ioFailure(ScsiIoResult::NoDevice, ENODEV));
    // Set before any wait or fault, so a command that later times out still shows that the
    // software is alive.
    e.lastHeard = rec.time;

    Pending pending;
    pending.fault = faults_.match(end, cdb);

    Clock::duration wait = e.cfg.serviceTime;
    if (pending.fault && pending.fault->action == FaultAction::Delay) wait += pending.fault->delay;
    // A command whose wait exceeds the time-out is lost: 20 ms of service plus a 100 ms delay
    // against 100 ms waits only the 100 ms and never reaches the chip model. An exact match still
    // succeeds.
    const bool lost = (pending.fault && pending.fault->action == FaultAction::Timeout) || wait > timeout;
    if (lost || wait > Clock::duration::zero()) {
        const Clock::duration d = lost ? Clock::duration(timeout) : wait;
        if (pending.fault) {
            // Only abortWaits can cut this short. A delayed command then goes on, while a lost one
            // still reports a time-out.
            faultWait(lock, d, [] { return false; });
        } else {
            // The plain service time: on a fake clock it passes without a real wait.
            lock.unlock();
            clock_->sleepFor(d);
            lock.lock();
        }
        if (lost) return finish(ioFailure(ScsiIoResult::Timeout, ETIMEDOUT));
        // The end may have been pulled, closed or reopened while the lock was released.
        if (!e.plugged || e.token != token) return finish(ioFailure(ScsiIoResult::NoDevice, ENODEV));
    }
    // The flash has first claim: when it returns an outcome, run is skipped together with its
    // strict check.
    if (auto o = flashCommand(lock, end, cdb, direction, buffer, timeout, pending.fault ? &*pending.fault : nullptr))
        return finish(*o);
    return finish(run(lock, end, cdb, direction, buffer, pending));
}

// Works out the chip's answer with the lock held throughout; x is the calling end and y the far
// one.
ScsiOutcome EmulatedCable::run(std::unique_lock<std::mutex>&, int x, const ScsiCdb& c, ScsiDirection dir,
                               std::span<uint8_t> buf, Pending& pending) {
    const int y = 1 - x;
    End& ex = *ends_[x];
    // Comes before the injected sense, so a malformed block gets its own refusal even when a fault
    // matched.
    if (config_.strict) {
        // Both ends carry the same chip.
        if (auto sense = validateCommand(c, dir, buf.size(), isVersion1(ends_[0]->cfg.version))) {
            ScsiOutcome o = good();
            o.status = scsi_status::kCheckCondition;
            o.sense = *sense;
            return o;
        }
    }
    const Fault* f = pending.fault ? &*pending.fault : nullptr;
    // Returns before the switch, so the command has no effect: a refused put queues nothing and a
    // refused poll does not mark the end as polled.
    if (f && f->action == FaultAction::Sense) return checkCondition(f->key, f->asc, f->ascq);

    ScsiOutcome out = good();
    // Zeroes the buffer, then sets the listed bytes that fit. A 12-byte device query therefore
    // gets offsets up to 11 and loses the values at 13, 17 and 32.
    auto reply = [&](std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
        std::fill(buf.begin(), buf.end(), 0);
        for (auto [at, v] : bytes) {
            if (at < buf.size()) buf[at] = v;
        }
    };
    auto countPhy1 = [&] {
        if (!phy1Frozen_) ex.phy1++;
    };
    const uint16_t chip = ex.cfg.chipId;
    const auto& ver = ex.cfg.version;

    switch (c[0]) {
        case kOpF0:
            if (c[1] == 0x00 && c[2] == 0x00) {
                // The chip id goes high byte first: 0x2620 puts 0x26 at offset 2 and 0x20 at
                // offset 3.
                reply({{2, uint8_t(chip >> 8)}, {3, uint8_t(chip)}, {6, ver[0]}, {7, ver[1]}, {8, ver[2]},
                       {9, ver[3]}, {10, ver[4]}, {11, ver[5]}, {13, uint8_t(x)}, {17, ex.cfg.flashType},
                       {32, ex.cfg.functionType}});
            } else if (c[1] == 0x00 && c[2] == 0x02) {
                auto speed = [&](int i) { return ends_[i]->plugged ? ends_[i]->cfg.speedCode : uint8_t(0); };
                reply({{13, uint8_t(x)}, {14, uint8_t(x)}, {21, speed(0)}, {22, speed(1)}});
            } else if (c[1] == 0x05) {
                // The restart is only counted; registers, queues and the channel carry on.
                ex.restarts++;
            }
            break;
        case kOpF1:
            reply({{0, ex.cfg.norBound}});
            break;
        case kOpE0:
            reply({{481, ex.cfg.nandBound}});
            break;
        case kOpE1:
            reply({});
            break;
        case kOpD8:
            if (c[1] == 0x00 && c[2] == 0x03) {
                const uint16_t booking = cdbBe16(c, 3);
                // From here on the far end's polls can find this end present.
                ex.polledSinceOpen = true;
                const uint8_t s = pollState(x, booking);
                // A count goes out only with state 5 and is capped at 100: with 150 packets
                // waiting the host is told 100. A scripted 5 on an empty queue reports 0.
                const size_t n = s == 5 ? std::min<size_t>(queues_[x].size(), 100) : 0;
                reply({{0, s}, {1, uint8_t(n >> 8)}, {2, uint8_t(n)}});
            } else if ((c[1] == 0x00 || c[1] == 0x01) && c[2] == 0x0B && dir == ScsiDirection::None) {
                // With nothing delivered yet the request succeeds without effect.
                if (!ex.lastDelivered.empty()) {
                    if (config_.resend == ResendPolicy::RequeueLastDelivered) {
                        // Copied, not moved, so the same packet can be requested again. The window
                        // is not checked, so a full queue grows by one.
                        queues_[x].push_front(ex.lastDelivered);
                    } else {
                        // The sender learns of it as answer 9 to one of its own polls and has to
                        // put the packet again.
                        ends_[y]->resendPending = true;
                    }
                }
            } else if (c[1] == 0x01 && dir == ScsiDirection::In) {
                reply({{0, 0}});
            } else if (c[1] == 0x01) {
                // Item 4 sets this end's silence limit in ms, high byte first: 0x0B 0xB8 is 3000.
                // Other items are accepted without effect.
                if (c[2] == 4) ex.silenceMs = cdbBe16(c, 3);
            }
            break;
        case kOpD9:
            switch (c[1]) {
                case 0x28: {
                    // Too small for a packet: answer zeros and leave the queue as it is.
                    if (buf.size() < kWirePacketSize) {
                        reply({});
                        break;
                    }
                    countPhy1();
                    // In both cases the host reads an all-zero packet. With DummyFirst the real
                    // one stays queued for a later get.
                    if ((f && f->action == FaultAction::DummyFirst) || queues_[x].empty()) {
                        reply({});
                        break;
                    }
                    // Must happen before lastDelivered is overwritten. The capacity test keeps a
                    // vector without a full-size buffer, such as the empty one before the first
                    // fetch, out of the pool.
                    if (ex.lastDelivered.capacity() >= kWirePacketSize && spare_.size() < kSpareBuffers)
                        spare_.push_back(std::move(ex.lastDelivered));
                    ex.lastDelivered = std::move(queues_[x].front());
                    queues_[x].pop_front();
                    // Relies on queued packets being exactly kWirePacketSize long, which the put
                    // below guarantees.
                    std::memcpy(buf.data(), ex.lastDelivered.data(), kWirePacketSize);
                    // The flips touch only the host's buffer, so a requeued packet arrives intact.
                    // They hit offset 3 in the header, 27 in the payload and 65,521 in the tail.
                    if (f && f->action == FaultAction::FlipHeader) buf[3] ^= 0x10;
                    if (f && f->action == FaultAction::FlipPayload) buf[kHeaderSize + 7] ^= 0x01;
                    if (f && f->action == FaultAction::FlipTail) buf[kPayloadSize + 5] ^= 0x40;
                    break;
                }
                case 0x2A: {
                    if (buf.size() < kWirePacketSize) return checkCondition(0x05, 0x24, 0x00);
                    // Refused before the strict checks and the phy1 count, so a put into a full
                    // queue leaves no trace but its log record.
                    if (queues_[y].size() >= config_.window) return checkCondition(0x09, 0x86, 0x00);
                    if (config_.strict) {
                        // The last 20 bytes must repeat the first 20. A violation is only noted;
                        // the packet is still queued.
                        if (std::memcmp(buf.data(), buf.data() + kPayloadSize, kHeaderSize) != 0) {
                            strict_.push_back("end " + std::to_string(x) + ": tail differs from header");
                        }
                        const uint32_t dataLen = le32(buf.data() + 16);
                        bool header0 = std::all_of(buf.begin(), buf.begin() + kHeaderSize, [](uint8_t b) { return b == 0; });
                        // The bound keeps from at or before to: a length of 100 checks offsets 120
                        // to 65,515, and 65,496 leaves an empty range. A packet with an all-zero
                        // header is exempt.
                        if (!header0 && dataLen <= kMaxPacketData) {
                            auto from = buf.begin() + kHeaderSize + dataLen;
                            auto to = buf.begin() + kPayloadSize;
                            if (std::any_of(from, to, [](uint8_t b) { return b != 0; })) {
                                strict_.push_back("end " + std::to_string(x) + ": bytes after the data are not zero");
                            }
                        }
                    }
                    if (spare_.empty()) {
                        queues_[y].emplace_back(buf.begin(), buf.begin() + kWirePacketSize);
                    } else {
                        queues_[y].push_back(std::move(spare_.back()));
                        spare_.pop_back();
                        // Fits the capacity the buffer already has, so nothing is allocated.
                        queues_[y].back().assign(buf.begin(), buf.begin() + kWirePacketSize);
                    }
                    countPhy1();
                    break;
                }
                case 0x39:
                    // Takes effect at this end's next poll that gets as far as the queue rule.
                    ex.skipRule5 = true;
                    break;
                case 0x33:
                case 0x34:
                case 0x36: {
                    // Types 1 and 2 go to the far end, type 3 comes back to the sender. The record
                    // is kept even when the far end is unplugged; only the delivery to a sink
                    // depends on the plug.
                    HidRecord h;
                    h.fromEnd = x;
                    h.type = c[1] == 0x33 ? 1 : c[1] == 0x34 ? 2 : 3;
                    std::copy(c.begin() + 2, c.begin() + 14, h.report.begin());
                    (h.type == 3 ? ex : *ends_[y]).hid.push_back(h);
                    // A far end pulled out has no HID device on its computer: nothing reaches it
                    // (a report still in flight would press again what the cut let go).
                    const int to = h.type == 3 ? x : y;
                    if (const auto& sink = hidSinks_[to]; sink && ends_[to]->plugged) sink->deliver(h);
                    countPhy1();
                    break;
                }
                case 0x60:
                    // Reads of mode, gender and the phy1 counter. The counter goes low byte first
                    // from offset 4, unlike the chip id: 0x0102 is sent as 02 01 00 00.
                    if (c[2] == 0x00) reply({{0, ex.mode}});
                    else if (c[2] == 0x02) reply({{0, ex.gender}});
                    else if (c[2] == 0x04)
                        reply({{4, uint8_t(ex.phy1)}, {5, uint8_t(ex.phy1 >> 8)}, {6, uint8_t(ex.phy1 >> 16)},
                               {7, uint8_t(ex.phy1 >> 24)}});
                    else if (c[2] == 0x01) {
                        // Changes the live register only; a chip reset brings back the configured
                        // byte.
                        ex.mode = c[3];
                        modeWrites_.push_back(ModeWrite{clock_->now(), x, c[3]});
                    }
                    break;
                default:
                    break;
            }
            break;
        default:
            break;
    }
    // Applied after the command has done its work: a get cut by 512 bytes has still taken its
    // packet off the queue. The missing end reads as zeros, and the min keeps the residual within
    // the buffer.
    if (f && f->action == FaultAction::ShortTransfer && dir == ScsiDirection::In) {
        const size_t r = std::min(f->residual, buf.size());
        std::fill(buf.end() - std::ptrdiff_t(r), buf.end(), 0);
        out.residual = r;
    }
    return out;
}

}  // namespace plat::cable
