#pragma once
// The window that asks the user to let the daemon capture the keyboard and mouse. On this
// desktop capture needs nothing granted: it needs an X display offering XInput 2.2 and XTEST,
// which the probe checks. "Turn On" probes again; a wait loop on the application's clock
// closes the window once access is reported (every 0.2 s, giving up after about ten
// minutes). Hiding the window without access, or "Not Now", quits the application.

#include <QString>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "desktop/localization.hpp"
#include "app/core/preference.hpp"
#include "desktop/scheduler.hpp"
#include "app/ui/windows.hpp"

namespace macsorvel {

class AccessibilityRequestViewController {
public:
    struct Deps {
        Scheduler* scheduler = nullptr;
        std::string productName;
        const StringsTable* strings = nullptr;
        // The current watchdog's probe; absent: NO.
        std::function<bool()> checkIfAccessibilityAllowed;
        std::function<void()> quit;
    };

    static constexpr auto kWaitStep = std::chrono::milliseconds{200};
    static constexpr int kWaitSteps = 3001;

    explicit AccessibilityRequestViewController(Deps deps);
    ~AccessibilityRequestViewController();
    AccessibilityRequestViewController(const AccessibilityRequestViewController&) = delete;
    AccessibilityRequestViewController& operator=(const AccessibilityRequestViewController&) = delete;

    // Loads the window afresh (texts, flags, wait loop), places it at x = 100, above other
    // windows, and makes it active.
    void showWindow();

    void learnMoreAction() {}
    void turnOnAction();
    void notNowAction();
    void dismissController();
    bool windowShouldClose() const { return true; }
    // There is no settings window to open here: the probe is run again, and access found
    // is reported as granted.
    void openSystemPreferenceAction();
    bool checkIfAccessibilityAllowed() const;

    static bool checkIsThisTheFirstTimeToRequestAccessibility(Preference& preference) {
        return !preference.getPreferenceSettingBool(Preference::kHasRequestedAccessPermission);
    }
    bool checkIfThisViewControllerIsShowing() const { return showing_; }
    void setupEnabelAccessbilityRequest(bool granted) { accessGranted_ = granted; }

    bool permissionAllowed() const { return permissionAllowed_; }
    bool waitLoopRunning() const { return waitLoop_.valid(); }
    AccessibilityRequestWindow* window() const { return window_; }

private:
    void viewDidLoad();
    void viewDidDisappear();
    void waitTick();
    QString localized(const std::string& key) const;
    QString localizedFormat(const std::string& key, const std::vector<FormatArg>& args) const;

    Deps deps_;
    AccessibilityRequestWindow* window_;
    AppTimer waitLoop_;
    int waitStepsLeft_ = 0;
    bool permissionAllowed_ = false;
    bool popupLearnMore_ = false;  // kept as the window's state; nothing reads it
    bool showing_ = false;
    bool accessGranted_ = false;
};

}  // namespace macsorvel
