#pragma once
// The application's view of the daemon's object service: the calls the controller makes
// on the root proxy. The bus implementation answers NO, 0 or "" when a call fails, as a
// nil proxy does, so the controller never waits on a daemon that is gone.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace macsorvel {

// Setting change codes announced to the daemon.
enum SettingCode : int {
    SWITCH_OFF_TEMP = 0,
    CLIPBOARD_OFF_TEMP = 1,
    SWITCH_ON = 2,
    CLIPBOARD_ON = 3,
    KM_SWITCH_CHANGED = 4,
    POSITION_CHANGED = 6,
    HOTKEY_CHANGED = 7,
    RESIDENT_CHANGED = 8,
    HOTKEY_ONLY_CHANGED = 17,
    REMOTE_APP_ON = 18,
    REMOTE_APP_OFF = 19,
    BLOCK_REMOTE_FS_ON = 20,
    BLOCK_REMOTE_FS_OFF = 21,
};

class FileManagerProxy {
public:
    virtual ~FileManagerProxy() = default;
    virtual void echo(const std::string& text) = 0;         // echo:sender: with this application as sender
    virtual bool isDeviceIn() = 0;
    virtual bool isTerminateDemon() = 0;
    virtual void notifySettingDidChange(int code) = 0;      // NotifySettingDidChange:kmDelegate:
    virtual bool isConnected() = 0;
    virtual bool isRemoteDevOn() = 0;
    virtual bool didLoginToRemote() = 0;
    virtual bool remoteDidLogin() = 0;
    virtual void loginToRemoteWithName(const std::string& name) = 0;
    virtual bool remoteIsWindows() = 0;
    virtual uint8_t remoteOSVersion() = 0;
    virtual std::string remoteLoginName() = 0;
    virtual void setHotkeyToSwitchOnly(bool on) = 0;
    virtual void resendLastReceivedSwitchToRemoteCmd(int direction) = 0;
    virtual void terminateDemon() = 0;
    // Keyboard and mouse are on the peer.
    virtual bool isSwitchToRemote() { return false; }
    // SendSwitchToRemoteCmd:andX:andY:andW:andH: (off the protocol).
    virtual void sendSwitchToRemoteCmd(int /*direction*/, int /*x*/, int /*y*/, int /*w*/, int /*h*/) {}
    // fetchRemoteDirectoryContentsAtPath:delegate: the result goes to delegatePath; false
    // when the daemon did not start the request.
    virtual bool fetchRemoteDirectoryContentsAtPath(const std::string& path, const std::string& delegatePath) {
        (void)path;
        (void)delegatePath;
        return false;
    }
    // checkBridgeBlockStatus: the peer's answer comes back as a block-status callback.
    virtual void checkBridgeBlockStatus() {}
    // The peer's standard folders as the daemon last heard them; nullopt: not known.
    virtual std::optional<std::string> remoteDesktopPath() { return std::nullopt; }
    virtual std::optional<std::string> remoteDocumentPath() { return std::nullopt; }
    virtual std::optional<std::string> remoteMusicPath() { return std::nullopt; }
    virtual std::optional<std::string> remotePicturePath() { return std::nullopt; }
};

// Makes the root proxy: connects, registers this application as both delegates. nullptr
// when the daemon has not registered its name yet.
class FileManagerConnector {
public:
    virtual ~FileManagerConnector() = default;
    virtual std::shared_ptr<FileManagerProxy> connect() = 0;
};

}  // namespace macsorvel
