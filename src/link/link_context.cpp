/*
 * Runs the link calls on one shared transporter, which `open` or `readDevicesInfo` creates and
 * `close` drops. The other calls copy the shared pointer under `mutex_` and work without that
 * lock, so a close does not destroy the object under them. `optLock_` keeps `open`'s
 * initialisation and `close`'s teardown apart and is taken before `mutex_`. Calls that change or
 * decode the mode byte go one at a time through the mode gate, and HID reports wait while a mode
 * change has polling paused.
 */
#include "link/link_context.hpp"

#include <cstring>

#include "platform/core/log.hpp"

namespace qor {

namespace {

using namespace std::chrono_literals;

// A full switch to mode 0 sleeps 500 + 500 + 500 + 2000 + 500 + 500 = 4500 ms with the gate held,
// so a mode call arriving at its start gives up after 2000 ms and returns 0.
constexpr auto kModeGateWait = 2000ms;
// A poll turn moves at most 100 packets each way; this is far more than that takes.
constexpr auto kPollTurnWait = 5000ms;
constexpr auto kModeStep = 500ms;
constexpr auto kModeSettle = 2000ms;
constexpr auto kGenderStep = 10ms;
constexpr auto kHidGap = std::chrono::seconds(10);
constexpr auto kPausedSleep = 100ms;
// A HID report waits this long at most for a mode sequence to re-enable polling.
constexpr auto kHidPauseBound = std::chrono::seconds(10);
// In the mode byte, bit 3 means mode 1, bits 0 and 2 together mean mode 0, and bit 4 selects USB
// 2.0 over 1.1. Bit 1 is cleared around the gated gender reads.
constexpr uint8_t kBit0 = 0x01, kBit1 = 0x02, kBit2 = 0x04, kBit3 = 0x08, kBit4 = 0x10;

}  // namespace

LinkContext::LinkContext(LinkContextOptions options)
    : options_(std::move(options)), clock_(options_.clock ? *options_.clock : plat::Clock::real()) {
    plat::NotificationCenter::required(options_.center, "LinkContext");
}

LinkContext::~LinkContext() { close(); }

std::shared_ptr<QorTransporter> LinkContext::transporter() {
    std::lock_guard lock(mutex_);
    return transporter_;
}

std::shared_ptr<QorTransporter> LinkContext::ensureTransporter() {
    // Held through the construction, so two first callers get the same transporter.
    std::lock_guard lock(mutex_);
    if (!transporter_) {
        TransporterOptions t;
        t.discovery = options_.discovery ? options_.discovery() : nullptr;
        t.center = options_.center;
        // Points into this context, so it is valid only as long as the context lives.
        t.clock = &clock_;
        t.infoPlist = options_.infoPlist;
        t.startPollThread = options_.startPollThread;
        transporter_ = std::make_shared<QorTransporter>(std::move(t));
    }
    return transporter_;
}

int LinkContext::open() {
    int call;
    {
        std::lock_guard lock(mutex_);
        call = ++openCalls_;
    }
    plat::logf("Qor_Open %d", call);
    auto t = ensureTransporter();
    if (t->isInitialised()) return 1;
    t->ensureRegistered();
    plat::log("Daemon version.");
    // `close` holds this lock for its whole run, so `t` may have been dropped by the time it is
    // ours.
    std::lock_guard lock(optLock_);
    if (t != transporter()) return 0;  // closed while we waited
    return t->Initialize() ? 1 : 0;
}

void LinkContext::close() {
    std::lock_guard lock(optLock_);
    plat::log("Qor_Close");
    std::shared_ptr<QorTransporter> t;
    {
        std::lock_guard l(mutex_);
        // Leaves the member null, so later calls see a closed link at once, and `mutex_` is free
        // again before the slow reset below.
        t = std::move(transporter_);
    }
    if (!t) return;
    if (t->isInitialised()) {
        // The outcome is only logged; the teardown follows either way.
        const bool reset = t->SetRemoteHostStatus(4, 1000);
        plat::logf("Reset timeout %d", reset ? 1 : 0);
        t->UnInitialize();
    }
    // Calls still running hold their own reference; the last one destroys the transporter.
}

int LinkContext::readDevicesInfo(plat::plist::Array** list) {
    plat::log("Qor_ReadDevicesInfo");
    // Unlike the calls below, this one works before `open`, as it creates the transporter itself.
    auto t = ensureTransporter();
    if (!list || !*list) return -2;
    return t->FindAllDevices(**list);
}

int LinkContext::sendData(const uint8_t* payload) {
    auto t = transporter();
    if (!t) return 0;
    // A null payload is a query for the send buffer count, not an error.
    if (!payload) return t->GetSendBufferCount();
    return t->SendData(payload);
}

int LinkContext::readData(void* buffer) {
    auto t = transporter();
    if (!t || !buffer) return -2;
    std::vector<uint8_t> payload;
    const int r = t->ReceiveData(payload);
    // The caller's buffer must hold `kPayloadSize` bytes. A shorter payload leaves the rest as it
    // was, and a negative result leaves it all untouched.
    if (r >= 0) std::memcpy(buffer, payload.data(), std::min(payload.size(), kPayloadSize));
    return r;
}

int LinkContext::sendHIDPacket(int type, const void* report) {
    auto t = transporter();
    if (!t || !report) return -2;
    // With a restart noted at 100 s, a report at 109 s is dropped and one at 110 s goes on. This
    // comes before the type check, so a bad type in that time gives 0, not -2.
    if (auto last = t->lastUsbRestart(); last && clock_.now() - *last < kHidGap) {
        plat::log("sendHID ignored because of USB restart!!!");
        return 0;
    }
    uint8_t copy[14];
    // The report must be readable for 14 bytes, though only the first 12 are sent.
    std::memcpy(copy, report, sizeof(copy));
    if (type < 1 || type > 3) return -2;
    const auto giveUp = clock_.now() + kHidPauseBound;
    // Leaves with 0 when the device goes away, so a paused poll does not hold the caller for the
    // full bound.
    while (t->isDevicePresent()) {
        if (!t->pollEnabled()) {
            if (clock_.now() >= giveUp) return 0;
            clock_.sleepFor(kPausedSleep);
            continue;
        }
        return t->sendHIDPacket(type, std::span<const uint8_t, 12>(copy, 12)) == kResultOk ? 1 : 0;
    }
    return 0;
}

// A boolean getter: 0 without a transporter or an out value, else the command's outcome.
template <class T>
int LinkContext::getter(T* out, bool (QorTransporter::*read)(T&)) {
    auto t = transporter();
    if (!t || !out) return 0;
    return ((*t).*read)(*out) ? 1 : 0;
}

int LinkContext::getFunctionType(uint8_t* out) { return getter(out, &QorTransporter::GetFunctionType); }

int LinkContext::getSideType(uint8_t* out) { return getter(out, &QorTransporter::GetSideType); }

bool LinkContext::enterModeGate() {
    // The mutex is held only to test and set the flag; the flag alone marks the gate as taken
    // during a sequence, which lets waiters time out.
    std::unique_lock lock(gateMutex_);
    if (!clock_.waitFor(lock, gateCv_, kModeGateWait, [this] { return !gateBusy_; })) return false;
    gateBusy_ = true;
    return true;
}

// To be called only after `enterModeGate` returned true; otherwise it would open a gate another
// call holds.
void LinkContext::leaveModeGate() {
    {
        std::lock_guard lock(gateMutex_);
        gateBusy_ = false;
    }
    gateCv_.notify_all();
}

int LinkContext::setDeviceMode(int mode) {
    auto t = transporter();
    if (!t) return 0;
    ModeGate gate(*this);
    if (!gate) return 0;
    uint8_t m = 0;
    if (!t->GetDeviceMode(m)) return 0;
    plat::logf("SetDeviceMode Start %x", m);
    // No packet command may run between the mode writes: wait for a turn under way to end.
    if (!t->pausePolling(kPollTurnWait)) {
        plat::log("SetDeviceMode: the poll turn did not end");
        // Needed on this path too: HID reports wait for polling, and `getGenderStatus` returns 0
        // without it.
        t->setPollEnabled(true);
        return 0;
    }
    bool ok = true;
    // Each step starts from the byte the previous one wrote, so the bits change one at a time.
    // After a failed write the remaining steps do nothing.
    auto step = [&](uint8_t value, plat::Clock::duration pause) {
        if (!ok) return;
        m = value;
        ok = t->SetDeviceMode(m);
        if (ok) clock_.sleepFor(pause);
    };
    if (mode == 1) {
        // From 0x07 the writes are 0x06, 0x04, 0x00 and 0x08. With bit 3 already set nothing is
        // written and the call succeeds.
        if (!(m & kBit3)) {
            step(m & ~kBit0, kModeStep);
            step(m & ~kBit1, kModeStep);
            step(m & ~kBit2, kModeStep);
            step(m | kBit3, kModeStep);
        }
    } else if (mode == 0) {
        // From 0x08 the writes are 0x00, 0x04, 0x06, 0x07, then 0x03 and 0x07, which drop bit 2
        // and set it again after the long settle.
        if ((m & (kBit0 | kBit2)) != (kBit0 | kBit2)) {
            step(m & ~kBit3, kModeStep);
            step(m | kBit2, kModeStep);
            step(m | kBit1, kModeStep);
            step(m | kBit0, kModeSettle);
            step(m & ~kBit2, kModeStep);
            step(m | kBit2, kModeStep);
        }
    } else {
        ok = false;
    }
    plat::log("SetDeviceMode Done");
    t->setPollEnabled(true);
    clock_.sleepFor(kPausedSleep);
    return ok ? 1 : 0;
}

int LinkContext::getDeviceMode(char* out) {
    auto t = transporter();
    if (!t || !out) return 0;
    *out = char(255);
    ModeGate gate(*this);
    if (!gate) return 0;
    uint8_t m = 0;
    int result = 0;
    if (t->GetDeviceMode(m)) {
        plat::logf("GetDeviceMode buffer=%x", m);
        // Bit 3 is tested first: 0x08 gives 1 and 0x07 gives 0. A byte such as 0x03 fits neither,
        // so the out value stays char(255) while the call returns 1.
        if (m & kBit3) *out = 1;
        else if ((m & (kBit0 | kBit2)) == (kBit0 | kBit2)) *out = 0;
        result = 1;
    } else {
        plat::log("GetDeviceMode failed!!!!");
    }
    return result;
}

int LinkContext::getIOSGenderStatus(uint8_t* out) { return getter(out, &QorTransporter::GetGenderStatus); }

int LinkContext::getGenderStatus(uint8_t* out) {
    auto t = transporter();
    if (!t || !out || !t->pollEnabled()) return 0;
    ModeGate gate(*this);
    if (!gate) return 0;
    uint8_t m = 0;
    if (!t->GetDeviceMode(m)) return 0;
    bool restore = false;
    if (m & kBit1) {
        // Leaves before any write, so there is no bit to restore.
        if (t->RemoteDevStatus()) return 0;
        plat::log("set second bit to 0");
        // If this write fails, the gender is read with bit 1 still set and `restore` stays false.
        if (t->SetDeviceMode(uint8_t(m & ~kBit1))) {
            m = uint8_t(m & ~kBit1);
            clock_.sleepFor(kGenderStep);
            restore = true;
        }
    }
    *out = 0;
    bool outcome = t->GetGenderStatus(*out);
    // For example 0x17 with gender 1: 0x15 is written before the read, 0x05 here, and 0x07 by the
    // restore.
    if (*out == 1 && (m & kBit4)) {
        plat::log("set USB to 1.1");
        outcome = t->SetDeviceMode(uint8_t(m & ~kBit4));
        if (outcome) {
            m = uint8_t(m & ~kBit4);
            clock_.sleepFor(kModeStep);
        }
    } else if (*out == 0 && !(m & kBit4)) {
        // A failed read leaves 0 in the out value, which reads as gender 0: the side is set
        // to USB 2.0 all the same, and the outcome is that write's.
        plat::log("set USB to 2.0");
        outcome = t->SetDeviceMode(uint8_t(m | kBit4));
        if (outcome) {
            m = uint8_t(m | kBit4);
            clock_.sleepFor(kModeStep);
        }
    }
    if (restore) {
        // `m` follows only the writes that succeeded, so this keeps the USB speed chosen above.
        // The result is then this write's, not the gender read's.
        if (!t->SetDeviceMode(uint8_t(m | kBit1))) return 0;
        clock_.sleepFor(kGenderStep);
        return 1;
    }
    return outcome ? 1 : 0;
}

long LinkContext::isVanTrelDevice() {
    auto t = transporter();
    if (!t) return 0;
    return t->IsVanTrelDevice(0xFF) ? 1 : 0;
}

int LinkContext::getPHY1Alive(uint32_t* out) { return getter(out, &QorTransporter::GetPHY1Alive); }

int LinkContext::usbRestart() {
    plat::log("restart");
    auto t = transporter();
    if (!t) return 0;
    ModeGate gate(*this);
    if (!gate) return 0;
    uint8_t m = 0;
    if (!t->GetDeviceMode(m)) return 0;
    const bool cleared = m & kBit1;
    if (cleared) {
        if (!t->SetDeviceMode(uint8_t(m & ~kBit1))) return 0;
        clock_.sleepFor(kModeStep);
    }
    uint8_t gender = 255;
    if (!t->GetGenderStatus(gender)) return 0;
    if (cleared) {
        // Writes back the byte as first read, so bit 1 is set again before any restart is sent.
        if (!t->SetDeviceMode(m)) return 0;
        clock_.sleepFor(kModeStep);
    }
    if (gender == 0) {
        plat::log("restart done 1");
        if (!t->USBRestart()) return 0;
    } else if (gender == 1) {
        // Gender 1 sends no restart command, yet it is noted below and returns 1 like a real one.
        plat::log("restart done 2");
    } else {
        return 0;
    }
    // Starts the ten seconds in which `sendHIDPacket` drops reports.
    t->noteUsbRestart();
    return 1;
}

int LinkContext::getVoiceOverState(uint8_t* out) {
    auto t = transporter();
    // The value is fixed and no command is sent; the result is 0 even when the out value was
    // filled.
    if (t && out) *out = 1;
    return 0;
}

}  // namespace qor
