/*
 * Lets a second start find the copy already running and bring it forward over D-Bus. Both sides
 * derive the bus name and object path from the same bundle identifier, so they agree on the
 * address. The running copy calls registerOn(); the later one calls activateRunningInstance(),
 * whose call arrives in Activate() and runs the stored callback.
 */
#include "app/ui/app_activation.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QThread>

#include "platform/core/log.hpp"

namespace macsorvel {

namespace {
constexpr auto kInterface = "org.freedesktop.Application";
}

// Example: "com.my-app.2go" becomes "com.my_app._2go", "app" becomes "linkdesk.app" and an empty
// identifier "linkdesk.linkdesk". Empty parts are skipped, so e has a first character when front()
// reads it.
QString activationBusName(const std::string& bundleId) {
    QStringList elements;
    for (const QString& part : QString::fromStdString(bundleId).split('.', Qt::SkipEmptyParts)) {
        QString e;
        for (QChar c : part)
            e += (c.isLetterOrNumber() && c.unicode() < 128) || c == '_' ? c : QChar('_');
        if (e.front().isDigit()) e.prepend('_');
        elements << e;
    }
    // A bus name needs two elements at least.
    while (elements.size() < 2) elements.prepend(QStringLiteral("linkdesk"));
    return elements.join('.');
}

QString activationObjectPath(const QString& busName) { return '/' + QString(busName).replace('.', '/'); }

ApplicationActivation::ApplicationActivation(std::function<void()> activate, QObject* parent)
    : QObject(parent), activate_(std::move(activate)) {}

bool ApplicationActivation::registerOn(QDBusConnection bus, const std::string& bundleId) {
    const QString name = activationBusName(bundleId);
    // The object is exported before the name is taken, so a caller that sees the name also finds
    // the object.
    if (!bus.isConnected() || !bus.registerObject(activationObjectPath(name), this, QDBusConnection::ExportAllSlots))
        return false;
    return bus.registerService(name);
}

void ApplicationActivation::Activate(const QVariantMap&) {
    plat::log("Activated by a second start");
    if (activate_) activate_();
}

// The application opens no documents and has no named actions: both bring it forward.
void ApplicationActivation::Open(const QStringList&, const QVariantMap& platformData) { Activate(platformData); }

void ApplicationActivation::ActivateAction(const QString&, const QVariantList&, const QVariantMap& platformData) {
    Activate(platformData);
}

bool activateRunningInstance(QDBusConnection bus, const std::string& bundleId, int waitMs) {
    if (!bus.isConnected()) return false;
    const QString name = activationBusName(bundleId);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        auto call = QDBusMessage::createMethodCall(name, activationObjectPath(name), kInterface, "Activate");
        call << QVariantMap{};
        // Each try may block for up to 5 s, and waitMs is looked at only between tries, so the
        // whole call can outlast it.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
        // Only a missing name is worth another try; a different error, such as a timeout, ends the
        // wait at once.
        const bool notYet = reply.errorName() == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                            reply.errorName() == "org.freedesktop.DBus.Error.NameHasNoOwner";
        if (!notYet || clock.elapsed() >= waitMs) {
            plat::logf("The running copy did not answer: %s", reply.errorMessage().toUtf8().constData());
            return false;
        }
        QThread::msleep(100);
    }
}

}  // namespace macsorvel
