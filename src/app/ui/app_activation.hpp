#pragma once
// A second start of the application brings the running copy forward. The running copy serves
// the desktop's standard org.freedesktop.Application interface on the session bus, under a
// name made from its bundle identifier; a copy that finds the instance lock taken asks it to
// Activate and ends.

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <string>

namespace macsorvel {

// "com.linkdesk.MacSorvel" -> bus name "com.linkdesk.MacSorvel", object path
// "/com/linkdesk/MacSorvel". Characters a bus name cannot hold become "_", and so does an
// element's leading digit gain a "_" in front.
QString activationBusName(const std::string& bundleId);
QString activationObjectPath(const QString& busName);

class ApplicationActivation : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationActivation(std::function<void()> activate, QObject* parent = nullptr);
    // Exports the object and takes the name; false when either fails (the name held by
    // another process, or no bus).
    bool registerOn(QDBusConnection bus, const std::string& bundleId);

public slots:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& name, const QVariantList& parameter, const QVariantMap& platformData);

private:
    std::function<void()> activate_;
};

// Asks the running copy to come forward. Its name may not be on the bus yet when it has
// only just taken the instance lock, so a missing name is asked again for up to waitMs.
// True when the running copy answered.
bool activateRunningInstance(QDBusConnection bus, const std::string& bundleId, int waitMs = 3000);

}  // namespace macsorvel
