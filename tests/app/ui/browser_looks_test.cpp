// What the windows look like: the how-to window fits its text, the path bar draws its cells in
// their three states, and the browser's first layout shows its columns whole. Each test
// saves its window as PNG in the test output folder.

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/browser/browser_panels.hpp"
#include "app/browser/transfer_controller.hpp"
#include "controller_fixture.hpp"
#include "fake_file_ops.hpp"

using namespace macsorvel;
using namespace std::chrono_literals;

namespace {

// The tests show real widgets offscreen or on screen, then judge them by geometry, label text and
// pixels of a grabbed image; a few call text and validation functions directly. Those that need
// the controller build it through the fixture with a string table, while the others create a
// BrowserWindow or panel themselves. Wording is checked against the English table read from disk
// or against small tables written in the test. Windows are created afresh inside each test, so
// what passes from one to another is at most the output folder. Within a test the order matters:
// show, let layout or input happen, then measure or grab.
QString shot(const QString& name) {
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    return QStringLiteral(APP_TEST_OUTPUT_DIR "/") + name;
}

// Reads and parses the file anew at each call, so every caller owns its table. A file that cannot
// be opened gives empty text rather than an error here; it then shows up as failed wording checks
// in the tests.
StringsTable english() {
    std::ifstream in(ENGLISH_STRINGS_FILE);
    std::stringstream text;
    text << in.rdbuf();
    return StringsTable::parse(text.str());
}

}  // namespace

TEST(BrowserLooks, TheHowToWindowFitsItsTextAndSpeaksOfThisDesktop) {
    apptest::ControllerFixture f("", nullptr, english());
    f.controller->showHowToTurnOnAccessibility();
    ShowLearnMoreWindow* w = f.controller->howToWindow();
    ASSERT_TRUE(w->isVisible());
    EXPECT_FALSE(w->windowTitle().isEmpty());
    const QString detail = w->detailLabel()->text();
    EXPECT_TRUE(detail.contains("XInput 2.2")) << detail.toStdString();
    EXPECT_TRUE(detail.contains("XTEST"));
    EXPECT_TRUE(detail.contains("Link Desk"));
    // These are case-sensitive substring matches: a word such as "Machine" would fail the check
    // too, while "macro" would pass it.
    EXPECT_FALSE(detail.contains("Mac")) << detail.toStdString();
    EXPECT_FALSE(detail.contains("System Preferences"));
    EXPECT_FALSE(detail.contains('\r'));
    EXPECT_FALSE(w->subTitleLabel()->text().contains("Mac"));
    // Every label has the height its wrapped text needs, and lies inside the window.
    QApplication::processEvents();
    for (QLabel* label : {w->subTitleLabel(), w->detailLabel()}) {
        // The needed height is asked for at the label's actual width, since a narrower label wraps
        // into more lines. Text that grows beyond the laid-out height would be cut off without any
        // other sign.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->objectName().toStdString();
        EXPECT_LE(label->geometry().bottom(), w->height());
    }
    EXPECT_LE(w->notNowButton()->geometry().bottom(), w->height());
    EXPECT_TRUE(w->grab().save(shot("howto_window.png")));
}

// One pixel of one cell is compared across three grabs of the bar, so the pointer has to reach the
// cell only after the plain picture is taken.
TEST(BrowserLooks, ThePathBarDrawsItsCellsPlainHoveredAndPressed) {
    BrowserWindow window;
    window.resize(760, 460);
    window.show();
    window.navigation().setPath("/home/ann/Documents", true);
    WLPathControl& bar = window.pathBar();
    // The nine cell pieces are shipped under their names, as high as the bar.
    for (const char* piece : {"Path Cell Left", "Path Cell Middle", "Path Cell Right"})
        for (const char* suffix : {"", "-Hover", "-Down"}) {
            // A missing resource loads as a null pixmap of height 0, so the height check also
            // proves that the piece exists, for example ":/images/Path Cell Left-Hover.png".
            const QPixmap image(QStringLiteral(":/images/%1%2.png").arg(piece, suffix));
            EXPECT_EQ(image.height(), 22) << piece << suffix;
        }
    // The same cell supplies the pointer position and the sampled pixel, so a change of state
    // shows exactly where the test looks.
    const QRectF second = bar.calcFrameRectForPath("/home");
    // In the cell's margin after its name: nothing but the cell's background is drawn there.
    const QPoint inside = QPointF(second.right() - 14, second.center().y()).toPoint();
    // The widget position is used directly as an image position, which holds at a device pixel
    // ratio of 1.
    auto pixel = [&](const QImage& image) { return image.pixelColor(inside); };

    const QImage plain = bar.grab().toImage();
    EXPECT_TRUE(plain.save(shot("pathbar_plain.png")));
    QTest::mouseMove(&bar, inside);
    // This move is sent straight to the bar and handled before sendEvent returns, so the highlight
    // can be asserted at once without waiting for the window system to deliver the cursor's own
    // move.
    QMouseEvent move(QEvent::MouseMove, QPointF(inside), bar.mapToGlobal(QPointF(inside)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&bar, &move);
    ASSERT_EQ(bar.highlightPath(), "/home");
    const QImage hover = bar.grab().toImage();
    EXPECT_TRUE(hover.save(shot("pathbar_hover.png")));
    QTest::mousePress(&bar, Qt::LeftButton, {}, inside);
    // Grabbed between press and release, while the button is still held.
    const QImage down = bar.grab().toImage();
    EXPECT_TRUE(down.save(shot("pathbar_down.png")));
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, inside);

    // The cell has a background of its own, and the three states differ.
    EXPECT_NE(pixel(plain), bar.backgroundColor());
    EXPECT_NE(pixel(plain), pixel(hover));
    EXPECT_NE(pixel(hover), pixel(down));
    // The third pair is needed as well: plain differing from hover and hover from pressed would
    // still allow plain and pressed to look alike.
    EXPECT_NE(pixel(plain), pixel(down));
}

TEST(BrowserLooks, TheFirstLayoutShowsTheColumnsWholeAndTheButtonsDrawn) {
    BrowserWindow window;
    window.show();
    // The rows go straight into the model, so no listing request or fetcher is involved.
    window.listing().setItems({{"Report.txt", "/peer/Report.txt", false, 1200, 0, 0},
                               {"Projects", "/peer/Projects", true, 0, 0, 0}});
    QApplication::processEvents();
    QHeaderView* header = window.list()->header();
    const int kind = RemoteListingModel::Kind;
    // A hidden section reports size 0, which would make the width checks below fail for a
    // misleading reason.
    ASSERT_FALSE(header->isSectionHidden(kind));
    const QFontMetrics fm(window.list()->font());
    // The minimum is measured in the list's own font plus 12 pixels, so it follows the font of the
    // machine running the test.
    EXPECT_GE(header->sectionSize(kind), fm.horizontalAdvance("Document") + 12);
    // Position plus size is the column's right edge in viewport coordinates: a column at 500 that
    // is 90 wide ends at 590 and needs a viewport at least that wide.
    EXPECT_LE(header->sectionViewportPosition(kind) + header->sectionSize(kind), window.list()->viewport()->width());

    // The desktop button without the peer's picture draws the default desktop, not an empty box.
    WLDesktopButton* button = window.desktopButton();
    const QImage drawn = button->grab().toImage();
    const QColor centre = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
    EXPECT_NE(centre, button->palette().color(QPalette::Button));
    // A fully transparent centre would also differ from the button colour, so the previous check
    // alone would not prove that something was drawn.
    EXPECT_NE(centre.alpha(), 0);
    EXPECT_TRUE(window.grab().save(shot("browser_first_layout.png")));
}

// The toolbar's menu item keeps its one title; its check mark follows the toolbar.
TEST(BrowserLooks, TheToolbarItemKeepsItsTitle) {
    ValidationState s;
    s.mainWindowVisible = true;
    for (bool shown : {true, false}) {
        s.toolbarShown = shown;
        const Validation v = validateUserInterfaceItem("toggleToolbarShown:", s);
        EXPECT_TRUE(v.enabled);
        // An empty title means that validation asks for no change of text, in either toolbar
        // state.
        EXPECT_FALSE(v.title.has_value());
    }
    BrowserWindow window;
    BrowserPanels panels(window, nullptr, {});
    window.show();
    QAction* item = nullptr;
    // The item is found by its selector rather than its text, because the text is what this test
    // checks.
    for (QAction* a : panels.viewMenu()->actions())
        if (a->property("selector") == "toggleToolbarShown:") item = a;
    ASSERT_NE(item, nullptr);
    // Triggering comes last in a pass, so later passes check the title and mark after the action
    // has run. Validation precedes the checks because it brings the item in line with the window.
    for (int i = 0; i < 3; ++i) {
        panels.validateActions(panels.viewMenu()->actions());
        EXPECT_EQ(item->text(), "Show Toolbar");
        EXPECT_EQ(item->isChecked(), window.isToolbarShown());
        item->trigger();
    }
}

// The connection splash reads sentences from the shipped English table, never its keys.
TEST(BrowserLooks, TheSplashReadsSentences) {
    apptest::ControllerFixture f("", nullptr, english());
    // Set explicitly so that the visibility check further down does not rest on the preference's
    // default.
    f.preference.setShowConnInfo(true);
    const StringsTable table = english();
    const auto full = CustomView::connInfoTexts(1, table, "Link Desk");
    EXPECT_EQ(full.welcomInfo, "Welcome to Link Desk");
    // Goes with the check below it: an empty text would contain no key either and pass that one
    // alone.
    EXPECT_FALSE(full.connInfo.isEmpty());
    EXPECT_FALSE(full.connInfo.contains("Connection info")) << full.connInfo.toStdString();
    const auto brief = CustomView::connInfoTexts(0, table, "Link Desk");
    EXPECT_EQ(brief.welcomInfo, "Link Desk");
    EXPECT_FALSE(brief.connInfo.isEmpty());
    EXPECT_FALSE(brief.connInfo.contains("Connection info"));
    // The shown splash carries them once (drawn into its picture, not again by the view).
    f.controller->showConnInfo(1);
    ASSERT_TRUE(f.controller->connInfoWnd()->isVisible());
    EXPECT_TRUE(f.controller->connInfoView()->connectionInfo().isEmpty());
    EXPECT_TRUE(f.controller->connInfoWnd()->grab().save(shot("splash_full.png")));
    f.controller->showConnInfo(0);
    EXPECT_TRUE(f.controller->connInfoWnd()->grab().save(shot("splash_short.png")));
}

TEST(BrowserLooks, DisplayPatternsTakeTheirValues) {
    // The number in a placeholder is a position in the list counted from 1, so value3 takes "2
    // KB".
    EXPECT_EQ(displayPattern("%{value1}@ of %{value2}@ selected, %{value3}@ available", {"1", "4", "2 KB"}),
              "1 of 4 selected, 2 KB available");
    // Inserted values are not scanned again. Replacing value1 and then value2 over the whole
    // string would turn this into "b/b".
    EXPECT_EQ(displayPattern("%{value2}@/%{value1}@", {"%{value2}@", "b"}), "b/%{value2}@");
    // With one value given, value4 has nothing to take and stays as written, as does the
    // placeholder that is never closed.
    EXPECT_EQ(displayPattern("%{value4}@ %{value", {"a"}), "%{value4}@ %{value");
    // Compared with the formatter instead of a fixed text, so the two must agree on 1536 however
    // sizes are worded.
    EXPECT_EQ(WLFileSizeTransformer().transformedValue(QVariant(qint64(1536))), WLFileSizeFormatter().stringForObjectValue(1536));
    EXPECT_FALSE(WLFileSizeTransformer::allowsReverseTransformation());
}

// Both status fields follow the listing, the selection and the free space, in the table's words.
TEST(BrowserLooks, TheStatusBarCountsAndTheSidebarAndToolbarAreTranslated) {
    BrowserWindow window;
    // The whole pattern is the lookup key, placeholders included, and a translation must keep the
    // placeholders for the counts to appear.
    const StringsTable german({{"%{value1}@ of %{value2}@ selected, %{value3}@ available", "%{value1}@ von %{value2}@ ausgewählt, %{value3}@ frei"},
                               {"Total %{value1}@ items, %{value2}@ available", "%{value1}@ Objekte, %{value2}@ frei"},
                               {"DEVICES", "GERÄTE"}, {"PLACES", "ORTE"}, {"New Folder", "Neuer Ordner"}, {"Dock Mode", "Ablage"}});
    window.localize([&](const QString& k) { return QString::fromStdString(german.lookup(k.toStdString())); });
    EXPECT_EQ(window.sidebar()->topLevelItem(0)->text(0), "GERÄTE");
    EXPECT_EQ(window.sidebar()->topLevelItem(1)->text(0), "ORTE");
    EXPECT_EQ(window.newFolderAction()->text(), "Neuer Ordner");
    EXPECT_EQ(window.dockModeAction()->toolTip(), "Ablage");

    // Returning true accepts the request without answering it, which leaves it pending for the
    // test to answer below.
    window.setListingFetcher([](const QString&, const QString&) { return true; });
    window.navigation().setPath("/peer", true);
    // The listing is handed in under the path of the pending request, so this has to be read
    // before showListing is called.
    const QString answer = window.navigation().pendingRequest()->objectPath;
    ASSERT_TRUE(window.showListing(answer, {{"a", "/peer/a", false, 1, 0, 0}, {"b", "/peer/b", false, 1, 0, 0},
                                            {"c", "/peer/c", true, 0, 0, 0}}, 2048));
    const QString free = WLFileSizeFormatter().stringForObjectValue(qint64(2048));
    EXPECT_EQ(window.status1()->text(), "0 von 3 ausgewählt, " + free + " frei");
    EXPECT_EQ(window.status2()->text(), "3 Objekte, " + free + " frei");
    // Selecting by rows covers all columns of the row, yet the status must count one item, not one
    // per column.
    window.list()->selectionModel()->select(window.listing().index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(window.status1()->text(), "1 von 3 ausgewählt, " + free + " frei");
    // Free space changes without a new listing: the field is rewritten at once, keeps the count of
    // 3, and shows zero as a size like any other.
    window.setFreeSpaceOfCurrentVolume(0);
    EXPECT_EQ(window.status2()->text(), "3 Objekte, " + WLFileSizeFormatter().stringForObjectValue(qint64(0)) + " frei");
}

// The transfer panels and the view options are translated with the other windows.
TEST(BrowserLooks, LocalizeItemsCoversTheTransferAndViewOptionsPanels) {
    apptest::ControllerFixture f("", nullptr,
                                 StringsTable({{"Replace", "Ersetzen"}, {"Don't Replace", "Nicht ersetzen"}, {"Stop", "Stopp"},
                                               {"Apply to all", "Für alle"}, {"Cancel", "Abbrechen"}, {"DEVICES", "GERÄTE"}}));
    apptest::FakeFileOps proxy;
    // The panels start with a default TransferUi, so the German words checked below can come only
    // from localizeItems.
    TransferController transfers(proxy, TransferUi{}, nullptr);
    // The controller has to be given the panels before localizeItems runs, or it could not reach
    // them.
    f.controller->setTransferPanels({&transfers.progressPanel(), &transfers.overwritePanel()});
    f.controller->localizeItems();
    EXPECT_EQ(transfers.overwritePanel().replaceButton()->text(), "Ersetzen");
    EXPECT_EQ(transfers.overwritePanel().doNotReplaceButton()->text(), "Nicht ersetzen");
    EXPECT_EQ(transfers.overwritePanel().stopButton()->text(), "Stopp");
    EXPECT_EQ(transfers.overwritePanel().applyToAllBox()->text(), "Für alle");
    EXPECT_EQ(transfers.progressPanel().cancelButton()->text(), "Abbrechen");
    EXPECT_EQ(f.controller->mainWindow()->sidebar()->topLevelItem(0)->text(0), "GERÄTE");
}

// The overwrite question of a copy, as the shipped English table words it: a copy copies.
TEST(BrowserLooks, TheOverwriteQuestionOfACopySaysCopying) {
    apptest::FakeFileOps proxy;
    TransferUi ui;
    ui.strings = english();
    for (const bool download : {true, false}) {
        SCOPED_TRACE(download ? "download" : "upload");
        // A new controller for each direction keeps an earlier answer from affecting the next
        // question; the fake it refers to is declared outside the loop and outlives it.
        TransferController transfers(proxy, ui, nullptr);
        QString shown;
        // The confirm call below does not return until the question is answered, so the inspection
        // is queued first and runs from the event loop inside that call. Clicking Stop is what
        // lets the call return; without it the test would hang.
        QTimer::singleShot(0, &transfers, [&] {
            OverwritePanel& panel = transfers.overwritePanel();
            ASSERT_TRUE(panel.isVisible());
            // If no label matches, shown stays empty and the final comparison fails.
            for (QLabel* label : panel.findChildren<QLabel*>())
                if (label->text().contains("already exists")) shown = label->text();
            EXPECT_TRUE(panel.grab().save(shot(download ? "overwrite_download.png" : "overwrite_upload.png")));
            panel.stopButton()->click();
        });
        const QList<FileEntryRecord> existing{{7, "/home/ann/report.txt", "/peer/report.txt"}};
        // The returned answer is discarded because only the wording is under test, and it must be
        // the same for both directions.
        if (download) (void)transfers.fileManagerConfirmDownloadExistFilesSession(existing, 1);
        else (void)transfers.fileManagerConfirmUploadExistFilesSession(existing, 1);
        EXPECT_EQ(shown, "An item named \"report.txt\" already exists in this location. Do you want to replace it "
                         "with the one you're copying?");
    }
}
