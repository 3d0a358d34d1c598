/*
 * Carries calls and signals between this program and the daemon over QtDBus, in both directions.
 * Outgoing calls that need an answer go through one helper that waits in a nested event loop, so
 * delegate callbacks can run before such a call returns. Incoming calls are looked up in a table
 * parsed from introspection XML, then queued to a context object and answered there. The connector
 * hands out a proxy once the daemon has answered both delegate registrations, and two listener
 * classes turn bus signals into plain callbacks. The names on both sides derive from the daemon's
 * bundle identifier, so they have to come from the same ServiceNames.
 */
#include "app/browser/object_service.hpp"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QDBusReply>
#include <QDBusMetaType>
#include <QMetaObject>
#include <QXmlStreamReader>

#include "app/browser/bus_records.hpp"
#include "app/browser/delegate_xml.hpp"
#include "platform/core/log.hpp"

namespace macsorvel {

void registerServiceTypes() { registerRecordTypes(); }

ServiceNames ServiceNames::forDaemon(const std::string& daemonBundleId) {
    ServiceNames n;
    QString id = QString::fromStdString(daemonBundleId);
    const int lastDot = static_cast<int>(id.lastIndexOf('.'));
    // An identifier with no dot, or with its last dot in front, is its own prefix: "a.b.c" gives
    // "a.b", while "abc" and ".abc" stay as they are.
    const QString prefix = lastDot > 0 ? id.left(lastDot) : id;
    n.busName = prefix + ".VuzAdorIduzuz";
    n.fileManagerInterface = prefix + ".ZEMFileManagerDO";
    n.dirHandleInterface = prefix + ".ZEMDirHandleDelegate";
    n.sorvelHandleInterface = prefix + ".SorvelHandleDelegate";
    n.aliveInterface = prefix + ".DistributedNotification";
    n.daemonBundleId = id;
    return n;
}

namespace {

// Counted per thread, because only loops nested on the same stack add up; this also makes a lock
// unnecessary.
thread_local int tServingWaits = 0;

}  // namespace

int servingWaitDepth() { return tServingWaits; }

QDBusMessage callServingIncoming(const QDBusConnection& bus, const QDBusMessage& call, int timeoutMs) {
    // Depths 0 to 7 enter the loop below, so at most eight loops nest on one thread. A ninth call
    // takes this branch and blocks, and callbacks for this thread stay queued until it returns.
    if (tServingWaits >= kMaxServingWaits) {
        plat::logf("%s waits without serving callbacks: %d calls already wait for their answers",
                   call.member().toUtf8().constData(), tServingWaits);
        return QDBusConnection(bus).call(call, QDBus::Block, timeoutMs);
    }
    // The destructor lowers the count on every way out, an exception included; a count left too
    // high would push later calls into the blocking branch for good.
    struct Depth {
        Depth() { ++tServingWaits; }
        ~Depth() { --tServingWaits; }
    } depth;
    // The watcher takes the call's lock as it attaches and, when the answer is already in,
    // posts its finished signal: the loop below cannot wait on an answer it missed.
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, timeoutMs));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        // User input stays queued during the wait, so a click cannot start new work in the window
        // halfway through a call. The loop sleeps between events instead of spinning.
        loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    }
    // A time-out or a failed call also ends the wait and comes back as an error message, so
    // callers have to test the type before they read arguments.
    return watcher.reply();
}

// ---- The daemon's root proxy ----

QDBusMessage DBusFileManagerProxy::call(const QString& member, const QVariantList& args, int timeoutMs) {
    QDBusMessage m = QDBusMessage::createMethodCall(names_.busName, names_.rootPath, names_.fileManagerInterface, member);
    m.setArguments(args);
    // With auto-start off, a call to a daemon that is not running fails instead of making the bus
    // launch one.
    m.setAutoStartService(false);
    // Incoming calls keep being served while this one waits.
    return callServingIncoming(bus_, m, timeoutMs);
}

// Returns without waiting for an answer, so no nested loop runs and no callback can come in
// between. The caller learns nothing about the outcome.
void DBusFileManagerProxy::send(const QString& member, const QVariantList& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(names_.busName, names_.rootPath, names_.fileManagerInterface, member);
    m.setArguments(args);
    m.setAutoStartService(false);
    bus_.send(m);
}

// A failed call, an empty reply and a real "no" all come back as false; callers cannot tell them
// apart.
bool DBusFileManagerProxy::getBool(const char* member) {
    const QDBusMessage reply = call(QString::fromLatin1(member), {});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().front().toBool();
}

std::optional<std::string> DBusFileManagerProxy::getPath(const char* member) {
    const QDBusMessage reply = call(QString::fromLatin1(member), {});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    // An argument that cannot be read as a string turns into an empty one and is refused below
    // with the other unusable values. A path of exactly kMaxPeerPathLength characters still
    // passes, one more does not.
    const QString path = reply.arguments().front().toString();
    // The peer named it: an over-long one is taken for none.
    if (path.isEmpty() || path.size() > kMaxPeerPathLength || path.contains(QChar(0))) return std::nullopt;
    return path.toStdString();
}

void DBusFileManagerProxy::echo(const std::string& text) {
    // The QDBusObjectPath wrapper gives the argument the D-Bus type "o"; a bare QString would
    // travel as "s" and change the call's signature.
    send("EchoSender", {QString::fromStdString(text), QVariant::fromValue(QDBusObjectPath(names_.controllerPath))});
}

// Waits for the daemon, so delegate handlers may run before this returns; callers should have the
// new setting stored first.
void DBusFileManagerProxy::notifySettingDidChange(int code) {
    call("NotifySettingDidChangeKmDelegate", {code, QVariant::fromValue(QDBusObjectPath(names_.controllerPath))});
}

void DBusFileManagerProxy::loginToRemoteWithName(const std::string& name) {
    send("LoginToRemoteWithName", {QString::fromStdString(name)});
}

uint8_t DBusFileManagerProxy::remoteOSVersion() {
    const QDBusMessage reply = call("RemoteOSVersion", {});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
    // Only the low eight bits are kept, and 0 doubles as the answer of a failed call.
    return static_cast<uint8_t>(reply.arguments().front().toUInt());
}

std::string DBusFileManagerProxy::remoteLoginName() {
    const QDBusMessage reply = call("RemoteLoginName", {});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().front().toString().toStdString();
}

void DBusFileManagerProxy::setHotkeyToSwitchOnly(bool on) { call("SetHotkeyToSwitchOnly", {on}); }

void DBusFileManagerProxy::resendLastReceivedSwitchToRemoteCmd(int direction) {
    call("ResendLastReceivedSwitchToRemoteCmd", {direction});
}

void DBusFileManagerProxy::sendSwitchToRemoteCmd(int direction, int x, int y, int w, int h) {
    call("SendSwitchToRemoteCmdAndXAndYAndWAndH", {direction, x, y, w, h});
}

// Uses the longer limit of 90 seconds where the other waiting calls give up after 10.
void DBusFileManagerProxy::terminateDemon() { call("TerminateDemon", {}, kPeerTimeoutMs); }

// The result says only whether the daemon took the request; the contents come later to the object
// at delegatePath. That string must be a valid D-Bus object path, and one path per request keeps
// the answers apart.
bool DBusFileManagerProxy::fetchRemoteDirectoryContentsAtPath(const std::string& path, const std::string& delegatePath) {
    const QDBusMessage reply = call("FetchRemoteDirectoryContentsAtPathDelegate",
                                    {QString::fromStdString(path),
                                     QVariant::fromValue(QDBusObjectPath(QString::fromStdString(delegatePath)))});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && reply.arguments().front().toBool();
}

// The answer arrives later as a callback; a time-out there stands for "blocked".
void DBusFileManagerProxy::checkBridgeBlockStatus() { send("CheckBridgeBlockStatus", {}); }

// Both calls are made even if the first fails, and both need a reply for success. What a reply
// contains is not looked at.
bool DBusFileManagerProxy::registerDelegates() {
    const QVariant path = QVariant::fromValue(QDBusObjectPath(names_.controllerPath));
    const QDBusMessage a = call("SetSorvelHandleDelegate", {path});
    const QDBusMessage b = call("SetDirHandleDelegate", {path});
    return a.type() == QDBusMessage::ReplyMessage && b.type() == QDBusMessage::ReplyMessage;
}

std::shared_ptr<FileManagerProxy> DBusFileManagerConnector::connect() {
    // The order of the tests matters: interface() can be null without a connection, so it is
    // checked before use. Asking for the name first spares an absent daemon the two registration
    // calls.
    if (!bus_.isConnected() || !bus_.interface() || !bus_.interface()->isServiceRegistered(names_.busName)) return nullptr;
    auto proxy = std::make_shared<DBusFileManagerProxy>(bus_, names_);
    if (!proxy->registerDelegates()) return nullptr;  // gone again: the next alive notice retries
    return proxy;
}

// ---- The served delegate interfaces ----

std::map<QString, ServedMember> parseServedMembers(const QString& xml) {
    // One pass over the XML remembers the interface and method opened last. The table is keyed by
    // method name alone, so names must differ between interfaces. Malformed XML ends the loop
    // early, and the members read up to there are returned.
    std::map<QString, ServedMember> out;
    QXmlStreamReader r(xml);
    QString iface, member;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const auto attrs = r.attributes();
            if (r.name() == u"interface") {
                iface = attrs.value("name").toString();
            } else if (r.name() == u"method") {
                member = attrs.value("name").toString();
                // Creates the entry even for a method without arguments; its empty outTypes later
                // mark it as a call answered without values.
                out[member].interface = iface;
            } else if (r.name() == u"arg" && !member.isEmpty() && attrs.value("direction") == u"out") {
                // Out types are collected in document order, which is the order of the values in a
                // reply. Arguments without a direction count as input and are skipped.
                out[member].outTypes << attrs.value("type").toString();
            } else if (r.name() == u"annotation" && !member.isEmpty() &&
                       attrs.value("name") == u"org.freedesktop.DBus.Method.NoReply" && attrs.value("value") == u"true") {
                out[member].noReply = true;
            } else if (r.name() == u"annotation" && !member.isEmpty() && attrs.value("name") == u"com.linkdesk.Method.Paced" &&
                       attrs.value("value") == u"true") {
                out[member].paced = true;
            }
        } else if (r.isEndElement() && r.name() == u"method") {
            // Without this, the arguments of a signal that follows the method would be added to
            // the method's entry.
            member.clear();
        }
    }
    return out;
}

namespace {

// Cuts the text from the first opening to the last closing interface tag, dropping the document's
// head and root node. The 12 is the length of "</interface>", which keeps that tag in the result.
// Text lacking either tag gives an empty string.
QString interfacesOf(const char* xml) {
    const QString text = QString::fromUtf8(xml);
    const int from = static_cast<int>(text.indexOf("<interface"));
    const int to = static_cast<int>(text.lastIndexOf("</interface>"));
    if (from < 0 || to < from) return {};
    return text.mid(from, to + 12 - from);
}

// The interface names of the files carry the build's prefix; the bus names follow the
// daemon's bundle identifier, which is the same prefix in every build of this suite.
QString withInterfaces(QString text, const ServiceNames& n) {
    text.replace("com.linkdesk.ZEMDirHandleDelegate", n.dirHandleInterface);
    text.replace("com.linkdesk.SorvelHandleDelegate", n.sorvelHandleInterface);
    return text;
}

// The C++ type inside the QVariant decides the D-Bus type that is sent, so a plain int would be
// wrong for "q" or "t". A type not listed gives an invalid QVariant, which cannot be sent; a new
// out type in the XML therefore needs a branch here.
QVariant zeroOf(const QString& type) {
    if (type == "b") return false;
    if (type == "i") return int{0};
    if (type == "u") return uint{0};
    if (type == "q") return QVariant::fromValue<ushort>(0);
    if (type == "t") return QVariant::fromValue<qulonglong>(0);
    if (type == "x") return QVariant::fromValue<qlonglong>(0);
    if (type == "y") return QVariant::fromValue<uchar>(0);
    if (type == "d") return 0.0;
    if (type == "s") return QString();
    if (type == "au") return QVariant::fromValue(QList<uint>());
    if (type == "a(uss)") return QVariant::fromValue(QList<FileEntryRecord>());
    return {};
}

}  // namespace

std::map<QString, ServedMember> servedDelegateMembers(const ServiceNames& names) {
    std::map<QString, ServedMember> members;
    for (const char* xml : {kDirHandleDelegateXml, kSorvelHandleDelegateXml}) {
        // The names are replaced before parsing, so the table holds the interface names that
        // callers use on the bus.
        auto parsed = parseServedMembers(withInterfaces(QString::fromUtf8(xml), names));
        // insert() keeps existing entries: a method name present in both files would stay with the
        // directory interface.
        members.insert(parsed.begin(), parsed.end());
    }
    return members;
}

QString delegateIntrospection(const ServiceNames& names) {
    // Two complete XML documents cannot be joined into one, so only their interface elements are
    // put together.
    return withInterfaces(interfacesOf(kDirHandleDelegateXml) + "\n" + interfacesOf(kSorvelHandleDelegateXml), names);
}

QVariantList servedDefaultAnswer(const ServedMember& member) {
    QVariantList out;
    for (const QString& t : member.outTypes) out << zeroOf(t);
    return out;
}

bool serveOnMainThread(QObject* context, const std::map<QString, ServedMember>& members, const QDBusMessage& message,
                       const QDBusConnection& connection, const ServedAnswer& answer) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    const auto it = members.find(message.member());
    // D-Bus lets a caller leave the interface out; then the method name alone decides. A name
    // given with the wrong interface is refused.
    if (it == members.end() || (!message.interface().isEmpty() && message.interface() != it->second.interface))
        return false;
    // Copied because the queued lambda may run after the caller's table is gone; the iterator must
    // not be captured.
    const ServedMember member = it->second;
    // Served on the main thread, whichever thread the bus delivered on.
    // Queued on the context object, which lives on the main thread: a call still queued when
    // the object goes is dropped with it.
    QMetaObject::invokeMethod(
        context,
        [context, message, connection, member, answer] {
            QDBusConnection bus(connection);
            const bool voidAnswer = member.outTypes.isEmpty();
            if (voidAnswer) {
                // Answer first, then act: an alert or a quit never holds the daemon's thread.
                if (message.isReplyRequired()) bus.send(message.createReply());
                // A one-way call or a progress report is acted on in its turn: a question that
                // follows it (served inside the panel it opens) must not overtake it, nor may a
                // file's percentage come after its arrival.
                if (member.noReply || member.paced) {
                    answer(message.member(), message.arguments());
                    return;
                }
                // Other calls without out values take one more turn of the event loop, so answers
                // to calls already queued go out before this handler can open a panel. As a result
                // it may act after a noReply call that arrived behind it.
                QMetaObject::invokeMethod(
                    context, [message, answer] { answer(message.member(), message.arguments()); }, Qt::QueuedConnection);
                return;
            }
            // The daemon's call stays open until the handler returns. The handler runs even if no
            // reply is wanted, and nullopt is sent as zero values of the declared types.
            auto out = answer(message.member(), message.arguments());
            if (message.isReplyRequired())
                bus.send(message.createReply(out ? *out : servedDefaultAnswer(member)));
        },
        Qt::QueuedConnection);
    // Means that the call was accepted and queued; it has not been answered yet.
    return true;
}

// ---- The alive announcement ----

DaemonAliveListener::DaemonAliveListener(QDBusConnection bus, ServiceNames names,
                                         std::function<void(std::optional<bool>)> onAlive)
    : names_(std::move(names)), onAlive_(std::move(onAlive)) {
    // The empty service name accepts the signal from any sender. The slot is looked up by its text
    // at run time, so its argument types must match the declaration or connect() returns false.
    listening_ = bus.isConnected() && bus.connect(QString(), names_.rootPath, names_.aliveInterface,
                                                  QStringLiteral("WLDaemonIsAlive"), this,
                                                  SLOT(onAlive(QString, QVariantMap)));
}

void DaemonAliveListener::onAlive(const QString& object, const QVariantMap& userInfo) {
    if (object != names_.daemonBundleId) return;
    // Three states: true, false, and empty when the announcement says nothing about accessibility.
    std::optional<bool> access;
    if (userInfo.contains("enableAccessibility")) access = userInfo.value("enableAccessibility").toBool();
    if (onAlive_) onAlive_(access);
}

const QStringList& UpdateNoticeListener::noticeNames() {
    static const QStringList names{"Skylift_Start", "Skylift_End", "Skylift_Cancel", "Skylift_Failed", "Skylift_Error"};
    return names;
}

UpdateNoticeListener::UpdateNoticeListener(QDBusConnection bus, ServiceNames names, QString executableName,
                                           Handler handler)
    : bus_(std::move(bus)), executableName_(std::move(executableName)), handler_(std::move(handler)) {
    if (!bus_.isConnected()) return;
    listening_ = true;
    // connect() stands left of the && so that it runs for each notice even after one has failed.
    // listening_ ends up true only if all of them succeeded; those that did connect stay connected
    // either way.
    for (const QString& notice : noticeNames())
        listening_ = bus_.connect(QString(), QString(), names.aliveInterface, notice, this,
                                  SLOT(onNotice(QString, QVariantMap, QDBusMessage))) &&
                     listening_;
}

void UpdateNoticeListener::onNotice(const QString& object, const QVariantMap& userInfo, const QDBusMessage& message) {
    if (object != executableName_) return;
    std::optional<std::string> file;
    // The type is tested first because toString() would also turn a number into text; anything but
    // a string counts as no file name.
    if (const QVariant v = userInfo.value("UpdateFileName"); v.typeId() == QMetaType::QString)
        file = v.toString().toStdString();
    pid_t sender = 0;
    // Asks the bus and waits for its answer. A sender that has already left the bus has no process
    // id any more and is reported as 0.
    if (QDBusConnectionInterface* bus = bus_.interface()) {
        const QDBusReply<uint> pid = bus->servicePid(message.service());
        if (pid.isValid()) sender = static_cast<pid_t>(pid.value());
    }
    if (handler_) handler_(message.member().toStdString(), file, sender);
}

}  // namespace macsorvel
