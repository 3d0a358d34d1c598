#pragma once
// The application's two callback interfaces as C++ classes, the same on both ends of the
// bus: the daemon calls them through the bus proxies (delegate_proxies.hpp), a client
// implements them and exports them with the adaptors (delegate_adaptors.hpp).
//
// DirHandleCallbacks joins the core's file-manager and transfer delegates and adds the
// callbacks that belong to neither. SorvelHandleCallbacks answers what "no delegate" answers
// (0, NO, nil) by default.

#include <cstdint>
#include <optional>
#include <string>

#include "contracts/zem_dir_handle_delegate.hpp"
#include "contracts/zem_transfer_delegate.hpp"
#include "model/error_registry.hpp"
#include "platform/core/plist.hpp"

namespace zem::service {

class DirHandleCallbacks : public ZEMDirHandleDelegate, public ZEMTransferDelegate {
public:
    // The peer's misc information, keyed by field name (a missing key is nil).
    virtual void fileManagerDidUpdateRemoteMiscInfo(const plat::plist::Dict& /*info*/) {}
    virtual void fileManagerDidUpdateRemoteWallpaper(const std::string& /*path*/) {}
    virtual void fileManagerRemoteReplyBlockBridgeStatus(uint8_t /*flag*/) {}
    virtual void handleDownloadError(const std::optional<FoldedError>& /*error*/) {}
};

class SorvelHandleCallbacks {
public:
    virtual ~SorvelHandleCallbacks() = default;
    virtual void setKMSwitch(bool) {}
    virtual void setPCPosition(int) {}
    virtual void setHotkey(const std::string&) {}
    virtual void setClipboard(bool) {}
    virtual void setResident(bool) {}
    virtual void setUseHotkeySwitchOnly(bool) {}
    virtual bool getKMSwitch() { return false; }
    virtual int getPCPosition() { return 0; }
    // nullopt: no hotkey.
    virtual std::optional<std::string> getHotkey() { return std::nullopt; }
    virtual bool getClipboard() { return false; }
    virtual bool getResident() { return false; }
    virtual bool getUseHotkeySwitchOnly() { return false; }
    virtual uint16_t getKey(const std::string&) { return 0; }
    virtual uint32_t getVKCode(const std::string&) { return 0; }
    virtual uint64_t getModifier(const std::string&) { return 0; }
    virtual std::string getKeyString(uint16_t) { return {}; }
    // The text and the caps-lock flag.
    virtual std::pair<std::string, bool> getModifierString(uint64_t) { return {}; }
    virtual void updateState(int) {}
    virtual int onHotkeySwitch(uint8_t) { return 0; }
    virtual void receiveSwitchToRemoteXML(int) {}
    virtual bool isDownloadInProgress() { return false; }
    virtual void requireKeyboardSetup() {}
    virtual void updateKMSetting(int /*option*/, int /*direction*/, bool /*hotkeyOnly*/) {}
};

}  // namespace zem::service
