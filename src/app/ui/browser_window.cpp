/*
 * Shows a remote folder as a sortable list, with a sidebar, a path bar and history buttons around
 * it. navigation_ holds the current path: the sidebar, the path bar and a double-clicked folder
 * set it there, and Back and Forward step through its history. When it asks for a listing,
 * onListingRequested() empties and disables the list, and showListing() fills it again once the
 * answer is accepted. RemoteListingModel keeps the items in display order, so a row number is an
 * index into items_ until the next sort. Opening files and making folders leave the window as
 * signals.
 */
#include "app/ui/browser_window.hpp"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace macsorvel {

// The ids stand in column order, as do the titles in headerData(); a number outside the range
// gives a null string.
QString RemoteListingModel::columnIdentifier(int column) {
    static const char* const kIds[] = {"name_column", "size_column", "date_column", "kind_column"};
    return column >= 0 && column < ColumnCount ? QString(kIds[column]) : QString();
}

void RemoteListingModel::setItems(std::vector<BrowserItem> items) {
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
    // The last chosen column and order are applied again, so a new listing keeps the user's
    // sorting. This runs after the reset has ended because sort() sends layout signals of its own.
    sort(sortColumn_, sortOrder_);
}

// The pointer leads into items_: setItems() ends its life, and after a sort() it shows whichever
// item has moved to that place. A row outside the list, such as the -1 of an invalid index, gives
// null.
const BrowserItem* RemoteListingModel::itemAt(int row) const {
    return row >= 0 && row < static_cast<int>(items_.size()) ? &items_[row] : nullptr;
}

QStringList RemoteListingModel::filenames() const {
    QStringList out;
    out.reserve(static_cast<int>(items_.size()));
    for (const auto& i : items_) out << i.filename;
    return out;
}

int RemoteListingModel::rowWithPath(const QString& fullPath) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].fullPath == fullPath) return static_cast<int>(i);
    return -1;
}

int RemoteListingModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is an item, and items have no children.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}
int RemoteListingModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant RemoteListingModel::data(const QModelIndex& index, int role) const {
    const BrowserItem* item = itemAt(index.row());
    if (!item) return {};
    if (role == Qt::DecorationRole && index.column() == Name) {
        // Being static, the icons are fetched on the first call and kept, even if the style
        // changes later.
        static const QIcon folder = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
        static const QIcon file = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
        return item->isDirectory ? folder : file;
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case Name: return item->filename;
    // A folder shows "--", but sorting by size still compares its size field.
    case Size: return item->isDirectory ? QString("--") : sizes_.stringForObjectValue(QVariant(item->size));
    case Date: return QDateTime::fromSecsSinceEpoch(item->modificationDate).toString("yyyy-MM-dd HH:mm");
    case Kind: return item->isDirectory ? QString("Folder") : QString("Document");
    default: return {};
    }
}

QVariant RemoteListingModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kTitles[] = {"Name", "Size", "Date Modified", "Kind"};
    return section >= 0 && section < ColumnCount ? QString(kTitles[section]) : QVariant();
}

void RemoteListingModel::sort(int column, Qt::SortOrder order) {
    sortColumn_ = column;
    sortOrder_ = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    auto less = [column](const BrowserItem& a, const BrowserItem& b) {
        switch (column) {
        case Size: return a.size < b.size;
        case Date: return a.modificationDate < b.modificationDate;
        // true counts as greater than false, so ascending order puts folders first.
        case Kind: return a.isDirectory > b.isDirectory;
        default: return QString::compare(a.filename, b.filename, Qt::CaseInsensitive) < 0;
        }
    };
    // Descending swaps the arguments instead of reversing the result, so equal items keep their
    // earlier order both ways. Sorting by name and then by kind thus gives folders and files each
    // in name order.
    if (order == Qt::AscendingOrder)
        std::stable_sort(items_.begin(), items_.end(), less);
    else
        std::stable_sort(items_.begin(), items_.end(), [&](const BrowserItem& a, const BrowserItem& b) { return less(b, a); });
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

BrowserWindow::BrowserWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("_MainWindow");
    setWindowTitle("Browser");
    auto* toolbar = addToolBar("Toolbar");
    toolbar->setObjectName("_Toolbar");
    toolbar->setMovable(false);
    back_ = toolbar->addAction(style()->standardIcon(QStyle::SP_ArrowBack), "Back", [this] { navigation_.undo(); });
    forward_ = toolbar->addAction(style()->standardIcon(QStyle::SP_ArrowForward), "Forward", [this] { navigation_.redo(); });
    newFolder_ = toolbar->addAction(style()->standardIcon(QStyle::SP_FileDialogNewFolder), "New Folder", this,
                                    &BrowserWindow::newFolderRequested);
    auto* spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    drawer_ = toolbar->addAction("Dock Mode");
    drawer_->setCheckable(true);

    back_->setObjectName("Back");
    forward_->setObjectName("Forward");
    newFolder_->setObjectName("New Folder");
    drawer_->setObjectName("Dock Mode");

    auto* splitter = new QSplitter(this);
    splitter->setObjectName("_AdvancedView");
    sidebar_ = new QTreeWidget(splitter);
    sidebar_->setObjectName("_SidebarOutlineView");
    sidebar_->setHeaderHidden(true);
    devices_ = new QTreeWidgetItem(sidebar_, QStringList{"DEVICES"});
    placesGroup_ = new QTreeWidgetItem(sidebar_, QStringList{"PLACES"});
    for (auto* g : {devices_, placesGroup_}) {
        // The group headings cannot be selected. They carry no path either, so the click handler
        // below passes over them.
        g->setFlags(Qt::ItemIsEnabled);
        g->setExpanded(true);
    }
    connect(sidebar_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        const QString path = item->data(0, Qt::UserRole).toString();
        if (!path.isEmpty()) {
            navigation_.setPath(path, true);
            pathBar_->setPath(path);
        }
    });

    auto* right = new QWidget(splitter);
    auto* layout = new QVBoxLayout(right);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    listView_ = new WLOutlineView(right);
    listView_->setObjectName("_ListView");
    listView_->setRootIsDecorated(false);
    // The view does not own its delegate; listView_ deletes it as its parent.
    listView_->setItemDelegateForColumn(RemoteListingModel::Name, new WLHybridTableViewCell(listView_));
    listView_->setModel(&listing_);
    listView_->setSortingEnabled(true);
    // This reaches RemoteListingModel::sort(), so name order is already stored when the first
    // listing comes.
    listView_->sortByColumn(RemoteListingModel::Name, Qt::AscendingOrder);
    listView_->header()->resizeSection(RemoteListingModel::Name, 240);
    layout->addWidget(listView_, 1);
    pathBar_ = new WLPathControl(right);
    pathBar_->setFixedHeight(22);
    // The bar's named images from the desktop style; the cell caps have none and draw nothing.
    pathBar_->setImageLookup([this](const QString& name) -> QPixmap {
        if (name == "Hard Disk") return style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(16, 16);
        if (name == "Generic Folder") return style()->standardIcon(QStyle::SP_DirIcon).pixmap(16, 16);
        if (name == "miniarror") return style()->standardIcon(QStyle::SP_ArrowRight).pixmap(8, 8);
        return {};
    });
    layout->addWidget(pathBar_);
    // The order gives the indexes: the sidebar is 0 and the right pane 1, which alone is given a
    // stretch factor here and so takes the extra width.
    splitter->addWidget(sidebar_);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({160, 520});
    setCentralWidget(splitter);
    status_ = new QLabel(this);
    status_->setObjectName("_StatusTextField1");
    status2_ = new QLabel(this);
    status2_->setObjectName("_StatusTextField2");
    statusBar()->addWidget(status_, 1);
    statusBar()->addWidget(status2_);

    // The path bar and the browser follow each other.
    connect(pathBar_, &WLPathControl::pathChanged, this, [this](const QString& p) {
        // onListingRequested() sets the bar from navigation_, so this test keeps that change from
        // coming back as a new request.
        if (p != navigation_.path()) navigation_.setPath(p, true);
    });
    connect(&navigation_, &BrowserNavigation::listingRequested, this, &BrowserWindow::onListingRequested);
    connect(&navigation_, &BrowserNavigation::historyChanged, this, &BrowserWindow::updateHistoryButtons);
    connect(listView_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        const BrowserItem* item = listing_.itemAt(index.row());
        if (!item) return;
        if (item->isDirectory) {
            navigation_.setPath(item->fullPath, true);
            pathBar_->setPath(item->fullPath);
        } else {
            // A file is not opened here; a copy of its item goes out as a list of one.
            emit openRequested({*item});
        }
    });
    updateHistoryButtons();
    resize(720, 440);
}

void BrowserWindow::updateHistoryButtons() {
    back_->setEnabled(navigation_.canUndo());
    forward_->setEnabled(navigation_.canRedo());
}

void BrowserWindow::onListingRequested() {
    listing_.setItems({});
    // Needed for Back and Forward, which change the path without touching the bar.
    pathBar_->setPath(navigation_.path());
    // Input waits for the answer so that no action hits the folder being left.
    listView_->setEnabled(false);
    status_->setText("Loading…");
}

bool BrowserWindow::showListing(const QString& objectPath, std::vector<BrowserItem> items, qint64 freeSpace) {
    // navigation_ decides whether this answer is accepted. If it refuses, nothing here changes,
    // and a list that is waiting stays disabled.
    if (!navigation_.takeResult(objectPath)) return false;
    listView_->setEnabled(true);
    // Counted before the move below, which leaves items without dependable contents.
    const int count = static_cast<int>(items.size());
    listing_.setItems(std::move(items));
    status_->setText(QStringLiteral("%1 items, %2 available")
                         .arg(count)
                         .arg(WLFileSizeFormatter().stringForObjectValue(QVariant(freeSpace))));
    return true;
}

void BrowserWindow::setDevices(const QStringList& volumePaths) {
    // takeChildren() hands the children over to the caller, so they must be deleted here; the
    // heading itself stays.
    qDeleteAll(devices_->takeChildren());
    for (const QString& v : volumePaths) {
        auto* item = new QTreeWidgetItem(devices_, QStringList{v});
        item->setIcon(0, style()->standardIcon(QStyle::SP_DriveHDIcon));
        item->setData(0, Qt::UserRole, v);
    }
}

void BrowserWindow::setPlaces(std::vector<std::unique_ptr<WLRemoteShortCut>> places) {
    qDeleteAll(placesGroup_->takeChildren());
    places_ = std::move(places);
    for (const auto& p : places_) {
        // The tree items take label and path as strings, so they keep no pointer into places_.
        auto* item = new QTreeWidgetItem(placesGroup_, QStringList{p->stringValue()});
        item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
        item->setData(0, Qt::UserRole, p->filePath());
    }
}

std::vector<BrowserItem> BrowserWindow::selectedItems() const {
    std::vector<BrowserItem> out;
    // Only rows selected in every column count. The items are copied, so the result outlives a new
    // listing.
    for (const QModelIndex& i : listView_->selectionModel()->selectedRows())
        if (const BrowserItem* item = listing_.itemAt(i.row())) out.push_back(*item);
    return out;
}

}  // namespace macsorvel
