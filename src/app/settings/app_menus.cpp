/*
 * Builds the menu bar and the Dock menu, cuts them down to the enabled features and moves the
 * keyboard/mouse and clipboard items in and out. The constructor fixes the layout and prune takes
 * groups out by position; the add and remove methods then work from menuBase and dockBase, the
 * number of entries above the movable group. That group runs position, separator, switch,
 * clipboard, and in the Dock menu a closing separator shared by the last two. Both menus have to
 * change together, because some Dock offsets are counted in the Control menu.
 */
#include "app/settings/app_menus.hpp"
#include "app/ui/windows.hpp"

namespace macsorvel {

namespace {

void removeAt(QMenu* menu, int index) {
    // Each removal moves the later items up by one, so a caller removing several goes from the
    // back or looks the index up again. An index outside the menu does nothing, and removeAction
    // does not delete the action.
    const auto actions = menu->actions();
    if (index >= 0 && index < actions.size()) menu->removeAction(actions[index]);
}

// A null action, such as one that prune has cleared, gives -1 just like one that is not in the
// menu.
int indexOf(QMenu* menu, QAction* action) { return action ? static_cast<int>(menu->actions().indexOf(action)) : -1; }

// Inserts before the item now at `index`; past the end it appends.
void insertAt(QMenu* menu, int index, QAction* action) {
    const auto actions = menu->actions();
    menu->insertAction(index >= 0 && index < actions.size() ? actions[index] : nullptr, action);
}

void insertSeparatorAt(QMenu* menu, int index) {
    // The menu is its parent, which is how takeOut knows that it may delete it.
    auto* separator = new QAction(menu);
    separator->setSeparator(true);
    insertAt(menu, index, separator);
}

// Takes the item out of its menu. A separator is dropped for good; any other item stays
// owned so it can be inserted again.
void takeOut(QMenu* menu, QAction* action) {
    // Callers pass the result of separatorAfter straight in, and that is null when no separator
    // follows.
    if (!action) return;
    menu->removeAction(action);
    if (action->isSeparator() && action->parent() == menu) delete action;
}

// The separator just after an item; any other item there is left in place, so a menu laid
// out differently never loses an item that is not the group's own separator.
QAction* separatorAfter(QMenu* menu, QAction* action) {
    const auto actions = menu->actions();
    const auto at = actions.indexOf(action);
    QAction* next = at >= 0 && at + 1 < actions.size() ? actions[at + 1] : nullptr;
    return next && next->isSeparator() ? next : nullptr;
}

QMenu* makePositionMenu(QObject* owner, const char* name) {
    auto* menu = new QMenu("Position");
    menu->setObjectName(name);
    // The menu has no parent widget to delete it, so its life is tied to the owner's.
    QObject::connect(owner, &QObject::destroyed, menu, &QObject::deleteLater);
    for (const QString& title : positionTitles()) menu->addAction(title)->setCheckable(true);
    return menu;
}

}  // namespace

QStringList menuTitles(const QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

AppMenus::AppMenus(const QString& bridgeWindowName, QObject* owner) {
    mainMenu_ = new QMenuBar;
    mainMenu_->setObjectName("_mainMenu");
    mainMenu_->setParent(nullptr);
    QObject::connect(owner, &QObject::destroyed, mainMenu_, &QObject::deleteLater);

    appMenu_ = mainMenu_->addMenu("%@");
    aboutItem = appMenu_->addAction("About %@");
    appMenu_->addSeparator();
    preferencesItem = appMenu_->addAction("Preferences...");
    appMenu_->addSeparator();
    quitItem = appMenu_->addAction("Quit %@");

    selectDVDMenu = mainMenu_->addMenu("Disc");
    selectDVDMenu->setObjectName("_selectDVDMenu");
    autoshareMenuItem = selectDVDMenu->addAction("Auto share disc");
    autoshareMenuItem->setCheckable(true);

    // Positions from 0: bridge, separator, block-remote, separator, update check. With all of them
    // there menuBase gives 4, so the movable items go in just above the update check.
    kmMenu_ = mainMenu_->addMenu("Control");
    kmMenu_->setObjectName("_mainKMMenu");
    bridgeItem = kmMenu_->addAction(bridgeWindowName);
    kmMenu_->addSeparator();
    blockRemoteFSMenuItem = kmMenu_->addAction("Block Remote Ferrybox");
    blockRemoteFSMenuItem->setCheckable(true);
    kmMenu_->addSeparator();
    checkNewUpdateMenuItem = kmMenu_->addAction("Check for new version");

    // Positions from 0: disc, auto-share, separator, separator, bridge, block-remote, separator,
    // separator, update check, separator, preferences, about, quit. dockBase and prune count on
    // this order.
    dockMenu_ = new QMenu;
    dockMenu_->setObjectName("_dockMenu");
    QObject::connect(owner, &QObject::destroyed, dockMenu_, &QObject::deleteLater);
    selectDVDDockMenu = dockMenu_->addMenu("Disc");
    autoshareDockMenuItem = dockMenu_->addAction("Auto share disc");
    autoshareDockMenuItem->setCheckable(true);
    dockMenu_->addSeparator();
    dockMenu_->addSeparator();
    bridgeDockItem = dockMenu_->addAction(bridgeWindowName);
    blockRemoteFSDockMenuItem = dockMenu_->addAction("Block Remote Ferrybox");
    blockRemoteFSDockMenuItem->setCheckable(true);
    dockMenu_->addSeparator();
    dockMenu_->addSeparator();
    checkNewUpdateDockMenuItem = dockMenu_->addAction("Check for new version");
    dockMenu_->addSeparator();
    dockPreferencesItem = dockMenu_->addAction("Preferences...");
    dockAboutItem = dockMenu_->addAction("About %@");
    dockQuitItem = dockMenu_->addAction("Quit %@");

    // The keyboard/mouse items start outside the menus; the settings insert them.
    posMenu = makePositionMenu(owner, "_posMenu");
    posDockMenu = makePositionMenu(owner, "_posDockMenu");
    // A submenu's action belongs to the submenu itself, so it can leave a menu and come back
    // without being deleted.
    posMenuItem = posMenu->menuAction();
    posDockMenuItem = posDockMenu->menuAction();
    // The parent only gives these actions an owner; they do not appear in the menu until insertAt
    // puts them there.
    tmpSwitchCtrlMenuItem = new QAction("Disable Keyboard and Mouse Control temporarily", kmMenu_);
    tmpSwitchCtrlDockMenuItem = new QAction("Disable Keyboard and Mouse Control temporarily", dockMenu_);
    tmpClipboardCtrlMenuItem = new QAction("Disable Clipboard Share temporarily", kmMenu_);
    tmpClipboardCtrlDockMenuItem = new QAction("Disable Clipboard Share temporarily", dockMenu_);
}

QAction* AppMenus::positionAt(QMenu* menu, int i) {
    const auto actions = menu ? menu->actions() : QList<QAction*>{};
    return i >= 0 && i < actions.size() ? actions[i] : nullptr;
}

// b = 2 with the bridge item and its separator; k = 2 with the block-remote item and its
// separator; the Dock menu adds the disc submenu (1) and the auto-share item with its
// separator (2) when they are there.
int AppMenus::menuBase() const {
    const int b = bridgeMenuEnable_ ? 2 : 0;
    const int k = present(kmMenu_, blockRemoteFSMenuItem) ? 2 : 0;
    return b + k;
}

int AppMenus::dockBase() const {
    // With everything on this is 1 + 2 + 4 = 7, the second of the two separators above the update
    // check. menuBase looks for the block-remote item in the Control menu, so both menus must have
    // or lack it alike.
    int d = present(dockMenu_, selectDVDDockMenu ? selectDVDDockMenu->menuAction() : nullptr) ? 1 : 0;
    d += present(dockMenu_, autoshareDockMenuItem) ? 2 : 0;
    return d + menuBase();
}

void AppMenus::addKMSwitchMenuItems() {
    // Both bases count only entries above the group, so they stay right while the group is being
    // filled in below.
    const int m = menuBase(), d = dockBase();
    if (!present(kmMenu_, posMenuItem)) {
        insertAt(kmMenu_, m, posMenuItem);
        insertSeparatorAt(kmMenu_, m + 1);
    }
    if (!present(dockMenu_, posDockMenuItem)) {
        insertAt(dockMenu_, d, posDockMenuItem);
        insertSeparatorAt(dockMenu_, d + 1);
    }
    if (!present(kmMenu_, tmpSwitchCtrlMenuItem)) insertAt(kmMenu_, m + 2, tmpSwitchCtrlMenuItem);
    if (!present(dockMenu_, tmpSwitchCtrlDockMenuItem)) {
        insertAt(dockMenu_, d + 2, tmpSwitchCtrlDockMenuItem);
        // The closing separator is added only when the clipboard item has not brought it already.
        // From base 7 the group is then position 7, separator 8, switch 9, closing separator 10.
        if (!present(dockMenu_, tmpClipboardCtrlDockMenuItem) && present(dockMenu_, checkNewUpdateDockMenuItem))
            insertSeparatorAt(dockMenu_, d + 3);
    }
}

void AppMenus::removeKMSwitchMenuItems() {
    if (present(kmMenu_, posMenuItem)) {
        // Looked up while the item is still in the menu; once it is out, separatorAfter finds
        // nothing.
        QAction* separator = separatorAfter(kmMenu_, posMenuItem);
        takeOut(kmMenu_, posMenuItem);
        takeOut(kmMenu_, separator);
    }
    if (present(dockMenu_, posDockMenuItem)) {
        takeOut(dockMenu_, separatorAfter(dockMenu_, posDockMenuItem));
        takeOut(dockMenu_, posDockMenuItem);
    }
    if (present(kmMenu_, tmpSwitchCtrlMenuItem)) takeOut(kmMenu_, tmpSwitchCtrlMenuItem);
    if (present(dockMenu_, tmpSwitchCtrlDockMenuItem)) {
        // The same test as on adding: while the clipboard item stays, the closing separator stands
        // after that item and has to remain.
        if (!present(dockMenu_, tmpClipboardCtrlDockMenuItem) && present(dockMenu_, checkNewUpdateDockMenuItem))
            takeOut(dockMenu_, separatorAfter(dockMenu_, tmpSwitchCtrlDockMenuItem));
        takeOut(dockMenu_, tmpSwitchCtrlDockMenuItem);
    }
}

void AppMenus::addClipboardTempOffMenuItem() {
    const int m = menuBase(), d = dockBase();
    // p and s are read from the Control menu but used for the Dock menu too. With the switch items
    // in and everything on, the clipboard item goes to 4 + 2 + 1 = 7 there and to 7 + 2 + 1 = 10
    // in the Dock, just before the closing separator.
    const int p = present(kmMenu_, posMenuItem) ? 2 : 0;
    const int s = present(kmMenu_, tmpSwitchCtrlMenuItem) ? 1 : 0;
    if (!present(kmMenu_, tmpClipboardCtrlMenuItem)) insertAt(kmMenu_, m + p + s, tmpClipboardCtrlMenuItem);
    if (!present(dockMenu_, tmpClipboardCtrlDockMenuItem)) {
        insertAt(dockMenu_, d + p + s, tmpClipboardCtrlDockMenuItem);
        if (!present(dockMenu_, tmpSwitchCtrlDockMenuItem) && present(dockMenu_, checkNewUpdateDockMenuItem))
            insertSeparatorAt(dockMenu_, d + p + s + 1);
    }
}

void AppMenus::removeClipboardTempOffMenuItem() {
    if (present(kmMenu_, tmpClipboardCtrlMenuItem)) takeOut(kmMenu_, tmpClipboardCtrlMenuItem);
    if (present(dockMenu_, tmpClipboardCtrlDockMenuItem)) {
        // While the switch item stays, the separator is left and then follows that item, where
        // removeKMSwitchMenuItems looks for it.
        if (!present(dockMenu_, tmpSwitchCtrlDockMenuItem) && present(dockMenu_, checkNewUpdateDockMenuItem))
            takeOut(dockMenu_, separatorAfter(dockMenu_, tmpClipboardCtrlDockMenuItem));
        takeOut(dockMenu_, tmpClipboardCtrlDockMenuItem);
    }
}

void AppMenus::selectPosMenuItem(int p) {
    // Checks the item at p and clears the others in both menus; a p outside 0 to 3 leaves none of
    // the four checked.
    for (QMenu* menu : {posMenu, posDockMenu})
        for (int i = 0; i < 4; ++i)
            if (QAction* item = positionAt(menu, i)) item->setChecked(i == p);
}

// Works by position on the constructor's layout, so it has to run once only: a second run with a
// feature off would take out whatever has moved into those places. The steps build on each other's
// result and need this order.
void AppMenus::prune(const MenuFeatures& f) {
    bridgeMenuEnable_ = f.bridgeMenuEnable;
    // 1. No keyboard/mouse bridge: the first item of its menu and the Dock items around
    //    the block-remote item.
    if (!f.bridgeMenuEnable) {
        removeAt(kmMenu_, 0);
        // Traced on the full Dock menu: block-remote is at 5, so the bridge item at 4 goes. That
        // moves block-remote to 4, hence the second lookup, and the separator at 2 goes, leaving
        // one separator between auto-share and block-remote.
        const int b = indexOf(dockMenu_, blockRemoteFSDockMenuItem);
        if (b >= 0) {
            removeAt(dockMenu_, b - 1);
            const int again = indexOf(dockMenu_, blockRemoteFSDockMenuItem);
            removeAt(dockMenu_, again - 2);
        }
        bridgeItem = nullptr;
        bridgeDockItem = nullptr;
    }
    // 2. Blocking needs both features: the item and the one just below it go.
    if (!(f.enableBlockRemote && f.bridgeMenuEnable)) {
        for (auto [menu, item] : {std::pair{kmMenu_, blockRemoteFSMenuItem}, std::pair{dockMenu_, blockRemoteFSDockMenuItem}}) {
            const int at = indexOf(menu, item);
            if (at < 0) continue;
            // The separator below goes first, while the index still holds; removing the item
            // before it would shift it.
            removeAt(menu, at + 1);
            menu->removeAction(item);
        }
        // The actions still exist, owned by their menus, but are in no menu any more; null marks
        // the feature as absent.
        blockRemoteFSMenuItem = nullptr;
        blockRemoteFSDockMenuItem = nullptr;
    }
    // 3. No update check: the item (and in the Dock menu the separator above it).
    if (!f.checkNewUpdateMenuEnable) {
        if (indexOf(kmMenu_, checkNewUpdateMenuItem) >= 0) {
            kmMenu_->removeAction(checkNewUpdateMenuItem);
            checkNewUpdateMenuItem = nullptr;
        }
        const int at = indexOf(dockMenu_, checkNewUpdateDockMenuItem);
        if (at >= 0) {
            // In the full menu the update check is at 8 and the separator at 7 goes with it.
            // Without this item the add methods put in no closing separator.
            removeAt(dockMenu_, at - 1);
            dockMenu_->removeAction(checkNewUpdateDockMenuItem);
            checkNewUpdateDockMenuItem = nullptr;
        }
    }
    // 4. No disc features: the menu bar's disc menu and the Dock's first three items.
    if (!f.tamrowMenuEnable) {
        const auto top = mainMenu_->actions();
        // Entry 0 is the application menu and entry 1 the disc menu.
        if (top.size() > 1) mainMenu_->removeAction(top[1]);
        // From the back, so that a removal does not shift the ones still to come. The earlier
        // steps leave disc, auto-share and a separator in these three places whichever features
        // are off.
        for (int i : {2, 1, 0}) removeAt(dockMenu_, i);
        selectDVDMenu = nullptr;
        selectDVDDockMenu = nullptr;
        autoshareMenuItem = nullptr;
        autoshareDockMenuItem = nullptr;
    }
}

}  // namespace macsorvel
