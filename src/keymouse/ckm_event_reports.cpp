// The engine's report senders: mouse, keyboard, consumer and special keys.
#include <algorithm>

#include "keymouse/ckm_event.hpp"
#include "keymouse/km_delegate.hpp"
#include "platform/core/log.hpp"

namespace km {

using namespace std::chrono_literals;
using plat::input::KeyKind;

// Turns the engine's pointer, wheel and key state into HID reports and hands them to the delegate.
// SendMouseEvent, SendKeyboardEvent and SendMultimediaKeyEvent first ask reportsGated, which also
// answers true for a null delegate, so code after that check may use delegate_ directly.
// sendMouseData does not ask it, so raw relative moves and the left-button release go out even
// while the gate is closed. The wheel, key and special-key handlers read the current event from
// m_event and do nothing without one.
bool CKMEvent::reportsGated() {
    if (!delegate_ || !delegate_->isRemoteDevOn()) return true;
    // For 15 s after a temporary hotkey switch the reports stay gated: at 14.9 s this is still
    // true, at 15 s it is false. With no time stored the gate is open.
    return m_tempHotkeySwitchOnTime && clock_.now() - *m_tempHotkeySwitchOnTime < 15s;
}

void CKMEvent::sendMouseData(const HidReport& report) {
    if (delegate_) delegate_->postMouseHIDEventToRemote(report);
}

void CKMEvent::sendRawRelative(int dx, int dy) {
    sendMouseData(relativeMouseReport(0, dx, dy, 0));
}

void CKMEvent::SendMouseEvent(int wheel) {
    if (reportsGated()) return;
    const int w = int(screenRect.w), h = int(screenRect.h);
    // The upper bound is raised to at least 0 because std::clamp needs low <= high; a screen width
    // of 0 would otherwise give the range 0..-1. The clamped position is stored back, so later
    // moves start from the edge.
    m_mouse.remoteX = std::clamp(m_mouse.remoteX, 0, std::max(0, w - 1));
    m_mouse.remoteY = std::clamp(m_mouse.remoteY, 0, std::max(0, h - 1));
    uint8_t buttons = 0;
    if (m_mouse.isLeftButtonDown) buttons |= kButtonLeft;
    if (m_mouse.isRightButtonDown) buttons |= kButtonRight;
    if (m_mouse.isMiddleButtonDown) buttons |= kButtonMiddle;
    HidReport report;
    if (!relativeMode()) {
        report = absoluteMouseReport(buttons, wheel, m_mouse.remoteX, m_mouse.remoteY, w, h);
    } else {
        // Until 50 ms have passed, reports without a button are dropped, but a pressed button goes
        // through and leaves the delay armed. A dropped report keeps its deltas, since they are
        // cleared only after a report is built.
        if (m_dateForSendRelativeHIDDelay) {
            if (clock_.now() - *m_dateForSendRelativeHIDDelay > 50ms) {
                m_dateForSendRelativeHIDDelay.reset();
            } else if (!buttons) {
                plat::log("Waiting for delay sending HID timer is expired, ignore sending HID ...");
                return;
            }
        }
        // The button comparison lets a release through without motion: buttons fall from 1 to 0
        // while m_preflag is still 1, so the report is sent.
        if (wheel == 0 && m_mouse.remoteXDelta == 0 && m_mouse.remoteYDelta == 0 && buttons == m_preflag) {
            plat::log("Due to there is no change in the muse event, ignore sending....");
            return;
        }
        report = relativeMouseReport(buttons, m_mouse.remoteXDelta, m_mouse.remoteYDelta, wheel);
        m_preflag = buttons;
        // The deltas are used up by this report; left in place, the next one would repeat the same
        // movement.
        m_mouse.remoteXDelta = 0;
        m_mouse.remoteYDelta = 0;
    }
    sendMouseData(report);
}

void CKMEvent::SendKeyboardEvent(const HidReport& report) {
    if (reportsGated()) return;
    delegate_->postKeyboardHIDEventToRemote(report);
}

void CKMEvent::SendMultimediaKeyEvent(uint8_t reportId, uint8_t usage, uint8_t extra) {
    if (reportsGated()) return;
    delegate_->postMultimediaHIDEventToRemote(consumerReport(usage, reportId, extra));
}

void CKMEvent::SendLeftMouseButonUpToRemote() {
    // In relative mode the zero-filled report is already the release: no buttons, no movement.
    // Absolute mode must also carry the position, or the release would place the pointer at 0,0.
    HidReport report{};
    if (!relativeMode()) {
        const plat::input::Point p = input_.cursorPosition();
        // Clamping happens in double, before the cast, because converting a double that does not
        // fit an int is undefined.
        const auto clampInt = [](double v) { return int(std::clamp(v, -1e9, 1e9)); };
        // Top-left coordinates already: the distance from the top is the y to send.
        report = absoluteMouseReport(0, 0, clampInt(p.x - screenRect.x), std::abs(clampInt(p.y - screenRect.y)),
                                     int(screenRect.w), int(screenRect.h));
    }
    sendMouseData(report);
}

void CKMEvent::OnMouseWheelMoved() {
    const int64_t now = ticks();
    // Wheel events closer together than 4 ticks, or 5 for a Windows peer, are dropped. After one
    // accepted at tick 100 the next passes at 104 or 105. The tick is stored before the switched_
    // check, so events while not switched count too.
    const int spacing = 4 + (delegate_ && delegate_->remoteOSVersion() < 0x10 ? 1 : 0);
    if (nLastTickCount && now < *nLastTickCount + spacing) return;
    nLastTickCount = now;
    if (!switched_ || !m_event) return;
    int amount = m_event->scrollAxis1;
    if (amount == 0) {
        plat::logf("arix:%d", m_event->wheelAxis);
        if (m_event->wheelAxis == 1) amount = m_event->wheelDelta;
    }
    // Only the sign of the amount reaches the report, so reversing 3 changes the wheel byte from
    // 0x01 to 0xFF.
    if (delegate_ && delegate_->remoteScrollDirection() == "Natural") {
        plat::log("Remote scroll direction is naturel, reverse the local scroll y.");
        amount = -amount;
    }
    if (amount != 0) SendMouseEvent(amount);
}

void CKMEvent::OnKey() {
    if (!m_event) return;
    const plat::input::InputEvent& e = *m_event;
    const auto keyDown = [&](bool addHeld) {
        uint8_t usage = usageForKeyCode(e.keyCode);
        if (!usage) {
            // Only keys without a usage are named here: nothing typed reaches the log.
            plat::logf("%d virtualKey=%d scankey=0 ignored!!!!", 127, int(e.keyCode));
            return;
        }
        // This must run before keyboardReport, as it takes m_modifier by reference and may clear
        // it. Modifier 1 with usage 0x04 becomes modifier 0 with usage 0xAE.
        if (m_bNVXThreeInOneOn) usage = threeInOneUsage(m_modifier, e.keyCode, usage);
        SendKeyboardEvent(keyboardReport(m_modifier, usage, m_pressedKeyArray));
        // The usage joins the held keys only after the report is sent, so it is not in both byte 2
        // and the held list because of this same call.
        if (addHeld) AddKeyToArray(usage);
    };
    switch (e.keyKind) {
        case KeyKind::Down:
            keyDown(e.autorepeat);
            break;
        case KeyKind::Repeat:
            // A report without usages comes first, so the peer sees a release and then a new
            // press.
            SendKeyboardEvent(keyboardReport(m_modifier, 0));
            keyDown(true);
            break;
        case KeyKind::Up: {
            SendKeyboardEvent(keyboardReport(m_modifier, 0));
            const uint8_t usage = usageForKeyCode(e.keyCode);
            if (usage) RemoveKeyFromArray(usage);
            break;
        }
        case KeyKind::ModifiersChanged:
            RememberModifier(e.modifiers);
            if (m_bCapsLockChanged) {
                // The flag is cleared first, so one change gives one press. The key is held for
                // 100 ms before its release, and the calling thread waits that long.
                m_bCapsLockChanged = false;
                SendKeyboardEvent(keyboardReport(m_modifier, kUsageCapsLock));
                clock_.sleepFor(100ms);
                SendKeyboardEvent(keyboardReport(m_modifier, 0));
            } else {
                SendKeyboardEvent(keyboardReport(m_modifier, 0));
            }
            break;
        case KeyKind::None:
            SendKeyboardEvent(keyboardReport(m_modifier, 0));
            break;
    }
}

void CKMEvent::OnSpecialKey() {
    if (!m_event) return;
    // Bits 16-31 hold the key number and bits 8-15 the state, where 0x0A means down. 0x00100A00 is
    // therefore key 16 going down.
    const int64_t data = m_event->data1;
    const int keyNumber = int((data >> 16) & 0xFFFF);
    const bool down = ((data >> 8) & 0xFF) == 0x0A;
    plat::logf("keystate=%d", int(down));
    const SpecialKey key = specialKey(keyNumber);
    if (key.name) plat::log(key.name);
    else if (key.kind == SpecialKey::Kind::None) plat::logf("Other type %d", keyNumber);
    switch (key.kind) {
        case SpecialKey::Kind::Keyboard:
            // A keyboard release is an all-zero report, while a consumer release keeps report ID 2
            // and sends usage 0.
            SendKeyboardEvent(down ? keyboardReport(0, key.usage) : HidReport{});
            break;
        case SpecialKey::Kind::Consumer:
            SendMultimediaKeyEvent(2, down ? key.usage : 0, 0);
            break;
        case SpecialKey::Kind::None:
            break;
    }
}

}  // namespace km
