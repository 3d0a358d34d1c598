#pragma once
// What the browser's list shows: one entry per item of a peer folder, and the listing as a
// sortable table model with its columns, their titles, row height and text size, and the
// name editing that renames an item.

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>
#include <vector>

#include "app/browser/browser_widgets.hpp"

namespace macsorvel {

// One entry of a peer folder as the list shows it.
struct BrowserItem {
    QString filename;
    QString fullPath;
    bool isDirectory = false;
    qint64 size = 0;              // bytes; folders show "--"
    qint64 modificationDate = 0;  // Unix seconds; 0: no date
    qint64 creationDate = 0;      // Unix seconds; 0: no date
};

// The view settings the browser window reads and follows.
namespace view_keys {
inline constexpr const char* kColumnOrder = "column_order";
inline constexpr const char* kIconSize = "icon_size";
inline constexpr const char* kListModeTextSize = "list_mode_text_size";
inline constexpr const char* kShowStatusBarInSimpleView = "show_status_bar_in_simple_view";
inline constexpr const char* kSidebarWidth = "sidebar_width";
inline constexpr const char* kShowsDateModified = "shows_date_modified_column";
inline constexpr const char* kShowsDateCreated = "shows_date_created_column";
inline constexpr const char* kShowsSize = "shows_size_column";
inline constexpr const char* kShowsKind = "shows_kind_column";
inline constexpr const char* kMainWindowFrame = "main_window_frame";  // x, y, width, height
inline constexpr const char* kKeepMiniPanelOnTop = "keepMiniPanelOnTop";  // the mini panel floats
}  // namespace view_keys

// The listing as a sortable table, one column per identifier: "name_column",
// "date_modified_column", "date_created_column", "size_column", "kind_column".
class RemoteListingModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, DateModified, DateCreated, Size, Kind, ColumnCount };
    static QString columnIdentifier(int column);
    static int columnWithIdentifier(const QString& identifier);  // -1 when unknown
    // The column flag default that shows or hides a column ("" for the name column).
    static QString visibilityKey(int column);

    using QAbstractTableModel::QAbstractTableModel;
    void setItems(std::vector<BrowserItem> items);
    const std::vector<BrowserItem>& items() const { return items_; }
    const BrowserItem* itemAt(int row) const;
    QStringList filenames() const;
    int rowWithPath(const QString& fullPath) const;  // -1 when none

    // Row height in pixels and the list's text size in points.
    void setRowHeight(int height);
    int rowHeight() const { return rowHeight_; }
    void setTextSize(double points);
    double textSize() const { return textSize_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Rows can be dragged: a press on a row and a move start a drag and never sweep a
    // selection (the view's drag start also ends its press once the drag is over). Names can
    // be edited once a filename setter is installed.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The column titles, once translated.
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;
    void sort(int column, Qt::SortOrder order) override;

    // Names can be edited once a setter is installed. An edited name goes to the setter, which
    // answers whether it takes it (then the row shows the new name at once; it gives the name
    // to the peer and has the listing read again).
    using FilenameSetter = std::function<bool(const BrowserItem& item, const QString& newName)>;
    void setFilenameSetter(FilenameSetter setter) { filenameSetter_ = std::move(setter); }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    // The listed item at fullPath shown with another name (its full path following); false
    // when no such item is listed.
    bool setFilenameLocally(const QString& fullPath, const QString& newName);
    // The item's path once it is called `newName` (its last component replaced).
    static QString pathWithFilename(const BrowserItem& item, const QString& newName);

private:
    std::vector<BrowserItem> items_;
    QStringList headerTitles_;
    FilenameSetter filenameSetter_;
    int sortColumn_ = Name;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    int rowHeight_ = 16;
    double textSize_ = 12.0;
    WLFileSizeFormatter sizes_;
};

}  // namespace macsorvel
