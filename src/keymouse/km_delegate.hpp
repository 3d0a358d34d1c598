#pragma once
// What the keyboard/mouse library asks of the daemon. The daemon's file manager implements it;
// the library includes no daemon header.
//
// Every call is made on the engine's strand (the daemon's main run loop). Calls that reach the
// application (onHotkeySwitch, updateState, receiveSwitchToRemoteXML and the setting getters)
// are bounded by the daemon; a getter that fails answers nullopt and the engine keeps its value.

#include <cstdint>
#include <optional>
#include <string>

#include "keymouse/hid_reports.hpp"

namespace km {

class KMDelegate {
public:
    virtual ~KMDelegate() = default;

    // The cable: 0 absolute, 1 relative.
    virtual int getFunctionType() = 0;
    // The peer's end of the cable is plugged in.
    virtual bool isRemoteDevOn() = 0;
    virtual bool isConnected() = 0;
    virtual bool IsVantrelDevice() = 0;
    // The peer's OS byte: below 0x10 Windows, 0x10-0x1F Mac family, 0x20-0x2F Linux.
    virtual uint8_t remoteOSVersion() = 0;

    virtual void postUPipeMessageToRemote(const std::string& text) = 0;
    // Reports cross whole: they hold zero bytes.
    virtual void postMouseHIDEventToRemote(const HidReport& report) = 0;
    virtual void postKeyboardHIDEventToRemote(const HidReport& report) = 0;
    virtual void postMultimediaHIDEventToRemote(const HidReport& report) = 0;

    virtual void NotifySettingDidChange(int code) = 0;
    virtual void updateState(int state) = 0;
    // 0 refuse, 1 switch, 2 temporary switch with the 15 s report gate, 3 temporary switch.
    // nullopt when the application did not answer.
    virtual std::optional<int> onHotkeySwitch(int direction) = 0;
    virtual void receiveSwitchToRemoteXML(int direction) = 0;
    virtual void requireKeyboardSetup() = 0;

    virtual std::optional<bool> getKMSwitch() = 0;
    virtual std::optional<int> getPCPosition() = 0;
    virtual std::optional<bool> getUseHotkeySwitchOnly() = 0;
    virtual std::optional<uint32_t> getKeyCode() = 0;
    virtual std::optional<uint32_t> getModifier() = 0;

    virtual void showUserInputWindow() = 0;
    virtual void hideUserInputWindow() = 0;
    virtual std::string remoteScrollDirection() = 0;
    virtual void setRemoteScrollDirection(const std::string& direction) = 0;

    // The clipboard library's description of the files being dragged (empty when none).
    virtual std::string draggingFileInfo() { return {}; }
};

}  // namespace km
