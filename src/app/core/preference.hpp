#pragma once
// The application's settings: one typed accessor per key of its user defaults. Every
// setter writes through at once; nothing is cached here.

#include <string>

#include "desktop/login_item.hpp"
#include "platform/core/user_defaults.hpp"

namespace macsorvel {

class Preference {
public:
    Preference(plat::UserDefaults& defaults, LoginItem& loginItem) : defaults_(defaults), loginItem_(loginItem) {}

    void setInit(bool v) { setBool("Initialized", v); }
    bool getInit() const { return getBool("Initialized"); }
    void setKMSwitch(bool v) { setBool("Switch", v); }
    bool getKMSwitch() const { return getBool("Switch"); }
    void setPCPosition(int v) { setInt("Position", v); }
    int getPCPosition() const { return getInt("Position"); }
    void setHotkey(const std::string& v);
    std::string getHotkey() const { return defaults_.string("Hotkey"); }
    void setClipboard(bool v) { setBool("Clipboard", v); }
    bool getClipboard() const { return getBool("Clipboard"); }
    // YES also adds the login item, NO removes it.
    void setResident(bool v);
    bool getResident() const { return getBool("Resident"); }
    void setConnInfoCount(int v) { setInt("Show Connected Info Count", v); }
    int getConnInfoCount() const { return getInt("Show Connected Info Count"); }
    void setShowConnInfo(bool v) { setBool("Show Connected Info", v); }
    bool getShowConnInfo() const { return getBool("Show Connected Info"); }
    void setUseHotkeySwitchOnly(bool v) { setBool("Use Hotkey Switch Only", v); }
    bool getUseHotkeySwitchOnly() const { return getBool("Use Hotkey Switch Only"); }
    void setEnableAccess(bool v) { setBool("Enable Access", v); }
    bool getEnableAccess() const { return getBool("Enable Access"); }
    void setDisableKeyboardSetup(bool v) { setBool("Disable Keyboard Setup", v); }
    bool getDisableKeyboardSetup() const { return getBool("Disable Keyboard Setup"); }
    void setScreenLockState(bool v) { setBool("Screen is locked", v); }
    bool getScreenLockState() const { return getBool("Screen is locked"); }

    // The accessibility windows' flags: set without saving (the defaults are saved at quit);
    // reading a key that has no value stores NO under it first.
    void setPreferenceSettingBool(const std::string& key, bool v) { defaults_.set(key, v); }
    bool getPreferenceSettingBool(const std::string& key);
    static constexpr const char* kHasRequestedAccessPermission = "HAS_REQUESTED_ACCESS_PERMISSION15";

    // First launch: every default, in the order the settings window expects them.
    void initSettings();

    void addLoginItem() { loginItem_.add(); }
    void removeLoginItem() { loginItem_.remove(); }

    plat::UserDefaults& defaults() { return defaults_; }

private:
    void setBool(const char* key, bool v);
    void setInt(const char* key, int v);
    bool getBool(const char* key) const { return defaults_.boolean(key, false); }
    int getInt(const char* key) const;

    plat::UserDefaults& defaults_;
    LoginItem& loginItem_;
};

}  // namespace macsorvel
