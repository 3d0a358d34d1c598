#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/browser/browser_widgets.hpp"
#include "app/browser/path_control.hpp"

using namespace macsorvel;

namespace {

// A bar with a fixed advance of 7 points a character and images of known sizes, so that the
// geometry and the drawing log can be checked by number.
struct PathBar {
    WLPathControl bar;
    PathBar() {
        bar.resize(400, 22);
        bar.setTextWidth([](const QString& s) { return 7.0 * s.size(); });
        bar.setImageLookup([](const QString& name) {
            if (name.startsWith("Path Cell Left")) return QPixmap(6, 22);
            if (name.startsWith("Path Cell Right")) return QPixmap(12, 22);
            if (name.startsWith("Path Cell Middle")) return QPixmap(1, 22);
            if (name == "miniarror") return QPixmap(8, 10);
            return QPixmap(16, 16);
        });
    }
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
    EXPECT_EQ(p.bar.calcFrameRectForPath("/"), QRectF(3, 0, 7 + 34, 22));
    EXPECT_EQ(p.bar.calcFrameRectForPath("/Users"), QRectF(3 + 41, 0, 35 + 34, 22));
    EXPECT_EQ(p.bar.calcFrameRectForPath("/Users/ann"), QRectF(3 + 41 + 69, 0, 21 + 34, 22));
    EXPECT_EQ(p.bar.calcFrameRectForPath(""), QRectF(3, 0, 0, 22));

    p.bar.setWindowsStyle(true);
    p.bar.setPath("D:\\work");
    ASSERT_EQ(p.bar.components(), (QStringList{"D:", "work"}));
    EXPECT_EQ(p.bar.calcFrameRectForPath("D:\\work"), QRectF(3 + 14 + 34, 0, 28 + 34, 22));
}

TEST(PathBar, HitTestTable) {
    PathBar p;
    p.bar.setPath("/Users/ann");  // cells: [3,44) [44,113) [113,168)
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

    p.bar.setPath("/Users/ann");
    EXPECT_EQ(p.images(), (std::vector<QString>{
                              "Path Cell Left",  // at x = 0 for the first cell
                              "Path Cell Right", "Path Cell Left", "Path Cell Middle", "Hard Disk", "#text:/", "miniarror",
                              "Path Cell Right", "Path Cell Middle", "Generic Folder", "#text:Users", "miniarror",
                              "Generic Folder", "#text:ann"}));
    const auto ops = p.bar.drawOperations();
    EXPECT_EQ(ops[0].rect, QRectF(0, 0, 6, 22));
    EXPECT_EQ(ops[1].rect, QRectF(3 + 41 - 12 - 1, 0, 12, 22));  // right cap
    EXPECT_EQ(ops[2].rect, QRectF(3 + 41 - 12, 0, 6, 22));       // next cell's left cap
    EXPECT_EQ(ops[3].rect, QRectF(3, 0, 41 - 12 - 1, 22));       // middle, stretched
    EXPECT_EQ(ops[4].rect, QRectF(7, 3, 16, 16));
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
    EXPECT_EQ(imgs[0], "Path Cell Left");

    QTest::mousePress(&p.bar, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(p.bar.highlightPath(), "/");
    imgs = p.images();
    EXPECT_EQ(imgs[0], "Path Cell Left-Down");
    EXPECT_EQ(imgs[1], "Path Cell Right-Down");

    // Released outside every cell: the path stays.
    QTest::mouseRelease(&p.bar, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_EQ(p.bar.path(), "/Users/ann");
    EXPECT_FALSE(p.bar.mouseIsDown());
    EXPECT_TRUE(followed.isEmpty());

    // Released over the first cell: the path becomes its first component.
    QTest::mousePress(&p.bar, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&p.bar, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(p.bar.path(), "/");
    EXPECT_EQ(followed, "/");
}

TEST(FileSizeFormatter, Table) {
    WLFileSizeFormatter f;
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
    EXPECT_TRUE(f.stringForObjectValue(QVariant(QPointF(1, 2))).isNull());
    WLFileSizeFormatter german([](const QString& k) { return k == "%.*f KB" ? QString("%.*f KiB") : k; });
    EXPECT_EQ(german.stringForObjectValue(QVariant(2048)), "2 KiB");
}

TEST(CenterSizeInRect, Table) {
    const struct { QSizeF size; QRectF rect; bool force; QRectF out; } cases[] = {
        {{32, 16}, {0, 0, 16, 16}, true, {0, 4, 16, 8}},
        {{32, 16}, {0, 0, 16, 16}, false, {0, 4, 16, 8}},
        {{8, 8}, {10, 10, 16, 16}, false, {14, 14, 8, 8}},
        {{8, 8}, {0, 0, 16, 16}, true, {0, 0, 16, 16}},
        {{16, 32}, {0, 0, 16, 16}, true, {4, 0, 8, 16}},
        {{0, 0}, {0, 0, 16, 16}, true, {8, 0, 0, 16}},
        {{16, 16}, {0, 0, 0, 0}, true, {0, 0, 0, 0}},
    };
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
    outline.selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(outline.menuForSelection(), &one);
    outline.selectionModel()->select(model.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(outline.menuForSelection(), &many);

    WLTableView table;
    table.setModel(&model);
    QMenu empty, selection;
    table.menuForEmptySelection = &empty;
    table.menuForSelection_ = &selection;
    EXPECT_EQ(table.menuForSelection(), &empty);
    table.selectRow(1);
    EXPECT_EQ(table.menuForSelection(), &selection);
}

// A drag of a table's rows carries what the table gives for them, and the table is told how
// it ended (the drop shelf takes what was moved away off its pool). Offscreen, a drag ends at
// once with no target.
TEST(BrowserWidgets, ATableDragTellsHowItEnded) {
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
    table.draggedEnded = [&](Qt::DropAction a) { ended << a; };
    table.selectRow(1);
    QWidget* viewport = table.viewport();
    const QPoint from = table.visualRect(model.index(1, 0)).center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, from + QPoint(3, 0));
    QTest::mouseMove(viewport, from + QPoint(QApplication::startDragDistance() + 5, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, from);
    EXPECT_EQ(table.asked, QList<int>{1});
    EXPECT_EQ(ended, QList<Qt::DropAction>{Qt::IgnoreAction});
    // A drag that no target took is freed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(table.findChildren<QDrag*>().isEmpty());
}

TEST(BrowserWidgets, NoColumnMovesToTheFirstPlace) {
    QStandardItemModel model(1, 3);
    WLOutlineView outline;
    outline.setModel(&model);
    outline.header()->moveSection(2, 0);
    EXPECT_EQ(outline.header()->logicalIndex(0), 0);
    outline.header()->moveSection(2, 1);
    EXPECT_EQ(outline.header()->logicalIndex(1), 2);
    EXPECT_FALSE(WLOutlineView::userCanMoveColumn(1, 0));
    EXPECT_TRUE(WLOutlineView::userCanMoveColumn(0, 2));
}

TEST(BrowserWidgets, PlaceItems) {
    EXPECT_EQ(WLRemoteDesktop("C:\\Users\\ann\\Desktop", true, 7).imageName(), "Desktop_Windows");
    EXPECT_EQ(WLRemoteDesktop("/Users/ann/Desktop", false, 0x10).imageName(), "Desktop_Mac");
    EXPECT_EQ(WLRemoteDesktop("C:\\Users\\ann\\Desktop", true, 7).stringValue(), "Desktop");
    const WLRemoteMusic music("/Users/ann/Musik", false);
    EXPECT_EQ(music.stringValue(), "Music");
    EXPECT_EQ(music.imageName(), "Music Folder");
    EXPECT_EQ(music.clone()->filePath(), "/Users/ann/Musik");
    EXPECT_EQ(WLRemoteShortCut("/srv/x/", false).stringValue(), "x");
}

TEST(BrowserWidgets, HybridCellFrames) {
    EXPECT_EQ(WLHybridTableViewCell::imageFrameForCellFrame({10, 20, 100, 22}, {16, 16}), QRectF(13, 23, 16, 16));
    EXPECT_EQ(WLHybridTableViewCell::imageFrameForCellFrame({10, 20, 100, 22}, {0, 0}), QRectF());
    WLHybridTableViewCell cell;
    cell.setIconInset({2, 1});
    EXPECT_EQ(cell.iconSquare({0, 0, 100, 22}), QRectF(5, 1, 18, 20));
    EXPECT_EQ(WLHybridTableViewCell::textFrame({0, 0, 100, 22}), QRectF(28, 0, 72, 22));
}
