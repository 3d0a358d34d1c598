// The cable's mode and gender registers and the link watchdog.

#include "daemon/core/zem_file_manager.hpp"
#include "platform/core/log.hpp"

namespace zem {

namespace {
// Also what a register that really holds 255 gives, so callers cannot tell the two apart.
constexpr int kUnreadRegister = 255;
}  // namespace

int ZEMFileManager::setDeviceMode(int mode) {
    callKeyMouseHook(&KeyMouseHooks::resetMouseMoveToButtonFlag);
    // Keeps the low byte as signed: 0xFF comes back as -1.
    return static_cast<int8_t>(link_->setDeviceMode(mode));
}

int ZEMFileManager::getDeviceMode() {
    char mode = 0;
    return link_->getDeviceMode(&mode) == 1 ? static_cast<uint8_t>(mode) : kUnreadRegister;
}

int ZEMFileManager::getGenderStatus() {
    uint8_t gender = 0;
    return link_->getGenderStatus(&gender) == 1 ? gender : kUnreadRegister;
}

int ZEMFileManager::getIOSGenderStatus() {
    uint8_t gender = 0;
    return link_->getIOSGenderStatus(&gender) == 1 ? gender : kUnreadRegister;
}

// Takes two calls to restart: one sends a probe, and a later one finds both the PHY1 value and the
// packet count unchanged since.
int ZEMFileManager::detectPhy1Alive() {
    std::lock_guard lock(watchdogMutex_);
    const bool buttonDown = options_.mouseButtonDown && options_.mouseButtonDown();
    if (buttonDown || !remoteDevPlug_) {
        // An older probe proves nothing after this pause, so a new one must go out first.
        probeSent_ = false;
        return 0;
    }
    uint32_t phy1 = 0;
    if (link_->getPHY1Alive(&phy1) != 1) return 0;
    const uint32_t packets = packetCounter_;
    if (probeSent_ && phy1 == lastPhy1_ && packets == lastPacketCount_) {
        // Read again because the event thread can clear it without this mutex while the register
        // is read.
        if (!remoteDevPlug_) return 0;
        probeSent_ = false;
        plat::log("Link watchdog: no traffic after a probe, restarting the cable's USB side");
        return link_->usbRestart();
    }
    lastPhy1_ = phy1;
    lastPacketCount_ = packets;
    probeSent_ = false;
    if (!remoteDevPlug_) return 0;
    const uint8_t probe[14] = {};
    // Goes straight to the link: the member sendHIDPacket would raise packetCounter_ past
    // lastPacketCount_, and the probe itself would pass for traffic.
    if (link_->sendHIDPacket(1, probe) == 1) probeSent_ = true;
    return 0;
}

}  // namespace zem

namespace zem {

int ZEMFileManager::sendHIDPacket(int type, const uint8_t* report) {
    if (!link_ || !report) return -2;
    const int sent = link_->sendHIDPacket(type, report);
    if (sent == 1) ++packetCounter_;
    return sent;
}

long ZEMFileManager::isVanTrelDevice() { return link_ ? link_->isVanTrelDevice() : 0; }

int ZEMFileManager::voiceOverState() {
    uint8_t state = 0;
    // A failed read looks the same as state 0.
    if (!link_ || link_->getVoiceOverState(&state) != 1) return 0;
    return state;
}

}  // namespace zem
