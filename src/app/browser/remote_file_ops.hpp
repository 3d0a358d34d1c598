#pragma once
// What the user does to the peer's files from the browser window: new folder, delete,
// rename, open (downloaded into a private temporary folder, then opened with the desktop's
// default application), copy to the peer-side clipboard, paste and drop local files in
// (upload), drag peer items out (download as promised files) and onto the drop shelf.
// Names chosen by the peer never become local names unchecked.

#include <QMimeData>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

#include "desktop/localization.hpp"
#include "app/browser/browser_window.hpp"
#include "app/browser/drag_out.hpp"

namespace macsorvel {

class FileOpsProxy;
class TransferController;
class WLDockSplitView;

struct FileOpsUi {
    StringsTable strings;
    // A modal alert with one button "OK"; the default runs a message box.
    std::function<void(const QString& title, const QString& message)> alert;
    // The deletion warning; true when the user chose Delete. The default runs a message box.
    std::function<bool(const QString& message)> confirmDelete;
    // The new name for an item; nullopt when the user cancelled.
    std::function<std::optional<QString>(const QString& current)> askNewName;
    std::function<bool()> showWarningBeforeDeletingItems;
    // Where the folders for opened files are made (private to the user).
    QString tempRoot;
    // The local files on the general pasteboard.
    std::function<QStringList()> pastedPaths;
    // Paths of the peer are Windows style: the flag kept since the login, never a question
    // to the daemon (this is read while callbacks are being served).
    std::function<bool()> windowsStyle;
};

// The "WLRemoteItems" pasteboard data for items, marked as coming from this process.
QMimeData* remoteItemsMimeData(const std::vector<BrowserItem>& items);
void writeRemoteItems(QMimeData& data, const std::vector<BrowserItem>& items);
// Whether the data is "WLRemoteItems" written by this process (a drag begun here).
bool isOwnRemoteItems(const QMimeData* data);
// The items of own "WLRemoteItems" data, decoded with bounds; nullopt for foreign or bad data.
std::optional<std::vector<BrowserItem>> remoteItemsFrom(const QMimeData* data);

// A drag out promises files: its data lists the kinds of files promised, the distinct
// extensions of the items' paths (in the items' order; "" for none, as a folder has).
inline constexpr const char* kFilesPromiseType = "application/x-linkdesk-files-promise";
QStringList promisedFileTypes(const std::vector<BrowserItem>& items, bool windowsStyle);

// Whether a local file is the placeholder the daemon puts on the clipboard for the peer's
// copied files.
bool isPeerFilesPlaceholder(const QString& localPath);

// Where a drop on the list goes: onto a folder row, or onto the whole list (nullopt folder).
struct DropTarget {
    std::optional<QString> folderPath;
};

class RemoteFileOps : public QObject {
    Q_OBJECT
public:
    static constexpr int kPromiseDelayMs = 100;
    // How long a drag out waits for the daemon to begin its download before it answers no
    // files.
    static constexpr int kDragOutStartTimeoutMs = 30'000;

    RemoteFileOps(BrowserWindow& window, FileOpsProxy& proxy, TransferController& transfers, FileOpsUi ui,
                  QObject* parent = nullptr);
    ~RemoteFileOps() override;

    void setDropShelf(WLDockSplitView* shelf) { shelf_ = shelf; }

    void newFolder();
    void removeSelectedFiles();
    // Opens the list's editor on the selected row's name, its text selected; where the list
    // cannot edit (it is not on screen), the new name is asked for instead.
    void renameSelectedItem();
    // Renames on the peer; false (after an alert) when refused. No name, or the same name,
    // renames nothing.
    bool renameItem(const BrowserItem& item, const QString& newName);
    // The name edited in the list: true when it is taken (the row shows it at once and the
    // peer is asked, once the editor has closed, to rename the item; the daemon then has the
    // listing read again). A refusal, then or at once for a name that is not one component, is
    // told in an alert and leaves the row with its old name. No name, or the same name, is no
    // rename.
    bool setFilename(const BrowserItem& item, const QString& newName);
    void openSelectedFiles();
    void openItems(const std::vector<BrowserItem>& items);
    void copy();
    void paste();
    void addSelectedItemsToPool();
    void desktopButtonDidAcceptFiles(const QStringList& paths);
    void uploadInto(QStringList localPaths, const QString& remoteFolder);

    // A new folder made in the private temporary root; nullopt (after an alert) when none
    // could be made.
    std::optional<QString> tempFolder();
    const QStringList& tempFolders() const { return tempFolders_; }
    void removeTempFolders();

    // Drags out: the names promised at a file-URL destination (items with unsafe names are
    // left out), the download following after kPromiseDelayMs; empty for other destinations.
    QStringList namesOfPromisedFiles(const QUrl& destination, const std::vector<BrowserItem>& items);
    // Downloads the promised items into the destination folder with the transfer panels; a
    // download the daemon does not take is told through handleDownloadError.
    void deferDownloadPromisedFile(const QString& destination, const std::vector<BrowserItem>& items);
    // The code of the error told when the daemon does not take a promised download.
    static constexpr qlonglong kPromiseStartFailed = -1;

    // Drags out to other programs: the drag's data. A file manager's drop that names its
    // folder (the direct save) has the items promised there; for a target that takes only a
    // file list, the list is made (by downloadForDragOut) when the target asks for it;
    // `answered`, when given, is told the list once it is made.
    QMimeData* dragOutMimeData(const std::vector<BrowserItem>& items,
                               PromisedItemsMimeData::Answer answered = nullptr);
    // Downloads the items (those whose names are single safe components) into a new private
    // temporary folder with the transfer panels, then answers the URLs of the items made
    // there; no URLs when nothing could start, the download failed or the user stopped it.
    void downloadForDragOut(const std::vector<BrowserItem>& items, PromisedItemsMimeData::Answer answer);
    void setDragOutStartTimeout(int ms) { dragOutStartTimeoutMs_ = ms; }
    // A target that asked for the file list stopped waiting before it was made: the person
    // is told where the files are.
    void dragTargetGaveUp(const QList<QUrl>& urls);

    // Drops in: refused while a panel is up, without local file names, or on a file's row; a
    // drop on a folder row goes into it, between or below the rows into the current folder.
    std::optional<DropTarget> validateDrop(const QMimeData* data, const BrowserItem* onItem) const;
    bool acceptDrop(const QMimeData* data, const BrowserItem* onItem);

    // The new folder's row after the listing that shows it: selected alone, its name being
    // edited (renameStarted tells of it).
    void listingShown();
    const QString& newlyCreatedFolder() const { return newlyCreatedFolder_; }

signals:
    void renameStarted(const QString& fullPath);
    // The daemon did not take a call that starts a copy.
    void downloadStartFailed();

private:
    enum class RenameOutcome { unchanged, renamed, failed };
    RenameOutcome rename(const BrowserItem& item, const QString& newName);
    bool isValidNewName(const QString& name) const;
    QString text(const char* key) const;
    QString format(const char* key, const QString& arg) const;
    void reload();
    bool windowsStyle() const;

    BrowserWindow& window_;
    FileOpsProxy& proxy_;
    TransferController& transfers_;
    FileOpsUi ui_;
    WLDockSplitView* shelf_ = nullptr;
    QString newlyCreatedFolder_;
    QStringList tempFolders_;
    int dragOutStartTimeoutMs_ = kDragOutStartTimeoutMs;
};

}  // namespace macsorvel
