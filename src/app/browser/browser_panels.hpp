#pragma once
// The browser's companions: the mini panel (a small floating window showing the same peer,
// on screen instead of the browser window), the view-options panel (column flags, icon and
// text sizes, written to the shared defaults the browser follows), opening the browser after
// the peer's block-status check, and the validation of the browser's menu items.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "desktop/localization.hpp"
#include "desktop/scheduler.hpp"
#include "app/browser/browser_window.hpp"

namespace macsorvel {

class UserDefaultsController;

// What decides a menu item's state besides the browser window's own views.
struct ValidationState {
    bool mainWindowVisible = false;
    bool viewOptionsVisible = false;
    bool drawerOpen = false;
    bool pathBarShown = true;
    bool statusBarShown = true;
    bool toolbarShown = true;
    int selectedCount = 0;
    bool selectionHasFile = false;    // at least one selected item is not a folder
    bool hasPath = false;
    bool pasteboardHasFiles = false;
    bool clipboardDataReady = false;
    bool didLoginToRemote = false;
    bool remoteDevOn = false;
    bool peerIsAndroid = false;
    bool switchTmpState = false;
    bool useHotkeySwitchOnly = false;
    QString bridgeWindowName;
};

struct Validation {
    bool enabled = true;
    std::optional<QString> title;  // a localization key (or the window name); nullopt: unchanged
};

// The state of the menu item that sends `action` (its selector, e.g. "toggleDrawer:").
Validation validateUserInterfaceItem(const QString& action, const ValidationState& state);

class MiniPanel : public QWidget {
    Q_OBJECT
public:
    explicit MiniPanel(QWidget* parent = nullptr);
    WLDesktopButton* desktopButton() const { return desktopButton_; }
    QLabel* nameLabel() const { return name_; }
    // Whether the panel stays above other windows (the "keepMiniPanelOnTop" setting).
    void setKeepOnTop(bool onTop);
    bool keepsOnTop() const { return windowFlags() & Qt::WindowStaysOnTopHint; }
    // The peer's desktop picture, as the browser window's button shows it (null: the default).
    void setDesktopPicture(const QImage& picture);

signals:
    // The zoom command: back to the browser window.
    void zoomRequested();
    void windowWillClose();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    WLDesktopButton* desktopButton_;
    QLabel* name_;
};

// Column flags, icon size and text size, bound both ways to the shared defaults.
class ViewOptionsPanel : public QWidget {
    Q_OBJECT
public:
    explicit ViewOptionsPanel(UserDefaultsController* defaults, QWidget* parent = nullptr);
    QCheckBox* columnBox(const QString& flagKey) const;
    QRadioButton* smallIcons() const { return small_; }
    QRadioButton* largeIcons() const { return large_; }
    QComboBox* textSize() const { return textSize_; }
    static const QList<int>& textSizes();

private:
    void refresh();

    UserDefaultsController* defaults_;
    QList<QCheckBox*> boxes_;
    QRadioButton* small_;
    QRadioButton* large_;
    QComboBox* textSize_;
};

struct BrowserPanelsDeps {
    Scheduler* scheduler = nullptr;
    // Every text shown, looked up and formatted here.
    StringsTable strings;
    QString productName;
    QString bridgeWindowName;        // Info "Bridge window name"
    bool enableBlockRemote = false;  // Info "Enable Block Remote WENDLARK"
    std::function<bool()> peerIsAndroid;
    // Asks the daemon whether the peer blocks access to its files; the answer comes back
    // through fileManagerRemoteReplyBlockBridgeStatus().
    std::function<void()> checkBridgeBlockStatus;
    std::function<void(const QString& title, const QString& message)> alert;
    // The controller's part of the menu state (login, switching, clipboard).
    std::function<ValidationState()> controllerState;
};

class BrowserPanels : public QObject {
    Q_OBJECT
public:
    static constexpr auto kBlockStatusTimeout = std::chrono::milliseconds(2000);
    static constexpr int kOriginOffset = 8;

    BrowserPanels(BrowserWindow& mainWindow, UserDefaultsController* defaults, BrowserPanelsDeps deps);
    ~BrowserPanels() override;

    MiniPanel* miniPanel() const { return mini_; }
    ViewOptionsPanel* viewOptionsPanel() const { return viewOptions_; }
    QMenu* viewMenu() const { return viewMenu_; }

    // The browser item of the menus: after the block-status check where it applies.
    void orderFrontMainWindow();
    void fileManagerRemoteReplyBlockBridgeStatus(bool blocked);
    void openMainWindowFailed();
    bool blockStatusPending() const { return openMainWndFailedTimer_.valid(); }

    void showMiniPanel();
    void showMainPanel();
    void syncMiniPanelOriginFromMain();
    void syncMainPanelOriginFromMini();
    // At quit: the window not shown takes its origin from the one shown (or shown last).
    void syncWindowOriginsAtQuit();
    // Logout, peer gone: whichever is visible goes, remembering which one it was.
    void orderOutAndCleanMainWindow();
    bool wasMiniPanel() const { return wasMiniPanel_; }
    void setTerminating(bool t) { terminating_ = t; }
    void toggleViewOptions();

    ValidationState validationState() const;
    // Enables and titles the actions that carry a "selector" property.
    void validateActions(const QList<QAction*>& actions) const;
    // An action sending `selector`, validated with the others of its menu.
    static void setSelector(QAction* action, const QString& selector) { action->setProperty("selector", selector); }

private:
    QString localized(const QString& key) const { return QString::fromStdString(deps_.strings.lookup(key.toStdString())); }
    void showBlockedAlert();
    void applyKeepMiniPanelOnTop();
    void showChosenPanel();
    int desktopButtonDistanceFromBottom() const;
    void buildViewMenu();

    BrowserWindow& main_;
    UserDefaultsController* defaults_;
    BrowserPanelsDeps deps_;
    MiniPanel* mini_;
    ViewOptionsPanel* viewOptions_;
    QMenu* viewMenu_ = nullptr;
    AppTimer openMainWndFailedTimer_;
    bool wasMiniPanel_ = false;
    bool terminating_ = false;
};

}  // namespace macsorvel
