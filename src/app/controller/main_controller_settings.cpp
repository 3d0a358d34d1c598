// The main controller's keyboard/mouse settings, status icon and connection splash; the
// settings themselves are KMSettings'.

#include <QApplication>
#include <QPushButton>
#include <QScreen>

#include "app/controller/main_controller.hpp"
#include "app/browser/transfer_panels.hpp"
#include "platform/core/log.hpp"

namespace macsorvel {

void MainController::buildSettings() {
    KMSettingsHost host;
    host.preference = deps_.preference;
    host.menus = menus_.get();
    host.window = preferenceWindow_;
    host.proxy = [this] { return remoteProxy(); };
    host.peerIsAndroid = [this] { return isAndroid(); };
    host.localized = [this](const std::string& key) { return localized(key); };
    host.showIcon = [this](const QString& name) { setStatusIcon(name); };
    host.askKeyboardSetup = deps_.askKeyboardSetup;
    host.start = [this](const std::filesystem::path& exe) { deps_.launch(exe, {}); };
    if (!deps_.keyboardSetupAssistant.empty()) host.keyboardSetupAssistant = deps_.keyboardSetupAssistant;
    settings_ = std::make_unique<KMSettings>(std::move(host));
}

// The status icon is this desktop's counterpart of the Dock icon: the tray icon where there
// is a tray, else the status window's button; the application's own icon follows too.
void MainController::setStatusIcon(const QString& name) {
    const QIcon icon = statusIconImage(name);
    if (icon.isNull()) return;  // a missing image leaves the icon as it was
    QApplication::setWindowIcon(icon);
    if (trayIcon_) trayIcon_->setIcon(icon);
    if (statusWindow_)
        if (auto* button = statusWindow_->findChild<QPushButton*>("statusButton")) button->setIcon(icon);
}

void MainController::updateState(int state) {
    settings_->updateState(state);
    if (trayIcon_) {
        const bool connected = settings_->shownIcon() != "icon_02.icns";
        trayIcon_->setToolTip(QString::fromStdString(productName_) + (connected ? " - connected" : " - not connected"));
    }
}

void MainController::loadSettings() {
    Preference& pref = *deps_.preference;
    const bool firstRun = !pref.getInit();
    if (firstRun) {
        pref.removeLoginItem();
        pref.initSettings();
    }
    connInfoType_ = settings_->loadSettings();
    // The copy panels as a first copy finds them: the bar busy, apply-to-all off.
    for (const QPointer<QWidget>& panel : transferPanels_) {
        if (auto* progress = qobject_cast<ProgressPanel*>(panel.data())) progress->startAnimation();
        if (auto* overwrite = qobject_cast<OverwritePanel*>(panel.data())) overwrite->setOverwriteApplyToAll(false);
    }
    if (!firstRun && pref.getResident()) {
        // The entry is made afresh so that it starts this copy.
        pref.removeLoginItem();
        pref.addLoginItem();
    }
}

void MainController::notifyHotkeyUpdate() { settings_->notifyHotkeyUpdate(); }

void MainController::showConnInfo(int type) {
    if (!deps_.preference->getShowConnInfo()) return;
    plat::logf("Show connection splash %d", type);
    ++splashShowings_;
    // The texts go into the picture (drawn on a copy), not onto the view a second time.
    const auto [body, title] = CustomView::connInfoTexts(type, deps_.strings, QString::fromStdString(productName_));
    const CustomView::Placement at = connInfoPlacement(deps_.app);
    // Drawn on a fresh copy each time: a second showing never piles its text on the first.
    connInfoView_->setImage(drawConnInfo(deps_.splashImage.isNull() ? shippedSplashImage() : deps_.splashImage, title, body, at));
    connInfoWnd_->adjustSize();
    connInfoWnd_->show();
    connInfoWnd_->raise();
    connInfoWnd_->activateWindow();
    FileManagerProxy* proxy = remoteProxy();
    if (proxy && proxy->isSwitchToRemote()) {
        // Keyboard and mouse are on the peer: bring them back to the middle of this screen.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect r = screen ? screen->geometry() : QRect(0, 0, 0, 0);
        proxy->sendSwitchToRemoteCmd(4, r.width() / 2, r.height() / 2, r.width(), r.height());
    }
    closeConnInfoTimer_.invalidate();
    closeConnInfoTimer_ = deps_.scheduler->after(type == 1 ? std::chrono::milliseconds(10'000) : std::chrono::milliseconds(5'000),
                                                 [this] { closeShowConnInfoWnd(); });
}

void MainController::closeShowConnInfoWnd() {
    if (connInfoWnd_->isVisible()) connInfoWnd_->hide();
}

}  // namespace macsorvel
