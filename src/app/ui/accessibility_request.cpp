/*
 * Runs the window that asks for keyboard and mouse access and ends the application when the user
 * leaves it without that access. showWindow() reloads texts and state and starts a repeating
 * timer; the buttons and the timer then meet in two flags. accessGranted_ records what the probe
 * found, and permissionAllowed_ records that the window may close without quitting. Code that
 * hides the window on success must set permissionAllowed_ first, because hiding leads to
 * viewDidDisappear(), which reads it.
 */
#include "app/ui/accessibility_request.hpp"

#include <QPushButton>

#include "platform/core/log.hpp"

namespace macsorvel {

AccessibilityRequestViewController::AccessibilityRequestViewController(Deps deps)
    : deps_(std::move(deps)), window_(new AccessibilityRequestWindow) {
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    window_->didDisappear = [this] { viewDidDisappear(); };
    QObject::connect(window_->learnMoreButton(), &QPushButton::clicked, [this] { learnMoreAction(); });
    QObject::connect(window_->turnOnButton(), &QPushButton::clicked, [this] { turnOnAction(); });
    QObject::connect(window_->notNowButton(), &QPushButton::clicked, [this] { notNowAction(); });
    // Learn More has nothing to show on this desktop: the window's own text is the help.
    window_->learnMoreButton()->hide();
}

AccessibilityRequestViewController::~AccessibilityRequestViewController() {
    // The timer's callback holds this, so it is stopped before the window it would hide is
    // deleted.
    waitLoop_.invalidate();
    // Taking the window down at the end is no user's dismissal.
    window_->didDisappear = nullptr;
    delete window_;
}

QString AccessibilityRequestViewController::localized(const std::string& key) const {
    return QString::fromStdString(deps_.strings ? deps_.strings->lookup(key) : key);
}

QString AccessibilityRequestViewController::localizedFormat(const std::string& key,
                                                            const std::vector<FormatArg>& args) const {
    return QString::fromStdString(deps_.strings ? deps_.strings->format(key, args) : formatText(key, args));
}

void AccessibilityRequestViewController::viewDidLoad() {
    // accessGranted_ is left alone here: access found during an earlier showing still counts, and
    // the first tick then closes the window.
    permissionAllowed_ = false;
    popupLearnMore_ = false;
    showing_ = true;
    window_->setWindowTitle(QString::fromStdString(deps_.productName));
    window_->subtilteLabel()->setText(
        localizedFormat("%@ needs to use the keyboard and mouse of this computer", {deps_.productName}));
    window_->contentLabel()->setText(localizedFormat(
        "To move the pointer to the other computer and type there, %@ reads this computer's keyboard and mouse and "
        "moves the pointer on its screen. The desktop session does not allow this: %@ needs an X11 session whose "
        "display offers the XInput 2.2 and XTEST extensions.\r\n\r\nLog in to an X11 session (at the login screen, "
        "choose a session that runs on X11), then click \"Turn On\".",
        {deps_.productName, deps_.productName}));
    window_->learnMoreButton()->setText(localized("Learn More"));
    window_->notNowButton()->setText(localized("Not Now"));
    window_->turnOnButton()->setText(localized("Turn On"));
    // A loop left from an earlier showing is stopped before the count restarts, so one timer at a
    // time counts down.
    waitLoop_.invalidate();
    waitStepsLeft_ = kWaitSteps;
    waitLoop_ = deps_.scheduler->schedule(kWaitStep, true, [this] { waitTick(); });
}

void AccessibilityRequestViewController::showWindow() {
    viewDidLoad();
    window_->adjustSize();
    window_->show();
    moveToX(window_, 100);
    window_->raise();
    window_->activateWindow();
}

void AccessibilityRequestViewController::waitTick() {
    if (accessGranted_) {
        waitLoop_.invalidate();
        permissionAllowed_ = true;
        window_->hide();
        return;
    }
    // The count drops before the test, so with 3001 steps of 200 ms the 3001st tick gives up,
    // after about 600.2 s.
    if (--waitStepsLeft_ <= 0) {
        // Given up: the window stays until the user answers it.
        waitLoop_.invalidate();
        plat::log("AskAccessibilityPermissionWnd: stopped waiting for access");
    }
}

void AccessibilityRequestViewController::turnOnAction() {
    if (accessGranted_) {
        permissionAllowed_ = true;
        window_->hide();
        return;
    }
    // The probe only sets accessGranted_; while the wait loop runs, its next tick closes the
    // window, about 0.2 s later at most.
    openSystemPreferenceAction();
}

void AccessibilityRequestViewController::openSystemPreferenceAction() {
    if (checkIfAccessibilityAllowed()) {
        plat::log("AskAccessibilityPermissionWnd: input capture is available");
        setupEnabelAccessbilityRequest(true);
    } else {
        plat::log("AskAccessibilityPermissionWnd: input capture is still unavailable");
    }
}

bool AccessibilityRequestViewController::checkIfAccessibilityAllowed() const {
    // An empty probe counts as no access; the && keeps it from being called, which would throw.
    return deps_.checkIfAccessibilityAllowed && deps_.checkIfAccessibilityAllowed();
}

void AccessibilityRequestViewController::notNowAction() { deps_.quit(); }

void AccessibilityRequestViewController::dismissController() {
    if (!permissionAllowed_) deps_.quit();
}

void AccessibilityRequestViewController::viewDidDisappear() {
    // A second hide of the same showing stops here, so this path asks to quit once at most.
    if (!showing_) return;
    showing_ = false;
    waitLoop_.invalidate();
    if (!permissionAllowed_) deps_.quit();
}

}  // namespace macsorvel
