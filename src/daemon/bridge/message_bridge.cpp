/*
 * Joins the daemon, the peer and the keyboard/mouse engine. Received text enters at
 * upNotifyUpipeMessage, is offered to the daemon's own handling in handleDaemonMessage and then
 * goes unchanged to SRVBridge. Outgoing messages go through sendMessage, which wraps them and
 * picks the route, while HID reports go straight to the core. What the engine asks about settings
 * is answered from the application's delegate, fetched afresh for each call, so callers have to
 * cope with there being none. The core reaches this object only after attach, and the destructor
 * takes those callbacks out again before the bridge goes.
 */
#include "daemon/bridge/message_bridge.hpp"

#include <fstream>

#include "daemon/bridge/upipe_messages.hpp"
#include "daemon/clipboard/clipboard_handlers.hpp"
#include "clipboard/simple_xml.hpp"
#include "daemon/core/zem_file_manager.hpp"
#include "daemon/misc/misc_info_exchange.hpp"
#include "daemon/misc/qor_misc_info.hpp"
#include "keymouse/hid_reports.hpp"
#include "platform/core/log.hpp"
#include "protocol/package_commands.hpp"

namespace zem {

namespace {

// Written beside and renamed over, so a reader never sees half a file.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& text) {
    // The temporary file sits in the same folder as the target, so the rename stays within one
    // file system and can replace the old file in one step.
    const std::filesystem::path temp = path.string() + ".part";
    {
        // The inner block closes the stream before the rename, so the file is complete and no
        // longer open when it takes its final name.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // The flush brings out write errors such as a full disk here; left to the stream's
        // destructor they would be lost and a short file renamed into place.
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) std::filesystem::remove(temp, ec);
    return !ec;
}

}  // namespace

// The parameter is moved from, so the later initializers read options_ instead. That works because
// the class declares options_ before library_ and trash_, and members are initialized in
// declaration order.
MessageBridge::MessageBridge(ZEMFileManager& core, MessageBridgeOptions options)
    : service::KeyMouseBridge(core),
      options_(std::move(options)),
      library_(options_.library ? *options_.library : km::defaultKMLibrary()),
      trash_(options_.trash) {
    // The resolver ignores the file manager it is given and answers with this object, so the
    // engine's delegate calls arrive here. The bridge is built in the body, once the other members
    // exist.
    bridge_ = std::make_unique<SRVBridge>(&core, library_, [this](ZEMFileManager*) -> km::KMDelegate* { return this; });
    // The application's copied items and a peer's own file list alike.
    if (options_.remoteFilesOffered) bridge_->clipboardHandler().setFilesOffered(options_.remoteFilesOffered);
}

// The core's callbacks hold a bare this and use bridge_, so they are removed first. The bridge is
// then destroyed here, in the body, while this object can still answer the delegate calls its
// handlers might make.
MessageBridge::~MessageBridge() {
    core().setUPipeMessageHandler(nullptr);
    core().setKeyMouseHooks({});
    bridge_.reset();
}

// Kept apart from the constructor, which installs nothing in the core. Both the message handler
// and the hooks capture this without owning it; the destructor replaces them with empty ones.
void MessageBridge::attach() {
    core().setUPipeMessageHandler([this](const std::string& text) { upNotifyUpipeMessage(text); });
    ZEMFileManager::KeyMouseHooks hooks;
    hooks.resetMouseMoveToButtonFlag = [this] { bridge_->resetMouseMoveToButtonFlag(); };
    hooks.getDriveInfo = [this] { getDriveInfo(); };
    core().setKeyMouseHooks(std::move(hooks));
}

// A null result covers two cases: no getter was supplied, or the getter has no application to
// offer. The test is needed because calling an empty std::function throws.
std::shared_ptr<service::SorvelHandleCallbacks> MessageBridge::sorvel() const {
    return options_.sorvelDelegate ? options_.sorvelDelegate() : nullptr;
}

// ---- Sending ----

void MessageBridge::sendMessage(const std::string& message) {
    // Wrapped before the route is chosen, so both routes carry the same packet text.
    const std::string packet = wrapUPipeEnvelope(message);
    if (options_.sendToPeer) {
        options_.sendToPeer(packet);
    } else {
        // The default route. A failure is logged and goes no further: the method returns nothing,
        // so callers cannot tell that the message was not sent.
        XmlPacketCommand command;
        command.setXmlPacket(packet);
        auto sent = command.doCommand(core().commandSender(), core().remoteOSVersion());
        if (!sent) plat::logf("UPipe message not sent: %s", sent.error().message.c_str());
    }
}

void MessageBridge::postUPipeMessageToRemote(const std::string& message) {
    sendMessage(message);
    // Parsed just to pick the form of the log line; the message itself has already been handed on
    // as it came.
    SimpleXML xml;
    xml.LoadXML(message);
    const std::string command = xml.QueryString("NP_Cmd").value_or("");
    // Clipboard messages may carry what the user copied: name and size only.
    if (SRVBridge::supportUPipeMsgCmd(bridge_->clipboardHandler().getHandlCmd(), command) ||
        SRVBridge::supportUPipeMsgCmd(bridge_->dragDropHandler().getHandlCmd(), command))
        plat::logf("After send UPipe message to remote: NP_Cmd:%s, length:%zu", command.c_str(), message.size());
    else
        plat::logf("After send UPipe message to remote: %s", cutForLog(message).c_str());
}

void MessageBridge::postHIDReport(service::HIDTarget target, std::span<const uint8_t> report) {
    // Guards the fixed-size copy below. A shorter report is dropped without a log line, and a
    // longer one is cut to the size of HidReport.
    if (report.size() < km::HidReport{}.size()) return;
    km::HidReport r{};
    std::copy_n(report.begin(), r.size(), r.begin());
    switch (target) {
        case service::HIDTarget::mouseToRemote: postMouseHIDEventToRemote(r); break;
        case service::HIDTarget::mouseToLocal: postMouseHIDEventToLocal(r); break;
        case service::HIDTarget::keyboardToRemote: postKeyboardHIDEventToRemote(r); break;
        case service::HIDTarget::multimediaToRemote: postMultimediaHIDEventToRemote(r); break;
    }
}

// Every post needs the cable open; consumer reports also need a chip that takes them.
void MessageBridge::postMouseHIDEventToRemote(const km::HidReport& report) { postMouseReport(km::kHidTypeMouseOrConsumer, report); }

void MessageBridge::postMouseHIDEventToLocal(const km::HidReport& report) { postMouseReport(km::kHidTypeLocalMouse, report); }

// Both ends' mouse reports are framed alike: with a report ID when the chip takes consumer reports.
void MessageBridge::postMouseReport(int type, const km::HidReport& report) {
    // Without the cable the report is dropped, not queued, so a late movement is not replayed when
    // the cable comes back.
    if (!core().isDeviceIn()) return;
    // The chip's ability is asked for each report, so the framing follows the cable that is in
    // now. sendHIDPacket gets a type and a bare pointer without a length, so the bytes must
    // already have the layout that belongs to the type.
    const auto framed = km::frameMouseReport(report, core().supportMultimediaKeyboard());
    core().sendHIDPacket(type, framed.data());
}

// Keyboard reports have a packet type of their own and go out as given, without the framing step
// that mouse reports need.
void MessageBridge::postKeyboardHIDEventToRemote(const km::HidReport& report) {
    if (!core().isDeviceIn()) return;
    core().sendHIDPacket(km::kHidTypeKeyboard, report.data());
}

// Consumer reports share their packet type with the peer's mouse reports. This method adds no
// framing, so the caller must pass the bytes in their final layout.
void MessageBridge::postMultimediaHIDEventToRemote(const km::HidReport& report) {
    if (!core().isDeviceIn() || !core().supportMultimediaKeyboard()) return;
    core().sendHIDPacket(km::kHidTypeMouseOrConsumer, report.data());
}

void MessageBridge::EmulateLeftMouseButtonUp() {
    plat::input::InputSource* input = library_.environment().input;
    if (!input) {
        plat::log("EmulateLeftMouseButtonUp: no input source");
        return;
    }
    // Read for the log line alone; the release below is posted without a position.
    const plat::input::Point at = input->cursorPosition();
    input->postLeftButton(false);
    plat::logf("Emulate left mouse up x=%f y=%f", at.x, at.y);
}

void MessageBridge::moveMouseForTempHotkeySwitch() {
    plat::log("moveMouseForTempHotkeySwitch");
    const km::HidReport move = km::tempHotkeySwitchMoveReport();
    core().sendHIDPacket(km::kHidTypeMouseOrConsumer, move.data());
}

// True means the request was made, not that it arrived: without the cable
// postKeyboardHIDEventToRemote drops the report and this still returns true.
bool MessageBridge::startVoiceOver() {
    postKeyboardHIDEventToRemote(km::voiceOverReport(true));
    return true;
}

bool MessageBridge::stopVoiceOver() {
    postKeyboardHIDEventToRemote(km::voiceOverReport(false));
    return true;
}

int MessageBridge::voiceOverState() { return core().voiceOverState(); }

// Turns the application's list into the same Cmd_Transfer_Clipboard message a peer would send and
// feeds it to the local SRVBridge. Nothing goes over the link, and the items take the same path as
// a received list.
void MessageBridge::buildClipboardFileData(const std::vector<ZEMRemoteFileWrapper>& items) {
    std::vector<ClipboardItem> list;
    list.reserve(items.size());
    for (const auto& item : items) list.push_back({item.fullPath(), item.isDirectory()});
    // Both ends of the range count: 0x10 and 0x1F select the Mac path form, 0x20 does not. The
    // answer decides whether slashes become backslashes in the records.
    const bool macPeer = core().remoteOSVersion() >= 0x10 && core().remoteOSVersion() <= 0x1F;
    // There is no message when no item could be put into a record; the handlers are then not
    // called.
    if (auto message = clipboardTransferMessage(list, macPeer)) bridge_->handleUPipeMessage(*message);
}

// No earlier command is stored: the message is built anew from the position, 0 to 4, and given to
// the local handlers as if it had just been received. Other positions are logged and dropped.
void MessageBridge::resendLastReceivedSwitchToRemoteCmd(int position) {
    plat::logf("resendLastReceivedSwitchToRemoteCmd d:%d", position);
    const auto message = resendSwitchToRemoteMessage(position);
    if (!message) {
        plat::logf("resendLastReceivedSwitchToRemoteCmd: no direction %d", position);
        return;
    }
    bridge_->handleUPipeMessage(*message);
}

void MessageBridge::sendKMSettings(int option, int direction) {
    // A supplied function wins over the link's own answer, which is a number where anything but 0
    // means yes. For other cables the settings are dropped without a log line.
    const bool edition = options_.isVanTrelDevice ? options_.isVanTrelDevice() : core().isVanTrelDevice() != 0;
    if (!edition) return;
    postUPipeMessageToRemote(kmSettingsMessage(option, direction));
}

// This only asks. The answer comes later as a separate Cmd_Replay_Bridge_Block_Status message,
// which handleDaemonMessage passes to the application's directory delegate.
void MessageBridge::checkBridgeBlockStatus() { postUPipeMessageToRemote(checkBridgeBlockStatusMessage()); }
void MessageBridge::getDriveInfo() { postUPipeMessageToRemote(getDriveUpdateInfoMessage()); }
void MessageBridge::setHotkeySwitchBack() { bridge_->setHotkeySwitchBack(); }
void MessageBridge::resetTempHotkeySwitchOnFlag() { bridge_->resetTempHotkeySwitchOnFlag(); }
void MessageBridge::setHotkeyToSwitchOnly(bool on) { bridge_->setHotkeyToSwitchOnly(on); }
bool MessageBridge::isSwitchToRemote() { return bridge_->isSwitchToRemote(); }
void MessageBridge::sendSwitchToRemoteCmd(int direction, int x, int y, int w, int h) {
    bridge_->SendSwitchToRemoteCmd(direction, x, y, w, h);
}

// ---- Receiving ----

void MessageBridge::upNotifyUpipeMessage(const std::string& text) {
    // Parsed here for the daemon's own commands and the log; SRVBridge gets the raw text and
    // parses it again.
    SimpleXML xml;
    xml.LoadXML(text);
    const std::string command = xml.QueryString("NP_Cmd").value_or("");
    // Does not consume the message: whatever the daemon did with it, the text still goes to
    // SRVBridge below. File work started here is finished before the handlers see the message.
    handleDaemonMessage(command, xml);
    if (SRVBridge::supportUPipeMsgCmd(bridge_->clipboardHandler().getHandlCmd(), command) ||
        SRVBridge::supportUPipeMsgCmd(bridge_->dragDropHandler().getHandlCmd(), command))
        plat::logf("UPipe message NP_Cmd:%s, length:%zu", command.c_str(), text.size());
    else
        plat::logf("UPipe message: %s", cutForLog(text).c_str());
    bridge_->handleUPipeMessage(text);
}

// Acts on the commands the daemon answers itself; for any other name it does nothing and leaves
// the message to SRVBridge.
void MessageBridge::handleDaemonMessage(const std::string& command, const SimpleXML& xml) {
    if (command == "NP_Cmd_Post_Drive_Update_Info") {
        postDriveUpdateInfo(xml);
    } else if (command == "NP_Cmd_Move_File_To_Trash") {
        moveFilesToTrash(xml);
    } else if (command == "Cmd_Check_Bridge_Block_Status") {
        // Answers with the flag last set by notifySettingDidChangeFromApplication, which is false
        // until the application has changed it.
        postUPipeMessageToRemote(replayBridgeBlockStatusMessage(blockRemoteFS_.load()));
    } else if (command == "Cmd_Replay_Bridge_Block_Status") {
        const int value = std::atoi(xml.QueryString("Param_Remote_Bridge_Blocked").value_or("0").c_str());
        // Only the low byte counts. A value of 255 is logged as -1 and reaches the delegate as 255
        // again through the cast to uint8_t; 256 becomes 0.
        const auto flag = static_cast<signed char>(value & 0xFF);
        plat::logf("remote bridge blocked %d", int(flag));
        if (options_.dirDelegate)
            if (auto d = options_.dirDelegate()) d->fileManagerRemoteReplyBlockBridgeStatus(uint8_t(flag));
    } else if (command == "Cmd_Post_Remote_KM_Setting_Info") {
        // The settings are a document of their own, carried as one value of the message, so they
        // need a second parse.
        SimpleXML settings;
        settings.LoadXML(xml.QueryString("Param_KM_Setting_Info").value_or(""));
        const std::string direction = settings.QueryString("Param_Move_Out_Direction").value_or("");
        const std::string option = settings.QueryString("Param_Move_Out_KM_Switch_Option").value_or("");
        const std::string hotkeyOnly = settings.QueryString("Param_Move_Out_Use_Hotkey_Switch_Only").value_or("");
        plat::logf("KMSetting direction:%s switchOpt: %s hotkey only:%s", direction.c_str(), option.c_str(),
                   hotkeyOnly.c_str());
        // The option comes before the direction here, the reverse of the log line above. Both are
        // plain integers, so the compiler would not notice a swap. Text that is not a number
        // becomes 0.
        if (auto s = sorvel())
            s->updateKMSetting(std::atoi(option.c_str()), std::atoi(direction.c_str()), std::atoi(hotkeyOnly.c_str()) != 0);
    }
}

void MessageBridge::moveFilesToTrash(const SimpleXML& xml) {
    // The paths are already decoded and gated; records that failed there are missing from the
    // list. One failed move does not stop the rest.
    for (const std::string& path : trashPathsOfMessage(xml)) {
        auto moved = trash_.moveToTrash(path);
        if (!moved) plat::logf("move to trash failed: %s", moved.error().message.c_str());
    }
    // The peer waits for this answer whatever happened to the items.
    postUPipeMessageToRemote(finishMoveFileToTrashMessage());
}

void MessageBridge::postDriveUpdateInfo(const SimpleXML& xml) {
    // The same text is written to the file and parsed below, so the stored copy and the one in
    // memory agree.
    const std::string text = driveListFileText(xml);
    if (!options_.miscInfoFolder.empty()) {
        const auto path = options_.miscInfoFolder / "WNMiscInfo.dat";
        // A failed write is logged and the update goes on, because the parsed data does not depend
        // on the file.
        if (!writeFileAtomically(path, text)) plat::logf("cannot write %s", path.c_str());
    }
    MiscInfoParser parser(text);
    parser.parse();
    // Stored before the delegate is told, so an application that reads the exchange during its
    // callback finds the new values.
    if (options_.peerMiscInfo) options_.peerMiscInfo->setRemoteMiscInfo(parser.miscInfo());
    plat::logf("remoteMiscInfo: %s", parser.miscInfo().description().c_str());
    if (options_.dirDelegate)
        if (auto d = options_.dirDelegate()) d->fileManagerDidUpdateRemoteMiscInfo(parser.miscInfo().fields());
}

// ---- Settings ----

void MessageBridge::notifySettingDidChange(int code) {
    plat::logf("Setting change type=%d", code);
    // Passes the code to the handlers but leaves the block flag alone; only the application's form
    // below changes that.
    bridge_->NotifySettingDidChange(code);
}

// Tells the handlers first, as the plain form does, then logs the new value. The two block codes
// are the only ones that change state held here.
void MessageBridge::notifySettingDidChangeFromApplication(int code) {
    notifySettingDidChange(code);
    // Fetched once for the whole switch. In the log lines below a 0 can therefore also mean that
    // no application is there.
    auto s = sorvel();
    switch (code) {
        case SWITCH_OFF_TEMP: plat::log("Disable keyboard and mouse control temporarily"); break;
        case CLIPBOARD_OFF_TEMP: plat::log("Disable clipboard share temporarily"); break;
        case KM_SWITCH_CHANGED: plat::logf("Switch state = %d", s ? int(s->getKMSwitch()) : 0); break;
        case CLIPBOARD_CHANGED: plat::logf("Clipboard state = %d", s ? int(s->getClipboard()) : 0); break;
        case POSITION_CHANGED: plat::logf("Position = %d", s ? s->getPCPosition() : 0); break;
        case HOTKEY_CHANGED: {
            const auto hotkey = s ? s->getHotkey() : std::nullopt;
            plat::logf("Hotkey = %s", hotkey ? hotkey->c_str() : "(null)");
            break;
        }
        case RESIDENT_CHANGED: plat::logf("Resident = %d", s ? int(s->getResident()) : 0); break;
        case BLOCK_REMOTE_FS_ON: blockRemoteFS_.store(true); break;
        case BLOCK_REMOTE_FS_OFF: blockRemoteFS_.store(false); break;
        default: break;
    }
}

// The temporary shared pointer lives until the end of this statement, so the raw pointer, which
// may be null, is valid only during the call and must not be kept.
void MessageBridge::updateState(int state) { updateDockState(state, sorvel().get()); }

// ---- KMDelegate ----

int MessageBridge::getFunctionType() { return core().getFunctionType(); }
bool MessageBridge::isRemoteDevOn() { return core().isRemoteDevOn(); }
bool MessageBridge::isConnected() { return core().isConnected(); }
bool MessageBridge::IsVantrelDevice() { return core().IsVantrelDevice(); }
uint8_t MessageBridge::remoteOSVersion() { return core().remoteOSVersion(); }

// An empty result means there is no application to ask, which the engine can tell apart from a
// real answer.
std::optional<int> MessageBridge::onHotkeySwitch(int direction) {
    auto s = sorvel();
    if (!s) {
        plat::log("ZEMFileManager onHotkeySwitch");
        return std::nullopt;
    }
    return KeyMouseBridge::onHotkeySwitch(*s, uint8_t(direction));
}

// The class name is needed: the one-argument method declared here hides the base's two-argument
// one. A null delegate is passed through, and the base has to deal with it.
void MessageBridge::receiveSwitchToRemoteXML(int direction) {
    service::KeyMouseBridge::receiveSwitchToRemoteXML(direction, sorvel().get());
}

void MessageBridge::requireKeyboardSetup() {
    if (auto s = sorvel())
        KeyMouseBridge::requireKeyboardSetup(*s);
    else
        plat::log("requireKeyboardSetup");
}

// Empty means that nobody could be asked, which is not the same as a switch that is off. The two
// getters below keep the same rule.
std::optional<bool> MessageBridge::getKMSwitch() {
    auto s = sorvel();
    return s ? std::optional<bool>(s->getKMSwitch()) : std::nullopt;
}
std::optional<int> MessageBridge::getPCPosition() {
    auto s = sorvel();
    return s ? std::optional<int>(s->getPCPosition()) : std::nullopt;
}
std::optional<bool> MessageBridge::getUseHotkeySwitchOnly() {
    auto s = sorvel();
    return s ? std::optional<bool>(s->getUseHotkeySwitchOnly()) : std::nullopt;
}
std::optional<uint32_t> MessageBridge::getKeyCode() {
    auto s = sorvel();
    // A hotkey can be present only if the delegate is, so the test on the hotkey also covers the
    // use of s in the last line.
    const auto hotkey = s ? s->getHotkey() : std::nullopt;
    if (!hotkey) return std::nullopt;
    return s->getVKCode(*hotkey);
}
std::optional<uint32_t> MessageBridge::getModifier() {
    auto s = sorvel();
    const auto hotkey = s ? s->getHotkey() : std::nullopt;
    if (!hotkey) return std::nullopt;
    return uint32_t(s->getModifier(*hotkey));
}

void MessageBridge::showUserInputWindow() {
    if (options_.showUserInputWindow) options_.showUserInputWindow();
}
void MessageBridge::hideUserInputWindow() {
    if (options_.hideUserInputWindow) options_.hideUserInputWindow();
}

// The value has one home: the exchange if there is one, else the guarded string here. Getter and
// setter must choose alike, or a value that was set would not be read back. The string is returned
// as a copy made under the lock.
std::string MessageBridge::remoteScrollDirection() {
    if (options_.peerMiscInfo) return options_.peerMiscInfo->remoteScrollDirection();
    std::lock_guard lock(scrollMutex_);
    return remoteScrollDirection_;
}
void MessageBridge::setRemoteScrollDirection(const std::string& direction) {
    if (options_.peerMiscInfo) return options_.peerMiscInfo->setRemoteScrollDirection(direction);
    std::lock_guard lock(scrollMutex_);
    remoteScrollDirection_ = direction;
}

std::string MessageBridge::draggingFileInfo() { return bridge_->dragDropHandler().GetDraggingFileInfo(); }

}  // namespace zem
