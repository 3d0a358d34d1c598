/*
 * Exercises the browser window as its user and its daemon link would, with no daemon running. A
 * test sets a path, the Fetcher stands in for the link and records the object path sent with the
 * request, and the test answers by handing that object path back to showListing or
 * showListingError. Tests that need stored settings attach a controller over defaults kept in a
 * temporary folder, then check both what the window reads from it and what saveViewState writes
 * back. Layout that settles only in the event loop is polled with a time limit rather than checked
 * at once.
 */
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/browser/browser_window.hpp"
#include "app/settings/user_defaults_controller.hpp"
#include "temp_folder.hpp"

using namespace macsorvel;

namespace {

// Builds six rows whose names, sizes and dates each give a different order, so a sort by the wrong
// column shows up. The items are filled by position, so the order of values here has to match the
// fields of BrowserItem.
std::vector<BrowserItem> sampleListing(const QString& folder) {
    std::vector<BrowserItem> items;
    // The cast matters: 3 shifted left by 30 is 3221225472, more than a 32-bit int can hold. That
    // makes archive.tar the largest row by far.
    const struct { const char* name; bool dir; qint64 size; } rows[] = {
        {"Reports", true, 0}, {"notes.txt", false, 1536}, {"archive.tar", false, qint64(3) << 30},
        {"Photos", true, 0}, {"budget.ods", false, 48213}, {"a.out", false, 1023},
    };
    qint64 date = 1700000000;
    for (const auto& r : rows) {
        // The step comes before the use, so Reports gets 1700086400 and each later row is one day
        // newer. The second date trails the first by an hour, so both dates rise in row order.
        date += 86400;
        items.push_back({r.name, folder + "/" + r.name, r.dir, r.size, date, date - 3600});
    }
    return items;
}

// The listing requests a window sends, as the daemon link would take them.
struct Fetcher {
    // While false, the fetcher refuses the request and records nothing, so the two lists hold
    // accepted requests only.
    bool connected = true;
    QStringList paths, objectPaths;
    void install(BrowserWindow& w) {
        // The lambda keeps a pointer to this Fetcher, so the object must stay in place for as long
        // as the window may ask for a listing.
        w.setListingFetcher([this](const QString& p, const QString& o) {
            if (!connected) return false;
            paths << p;
            objectPaths << o;
            return true;
        });
    }
};

// A window over defaults in a fresh folder.
struct DefaultsFixture {
    // The order of these members matters: the defaults need the folder's path and the controller
    // needs the defaults, and destruction runs the other way round.
    TempFolder dir;
    plat::UserDefaults defaults{"browser-test", dir.path()};
    UserDefaultsController controller{defaults};
    DefaultsFixture() {
        // The column tests count on these values: the creation date starts hidden while the other
        // three optional columns are shown.
        defaults.registerDefaults({{"shows_date_modified_column", true}, {"shows_date_created_column", false},
                                   {"shows_size_column", true}, {"shows_kind_column", true},
                                   {"list_mode_text_size", 12.0}, {"sidebar_width", 200.0}});
    }
};

// Creates the output folder on demand; mkpath also succeeds when the folder is already there, so
// each caller can simply ask for its file.
QString outputFile(const char* name) {
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    return QString(APP_TEST_OUTPUT_DIR) + "/" + name;
}

}  // namespace

TEST(BrowserWindow, ListingShownSortedAndStaleResultDropped) {
    BrowserWindow window;
    Fetcher fetch;
    fetch.install(window);
    window.setPath("/Users/ann");
    // The object path names one request. It is kept so that the answer to this request can be
    // delivered after a newer one has been sent.
    const QString first = fetch.objectPaths.last();
    EXPECT_TRUE(window.ignoresMouseEvents());
    EXPECT_EQ(window.pathBar().path(), "/Users/ann");

    // The user moves on before the answer: the late answer is not shown.
    window.setPath("/Users/ann/Reports");
    EXPECT_FALSE(window.showListing(first, sampleListing("/Users/ann"), 0));
    // A refused answer must leave no rows behind, since they would belong to a folder the window
    // has left.
    EXPECT_EQ(window.listing().rowCount(), 0);

    ASSERT_TRUE(window.showListing(fetch.objectPaths.last(), sampleListing("/Users/ann/Reports"), 1 << 30));
    EXPECT_FALSE(window.ignoresMouseEvents());
    // The default order is by name without regard to case and without putting folders first: a
    // case-sensitive sort would start with Photos and Reports.
    EXPECT_EQ(window.listing().filenames(), (QStringList{"a.out", "archive.tar", "budget.ods", "notes.txt", "Photos", "Reports"}));
    window.listing().sort(RemoteListingModel::Size, Qt::DescendingOrder);
    EXPECT_EQ(window.listing().itemAt(0)->filename, "archive.tar");
    // The size is 3 * 1024 * 1024 * 1024 bytes and reads as 3 GB, so the display counts in steps
    // of 1024.
    EXPECT_EQ(window.listing().data(window.listing().index(0, RemoteListingModel::Size), Qt::DisplayRole).toString(), "3 GB");
    window.listing().sort(RemoteListingModel::DateCreated, Qt::AscendingOrder);
    // Reports is the first row of the sample and so has the oldest dates.
    EXPECT_EQ(window.listing().itemAt(0)->filename, "Reports");
    // The lookup takes the full path, not the file name, and gives the row under the current sort;
    // an unknown path gives -1.
    EXPECT_EQ(window.outlineViewRowWithPath("/Users/ann/Reports/Reports"), 0);
    EXPECT_EQ(window.outlineViewRowWithPath("/nowhere"), -1);
}

TEST(BrowserWindow, NotConnectedAsksNothingAndKeepsTheMouse) {
    BrowserWindow window;
    Fetcher fetch;
    fetch.connected = false;
    fetch.install(window);
    window.setPath("/Users/ann");
    // The path moves even though the request was refused; only the waiting state, and with it the
    // blocked mouse, is left out.
    EXPECT_EQ(window.path(), "/Users/ann");
    EXPECT_FALSE(window.awaitingListing());
    EXPECT_FALSE(window.ignoresMouseEvents());

    // Connected again: refresh asks for the same folder; the error answer lets the mouse back.
    fetch.connected = true;
    // The spy has to exist before the answers are delivered, as it records only signals sent after
    // its creation.
    QSignalSpy failed(&window, &BrowserWindow::listingFailed);
    window.refresh();
    // Exactly one entry: the refused request from setPath was not recorded, so this one comes from
    // refresh.
    ASSERT_EQ(fetch.paths, QStringList{"/Users/ann"});
    EXPECT_TRUE(window.ignoresMouseEvents());
    // An error is matched by object path just like a listing. The count of one signal below shows
    // that this foreign error was not reported.
    EXPECT_FALSE(window.showListingError("/elsewhere", "x:y"));
    EXPECT_TRUE(window.showListingError(fetch.objectPaths.last(), "ZEMErrorDomain:-43:No such file"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0][0].toString(), "ZEMErrorDomain:-43:No such file");
    EXPECT_FALSE(window.ignoresMouseEvents());
}

TEST(BrowserWindow, PathChangeRefusedWhileATransferPanelShows) {
    BrowserWindow window;
    bool panelUp = false;
    // The guard reads the local flag by reference, so the test can raise and lower the panel
    // without installing a new guard.
    window.setPathChangeGuard([&] { return panelUp; });
    window.setPath("/a");
    // Two steps are needed so that going back has a target; otherwise the back attempt below would
    // prove nothing.
    window.setPath("/a/b");
    panelUp = true;
    const struct { const char* what; std::function<void()> act; } attempts[] = {
        {"setPath", [&] { window.setPath("/c"); }},
        {"path bar", [&] { window.pathBar().setPath("/"); }},
        {"back", [&] { window.goBack(); }},
    };
    for (const auto& a : attempts) {
        a.act();
        EXPECT_EQ(window.path(), "/a/b") << a.what;
        // The path bar is checked as well because one attempt starts there: after a refusal it
        // must show the window's path again, not the one that was chosen.
        EXPECT_EQ(window.pathBar().path(), "/a/b") << a.what;
    }
    window.setPath("");  // nil is never a path
    panelUp = false;
    // Repeated with the guard down, so that the refusal can only come from the path being empty.
    window.setPath("");
    EXPECT_EQ(window.path(), "/a/b");
    // One step back reaches /a, which shows that neither the refused attempts nor the empty paths
    // left an entry in the history.
    window.goBack();
    EXPECT_EQ(window.path(), "/a");
}

TEST(BrowserWindow, PathBarAndHistoryButtons) {
    BrowserWindow window;
    EXPECT_FALSE(window.backAction()->isEnabled());
    window.setPath("/Users/ann/Reports");
    window.setPath("/Users/ann/Reports/2026");
    EXPECT_TRUE(window.backAction()->isEnabled());
    // Choosing an ancestor on the path bar moves the browser there.
    window.pathBar().setPath("/Users");
    EXPECT_EQ(window.path(), "/Users");
    // The jump to /Users counted as a step of its own, so going back returns to the folder shown
    // before it, not to the one visited first.
    window.backAction()->trigger();
    EXPECT_EQ(window.path(), "/Users/ann/Reports/2026");
    EXPECT_EQ(window.pathBar().path(), "/Users/ann/Reports/2026");
    // The forward button follows a moment after a step back.
    QTRY_VERIFY_WITH_TIMEOUT(window.forwardAction()->isEnabled(), 5000);
}

TEST(BrowserWindow, SidebarOpensPlacesAndLetsGoWhenThePathMovesOn) {
    BrowserWindow window;
    window.setDevices(QStringList{"/", "/media/usb"});
    std::vector<std::unique_ptr<WLRemoteShortCut>> places;
    places.push_back(std::make_unique<WLRemoteDocument>("/Users/ann/Documents", false));
    window.setPlaces(std::move(places));
    // The places sit under the second group, and its first child is the single place added above.
    QTreeWidgetItem* documents = window.sidebar()->topLevelItem(1)->child(0);
    ASSERT_NE(documents, nullptr);
    // Selecting the row in code stands for a click; the window follows the selection and opens the
    // folder.
    documents->setSelected(true);
    EXPECT_EQ(window.path(), "/Users/ann/Documents");
    // Group rows are not selectable.
    EXPECT_FALSE(window.sidebar()->topLevelItem(0)->flags() & Qt::ItemIsSelectable);
    // Setting the path the selected place already stands for must not clear the selection.
    window.setPath("/Users/ann/Documents");
    EXPECT_TRUE(documents->isSelected());
    window.setPath("/Users/ann/Documents/Letters");
    EXPECT_FALSE(documents->isSelected());
    // Clearing the selection is itself a selection change; it must not send the window back to the
    // place or anywhere else.
    EXPECT_EQ(window.path(), "/Users/ann/Documents/Letters");
}

TEST(BrowserWindow, RemoteComputerNameByOsByte) {
    BrowserWindow window;
    const struct { uint8_t os; const char* name; } rows[] = {
        {0x00, "Remote Computer: Windows ann"}, {0x07, "Remote Computer: Windows ann"},
        {0x10, "Remote Computer: Mac ann"}, {0x2A, "Remote Computer: Android ann"}, {0x30, "Remote Computer: unknow OS ann"},
    };
    // The rows cover values between the round ones: 0x07 reads as Windows like 0x00, and 0x2A as
    // Android, while 0x30 falls through to the unknown text.
    for (const auto& r : rows) {
        window.setRemoteComputer("ann", r.os);
        // The cast prints the byte as a number; streamed as it is, a uint8_t would come out as a
        // character.
        EXPECT_EQ(window.remoteComputerName(), r.name) << int(r.os);
    }
    // The tooltip wraps the name set last, which is the one from the final row of the table.
    EXPECT_EQ(window.tooltipOfRemoteComputer(), "The other computer \"Remote Computer: unknow OS ann\"");

    // A translation may number its placeholder; the name still takes its place.
    const StringsTable german(std::map<std::string, std::string>{
        {"Remote Computer", "Entfernter Rechner"}, {"The other computer \"%@\"", "Der andere Rechner (%@)"}});
    // Only the prefix and the tooltip sentence are in the table, so the part "Mac ann" stays as it
    // is.
    window.setRemoteComputer("ann", 0x10, &german);
    EXPECT_EQ(window.remoteComputerName(), "Entfernter Rechner: Mac ann");
    EXPECT_EQ(window.tooltipOfRemoteComputer(), "Der andere Rechner (Entfernter Rechner: Mac ann)");
}

// While a listing is on its way the status bar says so, in the user's language.
TEST(BrowserWindow, LoadingTextIsTranslated) {
    BrowserWindow window;
    Fetcher fetch;
    fetch.install(window);
    // Texts other than the loading text come back unchanged, so the translated string can only
    // have come from this lookup.
    window.localize([](const QString& key) { return key == "Loading..." ? QString("Wird geladen…") : key; });
    window.setPath("/Users/ann");
    EXPECT_EQ(window.status1()->text(), "Wird geladen…");
    ASSERT_TRUE(window.showListing(fetch.objectPaths.last(), sampleListing("/Users/ann"), 0));
    // Once the answer is in, the loading text has to give way; what replaces it is left open here.
    EXPECT_NE(window.status1()->text(), "Wird geladen…");
}

// The drawer widens the window only as far as the screen has room, and the frame is saved as
// it is with the drawer shut, so that the next start (drawer shut) opens at the user's width.
TEST(BrowserWindow, DrawerKeepsTheWindowOnScreenAndOutOfTheSavedFrame) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // On a screen 1920 wide this gives 1820. Placed 60 from the left edge, the window leaves 40
    // free on the right, so opening the drawer has to move the window or limit its growth.
    const int width = screen.width() - 100;  // the drawer does not fit beside it
    DefaultsFixture f;
    {
        BrowserWindow window;
        window.attachDefaults(&f.controller);
        window.show();
        window.setGeometry(screen.x() + 60, screen.y() + 40, width, 400);
        // The frame is dependable only once the window is on screen, so the drawer is not opened
        // before that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.setIsDrawerOpened(true);
        EXPECT_TRUE(window.drawer()->isVisible());
        EXPECT_LE(window.frameGeometry().right(), screen.right());
        EXPECT_GE(window.frameGeometry().left(), screen.left());
        // The window must still grow; staying at its old width would satisfy the two screen checks
        // above without making room.
        EXPECT_GT(window.width(), width);
        EXPECT_TRUE(window.grab().save(outputFile("browser_drawer_open.png")));
        window.saveViewState();
        // The frame is stored as x, y, width and height, so index 2 is the width. Saving happens
        // with the drawer open, yet the width without it must be written.
        EXPECT_EQ(f.controller.stringList("main_window_frame").value(2), QString::number(width));
        window.setIsDrawerOpened(false);
        // Closing gives back the exact width, even though the drawer could not get all the room it
        // wanted.
        EXPECT_EQ(window.width(), width);
    }
    BrowserWindow next;
    next.attachDefaults(&f.controller);
    EXPECT_FALSE(next.isDrawerOpened());
    EXPECT_EQ(next.width(), width);
    next.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
    // The restored window is opened up as well, to show that a frame read from the defaults obeys
    // the same screen limit as one set by hand.
    next.toggleDrawer();
    EXPECT_LE(next.frameGeometry().right(), screen.right());
    EXPECT_LE(next.width(), screen.width());

    // A frame saved on a larger screen comes back inside this one.
    f.controller.setStringList("main_window_frame", {QString::number(screen.right() + 500), "-300",
                                                     QString::number(screen.width() + 400), "500"});
    BrowserWindow moved;
    moved.attachDefaults(&f.controller);
    // Position and width both have to change. On a 1920 by 1080 screen at the origin the saved
    // frame starts at 2419, -300 and is 2320 wide, so moving it alone would not be enough.
    EXPECT_TRUE(screen.contains(moved.geometry())) << moved.geometry().x() << "," << moved.geometry().y();
}

// Column drags: the order of every column (hidden ones too) follows the user's drag, and the
// name column stays first.
TEST(BrowserWindow, ColumnDragsKeepTheNameColumnFirst) {
    const struct {
        const char* drag;  // the column dragged
        // Counted over all header sections, hidden ones included, which is why 4 is the last
        // position although only four columns are visible.
        int toVisual;      // header position it is dropped at
        QStringList visible, all;
    } rows[] = {
        // Start: name, modified, (created hidden), size, kind.
        {"kind_column", 0, {"name_column", "date_modified_column", "size_column", "kind_column"},
         {"name_column", "date_modified_column", "date_created_column", "size_column", "kind_column"}},
        {"kind_column", 1, {"name_column", "kind_column", "date_modified_column", "size_column"},
         {"name_column", "kind_column", "date_modified_column", "date_created_column", "size_column"}},
        {"date_modified_column", 4, {"name_column", "size_column", "kind_column", "date_modified_column"},
         {"name_column", "date_created_column", "size_column", "kind_column", "date_modified_column"}},
        {"name_column", 3, {"name_column", "date_modified_column", "size_column", "kind_column"},
         {"name_column", "date_modified_column", "date_created_column", "size_column", "kind_column"}},
    };
    // In the first and last rows the drag would take the first place from the name column, and the
    // expected order is the starting one: such a drag is undone as a whole. Dropping the kind
    // column at 0 does not leave it at 1.
    for (const auto& r : rows) {
        // Each row gets a new window, so that every drag starts from the same column order.
        BrowserWindow window;
        QHeaderView* header = window.listView().header();
        const int logical = RemoteListingModel::columnWithIdentifier(r.drag);
        // moveSection works with positions on the header, so the model's column number is
        // translated first. It reports the move through the same signal as a drag with the mouse.
        header->moveSection(header->visualIndex(logical), r.toVisual);
        EXPECT_EQ(window.visibleColumns(), r.visible) << r.drag << " to " << r.toVisual;
        EXPECT_EQ(window.listViewColumns(), r.all) << r.drag << " to " << r.toVisual;
    }
}

TEST(BrowserWindow, ColumnsRestoredFromDefaultsAndSaved) {
    DefaultsFixture f;
    // A damaged order: the name column not first, an unknown and a repeated identifier.
    f.controller.setStringList("column_order", {"size_column", "bogus", "name_column", "size_column", "kind_column"});
    f.controller.setReal("size_column", 77);
    f.controller.setReal("kind_column", 1e9);  // out of bounds: ignored
    f.controller.setBoolean("shows_date_created_column", true);
    f.controller.setBoolean("shows_date_modified_column", false);
    BrowserWindow window;
    window.attachDefaults(&f.controller);
    // The unknown name and the second size_column are dropped and the name column goes to the
    // front. The two date columns missing from the stored order are added at the end in their
    // usual order.
    EXPECT_EQ(window.listViewColumns(),
              (QStringList{"name_column", "size_column", "kind_column", "date_modified_column", "date_created_column"}));
    // The order and the visibility are separate settings: date_modified_column keeps its place in
    // the full order but is not shown.
    EXPECT_EQ(window.visibleColumns(), (QStringList{"name_column", "size_column", "kind_column", "date_created_column"}));
    EXPECT_EQ(window.listView().header()->sectionSize(RemoteListingModel::Size), 77);
    EXPECT_EQ(window.tableColumnWithIdentifier("kind_column"), RemoteListingModel::Kind);
    EXPECT_EQ(window.tableColumnWithIdentifier("bogus"), -1);

    // Shown again, a column comes back at its place in the full order.
    window.setVisible(true, "date_modified_column");
    EXPECT_EQ(window.visibleColumns(),
              (QStringList{"name_column", "size_column", "kind_column", "date_modified_column", "date_created_column"}));
    window.setVisible(false, "name_column");  // never hidden
    EXPECT_EQ(window.visibleColumns().front(), "name_column");

    window.listView().header()->resizeSection(RemoteListingModel::Kind, 91);
    window.setVisible(false, "size_column");
    // A header reports the size of a hidden section as 0, so saving must skip the size column;
    // otherwise its stored 77 would be lost.
    window.saveViewState();
    // The full order is stored, hidden columns included, so a column hidden now can return to its
    // place later.
    EXPECT_EQ(f.controller.stringList("column_order"), window.listViewColumns());
    EXPECT_EQ(f.controller.real("kind_column"), 91);
    EXPECT_EQ(f.controller.real("size_column"), 77);  // hidden: its stored width stays
}

TEST(BrowserWindow, FollowsViewSettingsChangedElsewhere) {
    DefaultsFixture f;
    BrowserWindow window;
    window.attachDefaults(&f.controller);
    Fetcher fetch;
    fetch.install(window);
    window.setPath("/r");
    // At least one row is needed, since the height checks below measure the first row.
    window.showListing(fetch.objectPaths.last(), sampleListing("/r"), 0);
    window.resize(700, 400);
    window.show();
    EXPECT_EQ(window.rowHeight(), 16);
    EXPECT_EQ(window.list()->visualRect(window.listing().index(0, 0)).height(), 16);

    f.controller.setInteger("icon_size", 1);
    EXPECT_EQ(window.rowHeight(), 32);
    // The setting takes effect at once, but the list lays out its rows later, so the drawn height
    // is polled.
    QTRY_COMPARE_WITH_TIMEOUT(window.list()->visualRect(window.listing().index(0, 0)).height(), 32, 5000);
    f.controller.setReal("list_mode_text_size", 15);
    EXPECT_EQ(window.listing().data(window.listing().index(0, 0), Qt::FontRole).value<QFont>().pointSizeF(), 15);
    f.controller.setBoolean("shows_kind_column", false);
    EXPECT_FALSE(window.visibleColumns().contains("kind_column"));
    f.controller.setBoolean("shows_kind_column", true);
    // Hiding and showing through the defaults keeps the column's place, here the last one.
    EXPECT_EQ(window.visibleColumns().last(), "kind_column");
    // Other keys leave the view alone.
    f.controller.setReal("column_mode_text_size", 30);
    EXPECT_EQ(window.listing().textSize(), 15);
}

TEST(BrowserWindow, SimpleAndAdvancedViews) {
    DefaultsFixture f;
    BrowserWindow window;
    window.attachDefaults(&f.controller);
    window.show();
    ASSERT_TRUE(window.isAdvancedView());
    EXPECT_TRUE(window.advancedView()->isVisible());
    // In the advanced view the simple view is nested inside it; switching moves the same widget
    // between two parents instead of using a second list.
    EXPECT_TRUE(window.advancedView()->isAncestorOf(window.simpleView()));
    EXPECT_TRUE(window.statusBar()->isVisible());

    // Hiding the toolbar leaves the simple view alone; its status bar follows the default.
    window.toggleToolbarShown();
    EXPECT_FALSE(window.toolbar()->isVisible());
    EXPECT_FALSE(window.advancedView()->isVisible());
    // With the toolbar hidden the simple view hangs directly under the content holder, so hiding
    // the advanced view does not hide it too.
    EXPECT_EQ(window.simpleView()->parentWidget(), window.contentViewHolder());
    EXPECT_FALSE(window.isStatusBarShown());
    window.toggleStatusBar();
    EXPECT_TRUE(window.statusBar()->isVisible());
    EXPECT_TRUE(f.controller.boolean("show_status_bar_in_simple_view"));
    // A round trip through the advanced view, to show that the status bar choice made in the
    // simple view survives it.
    window.toggleToolbarShown();
    window.toggleToolbarShown();
    EXPECT_TRUE(window.isStatusBarShown());

    window.toggleToolbarShown();
    EXPECT_TRUE(window.advancedView()->isAncestorOf(window.simpleView()));
    // Measured before the path bar goes, because the check below needs the old height to compare
    // with.
    const int listHeight = window.browserViewHolder()->height();
    window.togglePathBar();
    EXPECT_FALSE(window.pathBar().isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(window.browserViewHolder()->height() > listHeight, 5000);

    // The drawer acts on a change only; the dock-mode button follows it.
    window.setIsDrawerOpened(true);
    // The second call asks for the state already reached; if each call acted as a toggle, the
    // drawer would be shut again here.
    window.setIsDrawerOpened(true);
    EXPECT_TRUE(window.drawer()->isVisible());
    EXPECT_TRUE(window.dockModeAction()->isChecked());
    // The action is checked at this point, so triggering it unchecks it and closes the drawer.
    window.dockModeAction()->trigger();
    EXPECT_FALSE(window.isDrawerOpened());
    EXPECT_FALSE(window.drawer()->isVisible());
}

TEST(BrowserWindow, SplitViewDividerBounds) {
    const struct { int proposed, width, expected; } rows[] = {
        {50, 800, 200}, {300, 800, 300}, {700, 800, 600}, {200, 800, 200},
    };
    // At a width of 800 the divider may stand from 200 to 600: 50 is raised to 200, 700 is lowered
    // to 600, and 300 and the bound 200 itself pass unchanged.
    for (const auto& r : rows) EXPECT_EQ(BrowserWindow::constrainDivider(r.proposed, r.width), r.expected) << r.proposed;
}

TEST(BrowserWindow, ScreenshotWithListing) {
    DefaultsFixture f;
    BrowserWindow window;
    window.attachDefaults(&f.controller);
    window.setDevices(QStringList{"/", "/media/usb"});
    std::vector<std::unique_ptr<WLRemoteShortCut>> places;
    places.push_back(std::make_unique<WLRemoteDesktop>("/Users/ann/Desktop", false, 0x10));
    places.push_back(std::make_unique<WLRemoteDocument>("/Users/ann/Documents", false));
    places.push_back(std::make_unique<WLRemotePicture>("/Users/ann/Pictures", false));
    // The window takes over the places; the vector is empty of use to the test afterwards.
    window.setPlaces(std::move(places));
    window.setRemoteComputer("ann", 0x10);
    Fetcher fetch;
    fetch.install(window);
    window.setPath("/Users/ann/Reports");
    ASSERT_TRUE(window.showListing(fetch.objectPaths.last(), sampleListing("/Users/ann/Reports"), qint64(52) << 30));
    window.setIsDrawerOpened(true);
    window.resize(900, 460);
    window.show();
    // Only the writing of the image is checked; its content is there to be looked at.
    ASSERT_TRUE(window.grab().save(outputFile("browser_window.png")));

    window.setIsDrawerOpened(false);
    // The second image shows the simple view, so the drawer is shut and the toolbar hidden before
    // the window is made smaller.
    window.toggleToolbarShown();
    window.resize(560, 360);
    ASSERT_TRUE(window.grab().save(outputFile("browser_simple_view.png")));
}
