#pragma once
// The keyboard/mouse half of the main controller: the settings as the preferences window and
// the two keyboard/mouse menus (menu bar and status icon) show them, the setting change
// codes that tell the daemon of each change, the status icon that follows the link state,
// the switch direction the peer sent, and the keyboard set-up request.
//
// Everything here runs on the main thread (the bus object queues the daemon's calls there),
// so the menu operations and the icon choice need no lock of their own.

#include <QIcon>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>

#include "desktop/bundle.hpp"
#include "app/core/preference.hpp"
#include "app/settings/app_menus.hpp"
#include "app/core/daemon_link.hpp"
#include "app/ui/windows.hpp"

namespace macsorvel {

// The status icon's images, shipped as resources under these names.
QIcon statusIconImage(const QString& name);
// The connection splash image shipped with the program.
QImage shippedSplashImage();

// The status icon for a link state, and what the state leaves behind.
struct IconInputs {
    int state = 0;
    bool switchEffective = false;     // switching on and not off for now
    bool clipboardEffective = false;  // sharing on and not off for now
    bool dataReady = false;           // clipboard data is waiting
    int lastState = 0;                // 0 control here, 1 control on the peer
    bool connected = true;            // the daemon's isConnected
};
struct IconChoice {
    QString name;  // empty: the state is not one the icon follows
    int lastState = 0;
    bool dataReady = false;
};
IconChoice chooseStatusIcon(const IconInputs& in);

// The connection splash: the title and body drawn on a copy of the splash image, in the
// image's own coordinates (origin at the bottom left, as the placement keys give them);
// white text when colorType is not 0. The image passed in is never written.
QImage drawConnInfo(const QImage& splash, const QString& title, const QString& body, const CustomView::Placement& at);
// The splash texts' place and colour from the application's Info keys.
CustomView::Placement connInfoPlacement(const Bundle& app);

// The direction as this side sees it of a switch the peer made in direction d.
int mirroredSwitchDirection(int d);

// Titles (localized keys) of the temporary items.
std::string clipboardItemTitle(bool sharingStored, bool offForNow);
std::string switchItemTitle(bool offForNow);

struct KMSettingsHost {
    Preference* preference = nullptr;
    AppMenus* menus = nullptr;
    PreferencesWindow* window = nullptr;
    // The daemon's root proxy; nullptr when it cannot be reached (every answer is then NO).
    std::function<FileManagerProxy*()> proxy;
    std::function<bool()> peerIsAndroid;
    std::function<QString(const std::string&)> localized;
    // Shows the named image as the status icon (and the application's icon).
    std::function<void(const QString& name)> showIcon;
    // The keyboard set-up alert; true when its "do not show again" box was ticked.
    std::function<bool(const QString& message)> askKeyboardSetup;
    // Starts a program without arguments.
    std::function<void(const std::filesystem::path& executable)> start;
    std::filesystem::path keyboardSetupAssistant = "/System/Library/CoreServices/KeyboardSetupAssistant.app";
};

class KMSettings {
public:
    // Wires the preference controls and the keyboard/mouse menu items to their actions.
    explicit KMSettings(KMSettingsHost host);

    // The settings into the window and the menus; answers the splash text type (0 short,
    // 1 full). The login item and first-run steps are the caller's.
    int loadSettings();

    // Preferences window actions.
    void updateSwitchSetting();
    void updateSwitchState(bool on);
    void updateClipboardSetting();
    void updatePositionSetting();
    void updateResidentSetting();
    void updateHotkeySetting() {}
    void updateShowConnInfoSetting();
    void updateUseHotkeySwitchOnlySetting();
    void updateEnableAccessSetting();
    void notifyHotkeyUpdate();

    // Menu actions; the sender is the item chosen, in the state it had before the click.
    void posMenuItemSelected(QAction* sender);
    void posDockMenuItemSelected(QAction* sender);
    void disableSwitchMenuItem();
    void disableClipboardMenuItem();
    void blockRemoteFSMenuItemSelected(QAction* sender);
    // Titles and enabling of the keyboard/mouse items, before a menu opens.
    void validateMenuItems();

    // The daemon's calls.
    void updateState(int state);
    void receiveSwitchToRemoteXML(int direction);
    void requireKeyboardSetup();

    bool switchTmpState() const { return switchTmpState_; }
    bool clipboardTmpState() const { return clipboardTmpState_; }
    bool clipboardDataReady() const { return clipboardDataReady_; }
    int lastState() const { return lastState_; }
    int remoteSwitchDirection() const { return remoteSwitchDirection_; }
    void setRemoteSwitchDirection(int d) { remoteSwitchDirection_ = d; }
    const QString& shownIcon() const { return shownIcon_; }

private:
    void notify(int code);
    void positionChosen(QMenu* from, QAction* sender);
    void toggleOffForNow(bool& offForNow, int onCode, int offCode);
    Preference& pref() { return *host_.preference; }

    KMSettingsHost host_;
    // Receiver of every connection made here: they end with this object, whatever outlives it.
    QObject context_;
    bool switchTmpState_ = false;
    bool clipboardTmpState_ = false;
    bool clipboardDataReady_ = false;
    int lastState_ = 0;
    int remoteSwitchDirection_ = -1;
    QString shownIcon_;  // the image shown last; none at first
};

}  // namespace macsorvel
