#pragma once
// What the object service hands to the keyboard/mouse side of the daemon (the message
// bridge and the switching engine): the members of the file manager's interface that belong
// to switching, HID reports and the clipboard. The service owns the ordering and threads;
// a bridge only acts. This base class sends UPipe messages to the peer and logs and drops
// the rest, so a daemon without the keyboard/mouse side still answers every member.
//
// Threads: the HID and UPipe members come from the service's serial worker, in the order
// the application sent them; the others from request workers; isSwitchToRemote and
// remoteSwitchToLocalDirection from the bus thread, so they must answer at once.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/remote_item.hpp"
#include "service/application_callbacks.hpp"

namespace zem {
class ZEMFileManager;
}

namespace zem::service {

// The bytes of one HID report as the cable takes it.
inline constexpr size_t kHIDReportSize = 14;
enum class HIDTarget { mouseToRemote, mouseToLocal, keyboardToRemote, multimediaToRemote };

// What `updateState:` passes on to the application, and the setting code it first sends
// (nullopt: none): 0 ends remote control (code 15) and shows 5 while the link is down;
// 1 starts it (code 14); anything else passes unchanged.
struct DockState {
    int state;
    std::optional<int> settingCode;
};
DockState dockState(int requested, bool connected);

class KeyMouseBridge {
public:
    explicit KeyMouseBridge(ZEMFileManager& core) : core_(core) {}
    virtual ~KeyMouseBridge() = default;

    virtual void postUPipeMessageToRemote(const std::string& xml);
    // `report` is exactly kHIDReportSize bytes (the service refuses other lengths).
    virtual void postHIDReport(HIDTarget target, std::span<const uint8_t> report);

    virtual void buildClipboardFileData(const std::vector<ZEMRemoteFileWrapper>& items);
    virtual void resendLastReceivedSwitchToRemoteCmd(int position);
    virtual void sendKMSettings(int option, int direction);
    virtual void setHotkeySwitchBack();
    virtual void resetTempHotkeySwitchOnFlag();
    virtual void setHotkeyToSwitchOnly(bool on);
    virtual void getDriveInfo();
    virtual bool isSwitchToRemote() { return false; }
    virtual void moveMouseForTempHotkeySwitch();
    virtual void checkBridgeBlockStatus();
    virtual void notifySettingDidChange(int code);
    // The form that also hands over the application's delegate: the daemon acts on it too.
    virtual void notifySettingDidChangeFromApplication(int code) { notifySettingDidChange(code); }
    virtual void sendSwitchToRemoteCmd(int direction, int x, int y, int w, int h);

    // ---- The file manager's own steps on the way to the application ----
    // Both the bus members and the keyboard/mouse library's delegate calls come through
    // here, so the application sees the same thing whoever asked.
    // `updateState:`: the Dock-state mapping, its setting code to the handlers
    // (notifySettingDidChange), then the mapped state to the application.
    void updateDockState(int state, SorvelHandleCallbacks* application);
    // `onHotkeySwitch:` and `requireKeyboardSetup`, logged, then passed on.
    static int onHotkeySwitch(SorvelHandleCallbacks& application, uint8_t flag);
    static void requireKeyboardSetup(SorvelHandleCallbacks& application);

    // `receiveSwitchToRemoteXML:`: records the peer's switch direction, then passes it on
    // once (the bus member and the library's delegate call both end here).
    void receiveSwitchToRemoteXML(int direction, SorvelHandleCallbacks* application);
    int remoteSwitchToLocalDirection() const { return remoteSwitchToLocalDirection_; }

protected:
    ZEMFileManager& core() { return core_; }

private:
    void dropped(const char* member);
    ZEMFileManager& core_;
    std::atomic<int> remoteSwitchToLocalDirection_{0};
    std::atomic<uint64_t> droppedReports_{0};
};

}  // namespace zem::service
