#include "app/controller/quit_guard.hpp"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QWidget>

#include "platform/core/log.hpp"

namespace macsorvel {

namespace {

bool isModalWindow(const QWidget* w) { return w->isWindow() && w->windowModality() != Qt::NonModal; }

// A dialog ends its own loop when rejected; any other modal window when hidden.
void close(QWidget* w) {
    plat::logf("Closing a modal window at quit: %s", w->metaObject()->className());
    if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
    else w->hide();
}

}  // namespace

void ModalQuitGuard::engage() {
    if (engaged_) return;
    engaged_ = true;
    qApp->installEventFilter(this);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && isModalWindow(w)) close(w);
}

bool ModalQuitGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        // Closed from the loop the window is about to run, once it runs.
        if (isModalWindow(w))
            QMetaObject::invokeMethod(w, [w] { if (w->isVisible()) close(w); }, Qt::QueuedConnection);
    }
    return false;
}

}  // namespace macsorvel
