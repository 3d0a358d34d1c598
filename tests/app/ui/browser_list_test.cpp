// The browser's list as the user works in it: names edited in place (the rename command, the
// new folder), and the context menus a right click shows for no, one or several selected items.
// Screenshots of the name editor and of a menu are saved in the test output folder.

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/browser/browser_panels.hpp"
#include "app/browser/file_operations.hpp"
#include "bus_fixture.hpp"
#include "fake_file_ops.hpp"

using namespace macsorvel;

namespace {

QString shot(const QString& name) {
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    return QStringLiteral(APP_TEST_OUTPUT_DIR "/") + name;
}

BrowserItem entry(const QString& name, bool dir = false) { return {name, "/peer/docs/" + name, dir, 10, 1700000000, 0}; }

// The browser window on screen with its file operations on a fake daemon; listings are
// answered by the test.
struct ListHarness {
    BrowserWindow window;
    apptest::FakeFileOps* proxy = nullptr;
    BrowserFileOperations* ops = nullptr;
    QStringList alerts;
    QStringList asked;  // names put up in the prompt
    QStringList confirmations;
    QStringList requests;  // listing requests: path

    explicit ListHarness(StringsTable strings = {}) {
        auto fake = std::make_unique<apptest::FakeFileOps>();
        proxy = fake.get();
        BrowserFileOperations::Options options;
        options.strings = std::move(strings);
        options.alert = [this](const QString&, const QString& m) { alerts << m; };
        options.askNewName = [this](const QString& current) -> std::optional<QString> {
            asked << current;
            return std::nullopt;
        };
        options.confirmDelete = [this](const QString& m) {
            confirmations << m;
            return true;
        };
        options.showWarningBeforeDeletingItems = [] { return true; };
        options.tempRoot = QDir::tempPath();
        window.setListingFetcher([this](const QString& path, const QString&) {
            requests << path;
            return true;
        });
        ops = new BrowserFileOperations(window, std::move(fake), options);
        window.resize(820, 420);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Answers the listing request outstanding with these items.
    void answer(std::vector<BrowserItem> items) {
        const auto pending = window.navigation().pendingRequest();
        ASSERT_TRUE(pending.has_value());
        window.showListing(pending->objectPath, std::move(items), 1 << 30);
    }
    void show(std::vector<BrowserItem> items) {
        window.navigation().setPath("/peer/docs", true);
        answer(std::move(items));
    }
    int rowOf(const QString& name) {
        const QStringList names = window.listing().filenames();
        return static_cast<int>(names.indexOf(name));
    }
    void select(const QStringList& names) {
        window.list()->setFocus();
        window.list()->selectionModel()->clearSelection();
        for (const QString& n : names)
            window.list()->selectionModel()->select(window.listing().index(rowOf(n), 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // The editor open in the name cell of that row, if any.
    QLineEdit* editor(const QString& name) {
        return qobject_cast<QLineEdit*>(window.list()->indexWidget(window.listing().index(rowOf(name), 0)));
    }
    bool editing() { return window.listView().isEditing(); }
    // Return in the editor: the edit is taken once the key has been handled.
    void commit(QLineEdit* editor) {
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_TRUE(apptest::waitFor([this] { return !editing(); }, 5000));
    }
};

QStringList titles(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions()) out << (a->isSeparator() ? QString("-") : a->text());
    return out;
}

QAction* item(const QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions())
        if (a->text() == title) return a;
    return nullptr;
}

}  // namespace

TEST(BrowserList, RenameEditsTheNameInItsCellAndRenamesOnThePeer) {
    ListHarness h;
    h.show({entry("notes.txt"), entry("Pictures", true)});
    h.select({"notes.txt"});
    h.ops->ops().renameSelectedItem();
    QLineEdit* editor = h.editor("notes.txt");
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(h.editing());
    EXPECT_TRUE(h.asked.isEmpty());  // the list edits: no prompt
    // The whole name is selected, ready to be typed over, and the editor sits right of the icon.
    EXPECT_EQ(editor->selectedText(), "notes.txt");
    const QRect cell = h.window.list()->visualRect(h.window.listing().index(h.rowOf("notes.txt"), 0));
    EXPECT_GE(editor->geometry().left(), cell.left() + cell.height());
    EXPECT_TRUE(h.window.grab().save(shot("browser_rename_in_place.png")));

    QTest::keyClicks(editor, "todo.txt");
    h.commit(editor);
    // The row shows the new name at once; the peer is asked once the editor has gone, and the
    // daemon's notice then reads the folder again.
    ASSERT_GE(h.rowOf("todo.txt"), 0);
    ASSERT_TRUE(apptest::waitFor([&] { return !h.proxy->calls.isEmpty(); }, 5000));
    EXPECT_EQ(h.proxy->calls, QStringList{"rename /peer/docs/notes.txt todo.txt"});
    EXPECT_EQ(h.window.listing().itemAt(h.rowOf("todo.txt"))->fullPath, "/peer/docs/todo.txt");
    const qsizetype before = h.requests.size();
    ASSERT_TRUE(h.ops->answer("FileManagerDidRenamePath", {QString("/peer/docs/notes.txt")}));
    EXPECT_EQ(h.requests.size(), before + 1);
    EXPECT_EQ(h.requests.last(), "/peer/docs");
    EXPECT_TRUE(h.alerts.isEmpty());
}

TEST(BrowserList, AnEditThatNamesNothingNewRenamesNothing) {
    const struct {
        const char* what;
        QString typed;       // replaces the selected name; ignored when escaped
        bool escape;
        QString refusal;     // the daemon's error text, or none
        bool sent;
        bool alert;
        QString shown;       // the name the row shows afterwards
    } cases[] = {
        {"Escape cancels", "todo.txt", true, {}, false, false, "notes.txt"},
        {"the same name", "notes.txt", false, {}, false, false, "notes.txt"},
        {"no name", "", false, {}, false, false, "notes.txt"},
        {"a separator", "a/b", false, {}, false, true, "notes.txt"},
        {"the parent", "..", false, {}, false, true, "notes.txt"},
        {"the peer refuses", "todo.txt", false, "access denied", true, true, "notes.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ListHarness h;
        if (!c.refusal.isEmpty()) h.proxy->renameError = c.refusal;
        h.show({entry("notes.txt")});
        h.select({"notes.txt"});
        h.ops->ops().renameSelectedItem();
        QLineEdit* editor = h.editor("notes.txt");
        ASSERT_NE(editor, nullptr);
        if (c.escape) {
            QTest::keyClicks(editor, c.typed);
            QTest::keyClick(editor, Qt::Key_Escape);
        } else {
            editor->setText(c.typed);
            h.commit(editor);
        }
        EXPECT_FALSE(h.editing());
        // The peer is asked, and a refusal told, once the editor has gone; a refusal once.
        QTest::qWait(20);
        EXPECT_EQ(h.proxy->calls.size(), c.sent ? 1 : 0);
        EXPECT_EQ(h.alerts.size(), c.alert ? 1 : 0);
        if (c.alert) {
            EXPECT_EQ(h.alerts.front(), "Fail to rename file \"" + c.typed + "\"!");
        }
        EXPECT_EQ(h.window.listing().filenames(), QStringList{c.shown});
    }
}

// A rename waits for the daemon while serving other calls: the daemon's notice and the new
// listing may arrive before the rename's own answer, replacing the rows beneath the edit.
TEST(BrowserList, TheListingMayChangeWhileTheDaemonRenames) {
    ListHarness h;
    h.show({entry("notes.txt"), entry("other.txt")});
    h.proxy->onRename = [&] {
        ASSERT_TRUE(h.ops->answer("FileManagerDidRenamePath", {QString("/peer/docs/notes.txt")}));
        h.answer({entry("todo.txt"), entry("other.txt")});
        // What a waiting call's own event loop would run: deferred deletions included.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    h.select({"notes.txt"});
    h.ops->ops().renameSelectedItem();
    ASSERT_NE(h.editor("notes.txt"), nullptr);
    QTest::keyClicks(h.editor("notes.txt"), "todo.txt");
    h.commit(h.editor("notes.txt"));
    ASSERT_TRUE(apptest::waitFor([&] { return !h.proxy->calls.isEmpty(); }, 5000));
    QTest::qWait(20);
    EXPECT_EQ(h.window.listing().filenames(), (QStringList{"other.txt", "todo.txt"}));
    EXPECT_FALSE(h.editing());
    EXPECT_TRUE(h.alerts.isEmpty());
}

TEST(BrowserList, ASlowSecondClickEditsTheNameADoubleClickOpens) {
    ListHarness h;
    h.show({entry("notes.txt"), entry("Sub", true)});
    QSignalSpy opened(&h.window, &BrowserWindow::openRequested);
    QWidget* viewport = h.window.list()->viewport();
    const QPoint at = h.window.list()->visualRect(h.window.listing().index(h.rowOf("notes.txt"), 0)).center();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    ASSERT_TRUE(apptest::waitFor([&] { return h.editing(); }, 5000));
    QTest::keyClick(h.editor("notes.txt"), Qt::Key_Escape);
    EXPECT_FALSE(h.editing());
    // A double click on the selected name opens the file and edits nothing.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    EXPECT_FALSE(h.editing());
    EXPECT_EQ(opened.size(), 1);
    ASSERT_EQ(h.proxy->calls.size(), 1);
    EXPECT_TRUE(h.proxy->calls.front().startsWith("download /peer/docs/notes.txt "));
}

TEST(BrowserList, WhereTheListCannotEditTheNameIsAskedFor) {
    ListHarness h;
    h.show({entry("notes.txt")});
    h.select({"notes.txt"});
    // The simple view (no toolbar, no sidebar) keeps the list, and its editor.
    h.window.toggleToolbarShown();
    ASSERT_FALSE(h.window.isAdvancedView());
    h.ops->ops().renameSelectedItem();
    EXPECT_TRUE(h.editing());
    QTest::keyClick(h.editor("notes.txt"), Qt::Key_Escape);
    h.window.toggleToolbarShown();
    // The mini panel has no list: the browser window is hidden then.
    h.window.hide();
    h.ops->ops().renameSelectedItem();
    EXPECT_EQ(h.asked, QStringList{"notes.txt"});
    EXPECT_FALSE(h.editing());
    // Several selected items: nothing to rename.
    h.window.show();
    h.show({entry("a"), entry("b")});
    h.select({"a", "b"});
    h.ops->ops().renameSelectedItem();
    EXPECT_FALSE(h.editing());
    EXPECT_EQ(h.asked.size(), 1);
}

TEST(BrowserList, ANewFolderIsSelectedAloneWithItsNameBeingEdited) {
    ListHarness h;
    h.show({entry("untitled folder", true), entry("notes.txt")});
    h.select({"notes.txt"});
    h.ops->ops().newFolder();
    EXPECT_EQ(h.proxy->calls, QStringList{"create /peer/docs/untitled folder 2"});
    h.answer({entry("notes.txt"), entry("untitled folder 2", true), entry("untitled folder", true)});
    ASSERT_TRUE(apptest::waitFor([&] { return h.editing(); }, 5000));
    const auto selected = h.window.selectedItems();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].filename, "untitled folder 2");
    ASSERT_NE(h.editor("untitled folder 2"), nullptr);
    EXPECT_EQ(h.editor("untitled folder 2")->selectedText(), "untitled folder 2");
    EXPECT_TRUE(h.asked.isEmpty());
    // Typing names it.
    QTest::keyClicks(h.editor("untitled folder 2"), "Reports");
    h.commit(h.editor("untitled folder 2"));
    ASSERT_TRUE(apptest::waitFor([&] { return h.proxy->calls.size() == 2; }, 5000));
    EXPECT_EQ(h.proxy->calls.last(), "rename /peer/docs/untitled folder 2 Reports");
    // A later listing selects nothing and edits nothing.
    h.window.navigation().setPath("/peer/docs", true);
    h.answer({entry("Reports", true), entry("notes.txt")});
    QTest::qWait(50);
    EXPECT_FALSE(h.editing());
    EXPECT_TRUE(h.window.selectedItems().empty());
}

TEST(BrowserList, TheContextMenuFollowsTheSelection) {
    ListHarness h;
    h.show({entry("a.txt"), entry("b.txt"), entry("Sub", true)});
    WLOutlineView& list = h.window.listView();
    const QString none = "New Folder|Paste|-|Refresh";
    const QString one = "Open|Rename|Delete|-|Copy|Add to Drop Shelf|-|New Folder|Refresh";
    const QString many = "Open|Delete|-|Copy|Add to Drop Shelf|-|New Folder|Refresh";
    const struct {
        QStringList selected;
        QString titles;
    } cases[] = {{{}, none}, {{"a.txt"}, one}, {{"Sub"}, one}, {{"a.txt", "Sub"}, many}, {{"a.txt", "b.txt", "Sub"}, many}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected.join(",").toStdString());
        h.select(c.selected);
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
        const QMenu* menu = list.menuForEvent(&event);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(titles(menu).join('|'), c.titles);
    }
}

TEST(BrowserList, TheMenuItemsActOnTheList) {
    ListHarness h;
    h.show({entry("a.txt"), entry("b.txt"), entry("Sub", true)});
    WLOutlineView& list = h.window.listView();
    h.select({"a.txt"});
    item(list.menuForSingleSelection, "Copy")->trigger();
    item(list.menuForSingleSelection, "Add to Drop Shelf")->trigger();
    EXPECT_EQ(h.ops->shelf().remotePool().size(), 1u);
    EXPECT_TRUE(h.window.isDrawerOpened());
    item(list.menuForSingleSelection, "Rename")->trigger();
    EXPECT_TRUE(h.editing());
    QTest::keyClick(h.editor("a.txt"), Qt::Key_Escape);
    h.select({"a.txt", "b.txt"});
    item(list.menuForMultipleSelection, "Delete")->trigger();
    EXPECT_EQ(h.confirmations.size(), 1);
    EXPECT_EQ(h.proxy->calls, (QStringList{"clipboard /peer/docs/a.txt", "remove /peer/docs/a.txt,/peer/docs/b.txt"}));
    h.select({});
    const qsizetype before = h.requests.size();
    item(list.menuForEmptySelection, "Refresh")->trigger();
    EXPECT_EQ(h.requests.size(), before + 1);
    h.answer({entry("a.txt")});
    item(list.menuForEmptySelection, "New Folder")->trigger();
    EXPECT_EQ(h.proxy->calls.last(), "create /peer/docs/untitled folder");
    // Each item names the action the window's menu validation knows it by.
    EXPECT_EQ(item(list.menuForSingleSelection, "Open")->property("selector").toString(), "openSelectedFiles:");
    EXPECT_EQ(item(list.menuForEmptySelection, "Paste")->property("selector").toString(), "paste:");
}

TEST(BrowserList, ARightClickShowsTheMenuInTheUsersLanguage) {
    const StringsTable french = StringsTable::parse(
        "\"Open\" = \"Ouvrir\";\n\"Rename\" = \"Renommer\";\n\"Delete\" = \"Supprimer\";\n\"Name\" = \"Nom\";\n"
        "\"Copy\" = \"Copier\";\n\"Add to Drop Shelf\" = \"Ajouter à l'étagère\";\n\"New Folder\" = \"Nouveau dossier\";\n"
        "\"Refresh\" = \"Actualiser\";\n");
    ListHarness h(french);
    h.show({entry("a.txt"), entry("b.txt")});
    WLOutlineView& list = h.window.listView();
    EXPECT_EQ(titles(list.menuForSingleSelection).join('|'),
              "Ouvrir|Renommer|Supprimer|-|Copier|Ajouter à l'étagère|-|Nouveau dossier|Actualiser");
    EXPECT_EQ(h.window.listing().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Nom");
    // A right click on a row selects it and opens the one-item menu there.
    const QRect row = list.visualRect(h.window.listing().index(h.rowOf("b.txt"), 0));
    QTest::mouseClick(list.viewport(), Qt::RightButton, {}, row.center());
    QContextMenuEvent event(QContextMenuEvent::Mouse, row.center(), list.viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(list.viewport(), &event);
    ASSERT_TRUE(apptest::waitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000));
    auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    EXPECT_EQ(shown, list.menuForSingleSelection);
    ASSERT_EQ(h.window.selectedItems().size(), 1u);
    EXPECT_EQ(h.window.selectedItems()[0].filename, "b.txt");
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->grab().save(shot("browser_list_menu.png")));
    shown->close();
}

// The menus' items are enabled by the window's menu rules: Open needs a file among the
// selected items, Paste local files on the clipboard.
TEST(BrowserList, TheMenuItemsFollowTheWindowsMenuRules) {
    ListHarness h;
    BrowserPanels panels(h.window, nullptr, {});
    h.show({entry("a.txt"), entry("Sub", true)});
    WLOutlineView& list = h.window.listView();
    h.select({"Sub"});
    panels.validateActions(list.menuForSingleSelection->actions());
    EXPECT_FALSE(item(list.menuForSingleSelection, "Open")->isEnabled());
    EXPECT_TRUE(item(list.menuForSingleSelection, "Delete")->isEnabled());
    EXPECT_TRUE(item(list.menuForSingleSelection, "Rename")->isEnabled());
    h.select({"a.txt"});
    panels.validateActions(list.menuForSingleSelection->actions());
    EXPECT_TRUE(item(list.menuForSingleSelection, "Open")->isEnabled());
    QApplication::clipboard()->setText("no files");
    panels.validateActions(list.menuForEmptySelection->actions());
    EXPECT_FALSE(item(list.menuForEmptySelection, "Paste")->isEnabled());
    EXPECT_TRUE(item(list.menuForEmptySelection, "New Folder")->isEnabled());
}
