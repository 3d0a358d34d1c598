/*
 * Keeps two lists, local paths and peer items, and shows each in its own table while it has
 * content. Drops, removals and finished drags change a list first, then rebuild its table whole,
 * so that table row n is always entry n of the list. A drag out leaves its items on the shelf at
 * the start; they go when the drag's end or the delivery of their files confirms it. Downloads and
 * the peer's clipboard are reached through the hooks given to the constructor.
 */
#include "app/browser/drop_shelf.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/browser/browser_navigation.hpp"
#include "app/browser/peer_places.hpp"
#include "app/browser/remote_file_ops.hpp"

namespace macsorvel {

// The table is a drag source only. Something dropped over it goes up to the shelf, which picks the
// pool by the kind of data, not by the table under the pointer.
WLPoolTableView::WLPoolTableView(WLDockSplitView& shelf, bool local, QWidget* parent)
    : WLTableView(parent), shelf_(shelf), local_(local) {
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    setShowGrid(false);
    // The shelf's own remove and copy commands (the window's Delete and Copy keys reach them
    // too while the shelf has the focus). They act on the shelf's items, never on files.
    menuForSelection_ = new QMenu(this);
    QAction* remove = menuForSelection_->addAction("Delete");
    remove->setObjectName("removeSelectedItemFromPool");
    connect(remove, &QAction::triggered, this, [this] {
        // removeSelectedItemFromPool picks its pool by the focused widget, and opening this menu
        // need not have moved the focus here. Without this line, Delete in the local table could
        // act on the remote pool.
        setFocus(Qt::OtherFocusReason);
        shelf_.removeSelectedItemFromPool();
    });
    QAction* copy = menuForSelection_->addAction("Copy");
    copy->setObjectName("copy");
    connect(copy, &QAction::triggered, this, [this] { shelf_.copyFrom(this); });
}

QMimeData* WLPoolTableView::dragData(const QModelIndexList& indexes) {
    QList<int> rows;
    for (const QModelIndex& i : indexes) rows << i.row();
    std::sort(rows.begin(), rows.end());
    // Runs before the data of either kind of drag is made, so items remembered from an earlier
    // drag cannot be removed when this one ends.
    shelf_.beginDrag(local_, rows);
    if (!local_) {
        std::vector<BrowserItem> items;
        for (int r : rows) items.push_back(shelf_.remotePool().at(static_cast<size_t>(r)));
        return shelf_.remoteDragData(items);
    }
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (int r : rows) urls << QUrl::fromLocalFile(shelf_.localPool().at(r));
    data->setUrls(urls);
    return data;
}

WLDockSplitView::WLDockSplitView(DropShelfHooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
    setObjectName("_DockSplitView");
    setAcceptDrops(true);
    if (!hooks_.alert)
        hooks_.alert = [this](const QString& message) {
            QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::Ok, this);
            box.exec();
        };
    localPool_ = makePool(true, localTable_, localModel_);
    remotePool_ = makePool(false, remoteTable_, remoteModel_);
    localPool_->setObjectName("_LocalPool");
    remotePool_->setObjectName("_RemotePool");
    localTable_->setObjectName("_LocalPoolTable");
    remoteTable_->setObjectName("_RemotePoolTable");
}

// Builds one hidden pool and hands its table and model back through the two references. The pool
// is a child of the shelf, the table of the pool and the model of the table, so Qt deletes them
// together.
QWidget* WLDockSplitView::makePool(bool local, WLPoolTableView*& table, QStandardItemModel*& model) {
    auto* pool = new QWidget(this);
    auto* layout = new QVBoxLayout(pool);
    layout->setContentsMargins(0, 0, 0, 0);
    table = new WLPoolTableView(*this, local, pool);
    model = new QStandardItemModel(0, 2, table);
    model->setHorizontalHeaderLabels({"fileIcon", "displayName"});
    table->setModel(model);
    table->setColumnWidth(0, 22);
    table->awakeFromNib([this](const QString& key) { return text(key.toUtf8().constData()); });
    // The table's drags end here: what was moved away leaves the pool.
    table->tableViewDraggedImageEndedAt = [this, local](WLTableView&, const QPoint&, Qt::DropAction operation) {
        dragEnded(local, operation);
    };
    layout->addWidget(table);
    pool->hide();
    return pool;
}

QString WLDockSplitView::text(const char* key) const { return QString::fromStdString(hooks_.strings.lookup(key)); }

void WLDockSplitView::reloadLocal() {
    // Removes the rows but keeps the two columns and their labels. The selection goes with the
    // rows, so selected rows must be read before a reload, not after it.
    localModel_->setRowCount(0);
    QFileIconProvider icons;
    for (const QString& path : localData_) {
        auto* icon = new QStandardItem(icons.icon(QFileInfo(path)), QString());
        auto* name = new QStandardItem(QFileInfo(path).fileName());
        icon->setEditable(false);
        name->setEditable(false);
        localModel_->appendRow({icon, name});
    }
}

void WLDockSplitView::reloadRemote() {
    remoteModel_->setRowCount(0);
    for (const BrowserItem& item : remoteData_) {
        static const QIcon folder(QPixmap::fromImage(namedImage("Generic Folder - Dock")));
        const QIcon image = item.isDirectory ? folder : style()->standardIcon(QStyle::SP_FileIcon);
        auto* icon = new QStandardItem(image, QString());
        auto* name = new QStandardItem(item.filename);
        icon->setEditable(false);
        name->setEditable(false);
        remoteModel_->appendRow({icon, name});
    }
}

// A pool already on show keeps its place. Otherwise the order of shown_ is the order on screen,
// and whichever pool gets content first, two pools end up as {remote, local}.
void WLDockSplitView::showPool(QWidget* pool) {
    if (std::find(shown_.begin(), shown_.end(), pool) != shown_.end()) return;
    // The local pool goes last; the remote pool is put below (in front of) a shown pool, so
    // it lies on top.
    if (pool == remotePool_)
        shown_.insert(shown_.begin(), pool);
    else
        shown_.push_back(pool);
    pool->show();
    adjustSubviews();
}

// Emptiness is read from the lists, not the tables, so callers change the list first. When the
// last pool goes, the repaint asked for by adjustSubviews brings the drop hint back.
void WLDockSplitView::hideIfEmpty() {
    bool changed = false;
    for (auto [pool, empty] : {std::pair{localPool_, localData_.isEmpty()}, std::pair{remotePool_, remoteData_.empty()}}) {
        auto it = std::find(shown_.begin(), shown_.end(), pool);
        if (empty && it != shown_.end()) {
            shown_.erase(it);
            pool->hide();
            changed = true;
        }
    }
    if (changed) adjustSubviews();
}

void WLDockSplitView::displayWarning(const QStringList& names) {
    for (const QString& name : names)
        hooks_.alert(QString::fromStdString(hooks_.strings.format("%@ already exist.", {name.toStdString()})));
}

// Paths are compared as plain strings against the pool as it grows: adding {a, a} to an empty pool
// stores a once and warns once. The warning comes last because the default alert blocks until it
// is closed.
void WLDockSplitView::addLocalFiles(const QStringList& paths) {
    QStringList duplicates;
    for (const QString& p : paths) {
        if (localData_.contains(p)) {
            duplicates << QFileInfo(p).fileName();
        } else {
            localData_ << p;
        }
    }
    showPool(localPool_);
    reloadLocal();
    displayWarning(duplicates);
}

void WLDockSplitView::addRemoteItems(const std::vector<BrowserItem>& items) {
    QStringList duplicates;
    for (const BrowserItem& item : items) {
        // The same item is the same full path.
        const bool known = std::any_of(remoteData_.begin(), remoteData_.end(),
                                       [&](const BrowserItem& i) { return i.fullPath == item.fullPath; });
        if (known)
            duplicates << item.filename;
        else
            remoteData_.push_back(item);
    }
    showPool(remotePool_);
    reloadRemote();
    displayWarning(duplicates);
}

void WLDockSplitView::removeFilesFromLocalPool(const QStringList& paths) {
    for (const QString& p : paths) localData_.removeAll(p);
    reloadLocal();
    hideIfEmpty();
}

void WLDockSplitView::clearLocalPool() {
    localData_.clear();
    reloadLocal();
    hideIfEmpty();
}

void WLDockSplitView::clearRemotePool() {
    remoteData_.clear();
    reloadRemote();
    hideIfEmpty();
}

QList<int> WLDockSplitView::selectedRows(const QTableView* table) const {
    QList<int> rows;
    for (const QModelIndex& i : table->selectionModel()->selectedRows()) rows << i.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void WLDockSplitView::removeSelectedItemFromPool() {
    // Focus anywhere but on the local table, or no window at all, selects the remote pool.
    const bool local = window() && window()->focusWidget() == localTable_;
    const QList<int> rows = selectedRows(local ? localTable_ : remoteTable_);
    // From the last row back, so the earlier indexes stay valid.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (local && *it < localData_.size())
            localData_.removeAt(*it);
        else if (!local && *it < static_cast<int>(remoteData_.size()))
            remoteData_.erase(remoteData_.begin() + *it);
    }
    local ? reloadLocal() : reloadRemote();
    hideIfEmpty();
}

void WLDockSplitView::copy() { copyFrom(window() ? window()->focusWidget() : nullptr); }

void WLDockSplitView::copyFrom(const QWidget* firstResponder) {
    if (firstResponder == localTable_) {
        QList<QUrl> urls;
        for (int r : selectedRows(localTable_))
            if (r < localData_.size()) urls << QUrl::fromLocalFile(localData_.at(r));
        if (urls.isEmpty()) return;
        auto* data = new QMimeData;
        data->setUrls(urls);
        QApplication::clipboard()->setMimeData(data);
    } else if (firstResponder == remoteTable_) {
        std::vector<BrowserItem> items;
        for (int r : selectedRows(remoteTable_))
            if (r < static_cast<int>(remoteData_.size())) items.push_back(remoteData_[static_cast<size_t>(r)]);
        if (!items.empty() && hooks_.buildClipboardFileData) hooks_.buildClipboardFileData(items);
    }
}

bool WLDockSplitView::acceptsDrag(const QMimeData* data) {
    if (!data) return false;
    // Peer items of this process's drags are looked at first: their file list is made by a
    // download.
    if (isOwnRemoteItems(data)) return true;
    if (data->hasUrls())
        for (const QUrl& u : data->urls())
            if (u.isLocalFile()) return true;
    return false;
}

bool WLDockSplitView::performDrop(const QMimeData* data) {
    // Peer items are tried before URLs for the same reason as in acceptsDrag: reading their file
    // list would start the download.
    if (auto items = remoteItemsFrom(data)) {
        addRemoteItems(*items);
        return true;
    }
    // Own peer items that did not decode are not looked at further.
    if (isOwnRemoteItems(data)) return true;
    QStringList paths;
    if (data && data->hasUrls())
        for (const QUrl& u : data->urls())
            if (u.isLocalFile()) paths << u.toLocalFile();
    // An empty list is stopped here, because addLocalFiles shows its pool even when nothing was
    // added.
    if (!paths.isEmpty()) addLocalFiles(paths);
    return true;
}

// Paths are kept rather than row numbers, since the pool may change during the drag. For peer
// items the cache stays empty, so dragEnded removes none of them unless namesOfPromisedFiles has
// filled it.
void WLDockSplitView::beginDrag(bool local, const QList<int>& rows) {
    cachedLocal_.clear();
    cachedRemote_.clear();
    if (!local) return;
    for (int r : rows)
        if (r >= 0 && r < localData_.size()) cachedLocal_ << localData_.at(r);
}

QStringList WLDockSplitView::namesOfPromisedFiles(const QUrl& destination, const QList<int>& rows) {
    if (!destination.isLocalFile()) return {};
    std::vector<BrowserItem> items;
    QStringList names;
    // If a/x.txt and b/x.txt are both dragged, only the first is promised, as both would land on
    // the same local name. A skipped item is not cached and so stays on the shelf.
    for (int r : rows) {
        if (r < 0 || r >= static_cast<int>(remoteData_.size())) continue;
        const BrowserItem& item = remoteData_[static_cast<size_t>(r)];
        // A name chosen by the peer becomes a local file name only when it is one component.
        if (!isSafeLocalName(item.filename) || names.contains(item.filename)) continue;
        items.push_back(item);
        names << item.filename;
    }
    if (items.empty()) return {};
    cachedRemote_ = items;
    const QString folder = destination.toLocalFile();
    // The timer holds its own copies because dragEnded may clear cachedRemote_ within the delay.
    // The shelf is the context object, so the call is dropped if the shelf is destroyed first.
    QTimer::singleShot(kPromiseDelayMs, this, [this, folder, items] {
        if (hooks_.deferDownloadPromisedFile) hooks_.deferDownloadPromisedFile(folder, items);
    });
    return names;
}

void WLDockSplitView::dragEnded(bool local, Qt::DropAction operation) {
    // An ignored drag leaves the items on the shelf; a copy takes them off as much as a move does.
    if (operation != Qt::IgnoreAction) {
        if (local) {
            for (const QString& p : cachedLocal_) localData_.removeAll(p);
            reloadLocal();
        } else {
            for (const BrowserItem& c : cachedRemote_)
                std::erase_if(remoteData_, [&](const BrowserItem& i) { return i.fullPath == c.fullPath; });
            reloadRemote();
        }
        hideIfEmpty();
    }
    cachedLocal_.clear();
    cachedRemote_.clear();
}

QMimeData* WLDockSplitView::remoteDragData(const std::vector<BrowserItem>& items) {
    if (!hooks_.remoteDragData) return remoteItemsMimeData(items);
    // The callback may run after the shelf is gone, hence the guarded pointer, and after dragEnded
    // has cleared the caches, hence its own copy of the items. An empty URL list means nothing was
    // delivered and leaves the pool as it is.
    return hooks_.remoteDragData(items, [self = QPointer<WLDockSplitView>(this), items](const QList<QUrl>& urls) {
        if (!self || urls.isEmpty()) return;
        for (const BrowserItem& c : items)
            std::erase_if(self->remoteData_, [&](const BrowserItem& i) { return i.fullPath == c.fullPath; });
        self->reloadRemote();
        self->hideIfEmpty();
    });
}

void WLDockSplitView::adjustSubviews() {
    const double W = width();
    const double H = height();
    if (shown_.size() == 2) {
        // With H = 220, h is 100: the first pool spans 0 to 100, the second 120 to 220, and the
        // divider takes the 20 between. toAlignedRect rounds outward to whole pixels, and the
        // inset of 1 leaves room for the frame that paintEvent draws.
        const double h = (H - kDividerThickness) * 0.5;
        shown_[0]->setGeometry(QRectF(0, 0, W, h).toAlignedRect().adjusted(1, 1, -1, -1));
        shown_[1]->setGeometry(QRectF(0, h + kDividerThickness, W, h).toAlignedRect().adjusted(1, 1, -1, -1));
    } else if (shown_.size() == 1) {
        shown_[0]->setGeometry(rect().adjusted(1, 1, -1, -1));
    }
    update();
}

void WLDockSplitView::resizeEvent(QResizeEvent*) { adjustSubviews(); }

void WLDockSplitView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!shown_.empty()) {
        p.setPen(Qt::gray);
        // A pool at (1, 1) sized 198 by 98 gives a frame at (0, 0) sized 199 by 99. drawRect puts
        // its right and bottom lines at 199 and 99, just outside the pool, which would otherwise
        // paint over them.
        for (QWidget* pool : shown_) p.drawRect(pool->geometry().adjusted(-1, -1, 0, 0));
        return;
    }
    // The drop hint: an image centred, the text 12 points below it.
    static const QPixmap image = QPixmap::fromImage(namedImage("drophere"));
    const QSizeF size = image.deviceIndependentSize();
    const double x = (width() - size.width()) * 0.5;
    const double y = (height() - size.height()) * 0.5;
    p.drawPixmap(QPointF(x, y), image);
    QFont font = p.font();
    font.setBold(true);
    font.setPointSize(16);
    p.setFont(font);
    p.setPen(Qt::gray);
    // In a shelf 200 high with an image 80 high, y is 60 and the text starts at 152, with 48 left.
    // In a low shelf the rest could be negative, so it is held at 0.
    const double top = y + size.height() + 12;
    p.drawText(QRectF(0, top, width(), std::max(0.0, height() - top)), Qt::AlignHCenter | Qt::AlignTop,
               text("Drop files here"));
}

void WLDockSplitView::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptsDrag(event->mimeData())) {
        // Reports a copy whatever the source proposed, so a program offering a move is not told
        // that its originals were moved away.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void WLDockSplitView::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptsDrag(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void WLDockSplitView::dropEvent(QDropEvent* event) {
    performDrop(event->mimeData());
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

}  // namespace macsorvel
