/*
 * Lets tests drive code that needs a FileOpsProxy without a daemon or real files. The void
 * overrides and the two that can fail append to one shared list in call order, so a test checks
 * both what was asked and in what sequence.
 */
#pragma once
// A stand-in for the daemon's file operations: records each call as a line.

#include <QStringList>

#include <functional>

#include "app/browser/browser_window.hpp"
#include "app/browser/file_ops_proxy.hpp"

namespace apptest {

class FakeFileOps final : public macsorvel::FileOpsProxy {
public:
    QStringList calls;
    // Handed back unchanged by the call it belongs to until the test sets another value.
    std::optional<QString> createError;
    std::optional<QString> renameError;
    bool windows = false;
    // Plays the daemon's side of a download, when set.
    std::function<void(const std::vector<macsorvel::BrowserItem>&, const QString&)> onDownload;
    // Runs while a rename waits for the daemon's answer, when set.
    std::function<void()> onRename;

    // Comma-joined in list order; an empty list gives an empty string, so the record is then
    // "remove " with its trailing space.
    static QString paths(const std::vector<macsorvel::BrowserItem>& items) {
        QStringList out;
        for (const auto& i : items) out << i.fullPath;
        return out.join(",");
    }
    std::optional<QString> createRemoteDirectory(const QString& path) override {
        calls << "create " + path;
        return createError;
    }
    std::optional<QString> renameRemotePath(const QString& path, const QString& name) override {
        calls << "rename " + path + " " + name;
        // Runs after the call is recorded and before renameError is read, so the hook can still
        // change this rename's answer.
        if (onRename) onRename();
        return renameError;
    }
    void removeRemotePaths(const std::vector<macsorvel::BrowserItem>& items) override { calls << "remove " + paths(items); }
    void uploadFiles(const QStringList& local, const QString& remote) override {
        calls << "upload " + local.join(",") + " " + remote;
    }
    void downloadPaths(const std::vector<macsorvel::BrowserItem>& items, const QString& local) override {
        calls << "download " + paths(items) + " " + local;
        if (onDownload) onDownload(items, local);
    }
    void stopUpload(uint32_t session) override { calls << QStringLiteral("stopUpload %1").arg(session); }
    void stopDownload() override { calls << "stopDownload"; }
    void stopRemoveItems() override { calls << "stopRemoveItems"; }
    void buildClipboardFileData(const std::vector<macsorvel::BrowserItem>& items) override {
        calls << "clipboard " + paths(items);
    }
    // Not recorded, so asking about the system does not disturb a comparison of calls.
    bool remoteIsWindows() override { return windows; }
};

}  // namespace apptest
