#pragma once
// The drop shelf WLDockSplitView: a view in the browser's drawer where the user parks local
// files (dragged in from the desktop) and peer items (dragged in from the browser or added
// with its add-to-shelf command) on their way between the two computers. Each pool shows as
// a table while it holds anything; with both empty the shelf shows a drop hint.
// Peer items ("WLRemoteItems") are taken only from drags that began in this process.

#include <QStandardItemModel>
#include <QTableView>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "desktop/localization.hpp"
#include "app/browser/browser_widgets.hpp"
#include "app/browser/browser_window.hpp"

namespace macsorvel {

class WLDockSplitView;

// A pool's table; its drags are the shelf's, and so is its menu (Delete and Copy, for a
// selection).
class WLPoolTableView : public WLTableView {
    Q_OBJECT
public:
    WLPoolTableView(WLDockSplitView& shelf, bool local, QWidget* parent);

protected:
    QMimeData* dragData(const QModelIndexList& rows) override;

private:
    WLDockSplitView& shelf_;
    bool local_;
};

struct DropShelfHooks {
    StringsTable strings;
    // A modal warning alert with one button "OK"; the default runs a message box.
    std::function<void(const QString& message)> alert;
    // Puts peer items on the peer-side clipboard (the daemon's buildClipboardFileData).
    std::function<void(const std::vector<BrowserItem>&)> buildClipboardFileData;
    // Downloads peer items into a local folder (the promised files of a drag out).
    std::function<void(const QString& folder, const std::vector<BrowserItem>&)> deferDownloadPromisedFile;
    // The data of a drag of peer items out to other programs; `delivered` is told the file
    // list once a target has asked for it. Unset: the items go to this process's views only.
    std::function<QMimeData*(const std::vector<BrowserItem>&, std::function<void(const QList<QUrl>&)> delivered)>
        remoteDragData;
};

class WLDockSplitView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDividerThickness = 20.0;
    static constexpr int kPromiseDelayMs = 100;

    explicit WLDockSplitView(DropShelfHooks hooks, QWidget* parent = nullptr);

    // The pools, in the order rows show them.
    const QStringList& localPool() const { return localData_; }
    const std::vector<BrowserItem>& remotePool() const { return remoteData_; }
    WLPoolTableView* localTable() const { return localTable_; }
    WLPoolTableView* remoteTable() const { return remoteTable_; }
    QWidget* localPoolView() const { return localPool_; }
    QWidget* remotePoolView() const { return remotePool_; }
    // The pool views shown, first (top) to last.
    const std::vector<QWidget*>& shownPools() const { return shown_; }

    void addLocalFiles(const QStringList& paths);
    void addRemoteItems(const std::vector<BrowserItem>& items);
    void removeFilesFromLocalPool(const QStringList& paths);
    void clearLocalPool();
    void clearRemotePool();
    void removeSelectedItemFromPool();
    // The Edit menu's Copy, for the table that has the focus.
    void copy();
    void copyFrom(const QWidget* firstResponder);

    // A drop: local file names go to the local pool, peer items of this process's drags to the
    // remote pool; anything else is taken and does nothing.
    bool performDrop(const QMimeData* data);
    static bool acceptsDrag(const QMimeData* data);

    // The drag sources. A drag starts: the cached items are forgotten; the local table's are
    // known at once, the remote table's only once names are promised for them.
    void beginDrag(bool local, const QList<int>& rows);
    QStringList namesOfPromisedFiles(const QUrl& destination, const QList<int>& rows);
    // The drag ended: with an operation, the cached items leave their pool.
    void dragEnded(bool local, Qt::DropAction operation);
    // The data of a drag of these peer items. Items delivered to another program (which asks
    // for them at the drop, after the drag has ended here) leave the pool then.
    QMimeData* remoteDragData(const std::vector<BrowserItem>& items);

    void adjustSubviews();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* makePool(bool local, WLPoolTableView*& table, QStandardItemModel*& model);
    void reloadLocal();
    void reloadRemote();
    void showPool(QWidget* pool);
    void hideIfEmpty();
    void displayWarning(const QStringList& names);
    QList<int> selectedRows(const QTableView* table) const;
    QString text(const char* key) const;

    DropShelfHooks hooks_;
    QWidget* localPool_ = nullptr;
    WLPoolTableView* localTable_ = nullptr;
    QStandardItemModel* localModel_ = nullptr;
    QStringList localData_;
    QWidget* remotePool_ = nullptr;
    WLPoolTableView* remoteTable_ = nullptr;
    QStandardItemModel* remoteModel_ = nullptr;
    std::vector<BrowserItem> remoteData_;
    std::vector<QWidget*> shown_;
    QStringList cachedLocal_;
    std::vector<BrowserItem> cachedRemote_;
};

}  // namespace macsorvel
