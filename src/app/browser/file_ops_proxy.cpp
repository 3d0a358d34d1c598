/*
 * Turns the browser's file requests into D-Bus method calls to the daemon. Creating, renaming and
 * the Windows question block until a reply or a timeout; copies, removals and clipboard data are
 * started without waiting, and a refused start is logged and passed to startFailed. The stop
 * requests are simply sent. All of them build their message in one place, and both kinds of
 * failure end up as plain text or a false answer, never as an exception.
 */
#include "app/browser/file_ops_proxy.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include "app/browser/browser_window.hpp"
#include "app/browser/bus_records.hpp"
#include "platform/core/log.hpp"

namespace macsorvel {

namespace {

QVariant itemsArgument(const std::vector<BrowserItem>& items) {
    QList<RemoteItemRecord> records;
    records.reserve(static_cast<int>(items.size()));
    for (const BrowserItem& i : items) records << toRecord(i);
    return QVariant::fromValue(records);
}

}  // namespace

// The record types have to be known to the bus library before the first item list is packed into a
// message, so they are registered here.
DBusFileOpsProxy::DBusFileOpsProxy(QDBusConnection bus, ServiceNames names) : bus_(std::move(bus)), names_(std::move(names)) {
    registerRecordTypes();
}

QDBusMessage DBusFileOpsProxy::message(const QString& member, const QVariantList& args) const {
    QDBusMessage m = QDBusMessage::createMethodCall(names_.busName, names_.rootPath, names_.fileManagerInterface, member);
    m.setArguments(args);
    // With auto start off, a call to a daemon that is not running fails instead of making the bus
    // launch one.
    m.setAutoStartService(false);
    return m;
}

QDBusMessage DBusFileOpsProxy::call(const QString& member, const QVariantList& args, int timeoutMs) {
    return callServingIncoming(bus_, message(member, args), timeoutMs);
}

// The callback holds copies of the member name and of startFailed, not the proxy, so a reply may
// arrive after the proxy is gone. A startFailed handler set later is not seen by calls already
// under way.
void DBusFileOpsProxy::start(const QString& member, const QVariantList& args) {
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message(member, args), kDefaultTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [member, failed = startFailed](QDBusPendingCallWatcher* w) {
                         if (w->isError()) {
                             plat::logf("%s failed: %s", member.toUtf8().constData(),
                                        w->error().message().toUtf8().constData());
                             if (failed) failed(member);
                         }
                         // Deletion is deferred because the watcher is still emitting its own
                         // signal here.
                         w->deleteLater();
                     });
}

// A reply without arguments, or whose first argument holds no error, counts as success. An error
// without a description still yields text: domain "files" with code 5 gives "files 5".
std::optional<QString> DBusFileOpsProxy::errorAnswer(const QDBusMessage& reply) const {
    if (reply.type() != QDBusMessage::ReplyMessage) return reply.errorMessage().isEmpty() ? QString("no answer") : reply.errorMessage();
    if (reply.arguments().isEmpty()) return std::nullopt;
    const auto error = errorFrom(reply.arguments().front());
    if (!error) return std::nullopt;
    const QString text = error->userInfo.value("NSLocalizedDescription").toString();
    return text.isEmpty() ? QStringLiteral("%1 %2").arg(error->domain).arg(error->code) : text;
}

std::optional<QString> DBusFileOpsProxy::createRemoteDirectory(const QString& path) {
    return errorAnswer(call("CreateRemoteDirectoryAtPath", {path}, kPeerTimeoutMs));
}

std::optional<QString> DBusFileOpsProxy::renameRemotePath(const QString& path, const QString& newName) {
    return errorAnswer(call("RenameRemotePathToName", {path, newName}, kPeerTimeoutMs));
}

void DBusFileOpsProxy::removeRemotePaths(const std::vector<BrowserItem>& items) {
    start("RemoveRemotePaths", {itemsArgument(items)});
}

void DBusFileOpsProxy::uploadFiles(const QStringList& localPaths, const QString& remotePath) {
    start("UploadFilesToRemotePath", {localPaths, remotePath});
}

void DBusFileOpsProxy::downloadPaths(const std::vector<BrowserItem>& items, const QString& localPath) {
    start("DownloadPathsToLocal", {itemsArgument(items), localPath});
}

// No reply is waited for, so a stop request that fails goes unnoticed here.
void DBusFileOpsProxy::stopUpload(uint32_t session) { bus_.send(message("StopUpload", {uint(session)})); }
void DBusFileOpsProxy::stopDownload() { bus_.send(message("StopDownload", {})); }
void DBusFileOpsProxy::stopRemoveItems() { bus_.send(message("StopRemoveItems", {})); }

void DBusFileOpsProxy::buildClipboardFileData(const std::vector<BrowserItem>& items) {
    start("BuildClipboardFileData", {itemsArgument(items)});
}

// False also covers an error, a timeout and an empty reply, so it does not prove that the peer is
// something else.
bool DBusFileOpsProxy::remoteIsWindows() {
    const QDBusMessage reply = call("RemoteIsWindows", {}, kDefaultTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && reply.arguments().front().toBool();
}

}  // namespace macsorvel
