#pragma once
// The browser of the peer computer: toolbar (back, forward, new folder, drop shelf), a sidebar
// of the peer's drives and places, the file list with its columns, the path bar, a status
// line and the drawer that holds the drop shelf. With the toolbar shown the window is the
// advanced view (sidebar beside the simple view); with it hidden, the simple view alone.
//
// The window shows what it is given and reports what the user asks for: listings are asked
// for through the listing fetcher the controller installs, and their results come back
// through showListing() or showListingError().

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QSplitter>
#include <QToolBar>
#include <QTreeWidget>
#include <QWidgetAction>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/browser/browser_navigation.hpp"
#include "app/browser/browser_toolbar.hpp"
#include "app/browser/browser_widgets.hpp"
#include "app/browser/listing_model.hpp"
#include "app/browser/path_control.hpp"
#include "desktop/localization.hpp"
#include "model/remote_item.hpp"

namespace macsorvel {

class UserDefaultsController;

class BrowserWindow : public QMainWindow, public WLToolbarDelegate {
    Q_OBJECT
public:
    static constexpr int kStatusBarHeight = 22;
    static constexpr int kSidebarMinWidth = 200;  // also the least room kept right of the divider
    static constexpr int kDrawerWidth = 200;

    explicit BrowserWindow(QWidget* parent = nullptr);

    // ---- The current place and the selection ----
    QString path() const { return navigation_.path(); }
    // Moves to p; refused for "" and while the path-change guard says a transfer panel shows.
    void setPath(const QString& p);
    // Moves to p (the same path again reloads only when reloadColumn is set).
    void setPath(const QString& p, bool reloadColumn);
    void goBack();
    void goForward();
    // Asks again for the current folder.
    void refresh() { delayReloadContents(); }
    void delayReloadContents();
    const std::vector<BrowserItem>& directoryContents() const { return listing_.items(); }
    std::vector<BrowserItem> selectedItems() const;
    // Row of the listed item with that full path; -1 when none.
    int outlineViewRowWithPath(const QString& fullPath) const { return listing_.rowWithPath(fullPath); }

    // Answers true while a path change must wait (a progress or overwrite panel shows).
    void setPathChangeGuard(std::function<bool()> blocked) { pathChangeBlocked_ = std::move(blocked); }
    // Sends a listing request for path answered at objectPath; false when nothing was sent
    // (the daemon is not connected).
    using ListingFetcher = std::function<bool(const QString& path, const QString& objectPath)>;
    void setListingFetcher(ListingFetcher fetch) { fetchListing_ = std::move(fetch); }
    // A listing result for the request answered at objectPath; stale results are dropped.
    // Answers whether the result was taken.
    bool showListing(const QString& objectPath, std::vector<BrowserItem> items, qint64 freeSpace);
    bool showListingError(const QString& objectPath, const QString& message);
    // A listing the peer could give only in part: its items are shown and the message (which
    // says how many entries are missing) is reported through listingIncomplete.
    bool showIncompleteListing(const QString& objectPath, std::vector<BrowserItem> items, qint64 freeSpace,
                               const QString& message);
    // The list ignores the mouse only while a listing request is outstanding.
    bool awaitingListing() const { return navigation_.pendingRequest().has_value(); }
    bool ignoresMouseEvents() const { return !listView_->isEnabled(); }

    // ---- Texts ----
    // Translates the sidebar's group titles, the toolbar's labels and the status bar's
    // patterns, and keeps the lookup for the texts set later.
    void localize(Localizer localize);
    // The status bar: "%{value1}@ of %{value2}@ selected, %{value3}@ available" (selected
    // count, item count, free space) and "Total %{value1}@ items, %{value2}@ available".
    void updateStatusBar();
    qint64 freeSpaceOfCurrentVolume() const { return freeSpace_; }
    void setFreeSpaceOfCurrentVolume(qint64 bytes);

    // ---- Settings ----
    // Restores column order and widths, the column flags, row height, text size, status bar
    // and sidebar width from the defaults, then follows their changes.
    void attachDefaults(UserDefaultsController* defaults);
    // Column order and widths, the sidebar width and the window's frame, written at quit.
    // The frame is saved as it is with the drawer shut: the drawer is not reopened at start.
    void saveViewState();
    // `frame` moved (and, when larger, cut) into `available`, with room around it for the
    // window manager's `margins` (title bar, borders).
    static QRect keepFrameOnScreen(QRect frame, const QRect& available, const QMargins& margins = {});

    // ---- Views ----
    bool isToolbarShown() const { return toolbarShown_; }
    bool isAdvancedView() const { return toolbarShown_; }
    void toggleToolbarShown();
    bool isStatusBarShown() const { return statusBarShown_; }
    void showStatusBar();
    void hideStatusBar();
    void toggleStatusBar();
    bool isPathBarShown() const { return pathBarShown_; }
    void togglePathBar();
    bool isDrawerOpened() const { return drawerOpened_; }
    void setIsDrawerOpened(bool open);
    void toggleDrawer() { setIsDrawerOpened(!drawerOpened_); }
    QDockWidget* drawer() const { return drawer_; }
    // The drawer's content (the drop shelf); the window takes ownership.
    void setDrawerContent(QWidget* content);
    QWidget* contentViewHolder() const { return contentViewHolder_; }
    QWidget* simpleView() const { return simpleView_; }
    QSplitter* advancedView() const { return advancedView_; }
    QWidget* browserViewHolder() const { return browserViewHolder_; }
    // The split view's divider bounds for a split view this wide.
    static int constrainDivider(int proposed, int splitWidth);

    // ---- Columns ----
    // Every column identifier in the user's order, shown or not; "name_column" first.
    QStringList listViewColumns() const { return listViewColumns_; }
    // The shown columns from left to right.
    QStringList visibleColumns() const;
    int tableColumnWithIdentifier(const QString& identifier) const;  // -1 when none
    void setVisible(bool visible, const QString& identifier);
    int rowHeight() const { return listing_.rowHeight(); }

    // ---- Sidebar ----
    void setDevices(const QStringList& volumePaths);
    // The peer's drives, each shown by its path with the image of its type.
    void setDevices(const std::vector<zem::ZEMVolumeInfo>& volumes);
    void setPlaces(std::vector<std::unique_ptr<WLRemoteShortCut>> places);
    const std::vector<std::unique_ptr<WLRemoteShortCut>>& places() const { return places_; }
    // The peer's desktop picture: the desktop button and the desktop place show it; a null
    // image shows the place's default picture.
    void setDesktopPicture(const QImage& picture);
    const QImage& desktopPicture() const { return desktopPicture_; }
    // The peer's paths use backslashes: path bar and listed items follow.
    void setWindowsStyle(bool windowsStyle);
    bool windowsStyle() const { return windowsStyle_; }
    void unselectSidebarItemIfNeeded();
    QString selectedSidebarPath() const;
    // "Remote Computer: Mac ann" from the peer's OS byte and login name.
    void setRemoteComputer(const QString& loginName, uint8_t remoteOSVersion, const StringsTable* strings = nullptr);
    QString remoteComputerName() const { return remoteComputerName_; }
    QString tooltipOfRemoteComputer() const { return remoteComputerTooltip_; }
    // The browser lists folders; it has no column view (whose selection is only kept).
    static constexpr bool isListMode() { return true; }
    static constexpr bool isColumnMode() { return false; }
    QList<QList<int>> selectionIndexPathsInColumnView() const { return columnViewSelection_; }
    void setSelectionIndexPathsInColumnView(QList<QList<int>> paths) { columnViewSelection_ = std::move(paths); }
    WLDesktopButton* desktopButton() const { return desktopButton_; }

    BrowserNavigation& navigation() { return navigation_; }
    RemoteListingModel& listing() { return listing_; }
    WLPathControl& pathBar() { return *pathBar_; }
    WLOutlineView& listView() { return *listView_; }
    QTreeWidget* sidebar() const { return sidebar_; }
    QTreeView* list() const { return listView_; }
    WLToolbar* toolbar() const { return toolbar_; }
    QLabel* status1() const { return status_; }
    QLabel* status2() const { return status2_; }
    QAction* backAction() const { return back_; }
    QAction* forwardAction() const { return forward_; }
    QAction* newFolderAction() const { return newFolder_; }
    QAction* dockModeAction() const { return dockMode_; }

    // ---- The toolbar's items ("navigation", "new folder", "dock mode") ----
    QAction* toolbarItemForIdentifier(WLToolbar* toolbar, const QString& identifier,
                                      bool willBeInsertedIntoToolbar) override;
    QStringList toolbarDefaultItemIdentifiers(WLToolbar* toolbar) const override;
    QStringList toolbarAllowedItemIdentifiers(WLToolbar* toolbar) const override;

signals:
    void newFolderRequested();
    void openRequested(const std::vector<BrowserItem>& items);
    void selectionChanged();
    // The current path changed (before its listing arrives).
    void pathChanged(const QString& path);
    // The awaited listing failed with the daemon's message "part:part:...".
    void listingFailed(const QString& message);
    // The awaited listing of path arrived and is shown.
    void listingShown(const QString& path);
    // The listing shown lacks entries the peer could not list; the daemon's message "part:part".
    void listingIncomplete(const QString& message);
    // The zoom button: the controller switches to the mini panel.
    void zoomRequested();
    // The user closed the window.
    void windowWillClose();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildToolbar();
    void buildViews();
    void installViewRegardToToolbarVisibility();
    void onListingRequested(const BrowserNavigation::ListingRequest& req);
    void updateHistoryButtons();
    void applyColumnOrder();
    void onColumnMoved(int logical);
    void onDefaultChanged(const QString& key);
    void applyRowHeight();
    void applyTextSize();
    QIcon placeIcon(const WLRemoteShortCut& place) const;

    BrowserNavigation navigation_;
    RemoteListingModel listing_;
    UserDefaultsController* defaults_ = nullptr;
    std::function<bool()> pathChangeBlocked_;
    ListingFetcher fetchListing_;

    WLToolbar* toolbar_ = nullptr;
    QWidget* contentViewHolder_ = nullptr;
    QSplitter* advancedView_ = nullptr;
    QWidget* sidebarView_ = nullptr;
    QWidget* simpleViewHolder_ = nullptr;
    QWidget* simpleView_ = nullptr;
    QWidget* browserViewHolder_ = nullptr;
    QDockWidget* drawer_ = nullptr;
    WLPathControl* pathBar_ = nullptr;
    WLOutlineView* listView_ = nullptr;
    WLDesktopButton* desktopButton_ = nullptr;
    QLabel* remoteComputerLabel_ = nullptr;
    QTreeWidget* sidebar_ = nullptr;
    QTreeWidgetItem* devices_ = nullptr;
    QTreeWidgetItem* placesGroup_ = nullptr;
    std::vector<std::unique_ptr<WLRemoteShortCut>> places_;
    QImage desktopPicture_;
    bool windowsStyle_ = false;
    QLabel* status_ = nullptr;
    QLabel* status2_ = nullptr;
    QAction* back_ = nullptr;
    QAction* forward_ = nullptr;
    QAction* newFolder_ = nullptr;
    QAction* dockMode_ = nullptr;
    QWidgetAction* navItem_ = nullptr;
    QWidgetAction* newFolderItem_ = nullptr;
    QWidgetAction* dockModeItem_ = nullptr;

    QStringList listViewColumns_;
    bool applyingColumns_ = false;
    bool toolbarShown_ = true;
    bool statusBarShown_ = true;
    bool pathBarShown_ = true;
    QMargins frameMargins() const;
    // The usable part of the screen that holds `frame` (by default the window's).
    QRect availableScreenArea(std::optional<QRect> frame = std::nullopt) const;
    QList<QList<int>> columnViewSelection_;
    bool drawerOpened_ = false;
    int drawerGrowth_ = 0;  // what the open drawer added to the window's width
    QString remoteComputerName_;
    QString remoteComputerTooltip_;
    Localizer localize_;
    qint64 freeSpace_ = 0;
    bool listed_ = false;  // a listing is shown (the status bar has something to say)
};

}  // namespace macsorvel
