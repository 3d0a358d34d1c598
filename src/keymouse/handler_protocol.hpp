#pragma once
// What the daemon's message bridge asks of every message handler, and the setting change codes it
// sends them. The keyboard/mouse library's handler and the clipboard library's handlers implement
// the same protocol, so it lives here, in the keyboard/mouse library's public headers, and the
// daemon includes it from here. Header only: the daemon needs no link to the library for it.

#include <string>
#include <vector>

namespace zem {

class ZEMFileManager;
class SRVBridge;

// Setting change codes sent to every handler.
enum SettingChangeCode : int {
    SWITCH_OFF_TEMP = 0,
    CLIPBOARD_OFF_TEMP = 1,
    SWITCH_ON = 2,
    CLIPBOARD_ON = 3,
    KM_SWITCH_CHANGED = 4,
    CLIPBOARD_CHANGED = 5,
    POSITION_CHANGED = 6,
    HOTKEY_CHANGED = 7,
    RESIDENT_CHANGED = 8,
    DRAG_TO_REMOTE = 9,
    DRAG_TO_LOCAL = 10,
    REMOTE_MOUSEDOWN_AFTER_DRAG = 11,
    REMOTE_LEFTMOUSE_BUTTON_UP = 12,
    MOUSE_UP_ON_REMOTE = 13,
    REMOTE_CONTROL_ON = 14,
    REMOTE_CONTROL_OFF = 15,
    HOTKEY_ONLY_CHANGED = 17,
    REMOTE_APP_ON = 18,
    REMOTE_APP_OFF = 19,
    BLOCK_REMOTE_FS_ON = 20,
    BLOCK_REMOTE_FS_OFF = 21,
    NVX_THREEINONE_ON = 22,
};

// What the bridge asks of every handler.
class HandlerProtocol {
public:
    virtual ~HandlerProtocol() = default;
    virtual std::string getHandlerName() const = 0;
    virtual std::vector<std::string> getHandlCmd() const = 0;
    // Runs on the receive thread: must not block.
    virtual void Dispatch(const std::string& message, const std::string& command) = 0;
    virtual void SettingDidChange(int code) = 0;
    // Non-owning; both outlive the handler.
    virtual void setDelegate(ZEMFileManager* fileManager, SRVBridge* bridge) = 0;
};

}  // namespace zem
