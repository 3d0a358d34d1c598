/*
 * Drives a browser window's toolbar and its customization dialog and checks which items are shown,
 * saved and offered. A list of item identifiers goes in through setItemIdentifiers, stored
 * settings or the dialog, is filtered, and is read back both as the toolbar's own list and as the
 * object names of its actions. The tests on saving share one settings folder: a window is attached
 * to its controller and changed, and a later window over the same folder has to show the result.
 * The dialog edits a list of its own that reaches the toolbar with Done, and pending events are
 * processed after it closes, before the toolbar is looked at again.
 */
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/browser/browser_panels.hpp"
#include "app/browser/browser_window.hpp"
#include "app/settings/user_defaults_controller.hpp"
#include "temp_folder.hpp"

using namespace macsorvel;

namespace {

// The order counts: whole lists are compared, and the dialog test picks items by row, where row 1
// of this set is "new folder".
const QStringList kDefaultSet{"navigation", "new folder", "flexible space", "dock mode"};

// A browser window over settings kept in a fresh folder; a second window over the same folder
// is the next start of the application.
struct Settings {
    // Declared first and so destroyed last: the controller goes before the defaults it was built
    // on, and both go before their folder.
    TempFolder dir;
    std::unique_ptr<plat::UserDefaults> defaults;
    std::unique_ptr<UserDefaultsController> controller;
    Settings() { reopen(); }
    // Windows were given the old controller as a raw pointer, so the tests let them end in an
    // inner scope before they call this.
    void reopen() {
        // The controller was built on a reference to the defaults object. Assigning new defaults
        // first would destroy that object while the controller still exists.
        controller.reset();
        // The name and folder are the same each time, which is what makes this a restart. The new
        // object is built before the assignment destroys the old one, so for a moment both stand
        // over the folder.
        defaults = std::make_unique<plat::UserDefaults>("toolbar-test", dir.path());
        controller = std::make_unique<UserDefaultsController>(*defaults);
    }
    // The window comes back attached but not shown. It must not outlive this object, whose
    // controller it was given.
    std::unique_ptr<BrowserWindow> window() {
        auto w = std::make_unique<BrowserWindow>();
        w->attachDefaults(controller.get());
        return w;
    }
};

// Looks at the actions the widget really holds, in their order, as a check on what
// itemIdentifiers() reports. It relies on each action carrying its identifier as object name.
QStringList shownNames(const WLToolbar& toolbar) {
    QStringList out;
    for (QAction* a : toolbar.actions()) out << a->objectName();
    return out;
}

// The identifier is read from the row's user data, because the visible text is a label that
// changes with the language.
QStringList rows(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->data(Qt::UserRole).toString();
    return out;
}

// Gives -1 for an identifier that is not listed. QListWidget has no item at row -1, so callers
// pass identifiers they know to be there.
int rowOf(const QListWidget* list, const QString& id) { return static_cast<int>(rows(list).indexOf(id)); }

// Goes through the action, as the menus do, so a disabled action opens nothing. The result is null
// when no dialog is open.
WLToolbarCustomizationDialog* openPalette(BrowserWindow& w) {
    w.toolbar()->customizeAction()->trigger();
    return w.toolbar()->customizationPalette();
}

// Makes the folder on each call, since saving a picture does not create missing folders and would
// just return false.
QString shot(const char* name) {
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    return QStringLiteral(APP_TEST_OUTPUT_DIR "/") + name;
}

}  // namespace

TEST(BrowserToolbar, OffersThreeItemsInTheDefaultSetWithFixedSizeViews) {
    BrowserWindow w;
    WLToolbar* t = w.toolbar();
    EXPECT_EQ(t->identifier(), "Wendlark");
    EXPECT_TRUE(t->allowsUserCustomization());
    EXPECT_TRUE(t->autosavesConfiguration());
    EXPECT_EQ(t->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(w.toolbarDefaultItemIdentifiers(t), kDefaultSet);
    EXPECT_EQ(w.toolbarAllowedItemIdentifiers(t),
              (QStringList{"navigation", "new folder", "dock mode", "separator", "space", "flexible space", "customize"}));
    // No settings are attached in this test, so the default set has to appear without anything
    // saved.
    EXPECT_EQ(t->itemIdentifiers(), kDefaultSet);
    EXPECT_EQ(shownNames(*t), kDefaultSet);

    // The navigation item takes its label from its first button, "Back", while its tip names both
    // directions.
    const struct { const char* id; const char* label; const char* tip; const char* view; } items[] = {
        {"navigation", "Back", "Back/Forward", "_ToolbarNavView"},
        {"dock mode", "Dock", "Dock Mode", "_ToolbarDockModeView"},
        {"new folder", "New Folder", "New Folder", "_ToolbarNewFolderView"},
    };
    for (const auto& i : items) {
        SCOPED_TRACE(i.id);
        // The cast gives null for a missing item as well as for an action that carries no widget;
        // the assertion below stops the test before either is used.
        auto* item = qobject_cast<QWidgetAction*>(w.toolbarItemForIdentifier(t, i.id, true));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(), i.label);
        EXPECT_EQ(item->toolTip(), i.tip);
        EXPECT_EQ(t->paletteLabel(i.id), i.label);
        // The same item each time: its view is not made twice.
        EXPECT_EQ(w.toolbarItemForIdentifier(t, i.id, false), item);
        QWidget* view = item->defaultWidget();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->objectName(), i.view);
        // Equal limits mean a fixed size. The next check is needed because two empty sizes would
        // be equal too.
        EXPECT_EQ(view->minimumSize(), view->maximumSize());
        EXPECT_FALSE(view->minimumSize().isEmpty());
    }
    // An identifier outside the allowed list gives no item at all, not a placeholder.
    EXPECT_EQ(w.toolbarItemForIdentifier(t, "print", true), nullptr);

    // The items' buttons are the window's commands: the navigation view goes back.
    w.navigation().setPath("/a", true);
    // The second path is needed: going from "/a" to "/b" leaves a place to go back to, and that is
    // what enables the first button.
    w.navigation().setPath("/b", true);
    auto* nav = qobject_cast<QWidgetAction*>(w.toolbarItemForIdentifier(t, "navigation", true))->defaultWidget();
    const auto buttons = nav->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->defaultAction(), w.backAction());
    EXPECT_EQ(buttons[1]->defaultAction(), w.forwardAction());
    EXPECT_TRUE(buttons[0]->isEnabled());
}

TEST(BrowserToolbar, KeepsOnlyAllowedItemsAndOneOfEachButTheSpaces) {
    BrowserWindow w;
    const struct { QStringList wanted, kept; } cases[] = {
        {{"dock mode", "navigation"}, {"dock mode", "navigation"}},
        {{"navigation", "print", "", "new folder"}, {"navigation", "new folder"}},
        {{"navigation", "navigation", "customize", "customize"}, {"navigation", "customize"}},
        {{"space", "space", "separator", "separator", "flexible space", "flexible space"},
         {"space", "space", "separator", "separator", "flexible space", "flexible space"}},
        {{}, {}},
    };
    // The list is filtered in order: unknown and empty names drop out, a repeated item keeps its
    // first place, and the separator and both spaces may repeat. So navigation, print, "", new
    // folder becomes navigation, new folder. An empty list stays empty and does not turn into the
    // default set.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted.join(",").toStdString());
        w.toolbar()->setItemIdentifiers(c.wanted);
        EXPECT_EQ(w.toolbar()->itemIdentifiers(), c.kept);
        // A widget holds one action only once, so two "space" entries show up here only if each
        // has an action of its own.
        EXPECT_EQ(shownNames(*w.toolbar()), c.kept);
    }
    // The customize item opens the dialog.
    w.toolbar()->setItemIdentifiers({"customize"});
    // The set has a single item, so index 0 is the customize item.
    w.toolbar()->actionAt(0)->trigger();
    ASSERT_NE(w.toolbar()->customizationPalette(), nullptr);
    w.toolbar()->customizationPalette()->reject();
}

TEST(BrowserToolbar, TheChosenSetAndVisibilityComeBackAtTheNextStart) {
    Settings s;
    {
        auto w = s.window();
        EXPECT_EQ(w->toolbar()->itemIdentifiers(), kDefaultSet);  // nothing saved yet
        w->toolbar()->setItemIdentifiers({"dock mode", "separator", "navigation", "space"});
        w->toggleToolbarShown();
        EXPECT_FALSE(w->isToolbarShown());
    }
    // Written at once, under a key made from the toolbar's identifier.
    s.reopen();
    const auto saved = s.defaults->object("Toolbar Configuration Wendlark");
    ASSERT_TRUE(saved);
    // The list sits inside a dictionary under this name; the cases further down store dictionaries
    // of the same shape.
    ASSERT_NE(saved->find("item identifiers"), nullptr);
    {
        auto w = s.window();
        EXPECT_EQ(w->toolbar()->itemIdentifiers(), (QStringList{"dock mode", "separator", "navigation", "space"}));
        EXPECT_FALSE(w->isToolbarShown());
        EXPECT_FALSE(w->isAdvancedView());
        EXPECT_FALSE(w->toolbar()->customizeAction()->isEnabled());  // nothing to arrange while hidden
        w->toggleToolbarShown();
        EXPECT_TRUE(w->toolbar()->customizeAction()->isEnabled());
    }
    s.reopen();
    // Showing the toolbar is saved just as hiding it was: this third start reads back the toggle
    // made in the second.
    EXPECT_TRUE(s.window()->isToolbarShown());

    // What the settings hold that no toolbar wrote: the usable part, or else the default set.
    const struct { const char* what; plat::plist::Value value; QStringList kept; } cases[] = {
        {"not a dictionary", plat::plist::Value("navigation"), kDefaultSet},
        {"no list", plat::plist::Dict{{"is shown", true}}, kDefaultSet},
        {"other values in the list",
         plat::plist::Dict{{"item identifiers", plat::plist::Array{int64_t{3}, "new folder", "print", "new folder"}}},
         {"new folder"}},
        {"an empty list", plat::plist::Dict{{"item identifiers", plat::plist::Array{}}}, {}},
        {"an endless list", plat::plist::Dict{{"item identifiers", plat::plist::Array(100000, "space")}}, kDefaultSet},
    };
    // In the mixed list 3 is no string, "print" is not allowed and the second "new folder" is a
    // repeat, which leaves one item. An empty list is a valid choice, unlike a missing one. The
    // 100000 spaces would all pass the filter, since spaces may repeat, so a list of that length
    // is refused as a whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Stored before the window is made, because the window takes its set when it is attached.
        s.defaults->set("Toolbar Configuration Wendlark", c.value);
        auto w = s.window();
        EXPECT_EQ(w->toolbar()->itemIdentifiers(), c.kept);
        // A dictionary without the visibility flag, or a value that is no dictionary, counts as
        // shown.
        EXPECT_TRUE(w->isToolbarShown());
    }
}

TEST(BrowserToolbar, TheDialogAddsRemovesReordersAndResets) {
    Settings s;
    auto w = s.window();
    w->show();
    // Reached from the toolbar's own context menu.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(4, 4));
    // The call has to return with the menu still open. A menu that ran its own event loop would
    // hold the test here.
    QApplication::sendEvent(w->toolbar(), &menuEvent);
    ASSERT_TRUE(w->toolbar()->contextMenu()->isVisible());
    EXPECT_TRUE(w->toolbar()->contextMenu()->actions().contains(w->toolbar()->customizeAction()));
    w->toolbar()->contextMenu()->hide();

    WLToolbarCustomizationDialog* d = openPalette(*w);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->windowModality(), Qt::WindowModal);
    EXPECT_EQ(openPalette(*w), d);  // asked again: the same dialog comes forward
    EXPECT_EQ(rows(d->availableList()), w->toolbarAllowedItemIdentifiers(w->toolbar()));
    EXPECT_EQ(d->chosenItemIdentifiers(), kDefaultSet);
    // Reads the row's flags afresh on each call, so it follows the edits. It keeps the pointer to
    // this first dialog and must not be used once d points to a later one.
    auto usable = [d](const char* id) {
        return bool(d->availableList()->item(rowOf(d->availableList(), id))->flags() & Qt::ItemIsEnabled);
    };
    // Items shown once are greyed out while the toolbar has them; the spaces never are.
    EXPECT_FALSE(usable("navigation"));
    EXPECT_FALSE(usable("new folder"));
    EXPECT_TRUE(usable("customize"));
    EXPECT_TRUE(usable("flexible space"));

    // Remove "new folder": it becomes available again.
    d->chosenList()->setCurrentRow(1);
    EXPECT_TRUE(d->removeButton()->isEnabled());
    d->removeButton()->click();
    EXPECT_EQ(d->chosenItemIdentifiers(), (QStringList{"navigation", "flexible space", "dock mode"}));
    EXPECT_TRUE(usable("new folder"));
    // Add a separator after the first item, then the customize item at the end.
    d->chosenList()->setCurrentRow(0);
    d->availableList()->setCurrentRow(rowOf(d->availableList(), "separator"));
    d->addButton()->click();
    // With no chosen row selected the new item is appended. If the selection stayed, "customize"
    // would go in behind the selected row.
    d->chosenList()->clearSelection();
    d->availableList()->setCurrentRow(rowOf(d->availableList(), "customize"));
    d->addButton()->click();
    EXPECT_EQ(d->chosenItemIdentifiers(),
              (QStringList{"navigation", "separator", "flexible space", "dock mode", "customize"}));
    EXPECT_FALSE(usable("customize"));
    // "navigation" is already on the toolbar, so its greyed row gives the Add button nothing to
    // add.
    d->availableList()->setCurrentRow(rowOf(d->availableList(), "navigation"));
    EXPECT_FALSE(d->addButton()->isEnabled());
    // Move "dock mode" to the front.
    d->chosenList()->setCurrentRow(3);
    // The selection has to travel with the item, 3 to 2 to 1 to 0. If it stayed on row 3, the
    // second click would move a different item.
    for (int i = 0; i < 3; ++i) d->upButton()->click();
    EXPECT_FALSE(d->upButton()->isEnabled());
    EXPECT_EQ(d->chosenItemIdentifiers(),
              (QStringList{"dock mode", "navigation", "separator", "flexible space", "customize"}));
    // Nothing changes on the toolbar until Done.
    EXPECT_EQ(w->toolbar()->itemIdentifiers(), kDefaultSet);
    w->toolbar()->setLocalizer({});  // a rebuild meanwhile leaves the dialog alone
    d->doneButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(w->toolbar()->itemIdentifiers(),
              (QStringList{"dock mode", "navigation", "separator", "flexible space", "customize"}));
    EXPECT_EQ(shownNames(*w->toolbar()), w->toolbar()->itemIdentifiers());
    {
        // Saved at once: the next start finds the same set.
        plat::UserDefaults again("toolbar-test", s.dir.path());
        // reopen() cannot be used here, as w is still attached to the present controller. A second
        // pair over the same folder plays the next start.
        UserDefaultsController settings(again);
        BrowserWindow next;
        next.attachDefaults(&settings);
        EXPECT_EQ(next.toolbar()->itemIdentifiers(), w->toolbar()->itemIdentifiers());
    }

    // Cancel leaves the toolbar as it was.
    d = openPalette(*w);
    ASSERT_NE(d, nullptr);
    d->chosenList()->setCurrentRow(0);
    d->removeButton()->click();
    d->cancelButton()->click();
    QApplication::processEvents();
    // Row 0 of the dialog was "dock mode", so finding it still first shows that the removal was
    // dropped.
    EXPECT_EQ(w->toolbar()->itemIdentifiers().first(), "dock mode");

    // "Use Default Set" starts again from the default set.
    d = openPalette(*w);
    ASSERT_NE(d, nullptr);
    d->defaultSetButton()->click();
    EXPECT_EQ(d->chosenItemIdentifiers(), kDefaultSet);
    d->doneButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(w->toolbar()->itemIdentifiers(), kDefaultSet);

    // Hiding the toolbar puts an open dialog away.
    d = openPalette(*w);
    ASSERT_NE(d, nullptr);
    w->toggleToolbarShown();
    QApplication::processEvents();
    EXPECT_EQ(w->toolbar()->customizationPalette(), nullptr);
    // The customize action is disabled while the toolbar is hidden, so triggering it does nothing
    // and there is no dialog to return.
    EXPECT_EQ(openPalette(*w), nullptr);
}

TEST(BrowserToolbar, TheViewMenuOffersTheDialogAndItsTextsAreTranslated) {
    BrowserWindow w;
    BrowserPanels panels(w, nullptr, {});
    // The menu holds the toolbar's own action, not a copy, so its text and its enabled state
    // cannot differ between the two places.
    EXPECT_TRUE(panels.viewMenu()->actions().contains(w.toolbar()->customizeAction()));

    const std::map<QString, QString> german{
        {"Customize Toolbar...", "Symbolleiste anpassen …"}, {"Customize Toolbar", "Symbolleiste anpassen"},
        {"Done", "Fertig"}, {"Flexible Space", "Flexibler Abstand"}, {"Back", "Zurück"}, {"Dock", "Ablage"},
        {"Back/Forward", "Zurück/Vor"}, {"Forward", "Vor"}};
    // A key missing from the table comes back unchanged and stays English. The table is captured
    // by reference, so it has to exist whenever the window translates.
    w.localize([&](const QString& key) {
        const auto it = german.find(key);
        return it == german.end() ? key : it->second;
    });
    EXPECT_EQ(w.toolbar()->customizeAction()->text(), "Symbolleiste anpassen …");
    EXPECT_EQ(w.toolbar()->paletteLabel("navigation"), "Zurück");
    EXPECT_EQ(w.toolbar()->paletteToolTip("navigation"), "Zurück/Vor");
    // Each of the navigation item's two buttons keeps its own name.
    EXPECT_EQ(w.findChild<QAction*>("Back")->text(), "Zurück");
    EXPECT_EQ(w.findChild<QAction*>("Forward")->text(), "Vor");
    EXPECT_EQ(w.toolbar()->paletteLabel("flexible space"), "Flexibler Abstand");
    w.show();
    WLToolbarCustomizationDialog* d = openPalette(w);
    ASSERT_NE(d, nullptr);
    // The title has a key of its own, without the dots that the action's text carries.
    EXPECT_EQ(d->windowTitle(), "Symbolleiste anpassen");
    EXPECT_EQ(d->doneButton()->text(), "Fertig");
    d->reject();
}

TEST(BrowserToolbar, ScreenshotsOfTheToolbarAndTheDialog) {
    Settings s;
    auto w = s.window();
    w->toolbar()->setItemIdentifiers({"navigation", "separator", "new folder", "space", "customize", "flexible space",
                                      "dock mode"});
    w->show();
    QApplication::processEvents();
    EXPECT_TRUE(w->grab().save(shot("macsorvel-toolbar.png")));
    WLToolbarCustomizationDialog* d = openPalette(*w);
    ASSERT_NE(d, nullptr);
    // Row 2 is in the middle and a separator can be added again, so the picture shows the dialog
    // with a selection in both lists.
    d->chosenList()->setCurrentRow(2);
    d->availableList()->setCurrentRow(rowOf(d->availableList(), "separator"));
    QApplication::processEvents();
    // Success means that the file was written; the picture itself is not compared with anything.
    EXPECT_TRUE(d->grab().save(shot("macsorvel-toolbar-customize.png")));
    d->reject();
}
