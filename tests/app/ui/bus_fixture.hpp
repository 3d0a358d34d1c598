#pragma once
// A private session bus (its own dbus-daemon) for one test, and helpers that wait on it
// with bounds while the event loop keeps running.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <functional>

namespace apptest {

// Runs the event loop until `done` holds or `ms` pass. Returns done().
inline bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

class PrivateBus {
public:
    PrivateBus() {
        daemon_.setProgram("dbus-daemon");
        daemon_.setArguments({"--session", "--nofork", "--print-address=1"});
        daemon_.start();
        if (!daemon_.waitForStarted(10000)) return;
        waitFor([this] { return daemon_.canReadLine(); });
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        static int n = 0;
        name_ = QString("apptest-bus-%1").arg(++n);
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, name_));
    }
    ~PrivateBus() {
        for (QProcess* p : children_) {
            p->kill();
            p->waitForFinished(5000);
            delete p;
        }
        bus_.reset();
        QDBusConnection::disconnectFromBus(name_);
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) daemon_.kill();
    }
    bool ok() const { return bus_ && bus_->isConnected(); }
    QDBusConnection& bus() { return *bus_; }
    const QString& address() const { return address_; }

    // Starts a program with this bus as its session bus.
    QProcess* start(const QString& program, const QStringList& args) {
        auto* p = new QProcess;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(program, args);
        p->waitForStarted(10000);
        children_.push_back(p);
        return p;
    }
    bool waitForName(const QString& name, int ms = 10000) {
        return waitFor([&] { return bus_->interface()->isServiceRegistered(name).value(); }, ms);
    }

private:
    QProcess daemon_;
    QString address_;
    QString name_;
    std::unique_ptr<QDBusConnection> bus_;
    std::vector<QProcess*> children_;
};

}  // namespace apptest
