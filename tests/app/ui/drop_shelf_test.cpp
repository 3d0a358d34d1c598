/*
 * Drives the drop shelf by direct calls, without a real pointer drag, and checks its two pools:
 * local file paths and peer items. Hooks that write to string lists stand in for the alert, the
 * peer clipboard and the download, so nothing is fetched. A drag is played as beginDrag with row
 * indexes, then namesOfPromisedFiles if the target asks for names, then dragEnded; what leaves a
 * pool depends on what happened between the first and the last. Each test starts from a new, empty
 * shelf.
 */
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>

#include <gtest/gtest.h>

#include "app/browser/drop_shelf.hpp"
#include "app/browser/remote_file_ops.hpp"
#include "bus_fixture.hpp"

using namespace macsorvel;

namespace {

// The lists stand before the view because members are built in order and destroyed in reverse: the
// hooks the view holds write to them. Those hooks capture this, so a Shelf must stay where it was
// built.
struct Shelf {
    QStringList alerts;
    QStringList calls;
    WLDockSplitView view{hooks()};

    DropShelfHooks hooks() {
        DropShelfHooks h;
        h.alert = [this](const QString& m) { alerts << m; };
        h.buildClipboardFileData = [this](const std::vector<BrowserItem>& items) {
            // Only the number of items is recorded, so one copied row reads "clipboard 1" whatever
            // its name.
            calls << QStringLiteral("clipboard %1").arg(items.size());
        };
        h.deferDownloadPromisedFile = [this](const QString& folder, const std::vector<BrowserItem>& items) {
            calls << QStringLiteral("download %1 %2").arg(items.size()).arg(folder);
        };
        return h;
    }
};

// The path is built from the name alone, so two calls with one name give the same full path and
// count as duplicates.
BrowserItem peer(const QString& name, bool dir = false) { return {name, "/peer/" + name, dir, 1, 0}; }

// The caller owns the result. The paths need not exist, since making a file URL does not look at
// the disk.
QMimeData* files(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

}  // namespace

TEST(DropShelf, SameFilesDroppedTwiceKeepTheirRowsAndWarnPerName) {
    Shelf s;
    std::unique_ptr<QMimeData> three(files({"/h/a.txt", "/h/b.txt", "/h/c.txt"}));
    EXPECT_TRUE(s.view.performDrop(three.get()));
    // True means the drop was taken, not that anything was added: all three paths are already
    // there.
    EXPECT_TRUE(s.view.performDrop(three.get()));
    EXPECT_EQ(s.view.localPool(), (QStringList{"/h/a.txt", "/h/b.txt", "/h/c.txt"}));
    EXPECT_EQ(s.view.localTable()->model()->rowCount(), 3);
    EXPECT_EQ(s.alerts, (QStringList{"a.txt already exist.", "b.txt already exist.", "c.txt already exist."}));
    // Peer items: the same item is the same full path.
    s.alerts.clear();
    s.view.addRemoteItems({peer("x"), peer("y", true)});
    s.view.addRemoteItems({peer("y", true)});
    EXPECT_EQ(s.view.remotePool().size(), 2u);
    EXPECT_EQ(s.alerts, QStringList{"y already exist."});
}

TEST(DropShelf, LayoutForOneAndTwoPools) {
    Shelf s;
    s.view.resize(200, 420);
    EXPECT_TRUE(s.view.shownPools().empty());
    std::unique_ptr<QMimeData> one(files({"/h/a.txt"}));
    s.view.performDrop(one.get());
    ASSERT_EQ(s.view.shownPools().size(), 1u);
    // One pool fills the 200 by 420 shelf less a point on each side: 198 by 418.
    EXPECT_EQ(s.view.localPoolView()->geometry(), QRect(1, 1, 198, 418));
    // The remote pool comes on top; each gets half of (H - 20), inset by one point.
    s.view.addRemoteItems({peer("x")});
    ASSERT_EQ(s.view.shownPools().size(), 2u);
    EXPECT_EQ(s.view.shownPools()[0], s.view.remotePoolView());
    EXPECT_EQ(s.view.remotePoolView()->geometry(), QRect(1, 1, 198, 198));
    // Each half is (420 - 20) / 2 = 200 high. The lower one starts at 200 + 20 = 220, and the
    // inset makes that 221 and the height 198.
    EXPECT_EQ(s.view.localPoolView()->geometry(), QRect(1, 221, 198, 198));
    // The last local file goes: its view goes, the remote pool fills the shelf.
    s.view.removeFilesFromLocalPool({"/h/a.txt"});
    ASSERT_EQ(s.view.shownPools().size(), 1u);
    // The shelf itself is never shown, so plain isVisible() would be false for any child;
    // isVisibleTo asks whether it would show along with its parent.
    EXPECT_FALSE(s.view.localPoolView()->isVisibleTo(&s.view));
    EXPECT_EQ(s.view.remotePoolView()->geometry(), QRect(1, 1, 198, 418));
    s.view.clearRemotePool();
    EXPECT_TRUE(s.view.shownPools().empty());
    const QImage hint = s.view.grab().toImage();
    EXPECT_FALSE(hint.isNull());
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    // The picture is for looking at; the test checks only that one was drawn.
    hint.save(QStringLiteral(APP_TEST_OUTPUT_DIR "/drop_shelf_empty.png"));
}

TEST(DropShelf, DragEndTable) {
    // operation x names promised x destination: only a drag that ended with an operation
    // takes items away, and peer items only once names were promised for them.
    const struct {
        bool local;
        bool namesAsked;
        QUrl destination;
        Qt::DropAction operation;
        // Items left, of two, in the pool that was dragged from.
        size_t left;
    } cases[] = {
        {true, false, {}, Qt::CopyAction, 1},
        {true, false, {}, Qt::IgnoreAction, 2},
        {false, false, {}, Qt::CopyAction, 2},
        {false, true, QUrl::fromLocalFile("/home/ann/Desktop"), Qt::CopyAction, 1},
        {false, true, QUrl("ftp://host/x"), Qt::CopyAction, 2},
        {false, true, QUrl::fromLocalFile("/home/ann/Desktop"), Qt::IgnoreAction, 2},
    };
    for (const auto& c : cases) {
        Shelf s;
        std::unique_ptr<QMimeData> two(files({"/h/a", "/h/b"}));
        s.view.performDrop(two.get());
        s.view.addRemoteItems({peer("x"), peer("y")});
        s.view.beginDrag(c.local, {0});
        // Asking for names is not enough by itself: with the ftp destination both peer items stay,
        // while a local folder lets row 0 go.
        if (c.namesAsked) s.view.namesOfPromisedFiles(c.destination, {0});
        s.view.dragEnded(c.local, c.operation);
        EXPECT_EQ(c.local ? size_t(s.view.localPool().size()) : s.view.remotePool().size(), c.left)
            << c.local << c.namesAsked << c.operation;
    }
    // A stale cache is not reused: a later drag that asks for no names removes nothing.
    Shelf s;
    s.view.addRemoteItems({peer("x"), peer("y")});
    s.view.beginDrag(false, {0});
    EXPECT_EQ(s.view.namesOfPromisedFiles(QUrl::fromLocalFile("/tmp"), {0}), QStringList{"x"});
    s.view.dragEnded(false, Qt::IgnoreAction);
    // Row 1 is dragged now, with no names asked. Had x stayed remembered from the drag before,
    // this copy would take it away and leave one item.
    s.view.beginDrag(false, {1});
    s.view.dragEnded(false, Qt::CopyAction);
    EXPECT_EQ(s.view.remotePool().size(), 2u);
    // The download is handed over later, from the event loop, so it has to be waited for. It comes
    // from the first drag, although that one ended with no operation.
    ASSERT_TRUE(apptest::waitFor([&] { return !s.calls.isEmpty(); }, 5000));
    EXPECT_EQ(s.calls, QStringList{"download 1 /tmp"});
}

TEST(DropShelf, ForeignRemoteItemsAreIgnored) {
    Shelf s;
    std::unique_ptr<QMimeData> own(remoteItemsMimeData({peer("x"), peer("d", true)}));
    QMimeData foreign;
    // Same format name and same bytes as the shelf's own data, yet not accepted: the bytes alone
    // do not make a drag a peer drag.
    foreign.setData("WLRemoteItems", own->data("WLRemoteItems"));
    EXPECT_FALSE(WLDockSplitView::acceptsDrag(&foreign));
    EXPECT_TRUE(s.view.performDrop(&foreign));  // taken, does nothing
    EXPECT_TRUE(s.view.remotePool().empty());
    EXPECT_TRUE(WLDockSplitView::acceptsDrag(own.get()));
    s.view.performDrop(own.get());
    ASSERT_EQ(s.view.remotePool().size(), 2u);
    EXPECT_TRUE(s.view.remotePool()[1].isDirectory);
}

TEST(DropShelf, CopyFollowsTheFirstResponder) {
    Shelf s;
    std::unique_ptr<QMimeData> one(files({"/h/a.txt"}));
    s.view.performDrop(one.get());
    s.view.addRemoteItems({peer("x")});
    s.view.copyFrom(s.view.remoteTable());  // nothing selected
    EXPECT_TRUE(s.calls.isEmpty());
    s.view.remoteTable()->selectRow(0);
    s.view.copyFrom(s.view.remoteTable());
    EXPECT_EQ(s.calls, QStringList{"clipboard 1"});
    s.view.localTable()->selectRow(0);
    // The table passed in decides, not the selection: the remote row is still selected here. Local
    // files go straight to the system clipboard, so the hook's count stays at one.
    s.view.copyFrom(s.view.localTable());
    const QMimeData* clip = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->urls(), QList<QUrl>{QUrl::fromLocalFile("/h/a.txt")});
    // Neither pool table has the focus: nothing is copied.
    s.view.copyFrom(nullptr);
    EXPECT_EQ(s.calls.size(), 1);
    // Copying leaves the items on the shelf.
    EXPECT_EQ(s.view.localPool().size(), 1);
    EXPECT_EQ(s.view.remotePool().size(), 1u);
}

// The pool tables are the browser's table views: the shelf is told through them when a drag
// ends, and a right click offers the shelf's Delete and Copy for a selection, nothing without.
TEST(DropShelf, ThePoolTablesTellTheShelfAndOfferItsMenu) {
    Shelf s;
    std::unique_ptr<QMimeData> two(files({"/h/a", "/h/b"}));
    s.view.performDrop(two.get());
    s.view.addRemoteItems({peer("x"), peer("y")});
    WLTableView* local = s.view.localTable();
    WLTableView* remote = s.view.remoteTable();
    s.view.beginDrag(true, {0});
    // The table passes the end of the drag on for its own pool. With no operation both rows stay,
    // so index 0 still means /h/a in the next drag.
    local->draggedImageEndedAt(QPoint(10, 10), Qt::IgnoreAction);
    EXPECT_EQ(s.view.localPool().size(), 2);
    s.view.beginDrag(true, {0});
    local->draggedImageEndedAt(QPoint(10, 10), Qt::CopyAction);
    EXPECT_EQ(s.view.localPool(), QStringList{"/h/b"});
    s.view.beginDrag(false, {1});
    // Without this request the copy below would leave both peer items in place; with it row 1, y,
    // goes.
    s.view.namesOfPromisedFiles(QUrl::fromLocalFile("/tmp"), {1});
    remote->draggedImageEndedAt(QPoint(10, 10), Qt::CopyAction);
    ASSERT_EQ(s.view.remotePool().size(), 1u);
    EXPECT_EQ(s.view.remotePool()[0].filename, "x");

    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), QPoint(2, 2));
    remote->clearSelection();
    EXPECT_EQ(remote->menuForEvent(&event), nullptr);
    remote->selectRow(0);
    const QMenu* menu = remote->menuForEvent(&event);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Delete");
    EXPECT_EQ(menu->actions()[1]->text(), "Copy");
    EXPECT_EQ(remote->rowHeight(0), WLTableView::kRowHeight);
}
