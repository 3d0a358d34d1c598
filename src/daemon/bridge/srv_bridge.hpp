#pragma once
// SRVBridge: hands every received UPipe message to the one handler that claims its command
// name. The handlers, in this order: the clipboard library's clipboard and drag-and-drop
// handlers, then the keyboard/mouse library's handler, which also answers input events.
//
// Threads: messages arrive on the receive thread and are handed on at once (no handler blocks);
// the keyboard/mouse handler posts its work to the engine's strand. The handler list is fixed
// at construction, so the bridge needs no lock of its own.

#include <memory>
#include <string>
#include <vector>

#include "keymouse/km_input.h"

namespace zem {

class ClipboardHandler;
class DragDropHandler;

class SRVBridge {
public:
    // `fileManager` is handed to the handlers as it is (may be null in tests), and made the
    // clipboard library's controller's file manager until this bridge ends; `resolve` turns
    // it into the keyboard/mouse library's delegate.
    SRVBridge(ZEMFileManager* fileManager, km::KMLibrary& library, km::KMHandler::DelegateResolver resolve);
    ~SRVBridge();
    SRVBridge(const SRVBridge&) = delete;
    SRVBridge& operator=(const SRVBridge&) = delete;

    // YES when a handler took the message.
    bool handleUPipeMessage(const std::string& text);
    // Every handler in list order.
    void NotifySettingDidChange(int code);
    static bool supportUPipeMsgCmd(const std::vector<std::string>& commands, const std::string& command);

    // The keyboard/mouse handler's answer for an input event.
    int handleCarbonEvent(const plat::input::InputEvent& event);
    void setHotkeySwitchBack();
    void resetTempHotkeySwitchOnFlag();
    void setHotkeyToSwitchOnly(bool on);
    bool isSwitchToRemote() const;
    void resetMouseMoveToButtonFlag();
    void SendSwitchToRemoteCmd(int direction, int x, int y, int width, int height);
    void didChangeScreenParameters();

    ClipboardHandler& clipboardHandler() { return *clipboard_; }
    DragDropHandler& dragDropHandler() { return *dragDrop_; }
    km::CarbonEventHandlerProtocol& carbonEventhandler() { return *km_; }

private:
    ClipboardHandler* clipboard_ = nullptr;
    DragDropHandler* dragDrop_ = nullptr;
    km::KMHandler* km_ = nullptr;
    ZEMFileManager* fileManager_ = nullptr;
    std::vector<std::unique_ptr<HandlerProtocol>> handlerList_;
};

}  // namespace zem
