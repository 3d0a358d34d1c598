/*
 * Shows a blocking warning box, borrowing the running QApplication or making one that lasts for
 * this call only.
 */
#include "launcher/alert_dialog.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cstdlib>
#include <memory>

namespace launcher {

namespace {
bool displayAvailable() {
    // A variable set to an empty string counts as absent.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}
}  // namespace

bool showAlertDialog(const std::string& title, const std::string& message, const std::string& okButton) {
    // Declared before the box, so the box is destroyed first, while the application still exists.
    std::unique_ptr<QApplication> own;
    if (!QApplication::instance()) {
        if (!displayAvailable()) return false;
        // QApplication keeps references to argc and argv, so they must outlive it.
        static int argc = 1;
        static char name[] = "MacSorvelShell";
        static char* argv[] = {name, nullptr};
        own = std::make_unique<QApplication>(argc, argv);
    }
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(message),
                    QMessageBox::NoButton);
    box.setDefaultButton(box.addButton(QString::fromStdString(okButton), QMessageBox::AcceptRole));
    box.exec();
    return true;
}

}  // namespace launcher
