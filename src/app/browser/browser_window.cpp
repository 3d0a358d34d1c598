/*
 * Builds the browser window's widgets and passes folder changes, listings and settings between
 * them. A folder change goes through setPath() to navigation_, whose listingRequested signal
 * empties and disables the list and asks the fetchListing_ hook; the answer returns through
 * showListing() or showListingError(), which drop it unless navigation_ still waits for it. The
 * list, the status line and the sidebar selection follow from that exchange, with listed_ telling
 * whether the rows on show are a real answer. Column order lives in listViewColumns_, and the
 * header is rearranged to match it. attachDefaults() applies the stored view state and then
 * follows live changes, while saveViewState() writes the state back.
 */
#include "app/browser/browser_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/browser/peer_places.hpp"
#include "app/settings/user_defaults_controller.hpp"
#include "model/win_path.hpp"

namespace macsorvel {

namespace {

// Shown unless the defaults say otherwise: the creation date is off at first.
const bool kColumnShownAtFirst[] = {true, true, false, true, true};
// Serves twice: as the header's default section size, and as the width given to a column that
// comes back narrower than kMinColumnWidth.
constexpr int kDefaultColumnWidth = 150;
constexpr int kMinColumnWidth = 16;
constexpr int kMaxColumnWidth = 4000;

}  // namespace

// ---- The window ----

BrowserWindow::BrowserWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("_MainWindow");
    setWindowTitle("Browser");
    buildToolbar();
    buildViews();

    // The model's own order holds until attachDefaults() replaces it. The list must contain each
    // column, hidden ones too, because tableColumnWithIdentifier() answers -1 for an identifier
    // missing here.
    for (int c = 0; c < RemoteListingModel::ColumnCount; ++c) listViewColumns_ << RemoteListingModel::columnIdentifier(c);
    // Starts at 1 because column 0 is the name column, which stays visible.
    for (int c = 1; c < RemoteListingModel::ColumnCount; ++c)
        if (!kColumnShownAtFirst[c]) listView_->header()->hideSection(c);

    // Connected after both build steps, since the handlers use the path bar, the list and the Back
    // and Forward actions made there.
    connect(&navigation_, &BrowserNavigation::listingRequested, this, &BrowserWindow::onListingRequested);
    connect(&navigation_, &BrowserNavigation::historyChanged, this, &BrowserWindow::updateHistoryButtons);
    connect(&navigation_, &BrowserNavigation::pathChanged, this, [this](const QString& p) {
        pathBar_->setPath(p);
        emit pathChanged(p);
    });
    // No history signal has arrived yet, so the buttons' first enabled state is set by hand.
    updateHistoryButtons();
    installViewRegardToToolbarVisibility();
    resize(760, 460);
}

// Works in two layers: plain actions (back_, forward_, newFolder_, dockMode_) carry the commands
// and their state, and the toolbar shows widget actions whose tool buttons are bound to them. Code
// that enables or checks a command touches the plain action and the button follows.
void BrowserWindow::buildToolbar() {
    toolbar_ = new WLToolbar("Wendlark", this);
    toolbar_->setObjectName("_Toolbar");
    toolbar_->setMovable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    addToolBar(toolbar_);
    back_ = new QAction(style()->standardIcon(QStyle::SP_ArrowBack), "Back", this);
    forward_ = new QAction(style()->standardIcon(QStyle::SP_ArrowForward), "Forward", this);
    connect(back_, &QAction::triggered, this, &BrowserWindow::goBack);
    connect(forward_, &QAction::triggered, this, &BrowserWindow::goForward);
    back_->setToolTip("Back/Forward");
    forward_->setToolTip("Back/Forward");
    newFolder_ = new QAction(style()->standardIcon(QStyle::SP_FileDialogNewFolder), "New Folder", this);
    connect(newFolder_, &QAction::triggered, this, &BrowserWindow::newFolderRequested);
    dockMode_ = new QAction(style()->standardIcon(QStyle::SP_TitleBarShadeButton), "Dock", this);
    dockMode_->setToolTip("Dock Mode");
    dockMode_->setCheckable(true);
    // Listens to triggered, not toggled: setIsDrawerOpened() calls setChecked() on this same
    // action, which emits toggled but not triggered, so the call does not come back here.
    connect(dockMode_, &QAction::triggered, this, [this](bool on) { setIsDrawerOpened(on); });

    // Each toolbar item shows a view of its own, exactly as large as the view.
    auto button = [this](QAction* command, QWidget* parent) {
        auto* b = new QToolButton(parent);
        // A default action gives the button its icon, tool tip, enabled and checked state, and
        // keeps them in step later.
        b->setDefaultAction(command);
        b->setAutoRaise(true);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setIconSize(toolbar_->iconSize());
        return b;
    };
    auto item = [this](QWidget* view, const QIcon& icon, const char* label, const char* tip) {
        // The size is taken once, here, so a view must have its children and layout before it is
        // passed in. That is why navView gets both buttons first.
        view->setFixedSize(view->sizeHint());
        auto* a = new QWidgetAction(this);
        // The widget action takes ownership of the view, which is why the views below are created
        // without a parent.
        a->setDefaultWidget(view);
        a->setIcon(icon);
        a->setText(label);
        a->setToolTip(tip);
        return a;
    };
    auto* navView = new QWidget;
    navView->setObjectName("_ToolbarNavView");
    auto* navLayout = new QHBoxLayout(navView);
    navLayout->setContentsMargins(0, 0, 0, 0);
    navLayout->setSpacing(0);
    navLayout->addWidget(button(back_, navView));
    navLayout->addWidget(button(forward_, navView));
    navItem_ = item(navView, back_->icon(), "Back", "Back/Forward");
    QToolButton* newFolderView = button(newFolder_, nullptr);
    newFolderView->setObjectName("_ToolbarNewFolderView");
    newFolderItem_ = item(newFolderView, newFolder_->icon(), "New Folder", "New Folder");
    QToolButton* dockModeView = button(dockMode_, nullptr);
    dockModeView->setObjectName("_ToolbarDockModeView");
    dockModeItem_ = item(dockModeView, dockMode_->icon(), "Dock", "Dock Mode");
    // These names equal the identifiers that toolbarItemForIdentifier() matches.
    navItem_->setObjectName("navigation");
    newFolderItem_->setObjectName("new folder");
    dockModeItem_->setObjectName("dock mode");

    // The delegate's toolbarItemForIdentifier() hands out the item members, so all three are
    // created before the toolbar learns of its delegate.
    toolbar_->setDelegate(this);
    toolbar_->setAllowsUserCustomization(true);
    toolbar_->setAutosavesConfiguration(true);
    // The toolbar is shown and hidden by this window's own command, never by the window's
    // context menu; the toolbar's own menu offers its customization.
    toolbar_->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);

    back_->setObjectName("Back");
    forward_->setObjectName("Forward");
    newFolder_->setObjectName("New Folder");
    dockMode_->setObjectName("Dock Mode");
}

// Gives back the one existing item for an identifier, not a new one for each call. Identifiers
// from toolbar_items, such as the separator and the spaces, are not among those handled here and
// yield nullptr.
QAction* BrowserWindow::toolbarItemForIdentifier(WLToolbar*, const QString& identifier, bool) {
    if (identifier == "navigation") return navItem_;
    if (identifier == "dock mode") return dockModeItem_;
    if (identifier == "new folder") return newFolderItem_;
    return nullptr;
}

QStringList BrowserWindow::toolbarDefaultItemIdentifiers(WLToolbar*) const {
    return {"navigation", "new folder", toolbar_items::kFlexibleSpace, "dock mode"};
}

// Adds the separator, the fixed space and the customize item to what the default set holds; those
// three can be chosen but are not there at first.
QStringList BrowserWindow::toolbarAllowedItemIdentifiers(WLToolbar*) const {
    return {"navigation",           "new folder",           "dock mode",
            toolbar_items::kSeparator, toolbar_items::kSpace, toolbar_items::kFlexibleSpace,
            toolbar_items::kCustomize};
}

// Nests the views as follows: the content holder contains the splitter, the splitter contains the
// sidebar and the simple view's holder, and that holder contains the simple view with the path bar
// over the list. The simple view is the movable piece, which
// installViewRegardToToolbarVisibility() lifts out of the splitter and puts back.
void BrowserWindow::buildViews() {
    contentViewHolder_ = new QWidget(this);
    contentViewHolder_->setObjectName("_ContentViewHolder");
    auto* contentLayout = new QVBoxLayout(contentViewHolder_);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);

    // Advanced view: the sidebar (the peer's name and desktop over the drives and places)
    // beside the simple view's holder.
    advancedView_ = new QSplitter(contentViewHolder_);
    advancedView_->setObjectName("_AdvancedView");
    // Dragging the handle stops at a side's minimum width instead of folding that side away to
    // nothing.
    advancedView_->setChildrenCollapsible(false);
    sidebarView_ = new QWidget(advancedView_);
    sidebarView_->setObjectName("_SidebarView");
    sidebarView_->setMinimumWidth(kSidebarMinWidth);
    auto* sideLayout = new QVBoxLayout(sidebarView_);
    sideLayout->setContentsMargins(4, 4, 0, 0);
    sideLayout->setSpacing(4);
    auto* header = new QWidget(sidebarView_);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    desktopButton_ = new WLDesktopButton(header);
    desktopButton_->setObjectName("_DesktopButton");
    desktopButton_->setFixedSize(48, 36);
    remoteComputerLabel_ = new QLabel(header);
    remoteComputerLabel_->setObjectName("_RemoteComputerName");
    remoteComputerLabel_->setWordWrap(true);
    headerLayout->addWidget(desktopButton_);
    headerLayout->addWidget(remoteComputerLabel_, 1);
    sideLayout->addWidget(header);

    sidebar_ = new QTreeWidget(sidebarView_);
    sidebar_->setObjectName("_SidebarOutlineView");
    sidebar_->setHeaderHidden(true);
    sidebar_->setIconSize(QSize(16, 16));
    sideLayout->addWidget(sidebar_, 1);
    QFont groupFont = QApplication::font();
    groupFont.setBold(true);
    groupFont.setPointSizeF(11);
    QFont rowFont = QApplication::font();
    rowFont.setPointSizeF(11);
    sidebar_->setFont(rowFont);
    // The two group rows are permanent parents. setDevices() and setPlaces() replace their
    // children and store each child's folder in Qt::UserRole.
    devices_ = new QTreeWidgetItem(sidebar_, QStringList{"DEVICES"});
    placesGroup_ = new QTreeWidgetItem(sidebar_, QStringList{"PLACES"});
    for (auto* g : {devices_, placesGroup_}) {
        // Group rows cannot be selected.
        g->setFlags(Qt::ItemIsEnabled);
        g->setFont(0, groupFont);
        g->setForeground(0, QColor::fromRgbF(0.37f, 0.43f, 0.5f, 1.0f));
        g->setExpanded(true);
    }
    // A group row has no path and a cleared selection gives an empty one, so neither navigates.
    // Code that rebuilds or clears the rows blocks the sidebar's signals to stay out of this
    // handler.
    connect(sidebar_, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QString p = selectedSidebarPath();
        if (!p.isEmpty()) setPath(p);
    });

    simpleViewHolder_ = new QWidget(advancedView_);
    simpleViewHolder_->setObjectName("_SimpleViewHolder");
    simpleViewHolder_->setMinimumWidth(kSidebarMinWidth);
    auto* holderLayout = new QVBoxLayout(simpleViewHolder_);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    advancedView_->addWidget(sidebarView_);
    advancedView_->addWidget(simpleViewHolder_);
    // On a resize the sidebar keeps its width; the simple view takes the rest.
    advancedView_->setStretchFactor(0, 0);
    advancedView_->setStretchFactor(1, 1);
    // First proportions, replaced by the stored sidebar width in attachDefaults().
    advancedView_->setSizes({kSidebarMinWidth, 560});
    contentLayout->addWidget(advancedView_);

    // Simple view: the path bar over the list's holder.
    simpleView_ = new QWidget(simpleViewHolder_);
    simpleView_->setObjectName("_SimpleView");
    auto* simpleLayout = new QVBoxLayout(simpleView_);
    simpleLayout->setContentsMargins(0, 0, 0, 0);
    simpleLayout->setSpacing(0);
    pathBar_ = new WLPathControl(simpleView_);
    pathBar_->setObjectName("_PathControl");
    pathBar_->setFixedHeight(22);
    // The bar's icons from the desktop style; the cell pieces ("Path Cell Left", "-Hover", ...)
    // are the application's own images.
    pathBar_->setImageLookup([this](const QString& name) -> QPixmap {
        // Names are matched exactly except for the cell pieces: "Path Cell Left" becomes
        // ":/images/Path Cell Left.png". An unknown name gives a null pixmap.
        if (name == "Hard Disk") return style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(16, 16);
        if (name == "Generic Folder") return style()->standardIcon(QStyle::SP_DirIcon).pixmap(16, 16);
        if (name == "miniarror") return style()->standardIcon(QStyle::SP_ArrowRight).pixmap(8, 8);
        if (name.startsWith("Path Cell ")) return QPixmap(":/images/" + name + ".png");
        return {};
    });
    simpleLayout->addWidget(pathBar_);
    browserViewHolder_ = new QWidget(simpleView_);
    browserViewHolder_->setObjectName("_BrowserViewHolder");
    auto* browserLayout = new QVBoxLayout(browserViewHolder_);
    browserLayout->setContentsMargins(0, 0, 0, 0);
    listView_ = new WLOutlineView(browserViewHolder_);
    listView_->setObjectName("_ListView");
    listView_->setRootIsDecorated(false);
    // A view does not own its delegates, so the list is made the parent and deletes this one along
    // with itself.
    listView_->setItemDelegateForColumn(RemoteListingModel::Name, new WLHybridTableViewCell(listView_));
    // Has to come before the section sizes and the selection connections below: the header has no
    // sections without a model, and setModel() installs a new selection model, which would leave
    // earlier connections on the old one.
    listView_->setModel(&listing_);
    // Turning sorting on sorts at once by whatever section the header marks, so the wanted column
    // and direction are set right after it.
    listView_->setSortingEnabled(true);
    listView_->sortByColumn(RemoteListingModel::Name, Qt::AscendingOrder);
    // Names are edited on a slow second click or the rename command, never on a double click.
    listView_->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    listView_->header()->setDefaultSectionSize(kDefaultColumnWidth);
    // At the window's first width the shown columns fit beside the sidebar, the Kind column's
    // longest words ("Document", "Folder") included.
    listView_->header()->resizeSection(RemoteListingModel::Name, 190);
    for (int c : {RemoteListingModel::DateModified, RemoteListingModel::DateCreated})
        listView_->header()->resizeSection(c, 150);
    listView_->header()->resizeSection(RemoteListingModel::Size, 80);
    listView_->header()->resizeSection(RemoteListingModel::Kind, 110);
    listView_->setDragDropMode(QAbstractItemView::DragDrop);
    listView_->setDefaultDropAction(Qt::CopyAction);
    browserLayout->addWidget(listView_);
    simpleLayout->addWidget(browserViewHolder_, 1);
    holderLayout->addWidget(simpleView_);

    setCentralWidget(contentViewHolder_);

    // With no dock features the user cannot close, move or float the panel, so showing and hiding
    // it is left to setIsDrawerOpened().
    drawer_ = new QDockWidget(this);
    drawer_->setObjectName("_Drawer");
    drawer_->setFeatures(QDockWidget::NoDockWidgetFeatures);
    // No title bar: an empty one that asks for no room.
    auto* noTitle = new QWidget(drawer_);
    (new QHBoxLayout(noTitle))->setContentsMargins(0, 0, 0, 0);
    drawer_->setTitleBarWidget(noTitle);
    // A blank panel holds the place until setDrawerContent() swaps in the real content and deletes
    // this one.
    drawer_->setWidget(new WLColorView(drawer_));
    drawer_->widget()->setMinimumWidth(kDrawerWidth);
    addDockWidget(Qt::RightDockWidgetArea, drawer_);
    drawer_->hide();

    status_ = new QLabel(this);
    status_->setObjectName("_StatusTextField1");
    status2_ = new QLabel(this);
    status2_->setObjectName("_StatusTextField2");
    statusBar()->setObjectName("_StatusBar");
    statusBar()->setFixedHeight(kStatusBarHeight);
    statusBar()->setSizeGripEnabled(false);
    // The stretch of 1 lets the first text take the spare width and leaves the second at its
    // natural size.
    statusBar()->addWidget(status_, 1);
    statusBar()->addWidget(status2_);

    // The path bar and the browser follow each other; a refused change puts the bar back.
    connect(pathBar_, &WLPathControl::pathChanged, this, [this](const QString& p) {
        // Stops the loop: a path change in navigation_ sets the bar, and a signal the bar sends
        // for that same path ends here.
        if (p == navigation_.path()) return;
        setPath(p);
        // When pathChangeBlocked_ holds the change back, navigation_ keeps its old path while the
        // bar already shows the new one, so the bar is reset.
        if (navigation_.path() != p) pathBar_->setPath(navigation_.path());
    });
    // A folder is entered and a file is handed out as a list of one item. The item is looked up by
    // row and may be missing, in which case the click does nothing.
    connect(listView_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        const BrowserItem* item = listing_.itemAt(index.row());
        if (!item) return;
        if (item->isDirectory) setPath(item->fullPath);
        else emit openRequested({*item});
    });
    connect(listView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &BrowserWindow::selectionChanged);
    connect(listView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &BrowserWindow::updateStatusBar);
    // Just the logical index is passed on; onColumnMoved() reads the resulting positions from the
    // header itself.
    connect(listView_->header(), &QHeaderView::sectionMoved, this, [this](int logical, int, int) { onColumnMoved(logical); });
}

// ---- Views ----

void BrowserWindow::installViewRegardToToolbarVisibility() {
    // Puts the simple view where toolbarShown_ says: inside the splitter beside the sidebar when
    // the toolbar shows, or directly in the content holder with the splitter hidden when it does
    // not. Hiding the splitter with the simple view still inside would hide the list as well,
    // hence the move. It can be called again in the same state, because removing a widget that a
    // layout does not hold has no effect.
    auto* contentLayout = static_cast<QVBoxLayout*>(contentViewHolder_->layout());
    auto* holderLayout = simpleViewHolder_->layout();
    if (toolbarShown_) {
        contentLayout->removeWidget(simpleView_);
        holderLayout->addWidget(simpleView_);
        advancedView_->show();
        showStatusBar();
    } else {
        holderLayout->removeWidget(simpleView_);
        advancedView_->hide();
        contentLayout->addWidget(simpleView_);
        // Without attached defaults the answer is false, so the status bar is hidden in the simple
        // view. Beside the sidebar it is shown whatever is stored.
        const bool wanted = defaults_ && defaults_->boolean(view_keys::kShowStatusBarInSimpleView);
        wanted ? showStatusBar() : hideStatusBar();
    }
    // A widget is hidden when its parent changes, as it does in the moves above, so it is shown
    // explicitly.
    simpleView_->show();
}

// The flag changes first because the view placement reads it.
void BrowserWindow::toggleToolbarShown() {
    toolbarShown_ = !toolbarShown_;
    toolbar_->setShown(toolbarShown_);
    installViewRegardToToolbarVisibility();
}

void BrowserWindow::showStatusBar() {
    // Both the flag and the bar's real state must agree before the call is skipped. isHidden()
    // tells the bar's own state and does not depend on the window being on screen.
    if (statusBarShown_ && !statusBar()->isHidden()) return;
    statusBarShown_ = true;
    statusBar()->show();
}

void BrowserWindow::hideStatusBar() {
    if (!statusBarShown_ && statusBar()->isHidden()) return;
    statusBarShown_ = false;
    statusBar()->hide();
}

// The choice is stored in either view but read back for the simple view, so a bar turned off
// beside the sidebar returns the next time that view is installed.
void BrowserWindow::toggleStatusBar() {
    statusBarShown_ ? hideStatusBar() : showStatusBar();
    if (defaults_) {
        defaults_->setBoolean(view_keys::kShowStatusBarInSimpleView, statusBarShown_);
        (void)defaults_->defaults().synchronize();
    }
}

void BrowserWindow::togglePathBar() {
    pathBarShown_ = !pathBarShown_;
    pathBar_->setVisible(pathBarShown_);
}

void BrowserWindow::localize(Localizer localize) {
    localize_ = std::move(localize);
    // An empty localizer is still stored: texts already set stay as they are, while the status
    // texts made later fall back to their English keys.
    if (!localize_) return;
    devices_->setText(0, localize_("DEVICES"));
    placesGroup_->setText(0, localize_("PLACES"));
    back_->setText(localize_("Back"));
    forward_->setText(localize_("Forward"));
    for (QAction* a : {back_, forward_}) a->setToolTip(localize_("Back/Forward"));
    newFolder_->setText(localize_("New Folder"));
    newFolder_->setToolTip(localize_("New Folder"));
    dockMode_->setText(localize_("Dock"));
    dockMode_->setToolTip(localize_("Dock Mode"));
    // The navigation item holds both buttons but has a single text, so it carries the one for
    // Back.
    navItem_->setText(localize_("Back"));
    navItem_->setToolTip(localize_("Back/Forward"));
    newFolderItem_->setText(localize_("New Folder"));
    newFolderItem_->setToolTip(localize_("New Folder"));
    dockModeItem_->setText(localize_("Dock"));
    dockModeItem_->setToolTip(localize_("Dock Mode"));
    toolbar_->setLocalizer(localize_);
    // Rewrites the status sentences in the new language; before the first listing it leaves them
    // alone.
    updateStatusBar();
}

void BrowserWindow::setFreeSpaceOfCurrentVolume(qint64 bytes) {
    freeSpace_ = bytes;
    updateStatusBar();
}

void BrowserWindow::updateStatusBar() {
    // While a listing is awaited or has failed, the counts mean nothing, and writing them would
    // replace "Loading..." or the cleared line. Selection changes and localize() can still call
    // here in that state.
    if (!listed_) return;
    // The key is the English text itself, so it doubles as the fallback.
    auto text = [this](const char* key) { return localize_ ? localize_(key) : QString::fromLatin1(key); };
    const QString free = WLFileSizeTransformer(localize_).transformedValue(QVariant(freeSpace_));
    const QString count = QString::number(listing_.rowCount());
    const QString selected = QString::number(listView_->selectionModel()->selectedRows().size());
    // With 2 of 10 rows selected and "1.50 KB" free, the English text reads "2 of 10 selected,
    // 1.50 KB available".
    status_->setText(displayPattern(text("%{value1}@ of %{value2}@ selected, %{value3}@ available"), {selected, count, free}));
    status2_->setText(displayPattern(text("Total %{value1}@ items, %{value2}@ available"), {count, free}));
}

void BrowserWindow::setIsDrawerOpened(bool open) {
    // Even when the drawer is already in the wanted state the command's check mark is set again,
    // so it cannot drift from drawerOpened_.
    if (open == drawerOpened_) {
        dockMode_->setChecked(open);
        return;
    }
    drawerOpened_ = open;
    // A drawer opens beside the window's content: the window grows by its width rather than
    // squeezing the list, as far as the screen has room (moving left first), and gives back
    // what it took when it closes.
    const bool resizable = isVisible() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    // The window is enlarged before the drawer appears, so the drawer takes the new room and not
    // the list's.
    if (open && resizable) {
        const QRect g = geometry();
        const QRect grown = keepFrameOnScreen(QRect(g.x(), g.y(), g.width() + kDrawerWidth, g.height()),
                                              availableScreenArea(), frameMargins());
        // Keeps what the window really gained, which may be less than kDrawerWidth. Were the
        // drawer 250 wide, a window of 900 on a screen with room for 1000 grows by 100, and
        // closing takes back 100, not 250. The lower bound of 0 covers a window already wider than
        // the room, which keepFrameOnScreen() narrows.
        drawerGrowth_ = std::max(0, grown.width() - g.width());
        setGeometry(grown);
        drawer_->setVisible(true);
    } else if (!open) {
        // Shut first: while it shows, the window cannot be narrower than the drawer needs.
        drawer_->setVisible(false);
        // Recomputes the layout at once so that the window's minimum width no longer counts the
        // drawer; otherwise the resize below could stop short.
        if (layout()) layout()->activate();
        if (resizable && drawerGrowth_ > 0) resize(width() - drawerGrowth_, height());
        // Cleared even when the window could not be resized, since saveViewState() subtracts this
        // value from the stored width.
        drawerGrowth_ = 0;
    } else {
        // Opening while hidden, maximized or full screen leaves the window's size alone and
        // records no growth, so a later close has nothing to give back.
        drawer_->setVisible(true);
    }
    dockMode_->setChecked(open);
}

void BrowserWindow::setDrawerContent(QWidget* content) {
    QWidget* old = drawer_->widget();
    // content must not be null. Its own minimum width is kept when it is larger than the drawer's.
    content->setMinimumWidth(std::max(content->minimumWidth(), kDrawerWidth));
    drawer_->setWidget(content);
    // The dock widget does not delete the widget it gives up. deleteLater() waits for the event
    // loop, so the old content may itself be the one that led to this call; passing the current
    // widget again keeps it.
    if (old && old != content) old->deleteLater();
}

int BrowserWindow::constrainDivider(int proposed, int splitWidth) {
    // Applies the right side's limit first and the sidebar's last, so the sidebar wins when there
    // is no room for both. Were the minimum 150, a proposed 500 in a split of 600 gives 450, a
    // proposed 50 gives 150, and a split of 200 gives 150 whatever is proposed.
    return std::max(kSidebarMinWidth, std::min(proposed, splitWidth - kSidebarMinWidth));
}

void BrowserWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Clearing the maximized state below brings another state change event, which ends here
    // because the flag is gone.
    if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMaximized)) return;
    // The zoom button switches to the mini panel instead of zooming.
    setWindowState(windowState() & ~Qt::WindowMaximized);
    // Emitted from the event loop, once this state change has been dealt with; with this window as
    // the context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] { emit zoomRequested(); });
}

void BrowserWindow::closeEvent(QCloseEvent* event) {
    // Sent before the base class handles the close, so listeners still find the window open with
    // its geometry intact.
    emit windowWillClose();
    QMainWindow::closeEvent(event);
}

// ---- Navigation ----

void BrowserWindow::setPath(const QString& p) {
    // The entry for changes the user asks for: an empty path or a blocking hook leaves everything
    // as it is. An unset hook blocks nothing.
    if (p.isEmpty() || (pathChangeBlocked_ && pathChangeBlocked_())) return;
    setPath(p, true);
}

// Goes straight to navigation_ without asking pathChangeBlocked_, so a caller that must respect
// the block uses the one-argument form.
void BrowserWindow::setPath(const QString& p, bool reloadColumn) { navigation_.setPath(p, reloadColumn); }

void BrowserWindow::goBack() {
    // Asked before the history moves, so a blocked Back leaves the history where it was and can be
    // repeated later.
    if (pathChangeBlocked_ && pathChangeBlocked_()) return;
    navigation_.undo();
}

void BrowserWindow::goForward() {
    if (pathChangeBlocked_ && pathChangeBlocked_()) return;
    navigation_.redo();
}

void BrowserWindow::delayReloadContents() { navigation_.reloadContents(); }

void BrowserWindow::updateHistoryButtons() {
    // Enabling the plain actions is enough: the toolbar buttons take their state from them.
    back_->setEnabled(navigation_.canUndo());
    forward_->setEnabled(navigation_.canRedo());
}

void BrowserWindow::onListingRequested(const BrowserNavigation::ListingRequest& req) {
    // Starts one listing: empties the list, shows that it is loading and asks the hook. An answer
    // comes back through showListing() or showListingError(), possibly before fetchListing_
    // returns, so nothing after a successful request may touch the list.
    listing_.setItems({});
    unselectSidebarItemIfNeeded();
    // Input waits for the answer so that no action hits the folder being left. It is turned
    // off before asking: the answer may arrive while the request itself is still being sent.
    listView_->setEnabled(false);
    // From here until showListing() succeeds, updateStatusBar() writes nothing, which protects the
    // loading text set below.
    listed_ = false;
    status2_->clear();
    status_->setText(localize_ ? localize_("Loading...") : QStringLiteral("Loading..."));
    // An unset hook counts as a request that could not be sent.
    const bool sent = fetchListing_ && fetchListing_(req.path, req.objectPath);
    if (sent) return;
    const auto& pending = navigation_.pendingRequest();
    // The hook can fail after something else has already started or settled a request. Unless the
    // pending one is still this one, the list's state belongs to that later step and is left
    // alone.
    if (!pending || pending->objectPath != req.objectPath) return;  // superseded meanwhile
    // Nothing will answer: the list keeps taking input.
    navigation_.cancelPending();
    listView_->setEnabled(true);
    // The list stays empty and listed_ stays false, so the status line remains blank until a
    // listing succeeds.
    status_->clear();
}

bool BrowserWindow::showListing(const QString& objectPath, std::vector<BrowserItem> items, qint64 freeSpace) {
    // takeResult() matches the answer to the waiting request. An answer to a folder already left
    // matches nothing, and the method returns false with the list untouched.
    const auto req = navigation_.takeResult(objectPath);
    if (!req) return false;
    // Every item sits in the folder that was asked for, whatever path the answer gave it; a
    // name that could lead elsewhere is left out.
    const std::string folder = req->path.toStdString();
    // On a Windows-style peer a backslash separates folders, so "a\b.txt" would point into a
    // folder "a" and is dropped. For other peers the backslash alone is no reason to drop a name.
    std::erase_if(items, [this](const BrowserItem& i) {
        return !isSafeLocalName(i.filename) || (windowsStyle_ && i.filename.contains('\\'));
    });
    for (BrowserItem& item : items)
        item.fullPath = QString::fromStdString(
            zem::stringByAppendingPathComponent(folder, item.filename.toStdString(), windowsStyle_));
    listView_->setEnabled(true);
    // The rows go in before listed_ is set and the free space is stored, because the latter
    // refreshes the status texts, which count the model's rows.
    listing_.setItems(std::move(items));
    listed_ = true;
    setFreeSpaceOfCurrentVolume(freeSpace);
    // Sent last, so listeners find the rows, the status and the enabled list in place. It carries
    // the requested folder path, not objectPath.
    emit listingShown(req->path);
    return true;
}

bool BrowserWindow::showIncompleteListing(const QString& objectPath, std::vector<BrowserItem> items, qint64 freeSpace,
                                          const QString& message) {
    // The partial rows are shown like a full listing, so listeners receive listingShown before
    // listingIncomplete. An answer nobody waits for raises neither.
    if (!showListing(objectPath, std::move(items), freeSpace)) return false;
    emit listingIncomplete(message);
    return true;
}

bool BrowserWindow::showListingError(const QString& objectPath, const QString& message) {
    // As in showListing(), a late answer is ignored and reported as false. For the awaited one,
    // the list takes input again but stays empty, since onListingRequested() had cleared it.
    if (!navigation_.takeResult(objectPath)) return false;
    listView_->setEnabled(true);
    status_->clear();
    emit listingFailed(message);
    return true;
}

std::vector<BrowserItem> BrowserWindow::selectedItems() const {
    // Returns copies, so the result stays valid when a new listing replaces the model's items. The
    // order is that of the selection model and need not be the order on screen.
    std::vector<BrowserItem> out;
    for (const QModelIndex& i : listView_->selectionModel()->selectedRows())
        if (const BrowserItem* item = listing_.itemAt(i.row())) out.push_back(*item);
    return out;
}

// ---- Sidebar ----

void BrowserWindow::setDevices(const QStringList& volumePaths) {
    std::vector<zem::ZEMVolumeInfo> volumes;
    // With nothing but a path known, it is passed as both of the first two arguments. The current
    // windowsStyle_ is built into each volume, so setWindowsStyle() has to be called earlier.
    for (const QString& v : volumePaths) volumes.emplace_back(v.toStdString(), v.toStdString(), 0x12, windowsStyle_);
    setDevices(volumes);
}

void BrowserWindow::setDevices(const std::vector<zem::ZEMVolumeInfo>& volumes) {
    // Deleting a selected row changes the selection, which would otherwise reach the handler that
    // calls setPath().
    const QSignalBlocker quiet(sidebar_);
    qDeleteAll(devices_->takeChildren());
    for (const auto& v : volumes) {
        const QString path = QString::fromStdString(v.volumePath());
        auto* item = new QTreeWidgetItem(devices_, QStringList{QString::fromStdString(v.displayName())});
        const QImage image = namedImage(v.imageName());
        item->setIcon(0, image.isNull() ? style()->standardIcon(QStyle::SP_DriveHDIcon) : QIcon(QPixmap::fromImage(image)));
        // selectedSidebarPath() reads this value; it is what a click on the row opens.
        item->setData(0, Qt::UserRole, path);
        item->setToolTip(0, path);
    }
    devices_->setExpanded(true);
}

QIcon BrowserWindow::placeIcon(const WLRemoteShortCut& place) const {
    QImage image;
    // For a desktop place the peer's picture comes first, then the named image, then the style's
    // folder icon. Other places skip the first step.
    if (dynamic_cast<const WLRemoteDesktop*>(&place) && !desktopPicture_.isNull()) image = desktopPicture_;
    else image = namedImage(place.imageName());
    return image.isNull() ? style()->standardIcon(QStyle::SP_DirIcon) : QIcon(QPixmap::fromImage(image));
}

void BrowserWindow::setPlaces(std::vector<std::unique_ptr<WLRemoteShortCut>> places) {
    // Rebuilding the rows is no choice of the user's: the selection change opens nothing.
    const QSignalBlocker quiet(sidebar_);
    qDeleteAll(placesGroup_->takeChildren());
    // Takes ownership of the places, none of which may be null. Row i of the group belongs to
    // places_[i], a pairing setDesktopPicture() relies on.
    places_ = std::move(places);
    for (const auto& p : places_) {
        auto* item = new QTreeWidgetItem(placesGroup_, QStringList{p->stringValue()});
        item->setIcon(0, placeIcon(*p));
        item->setData(0, Qt::UserRole, p->filePath());
        item->setToolTip(0, p->filePath());
    }
    placesGroup_->setExpanded(true);
}

void BrowserWindow::setDesktopPicture(const QImage& picture) {
    // A null picture undoes an earlier one: the button loses its image and the desktop row returns
    // to its named image. All place rows are refreshed, though only desktop places can look
    // different.
    desktopPicture_ = picture;
    desktopButton_->setImage(picture.isNull() ? QPixmap() : QPixmap::fromImage(picture));
    for (int i = 0; i < placesGroup_->childCount() && i < static_cast<int>(places_.size()); ++i)
        placesGroup_->child(i)->setIcon(0, placeIcon(*places_[static_cast<size_t>(i)]));
}

void BrowserWindow::setWindowsStyle(bool windowsStyle) {
    // Takes effect for what comes afterwards: the name filter and path joining in showListing(),
    // and the volumes made from bare paths. Rows already on show are not rebuilt.
    windowsStyle_ = windowsStyle;
    pathBar_->setWindowsStyle(windowsStyle);
}

QString BrowserWindow::selectedSidebarPath() const {
    // The tree allows a single selected row, so the first entry is the whole selection. No
    // selection gives an empty string.
    const auto selected = sidebar_->selectedItems();
    return selected.isEmpty() ? QString() : selected.front()->data(0, Qt::UserRole).toString();
}

void BrowserWindow::unselectSidebarItemIfNeeded() {
    // The highlight stays just as long as the selected row's folder is the browser's own path;
    // going elsewhere by the list or the path bar clears it.
    if (sidebar_->selectedItems().isEmpty() || selectedSidebarPath() == navigation_.path()) return;
    const QSignalBlocker quiet(sidebar_);
    sidebar_->clearSelection();
}

void BrowserWindow::setRemoteComputer(const QString& loginName, uint8_t remoteOSVersion, const StringsTable* strings) {
    const StringsTable english;
    // A default-built table stands in when the caller has none, so the lookups below need no null
    // check.
    const StringsTable& table = strings ? *strings : english;
    auto text = [&](const char* s) { return QString::fromStdString(table.lookup(s)); };
    QString os;
    // The upper four bits choose the system and the lower four are ignored: 0x1F is masked to 0x10
    // and gives "Mac".
    switch (remoteOSVersion & 0xF0) {
    case 0x00: os = "Windows"; break;
    case 0x10: os = "Mac"; break;
    case 0x20: os = "Android"; break;
    default: os = "unknow OS"; break;
    }
    // Reads like "Remote Computer: Mac user1". Passing all three values to one arg() call fills
    // the places in a single pass, so a "%1" inside the login name is left as text.
    remoteComputerName_ = QStringLiteral("%1: %2 %3").arg(text("Remote Computer"), os, loginName);
    remoteComputerTooltip_ =
        QString::fromStdString(table.format("The other computer \"%@\"", {remoteComputerName_.toStdString()}));
    remoteComputerLabel_->setText(remoteComputerName_);
    remoteComputerLabel_->setToolTip(remoteComputerTooltip_);
    desktopButton_->setToolTip(remoteComputerTooltip_);
}

// ---- Columns ----

QStringList BrowserWindow::visibleColumns() const {
    QStringList out;
    const QHeaderView* h = listView_->header();
    // Walks the header from left to right, so the result is in screen order with hidden columns
    // left out. onColumnMoved() depends on that order to find a column's neighbours.
    for (int v = 0; v < h->count(); ++v) {
        const int logical = h->logicalIndex(v);
        if (!h->isSectionHidden(logical)) out << RemoteListingModel::columnIdentifier(logical);
    }
    return out;
}

int BrowserWindow::tableColumnWithIdentifier(const QString& identifier) const {
    return listViewColumns_.contains(identifier) ? RemoteListingModel::columnWithIdentifier(identifier) : -1;
}

void BrowserWindow::setVisible(bool visible, const QString& identifier) {
    const int logical = tableColumnWithIdentifier(identifier);
    if (logical <= 0) return;  // unknown, or the name column, which always shows
    QHeaderView* h = listView_->header();
    if (visible == !h->isSectionHidden(logical)) return;
    // The header keeps every column in the user's order, so a shown column comes back at its
    // place in that order.
    h->setSectionHidden(logical, !visible);
    // A column can come back too narrow to see or grab, so anything under 16 gets the default
    // width.
    if (visible && h->sectionSize(logical) < kMinColumnWidth) h->resizeSection(logical, kDefaultColumnWidth);
}

void BrowserWindow::applyColumnOrder() {
    // Each moveSection() below emits sectionMoved; the flag keeps onColumnMoved() from taking
    // these moves for the user's.
    applyingColumns_ = true;
    QHeaderView* h = listView_->header();
    // Settles the places from left to right: a column moved to place i comes from further right,
    // so the places before i stay put. With C A B on the header and A B C wanted, i = 0 gives A C
    // B and i = 1 gives A B C.
    for (int i = 0; i < listViewColumns_.size(); ++i) {
        const int logical = RemoteListingModel::columnWithIdentifier(listViewColumns_[i]);
        if (logical >= 0 && h->visualIndex(logical) != i) h->moveSection(h->visualIndex(logical), i);
    }
    applyingColumns_ = false;
}

void BrowserWindow::onColumnMoved(int logical) {
    if (applyingColumns_) return;
    QHeaderView* h = listView_->header();
    // The name column is never dragged: it goes back to the first place.
    if (logical == RemoteListingModel::Name) {
        applyColumnOrder();
        return;
    }
    // A move to the first place is being put back; the order is taken once it has been.
    if (h->logicalIndex(0) != RemoteListingModel::Name) return;
    // The new place is found from visible neighbours, so hidden columns keep theirs. With the
    // order N A H B C and H hidden, dragging C before B shows N A C B; C is inserted before B and
    // the stored order becomes N A H C B.
    const QStringList visible = visibleColumns();
    const QString moved = RemoteListingModel::columnIdentifier(logical);
    const int at = static_cast<int>(visible.indexOf(moved));
    if (at <= 0) return;
    listViewColumns_.removeAll(moved);
    if (at + 1 < visible.size()) {
        listViewColumns_.insert(listViewColumns_.indexOf(visible[at + 1]), moved);
    } else {
        // The last visible column has no right neighbour, so it goes directly after its left one.
        listViewColumns_.insert(listViewColumns_.indexOf(visible[at - 1]) + 1, moved);
    }
    // The header may have placed the column on the other side of a hidden one, so it is brought in
    // line with the stored order.
    applyColumnOrder();
}

// ---- Settings ----

void BrowserWindow::attachDefaults(UserDefaultsController* defaults) {
    // Dropping the old connection keeps a second attach from reporting each change twice. A null
    // controller detaches and leaves the view as it stands.
    if (defaults_) disconnect(defaults_, nullptr, this, nullptr);
    defaults_ = defaults;
    if (!defaults_) return;

    // Column order: the stored identifiers first (unknown and repeated ones skipped), then any
    // the stored list lacks; the name column always leads.
    QStringList order;
    // Skipping repeats matters because applyColumnOrder() treats an index in this list as a place
    // on the header.
    for (const QString& id : defaults_->stringList(view_keys::kColumnOrder, RemoteListingModel::ColumnCount * 4))
        if (RemoteListingModel::columnWithIdentifier(id) >= 0 && !order.contains(id)) order << id;
    for (int c = 0; c < RemoteListingModel::ColumnCount; ++c)
        if (!order.contains(RemoteListingModel::columnIdentifier(c))) order << RemoteListingModel::columnIdentifier(c);
    order.removeAll("name_column");
    order.prepend("name_column");
    listViewColumns_ = order;
    applyColumnOrder();
    QHeaderView* h = listView_->header();
    for (const QString& id : listViewColumns_) {
        // Each width is stored under the column's own identifier.
        const double width = defaults_->real(id, 0.0);
        if (width >= kMinColumnWidth && width <= kMaxColumnWidth)
            h->resizeSection(RemoteListingModel::columnWithIdentifier(id), static_cast<int>(width));
    }
    for (int c = 1; c < RemoteListingModel::ColumnCount; ++c)
        setVisible(defaults_->boolean(RemoteListingModel::visibilityKey(c), kColumnShownAtFirst[c]),
                   RemoteListingModel::columnIdentifier(c));
    applyRowHeight();
    applyTextSize();
    const double sidebar = defaults_->real(view_keys::kSidebarWidth, kSidebarMinWidth);
    // Before the first layout the splitter may have hardly any width, so a total with room for
    // both minimum widths is assumed.
    const int total = std::max(advancedView_->width(), 2 * kSidebarMinWidth + 1);
    // A stored width is limited to between the minimum and 1000. The inner max() keeps the upper
    // limit from falling below the lower one, which std::clamp() requires.
    const int side = std::clamp(static_cast<int>(sidebar), kSidebarMinWidth, std::max(kSidebarMinWidth, 1000));
    advancedView_->setSizes({side, std::max(kSidebarMinWidth, total - side - advancedView_->handleWidth())});
    // The window's frame as the user left it (kept on screen by the window manager).
    const QStringList frame = defaults_->stringList(view_keys::kMainWindowFrame);
    // Expects x, y, width and height. A wrong count, an entry that is not a number, or a size
    // outside the minimum and 10000 leaves the window where it is.
    if (frame.size() == 4) {
        int v[4];
        bool ok = true;
        // Stops at the first entry that fails to parse; the later values are then unset, and the
        // test below checks ok before it reads them.
        for (int i = 0; i < 4 && ok; ++i) v[i] = frame[i].toInt(&ok);
        if (ok && v[2] >= minimumWidth() && v[3] >= minimumHeight() && v[2] <= 10000 && v[3] <= 10000)
            setGeometry(keepFrameOnScreen(QRect(v[0], v[1], v[2], v[3]), availableScreenArea(QRect(v[0], v[1], v[2], v[3]))));
    }
    // The toolbar's items and whether it shows, as the user left them.
    toolbar_->restoreConfiguration(defaults_);
    // The restored toolbar decides the flag, and the views are then placed by it.
    toolbarShown_ = toolbar_->isShown();
    installViewRegardToToolbarVisibility();
    // Connected last, so applying the stored values above does not come back through
    // onDefaultChanged().
    connect(defaults_, &UserDefaultsController::valueChanged, this, &BrowserWindow::onDefaultChanged);
}

// Applies column visibility, icon size and text size while the window is open. Other keys, such as
// the column order and the window frame, are read in attachDefaults() alone.
void BrowserWindow::onDefaultChanged(const QString& key) {
    for (int c = 1; c < RemoteListingModel::ColumnCount; ++c)
        if (key == RemoteListingModel::visibilityKey(c)) {
            setVisible(defaults_->boolean(key, kColumnShownAtFirst[c]), RemoteListingModel::columnIdentifier(c));
            return;
        }
    if (key == view_keys::kIconSize) applyRowHeight();
    else if (key == view_keys::kListModeTextSize) applyTextSize();
}

void BrowserWindow::applyRowHeight() {
    // The setting is used as a switch: a nonzero value gives rows of 32, while zero or no attached
    // defaults gives 16. The icon is a square of the same height.
    listing_.setRowHeight(defaults_ && defaults_->integer(view_keys::kIconSize) != 0 ? 32 : 16);
    listView_->setIconSize(QSize(listing_.rowHeight(), listing_.rowHeight()));
    listView_->doItemsLayout();
}

void BrowserWindow::applyTextSize() {
    if (!defaults_) return;
    const double size = defaults_->real(view_keys::kListModeTextSize, 12.0);
    // A size outside 6 to 72 is ignored, and the model keeps the one it had.
    if (size >= 6 && size <= 72) listing_.setTextSize(size);
    listView_->viewport()->update();
}

void BrowserWindow::saveViewState() {
    if (!defaults_) return;
    // Writes what attachDefaults() reads, under the same keys. Column visibility is not written
    // here.
    defaults_->setStringList(view_keys::kColumnOrder, listViewColumns_);
    QHeaderView* h = listView_->header();
    for (const QString& id : listViewColumns_) {
        const int logical = RemoteListingModel::columnWithIdentifier(id);
        // A hidden column answers no width; its stored one stays.
        if (!h->isSectionHidden(logical)) defaults_->setReal(id, h->sectionSize(logical));
    }
    // The sidebar keeps its width while the simple view shows (the split view is only hidden).
    if (const QList<int> sizes = advancedView_->sizes(); !sizes.isEmpty() && sizes.front() >= kSidebarMinWidth)
        defaults_->setReal(view_keys::kSidebarWidth, sizes.front());
    QRect g = geometry();
    // Stores the width without what the open drawer added: a window of 1000 that grew by 100 is
    // saved as 900, so the growth does not pile up from one session to the next.
    g.setWidth(g.width() - drawerGrowth_);
    defaults_->setStringList(view_keys::kMainWindowFrame, {QString::number(g.x()), QString::number(g.y()),
                                                          QString::number(g.width()), QString::number(g.height())});
}

}  // namespace macsorvel

namespace macsorvel {

QRect BrowserWindow::keepFrameOnScreen(QRect frame, const QRect& available, const QMargins& margins) {
    // frame is the window's content area, so the room left for its borders and title bar is taken
    // off the screen first. With no room at all the frame comes back unchanged.
    const QRect room = available.marginsRemoved(margins);
    if (room.isEmpty()) return frame;
    // Shrinking comes before moving: once the frame fits, the upper limit of each clamp below
    // cannot be less than its lower one.
    frame.setWidth(std::min(frame.width(), room.width()));
    frame.setHeight(std::min(frame.height(), room.height()));
    // right() is left + width - 1, hence the + 1. In a room from 0 to 999, a frame 800 wide at 400
    // may start at 999 - 800 + 1 = 200 at most, so it moves to 200.
    frame.moveLeft(std::clamp(frame.left(), room.left(), room.right() - frame.width() + 1));
    frame.moveTop(std::clamp(frame.top(), room.top(), room.bottom() - frame.height() + 1));
    return frame;
}

QMargins BrowserWindow::frameMargins() const {
    // The margins are the distances between the window with its decoration and the content inside
    // it; without decoration all four are 0.
    const QRect outer = frameGeometry(), inner = geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

QRect BrowserWindow::availableScreenArea(std::optional<QRect> frame) const {
    const QRect where = frame.value_or(geometry());
    // The centre decides which screen counts. It can lie on none, for instance when a stored frame
    // belongs to a monitor that is no longer connected; then the window's present screen is used,
    // and after that the primary one.
    QScreen* screen = QGuiApplication::screenAt(where.center());
    if (!screen) screen = this->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    // An empty rectangle means no screen was found, and keepFrameOnScreen() then leaves the frame
    // alone.
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace macsorvel
