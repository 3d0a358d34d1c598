// A stand-in for the daemon's end of the object service, for the application's bus tests:
// it owns the daemon's name, answers the root proxy's getters, reads a setting back from
// the application before it answers NotifySettingDidChange (as the real daemon does), calls
// the echo back, and announces itself alive. With "--die-on IsConnected" it exits without
// answering that call, as a daemon killed mid-call would.
//
// "--desktop PATH", "--documents PATH", "--music PATH" and "--pictures PATH" name the peer's
// standard folders (none by default).
//
// With "--notice" it sends one update-download notice instead (see main).
//
// With FAKE_DAEMON_ALERT_AT_TERMINATE set in its environment, TerminateDemon asks the
// application for the keyboard set-up alert and answers a second later.
//
// Everything it sees is printed as one line on stdout.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusMetaType>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <limits>

// One remote item record (ssutxxx) of a listing answer.
struct FakeItem {
    QString fullPath, name;
    uint attributes = 0;
    qulonglong size = 0;
    qint64 created = 0, modified = 0, accessed = 0;
};
Q_DECLARE_METATYPE(FakeItem)

QDBusArgument& operator<<(QDBusArgument& arg, const FakeItem& i) {
    arg.beginStructure();
    arg << i.fullPath << i.name << i.attributes << i.size << i.created << i.modified << i.accessed;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, FakeItem& i) {
    arg.beginStructure();
    arg >> i.fullPath >> i.name >> i.attributes >> i.size >> i.created >> i.modified >> i.accessed;
    arg.endStructure();
    return arg;
}

namespace {

QString gDieOn;
bool gBlocked = false;
QMap<QString, QString> gPlaces;  // "--desktop PATH" ...: the peer's standard folders

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

}  // namespace

class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.linkdesk.ZEMFileManagerDO")
public:
    QString delegateOwner;

public slots:
    bool IsDeviceIn() { return answer("IsDeviceIn", true); }
    bool IsTerminateDemon() { return answer("IsTerminateDemon", false); }
    bool IsConnected() { return answer("IsConnected", true); }
    bool IsRemoteDevOn() { return answer("IsRemoteDevOn", true); }
    bool DidLoginToRemote() { return answer("DidLoginToRemote", false); }
    bool RemoteDidLogin() { return answer("RemoteDidLogin", false); }
    bool RemoteIsWindows() { return answer("RemoteIsWindows", false); }
    uchar RemoteOSVersion() { return static_cast<uchar>(answer("RemoteOSVersion", true) ? 0x10 : 0); }
    QString RemoteLoginName() { return answer("RemoteLoginName", true) ? QString("peer") : QString(); }
    QString RemoteDesktopPath() { return gPlaces.value("desktop"); }
    QString RemoteDocumentPath() { return gPlaces.value("documents"); }
    QString RemoteMusicPath() { return gPlaces.value("music"); }
    QString RemotePicturePath() { return gPlaces.value("pictures"); }
    void SetSorvelHandleDelegate(const QDBusObjectPath& path) {
        delegateOwner = message().service();
        say("SetSorvelHandleDelegate " + path.path());
    }
    void SetDirHandleDelegate(const QDBusObjectPath& path) { say("SetDirHandleDelegate " + path.path()); }
    void SetHotkeyToSwitchOnly(bool on) { say(QString("SetHotkeyToSwitchOnly %1").arg(on)); }
    void ResendLastReceivedSwitchToRemoteCmd(int d) { say(QString("Resend %1").arg(d)); }
    Q_NOREPLY void LoginToRemoteWithName(const QString&) { say("LoginToRemoteWithName"); }
    Q_NOREPLY void EchoSender(const QString& text, const QDBusObjectPath& sender) {
        QDBusMessage call = QDBusMessage::createMethodCall(message().service(), sender.path(),
                                                           "com.linkdesk.ZEMDirHandleDelegate", "FileManagerEcho");
        call << text;
        connection().call(call, QDBus::NoBlock);
        say("EchoSender " + text);
    }
    void NotifySettingDidChangeKmDelegate(int code, const QDBusObjectPath& delegate) {
        // Reads the hotkey back from the application before answering.
        setDelayedReply(true);
        const QDBusMessage request = message();
        QDBusConnection bus = connection();
        QDBusMessage get = QDBusMessage::createMethodCall(request.service(), delegate.path(),
                                                          "com.linkdesk.SorvelHandleDelegate", "GetHotkey");
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, 5000), this);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [request, bus, code](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<QString> reply = *w;
            say(QString("code %1 hotkey %2").arg(code).arg(reply.isValid() ? reply.value() : QString("(none)")));
            QDBusConnection(bus).send(request.createReply());
            w->deleteLater();
        });
    }
    // Lists any folder as a sub-folder "Reports" and a file "notes.txt"; a folder whose name
    // ends in "missing" fails. The answer goes to the request's own object path, after the
    // request itself has been answered.
    bool FetchRemoteDirectoryContentsAtPathDelegate(const QString& path, const QDBusObjectPath& delegate) {
        say("Fetch " + path + " " + delegate.path());
        QDBusMessage call = QDBusMessage::createMethodCall(message().service(), delegate.path(),
                                                           "com.linkdesk.ZEMDirHandleDelegate",
                                                           "FileManagerRemoteDidQueryDirectorySizeWithError");
        QList<FakeItem> items;
        QString error;
        if (path.endsWith("missing")) {
            error = "ZEMErrorDomain:-43:No such file or directory";
        } else {
            items << FakeItem{path + "/Reports", "Reports", 0x10, 0, 1700000000, 1700003600, 0}
                  << FakeItem{path + "/notes.txt", "notes.txt", 0, 1536, std::numeric_limits<qint64>::min(), 1700007200, 0};
        }
        call << QVariant::fromValue(items) << qint64(1) << error;
        connection().call(call, QDBus::NoBlock);
        return true;
    }
    void CheckBridgeBlockStatus() {
        say("CheckBridgeBlockStatus");
        QDBusMessage call = QDBusMessage::createMethodCall(message().service(), "/MainController",
                                                           "com.linkdesk.ZEMDirHandleDelegate",
                                                           "FileManagerRemoteReplyBlockBridgeStatusBlockBridgeStatus");
        call << QVariant::fromValue<uchar>(gBlocked ? 1 : 0);
        connection().call(call, QDBus::NoBlock);
    }
    void TerminateDemon() {
        say("TerminateDemon");
        if (qEnvironmentVariableIsSet("FAKE_DAEMON_ALERT_AT_TERMINATE") && !delegateOwner.isEmpty()) {
            // As a daemon whose last callbacks reach the application while it is being ended:
            // one that opens an alert, and the answer a second later.
            QDBusMessage call = QDBusMessage::createMethodCall(delegateOwner, "/MainController",
                                                               "com.linkdesk.SorvelHandleDelegate", "RequireKeyboardSetup");
            connection().call(call, QDBus::NoBlock);
            say("RequireKeyboardSetup sent");
            setDelayedReply(true);
            QTimer::singleShot(1000, this, [request = message(), bus = connection()] {
                QDBusConnection(bus).send(request.createReply());
                qApp->quit();
            });
            return;
        }
        QMetaObject::invokeMethod(qApp, [] { qApp->quit(); }, Qt::QueuedConnection);
    }

private:
    bool answer(const char* member, bool value) {
        if (gDieOn == member) {
            say(QString("dying in ") + member);
            std::_Exit(3);
        }
        return value;
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int at = static_cast<int>(args.indexOf("--die-on"));
    if (at >= 0 && at + 1 < args.size()) gDieOn = args[at + 1];
    gBlocked = args.contains("--blocked");
    for (const char* place : {"desktop", "documents", "music", "pictures"})
        if (const int i = static_cast<int>(args.indexOf(QString("--") + place)); i >= 0 && i + 1 < args.size())
            gPlaces.insert(place, args[i + 1]);
    qDBusRegisterMetaType<FakeItem>();
    qDBusRegisterMetaType<QList<FakeItem>>();

    QDBusConnection bus = QDBusConnection::sessionBus();
    // "--notice NAME OBJECT [FILE]": the update-download tool's notice, sent once; the sender
    // then stays on the bus until it is ended, as the tool does while its update is opened.
    if (const int n = static_cast<int>(args.indexOf("--notice")); n >= 0 && n + 2 < args.size()) {
        QDBusMessage notice = QDBusMessage::createSignal("/Skylift", "com.linkdesk.DistributedNotification", args[n + 1]);
        QVariantMap info;
        if (n + 3 < args.size()) info.insert("UpdateFileName", args[n + 3]);
        notice << args[n + 2] << info;
        bus.send(notice);
        // A round trip to the bus: the notice has been routed before "sent" is said.
        (void)bus.interface()->isServiceRegistered("org.freedesktop.DBus");
        say("sent");
        return app.exec();
    }
    FakeFileManager manager;
    if (!bus.registerObject("/VuzAdorIduzuz", &manager, QDBusConnection::ExportAllSlots) ||
        !bus.registerService("com.linkdesk.VuzAdorIduzuz")) {
        say("cannot own the name");
        return 1;
    }
    QDBusMessage alive = QDBusMessage::createSignal("/VuzAdorIduzuz", "com.linkdesk.DistributedNotification", "WLDaemonIsAlive");
    alive << QString("com.linkdesk.WendlarkDemon") << QVariantMap{{"enableAccessibility", true}};
    bus.send(alive);
    say("alive");
    return app.exec();
}

#include "fake_daemon_main.moc"
