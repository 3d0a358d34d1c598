/*
 * Follows logind's sleep and shutdown signals on the system bus and the screen saver's signal on
 * the session bus, and hands each to a stored callback. start() and watchShutdown() store the
 * callback and connect; the slots then pass the notice on. For sleep there is also a descriptor
 * from logind's Inhibit call: sleep is held back while it stays open, so the user of this class
 * has to call releaseInhibitor() when ready and takeDelayInhibitor() again after wake.
 */
#include "app/controller/session_services.hpp"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace macsorvel {

namespace {
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
}  // namespace

bool LogindPowerSource::start(std::function<void(bool)> prepareForSleep) {
    // Stored before the signal is connected, so the first notice already finds it.
    handler_ = std::move(prepareForSleep);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return false;
    if (!bus.connect(kLogind, kLogindPath, kLogindManager, QStringLiteral("PrepareForSleep"), this,
                     SLOT(onPrepareForSleep(bool))))
        return false;
    // A false from here still leaves the signal connected: notices arrive, but sleep does not wait
    // for them.
    return takeDelayInhibitor();
}

bool LogindPowerSource::takeDelayInhibitor() {
    // Asking again while one is held keeps it and makes no second call to logind.
    if (inhibitor_.isValid()) return true;
    QDBusInterface manager(kLogind, kLogindPath, kLogindManager, QDBusConnection::systemBus());
    // The call below blocks, so a logind that does not answer holds the caller for 2 s at most.
    manager.setTimeout(2000);
    QDBusReply<QDBusUnixFileDescriptor> reply =
        manager.call(QStringLiteral("Inhibit"), QStringLiteral("sleep"), QStringLiteral("MacSorvel"),
                     QStringLiteral("Ending the link before sleep"), QStringLiteral("delay"));
    if (!reply.isValid()) return false;
    inhibitor_ = reply.value();
    return inhibitor_.isValid();
}

// Dropping the last copy of the descriptor closes it, which is how logind learns we are done.
void LogindPowerSource::releaseInhibitor() { inhibitor_ = QDBusUnixFileDescriptor(); }

void LogindPowerSource::onPrepareForSleep(bool start) {
    if (handler_) handler_(start);
}

bool LogindPowerSource::watchShutdown(std::function<void()> powerOff) {
    powerOff_ = std::move(powerOff);
    QDBusConnection bus = QDBusConnection::systemBus();
    return bus.isConnected() && bus.connect(kLogind, kLogindPath, kLogindManager, QStringLiteral("PrepareForShutdown"), this,
                                            SLOT(onPrepareForShutdown(bool)));
}

void LogindPowerSource::onPrepareForShutdown(bool start) {
    // false means the shutdown was called off, which needs no action.
    if (start && powerOff_) powerOff_();
}

bool DesktopScreenSaverSource::start(std::function<void(bool)> activeChanged) {
    handler_ = std::move(activeChanged);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // The empty service name accepts the signal from whichever program sends it on this path and
    // interface.
    return bus.connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
                       QStringLiteral("ActiveChanged"), this, SLOT(onActiveChanged(bool)));
}

void DesktopScreenSaverSource::onActiveChanged(bool active) {
    if (handler_) handler_(active);
}

}  // namespace macsorvel
