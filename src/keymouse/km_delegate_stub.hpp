#pragma once
// A delegate for tools that run the engine without a daemon (benchmarks, fuzz targets): a
// plugged-in Mac-family peer in absolute mode, switching on, the peer on the right, every
// hotkey answered "switch", and nothing sent anywhere. Override what the tool needs.

#include "keymouse/km_delegate.hpp"

namespace km {

class KMDelegateStub : public KMDelegate {
public:
    int getFunctionType() override { return 0; }
    bool isRemoteDevOn() override { return true; }
    bool isConnected() override { return true; }
    bool IsVantrelDevice() override { return false; }
    uint8_t remoteOSVersion() override { return 0x10; }
    void postUPipeMessageToRemote(const std::string&) override {}
    void postMouseHIDEventToRemote(const HidReport&) override {}
    void postKeyboardHIDEventToRemote(const HidReport&) override {}
    void postMultimediaHIDEventToRemote(const HidReport&) override {}
    void NotifySettingDidChange(int) override {}
    void updateState(int) override {}
    std::optional<int> onHotkeySwitch(int) override { return 1; }
    void receiveSwitchToRemoteXML(int) override {}
    void requireKeyboardSetup() override {}
    std::optional<bool> getKMSwitch() override { return true; }
    std::optional<int> getPCPosition() override { return 0; }
    std::optional<bool> getUseHotkeySwitchOnly() override { return false; }
    std::optional<uint32_t> getKeyCode() override { return 1; }
    std::optional<uint32_t> getModifier() override { return 0; }
    void showUserInputWindow() override {}
    void hideUserInputWindow() override {}
    std::string remoteScrollDirection() override { return "Normal"; }
    void setRemoteScrollDirection(const std::string&) override {}
};

}  // namespace km
