/*
 * Checks the browser's smaller widgets and helpers one at a time, mostly with tables of inputs and
 * expected results. The path bar splits a path into components and gives each a cell rectangle;
 * hit testing and the drawing log use the same cells, so the same numbers recur in its tests. The
 * views are run on real Qt models, with selections and mouse events, to see which menu, drag or
 * column order results. Two things are shared across objects: the remote desktop picture, which
 * its test sets back to none, and the single file manager.
 */
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QGraphicsDropShadowEffect>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/browser/browser_widgets.hpp"
#include "app/browser/file_manager_facade.hpp"
#include "app/browser/path_control.hpp"
#include "app/browser/peer_places.hpp"

using namespace macsorvel;

namespace {

// A bar with a fixed advance of 7 points a character and images of known sizes, so that the
// geometry and the drawing log can be checked by number.
struct PathBar {
    WLPathControl bar;
    PathBar() {
        // Cells are 22 high, and those of "/Users/ann" end at 168, so a point such as (300, 10)
        // lies in the bar but outside every cell.
        bar.resize(400, 22);
        bar.setTextWidth([](const QString& s) { return 7.0 * s.size(); });
        bar.setImageLookup([](const QString& name) {
            // Matching by prefix gives the "-Hover" and "-Down" variants the size of the plain
            // image, so highlighting does not shift the geometry.
            if (name.startsWith("Path Cell Left")) return QPixmap(6, 22);
            if (name.startsWith("Path Cell Right")) return QPixmap(12, 22);
            if (name.startsWith("Path Cell Middle")) return QPixmap(1, 22);
            if (name == "miniarror") return QPixmap(8, 10);
            return QPixmap(16, 16);
        });
    }
    // Lists the drawing steps in painting order without painting anything. A text step appears as
    // "#text:" followed by the component's name.
    std::vector<QString> images() const {
        std::vector<QString> out;
        for (const auto& op : bar.drawOperations()) out.push_back(op.image);
        return out;
    }
};

}  // namespace

TEST(PathBar, CellGeometryIsTextWidthPlus34FromX3) {
    PathBar p;
    p.bar.setPath("/Users/ann");
    ASSERT_EQ(p.bar.components(), (QStringList{"/", "Users", "ann"}));
    // Each cell begins where the one before it ends. "/" is 7 + 34 = 41 wide and ends at 44,
    // "Users" is 5 * 7 + 34 = 69 wide and ends at 113, and "ann" is 21 + 34 = 55 wide and ends at
    // 168.
    EXPECT_EQ(p.bar.calcFrameRectForPath("/"), QRectF(3, 0, 7 + 34, 22));
    EXPECT_EQ(p.bar.calcFrameRectForPath("/Users"), QRectF(3 + 41, 0, 35 + 34, 22));
    EXPECT_EQ(p.bar.calcFrameRectForPath("/Users/ann"), QRectF(3 + 41 + 69, 0, 21 + 34, 22));
    // An empty path gives a rectangle of no width at the starting point.
    EXPECT_EQ(p.bar.calcFrameRectForPath(""), QRectF(3, 0, 0, 22));

    // In this style the path is split at backslashes and the drive is the first component, with no
    // root cell before it. "D:" is 2 * 7 + 34 = 48 wide, so "work" starts at 51.
    p.bar.setWindowsStyle(true);
    p.bar.setPath("D:\\work");
    ASSERT_EQ(p.bar.components(), (QStringList{"D:", "work"}));
    EXPECT_EQ(p.bar.calcFrameRectForPath("D:\\work"), QRectF(3 + 14 + 34, 0, 28 + 34, 22));
}

TEST(PathBar, HitTestTable) {
    PathBar p;
    p.bar.setPath("/Users/ann");  // cells: [3,44) [44,113) [113,168)
    // A cell includes its left edge but not its right one: 43.5 still belongs to "/" while 44 is
    // already "/Users". Points left of 3, past the last cell or below the bar's 22 points hit
    // nothing and give an empty string.
    const struct { QPointF point; QString hit; } cases[] = {
        {{1, 10}, ""}, {{3, 10}, "/"}, {{43.5, 10}, "/"}, {{44, 10}, "/Users"},
        {{112, 21}, "/Users"}, {{113, 0}, "/Users/ann"}, {{167, 10}, "/Users/ann"}, {{169, 10}, ""},
        {{50, 30}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(p.bar.hitSubpath(c.point), c.hit) << c.point.x() << "," << c.point.y();
}

TEST(PathBar, DrawingLogCapsBackgroundsAndArrows) {
    PathBar p;
    p.bar.setPath("/");
    // One component: icon and name only, no left cap, no background, no arrow.
    EXPECT_EQ(p.images(), (std::vector<QString>{"Hard Disk", "#text:/"}));

    // A cell draws its right cap, the next cell's left cap, its middle, icon, name and arrow. The
    // last component has no background, so "Users" draws no left cap for it, and "ann" is just an
    // icon and a name.
    p.bar.setPath("/Users/ann");
    EXPECT_EQ(p.images(), (std::vector<QString>{
                              "Path Cell Left",  // at x = 0 for the first cell
                              "Path Cell Right", "Path Cell Left", "Path Cell Middle", "Hard Disk", "#text:/", "miniarror",
                              "Path Cell Right", "Path Cell Middle", "Generic Folder", "#text:Users", "miniarror",
                              "Generic Folder", "#text:ann"}));
    // The first cell runs from 3 to 44. Its middle covers 3 to 31 and its right cap 31 to 43. The
    // next left cap starts at 32, on top of the right cap, so it has to be drawn after it.
    const auto ops = p.bar.drawOperations();
    EXPECT_EQ(ops[0].rect, QRectF(0, 0, 6, 22));
    EXPECT_EQ(ops[1].rect, QRectF(3 + 41 - 12 - 1, 0, 12, 22));  // right cap
    EXPECT_EQ(ops[2].rect, QRectF(3 + 41 - 12, 0, 6, 22));       // next cell's left cap
    EXPECT_EQ(ops[3].rect, QRectF(3, 0, 41 - 12 - 1, 22));       // middle, stretched
    // The icon is 4 in from the cell's left edge and centred in height: (22 - 16) / 2 = 3.
    EXPECT_EQ(ops[4].rect, QRectF(7, 3, 16, 16));
    // The arrow ends exactly at the cell's right edge, 36 + 8 = 44, and is centred in height: (22
    // - 10) / 2 = 6.
    EXPECT_EQ(ops[6].rect, QRectF(3 + 41 - 8, 6, 8, 10));
}

TEST(PathBar, HoverAndPressVariantsAndRelease) {
    PathBar p;
    p.bar.show();
    p.bar.setPath("/Users/ann");
    QString followed;
    QObject::connect(&p.bar, &WLPathControl::pathChanged, [&](const QString& s) { followed = s; });

    QTest::mouseMove(&p.bar, QPoint(60, 10));  // over "/Users"
    EXPECT_EQ(p.bar.highlightPath(), "/Users");
    auto imgs = p.images();
    // The left cap drawn by the first cell, the second cell's right cap and middle are lit.
    EXPECT_EQ(imgs[2], "Path Cell Left-Hover");
    EXPECT_EQ(imgs[7], "Path Cell Right-Hover");
    EXPECT_EQ(imgs[8], "Path Cell Middle-Hover");
    // The first cell's own left cap stays plain, since the pointer is over its neighbour.
    EXPECT_EQ(imgs[0], "Path Cell Left");

    // The press goes straight to another cell with no move in between, so it must set the
    // highlight itself and not rely on the last hover.
    QTest::mousePress(&p.bar, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(p.bar.highlightPath(), "/");
    imgs = p.images();
    EXPECT_EQ(imgs[0], "Path Cell Left-Down");
    EXPECT_EQ(imgs[1], "Path Cell Right-Down");

    // Released outside every cell: the path stays.
    QTest::mouseRelease(&p.bar, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_EQ(p.bar.path(), "/Users/ann");
    EXPECT_FALSE(p.bar.mouseIsDown());
    // The signal is for a path that changed, so a press that ends outside the cells sends none.
    EXPECT_TRUE(followed.isEmpty());

    // Released over the first cell: the path becomes its first component.
    QTest::mousePress(&p.bar, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&p.bar, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(p.bar.path(), "/");
    EXPECT_EQ(followed, "/");
}

TEST(FileSizeFormatter, Table) {
    WLFileSizeFormatter f;
    // The value is divided by 1024 until it fits a unit. 1536 gives 1.5 and is shown with two
    // decimals, while exact multiples such as 1048576 get none. TB is the largest unit, so 2 to
    // the power of 50 is shown as 1024 TB. Negative numbers keep their sign, and text passes
    // through as it is.
    const struct { QVariant value; QString text; } cases[] = {
        {QVariant(0), "0 bytes"},
        {QVariant(1023), "1023 bytes"},
        {QVariant(1536), "1.50 KB"},
        {QVariant(1048576), "1 MB"},
        {QVariant(qlonglong(1) << 30), "1 GB"},
        {QVariant(qlonglong(1) << 50), "1024 TB"},
        {QVariant(-5), "-5 bytes"},
        {QVariant(QString("--")), "--"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.stringForObjectValue(c.value), c.text) << c.value.toString().toStdString();
    // A value that is neither a number nor text gives a null string.
    EXPECT_TRUE(f.stringForObjectValue(QVariant(QPointF(1, 2))).isNull());
    // The whole format pattern is the key for translation, so a translated pattern must keep the
    // placeholder that takes a precision and a number.
    WLFileSizeFormatter german([](const QString& k) { return k == "%.*f KB" ? QString("%.*f KiB") : k; });
    EXPECT_EQ(german.stringForObjectValue(QVariant(2048)), "2 KiB");
}

TEST(CenterSizeInRect, Table) {
    // What is too large is scaled down in proportion with or without force: 32 by 16 becomes 16 by
    // 8, placed at y = (16 - 8) / 2 = 4. Force decides about what is smaller: 8 by 8 is enlarged
    // to 16 by 16 with it, and otherwise keeps its size and is centred, at 10 + 4 = 14 in the
    // third case.
    const struct { QSizeF size; QRectF rect; bool force; QRectF out; } cases[] = {
        {{32, 16}, {0, 0, 16, 16}, true, {0, 4, 16, 8}},
        {{32, 16}, {0, 0, 16, 16}, false, {0, 4, 16, 8}},
        {{8, 8}, {10, 10, 16, 16}, false, {14, 14, 8, 8}},
        {{8, 8}, {0, 0, 16, 16}, true, {0, 0, 16, 16}},
        {{16, 32}, {0, 0, 16, 16}, true, {4, 0, 8, 16}},
        {{0, 0}, {0, 0, 16, 16}, true, {8, 0, 0, 16}},
        {{16, 16}, {0, 0, 0, 0}, true, {0, 0, 0, 0}},
    };
    // An empty size has no proportion to keep: forced into the 16 by 16 square it comes out 0 wide
    // and 16 high, in the middle at x = 8.
    for (const auto& c : cases) EXPECT_EQ(CenterSizeInRect(c.size, c.rect, c.force), c.out);
}

TEST(BrowserWidgets, MenusFollowTheSelection) {
    QStandardItemModel model(3, 2);
    WLOutlineView outline;
    outline.setModel(&model);
    QMenu none, one, many;
    outline.menuForEmptySelection = &none;
    outline.menuForSingleSelection = &one;
    outline.menuForMultipleSelection = &many;
    EXPECT_EQ(outline.menuForSelection(), &none);
    // Selecting the row selects both of its cells, yet this is a single selection: rows are
    // counted, not cells.
    outline.selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(outline.menuForSelection(), &one);
    // Select adds to what is there already, so rows 0 and 2 are now selected together.
    outline.selectionModel()->select(model.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(outline.menuForSelection(), &many);

    WLTableView table;
    table.setModel(&model);
    QMenu empty, selection;
    table.menuForEmptySelection = &empty;
    // The table tells only an empty selection from a filled one, so it has no separate menu for
    // several rows.
    table.menuForSelection_ = &selection;
    EXPECT_EQ(table.menuForSelection(), &empty);
    table.selectRow(1);
    EXPECT_EQ(table.menuForSelection(), &selection);
}

// A drag of a table's rows carries what the table gives for them, and the table is told how
// it ended (the drop shelf takes what was moved away off its pool). Offscreen, a drag ends at
// once with no target.
TEST(BrowserWidgets, ATableDragTellsHowItEnded) {
    // Notes which rows the view asks for, then lets the base class build the data, so the drag
    // itself runs as usual.
    struct Table : WLTableView {
        QList<int> asked;
        QMimeData* dragData(const QModelIndexList& rows) override {
            for (const QModelIndex& i : rows) asked << i.row();
            return WLTableView::dragData(rows);
        }
    } table;
    QStandardItemModel model(3, 2);
    for (int r = 0; r < 3; ++r) model.setItem(r, 0, new QStandardItem(QString("row %1").arg(r)));
    table.setModel(&model);
    table.setDragEnabled(true);
    table.resize(300, 200);
    table.show();
    QList<Qt::DropAction> ended;
    table.tableViewDraggedImageEndedAt = [&](WLTableView& t, const QPoint&, Qt::DropAction a) {
        EXPECT_EQ(&t, &table);
        ended << a;
    };
    table.selectRow(1);
    QWidget* viewport = table.viewport();
    const QPoint from = table.visualRect(model.index(1, 0)).center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    // Two moves are needed. This short one puts the view into its dragging state, and the next,
    // beyond the start distance from the press, begins the drag.
    QTest::mouseMove(viewport, from + QPoint(3, 0));
    QTest::mouseMove(viewport, from + QPoint(QApplication::startDragDistance() + 5, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, from);
    // Row 1 has two selected cells but is listed once, so dragData gets one index for the row and
    // is called once for the drag.
    EXPECT_EQ(table.asked, QList<int>{1});
    EXPECT_EQ(ended, QList<Qt::DropAction>{Qt::IgnoreAction});
    // A drag that no target took is freed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Deferred deletions wait for an event loop, and none is running in the test, so they are sent
    // by hand before looking for drags left under the table.
    EXPECT_TRUE(table.findChildren<QDrag*>().isEmpty());
}

TEST(BrowserWidgets, NoColumnMovesToTheFirstPlace) {
    QStandardItemModel model(1, 3);
    WLOutlineView outline;
    outline.setModel(&model);
    // The header carries out the move and the view has to put it back, so column 0 is first again
    // afterwards.
    outline.header()->moveSection(2, 0);
    EXPECT_EQ(outline.header()->logicalIndex(0), 0);
    // Positions here are places on screen, and the refused move has been undone, so place 2 still
    // holds column 2. The order becomes 0, 2, 1.
    outline.header()->moveSection(2, 1);
    EXPECT_EQ(outline.header()->logicalIndex(1), 2);
    // The target place decides: place 0 is refused, place 2 is accepted.
    EXPECT_FALSE(WLOutlineView::userCanMoveColumn(1, 0));
    EXPECT_TRUE(WLOutlineView::userCanMoveColumn(0, 2));
}

TEST(BrowserWidgets, PlaceItems) {
    // The picture depends on the kind of system the path comes from, while the name is "Desktop"
    // for both.
    EXPECT_EQ(WLRemoteDesktop("C:\\Users\\ann\\Desktop", true, 7).imageName(), "Desktop_Windows");
    EXPECT_EQ(WLRemoteDesktop("/Users/ann/Desktop", false, 0x10).imageName(), "Desktop_Mac");
    EXPECT_EQ(WLRemoteDesktop("C:\\Users\\ann\\Desktop", true, 7).stringValue(), "Desktop");
    // The name is fixed by the kind of item and not read from the path: the folder is "Musik", the
    // item is still called "Music".
    const WLRemoteMusic music("/Users/ann/Musik", false);
    EXPECT_EQ(music.stringValue(), "Music");
    EXPECT_EQ(music.imageName(), "Music Folder");
    EXPECT_EQ(music.clone()->filePath(), "/Users/ann/Musik");
    // A shortcut is named after the last part of its path, and a trailing slash does not leave the
    // name empty.
    EXPECT_EQ(WLRemoteShortCut("/srv/x/", false).stringValue(), "x");

    // Every desktop item shows the peer's picture once there is one, a copy of what was set.
    const WLRemoteDesktop desktop("/Users/ann/Desktop", false, 0x10);
    EXPECT_EQ(desktop.image(), namedImage("Desktop_Mac"));
    QImage picture(62, 45, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    // The picture belongs to the class, not to one item, so the desktop made earlier shows it as
    // well as one made later.
    WLRemoteDesktop::setRemoteDesktopPicture(picture);
    picture.fill(Qt::red);
    EXPECT_EQ(desktop.image().pixelColor(3, 3), QColor(Qt::darkCyan));
    EXPECT_EQ(WLRemoteDesktop("C:\\", true, 7).image(), WLRemoteDesktop::remoteDesktopPicture());
    // A null image takes the picture away and brings the stock images back. It also keeps the
    // shared picture from reaching tests that run afterwards.
    WLRemoteDesktop::setRemoteDesktopPicture(QImage());
    EXPECT_EQ(desktop.image(), namedImage("Desktop_Mac"));
}

TEST(BrowserWidgets, HybridCellFrames) {
    // The image starts 3 in from the cell's left edge, 10 + 3 = 13, and is centred in height: 20 +
    // (22 - 16) / 2 = 23.
    EXPECT_EQ(WLHybridTableViewCell::imageFrameForCellFrame({10, 20, 100, 22}, {16, 16}), QRectF(13, 23, 16, 16));
    // An empty image gives a null rectangle, not an empty one at the icon's place.
    EXPECT_EQ(WLHybridTableViewCell::imageFrameForCellFrame({10, 20, 100, 22}, {0, 0}), QRectF());
    WLHybridTableViewCell cell;
    cell.setIconInset({2, 1});
    // The square is as wide as the row is high and starts at 3. The inset is taken off on both
    // sides: x = 3 + 2 = 5, width 22 - 4 = 18, height 22 - 2 = 20.
    EXPECT_EQ(cell.iconSquare({0, 0, 100, 22}), QRectF(5, 1, 18, 20));
    // The text runs from 28 to the cell's right edge, 28 + 72 = 100, clear of the icon above,
    // which ends at 23.
    EXPECT_EQ(WLHybridTableViewCell::textFrame({0, 0, 100, 22}), QRectF(28, 0, 72, 22));
}

TEST(BrowserWidgets, MenusAreLocalizedWithTheirSubmenusAndRowsAre22High) {
    const Localizer german = [](const QString& key) {
        if (key == "Open") return QString("Öffnen");
        if (key == "Sort By") return QString("Sortieren nach");
        if (key == "Name") return QString("Name (de)");
        if (key == "Size") return QString("Größe");
        return key;
    };
    QStandardItemModel model(3, 2);
    model.setHorizontalHeaderLabels({"Name", "Size"});
    WLOutlineView outline;
    outline.setModel(&model);
    QMenu none, one, many;
    none.addAction("Open");
    none.addSeparator();
    QMenu* sort = none.addMenu("Sort By");
    sort->addAction("Size");
    one.addAction("Open");
    outline.menuForEmptySelection = &none;
    outline.menuForSingleSelection = &one;
    outline.menuForMultipleSelection = &many;
    // Called once the model and menus are in place, since it translates what the view has been
    // given by then.
    outline.awakeFromNib(german);
    EXPECT_EQ(none.actions()[0]->text(), "Öffnen");
    EXPECT_TRUE(none.actions()[1]->isSeparator());
    EXPECT_EQ(sort->title(), "Sortieren nach");
    EXPECT_EQ(sort->actions()[0]->text(), "Größe");
    EXPECT_EQ(one.actions()[0]->text(), "Öffnen");
    // The column titles, and rows 22 high for a model that gives no height of its own.
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Name (de)");
    // The titles are changed in the model itself, so the table below, which uses the same model,
    // gets them too.
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Größe");
    // The row height is read from the row's rectangle on screen, so the view gets a size and is
    // shown first.
    outline.resize(200, 200);
    outline.show();
    EXPECT_EQ(outline.visualRect(model.index(1, 0)).height(), WLOutlineView::kRowHeight);

    WLTableView table;
    table.setModel(&model);
    QMenu empty, selection;
    QMenu* more = selection.addMenu("Sort By");
    more->addAction("Open");
    table.menuForEmptySelection = &empty;
    table.menuForSelection_ = &selection;
    table.awakeFromNib(german);
    EXPECT_EQ(more->title(), "Sortieren nach");
    EXPECT_EQ(more->actions()[0]->text(), "Öffnen");
    EXPECT_EQ(table.rowHeight(0), WLTableView::kRowHeight);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(1, 1), QPoint(1, 1));
    EXPECT_EQ(table.menuForEvent(&event), &empty);
    // The event is unchanged and still points at (1, 1), so the selection decides on the menu and
    // not the place of the click.
    table.selectRow(2);
    EXPECT_EQ(table.menuForEvent(&event), &selection);

    // The desktop button's menu, when it has one; none is no fault.
    WLDesktopButton bare;
    bare.awakeFromNib(german);
    WLDesktopButton button;
    QMenu buttonMenu;
    // The entry lies one level down, so it is translated only if submenus are followed.
    buttonMenu.addMenu("Sort By")->addAction("Open");
    button.setMenu(&buttonMenu);
    button.awakeFromNib(german);
    EXPECT_EQ(buttonMenu.actions()[0]->menu()->title(), "Sortieren nach");
    EXPECT_EQ(buttonMenu.actions()[0]->menu()->actions()[0]->text(), "Öffnen");
}

TEST(BrowserWidgets, TheFileManagerIsOneObjectThatForwardsToTheFileSystem) {
    WLFileManager& fm = WLFileManager::defaultManager();
    EXPECT_EQ(&fm, &WLFileManager::defaultManager());
    QTemporaryDir dir;
    const QString root = dir.path();
    ASSERT_TRUE(QDir(root).mkpath("Tool.app/Contents"));
    ASSERT_TRUE(QDir(root).mkdir("folder"));
    QFile file(root + "/data.bin");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1234, 'x'));
    // Closing writes out buffered data. Without it the size on disk could be less than the 1234
    // bytes checked later.
    file.close();
    // A plain file with a package's ending, to show that the name alone does not make a package:
    // it has to be a folder.
    QFile fake(root + "/Fake.app");
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.close();
    ASSERT_TRUE(QFile::link(root + "/data.bin", root + "/link"));
    // The target is never created. A link can be made all the same, and it shows up as an entry
    // although nothing exists behind it.
    ASSERT_TRUE(QFile::link(root + "/gone", root + "/dangling"));

    const struct {
        const char* name;
        bool exists;
        bool directory;
        bool package;
    } cases[] = {
        {"data.bin", true, false, false}, {"folder", true, true, false},  {"Tool.app", true, true, true},
        {"Fake.app", true, false, false}, {"link", true, false, false},   {"dangling", false, false, false},
        {"missing", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = root + "/" + c.name;
        // Starts as the opposite of the expected answer, so the check fails if the call leaves it
        // untouched. This holds for missing paths too, where it has to become false.
        bool isDirectory = !c.directory;
        EXPECT_EQ(fm.fileExistsAtPath(path, &isDirectory), c.exists);
        EXPECT_EQ(isDirectory, c.directory);
        EXPECT_EQ(fm.isFilePackageAtPath(path), c.package);
        EXPECT_EQ(fm.displayNameAtPath(path), c.name);
    }
    // A trailing slash is ignored, and the root, which has no last part, is shown as itself.
    EXPECT_EQ(fm.displayNameAtPath(root + "/folder/"), "folder");
    EXPECT_EQ(fm.displayNameAtPath("/"), "/");
    EXPECT_FALSE(fm.iconForFile(root + "/folder").isNull());

    // Full paths of every entry, hidden ones too; none for what is not a readable folder.
    QFile hidden(root + "/folder/.hidden");
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.close();
    const auto entries = fm.directoryContentsAtPath(root);
    ASSERT_TRUE(entries.has_value());
    // The order of the entries is not part of the check, so a copy is sorted first; capitals come
    // before small letters. The dangling link is listed although fileExistsAtPath denies it.
    QStringList sorted = *entries;
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{root + "/Fake.app", root + "/Tool.app", root + "/dangling", root + "/data.bin",
                                   root + "/folder", root + "/link"}));
    EXPECT_EQ(fm.directoryContentsAtPath(root + "/folder"), QStringList{root + "/folder/.hidden"});
    // An empty folder gives an empty list, which differs from no list: a file, a missing path and
    // an empty path give the latter.
    EXPECT_EQ(fm.directoryContentsAtPath(root + "/Tool.app/Contents"), QStringList{});
    EXPECT_FALSE(fm.directoryContentsAtPath(root + "/data.bin").has_value());
    EXPECT_FALSE(fm.directoryContentsAtPath(root + "/missing").has_value());
    EXPECT_FALSE(fm.directoryContentsAtPath("").has_value());

    // The item's own attributes: a link stays a link whatever the flag says.
    const auto data = fm.fileAttributesAtPath(root + "/data.bin", false);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->type, zem::FileType::regular);
    EXPECT_EQ(data->size, 1234u);
    // Only the presence of date and owner is checked, since their values depend on the machine and
    // the moment.
    EXPECT_TRUE(data->modificationDate.has_value());
    EXPECT_TRUE(data->ownerAccountName.has_value());
    EXPECT_EQ(fm.fileAttributesAtPath(root + "/folder", true)->type, zem::FileType::directory);
    // This differs from fileExistsAtPath, which follows the link to its target.
    for (bool traverse : {false, true}) EXPECT_EQ(fm.fileAttributesAtPath(root + "/link", traverse)->type, zem::FileType::symbolicLink);
    EXPECT_FALSE(fm.fileAttributesAtPath(root + "/missing", true).has_value());
}

// The desktop button's outline has round corners of the given radius, and the button casts a
// soft black shadow round it onto the window.
TEST(BrowserWidgets, DesktopButtonOutlineAndShadow) {
    const QPainterPath path = WQDesktopButtonCell::roundedPathInRect(QRectF(10, 20, 100, 60), 5.0);
    EXPECT_EQ(path.boundingRect(), QRectF(10, 20, 100, 60));
    const struct { QPointF at; bool inside; } points[] = {
        {{60, 50}, true}, {{11, 50}, true}, {{60, 79}, true},    // edges are straight
        {{10.5, 20.5}, false}, {{109.5, 79.5}, false},            // corners are cut
        {{13, 23}, true},                                         // inside the corner's arc
    };
    // The corner's arc has its centre at (15, 25) and radius 5. The point (10.5, 20.5) is about
    // 6.4 away from it and so outside, while (13, 23) is about 2.8 away and inside.
    for (const auto& p : points) EXPECT_EQ(path.contains(p.at), p.inside) << p.at.x() << "," << p.at.y();

    QWidget window;
    // A plain white background of known colour, so that any darker pixel near the button comes
    // from the shadow.
    window.setAutoFillBackground(true);
    QPalette light = window.palette();
    light.setColor(QPalette::Window, Qt::white);
    window.setPalette(light);
    window.resize(120, 100);
    auto* button = new WLDesktopButton(&window);
    button->setGeometry(30, 30, 60, 40);
    // The test sets no effect itself, so the button has to bring its own.
    auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(button->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->blurRadius(), 8.0);
    EXPECT_EQ(effect->color(), QColor(Qt::black));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The window is grabbed and not the button, because the shadow falls outside the button's
    // rectangle.
    const QImage shot = window.grab().toImage();
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    EXPECT_TRUE(shot.save(APP_TEST_OUTPUT_DIR "/desktop_button_shadow.png"));
    // The image counts device pixels: at a ratio of 2 the point (27, 50) is found at (54, 100).
    // The button covers 30 to 90 across and 30 to 70 down, so the sample points lie 2 or 3 outside
    // its edges.
    const int dpr = static_cast<int>(shot.devicePixelRatio());
    // Just outside each edge the white window is darkened; far away it is not.
    for (const QPoint p : {QPoint(27, 50), QPoint(92, 50), QPoint(60, 27), QPoint(60, 72)})
        EXPECT_LT(shot.pixelColor(p * dpr).lightness(), 250) << p.x() << "," << p.y();
    // This point is 25 away from the button in both directions, well beyond the blur radius of 8.
    EXPECT_EQ(shot.pixelColor(QPoint(5, 5) * dpr), QColor(Qt::white));
}
