/*
 * Keeps one folder's entries in a vector that is itself held in sorted order, so a table row is
 * simply an index into it. A new listing is sorted by the last chosen column, and data() turns the
 * raw sizes and dates into text only when a view asks. Edits pass through the installed setter
 * first and change the row only if it agrees. Pointers from itemAt() are valid only until the
 * entries are next replaced or sorted.
 */
#include "app/browser/listing_model.hpp"

#include <QApplication>
#include <QDateTime>
#include <QStyle>

#include <algorithm>

namespace macsorvel {

namespace {

// Indexed by the Column enum, as are the flags below and the titles in headerData(); a new or
// moved column has to change in all of them alike.
const char* const kColumnIds[] = {"name_column", "date_modified_column", "date_created_column", "size_column",
                                  "kind_column"};
const char* const kColumnFlags[] = {"", view_keys::kShowsDateModified, view_keys::kShowsDateCreated,
                                    view_keys::kShowsSize, view_keys::kShowsKind};

// Zero stands for a missing date, so an item dated exactly at the start of 1970 UTC shows "--"
// too. Other dates appear in local time.
QString dateText(qint64 seconds) {
    return seconds == 0 ? QStringLiteral("--") : QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy-MM-dd HH:mm");
}

}  // namespace

QString RemoteListingModel::columnIdentifier(int column) {
    return column >= 0 && column < ColumnCount ? QString(kColumnIds[column]) : QString();
}

int RemoteListingModel::columnWithIdentifier(const QString& identifier) {
    for (int c = 0; c < ColumnCount; ++c)
        if (identifier == QLatin1String(kColumnIds[c])) return c;
    return -1;
}

QString RemoteListingModel::visibilityKey(int column) {
    return column >= 0 && column < ColumnCount ? QString(kColumnFlags[column]) : QString();
}

// The reset makes views drop their indexes to the old rows. Sorting comes after it, so a refreshed
// folder keeps the order the user picked.
void RemoteListingModel::setItems(std::vector<BrowserItem> items) {
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
    sort(sortColumn_, sortOrder_);
}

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

void RemoteListingModel::setRowHeight(int height) {
    if (height == rowHeight_) return;
    // The layout signals make attached views lay out their rows again and ask for the new size
    // hint.
    emit layoutAboutToBeChanged();
    rowHeight_ = height;
    emit layoutChanged();
}

// Sizes of zero or less are ignored because a font cannot take them. With no rows there is no
// valid index range to announce, so the signal is left out.
void RemoteListingModel::setTextSize(double points) {
    if (points == textSize_ || points <= 0) return;
    textSize_ = points;
    if (!items_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), {Qt::FontRole});
}

// In a table only the invisible root has rows; a valid parent is a cell and has no children.
int RemoteListingModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}
int RemoteListingModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

Qt::ItemFlags RemoteListingModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid()) return f;
    f |= Qt::ItemIsDragEnabled;
    if (index.column() == Name && filenameSetter_) f |= Qt::ItemIsEditable;
    return f;
}

QVariant RemoteListingModel::data(const QModelIndex& index, int role) const {
    // An invalid index has row -1, which itemAt() answers with null, so it needs no check of its
    // own.
    const BrowserItem* item = itemAt(index.row());
    if (!item) return {};
    switch (role) {
    case Qt::DecorationRole:
        if (index.column() == Name) {
            // The icons are fetched on first use, when the application's style exists, and then
            // shared by all rows; a later style change does not replace them.
            static const QIcon folder = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
            static const QIcon file = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
            return item->isDirectory ? folder : file;
        }
        return {};
    case Qt::SizeHintRole: return QSize(-1, rowHeight_);
    case Qt::FontRole: {
        QFont font = QApplication::font();
        font.setPointSizeF(textSize_);
        return font;
    }
    // Only the display role goes on to the column texts below.
    case Qt::DisplayRole: break;
    case Qt::EditRole: return index.column() == Name ? QVariant(item->filename) : QVariant();
    default: return {};
    }
    switch (index.column()) {
    case Name: return item->filename;
    case DateModified: return dateText(item->modificationDate);
    case DateCreated: return dateText(item->creationDate);
    case Size: return item->isDirectory ? QString("--") : sizes_.stringForObjectValue(QVariant(item->size));
    case Kind: return item->isDirectory ? QString("Folder") : QString("Document");
    default: return {};
    }
}

QVariant RemoteListingModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kTitles[] = {"Name", "Date Modified", "Date Created", "Size", "Kind"};
    if (section < 0 || section >= ColumnCount) return {};
    if (section < headerTitles_.size() && !headerTitles_[section].isEmpty()) return headerTitles_[section];
    return QString(kTitles[section]);
}

// Titles may be set in any sequence: the list is padded with empty strings first, and headerData()
// shows its built-in title for an empty one. Setting only section 3 leaves sections 0 to 2 as
// "Name", "Date Modified" and "Date Created".
bool RemoteListingModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount) return false;
    while (headerTitles_.size() < ColumnCount) headerTitles_ << QString();
    headerTitles_[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

bool RemoteListingModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || index.column() != Name || !filenameSetter_) return false;
    const BrowserItem* item = itemAt(index.row());
    if (!item) return false;
    // The setter may cause the listing to be replaced, which would leave the pointer dangling, so
    // a copy is used. The row is then looked up again by its old path, and the edit fails if that
    // path is no longer listed.
    const BrowserItem before = *item;
    const QString name = value.toString();
    return filenameSetter_(before, name) && setFilenameLocally(before.fullPath, name);
}

// For "/docs/old.txt" named "old.txt", the last 7 characters are cut and "new.txt" gives
// "/docs/new.txt". A path that does not end with the filename comes back unchanged.
QString RemoteListingModel::pathWithFilename(const BrowserItem& item, const QString& newName) {
    return item.fullPath.endsWith(item.filename) ? item.fullPath.chopped(item.filename.size()) + newName : item.fullPath;
}

// The row stays where it is even if the new name belongs elsewhere in the order; the next sort
// moves it.
bool RemoteListingModel::setFilenameLocally(const QString& fullPath, const QString& newName) {
    const int row = rowWithPath(fullPath);
    if (row < 0) return false;
    BrowserItem& renamed = items_[static_cast<size_t>(row)];
    renamed.fullPath = pathWithFilename(renamed, newName);
    renamed.filename = newName;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    return true;
}

void RemoteListingModel::sort(int column, Qt::SortOrder order) {
    // Remembered for setItems(), which sorts each new listing the same way.
    sortColumn_ = column;
    sortOrder_ = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    auto less = [column](const BrowserItem& a, const BrowserItem& b) {
        switch (column) {
        case Size: return a.size < b.size;
        case DateModified: return a.modificationDate < b.modificationDate;
        case DateCreated: return a.creationDate < b.creationDate;
        // True is greater than false, so ascending order puts folders before documents.
        case Kind: return a.isDirectory > b.isDirectory;
        default: return QString::compare(a.filename, b.filename, Qt::CaseInsensitive) < 0;
        }
    };
    // Descending order swaps the arguments instead of negating the result, which would call equal
    // items less than each other and break the sort's ordering rule. Equal items keep their
    // earlier relative order both ways.
    if (order == Qt::AscendingOrder)
        std::stable_sort(items_.begin(), items_.end(), less);
    else
        std::stable_sort(items_.begin(), items_.end(), [&](const BrowserItem& a, const BrowserItem& b) { return less(b, a); });
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace macsorvel
