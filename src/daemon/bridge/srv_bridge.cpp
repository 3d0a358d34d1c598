/*
 * Routes each received message to a single handler and passes engine calls on to the
 * keyboard/mouse handler. A message is parsed just for its command name; the first handler in the
 * list that claims the name gets the original text. Setting changes, in contrast, go to the whole
 * list. The list owns the handlers, and the typed pointers beside it only borrow them.
 */
#include "daemon/bridge/srv_bridge.hpp"

#include <algorithm>

#include "daemon/clipboard/clipboard_controller.hpp"
#include "daemon/clipboard/clipboard_handlers.hpp"
#include "clipboard/simple_xml.hpp"
#include "platform/core/log.hpp"

namespace zem {

SRVBridge::SRVBridge(ZEMFileManager* fileManager, km::KMLibrary& library, km::KMHandler::DelegateResolver resolve) {
    auto clipboard = std::make_unique<ClipboardHandler>();
    auto dragDrop = std::make_unique<DragDropHandler>();
    auto km = std::make_unique<km::KMHandler>(library, std::move(resolve));
    // Taken before the moves below empty the unique pointers. Moving ownership does not move the
    // handlers, so these stay valid as long as the list.
    clipboard_ = clipboard.get();
    dragDrop_ = dragDrop.get();
    km_ = km.get();
    handlerList_.push_back(std::move(clipboard));
    handlerList_.push_back(std::move(dragDrop));
    handlerList_.push_back(std::move(km));
    for (auto& handler : handlerList_) handler->setDelegate(fileManager, this);
    fileManager_ = fileManager;
    // A null file manager leaves the controller as it was, and the destructor skips its part in
    // the same way.
    if (fileManager_) clipshare::MainController::setDelegate(fileManager_);
}

SRVBridge::~SRVBridge() {
    // The library must not keep a file manager that may go with this bridge.
    if (fileManager_) clipshare::MainController::defaultInstance().forgetFileManager(fileManager_);
}

bool SRVBridge::supportUPipeMsgCmd(const std::vector<std::string>& commands, const std::string& command) {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

bool SRVBridge::handleUPipeMessage(const std::string& text) {
    plat::log("SRVBridge handleUPipeMessage");
    SimpleXML xml;
    xml.LoadXML(text);
    const std::string command = xml.QueryString("NP_Cmd").value_or("");
    // The first claim wins, so if two handlers listed the same command the later one would never
    // see it.
    for (auto& handler : handlerList_) {
        if (!supportUPipeMsgCmd(handler->getHandlCmd(), command)) continue;
        plat::log(handler->getHandlerName());
        handler->Dispatch(text, command);
        // Says that a handler claimed the command, not that its work succeeded.
        return true;
    }
    plat::log("No handler to handle the message!!");
    return false;
}

void SRVBridge::NotifySettingDidChange(int code) {
    for (auto& handler : handlerList_) handler->SettingDidChange(code);
}

int SRVBridge::handleCarbonEvent(const plat::input::InputEvent& event) { return km_->handleCarbonEvent(event); }
void SRVBridge::setHotkeySwitchBack() { km_->setHotkeySwitchBack(); }
void SRVBridge::resetTempHotkeySwitchOnFlag() { km_->resetTempHotkeySwitchOnFlag(); }
void SRVBridge::setHotkeyToSwitchOnly(bool on) { km_->setHotkeyToSwitchOnly(on); }
bool SRVBridge::isSwitchToRemote() const { return km_->isSwitchToRemote(); }
void SRVBridge::resetMouseMoveToButtonFlag() { km_->resetMouseMoveToButtonFlag(); }
void SRVBridge::SendSwitchToRemoteCmd(int direction, int x, int y, int width, int height) {
    km_->SendSwitchToRemoteCmd(direction, x, y, width, height);
}
void SRVBridge::didChangeScreenParameters() { km_->didChangeScreenParameters(); }

}  // namespace zem
