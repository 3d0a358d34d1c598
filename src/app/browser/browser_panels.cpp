/*
 * Keeps the browser window and the mini panel as two alternating views of one peer, and runs the
 * view options and the View menu around them. Switching hides one window, moves the other to the
 * matching place and shows it. wasMiniPanel_ remembers which view to reopen, and is updated when a
 * window closes or on logout rather than on each switch. Opening may first wait for the peer's
 * block status, with openMainWndFailedTimer_ marking the wait. Menu items are matched by selector
 * and refreshed from one state snapshot just before the menu shows.
 */
#include "app/browser/browser_panels.hpp"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/settings/user_defaults_controller.hpp"

namespace macsorvel {

// The first matching selector decides. Toggle titles name what the click will do next, so an open
// drawer gives "Hide Dock". A selector not listed here stays enabled with its title unchanged.
Validation validateUserInterfaceItem(const QString& a, const ValidationState& s) {
    const bool visible = s.mainWindowVisible;
    if (a == "toggleViewOptions:") return {visible, s.viewOptionsVisible ? "Hide View Options" : "Show View Options"};
    if (a == "toggleDrawer:") return {visible, s.drawerOpen ? "Hide Dock" : "Show Dock"};
    if (a == "togglePathBar:") return {visible, s.pathBarShown ? "Hide Path Bar" : "Show Path Bar"};
    // The status bar can be switched only while the toolbar is hidden.
    if (a == "toggleStatusBar:")
        return {!s.toolbarShown && visible, s.statusBarShown ? "Hide Status Bar" : "Show Status Bar"};
    if (a == "newFolder:" || a == "toggleToolbarShown:" || a == "refresh:" || a == "setBrowserModeAction:")
        return {visible, std::nullopt};
    if (a == "removeSelectedFiles:") return {visible && s.selectedCount > 0, std::nullopt};
    // Pasting needs a current folder as the target, and is disabled while clipboardDataReady is
    // set.
    if (a == "paste:") return {s.pasteboardHasFiles && visible && s.hasPath && !s.clipboardDataReady, std::nullopt};
    // This title is the window's own name, not a localization key; validateActions relies on that
    // distinction.
    if (a == "orderFrontMainWindow:") return {s.didLoginToRemote, s.bridgeWindowName};
    if (a == "disableSwitchMenuItem:")
        return {s.remoteDevOn && !s.peerIsAndroid, s.switchTmpState ? "Enable Keyboard and Mouse Control"
                                                                    : "Disable Keyboard and Mouse Control temporarily"};
    if (a == "disableClipboardMenuItem:") return {s.remoteDevOn, std::nullopt};
    if (a == "posMenuItemSelected:" || a == "posDockMenuItemSelected:")
        return {!s.useHotkeySwitchOnly && !s.peerIsAndroid, std::nullopt};
    if (a == "openSelectedFiles:" || a == "openDocument:") return {visible && s.selectionHasFile, std::nullopt};
    return {true, std::nullopt};
}

// ---- Mini panel ----

MiniPanel::MiniPanel(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName("_MiniPanel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    desktopButton_ = new WLDesktopButton(this);
    desktopButton_->setObjectName("_MiniDesktopButton");
    desktopButton_->setFixedSize(96, 72);
    name_ = new QLabel(this);
    name_->setObjectName("_MiniRemoteComputerName");
    name_->setWordWrap(true);
    name_->setAlignment(Qt::AlignHCenter);
    auto* zoom = new QPushButton(this);
    zoom->setObjectName("_MiniZoomButton");
    zoom->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
    zoom->setFlat(true);
    connect(zoom, &QPushButton::clicked, this, &MiniPanel::zoomRequested);
    // The picture itself acts as a second zoom button, so both clicks lead back to the browser
    // window.
    connect(desktopButton_, &QPushButton::clicked, this, &MiniPanel::zoomRequested);
    layout->addWidget(zoom, 0, Qt::AlignRight);
    layout->addWidget(desktopButton_, 0, Qt::AlignHCenter);
    layout->addWidget(name_);
    setFixedSize(140, 150);
}

void MiniPanel::setKeepOnTop(bool onTop) {
    // Returning early for an unchanged flag spares a visible panel from being hidden and shown
    // again.
    if (onTop == bool(windowFlags() & Qt::WindowStaysOnTopHint)) return;
    // A shown window takes new flags only when shown again.
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown) show();
}

void MiniPanel::setDesktopPicture(const QImage& picture) {
    // A null picture becomes an empty pixmap, which clears the earlier peer's image.
    desktopButton_->setImage(picture.isNull() ? QPixmap() : QPixmap::fromImage(picture));
}

void MiniPanel::closeEvent(QCloseEvent* event) {
    // Emitted before the base class handles the event, so listeners can still read the panel's
    // position.
    emit windowWillClose();
    QWidget::closeEvent(event);
}

// ---- View options ----

namespace {
// Paired by index with kFlagTitles: a new key needs its title at the same position. Each key also
// serves as the checkbox's object name, which refresh() uses to look up the setting.
const char* const kFlagKeys[] = {view_keys::kShowsDateModified, view_keys::kShowsDateCreated, view_keys::kShowsSize,
                                 view_keys::kShowsKind};
const char* const kFlagTitles[] = {"Date Modified", "Date Created", "Size", "Kind"};
}  // namespace

const QList<int>& ViewOptionsPanel::textSizes() {
    static const QList<int> sizes{10, 11, 12, 13, 14, 15, 16};
    return sizes;
}

ViewOptionsPanel::ViewOptionsPanel(UserDefaultsController* defaults, QWidget* parent)
    : QWidget(parent, Qt::Tool), defaults_(defaults) {
    setObjectName("_ViewOptionsPanel");
    setWindowTitle("View Options");
    auto* layout = new QVBoxLayout(this);

    auto* icons = new QGroupBox("Icon size:", this);
    auto* iconLayout = new QVBoxLayout(icons);
    small_ = new QRadioButton("Small", icons);
    small_->setObjectName("icon_size_small");
    large_ = new QRadioButton("Large", icons);
    large_->setObjectName("icon_size_large");
    iconLayout->addWidget(small_);
    iconLayout->addWidget(large_);
    layout->addWidget(icons);

    auto* text = new QWidget(this);
    auto* textLayout = new QFormLayout(text);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textSize_ = new QComboBox(text);
    textSize_->setObjectName(view_keys::kListModeTextSize);
    // The point size travels as item data, so the label can change without affecting what is
    // stored or searched for.
    for (int s : textSizes()) textSize_->addItem(QStringLiteral("%1 pt").arg(s), s);
    textLayout->addRow("Text size:", textSize_);
    layout->addWidget(text);

    auto* columns = new QGroupBox("Show columns:", this);
    auto* columnLayout = new QVBoxLayout(columns);
    for (size_t i = 0; i < std::size(kFlagKeys); ++i) {
        auto* box = new QCheckBox(kFlagTitles[i], columns);
        box->setObjectName(kFlagKeys[i]);
        columnLayout->addWidget(box);
        boxes_ << box;
        connect(box, &QCheckBox::toggled, this, [this, key = QString(kFlagKeys[i])](bool on) {
            if (defaults_) defaults_->setBoolean(key, on);
        });
    }
    layout->addWidget(columns);

    // Switching between the radio buttons fires toggled on both. Writing just for the one turned
    // on stores the choice once: 0 for small, 1 for large.
    connect(small_, &QRadioButton::toggled, this, [this](bool on) {
        if (on && defaults_) defaults_->setInteger(view_keys::kIconSize, 0);
    });
    connect(large_, &QRadioButton::toggled, this, [this](bool on) {
        if (on && defaults_) defaults_->setInteger(view_keys::kIconSize, 1);
    });
    // activated fires on a user's choice, not when refresh() sets the index, so loading a value
    // doesn't write it back.
    connect(textSize_, &QComboBox::activated, this, [this](int index) {
        if (defaults_ && index >= 0) defaults_->setReal(view_keys::kListModeTextSize, textSize_->itemData(index).toInt());
    });
    refresh();
    if (defaults_) connect(defaults_, &UserDefaultsController::valueChanged, this, &ViewOptionsPanel::refresh);
}

// Returns null when no box carries the key.
QCheckBox* ViewOptionsPanel::columnBox(const QString& flagKey) const {
    for (QCheckBox* b : boxes_)
        if (b->objectName() == flagKey) return b;
    return nullptr;
}

// Re-reads every setting whichever one changed. Signals are blocked while the controls are set;
// otherwise a loaded value would be written back to the defaults that had just announced it.
void ViewOptionsPanel::refresh() {
    if (!defaults_) return;
    for (QCheckBox* b : boxes_) {
        const QSignalBlocker quiet(b);
        b->setChecked(defaults_->boolean(b->objectName()));
    }
    const bool largeIcons = defaults_->integer(view_keys::kIconSize) != 0;
    {
        // Both buttons are blocked because checking one also unchecks the other.
        const QSignalBlocker a(small_), b(large_);
        (largeIcons ? large_ : small_)->setChecked(true);
    }
    // The stored real is truncated to match the integer item data: 13.5 selects 13 pt. A size
    // outside the list, such as 20, falls back to 12 pt.
    const int size = static_cast<int>(defaults_->real(view_keys::kListModeTextSize, 12.0));
    const QSignalBlocker quiet(textSize_);
    const int index = textSize_->findData(size);
    textSize_->setCurrentIndex(index >= 0 ? index : textSize_->findData(12));
}

// ---- Panels ----

BrowserPanels::BrowserPanels(BrowserWindow& mainWindow, UserDefaultsController* defaults, BrowserPanelsDeps deps)
    : main_(mainWindow), defaults_(defaults), deps_(std::move(deps)) {
    // Created without a parent, so these are separate top-level windows that the destructor must
    // delete.
    mini_ = new MiniPanel;
    viewOptions_ = new ViewOptionsPanel(defaults_);
    connect(&main_, &BrowserWindow::zoomRequested, this, &BrowserPanels::showMiniPanel);
    connect(mini_, &MiniPanel::zoomRequested, this, &BrowserPanels::showMainPanel);
    connect(&main_, &BrowserWindow::windowWillClose, this, [this] {
        // While terminating, windows close as part of the shutdown; those closes must not change
        // the remembered view or move the other window.
        if (terminating_) return;
        wasMiniPanel_ = false;
        syncMiniPanelOriginFromMain();
    });
    connect(mini_, &MiniPanel::windowWillClose, this, [this] {
        if (terminating_) return;
        // The user closed the mini panel, so the next opening brings it back. The browser's origin
        // follows now, keeping the two positions matched.
        wasMiniPanel_ = true;
        syncMainPanelOriginFromMini();
    });
    buildViewMenu();
    applyKeepMiniPanelOnTop();
    if (defaults_)
        connect(defaults_, &UserDefaultsController::valueChanged, this, [this](const QString& key) {
            // Other settings are ignored here; the view-options panel has its own connection to
            // the defaults.
            if (key == view_keys::kKeepMiniPanelOnTop) applyKeepMiniPanelOnTop();
        });
}

void BrowserPanels::applyKeepMiniPanelOnTop() {
    // Without a defaults controller the panel does not stay on top.
    mini_->setKeepOnTop(defaults_ && defaults_->boolean(view_keys::kKeepMiniPanelOnTop, false));
}

BrowserPanels::~BrowserPanels() {
    // The time-out callback captures this, so it must be cancelled before the object goes away.
    openMainWndFailedTimer_.invalidate();
    delete mini_;
    delete viewOptions_;
    delete viewMenu_;
}

void BrowserPanels::buildViewMenu() {
    viewMenu_ = new QMenu("View");
    viewMenu_->setObjectName("viewMenu");
    auto add = [this](const QString& title, const QString& selector, auto slot) {
        QAction* a = viewMenu_->addAction(title);
        // The selector is what lets validateActions find the rule for this item; an action without
        // one is skipped there.
        setSelector(a, selector);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    // One title whatever the state: the check mark says whether the toolbar shows.
    QAction* toolbar = add("Show Toolbar", "toggleToolbarShown:", [this] { main_.toggleToolbarShown(); });
    toolbar->setCheckable(true);
    // The toolbar enables its own command (while it shows).
    viewMenu_->addAction(main_.toolbar()->customizeAction());
    add("Show View Options", "toggleViewOptions:", [this] { toggleViewOptions(); });
    add("Show Dock", "toggleDrawer:", [this] { main_.toggleDrawer(); });
    add("Hide Path Bar", "togglePathBar:", [this] { main_.togglePathBar(); });
    add("Hide Status Bar", "toggleStatusBar:", [this] { main_.toggleStatusBar(); });
    viewMenu_->addSeparator();
    add("Refresh", "refresh:", [this] { main_.refresh(); });
    add("Mini Panel", "showMiniPanel:", [this] { showMiniPanel(); });
    // Validating on aboutToShow means the titles set above are just initial values, replaced from
    // the current state each time the menu opens.
    connect(viewMenu_, &QMenu::aboutToShow, this, [this] { validateActions(viewMenu_->actions()); });
}

ValidationState BrowserPanels::validationState() const {
    // The controller's part comes first, then the window's own readings overwrite their fields.
    // Values the controller sets for those fields therefore do not survive.
    ValidationState s = deps_.controllerState ? deps_.controllerState() : ValidationState{};
    s.mainWindowVisible = main_.isVisible();
    s.viewOptionsVisible = viewOptions_->isVisible();
    s.drawerOpen = main_.isDrawerOpened();
    s.pathBarShown = main_.isPathBarShown();
    s.statusBarShown = main_.isStatusBarShown();
    s.toolbarShown = main_.isToolbarShown();
    const auto selected = main_.selectedItems();
    s.selectedCount = static_cast<int>(selected.size());
    s.selectionHasFile = std::any_of(selected.begin(), selected.end(), [](const BrowserItem& i) { return !i.isDirectory; });
    s.hasPath = !main_.path().isEmpty();
    if (const QMimeData* data = QApplication::clipboard()->mimeData())
        s.pasteboardHasFiles = std::any_of(data->urls().begin(), data->urls().end(), [](const QUrl& u) { return u.isLocalFile(); });
    s.bridgeWindowName = deps_.bridgeWindowName;
    return s;
}

void BrowserPanels::validateActions(const QList<QAction*>& actions) const {
    // One snapshot serves the whole list, so the items agree with each other and the selection is
    // gathered once.
    const ValidationState state = validationState();
    for (QAction* a : actions) {
        const QString selector = a->property("selector").toString();
        if (selector.isEmpty()) continue;
        const Validation v = validateUserInterfaceItem(selector, state);
        a->setEnabled(v.enabled);
        // The window name is shown as it is; other titles are keys and go through the strings
        // table.
        if (v.title) a->setText(selector == "orderFrontMainWindow:" ? *v.title : localized(*v.title));
        if (selector == "toggleToolbarShown:") a->setChecked(state.toolbarShown);
    }
}

void BrowserPanels::toggleViewOptions() {
    if (viewOptions_->isVisible()) {
        viewOptions_->hide();
    } else {
        viewOptions_->show();
        viewOptions_->raise();
    }
}

// The peer may block access to its files: the browser opens only once it says it does not.
void BrowserPanels::orderFrontMainWindow() {
    const bool android = deps_.peerIsAndroid && deps_.peerIsAndroid();
    // The check applies to a peer that is not Android, when blocking is enabled and both the query
    // and a scheduler are available. Otherwise the chosen panel opens at once.
    if (!android && deps_.enableBlockRemote && deps_.checkBridgeBlockStatus && deps_.scheduler) {
        // Armed before asking: the answer may arrive while the request is still on its way.
        openMainWndFailedTimer_.invalidate();
        // The running timer doubles as the "answer awaited" flag. Asking again restarts the 2000
        // ms wait.
        openMainWndFailedTimer_ = deps_.scheduler->after(kBlockStatusTimeout, [this] { openMainWindowFailed(); });
        deps_.checkBridgeBlockStatus();
        return;
    }
    showChosenPanel();
}

void BrowserPanels::fileManagerRemoteReplyBlockBridgeStatus(bool blocked) {
    // An answer after the time-out has no check waiting for it: the alert has been shown.
    if (!openMainWndFailedTimer_.valid()) return;
    // Cancelled before acting, so the time-out cannot add an alert after the answer was handled.
    openMainWndFailedTimer_.invalidate();
    if (blocked) showBlockedAlert();
    else showChosenPanel();
}

// No answer in time is treated like a blocked peer. Invalidating the timer makes a late reply find
// no check waiting.
void BrowserPanels::openMainWindowFailed() {
    openMainWndFailedTimer_.invalidate();
    showBlockedAlert();
}

void BrowserPanels::showBlockedAlert() {
    const QString name = deps_.bridgeWindowName;
    const std::string n = name.toStdString();
    // The name is passed three times, as three separate format arguments.
    const QString message = QString::fromStdString(deps_.strings.format("Fail to open Ferrybox", {n, n, n}));
    if (deps_.alert) deps_.alert(deps_.productName, message);
}

void BrowserPanels::showChosenPanel() { wasMiniPanel_ ? showMiniPanel() : showMainPanel(); }

void BrowserPanels::showMiniPanel() {
    // A modal dialog keeps the current window in place; the check comes before anything is hidden.
    if (QApplication::activeModalWidget()) return;
    main_.hide();
    // A hidden window keeps its geometry, so its origin can still be read after hide().
    syncMiniPanelOriginFromMain();
    mini_->nameLabel()->setText(main_.remoteComputerName());
    mini_->nameLabel()->setToolTip(main_.tooltipOfRemoteComputer());
    mini_->show();
    mini_->raise();
    mini_->activateWindow();
}

void BrowserPanels::showMainPanel() {
    mini_->hide();
    // The browser is moved before it is shown, so it appears in its final place.
    syncMainPanelOriginFromMini();
    main_.show();
    main_.raise();
    main_.activateWindow();
    main_.setWindowTitle(deps_.bridgeWindowName);
}

int BrowserPanels::desktopButtonDistanceFromBottom() const {
    const QWidget* button = main_.desktopButton();
    // Mapped to window coordinates because the button may sit inside nested widgets. A 72-high
    // button at y 500 in a 600-high window gives 600 - 572 = 28.
    const QPoint top = button->mapTo(&main_, QPoint(0, 0));
    return main_.height() - (top.y() + button->height());
}

// The mini panel sits where the browser's desktop button is, raised by the button's
// distance from the window's bottom less 8; going back reverses it exactly.
void BrowserPanels::syncMiniPanelOriginFromMain() {
    // With a distance of 28 the lift is 20. A browser at y 100 and 600 high gives a bottom of 680,
    // so the 150-high mini panel goes to y 530.
    const int lift = desktopButtonDistanceFromBottom() - kOriginOffset;
    const int bottom = main_.y() + main_.height() - lift;
    mini_->move(main_.x(), bottom - mini_->height());
}

void BrowserPanels::syncMainPanelOriginFromMini() {
    // The same lift is added back: 530 + 150 + 20 = 700, and less the height of 600 the browser
    // returns to y 100. Both directions must use the same offset.
    const int lift = desktopButtonDistanceFromBottom() - kOriginOffset;
    const int bottom = mini_->y() + mini_->height() + lift;
    main_.move(mini_->x(), bottom - main_.height());
}

void BrowserPanels::syncWindowOriginsAtQuit() {
    // A visible window is the authority for position. With neither visible, wasMiniPanel_ tells
    // which one was last in use.
    if (main_.isVisible()) syncMiniPanelOriginFromMain();
    else if (mini_->isVisible()) syncMainPanelOriginFromMini();
    else if (wasMiniPanel_) syncMainPanelOriginFromMini();
    else syncMiniPanelOriginFromMain();
}

void BrowserPanels::orderOutAndCleanMainWindow() {
    // Read before hiding, since isVisible() would be false afterwards and the next opening would
    // pick the wrong view.
    wasMiniPanel_ = mini_->isVisible();
    if (wasMiniPanel_) {
        syncMainPanelOriginFromMini();
        mini_->hide();
    } else if (main_.isVisible()) {
        syncMiniPanelOriginFromMain();
        main_.hide();
    }
    // The listing is emptied even if neither window was visible, so the old peer's items do not
    // reappear.
    main_.listing().setItems({});
}

}  // namespace macsorvel
