#pragma once
// The daemon's file operations on the peer, as the browser asks for them: create, remove,
// rename, copy both ways, stop a copy, and put items on the peer-side clipboard. Copies and
// removals only start here; their progress and end come back through the transfer
// callbacks. A daemon that is gone gives an error text (create, rename) or nothing.

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/browser/object_service.hpp"

namespace macsorvel {

struct BrowserItem;

class FileOpsProxy {
public:
    virtual ~FileOpsProxy() = default;
    // nullopt on success, else the error's text.
    virtual std::optional<QString> createRemoteDirectory(const QString& path) = 0;
    virtual std::optional<QString> renameRemotePath(const QString& path, const QString& newName) = 0;
    virtual void removeRemotePaths(const std::vector<BrowserItem>& items) = 0;
    virtual void uploadFiles(const QStringList& localPaths, const QString& remotePath) = 0;
    virtual void downloadPaths(const std::vector<BrowserItem>& items, const QString& localPath) = 0;
    virtual void stopUpload(uint32_t session) = 0;
    virtual void stopDownload() = 0;
    virtual void stopRemoveItems() = 0;
    virtual void buildClipboardFileData(const std::vector<BrowserItem>& items) = 0;
    virtual bool remoteIsWindows() = 0;

    // Told when a call that starts a copy or a removal was not taken (the daemon is gone or
    // refused it), so that none of its callbacks will come; given the call's member name.
    std::function<void(const QString& member)> startFailed;
};

class DBusFileOpsProxy final : public FileOpsProxy {
public:
    DBusFileOpsProxy(QDBusConnection bus, ServiceNames names);

    std::optional<QString> createRemoteDirectory(const QString& path) override;
    std::optional<QString> renameRemotePath(const QString& path, const QString& newName) override;
    void removeRemotePaths(const std::vector<BrowserItem>& items) override;
    void uploadFiles(const QStringList& localPaths, const QString& remotePath) override;
    void downloadPaths(const std::vector<BrowserItem>& items, const QString& localPath) override;
    void stopUpload(uint32_t session) override;
    void stopDownload() override;
    void stopRemoveItems() override;
    void buildClipboardFileData(const std::vector<BrowserItem>& items) override;
    bool remoteIsWindows() override;

    static constexpr int kDefaultTimeoutMs = 10'000;
    static constexpr int kPeerTimeoutMs = 90'000;

private:
    QDBusMessage message(const QString& member, const QVariantList& args) const;
    // Waits for the answer while incoming calls keep being served.
    QDBusMessage call(const QString& member, const QVariantList& args, int timeoutMs);
    // Starts a call whose progress comes back through callbacks; a failure is logged.
    void start(const QString& member, const QVariantList& args);
    std::optional<QString> errorAnswer(const QDBusMessage& reply) const;

    QDBusConnection bus_;
    ServiceNames names_;
};

}  // namespace macsorvel
