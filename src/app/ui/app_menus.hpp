#pragma once
// The menu bar, the keyboard/mouse menu and the status icon's menu (the Dock menu's
// counterpart), laid out so that the pruning rules remove whole feature groups.
//
// Keyboard/mouse menu: browser item, separator, block-remote item, separator, update item
// (the settings add the position, temporary switch and clipboard items after the block group).
// Status menu: disc submenu, auto-share item, separator, separator, browser item,
// block-remote item, separator, separator, update item (Qt shows runs of separators as one); then the status icon's own tail
// (preferences, about, quit), which the rules never reach.

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace macsorvel {

struct MenuFeatures {
    bool bridgeMenuEnable = true;        // "Bridge Menu Enable"
    bool enableBlockRemote = true;       // "Enable Block Remote WENDLARK"
    bool checkNewUpdateMenuEnable = true;// "Check New Update Menu Enable"
    bool tamrowMenuEnable = true;        // "Tamrow Menu Enable"
};

class AppMenus {
public:
    explicit AppMenus(const QString& bridgeWindowName, QObject* owner);

    QMenuBar* mainMenu() const { return mainMenu_; }
    QMenu* kmMenu() const { return kmMenu_; }
    QMenu* dockMenu() const { return dockMenu_; }

    // Step 10 of start-up: the four rules in order.
    void prune(const MenuFeatures& features);

    // Outlets; nullptr once pruned away.
    QAction* bridgeItem = nullptr;
    QAction* bridgeDockItem = nullptr;
    QAction* blockRemoteFSMenuItem = nullptr;
    QAction* blockRemoteFSDockMenuItem = nullptr;
    QAction* checkNewUpdateMenuItem = nullptr;
    QAction* checkNewUpdateDockMenuItem = nullptr;
    QMenu* selectDVDMenu = nullptr;
    QMenu* selectDVDDockMenu = nullptr;
    QAction* autoshareMenuItem = nullptr;
    QAction* autoshareDockMenuItem = nullptr;
    QAction* aboutItem = nullptr;
    QAction* preferencesItem = nullptr;
    QAction* quitItem = nullptr;
    QAction* dockPreferencesItem = nullptr;
    QAction* dockAboutItem = nullptr;
    QAction* dockQuitItem = nullptr;

private:
    QMenuBar* mainMenu_;
    QMenu* appMenu_;
    QMenu* kmMenu_;
    QMenu* dockMenu_;
};

// Titles of a menu's items in order ("-" for a separator, a submenu by its title).
QStringList menuTitles(const QMenu* menu);

}  // namespace macsorvel
