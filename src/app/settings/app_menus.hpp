#pragma once
// The menu bar, the keyboard/mouse menu and the status icon's menu (the Dock menu's
// counterpart), laid out so that the pruning rules remove whole feature groups.
//
// Keyboard/mouse menu: browser item, separator, block-remote item, separator, update item
// (the settings add the position, temporary switch and clipboard items after the block group).
// Status menu: disc submenu, auto-share item, separator, separator, browser item,
// block-remote item, separator, separator, update item (Qt shows runs of separators as one); then the status icon's own tail
// (preferences, about, quit), which the rules never reach.
//
// The keyboard/mouse items (the position submenu, the temporary switch and clipboard items)
// exist once per menu and are inserted and taken out again as the settings change; an item
// counts as present in a menu when that very action is in it.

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

    // The keyboard/mouse items in both menus, at the offsets of the items present above them.
    void addKMSwitchMenuItems();
    void removeKMSwitchMenuItems();
    void addClipboardTempOffMenuItem();
    void removeClipboardTempOffMenuItem();
    // Item p of both position submenus on, every other one off.
    void selectPosMenuItem(int p);
    // Item i of a position submenu; nullptr out of range.
    static QAction* positionAt(QMenu* menu, int i);
    static bool present(const QMenu* menu, const QAction* item) { return item && menu->actions().contains(item); }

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
    // Keyboard/mouse items (kept while out of their menus).
    QMenu* posMenu = nullptr;          // four checkable positions
    QMenu* posDockMenu = nullptr;
    QAction* posMenuItem = nullptr;    // the submenus' own items
    QAction* posDockMenuItem = nullptr;
    QAction* tmpSwitchCtrlMenuItem = nullptr;
    QAction* tmpSwitchCtrlDockMenuItem = nullptr;
    QAction* tmpClipboardCtrlMenuItem = nullptr;
    QAction* tmpClipboardCtrlDockMenuItem = nullptr;

private:
    // Menu-bar base M and Dock base D.
    int menuBase() const;
    int dockBase() const;

    bool bridgeMenuEnable_ = true;
    QMenuBar* mainMenu_;
    QMenu* appMenu_;
    QMenu* kmMenu_;
    QMenu* dockMenu_;
};

// Titles of a menu's items in order ("-" for a separator, a submenu by its title).
QStringList menuTitles(const QMenu* menu);

}  // namespace macsorvel
