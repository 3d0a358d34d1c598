#pragma once
// The browser's side of a copy or removal that the daemon runs: the daemon's callbacks drive
// the progress panel (run modally by the callback that opens it, so the callbacks that follow
// are served inside that modal session), the overwrite questions with apply-to-all carried
// over within a batch, the error alerts, Cancel, and the guard against a second copy.

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "desktop/localization.hpp"
#include "app/browser/bus_records.hpp"
#include "app/browser/cut_copy.hpp"
#include "app/browser/overwrite_confirmation.hpp"
#include "app/browser/transfer_panels.hpp"

class QTimer;

namespace macsorvel {

class FileOpsProxy;

// What the controller needs of the application around it.
struct TransferUi {
    StringsTable strings;
    // A modal alert titled `title` with one button "OK"; the default runs a message box.
    std::function<void(const QString& title, const QString& message)> alert;
    // Reloads the browser's listing (the current folder).
    std::function<void()> reloadListing;
    // Opens a downloaded file with the desktop's default application.
    std::function<void(const QString& path)> openFile;
    // Paths of the peer are Windows style.
    std::function<bool()> windowsStyle;
    // How long a cut-off copy waits for the daemon's last reports when its end report does
    // not come (the daemon itself was lost).
    std::chrono::milliseconds cutReportsBound{3000};
};

// The alert texts for one transfer error (upload or download), one per failed entry; an
// entry of code 1 (the user aborted) gives none.
QStringList transferErrorMessages(bool upload, const ErrorRecord& error, const StringsTable& strings);

class TransferController : public QObject {
    Q_OBJECT
public:
    TransferController(FileOpsProxy& proxy, TransferUi ui, QWidget* parent = nullptr);
    ~TransferController() override;

    // Uploads.
    void fileManagerMultipleUploaWillStart();
    std::optional<QList<uint>> fileManagerConfirmUploadExistFilesSession(const QList<FileEntryRecord>& entries, uint32_t session);
    void fileManagerMultipleUploadWillStartSession(uint32_t session, uint32_t fileCount = 0);
    void fileManagerUploadWillStartSession(const QString& path);
    void fileManagerUploadFilePercentageSession(double fraction);
    // One file is up: the panel waits for the batch's end; the file is counted in case the
    // copy is cut off.
    void fileManagerUploadFileDidFinishSession(const QString& path);
    void fileManagerMultipleUploadDidFinishSessionWithError(const std::optional<ErrorRecord>& error);
    void fileManagerMultipleUploadDidFinish();

    // Downloads.
    void fileManagerStartDownload();
    void fileManagerStartDownloadSession(uint32_t session);
    void fileManagerDidPreparedDownload();
    std::optional<QList<FileEntryRecord>> fileManagerConfirmDownloadExistFilesSession(const QList<FileEntryRecord>& entries,
                                                                    uint32_t session);
    void fileManagerMultipleDownloadWillStartSession(uint32_t fileCount = 0);
    // The panel already shows the download; its file's name comes with its progress.
    void fileManagerDownloadWillStartSession() {}
    void fileManagerDownloadFilePercentageSession(const QString& path, double fraction);
    void fileManagerDownloadFileDidFinishSession(const QString& path);
    void fileManagerMultipleDownloadDidFinishSessionWithError(const std::optional<ErrorRecord>& error);
    void fileManagerFinishDownload();
    void fileManagerFinishDownloadWithErrors(const std::vector<ErrorRecord>& errors);
    void handleDownloadError(const std::optional<ErrorRecord>& error);

    // Removals.
    void fileManagerRemoveRemoteItem(const QString& path);
    void fileManagerFinishRemoveRemoteItemsWithError(const std::optional<ErrorRecord>& error);

    // An item of the listing was renamed on the peer: the listing is read again.
    void fileManagerDidRenamePath() {
        if (ui_.reloadListing) ui_.reloadListing();
    }

    // The daemon asks before it starts a copy: YES (after an alert) while one runs.
    bool isDownloadInProgress();
    // Ends any modal session and puts both panels away (the daemon is being restarted, the
    // cable or the peer went). A copy still under way is cut off: copyCutOff tells what it did
    // once the daemon's last reports of it are in (its end report, the next copy, a quiet
    // while, or the application's quit).
    void closeCopyWnds();
    // A panel is up: the browser refuses path changes and drops meanwhile.
    bool panelVisible() const;

    // Files being downloaded into `folder` to be opened when they arrive.
    void setOpeningFiles(const QString& folder, const QStringList& names);
    bool hasOpeningFiles() const { return !openingFiles_.isEmpty(); }

    ProgressPanel& progressPanel() { return *progress_; }
    OverwritePanel& overwritePanel() { return *overwrite_; }
    OverwriteConfirmation& confirmation() { return confirmation_; }
    bool actionDidCancel() const { return actionDidCancel_; }
    std::optional<uint32_t> currentSession() const { return currentSession_; }

signals:
    // A copy or removal batch ended (panel closed, alerts shown).
    void batchEnded();
    void progressShown();
    // A download batch began, and ended: `delivered` when no entry failed, the user did not
    // stop it and the daemon was not lost meanwhile.
    void downloadStarted();
    void downloadEnded(bool delivered);
    // A copy ended by closeCopyWnds before its end came: what had arrived. Emitted once.
    void copyCutOff(const macsorvel::CutCopyRecord& record);

private:
    QString text(const char* key) const;
    QString format(const char* key, const QString& arg) const;
    // Title "Copy", progress 0, preparing, message; then modal until a callback ends it.
    void openForCopy(const QString& message);
    void runProgress(ProgressPanel::Mode mode, const QString& title, const QString& message);
    void closeProgressPanel();
    // One overwrite question; the answer as the confirmation logic gives it.
    std::optional<QStringList> askOverwrite(OverwriteConfirmation::Direction direction,
                                            const QList<FileEntryRecord>& entries);
    void showErrors(bool upload, const ErrorRecord& error);
    // A modal alert; one asked for while another is up follows it.
    void alert(const QString& title, const QString& message);
    void endBatch();
    void endDownload();
    // Where the daemon's reports of the copy are kept: the copy under way, or the one cut off
    // (whose bound then starts again); nullptr when neither.
    CutCopyRecord* reported();
    // Tells the cut-off copy, with every file reported until now.
    void tellCutOff();

    FileOpsProxy& proxy_;
    TransferUi ui_;
    OverwriteConfirmation confirmation_;
    ProgressPanel* progress_;
    OverwritePanel* overwrite_;
    std::optional<uint32_t> currentSession_;
    bool currentSessionIsDownload_ = false;
    bool actionDidCancel_ = false;
    bool downloadRunning_ = false;
    bool downloadFailed_ = false;
    std::deque<std::pair<QString, QString>> pendingAlerts_;
    bool alerting_ = false;
    // The copy under way, from its batch's start to its end.
    std::optional<CutCopyRecord> copying_;
    // A copy cut off by closeCopyWnds, still taking the reports the daemon had sent, or sends
    // as it ends the copy (the files it held whole when the link went are put in place and
    // reported then), until cutReportsBound_ passes without one.
    std::optional<CutCopyRecord> cutOff_;
    QTimer* cutReportsBound_;
    QString openingFolder_;
    QStringList openingFiles_;
};

// Serves the transfer and removal callbacks, and isDownloadInProgress, from the bus: the
// arguments are read with bounds and the answer is in the interface's out shape. nullopt for
// any other member.
std::optional<QVariantList> answerTransferCall(TransferController& transfers, const QString& member,
                                               const QVariantList& args);

}  // namespace macsorvel
