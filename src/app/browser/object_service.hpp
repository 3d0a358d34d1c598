#pragma once
// The application's end of the daemon's object service on the session bus (QtDBus):
// - DBusFileManagerConnector / DBusFileManagerProxy: the root proxy of the daemon;
// - the table of the two callback interfaces (ZEMDirHandleDelegate, SorvelHandleDelegate)
//   as their introspection files list them, and their serving on the main thread;
// - DaemonAliveListener: the daemon's "WLDaemon is alive" announcement.
//
// Incoming calls are answered on the main thread. The proxy's synchronous calls wait in
// QDBus::BlockWithGui mode, so callbacks the daemon makes before it answers (it reads the
// settings back while NotifySettingDidChange runs) are served meanwhile. Every call has a
// timeout; a daemon that is gone answers NO, 0 or "".

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QObject>
#include <QVariantMap>

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/core/daemon_link.hpp"

namespace macsorvel {

struct ServiceNames {
    QString busName;           // "<prefix>.VuzAdorIduzuz"
    QString rootPath = "/VuzAdorIduzuz";
    QString fileManagerInterface;
    QString dirHandleInterface;
    QString sorvelHandleInterface;
    QString aliveInterface;
    QString controllerPath = "/MainController";
    QString daemonBundleId;

    // The prefix is the daemon's bundle identifier without its last part.
    static ServiceNames forDaemon(const std::string& daemonBundleId);
};

// Sends `call` and waits at most `timeoutMs` for its answer in a nested event loop that keeps
// serving incoming calls (a daemon's callback made from inside the call), and no user input.
// Unlike QDBus::BlockWithGui, an answer that arrives before the wait begins is never missed.
// A call served inside such a wait may wait in its turn, so the waits nest; past
// kMaxServingWaits nested waits the next one waits without serving anything (bounded by its
// time-out), so that a long queue of callbacks that each make a call cannot nest without end.
QDBusMessage callServingIncoming(const QDBusConnection& bus, const QDBusMessage& call, int timeoutMs);
inline constexpr int kMaxServingWaits = 8;
// How many such waits are running now on this thread (the outermost counts 1).
int servingWaitDepth();

class DBusFileManagerProxy final : public FileManagerProxy {
public:
    DBusFileManagerProxy(QDBusConnection bus, ServiceNames names) : bus_(std::move(bus)), names_(std::move(names)) {}

    void echo(const std::string& text) override;
    bool isDeviceIn() override { return getBool("IsDeviceIn"); }
    bool isTerminateDemon() override { return getBool("IsTerminateDemon"); }
    void notifySettingDidChange(int code) override;
    bool isConnected() override { return getBool("IsConnected"); }
    bool isRemoteDevOn() override { return getBool("IsRemoteDevOn"); }
    bool didLoginToRemote() override { return getBool("DidLoginToRemote"); }
    bool remoteDidLogin() override { return getBool("RemoteDidLogin"); }
    void loginToRemoteWithName(const std::string& name) override;
    bool remoteIsWindows() override { return getBool("RemoteIsWindows"); }
    uint8_t remoteOSVersion() override;
    std::string remoteLoginName() override;
    void setHotkeyToSwitchOnly(bool on) override;
    void resendLastReceivedSwitchToRemoteCmd(int direction) override;
    void terminateDemon() override;
    bool isSwitchToRemote() override { return getBool("IsSwitchToRemote"); }
    void sendSwitchToRemoteCmd(int direction, int x, int y, int w, int h) override;
    bool fetchRemoteDirectoryContentsAtPath(const std::string& path, const std::string& delegatePath) override;
    void checkBridgeBlockStatus() override;
    std::optional<std::string> remoteDesktopPath() override { return getPath("RemoteDesktopPath"); }
    std::optional<std::string> remoteDocumentPath() override { return getPath("RemoteDocumentPath"); }
    std::optional<std::string> remoteMusicPath() override { return getPath("RemoteMusicPath"); }
    std::optional<std::string> remotePicturePath() override { return getPath("RemotePicturePath"); }

    // SetSorvelHandleDelegate and SetDirHandleDelegate with this application's object.
    bool registerDelegates();

    static constexpr int kDefaultTimeoutMs = 10'000;
    static constexpr int kPeerTimeoutMs = 90'000;
    static constexpr int kMaxPeerPathLength = 4096;

private:
    QDBusMessage call(const QString& member, const QVariantList& args, int timeoutMs = kDefaultTimeoutMs);
    void send(const QString& member, const QVariantList& args);
    bool getBool(const char* member);
    // A path getter: "" (or a failed call) stands for nil.
    std::optional<std::string> getPath(const char* member);

    QDBusConnection bus_;
    ServiceNames names_;
};

class DBusFileManagerConnector final : public FileManagerConnector {
public:
    DBusFileManagerConnector(QDBusConnection bus, ServiceNames names) : bus_(std::move(bus)), names_(std::move(names)) {}
    std::shared_ptr<FileManagerProxy> connect() override;

private:
    QDBusConnection bus_;
    ServiceNames names_;
};

// One member of a served interface, as its introspection file declares it.
struct ServedMember {
    QString interface;
    QStringList outTypes;
    bool noReply = false;
    // A progress report: the daemon waits for its answer before it sends the next, and it is
    // acted on in its turn with the one-way reports around it.
    bool paced = false;
};

// The table of the two delegate interfaces, read from their introspection text.
std::map<QString, ServedMember> parseServedMembers(const QString& xml);

// The members of the two delegate interfaces with the interface names of `names`.
std::map<QString, ServedMember> servedDelegateMembers(const ServiceNames& names);

// Answers one served member on the main thread; nullopt: as "no delegate".
using ServedAnswer = std::function<std::optional<QVariantList>(const QString& member, const QVariantList& args)>;

// Serves a call of the table on the context object's (main) thread: members without out
// arguments are answered at once and then acted on; the others when `answer` returns, so a
// modal panel inside it keeps serving later calls. False for a call outside the table.
bool serveOnMainThread(QObject* context, const std::map<QString, ServedMember>& members, const QDBusMessage& message,
                       const QDBusConnection& connection, const ServedAnswer& answer);

// The "no delegate" answer of a member's out arguments.
QVariantList servedDefaultAnswer(const ServedMember& member);
// The two delegate interfaces as this application answers when asked to introspect.
QString delegateIntrospection(const ServiceNames& names);

class DaemonAliveListener : public QObject {
    Q_OBJECT
public:
    DaemonAliveListener(QDBusConnection bus, ServiceNames names, std::function<void(std::optional<bool>)> onAlive);
    bool listening() const { return listening_; }

private slots:
    void onAlive(const QString& object, const QVariantMap& userInfo);

private:
    ServiceNames names_;
    std::function<void(std::optional<bool>)> onAlive_;
    bool listening_ = false;
};

// The update-download tool's notices: signals of the distributed-notification interface
// named "Skylift_Start", "Skylift_End", "Skylift_Cancel", "Skylift_Failed" and
// "Skylift_Error", from any path, carrying (object, userInfo). Only those whose object is
// this program's file name are heard; the handler gets the name, userInfo's string
// "UpdateFileName" if there is one, and the sender's process id as the bus knows it (0 when
// unknown), so that the controller can hear only the tool it started itself.
class UpdateNoticeListener : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const std::string& name, const std::optional<std::string>& updateFileName,
                                       pid_t senderPid)>;
    static const QStringList& noticeNames();

    UpdateNoticeListener(QDBusConnection bus, ServiceNames names, QString executableName, Handler handler);
    bool listening() const { return listening_; }

private slots:
    void onNotice(const QString& object, const QVariantMap& userInfo, const QDBusMessage& message);

private:
    QDBusConnection bus_;
    QString executableName_;
    Handler handler_;
    bool listening_ = false;
};

void registerServiceTypes();

}  // namespace macsorvel
