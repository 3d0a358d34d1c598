// The drop shelf inside the browser window: the drawer holds it, the window's Delete and Copy
// keys act on the view that has the focus, and the controller empties it when the peer goes.

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/browser/browser_panels.hpp"
#include "app/browser/file_operations.hpp"
#include "controller_fixture.hpp"
#include "fake_file_ops.hpp"

using namespace macsorvel;

namespace {

struct BrowserWithShelf {
    BrowserWindow window;
    apptest::FakeFileOps* proxy = nullptr;
    BrowserFileOperations* ops = nullptr;
    QStringList confirmations;

    BrowserWithShelf() {
        auto fake = std::make_unique<apptest::FakeFileOps>();
        proxy = fake.get();
        BrowserFileOperations::Options options;
        options.alert = [](const QString&, const QString&) {};
        options.confirmDelete = [this](const QString& m) {
            confirmations << m;
            return true;
        };
        options.showWarningBeforeDeletingItems = [] { return true; };
        options.tempRoot = QDir::tempPath();
        ops = new BrowserFileOperations(window, std::move(fake), options);
        window.navigation().setPath("/peer", true);
        window.listing().setItems({{"a.txt", "/peer/a.txt", false, 10, 0, 0}, {"b.txt", "/peer/b.txt", false, 20, 0, 0}});
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void selectInList(int row) {
        window.list()->setFocus();
        window.list()->selectionModel()->select(window.listing().index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QWidget* focused() { return QApplication::focusWidget(); }
};

}  // namespace

TEST(BrowserShelf, TheDrawerHoldsTheShelfAndAddingToItOpensIt) {
    BrowserWithShelf b;
    WLDockSplitView& shelf = b.ops->shelf();
    // One drawer, and the shelf is what it shows.
    EXPECT_EQ(b.window.findChildren<QDockWidget*>().size(), 1);
    EXPECT_EQ(b.window.drawer()->widget(), &shelf);
    EXPECT_FALSE(shelf.isVisible());
    // The toolbar's Dock button opens it at a width that shows the names (the window has room
    // for it on the screen).
    b.window.setGeometry(10, 10, 500, 400);
    const int narrow = b.window.width();
    b.window.dockModeAction()->trigger();
    EXPECT_TRUE(b.window.isDrawerOpened());
    EXPECT_TRUE(shelf.isVisible());
    EXPECT_GE(shelf.width(), BrowserWindow::kDrawerWidth);
    EXPECT_EQ(b.window.width(), narrow + BrowserWindow::kDrawerWidth);
    b.window.dockModeAction()->trigger();
    EXPECT_FALSE(shelf.isVisible());
    EXPECT_EQ(b.window.width(), narrow);

    // Adding the selection to the shelf opens the drawer.
    b.selectInList(1);
    QTest::keyClick(b.window.list(), Qt::Key_D, Qt::ControlModifier);
    ASSERT_EQ(shelf.remotePool().size(), 1u);
    EXPECT_EQ(shelf.remotePool()[0].fullPath, "/peer/b.txt");
    EXPECT_TRUE(b.window.isDrawerOpened());
    EXPECT_TRUE(shelf.remoteTable()->isVisible());
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    EXPECT_TRUE(b.window.grab().save(QStringLiteral(APP_TEST_OUTPUT_DIR "/browser_drawer_shelf.png")));
}

TEST(BrowserShelf, DeleteAndCopyActOnTheFocusedViewOnly) {
    BrowserWithShelf b;
    WLDockSplitView& shelf = b.ops->shelf();
    b.selectInList(0);
    QTest::keyClick(b.window.list(), Qt::Key_D, Qt::ControlModifier);
    ASSERT_EQ(shelf.remotePool().size(), 1u);
    // The browser's selection moves on to another file; the shelf holds a.txt.
    b.selectInList(1);

    // Focus on the shelf: Copy copies the shelf's item, Delete takes it off the shelf and
    // asks nothing and deletes nothing on the other computer.
    WLPoolTableView* table = shelf.remoteTable();
    table->setFocus();
    table->selectRow(0);
    ASSERT_EQ(b.focused(), table);
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(b.proxy->calls, QStringList{"clipboard /peer/a.txt"});
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_TRUE(shelf.remotePool().empty());
    EXPECT_TRUE(b.confirmations.isEmpty());
    EXPECT_EQ(b.proxy->calls, QStringList{"clipboard /peer/a.txt"});

    // Focus elsewhere (the sidebar): neither key touches the list's selection.
    b.window.sidebar()->setFocus();
    QTest::keyClick(b.window.sidebar(), Qt::Key_Delete);
    QTest::keyClick(b.window.sidebar(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(b.proxy->calls, QStringList{"clipboard /peer/a.txt"});

    // Focus on the list: the keys act on its selection.
    b.selectInList(1);
    QTest::keyClick(b.window.list(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(b.window.list(), Qt::Key_Delete);
    EXPECT_EQ(b.confirmations.size(), 1);
    EXPECT_EQ(b.proxy->calls, (QStringList{"clipboard /peer/a.txt", "clipboard /peer/b.txt", "remove /peer/b.txt"}));
}

TEST(BrowserShelf, TheShelfsOwnMenuRemovesFromTheShelf) {
    BrowserWithShelf b;
    WLDockSplitView& shelf = b.ops->shelf();
    shelf.addRemoteItems({{"a.txt", "/peer/a.txt", false, 10, 0, 0}});
    b.selectInList(0);
    WLPoolTableView* table = shelf.remoteTable();
    table->selectRow(0);
    auto* remove = table->findChild<QAction*>("removeSelectedItemFromPool");
    ASSERT_NE(remove, nullptr);
    remove->trigger();
    EXPECT_TRUE(shelf.remotePool().empty());
    EXPECT_TRUE(b.proxy->calls.isEmpty());
}

// Logout and the peer going offline empty both pools; the far end's unplug leaves them.
TEST(BrowserShelf, ThePeerGoingEmptiesThePools) {
    using Event = void (*)(MainController&);
    const struct {
        const char* name;
        Event event;
        bool emptied;
    } cases[] = {
        {"logout", [](MainController& c) { c.remoteDidLogoutWithName("peer"); }, true},
        {"offline", [](MainController& c) { c.fileManagerRemoteAppDidOffline(); }, true},
        {"far end unplugged", [](MainController& c) { c.fileManagerRemoteDevUnplug(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apptest::ControllerFixture f;
        WLDockSplitView shelf({});
        f.controller->setDropShelf(&shelf);
        shelf.addRemoteItems({{"a.txt", "/peer/a.txt", false, 10, 0, 0}});
        auto files = std::make_unique<QMimeData>();
        files->setUrls({QUrl::fromLocalFile("/home/me/b.txt")});
        shelf.performDrop(files.get());
        c.event(*f.controller);
        EXPECT_EQ(shelf.remotePool().empty(), c.emptied);
        EXPECT_EQ(shelf.localPool().isEmpty(), c.emptied);
    }
}

// The peer's drives leave the sidebar with the peer.
TEST(BrowserShelf, ThePeerGoingEmptiesTheDevices) {
    apptest::ControllerFixture f;
    f.controller->fileManagerRemoteDidUpdateDrivesInfo({zem::ZEMVolumeInfo("/", std::string("/"), 18, false)});
    QTreeWidget* sidebar = f.controller->mainWindow()->sidebar();
    ASSERT_EQ(sidebar->topLevelItem(0)->childCount(), 1);
    f.controller->fileManagerRemoteAppDidOffline();
    EXPECT_EQ(sidebar->topLevelItem(0)->childCount(), 0);
    EXPECT_TRUE(f.controller->devices().empty());
}

// A drag carries the selection when it starts on a selected row, else the pressed row alone.
TEST(BrowserShelf, ADragCarriesWhatThePressChose) {
    BrowserWithShelf b;
    auto centre = [&](int row) { return b.window.list()->visualRect(b.window.listing().index(row, 0)).center(); };
    auto paths = [](const std::vector<BrowserItem>& items) {
        QStringList out;
        for (const auto& i : items) out << i.fullPath;
        return out;
    };
    b.selectInList(0);
    EXPECT_EQ(paths(b.ops->dragItems(centre(1))), QStringList{"/peer/b.txt"});
    EXPECT_EQ(paths(b.window.selectedItems()), QStringList{"/peer/b.txt"});
    b.window.list()->selectAll();
    EXPECT_EQ(paths(b.ops->dragItems(centre(0))), (QStringList{"/peer/a.txt", "/peer/b.txt"}));
    EXPECT_TRUE(b.ops->dragItems(QPoint(5, 400)).empty());
}

// Drags made with the mouse, one after another as a person makes them: each carries the row
// its press was on (or the selection that row is part of), whatever the drag before did. The
// drag takes the button's release, so the list never sees it.
TEST(BrowserShelf, EachDragWithTheMouseCarriesWhatItsPressChose) {
    BrowserWithShelf b;
    b.window.listing().setItems({{"a.txt", "/peer/a.txt", false, 10, 0, 0},
                                 {"b.txt", "/peer/b.txt", false, 20, 0, 0},
                                 {"c.txt", "/peer/c.txt", false, 30, 0, 0}});
    QWidget* viewport = b.window.list()->viewport();
    auto rect = [&](int row) { return b.window.list()->visualRect(b.window.listing().index(row, 0)); };
    QStringList carried;  // each drag's paths, joined
    QList<QPointer<QDrag>> drags;
    QObject::connect(b.ops, &BrowserFileOperations::dragOutStarted, [&](QDrag* drag) {
        QStringList paths;
        for (const BrowserItem& i : remoteItemsFrom(drag->mimeData()).value_or(std::vector<BrowserItem>{}))
            paths << i.fullPath;
        carried << paths.join(",");
        drags << drag;
        // Each drag has data of its own.
        for (const QPointer<QDrag>& earlier : drags) {
            if (earlier && earlier != drag) {
                EXPECT_NE(earlier->mimeData(), drag->mimeData());
            }
        }
    });
    // Presses at `from`, moves by `steps` (the last one past the drag distance).
    auto drag = [&](QPoint from, const QList<QPoint>& steps) {
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        for (const QPoint& step : steps) QTest::mouseMove(viewport, from + step);
    };
    const int far = QApplication::startDragDistance() + 5;
    b.selectInList(0);
    drag(rect(0).center(), {{3, 0}, {far, 0}});
    // A press on a row that is not selected: that row alone.
    drag(rect(1).center(), {{3, 0}, {far, 0}});
    // A press near a row's edge that passes over the next row before the drag begins: the
    // pressed row alone, not the rows passed over.
    const QPoint nearTop(rect(2).center().x(), rect(2).top() + 2);
    drag(nearTop, {{0, -5}, {far, -5}});
    // The whole selection when the press is on one of its rows.
    b.window.list()->selectAll();
    drag(rect(1).center(), {{3, 0}, {far, 0}});
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(5, 400));

    EXPECT_EQ(carried,
              (QStringList{"/peer/a.txt", "/peer/b.txt", "/peer/c.txt", "/peer/a.txt,/peer/b.txt,/peer/c.txt"}));
    // No drag outlives the ones after it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int i = 0; i + 1 < drags.size(); ++i) EXPECT_TRUE(drags[i].isNull()) << "drag " << i;
}

TEST(BrowserShelf, FilesDroppedOnTheDesktopButtonAreCopiedIntoTheFolderShown) {
    BrowserWithShelf b;
    emit b.window.desktopButton()->didAcceptFiles({"/home/me/a.txt", "/home/me/b.txt"});
    EXPECT_EQ(b.proxy->calls, QStringList{"upload /home/me/a.txt,/home/me/b.txt /peer"});
}

// The mini panel's desktop button takes dropped files the way the browser window's does: a
// drop carrying file URLs reaches the upload into the folder the browser shows.
TEST(BrowserShelf, FilesDroppedOnEitherDesktopButtonAreUploaded) {
    BrowserWithShelf b;
    MiniPanel mini;
    b.ops->acceptFilesDroppedOn(mini.desktopButton());
    QTemporaryDir local;
    const QString a = local.filePath("a.txt"), c = local.filePath("c d.txt");
    for (const QString& p : {a, c}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    for (WLDesktopButton* button : {b.window.desktopButton(), mini.desktopButton()}) {
        SCOPED_TRACE(button->objectName().toStdString());
        b.proxy->calls.clear();
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(c), QUrl("https://example.invalid/x.txt")});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_EQ(b.proxy->calls, QStringList{"upload " + a + "," + c + " /peer"});

        // A drag with no files is refused and uploads nothing.
        b.proxy->calls.clear();
        QMimeData text;
        text.setText("just words");
        QDragEnterEvent words(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &words);
        EXPECT_FALSE(words.isAccepted());
        EXPECT_TRUE(b.proxy->calls.isEmpty());
    }
}
