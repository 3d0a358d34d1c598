/*
 * Builds the menu bar and the status menu, then takes out the groups whose features are off. The
 * constructor lays the items out in a fixed order, and prune() finds separators and neighbours by
 * their position in it, so the two must be changed together. Each rule works on what the rules
 * before it left. removeAction() takes an action out of the menu without deleting it, so prune()
 * clears the matching public pointers, and code using those must test for null.
 */
#include "app/ui/app_menus.hpp"

namespace macsorvel {

namespace {

// An index outside the menu removes nothing, so the rules may pass a computed neighbour such as at
// - 1.
void removeAt(QMenu* menu, int index) {
    const auto actions = menu->actions();
    if (index >= 0 && index < actions.size()) menu->removeAction(actions[index]);
}

int indexOf(QMenu* menu, QAction* action) { return action ? static_cast<int>(menu->actions().indexOf(action)) : -1; }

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
    // The bar has no parent widget to delete it, so it goes when owner is destroyed; dockMenu_ is
    // tied the same way below.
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

    kmMenu_ = mainMenu_->addMenu("Control");
    kmMenu_->setObjectName("_mainKMMenu");
    bridgeItem = kmMenu_->addAction(bridgeWindowName);
    kmMenu_->addSeparator();
    blockRemoteFSMenuItem = kmMenu_->addAction("Block Remote Ferrybox");
    blockRemoteFSMenuItem->setCheckable(true);
    kmMenu_->addSeparator();
    checkNewUpdateMenuItem = kmMenu_->addAction("Check for new version");

    dockMenu_ = new QMenu;
    dockMenu_->setObjectName("_dockMenu");
    QObject::connect(owner, &QObject::destroyed, dockMenu_, &QObject::deleteLater);
    selectDVDDockMenu = dockMenu_->addMenu("Disc");
    autoshareDockMenuItem = dockMenu_->addAction("Auto share disc");
    autoshareDockMenuItem->setCheckable(true);
    // prune() counts on both separators: rule 1 takes the first, and rule 4 takes whichever then
    // stands at index 2.
    dockMenu_->addSeparator();
    dockMenu_->addSeparator();
    bridgeDockItem = dockMenu_->addAction(bridgeWindowName);
    blockRemoteFSDockMenuItem = dockMenu_->addAction("Block Remote Ferrybox");
    blockRemoteFSDockMenuItem->setCheckable(true);
    // Of this pair, rule 2 takes the first with the item above it, and rule 3 the second with the
    // item below.
    dockMenu_->addSeparator();
    dockMenu_->addSeparator();
    checkNewUpdateDockMenuItem = dockMenu_->addAction("Check for new version");
    dockMenu_->addSeparator();
    dockPreferencesItem = dockMenu_->addAction("Preferences...");
    dockAboutItem = dockMenu_->addAction("About %@");
    dockQuitItem = dockMenu_->addAction("Quit %@");
}

void AppMenus::prune(const MenuFeatures& f) {
    // 1. No keyboard/mouse bridge: the first item of its menu and the Dock items around
    //    the block-remote item.
    if (!f.bridgeMenuEnable) {
        removeAt(kmMenu_, 0);
        const int b = indexOf(dockMenu_, blockRemoteFSDockMenuItem);
        if (b >= 0) {
            removeAt(dockMenu_, b - 1);
            // Removing the bridge item moves the block item up, so its index is read again: it
            // goes from 5 to 4, and 4 - 2 = 2 is the first of the two separators above.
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
            // The separator below goes first, while at still gives the item's own place.
            removeAt(menu, at + 1);
            menu->removeAction(item);
        }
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
            removeAt(dockMenu_, at - 1);
            dockMenu_->removeAction(checkNewUpdateDockMenuItem);
            checkNewUpdateDockMenuItem = nullptr;
        }
    }
    // 4. No disc features: the menu bar's disc menu and the Dock's first three items.
    if (!f.tamrowMenuEnable) {
        const auto top = mainMenu_->actions();
        // Index 1 is the disc menu, between the application menu and Control.
        if (top.size() > 1) mainMenu_->removeAction(top[1]);
        // Highest index first, so each removal leaves the lower indexes as they were.
        for (int i : {2, 1, 0}) removeAt(dockMenu_, i);
        selectDVDMenu = nullptr;
        selectDVDDockMenu = nullptr;
        autoshareMenuItem = nullptr;
        autoshareDockMenuItem = nullptr;
    }
}

}  // namespace macsorvel
