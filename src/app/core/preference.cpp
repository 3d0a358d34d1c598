/*
 * Writes settings to the user defaults and synchronizes them after each typed setter, so a group
 * of changes is saved one by one. A failed save is only logged, and callers are not told.
 */
#include "app/core/preference.hpp"

#include <climits>

#include "app/core/hotkey_text.hpp"
#include "platform/core/log.hpp"

namespace macsorvel {

namespace {
void sync(plat::UserDefaults& d) {
    auto r = d.synchronize();
    if (!r) plat::logf("Save settings failed: %s", r.error().message.c_str());
}
}  // namespace

void Preference::setBool(const char* key, bool v) {
    defaults_.set(key, v);
    sync(defaults_);
}

void Preference::setInt(const char* key, int v) {
    defaults_.set(key, int64_t{v});
    sync(defaults_);
}

int Preference::getInt(const char* key) const {
    const int64_t v = defaults_.integer(key, 0);
    // The store holds 64-bit integers, so a value outside the int range is clamped to the nearest
    // limit instead of being cut to its low bits.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

void Preference::setHotkey(const std::string& v) {
    defaults_.set("Hotkey", v);
    sync(defaults_);
}

void Preference::setResident(bool v) {
    setBool("Resident", v);
    if (v) addLoginItem();
    else removeLoginItem();
}

bool Preference::getPreferenceSettingBool(const std::string& key) {
    // The stored NO is not synchronized here.
    if (!defaults_.object(key)) defaults_.set(key, false);
    return defaults_.boolean(key, false);
}

void Preference::initSettings() {
    setInit(true);
    setPCPosition(0);
    // Has an effect beyond the defaults: it also adds the login item.
    setResident(true);
    setKMSwitch(true);
    setClipboard(true);
    // Gives "524288+115:1", the form that the hotkey readers parse.
    setHotkey(std::to_string(kDefaultHotkeyModifier) + "+" + std::to_string(kDefaultHotkeyCharacter) + ":1");
    setConnInfoCount(3);
    setShowConnInfo(true);
    setUseHotkeySwitchOnly(false);
    setEnableAccess(true);
    setDisableKeyboardSetup(false);
}

}  // namespace macsorvel
