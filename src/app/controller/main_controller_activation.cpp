// The main controller's ways back to the user: the status window, and what a second start or
// a click on the status icon brings forward. Until the cable is found the application stays
// out of sight: no icon, no window.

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

// No cable yet: the poll goes on, and nothing shows.
void MainController::noDevice() {}

void MainController::activate() {
    if (!foreground_) {
        plat::log("Waiting for the cable: nothing to bring forward");
        return;
    }
    // Closing the status window only hides it; with a tray icon the window is made on demand,
    // so a second start always has something to show.
    buildStatusWindow();
    statusWindow_->show();
    statusWindow_->raise();
    statusWindow_->activateWindow();
    plat::log("Status window shown");
    if (didLoginToRemote_) orderFrontMainWindow();
}

}  // namespace macsorvel
