#pragma once
// CKMEvent, the switching engine: decides when this computer's keyboard and mouse drive the peer
// and when they come back, and while the peer is driven turns local events into HID reports.
//
// Every entry point runs on one strand (the daemon's main run loop); the engine has no lock and
// no thread. Its waits (0.3 s, 40 ms, 1 ms, 100 ms) are sleeps on the injected clock, its dates
// come from that monotonic clock, and "no date" is an empty optional.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "keymouse/hid_reports.hpp"
#include "keymouse/mouse_interface.hpp"
#include "keymouse/upipe_cmd.hpp"
#include "platform/core/clock.hpp"
#include "platform/input/input_source.hpp"

namespace km {

class KMDelegate;

// Internal directions: 0 peer on the right, 1 left, 2 above, 3 below, 4 hotkey (no edge).
// On the wire: index = internal value.
inline constexpr int DirectionMapping[5] = {2, 1, 3, 4, 0};

struct mouse_stat {
    bool isLeftButtonDown = false;
    bool isRightButtonDown = false;
    bool isMiddleButtonDown = false;
    int remoteX = 0, remoteY = 0;
    int localX = 0, localY = 0;
    int remoteXDelta = 0, remoteYDelta = 0;
    int remoteScreenWidth = 0, remoteScreenHeight = 0;
    double trackpadAcceleration = 0, mouseAcceleration = 0;  // never read
};

struct CKMEventOptions {
    plat::input::InputSource* input = nullptr;  // required
    plat::Clock* clock = nullptr;               // the real clock when null
    UPipeShared* upipe = nullptr;               // required
    // Runs `task` once after `delay` on the strand (the drag-pasteboard clear).
    std::function<void(plat::Clock::duration delay, std::function<void()> task)> schedule;
    // Where the dragged-file description is written; the private temporary folder when empty.
    std::filesystem::path tempDir;
    // The first preferred language ("ja", "en_US", ...); read from the environment when unset.
    std::function<std::string()> preferredLanguage;
    // Told every change of the switched state (readers on other threads keep a mirror).
    std::function<void(bool switched)> onSwitchChanged;
};

// The one type the drag pasteboard is declared with when this side empties it.
inline constexpr const char* kDragPasteboardEmptyType = "PastBoardTypeSRV";

class CKMEvent {
public:
    using Event = plat::input::InputEvent;

    explicit CKMEvent(CKMEventOptions options);
    virtual ~CKMEvent();
    CKMEvent(const CKMEvent&) = delete;
    CKMEvent& operator=(const CKMEvent&) = delete;

    // Non-owning; may be null (nothing is asked and nothing sent then).
    void setDelegate(KMDelegate* delegate) { delegate_ = delegate; }

    // 0 the event is this computer's, 1 it drives the peer, 3 it also goes to this computer.
    int KMEventHandler(const Event& event);
    void SettingChanged(int code);
    void HotKeySwitchBack();
    void OnHotKey();
    void ProcessSwitchToRemoteCmd(int option, int direction, int position, int x, int y, int width, int height);
    void ProcessForceSwitchBack(int direction, int x, int y);
    void ProcessSwitchToLocalCmd();
    void ProcessGetKMSwitchAcknowlege(bool capsLockOn, const std::string& scrollDirection);
    void SwitchBackKMControlByRemoteRequset();
    void SendSwitchToRemoteCmd(int direction, int x, int y, int width, int height);
    void GetScreenFrame();

    // Fields the library handler reads or sets directly.
    bool isSwitchToRemote() const { return switched_; }
    void clearTempHotkeySwitchOn() { m_tempHotkeySwitchOn = false; }
    void setHotKeySwitchOnly(bool on) { bHotKeySwitchOnly = on; }
    void clearMouseToButtom() { m_bMouseToButtom = false; }

    // Read-only views for tests and the handler.
    const mouse_stat& mouse() const { return m_mouse; }
    int switchDirection() const { return switch_direction; }
    int remoteSwitchDirection() const { return remote_switch_direction; }
    bool inRemoteControl() const { return m_bInRemoteControl; }
    bool enableSwitch() const { return bEnableSwitch; }
    bool hotKeySwitchOnly() const { return bHotKeySwitchOnly; }
    bool tempHotkeySwitchOn() const { return m_tempHotkeySwitchOn; }
    bool capsLockOn() const { return m_bCapsLockOn; }
    uint8_t modifier() const { return m_modifier; }
    const std::vector<uint8_t>& pressedKeys() const { return m_pressedKeyArray; }
    int switchCheckSeq() const { return m_switchcheckseq; }
    plat::input::Rect virtualScreen() const { return virtual_screenRect; }
    plat::input::Rect mainScreen() const { return screenRect; }
    uint32_t registeredHotkeyKeyCode() const { return m_RegisteredHotkeyKeyCode; }
    uint32_t registeredHotkeyModifiers() const { return m_RegisteredHotkeyModifiers; }
    plat::input::Point CalculateMouseBackPoint(int position, int x, int y, int width, int height);
    // Ticks: sixtieths of a second on the monotonic clock, in 64 bits.
    int64_t ticks() const;

    // Helpers that no switching path calls (ckm_event_helpers.cpp).
    // The offsets of `p` from the centre the local cursor is pulled back to.
    plat::input::Point GetCenterDelta(plat::input::Point p) const;
    // Ticks since `sinceTick`.
    int64_t CalculateElapsedTime(int64_t sinceTick) const;
    // Puts the local cursor on the main screen's centre, without an event.
    void CenterMouse();
    // Puts the local cursor on `p` (rounded), logged.
    void warpMouse(plat::input::Point p);
    // Forgets the keyboard report's modifiers and held keys; sends nothing.
    void ResetHIDModifier();
    // Reads the local caps-lock state into m_bCapsLockOn and answers it.
    bool UpdateCapsLockStatus();
    // Tells the application that the hotkey brought keyboard and mouse back.
    void NotifyUIHotkeySwitchBackEvent();
    // Points between the two virtual boxes: top-left origin with y downwards (virtual_screenRect)
    // and bottom-left origin with y upwards (m_virtualScrrentCocoaRect), by mirroring y.
    plat::input::Point CarbonPointFromCocoa(plat::input::Point p) const;
    plat::input::Point CocoaPointFromCarbon(plat::input::Point p) const;
    plat::input::Rect virtualScreenCocoa() const { return m_virtualScrrentCocoaRect; }

private:
    using time_point = plat::Clock::time_point;

    // Event handlers.
    void OnMouseDown(int button);
    void OnMouseUp(int button);
    void OnMouseMove();
    void OnMouseMove(int x, int y);
    void OnMouseWheelMoved();
    void OnKey();
    void OnSpecialKey();
    // Edge detection.
    int DetectSwitch(int x, int y);
    bool BoundaryDetectionInVirtualFrame(int direction, int x, int y);
    bool BoundaryDetectionInMainFrame(int direction, int dx, int dy);
    bool secondcheckswitch();
    // Switching.
    void SwitchToRemote(int direction);
    void SwitchFromRemote(int direction);
    void MouseLeave(int direction);
    void MouseBack();
    void setSwitched(bool on);
    void RegisterHotKey(uint32_t keyCode, uint64_t flags);
    bool IsPointInScreen(plat::input::Point p);
    bool IsNaturalScrollDirection();
    void RememberModifier(uint32_t flags);
    void AddKeyToArray(uint8_t usage);
    void RemoveKeyFromArray(uint8_t usage);
    void EmulateLeftMouseButtonUp();
    void EmulateLeftMouseButtonDown();
    void SendForceRemoteSwitchToLocalCmd(int direction, int x, int y, int width, int height);
    void ProcessSwitchToRemoteCmdCommon();
    void releaseAllKeys();
    void keepDraggedFileInfo();
    // Report senders.
    bool reportsGated();
    void SendMouseEvent(int wheel);
    void SendKeyboardEvent(const HidReport& report);
    void SendMultimediaKeyEvent(uint8_t reportId, uint8_t usage, uint8_t extra);
    void SendLeftMouseButonUpToRemote();
    void sendMouseData(const HidReport& report);
    void sendRawRelative(int dx, int dy);
    bool relativeMode();
    bool linuxPeer();
    bool holdExpired(time_point since, plat::Clock::duration hold) const;
    void centreLocalCursor();

    CKMEventOptions opt_;
    plat::input::InputSource& input_;
    plat::Clock& clock_;
    UPipeShared& upipe_;
    KMDelegate* delegate_ = nullptr;
    const Event* m_event = nullptr;

    mouse_stat m_mouse;
    int switch_direction = 1;
    int remote_switch_direction = 4;
    uint32_t m_RegisteredHotkeyModifiers = 0;
    uint32_t m_RegisteredHotkeyKeyCode = 0;
    uint32_t m_QuartzKeyModifiers = 0;
    bool switched_ = false;
    plat::input::Rect screenRect;
    plat::input::Rect virtual_screenRect;
    plat::input::Rect m_virtualScrrentCocoaRect;
    // The hotkey registration while one is registered: the signature and id it was registered
    // with ("qor1", 1), which name this program's hotkey among the desktop's.
    struct HotKeyID {
        const char* signature;
        uint32_t id;
    };
    std::optional<HotKeyID> mHotKeyRef;
    // The move that pulls the local cursor back to the centre, made with every screen change.
    Event m_centerMouseEvent;
    // Kept from the original layout; nothing reads them (the Input layer is the only tap).
    uint32_t m_QuartzKeyCode = 0;
    int m_xCursor = 0, m_yCursor = 0;
    void* m_eventTap = nullptr;
    bool bEnableSwitch = true;
    bool bHotKeySwitchOnly = false;
    uint8_t m_modifier = 0;
    bool m_bCapsLockOn = false;
    bool m_bCapsLockChanged = false;
    bool m_bInRemoteControl = false;
    std::optional<int64_t> m_previousTime;
    bool m_bIgnoreCenterMouse = false;
    uint8_t m_preflag = 0;
    bool m_bRemoteAppOn = false;
    plat::input::Point m_centerPos;
    bool m_tempHotkeySwitchOn = false;
    std::vector<uint8_t> m_pressedKeyArray;
    bool m_bMouseToButtom = false;
    std::optional<time_point> m_tempHotkeySwitchOnTime;
    MouseInterface m_mouseInterface;
    bool m_bNVXThreeInOneOn = false;
    bool m_blockSendMouseDownUpEvent = false;

    // What the class kept process-wide, per instance here.
    int m_switchcheckseq = 0;
    bool m_bBlockDetectSwitching = false;
    time_point m_date{};
    std::optional<time_point> m_dateForHIDDelay;
    std::optional<time_point> m_dateForSendRelativeHIDDelay;
    bool bProcessDetectSwitch = false;
    std::optional<int> lastX, lastY;
    std::optional<int64_t> nLastTickCount;
    bool bShowKeyboardSetupAss = false;
    std::string preClearClipboardData;
};

}  // namespace km
