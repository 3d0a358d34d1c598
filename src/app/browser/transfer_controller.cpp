/*
 * Turns the daemon's callbacks about uploads, downloads and removals into a modal progress panel,
 * overwrite questions and queued alerts. answerTransferCall picks the method for a bus call by
 * name and packs what it answers. A callback that opens the panel blocks in its exec, so later
 * callbacks run nested inside it and end it by hiding the panel; state must therefore be set
 * before the panel opens. One record counts the files of the running copy; when closeCopyWnds cuts
 * the copy off, the record moves to cutOff_, still takes late reports, and is then announced once
 * by tellCutOff.
 */
#include "app/browser/transfer_controller.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include "app/browser/file_ops_proxy.hpp"
#include "model/win_path.hpp"
#include "platform/core/log.hpp"

namespace macsorvel {

namespace {

// An entry with this code gives no message: the user stopped the copy and needs no telling.
constexpr qlonglong kUserAbort = 1;
constexpr qlonglong kDiskFull = 112;
constexpr qlonglong kAccessDenied = 5;
// Marks a record that bundles several errors: each map among its userInfo values is then read as
// an error of its own.
constexpr qlonglong kSeveralErrors = -65535;

std::string utf8(const QString& s) { return s.toStdString(); }

}  // namespace

// Builds one message per error, except for those the user caused by stopping. The list may be
// empty, and showErrors then shows nothing.
QStringList transferErrorMessages(bool upload, const ErrorRecord& error, const StringsTable& strings) {
    struct Entry {
        qlonglong code;
        QString path;
        QString reason;
        QString spaceFigures;  // what a copy refused for space needs, has free, and where
    };
    std::vector<Entry> entries;
    // Reads one error from its info map. The fallback code stands in when key_error_code is
    // missing or is not a number.
    auto entryOf = [](const QVariantMap& info, qlonglong fallbackCode) {
        bool ok = false;
        const qlonglong code = info.value("key_error_code").toLongLong(&ok);
        QString reason = info.value("NSLocalizedDescription").toString();
        if (reason.isEmpty()) reason = info.value("key_error_description").toString();
        while (reason.endsWith('.')) reason.chop(1);
        // The daemon's description of a refusal for space goes on with its figures.
        const QString figuresAfter = QStringLiteral("There is not enough space on the disk: ");
        // Searches the unshortened texts, in the opposite order to the reason above. For example
        // "There is not enough space on the disk: 5 GB needed" gives "5 GB needed"; with no such
        // prefix the figures stay empty.
        QString figures;
        for (const char* key : {"key_error_description", "NSLocalizedDescription"})
            if (const QString d = info.value(key).toString(); d.startsWith(figuresAfter)) {
                figures = d.mid(figuresAfter.size());
                break;
            }
        return Entry{ok ? code : fallbackCode, info.value("key_error_file_path").toString(), reason, figures};
    };
    // Values that are not maps are skipped, and a map without a code counts as 0, which leads to
    // the general copy message.
    if (error.code == kSeveralErrors) {
        for (const QVariant& v : error.userInfo)
            if (v.userType() == QMetaType::QVariantMap) entries.push_back(entryOf(v.toMap(), 0));
    } else {
        // For an upload a code inside the info wins over the record's own. With error.code 7 and
        // key_error_code 112, an upload is treated as 112 and a download as 7.
        Entry e = entryOf(error.userInfo, error.code);
        // A single download error is known by the error's own code.
        if (!upload) e.code = error.code;
        entries.push_back(e);
    }
    const QString dropFailed = QString::fromStdString(strings.lookup(
        "Fail to drop file into here! Please check if the target folder is out of space or no write permission."));
    auto copyFailed = [&](const QString& p) {
        return QString::fromStdString(strings.format("Fail to copy file \"%@\"!", {utf8(p)}));
    };
    // An item refused for want of room or of rights is named with the reason the daemon gave
    // (a source folder here that cannot be read, a folder there that cannot be written): the
    // general text would blame the target folder and hide which item did not arrive.
    auto copyFailedBecause = [&](const Entry& e) {
        return QString::fromStdString(strings.format("Fail to copy file \"%@\": %@", {utf8(e.path), utf8(e.reason)}));
    };
    QStringList out;
    for (const Entry& e : entries) {
        if (e.code == kUserAbort) continue;
        QString message;
        if (upload) {
            // Without a path there is no item to name, so the general drop text is used. With path
            // "a.txt", code 5 and reason "No access" the result is: Fail to copy file "a.txt": No
            // access. Code 7 leaves the reason out, and code 5 without a reason falls back to the
            // drop text.
            if (e.path.isEmpty()) message = dropFailed;
            else if (e.code != kDiskFull && e.code != kAccessDenied) message = copyFailed(e.path);
            else message = e.reason.isEmpty() ? dropFailed : copyFailedBecause(e);
        } else if (e.code == kDiskFull) {
            // A download short of space names no file; the figures, if there are any, follow in
            // brackets below.
            message = QString::fromStdString(strings.lookup("There is not enough space on the disk."));
        } else {
            message = !e.path.isEmpty() ? copyFailed(e.path) : dropFailed;
        }
        // A reason given in full already carries the figures.
        if (e.code == kDiskFull && !e.spaceFigures.isEmpty() && !message.contains(e.spaceFigures))
            message += " (" + e.spaceFigures + ")";
        out << message;
    }
    return out;
}

TransferController::TransferController(FileOpsProxy& proxy, TransferUi ui, QWidget* parent)
    : QObject(parent), proxy_(proxy), ui_(std::move(ui)) {
    // A caller may supply its own alert. The default box runs a nested event loop, so callbacks
    // can arrive while it is up; alert() is built for that.
    if (!ui_.alert)
        ui_.alert = [parent](const QString& title, const QString& message) {
            QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok, parent);
            box.exec();
        };
    TransferStops stops;
    stops.stopRemoveItems = [this] { proxy_.stopRemoveItems(); };
    // Forgetting the files to open matters here: one that still finishes after the stop is then
    // not opened.
    stops.stopDownload = [this] {
        proxy_.stopDownload();
        openingFiles_.clear();
    };
    stops.stopUpload = [this](uint64_t session) { proxy_.stopUpload(static_cast<uint32_t>(session)); };
    stops.reloadListing = [this] {
        if (ui_.reloadListing) ui_.reloadListing();
    };
    progress_ = new ProgressPanel(std::move(stops), parent);
    // From here until the next copy starts, error callbacks stay silent and a download ends as
    // unsuccessful, since the user chose to stop.
    connect(progress_, &ProgressPanel::sessionCancelled, this, [this] { actionDidCancel_ = true; });
    // The question is worded when the panel asks for it, so it names the item confirmation_ is at.
    // Without a windowsStyle function, paths are not read as Windows ones.
    overwrite_ = new OverwritePanel(
        confirmation_,
        [this](const QString&) {
            const bool windows = ui_.windowsStyle && ui_.windowsStyle();
            return format("An item named \"%@\" already exists in this location. Do you want to replace it with the "
                          "one you're moving?",
                          confirmation_.currentName(windows));
        },
        parent);
    overwrite_->setWindowTitle(text("Copy"));
    // Measures the quiet time after a cut-off copy. reported() restarts it with each late report,
    // so the copy is told once no report has come for the whole interval.
    cutReportsBound_ = new QTimer(this);
    cutReportsBound_->setSingleShot(true);
    cutReportsBound_->setInterval(ui_.cutReportsBound);
    connect(cutReportsBound_, &QTimer::timeout, this, [this] { tellCutOff(); });
    // A quit does not wait for the daemon's last reports: what came until then is told.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { tellCutOff(); });
}

TransferController::~TransferController() {
    // Panels without a parent widget are this controller's to delete.
    if (!progress_->parent()) delete progress_;
    if (!overwrite_->parent()) delete overwrite_;
}

QString TransferController::text(const char* key) const { return QString::fromStdString(ui_.strings.lookup(key)); }

QString TransferController::format(const char* key, const QString& arg) const {
    return QString::fromStdString(ui_.strings.format(key, {utf8(arg)}));
}

// Covers both panels, because the progress panel is hidden while an overwrite question takes its
// place.
bool TransferController::panelVisible() const { return progress_->isVisible() || overwrite_->isVisible(); }

void TransferController::runProgress(ProgressPanel::Mode mode, const QString& title, const QString& message) {
    // Opening shows the bar at 0 in its preparing (indeterminate) state until a value comes.
    progress_->open(mode, title, message);
    // A session announced before the panel opened is handed over now, so that the panel has it
    // before exec blocks.
    if (mode == ProgressPanel::Mode::Copy && currentSession_) progress_->setSession(currentSessionIsDownload_, *currentSession_);
    // Must come before exec, which does not return until the panel is closed.
    emit progressShown();
    // Modal: this callback returns when a later one (an end, a question, Cancel) closes the
    // panel; the callbacks in between are served inside this session.
    progress_->exec();
}

// Several callbacks of one copy call this. The first one opens the panel and blocks; the others
// find it visible and return, which prevents a second modal run. After a question has hidden the
// panel, the next call opens it again.
void TransferController::openForCopy(const QString& message) {
    if (progress_->isVisible()) return;
    runProgress(ProgressPanel::Mode::Copy, text("Copy"), message);
}

// Hiding the panel ends the exec in runProgress. The callback that opened the panel goes on once
// the nested one calling this has returned.
void TransferController::closeProgressPanel() {
    progress_->setProgressPanelProgress(1.0);
    progress_->hide();
}

void TransferController::showErrors(bool upload, const ErrorRecord& error) {
    for (const QString& message : transferErrorMessages(upload, error, ui_.strings)) alert(text("Warning"), message);
}

// Shows an alert, or queues it behind the one already up. If B and C arrive while A is shown, both
// calls return at once, and the loop of the first call shows B, then C, after A is closed. A
// caller therefore can't assume that its message has been seen on return.
void TransferController::alert(const QString& title, const QString& message) {
    pendingAlerts_.push_back({title, message});
    // An alert is up: the callbacks served while it waits for the person may bring more
    // errors; they are shown after it, one after another, never one inside the other.
    if (alerting_) return;
    alerting_ = true;
    while (!pendingAlerts_.empty()) {
        // Copied and removed before it is shown: a nested call may add to the queue while the
        // alert is up.
        const auto [t, m] = pendingAlerts_.front();
        pendingAlerts_.pop_front();
        ui_.alert(t, m);
    }
    alerting_ = false;
}

void TransferController::endBatch() { emit batchEnded(); }

// Finds the record a progress report belongs to: the running copy first, else one that was cut
// off. Null when there is neither, so callers must check.
CutCopyRecord* TransferController::reported() {
    if (copying_) return &*copying_;
    if (!cutOff_) return nullptr;
    cutReportsBound_->start();
    return &*cutOff_;
}

// Ends the wait for late reports and announces the cut-off copy. It may be called at any time:
// without such a copy it just stops the timer.
void TransferController::tellCutOff() {
    cutReportsBound_->stop();
    if (!cutOff_) return;
    // The record is taken out before the signal, so a slot that leads back here finds nothing and
    // the copy is not told twice.
    const CutCopyRecord cut = std::move(*cutOff_);
    cutOff_.reset();
    plat::logf("A copy was cut off: %lld of %lld files had arrived", static_cast<long long>(cut.arrived),
               static_cast<long long>(cut.expected));
    emit copyCutOff(cut);
}

// ---- Uploads ----

void TransferController::fileManagerMultipleUploaWillStart() {
    // An earlier cut-off copy is told first: once copying_ is set, reported() gives reports to the
    // new record and the old one would get no more.
    tellCutOff();
    copying_ = CutCopyRecord{};
    actionDidCancel_ = false;
    confirmation_.resetBatch();
    currentSession_.reset();
    // Last, because it may block until the panel closes; callbacks served meanwhile need the fresh
    // record and flags.
    openForCopy(text("Prepare to copy"));
}

// Asks about items that already exist and returns the ids confirmation_ answers with, as text.
// Choosing Stop counts as a cancel, which silences the errors that follow. When an earlier answer
// applies to all, the progress panel stays up, as there is no question to make room for.
std::optional<QStringList> TransferController::askOverwrite(OverwriteConfirmation::Direction direction,
                                                         const QList<FileEntryRecord>& entries) {
    std::vector<ConfirmItem> items;
    for (const FileEntryRecord& e : entries) items.push_back({QString::number(e.fileId), e.path});
    // The question replaces the progress panel; the next opening callback brings it back.
    if (!items.empty() && !(confirmation_.applyToAll() && confirmation_.lastAction() != OverwriteConfirmation::Action::None))
        progress_->hide();
    auto answer = confirmation_.confirm(direction, std::move(items));
    if (confirmation_.lastAction() == OverwriteConfirmation::Action::Stop) actionDidCancel_ = true;
    return answer;
}

// Turns the ids back into numbers for the daemon. No answer is passed on as nullopt, which differs
// from an empty list.
std::optional<QList<uint>> TransferController::fileManagerConfirmUploadExistFilesSession(const QList<FileEntryRecord>& entries,
                                                                      uint32_t) {
    const auto answer = askOverwrite(OverwriteConfirmation::Direction::Upload, entries);
    if (!answer) return std::nullopt;
    QList<uint> out;
    for (const QString& id : *answer) out << id.toUInt();
    return out;
}

void TransferController::fileManagerMultipleUploadWillStartSession(uint32_t session, uint32_t fileCount) {
    // Adds up, since a copy may announce files more than once: 3 and then 2 make 5 expected.
    if (CutCopyRecord* r = reported()) r->expected += fileCount;
    currentSessionIsDownload_ = false;
    currentSession_ = session;
    // Set on the panel directly, because openForCopy does nothing when the panel is already
    // visible.
    progress_->setSession(false, session);
    openForCopy(text("Prepare to copy"));
}

void TransferController::fileManagerUploadWillStartSession(const QString& path) {
    plat::logf("uploadWillStart %s", path.toUtf8().constData());
    progress_->setProgressPanelMessageString(path);
    if (CutCopyRecord* r = reported()) {
        r->current = path;
        // The new file starts from nothing; otherwise a cut-off would report it with the fraction
        // of the file before.
        r->currentFraction = 0;
    }
}

void TransferController::fileManagerUploadFilePercentageSession(double fraction) {
    progress_->setProgressPanelProgress(fraction);
    if (CutCopyRecord* r = reported()) r->currentFraction = fraction;
}

void TransferController::fileManagerUploadFileDidFinishSession(const QString& path) {
    if (CutCopyRecord* r = reported()) r->fileArrived(path);
}

void TransferController::fileManagerMultipleUploadDidFinishSessionWithError(const std::optional<ErrorRecord>& error) {
    // No error, or one that follows a cancel, needs no message. The record is left alone, since
    // fileManagerMultipleUploadDidFinish is what ends the copy.
    if (!error || actionDidCancel_) return;
    closeProgressPanel();
    openingFiles_.clear();
    showErrors(true, *error);
}

void TransferController::fileManagerMultipleUploadDidFinish() {
    // Dropped before tellCutOff, so a copy that ends normally is not reported as cut off. A record
    // that closeCopyWnds had already moved to cutOff_ is told now.
    copying_.reset();
    tellCutOff();
    currentSession_.reset();
    confirmation_.resetBatch();
    closeProgressPanel();
    if (ui_.reloadListing) ui_.reloadListing();
    endBatch();
}

// ---- Downloads ----

void TransferController::fileManagerStartDownload() {
    tellCutOff();
    copying_ = CutCopyRecord{};
    copying_->download = true;
    actionDidCancel_ = false;
    confirmation_.resetBatch();
    currentSession_.reset();
    // Lets endDownload match this start with one end signal. Both flags are set before
    // downloadStarted, so its slots see the new state.
    downloadRunning_ = true;
    downloadFailed_ = false;
    emit downloadStarted();
    openForCopy(text("Prepare to copy"));
}

// Just remembers the session; fileManagerDidPreparedDownload gives it to the panel, or runProgress
// does if the panel opens first.
void TransferController::fileManagerStartDownloadSession(uint32_t session) {
    currentSessionIsDownload_ = true;
    currentSession_ = session;
}

void TransferController::fileManagerDidPreparedDownload() {
    if (currentSession_) progress_->setSession(currentSessionIsDownload_, *currentSession_);
    openForCopy(text("Prepare to copy"));
}

// Returns the full records of the chosen entries in their original order, where the upload
// question returns ids alone.
std::optional<QList<FileEntryRecord>> TransferController::fileManagerConfirmDownloadExistFilesSession(
    const QList<FileEntryRecord>& entries, uint32_t) {
    const auto answer = askOverwrite(OverwriteConfirmation::Direction::Download, entries);
    if (!answer) return std::nullopt;
    QList<FileEntryRecord> out;
    for (const FileEntryRecord& e : entries)
        if (answer->contains(QString::number(e.fileId))) out << e;
    return out;
}

void TransferController::fileManagerMultipleDownloadWillStartSession(uint32_t fileCount) {
    if (CutCopyRecord* r = reported()) r->expected += fileCount;
    if (progress_->isVisible()) return;
    // Opens without a message; the percentage reports fill in the file name.
    runProgress(ProgressPanel::Mode::Copy, text("Copy"), QString());
}

void TransferController::fileManagerDownloadFilePercentageSession(const QString& path, double fraction) {
    progress_->setProgressPanelProgress(fraction);
    const bool windows = ui_.windowsStyle && ui_.windowsStyle();
    // The panel shows just the name, "a.txt" for C:\docs\a.txt on a Windows peer, while the record
    // keeps the full path.
    progress_->setProgressPanelMessageString(QString::fromStdString(zem::lastPathComponent(utf8(path), windows).value_or("")));
    if (CutCopyRecord* r = reported()) {
        r->current = path;
        r->currentFraction = fraction;
    }
}

void TransferController::fileManagerDownloadFileDidFinishSession(const QString& path) {
    // Counted before the checks below, so that files nobody asked to open are counted too.
    if (CutCopyRecord* r = reported()) r->fileArrived(path);
    if (openingFiles_.isEmpty() || !ui_.openFile) return;
    // Only a file the user asked to open, straight inside the folder made for it.
    const QFileInfo info(path);
    // With folder /tmp/x and name a.txt, /tmp/x/a.txt is opened but /tmp/x/sub/a.txt is not.
    if (info.absolutePath() != openingFolder_ || !openingFiles_.contains(info.fileName())) return;
    ui_.openFile(path);
}

void TransferController::fileManagerMultipleDownloadDidFinishSessionWithError(const std::optional<ErrorRecord>& error) {
    handleDownloadError(error);
}

// Ends a download, whether it is called by the bus or by fileManagerFinishDownloadWithErrors. The
// end signal comes last, when the session, panel and files to open are already cleared. It does
// not emit batchEnded; the variant with errors does.
void TransferController::fileManagerFinishDownload() {
    copying_.reset();
    tellCutOff();
    currentSession_.reset();
    closeProgressPanel();
    openingFiles_.clear();
    endDownload();
}

// Emits the end at most once per start, so both a finish callback and closeCopyWnds may call it.
// The signal carries true when no error was recorded and the user did not cancel.
void TransferController::endDownload() {
    if (!downloadRunning_) return;
    downloadRunning_ = false;
    emit downloadEnded(!downloadFailed_ && !actionDidCancel_);
}

void TransferController::fileManagerFinishDownloadWithErrors(const std::vector<ErrorRecord>& errors) {
    // Must be set before fileManagerFinishDownload, which emits the result; handleDownloadError
    // below would mark the failure too late.
    if (!errors.empty()) downloadFailed_ = true;
    confirmation_.resetBatch();
    fileManagerFinishDownload();
    for (const ErrorRecord& e : errors) handleDownloadError(e);
    endBatch();
}

void TransferController::handleDownloadError(const std::optional<ErrorRecord>& error) {
    // Recorded even after a cancel, where no alert follows. A missing error changes nothing.
    if (error) downloadFailed_ = true;
    if (!error || actionDidCancel_) return;
    closeProgressPanel();
    openingFiles_.clear();
    showErrors(false, *error);
}

// ---- Removals ----

void TransferController::fileManagerRemoveRemoteItem(const QString& path) {
    const QString message = format("Deleting %@", path);
    // The first item opens the panel and blocks there; for later ones changing the message is
    // enough.
    if (progress_->isVisible()) {
        progress_->setProgressPanelMessageString(message);
        return;
    }
    runProgress(ProgressPanel::Mode::Delete, text("Delete"), message);
}

void TransferController::fileManagerFinishRemoveRemoteItemsWithError(const std::optional<ErrorRecord>& error) {
    // Hidden before the alert, so the two modal windows are not up together.
    progress_->hide();
    if (error) alert(text("Warning"), text("The file is now used by other application."));
    // Read again after a failure too, as some of the items may be gone.
    if (ui_.reloadListing) ui_.reloadListing();
    endBatch();
}

// Asking has a visible effect: when the answer is true, the user is also told to wait. It goes by
// the panels on screen, so a running removal or an open question counts as well.
bool TransferController::isDownloadInProgress() {
    if (!panelVisible()) return false;
    alert(text("Warning"), text("Currently copying file. Please wait for copying to finish and then try again."));
    return true;
}

// Takes the panels down and ends what they stood for, without waiting for the daemon's own end
// callbacks.
void TransferController::closeCopyWnds() {
    if (progress_->isVisible()) progress_->hide();
    if (overwrite_->isVisible()) overwrite_->hide();
    // The daemon is being restarted: a download under way will not report its end.
    downloadFailed_ = true;
    endDownload();
    // The daemon goes on reporting the files it had, or still puts in place as it ends the
    // copy: they are counted before the copy is told.
    if (copying_) {
        // The record now belongs to late reports. If 3 of 10 files had arrived and one more is
        // reported before the timer runs out, the copy is told with 4 of 10.
        cutOff_ = std::move(*copying_);
        copying_.reset();
        cutReportsBound_->start();
    }
}

void TransferController::setOpeningFiles(const QString& folder, const QStringList& names) {
    // Made absolute because fileManagerDownloadFileDidFinishSession compares it with the absolute
    // folder of each finished file.
    openingFolder_ = QFileInfo(folder).absoluteFilePath();
    openingFiles_ = names;
}

// ---- The bus ----

namespace {

// These helpers read an argument by position and give 0, empty text or an invalid value when the
// call brought too few.
uint32_t argUInt(const QVariantList& a, int i) { return i < a.size() ? a[i].toUInt() : 0; }
double argDouble(const QVariantList& a, int i) { return i < a.size() ? a[i].toDouble() : 0.0; }
QString argText(const QVariantList& a, int i) { return i < a.size() ? a[i].toString() : QString(); }
QVariant arg(const QVariantList& a, int i) { return i < a.size() ? a[i] : QVariant(); }

}  // namespace

// Runs the method named by a bus call and returns its reply values. nullopt means the name is not
// known here. A call that opens a panel or shows an alert may return only after that is closed, so
// its reply can be late.
std::optional<QVariantList> answerTransferCall(TransferController& t, const QString& m, const QVariantList& a) {
    registerRecordTypes();
    if (m == "FileManagerConfirmUploadExistFilesSession") {
        const auto entries = fileEntriesFrom(arg(a, 0));
        // Entries that cannot be read ask no question and are answered like a missing answer:
        // false with an empty list. The reply thus keeps the same two values in each case.
        const auto answer = entries ? t.fileManagerConfirmUploadExistFilesSession(*entries, argUInt(a, 1)) : std::nullopt;
        return QVariantList{answer.has_value(), QVariant::fromValue(answer.value_or(QList<uint>()))};
    }
    if (m == "FileManagerConfirmDownloadExistFilesSession") {
        const auto entries = fileEntriesFrom(arg(a, 0));
        const auto answer = entries ? t.fileManagerConfirmDownloadExistFilesSession(*entries, argUInt(a, 1)) : std::nullopt;
        return QVariantList{answer.has_value(), QVariant::fromValue(answer.value_or(QList<FileEntryRecord>()))};
    }
    if (m == "IsDownloadInProgress") return QVariantList{t.isDownloadInProgress()};

    // Argument positions differ between calls: the upload session start carries the count first
    // and the session second, and the upload percentage is the second argument.
    if (m == "FileManagerMultipleUploaWillStart") t.fileManagerMultipleUploaWillStart();
    else if (m == "FileManagerMultipleUploadWillStartSession") t.fileManagerMultipleUploadWillStartSession(argUInt(a, 1), argUInt(a, 0));
    else if (m == "FileManagerUploadWillStartSession") t.fileManagerUploadWillStartSession(argText(a, 0));
    else if (m == "FileManagerUploadFilePercentageSession") t.fileManagerUploadFilePercentageSession(argDouble(a, 1));
    else if (m == "FileManagerUploadFileDidFinishSession") t.fileManagerUploadFileDidFinishSession(argText(a, 0));
    else if (m == "FileManagerMultipleUploadDidFinishSessionWithError") t.fileManagerMultipleUploadDidFinishSessionWithError(errorFrom(arg(a, 1)));
    else if (m == "FileManagerMultipleUploadDidFinish") t.fileManagerMultipleUploadDidFinish();
    else if (m == "FileManagerStartDownload") t.fileManagerStartDownload();
    else if (m == "FileManagerStartDownloadSession") t.fileManagerStartDownloadSession(argUInt(a, 0));
    else if (m == "FileManagerDidPreparedDownload") t.fileManagerDidPreparedDownload();
    else if (m == "FileManagerMultipleDownloadWillStartSession") t.fileManagerMultipleDownloadWillStartSession(argUInt(a, 0));
    else if (m == "FileManagerDownloadWillStartSession") t.fileManagerDownloadWillStartSession();
    else if (m == "FileManagerDownloadFilePercentageSession") t.fileManagerDownloadFilePercentageSession(argText(a, 0), argDouble(a, 1));
    else if (m == "FileManagerDownloadFileDidFinishSession") t.fileManagerDownloadFileDidFinishSession(argText(a, 0));
    else if (m == "FileManagerMultipleDownloadDidFinishSessionWithError") t.fileManagerMultipleDownloadDidFinishSessionWithError(errorFrom(arg(a, 1)));
    else if (m == "FileManagerFinishDownload") t.fileManagerFinishDownload();
    else if (m == "FileManagerFinishDownloadWithErrors") t.fileManagerFinishDownloadWithErrors(errorsFrom(arg(a, 0)));
    else if (m == "HandleDownloadError") t.handleDownloadError(errorFrom(arg(a, 0)));
    else if (m == "FileManagerDidRenamePath") t.fileManagerDidRenamePath();
    else if (m == "FileManagerRemoveRemoteItem") t.fileManagerRemoveRemoteItem(argText(a, 0));
    else if (m == "FileManagerFinishRemoveRemoteItemsWithError") t.fileManagerFinishRemoveRemoteItemsWithError(errorFrom(arg(a, 0)));
    else return std::nullopt;
    // A known call without a result still answers, with an empty list, which keeps it apart from
    // an unknown name.
    return QVariantList{};
}

}  // namespace macsorvel
