// The main controller's ways back to the user: the status window, what a second start or a
// click on the status icon brings forward, and the state shown while no cable is found.

#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "app/controller/main_controller.hpp"
#include "platform/core/log.hpp"

namespace macsorvel {

void MainController::buildStatusWindow() {
    if (statusWindow_) return;
    statusWindow_ = new QWidget(nullptr, Qt::Tool);
    statusWindow_->setObjectName("statusWindow");
    statusWindow_->setWindowTitle(QString::fromStdString(productName_));
    auto* layout = new QVBoxLayout(statusWindow_);
    auto* button = new QPushButton(QString::fromStdString(productName_), statusWindow_);
    button->setObjectName("statusButton");
    button->setIcon(statusIconImage(settings_->shownIcon().isEmpty() ? "icon_02.icns" : settings_->shownIcon()));
    button->setIconSize(QSize(32, 32));
    button->setMenu(menus_->dockMenu());
    layout->addWidget(button);
}

void MainController::noDevice() {
    if (foreground_) return;
    // Until the cable is found the icon is the not-connected one (the red cross).
    showStatusIcon();
    const QString tip = QString::fromStdString(productName_) + " - not connected";
    if (trayIcon_) trayIcon_->setToolTip(tip);
    if (statusWindow_) statusWindow_->setToolTip(tip);
}

void MainController::activate() {
    // Closing the status window only hides it; with a tray icon the window is made on demand,
    // so a second start always has something to show.
    showStatusIcon();
    buildStatusWindow();
    statusWindow_->show();
    statusWindow_->raise();
    statusWindow_->activateWindow();
    plat::log("Status window shown");
    if (didLoginToRemote_) orderFrontMainWindow();
}

}  // namespace macsorvel
