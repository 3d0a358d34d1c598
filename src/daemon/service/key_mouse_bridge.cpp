/*
 * Steps shared by the bus members and the keyboard/mouse library's calls, plus the fallbacks used
 * when no derived bridge overrides them. Dock-state and switch-direction requests do their
 * daemon-side work first and then reach the application, whose pointer may be null there. UPipe
 * text leaves through the core's command sender. The remaining requests end in a log line, so
 * callers get no failure back.
 */
#include "daemon/service/key_mouse_bridge.hpp"

#include "daemon/core/zem_file_manager.hpp"
#include "platform/core/log.hpp"
#include "protocol/package_commands.hpp"

namespace zem::service {

DockState dockState(int requested, bool connected) {
    // Only request 0 looks at the link: with it down the result is state 5 and code 15, with it up
    // state 0 and code 15. Request 7 gives state 7 and no code.
    if (requested == 0) return {connected ? 0 : 5, 15};
    if (requested == 1) return {1, 14};
    return {requested, std::nullopt};
}

void KeyMouseBridge::updateDockState(int state, SorvelHandleCallbacks* application) {
    const DockState d = dockState(state, core_.isConnected());
    // A virtual call, so a derived bridge receives the code even when there is no application to
    // tell.
    if (d.settingCode) notifySettingDidChange(*d.settingCode);
    if (application) application->updateState(d.state);
}

int KeyMouseBridge::onHotkeySwitch(SorvelHandleCallbacks& application, uint8_t flag) {
    plat::log("ZEMFileManager onHotkeySwitch");
    return application.onHotkeySwitch(flag);
}

void KeyMouseBridge::requireKeyboardSetup(SorvelHandleCallbacks& application) {
    plat::log("requireKeyboardSetup");
    application.requireKeyboardSetup();
}

void KeyMouseBridge::receiveSwitchToRemoteXML(int direction, SorvelHandleCallbacks* application) {
    // Stored before the callback, so a direction query made while the application handles it
    // already reads the new value.
    remoteSwitchToLocalDirection_ = direction;
    if (application) application->receiveSwitchToRemoteXML(direction);
}

void KeyMouseBridge::dropped(const char* member) { plat::logf("%s: no keyboard/mouse handler, dropped", member); }

void KeyMouseBridge::postUPipeMessageToRemote(const std::string& xml) {
    XmlPacketCommand packet;
    packet.setXmlPacket(xml);
    auto sent = packet.doCommand(core_.commandSender(), core_.remoteOSVersion());
    // A failed send is logged and the message is not retried.
    if (!sent) plat::logf("postUPipeMessageToRemote: not sent: %s", sent.error().message.c_str());
}

void KeyMouseBridge::postHIDReport(HIDTarget, std::span<const uint8_t>) {
    // One line for the first report only: reports come by the thousand.
    if (droppedReports_++ == 0) dropped("postHIDEvent");
}

void KeyMouseBridge::buildClipboardFileData(const std::vector<ZEMRemoteFileWrapper>&) { dropped("buildClipboardFileData"); }
void KeyMouseBridge::resendLastReceivedSwitchToRemoteCmd(int) { dropped("resendLastReceivedSwitchToRemoteCmd"); }
void KeyMouseBridge::sendKMSettings(int, int) { dropped("sendKMSettings"); }
void KeyMouseBridge::setHotkeySwitchBack() { dropped("setHotkeySwitchBack"); }
void KeyMouseBridge::resetTempHotkeySwitchOnFlag() { dropped("resetTempHotkeySwitchOnFlag"); }
void KeyMouseBridge::setHotkeyToSwitchOnly(bool) { dropped("setHotkeyToSwitchOnly"); }
void KeyMouseBridge::getDriveInfo() { dropped("getDriveInfo"); }
void KeyMouseBridge::moveMouseForTempHotkeySwitch() { dropped("moveMouseForTempHotkeySwitch"); }
void KeyMouseBridge::checkBridgeBlockStatus() { dropped("checkBridgeBlockStatus"); }
void KeyMouseBridge::notifySettingDidChange(int code) { plat::logf("NotifySettingDidChange: %d", code); }
void KeyMouseBridge::sendSwitchToRemoteCmd(int, int, int, int, int) { dropped("SendSwitchToRemoteCmd"); }

}  // namespace zem::service
