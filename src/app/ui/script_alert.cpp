/*
 * Shows a script failure in a warning box that blocks until it is closed, and wraps that box as a
 * callable without a parent window.
 */
#include "app/ui/script_alert.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace macsorvel {

void runScriptErrorAlert(const std::string& title, const std::string& message, QWidget* parent) {
    QMessageBox box(parent);
    box.setObjectName("scriptErrorAlert");
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QString::fromStdString(title));
    box.setText(QString::fromStdString(message));
    QPushButton* ok = box.addButton("ok", QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    // Escape and the window's close button count as pressing "ok".
    box.setEscapeButton(ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

TCallScript::Alert scriptErrorAlert() {
    return [](const std::string& title, const std::string& message) { runScriptErrorAlert(title, message); };
}

}  // namespace macsorvel
