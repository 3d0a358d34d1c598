#pragma once
// The daemon's side of the messages with the peer and of the keyboard/mouse library:
//   - the object service's keyboard/mouse members (KeyMouseBridge), acted on;
//   - the library's delegate (KMDelegate): sending messages and HID reports over the link,
//     the settings asked of the application, the capture window;
//   - received UPipe messages: the ones the daemon answers itself (block status, settings,
//     a Linux peer's drive list, trash requests), then every one to SRVBridge.
//
// Threads: received messages come from the receive thread; the service's members from its
// workers; the delegate's calls from the engine's strand. The block flag is atomic; the
// application's delegates are fetched for each call and held by shared reference during it.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/bridge/srv_bridge.hpp"
#include "daemon/service/key_mouse_bridge.hpp"
#include "keymouse/km_delegate.hpp"
#include "platform/files/trash.hpp"
#include "service/application_callbacks.hpp"

namespace zem {

class MiscInfoExchange;

struct MessageBridgeOptions {
    // The keyboard/mouse library instance (null: the default one).
    km::KMLibrary* library = nullptr;
    // The application's delegates now (null: none).
    std::function<std::shared_ptr<service::SorvelHandleCallbacks>()> sorvelDelegate;
    std::function<std::shared_ptr<service::DirHandleCallbacks>()> dirDelegate;
    // Where a Linux peer's drive list is written as "WNMiscInfo.dat"; empty: not written.
    std::filesystem::path miscInfoFolder;
    // Where the peer's misc information is kept (its scroll direction with it); null: the
    // bridge keeps the scroll direction alone.
    MiscInfoExchange* peerMiscInfo = nullptr;
    // Sends the packet text of a message to the peer; null: an XML packet command on the core's link.
    std::function<void(const std::string& packetText)> sendToPeer;
    // Whether the cable is the edition that takes settings messages; null: the link's answer.
    std::function<bool()> isVanTrelDevice;
    plat::files::TrashOptions trash;
    // The input-capture window (the daemon's start-up installs them).
    std::function<void()> showUserInputWindow;
    std::function<void()> hideUserInputWindow;
    // A non-empty list of the peer's files was accepted (from the application or from the
    // peer), on the thread that handed it over: the daemon offers it for a paste.
    std::function<void()> remoteFilesOffered;
};

class MessageBridge final : public service::KeyMouseBridge, public km::KMDelegate {
public:
    MessageBridge(ZEMFileManager& core, MessageBridgeOptions options);
    ~MessageBridge() override;

    SRVBridge& bridge() { return *bridge_; }
    // Installs this bridge as the core's receiver of UPipe messages.
    void attach();

    // Received messages (upNotifyUpipeMessage).
    void upNotifyUpipeMessage(const std::string& text);
    // Lets the settings of the application change (both forms of NotifySettingDidChange).
    void notifySettingDidChange(int code) override;
    void notifySettingDidChangeFromApplication(int code) override;
    bool blockRemoteFS() const { return blockRemoteFS_.load(); }

    // ---- KeyMouseBridge (the object service) ----
    void postUPipeMessageToRemote(const std::string& message) override;
    void postHIDReport(service::HIDTarget target, std::span<const uint8_t> report) override;
    void buildClipboardFileData(const std::vector<ZEMRemoteFileWrapper>& items) override;
    void resendLastReceivedSwitchToRemoteCmd(int position) override;
    void sendKMSettings(int option, int direction) override;
    void setHotkeySwitchBack() override;
    void resetTempHotkeySwitchOnFlag() override;
    void setHotkeyToSwitchOnly(bool on) override;
    void getDriveInfo() override;
    bool isSwitchToRemote() override;
    void checkBridgeBlockStatus() override;
    // Releases the local left button where the cursor is, as if the user had (on the
    // library's strand, like every input call).
    void EmulateLeftMouseButtonUp();
    // Nudges the peer's pointer one step down for a temporary hotkey switch.
    void moveMouseForTempHotkeySwitch() override;
    // The peer's screen reader: on (0xA0) or off (0xA1) by keyboard report; its state as the
    // link reads it (0 when it cannot).
    bool startVoiceOver();
    bool stopVoiceOver();
    int voiceOverState();
    void sendSwitchToRemoteCmd(int direction, int x, int y, int w, int h) override;

    // ---- KMDelegate (the keyboard/mouse library) ----
    int getFunctionType() override;
    bool isRemoteDevOn() override;
    bool isConnected() override;
    bool IsVantrelDevice() override;
    uint8_t remoteOSVersion() override;
    void postMouseHIDEventToRemote(const km::HidReport& report) override;
    // A mouse report for this computer's own side of the cable, framed as the peer's are.
    void postMouseHIDEventToLocal(const km::HidReport& report);
    void postKeyboardHIDEventToRemote(const km::HidReport& report) override;
    void postMultimediaHIDEventToRemote(const km::HidReport& report) override;
    void NotifySettingDidChange(int code) override { notifySettingDidChange(code); }
    void updateState(int state) override;
    std::optional<int> onHotkeySwitch(int direction) override;
    void receiveSwitchToRemoteXML(int direction) override;
    void requireKeyboardSetup() override;
    std::optional<bool> getKMSwitch() override;
    std::optional<int> getPCPosition() override;
    std::optional<bool> getUseHotkeySwitchOnly() override;
    std::optional<uint32_t> getKeyCode() override;
    std::optional<uint32_t> getModifier() override;
    void showUserInputWindow() override;
    void hideUserInputWindow() override;
    std::string remoteScrollDirection() override;
    void setRemoteScrollDirection(const std::string& direction) override;
    std::string draggingFileInfo() override;

private:
    void sendMessage(const std::string& message);
    void postMouseReport(int type, const km::HidReport& report);
    void handleDaemonMessage(const std::string& command, const SimpleXML& xml);
    void moveFilesToTrash(const SimpleXML& xml);
    void postDriveUpdateInfo(const SimpleXML& xml);
    std::shared_ptr<service::SorvelHandleCallbacks> sorvel() const;

    MessageBridgeOptions options_;
    km::KMLibrary& library_;
    plat::files::Trash trash_;
    std::atomic<bool> blockRemoteFS_{false};
    // Without a misc-info exchange.
    mutable std::mutex scrollMutex_;
    std::string remoteScrollDirection_ = "Normal";
    std::unique_ptr<SRVBridge> bridge_;
};

}  // namespace zem
