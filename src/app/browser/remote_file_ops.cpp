#include "app/browser/remote_file_ops.hpp"

#include <filesystem>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <cstdlib>
#include <set>

#include "app/browser/drop_shelf.hpp"
#include "app/browser/file_ops_proxy.hpp"
#include "app/browser/transfer_controller.hpp"
#include "model/remote_item.hpp"
#include "model/win_path.hpp"
#include "platform/core/log.hpp"
#include "pastewatch/paste_watch.hpp"
#include "platform/core/temp_dir.hpp"
#include "platform/core/win_error.hpp"
#include "platform/files/folder_ops.hpp"

namespace macsorvel {

namespace {

// Marks pasteboard data written by this process: a drag that carries it began here.
const char* const kSourceMarkType = "application/x-linkdesk-drag-source";

const QByteArray& processMark() {
    static const QByteArray mark = QUuid::createUuid().toByteArray();
    return mark;
}

zem::ZEMRemoteFileWrapper toWrapper(const BrowserItem& item) {
    zem::ZEMRemoteFileWrapper w;
    w.setFullPath(item.fullPath.toStdString());
    w.setFilenameLocally(item.filename.toStdString());
    zem::FileAttributes attributes;
    attributes.type = item.isDirectory ? zem::FileType::directory : zem::FileType::regular;
    if (!item.isDirectory) attributes.size = static_cast<uint64_t>(std::max<qint64>(item.size, 0));
    attributes.modificationDate = zem::UnixSeconds(std::chrono::seconds(item.modificationDate));
    w.setFileAttributes(attributes);
    return w;
}

BrowserItem fromWrapper(const zem::ZEMRemoteFileWrapper& w) {
    BrowserItem item;
    item.fullPath = QString::fromStdString(w.fullPath());
    item.filename = QString::fromStdString(w.filename());
    item.isDirectory = w.isDirectory();
    item.size = static_cast<qint64>(std::min<uint64_t>(w.fileAttributes().size.value_or(0), INT64_MAX));
    if (auto d = w.lastModificationDate()) item.modificationDate = d->time_since_epoch().count();
    return item;
}

QStringList localPathsOf(const QMimeData* data) {
    QStringList out;
    // Peer items dragged from this process offer a file list too, which would download them.
    if (!data || isOwnRemoteItems(data) || !data->hasUrls()) return out;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) out << url.toLocalFile();
    return out;
}

}  // namespace

void writeRemoteItems(QMimeData& data, const std::vector<BrowserItem>& items) {
    std::vector<zem::ZEMRemoteFileWrapper> wrappers;
    for (const BrowserItem& i : items) wrappers.push_back(toWrapper(i));
    data.setData(zem::kRemoteItemsPasteboardType, QByteArray::fromStdString(zem::remoteItemsToPasteboardXml(wrappers)));
    data.setData(kSourceMarkType, processMark());
}

QMimeData* remoteItemsMimeData(const std::vector<BrowserItem>& items) {
    auto* data = new QMimeData;
    writeRemoteItems(*data, items);
    return data;
}

QStringList promisedFileTypes(const std::vector<BrowserItem>& items, bool windowsStyle) {
    QStringList out;
    for (const BrowserItem& i : items) {
        const QString name = QString::fromStdString(
            zem::lastPathComponent(i.fullPath.toStdString(), windowsStyle).value_or(std::string()));
        // The part after the last dot; a name that only begins with one (".profile") has none.
        const qsizetype dot = name.lastIndexOf('.');
        const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
        if (!out.contains(extension)) out << extension;
    }
    return out;
}

bool isOwnRemoteItems(const QMimeData* data) {
    return data && data->hasFormat(zem::kRemoteItemsPasteboardType) && data->data(kSourceMarkType) == processMark();
}

std::optional<std::vector<BrowserItem>> remoteItemsFrom(const QMimeData* data) {
    if (!isOwnRemoteItems(data)) return std::nullopt;
    const QByteArray xml = data->data(zem::kRemoteItemsPasteboardType);
    auto decoded = zem::remoteItemsFromPasteboardXml(std::string_view(xml.constData(), static_cast<size_t>(xml.size())));
    if (!decoded) return std::nullopt;
    std::vector<BrowserItem> out;
    for (const auto& w : *decoded) out.push_back(fromWrapper(w));
    return out;
}

RemoteFileOps::RemoteFileOps(BrowserWindow& window, FileOpsProxy& proxy, TransferController& transfers, FileOpsUi ui,
                             QObject* parent)
    : QObject(parent), window_(window), proxy_(proxy), transfers_(transfers), ui_(std::move(ui)) {
    if (!ui_.alert)
        ui_.alert = [this](const QString& title, const QString& message) {
            QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok, &window_);
            box.exec();
        };
    if (!ui_.confirmDelete)
        ui_.confirmDelete = [this](const QString& message) {
            QMessageBox box(QMessageBox::Critical, text("Warning"), message, QMessageBox::NoButton, &window_);
            QPushButton* del = box.addButton(text("Delete"), QMessageBox::DestructiveRole);
            QPushButton* cancel = box.addButton(text("Cancel"), QMessageBox::RejectRole);
            box.setDefaultButton(cancel);  // Return cancels
            box.exec();
            return box.clickedButton() == del;
        };
    if (!ui_.askNewName)
        ui_.askNewName = [this](const QString& current) -> std::optional<QString> {
            bool ok = false;
            const QString name = QInputDialog::getText(&window_, text("Rename"), text("Name"), QLineEdit::Normal, current, &ok);
            return ok ? std::optional<QString>(name) : std::nullopt;
        };
    if (!ui_.pastedPaths)
        ui_.pastedPaths = [] { return localPathsOf(QApplication::clipboard()->mimeData()); };
    // The new folder is looked for in each listing that arrives, once the listing has been
    // sorted (the model sorts after its reset).
    connect(&window_.listing(), &QAbstractItemModel::modelReset, this, &RemoteFileOps::listingShown,
            Qt::QueuedConnection);
    connect(&window_, &BrowserWindow::newFolderRequested, this, &RemoteFileOps::newFolder);
    // A name edited in the list renames the item on the peer.
    // The window's listing may outlive this object (a setter left behind answers no).
    window_.listing().setFilenameSetter([self = QPointer<RemoteFileOps>(this)](const BrowserItem& item, const QString& newName) {
        return self && self->setFilename(item, newName);
    });
    connect(&window_, &BrowserWindow::openRequested, this, &RemoteFileOps::openItems);
    proxy_.startFailed = [self = QPointer<RemoteFileOps>(this)](const QString& member) {
        if (self && member == "DownloadPathsToLocal") emit self->downloadStartFailed();
    };
}

RemoteFileOps::~RemoteFileOps() = default;

QString RemoteFileOps::text(const char* key) const { return QString::fromStdString(ui_.strings.lookup(key)); }

QString RemoteFileOps::format(const char* key, const QString& arg) const {
    return QString::fromStdString(ui_.strings.format(key, {arg.toStdString()}));
}

bool RemoteFileOps::windowsStyle() const { return ui_.windowsStyle ? ui_.windowsStyle() : proxy_.remoteIsWindows(); }

void RemoteFileOps::reload() {
    const QString path = window_.navigation().path();
    if (!path.isEmpty()) window_.navigation().setPath(path, true);
}

void RemoteFileOps::newFolder() {
    const QString current = window_.navigation().path();
    if (current.isEmpty()) return;
    const QString name = findUniqueName(text("untitled folder"), window_.listing().filenames());
    const QString full = QString::fromStdString(
        zem::stringByAppendingPathComponent(current.toStdString(), name.toStdString(), windowsStyle()));
    if (proxy_.createRemoteDirectory(full)) {
        ui_.alert(text("Warning"), format("Fail to create folder \"%@\"!", full));
        return;
    }
    newlyCreatedFolder_ = full;
    plat::logf("new folder:_NewlyCreatedFolder = %s", full.toUtf8().constData());
    reload();
}

void RemoteFileOps::listingShown() {
    // The reset made when a request goes out is not the listing that shows the folder.
    if (newlyCreatedFolder_.isEmpty() || window_.awaitingListing()) return;
    const int row = window_.listing().rowWithPath(newlyCreatedFolder_);
    plat::logf("new folder:outlineViewRowWithPath(%s) = %d", newlyCreatedFolder_.toUtf8().constData(), row);
    const QString path = newlyCreatedFolder_;
    newlyCreatedFolder_.clear();
    if (row < 0) return;
    QItemSelectionModel* selection = window_.list()->selectionModel();
    selection->select(window_.listing().index(row, 0),
                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection->setCurrentIndex(window_.listing().index(row, 0), QItemSelectionModel::NoUpdate);
    renameSelectedItem();
    emit renameStarted(path);
}

void RemoteFileOps::removeSelectedFiles() {
    const auto items = window_.selectedItems();
    if (items.empty()) return;
    if ((!ui_.showWarningBeforeDeletingItems || ui_.showWarningBeforeDeletingItems()) &&
        !ui_.confirmDelete(text("The item will be deleted immediately.\nAre you sure you want to continue?")))
        return;
    proxy_.removeRemotePaths(items);
}

void RemoteFileOps::renameSelectedItem() {
    const auto items = window_.selectedItems();
    if (items.size() != 1) return;
    if (window_.listView().editName(window_.listing().rowWithPath(items.front().fullPath))) return;
    if (const auto name = ui_.askNewName(items.front().filename)) renameItem(items.front(), *name);
}

bool RemoteFileOps::isValidNewName(const QString& name) const {
    // The new name is one component on the peer: no separators, nothing that walks elsewhere.
    return isSafeLocalName(name) && !(windowsStyle() && name.contains('\\'));
}

RemoteFileOps::RenameOutcome RemoteFileOps::rename(const BrowserItem& item, const QString& newName) {
    if (newName.isEmpty() || newName == item.filename) return RenameOutcome::unchanged;
    if (isValidNewName(newName) && !proxy_.renameRemotePath(item.fullPath, newName)) return RenameOutcome::renamed;
    return RenameOutcome::failed;
}

bool RemoteFileOps::renameItem(const BrowserItem& item, const QString& newName) {
    if (rename(item, newName) != RenameOutcome::failed) return true;
    ui_.alert(text("Warning"), format("Fail to rename file \"%@\"!", newName));
    return false;
}

bool RemoteFileOps::setFilename(const BrowserItem& item, const QString& newName) {
    if (newName.isEmpty() || newName == item.filename) return false;
    const bool valid = isValidNewName(newName);
    // The daemon is asked, and a refusal told, once the editor has gone: a call that waits
    // for the daemon, or a modal alert, inside the editor's commit would let the listing (or
    // the editor) go away beneath it.
    QTimer::singleShot(0, this, [this, item, newName, valid] {
        if (valid && rename(item, newName) == RenameOutcome::renamed) return;
        if (valid) {
            // The row took the new name when it was typed: it gets its own name back.
            window_.listing().setFilenameLocally(RemoteListingModel::pathWithFilename(item, newName), item.filename);
        }
        ui_.alert(text("Warning"), format("Fail to rename file \"%@\"!", newName));
    });
    return valid;
}

std::optional<QString> RemoteFileOps::tempFolder() {
    QString root = ui_.tempRoot;
    if (root.isEmpty()) {
        auto dir = plat::privateTempDir("MacSorvel");
        if (dir) root = QString::fromStdString(dir->string());
    }
    if (!root.isEmpty()) {
        QByteArray pattern = QDir(root).filePath("open-XXXXXX").toLocal8Bit();
        if (::mkdtemp(pattern.data())) {
            const QString made = QString::fromLocal8Bit(pattern);
            tempFolders_ << made;
            return made;
        }
    }
    plat::logf("Create tempfolder failed! %s", root.toUtf8().constData());
    ui_.alert(text("Warning"), text("Create tempfolder failed!"));
    return std::nullopt;
}

void RemoteFileOps::removeTempFolders() {
    // One folder that cannot go is told and the others are still removed.
    for (const QString& folder : tempFolders_) {
        std::error_code ec;
        std::filesystem::remove_all(folder.toStdString(), ec);
        if (ec) plat::logf("Remove temp folder failed!!! %s", ec.message().c_str());
    }
    tempFolders_.clear();
}

void RemoteFileOps::openSelectedFiles() { openItems(window_.selectedItems()); }

void RemoteFileOps::openItems(const std::vector<BrowserItem>& items) {
    std::vector<BrowserItem> files;
    QStringList names;
    for (const BrowserItem& i : items) {
        if (i.isDirectory || !isSafeLocalName(i.filename) || names.contains(i.filename)) continue;
        files.push_back(i);
        names << i.filename;
    }
    if (files.empty()) return;
    const auto folder = tempFolder();
    if (!folder) return;
    transfers_.setOpeningFiles(*folder, names);
    proxy_.downloadPaths(files, *folder);
}

void RemoteFileOps::copy() {
    const auto items = window_.selectedItems();
    if (!items.empty()) proxy_.buildClipboardFileData(items);
}

void RemoteFileOps::paste() {
    QStringList paths = ui_.pastedPaths();
    // Files copied in this browser are on the clipboard as the daemon's placeholder, which
    // stands for them only where a file manager pastes it: it is never sent to the peer, and
    // the peer's own files are not brought back to it this way.
    const qsizetype before = paths.size();
    paths.removeIf([](const QString& p) { return isPeerFilesPlaceholder(p); });
    if (paths.isEmpty()) {
        if (before > 0)
            ui_.alert(text("Warning"), text("The copied items are already on the other computer. Paste them into a "
                                            "folder of this computer, or drag them from the browser."));
        return;
    }
    if (shelf_) shelf_->removeFilesFromLocalPool(paths);
    uploadInto(paths, window_.navigation().path());
}

bool isPeerFilesPlaceholder(const QString& localPath) {
    return QFileInfo(localPath).fileName() == QLatin1String(pw::kDummyFileName);
}

void RemoteFileOps::addSelectedItemsToPool() {
    const auto items = window_.selectedItems();
    if (shelf_ && !items.empty()) shelf_->addRemoteItems(items);
    window_.setIsDrawerOpened(true);
}

void RemoteFileOps::desktopButtonDidAcceptFiles(const QStringList& paths) { uploadInto(paths, window_.navigation().path()); }

void RemoteFileOps::uploadInto(QStringList localPaths, const QString& remoteFolder) {
    // The placeholder is never sent, whichever way it came (a drop from a file manager too).
    localPaths.removeIf([](const QString& p) { return isPeerFilesPlaceholder(p); });
    if (localPaths.isEmpty() || remoteFolder.isEmpty()) return;
    proxy_.uploadFiles(localPaths, remoteFolder);
}

QStringList RemoteFileOps::namesOfPromisedFiles(const QUrl& destination, const std::vector<BrowserItem>& items) {
    if (!destination.isLocalFile()) return {};
    std::vector<BrowserItem> promised;
    QStringList names;
    for (const BrowserItem& i : items) {
        if (!isSafeLocalName(i.filename) || names.contains(i.filename)) continue;
        promised.push_back(i);
        names << i.filename;
    }
    if (promised.empty()) return {};
    const QString folder = destination.toLocalFile();
    QTimer::singleShot(kPromiseDelayMs, this, [this, folder, promised] { deferDownloadPromisedFile(folder, promised); });
    return names;
}

void RemoteFileOps::deferDownloadPromisedFile(const QString& destination, const std::vector<BrowserItem>& items) {
    // The daemon's refusal of the call is this download's error; its own errors come back
    // through the transfer callbacks.
    auto* context = new QObject(this);
    connect(&transfers_, &TransferController::downloadStarted, context, &QObject::deleteLater);
    connect(this, &RemoteFileOps::downloadStartFailed, context, [this, context, destination] {
        disconnect(this, nullptr, context, nullptr);
        context->deleteLater();
        if (transfers_.actionDidCancel()) return;
        ErrorRecord error;
        error.domain = QStringLiteral("DownloadError");
        error.code = kPromiseStartFailed;
        plat::logf("deferDownloadPromisedFile: the download into %s did not start", destination.toUtf8().constData());
        transfers_.handleDownloadError(error);
    });
    // A call that neither starts nor fails leaves nothing behind.
    QTimer::singleShot(dragOutStartTimeoutMs_, context, &QObject::deleteLater);
    proxy_.downloadPaths(items, destination);
}

QMimeData* RemoteFileOps::dragOutMimeData(const std::vector<BrowserItem>& items, PromisedItemsMimeData::Answer answered) {
    const QPointer<RemoteFileOps> self(this);
    auto deliver = [self, items, answered](PromisedItemsMimeData::Answer answer) {
        auto both = [answer, answered](const QList<QUrl>& urls) {
            answer(urls);
            if (answered) answered(urls);
        };
        if (self) self->downloadForDragOut(items, both);
        else both({});
    };
    // A file manager's drop names its folder: the items are promised there, and downloaded
    // into it a moment later, as a promise is kept.
    auto saveInto = [self, items](const QString& folder) {
        return self && !self->namesOfPromisedFiles(QUrl::fromLocalFile(folder), items).isEmpty();
    };
    auto gaveUp = [self](const QList<QUrl>& urls) {
        if (self) self->dragTargetGaveUp(urls);
    };
    auto* data = new PromisedItemsMimeData(items, deliver, saveInto, gaveUp);
    data->setData(kFilesPromiseType, promisedFileTypes(items, windowsStyle()).join('\n').toUtf8());
    return data;
}

namespace {

// The attempt-th name tried for an item: its own, then "name 2.ext", "name 3.ext"... (a
// folder keeps the whole name before the number).
QString numberedName(const QString& name, bool folder, int attempt) {
    if (attempt == 1) return name;
    const QFileInfo info(name);
    const bool split = !folder && !info.suffix().isEmpty() && !info.completeBaseName().isEmpty();
    return split ? QStringLiteral("%1 %2.%3").arg(info.completeBaseName()).arg(attempt).arg(info.suffix())
                 : QStringLiteral("%1 %2").arg(name).arg(attempt);
}

// Moves an item into `folder` under its own name, or the first free "name N" when that is
// taken; nothing there is replaced. Across file systems it is copied, then removed here.
bool moveKeeping(const QString& item, const QDir& folder) {
    namespace fs = std::filesystem;
    const fs::path from = item.toStdString();
    const QFileInfo info(item);
    const bool isFolder = info.isDir() && !info.isSymLink();
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const fs::path to = folder.filePath(numberedName(info.fileName(), isFolder, attempt)).toStdString();
        const auto moved = plat::files::renameNoReplace(from, to);
        if (moved) return true;
        if (moved.error().code == plat::winerr::kAlreadyExists) continue;
        std::error_code ec;
        if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) continue;
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) {
            plat::logf("Cannot keep %s in %s: %s", from.c_str(), to.parent_path().c_str(), ec.message().c_str());
            std::error_code ignored;
            fs::remove_all(to, ignored);  // only the copy just begun: the name was free
            return false;
        }
        fs::remove_all(from, ec);
        return true;
    }
    return false;
}

}  // namespace

void RemoteFileOps::dragTargetGaveUp(const QList<QUrl>& urls) {
    if (urls.isEmpty()) return;
    // The private folder goes when the application quits: the files are moved to the user's
    // download folder, which lasts, and the person is told where they are.
    const QString privateFolder = QFileInfo(urls.front().toLocalFile()).absolutePath();
    const QString keep = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    bool allKept = !keep.isEmpty() && QDir().mkpath(keep);
    if (allKept)
        for (const QUrl& url : urls) allKept = moveKeeping(url.toLocalFile(), QDir(keep)) && allKept;
    if (allKept) {
        ui_.alert(text("Warning"),
                  format("The program the items were dropped on stopped waiting for them. They were copied to \"%@\".",
                         keep));
        return;
    }
    ui_.alert(text("Warning"),
              QString::fromStdString(ui_.strings.format(
                  "The program the items were dropped on stopped waiting for them. Not all of them could be moved to "
                  "\"%@\": those left are in \"%@\", which is removed when the application quits.",
                  {keep.toStdString(), privateFolder.toStdString()})));
}

void RemoteFileOps::downloadForDragOut(const std::vector<BrowserItem>& items, PromisedItemsMimeData::Answer answer) {
    // The daemon names each local item by the last component of its path on the peer.
    const bool windows = windowsStyle();
    std::vector<BrowserItem> wanted;
    QStringList names;
    for (const BrowserItem& i : items) {
        const QString name =
            QString::fromStdString(zem::lastPathComponent(i.fullPath.toStdString(), windows).value_or(std::string()));
        if (!isSafeLocalName(name) || names.contains(name)) continue;
        wanted.push_back(i);
        names << name;
    }
    if (wanted.empty() || transfers_.isDownloadInProgress()) {
        answer({});
        return;
    }
    const auto folder = tempFolder();
    if (!folder) {
        answer({});
        return;
    }
    // Everything that waits for this download's end lives in `context`, gone with the answer.
    auto* context = new QObject(this);
    auto pending = std::make_shared<PromisedItemsMimeData::Answer>(std::move(answer));
    auto finish = [pending, context](const QList<QUrl>& urls) {
        if (!*pending) return;
        const auto give = std::exchange(*pending, nullptr);
        context->deleteLater();
        give(urls);
    };
    // Torn down unanswered (this object goes): the requests waiting get no files.
    connect(context, &QObject::destroyed, [pending] {
        if (*pending) std::exchange(*pending, nullptr)({});
    });
    auto started = std::make_shared<bool>(false);
    connect(&transfers_, &TransferController::downloadStarted, context, [started] { *started = true; });
    connect(&transfers_, &TransferController::downloadEnded, context, [=, dir = *folder](bool delivered) {
        if (!*started) return;
        QList<QUrl> urls;
        for (const QString& name : delivered ? names : QStringList()) {
            const QFileInfo made(QDir(dir).filePath(name));
            if (made.exists() || made.isSymLink()) urls << QUrl::fromLocalFile(made.filePath());
        }
        finish(urls);
    });
    connect(this, &RemoteFileOps::downloadStartFailed, context, [=] {
        if (!*started) finish({});
    });
    auto* watchdog = new QTimer(context);
    watchdog->setSingleShot(true);
    connect(watchdog, &QTimer::timeout, context, [=] {
        if (*started) return;
        plat::log("drag out: the download did not begin");
        finish({});
    });
    watchdog->start(dragOutStartTimeoutMs_);
    proxy_.downloadPaths(wanted, *folder);
}

std::optional<DropTarget> RemoteFileOps::validateDrop(const QMimeData* data, const BrowserItem* onItem) const {
    if (transfers_.panelVisible() || localPathsOf(data).isEmpty()) return std::nullopt;
    if (!onItem) return DropTarget{};
    // On a row: only a folder takes it.
    if (!onItem->isDirectory) return std::nullopt;
    return DropTarget{onItem->fullPath};
}

bool RemoteFileOps::acceptDrop(const QMimeData* data, const BrowserItem* onItem) {
    if (transfers_.panelVisible()) return true;
    const auto target = validateDrop(data, onItem);
    if (!target) return false;
    uploadInto(localPathsOf(data), target->folderPath.value_or(window_.navigation().path()));
    return true;
}

}  // namespace macsorvel
