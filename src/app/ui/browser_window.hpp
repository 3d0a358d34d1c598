#pragma once
// The browser of the peer computer: toolbar (back, forward, new folder, drop shelf), a sidebar
// of the peer's drives and places, the file list with its columns, the path bar and a status
// line. The window shows what it is given and reports what the user asks for; the controller
// talks to the daemon.

#include <QAbstractTableModel>
#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QTreeWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/ui/browser_navigation.hpp"
#include "app/ui/browser_widgets.hpp"
#include "app/ui/path_control.hpp"

namespace macsorvel {

// One entry of a peer folder as the list shows it.
struct BrowserItem {
    QString filename;
    QString fullPath;
    bool isDirectory = false;
    qint64 size = 0;           // bytes; folders show "--"
    qint64 modificationDate = 0;  // Unix seconds
};

// The listing as a sortable table: "name_column", "size_column", "date_column", "kind_column".
class RemoteListingModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Size, Date, Kind, ColumnCount };
    static QString columnIdentifier(int column);

    using QAbstractTableModel::QAbstractTableModel;
    void setItems(std::vector<BrowserItem> items);
    const std::vector<BrowserItem>& items() const { return items_; }
    const BrowserItem* itemAt(int row) const;
    QStringList filenames() const;
    int rowWithPath(const QString& fullPath) const;  // -1 when none

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

private:
    std::vector<BrowserItem> items_;
    int sortColumn_ = Name;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    WLFileSizeFormatter sizes_;
};

class BrowserWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit BrowserWindow(QWidget* parent = nullptr);

    BrowserNavigation& navigation() { return navigation_; }
    RemoteListingModel& listing() { return listing_; }
    WLPathControl& pathBar() { return *pathBar_; }
    WLOutlineView& listView() { return *listView_; }
    QTreeWidget* sidebar() const { return sidebar_; }
    QTreeView* list() const { return listView_; }
    QLabel* status1() const { return status_; }
    QLabel* status2() const { return status2_; }
    QAction* backAction() const { return back_; }
    QAction* forwardAction() const { return forward_; }
    QAction* newFolderAction() const { return newFolder_; }

    // The peer's drives and standard folders for the sidebar.
    void setDevices(const QStringList& volumePaths);
    void setPlaces(std::vector<std::unique_ptr<WLRemoteShortCut>> places);
    // A listing result for the request answered at objectPath; stale results are dropped.
    // Answers whether the result was shown.
    bool showListing(const QString& objectPath, std::vector<BrowserItem> items, qint64 freeSpace);
    // Whether the list takes mouse input (not while a listing is awaited).
    bool awaitingListing() const { return navigation_.pendingRequest().has_value(); }
    std::vector<BrowserItem> selectedItems() const;

signals:
    void newFolderRequested();
    void openRequested(const std::vector<BrowserItem>& items);

private:
    void onListingRequested();
    void updateHistoryButtons();

    BrowserNavigation navigation_;
    RemoteListingModel listing_;
    WLPathControl* pathBar_ = nullptr;
    WLOutlineView* listView_ = nullptr;
    QTreeWidget* sidebar_ = nullptr;
    QTreeWidgetItem* devices_ = nullptr;
    QTreeWidgetItem* placesGroup_ = nullptr;
    std::vector<std::unique_ptr<WLRemoteShortCut>> places_;
    QLabel* status_ = nullptr;
    QLabel* status2_ = nullptr;
    QAction* back_ = nullptr;
    QAction* forward_ = nullptr;
    QAction* newFolder_ = nullptr;
    QAction* drawer_ = nullptr;
};

}  // namespace macsorvel
