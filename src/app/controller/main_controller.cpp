/*
 * Coordinates the application's windows, menus, launch, sleep and quit around one link to a daemon
 * process. The constructor builds the menus and windows, applicationDidFinishLaunching adds device
 * detection and the screen and power notices, and deferredInitialAfterAwakingFromNib opens the
 * daemon link, announces the settings and logs in. Callbacks about the peer then move the login
 * flags, the connection state and the windows together, and a logout or unplug undoes that. Code
 * that talks to the daemon goes through remoteProxy(), which connects on demand and may return
 * null. Leaving has its own order: the quit guard is engaged before alerts are closed, so a
 * cut-off copy is still reported at the next start.
 */
#include "app/controller/main_controller.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "app/core/hotkey_text.hpp"
#include "app/ui/hotkey_text_field.hpp"
#include "app/settings/localize_widgets.hpp"
#include "app/ui/all_workspaces.hpp"
#include "app/ui/script_alert.hpp"
#include "app/browser/transfer_panels.hpp"
#include "app/core/version_check.hpp"
#include "platform/core/log.hpp"

namespace macsorvel {

using namespace std::chrono_literals;

// False only for a shell launch that did not come from the device. No arguments gives true,
// "-LaunchByShell" alone gives false, and "-LaunchByShell" with "-RunFromDevice" gives true again.
bool shouldResetScreenLock(const QStringList& arguments) {
    return !(arguments.contains("-LaunchByShell") && !arguments.contains("-RunFromDevice"));
}

namespace {
// Points at the most recently constructed controller and is null before the first one, so users of
// sharedMainController() must allow for null.
MainController* sharedController = nullptr;
}  // namespace

MainController* MainController::sharedMainController() { return sharedController; }

// The order matters: buildWindows dereferences menus_ to install the menu bar and connect the
// actions, so the menus must exist first.
MainController::MainController(ControllerDeps deps) : deps_(std::move(deps)) {
    sharedController = this;
    productName_ = deps_.app.string("Product Name");
    if (!deps_.alert) {
        // exec() runs a nested event loop, so the caller resumes once the box is closed while
        // timers and callbacks can still run in between. tellCutCopy is written with that in mind.
        deps_.alert = [](const QString& title, const QString& message) {
            QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok);
            box.exec();
        };
    }
    menus_ = std::make_unique<AppMenus>(QString::fromStdString(deps_.app.string("Bridge window name")), this);
    buildWindows();
    buildSettings();
}

MainController::~MainController() {
    // A newer controller may have taken the pointer over, so an older one clears it only while it
    // is still its own.
    if (sharedController == this) sharedController = nullptr;
    for (AppTimer* t : {&startUpdateTimer_, &sleepDelayTimer_, &closeConnInfoTimer_, &updateWaitTimer_, &wakeRelaunchTimer_})
        t->invalidate();
    watchdog_.reset();
    detectDevice_.reset();
    // The panels were built on a reference to mainWindow_ and must go before the window is deleted
    // below.
    browserPanels_.reset();
    // These windows were created without a Qt parent, so they are deleted by hand. Deleting null
    // does nothing, which covers a window that was not built. connInfoView_ is a child of
    // connInfoWnd_ and goes with it.
    for (QWidget* w : std::initializer_list<QWidget*>{mainWindow_, aboutPanel_, preferenceWindow_, exitPanel_,
                                                      connInfoWnd_, howToWindow_, statusWindow_})
        delete w;
}

QString MainController::localized(const std::string& key) const {
    return QString::fromStdString(deps_.strings.lookup(key));
}

QString MainController::localizedFormat(const std::string& key, const std::vector<FormatArg>& args) const {
    return QString::fromStdString(deps_.strings.format(key, args));
}

// Creates the windows first and connects signals afterwards, because the connections dereference
// the panels and their buttons. Passing this as the context object lets Qt drop the lambdas when
// the controller is destroyed.
void MainController::buildWindows() {
    mainWindow_ = new BrowserWindow;
    mainWindow_->setWindowTitle(QString::fromStdString(deps_.app.string("Bridge window name")));
    mainWindow_->setMenuBar(menus_->mainMenu());
    buildBrowser();
    aboutPanel_ = new AboutPanel(QString::fromStdString(productName_));
    preferenceWindow_ = new PreferencesWindow;
    exitPanel_ = new ExitConfirmationPanel;
    connInfoWnd_ = new CustomWindow;
    const CustomView::Placement placement = connInfoPlacement(deps_.app);
    // An image supplied with the dependencies wins over the shipped one.
    const QImage splash = deps_.splashImage.isNull() ? shippedSplashImage() : deps_.splashImage;
    connInfoView_ = new CustomView(splash, placement, QString::fromStdString(productName_), connInfoWnd_);
    auto* layout = new QVBoxLayout(connInfoWnd_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(connInfoView_);
    howToWindow_ = new ShowLearnMoreWindow;
    // The permission check looks at watchdog_ each time it is called, since terminateDemon resets
    // it. Without a watchdog the answer is false.
    accessibilityRequest_ = std::make_unique<AccessibilityRequestViewController>(AccessibilityRequestViewController::Deps{
        deps_.scheduler, productName_, &deps_.strings,
        [this] { return watchdog_ && watchdog_->checkIfAccessibilityAllowed(); }, [this] { deps_.quit(); }});

    QObject::connect(exitPanel_->confirmButton(), &QPushButton::clicked, this, [this] { confirmExit(); });
    QObject::connect(exitPanel_->cancelButton(), &QPushButton::clicked, this, [this] { cancelExit(); });
    QObject::connect(howToWindow_->notNowButton(), &QPushButton::clicked, this, [this] { deps_.quit(); });
    for (QAction* a : {menus_->aboutItem, menus_->dockAboutItem})
        QObject::connect(a, &QAction::triggered, this, [this] {
            // The texts are set at each opening rather than once at construction.
            aboutPanel_->setTexts(QString::fromStdString(version_string()), QString::fromStdString(copyright_string()));
            aboutPanel_->show();
            aboutPanel_->raise();
        });
    for (QAction* a : {menus_->preferencesItem, menus_->dockPreferencesItem})
        QObject::connect(a, &QAction::triggered, this, [this] {
            preferenceWindow_->show();
            preferenceWindow_->raise();
        });
    for (QAction* a : {menus_->quitItem, menus_->dockQuitItem})
        QObject::connect(a, &QAction::triggered, this, [this] { quitMenuItemSelected(); });
    for (QAction* a : {menus_->checkNewUpdateMenuItem, menus_->checkNewUpdateDockMenuItem})
        if (a) QObject::connect(a, &QAction::triggered, this, [this] { checkNewUpdateMenuItemSelected(); });
    enableCheckNewUpdateItems();
    for (QAction* a : {menus_->bridgeItem, menus_->bridgeDockItem}) {
        BrowserPanels::setSelector(a, "orderFrontMainWindow:");
        QObject::connect(a, &QAction::triggered, this, [this] { orderFrontMainWindow(); });
    }
    for (QMenu* m : {menus_->kmMenu(), menus_->dockMenu()})
        QObject::connect(m, &QMenu::aboutToShow, this, [this, m] {
            browserPanels_->validateActions(m->actions());
            enableCheckNewUpdateItems();
        });
    preferenceWindow_->hotkeyField()->setApp(deps_.preference, [this] { notifyHotkeyUpdate(); });
}

void MainController::buildBrowser() {
    // The window and the panels both hold this object as a raw pointer, so it must outlive them.
    // The destructor removes both in its body, before the members are destroyed.
    viewDefaults_ = std::make_unique<UserDefaultsController>(deps_.preference->defaults());
    mainWindow_->attachDefaults(viewDefaults_.get());
    // A listing is asked for only while the daemon is connected; its answer comes to the
    // request's own object path.
    mainWindow_->setListingFetcher([this](const QString& path, const QString& objectPath) {
        // Asking for a listing can itself open the daemon link, because remoteProxy() connects
        // when there is no proxy yet. The false result covers no proxy, no connection and a
        // refused request alike.
        FileManagerProxy* proxy = remoteProxy();
        return proxy && proxy->isConnected() &&
               proxy->fetchRemoteDirectoryContentsAtPath(path.toStdString(), objectPath.toStdString());
    });
    QObject::connect(mainWindow_, &BrowserWindow::listingFailed, this, [this](const QString& e) { listingDidFail(e); });
    QObject::connect(mainWindow_, &BrowserWindow::listingShown, this, [this] { listingDidArrive(); });
    QObject::connect(mainWindow_, &BrowserWindow::listingIncomplete, this, [this](const QString& e) { listingIsIncomplete(e); });
    // No path change while a copy's progress or its overwrite question shows.
    mainWindow_->setPathChangeGuard([] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && (qobject_cast<ProgressPanel*>(w) || qobject_cast<OverwritePanel*>(w))) return true;
        return false;
    });
    BrowserPanelsDeps d;
    d.scheduler = deps_.scheduler;
    d.strings = deps_.strings;
    d.productName = QString::fromStdString(productName_);
    d.bridgeWindowName = QString::fromStdString(deps_.app.string("Bridge window name"));
    d.enableBlockRemote = deps_.app.boolean("Enable Block Remote WENDLARK");
    d.peerIsAndroid = [this] { return isAndroid(); };
    d.checkBridgeBlockStatus = [this] {
        if (FileManagerProxy* p = remoteProxy()) p->checkBridgeBlockStatus();
    };
    d.alert = [this](const QString& title, const QString& message) { deps_.alert(title, message); };
    // Collects a fresh snapshot on each call, so the panels keep no copy of the controller's
    // state. settings_ is tested because this callback is handed out before the constructor
    // reaches buildSettings.
    d.controllerState = [this] {
        ValidationState s;
        s.didLoginToRemote = didLoginToRemote_;
        FileManagerProxy* p = remoteProxy();
        // Without a proxy the remote device counts as off.
        s.remoteDevOn = p && p->isRemoteDevOn();
        s.peerIsAndroid = isAndroid();
        s.switchTmpState = settings_ && settings_->switchTmpState();
        s.useHotkeySwitchOnly = deps_.preference->getUseHotkeySwitchOnly();
        return s;
    };
    // d is moved from here and must not be used after this line.
    browserPanels_ = std::make_unique<BrowserPanels>(*mainWindow_, viewDefaults_.get(), std::move(d));
    // The view menu joins the main menu now, so localizeItems finds it when it walks the top-level
    // entries.
    menus_->mainMenu()->addMenu(browserPanels_->viewMenu());
}

void MainController::orderFrontMainWindow() { browserPanels_->orderFrontMainWindow(); }

void MainController::fileManagerRemoteReplyBlockBridgeStatus(int flag) {
    browserPanels_->fileManagerRemoteReplyBlockBridgeStatus(flag != 0);
}

// Ends a daemon that is already running under the configured identifier. An empty identifier or an
// unset hook skips the step, and the kill is asked for only when the lookup finds a process.
void MainController::awakeFromNib() {
    const std::string daemonId = deps_.app.string("Demon Bundle Identifier");
    if (!daemonId.empty() && deps_.findByBundleId && deps_.findByBundleId(daemonId) && deps_.killByBundleId)
        deps_.killByBundleId(daemonId);
}

// Startup steps that need the finished windows. A failure to get screen or power notices is logged
// and the launch goes on.
void MainController::applicationDidFinishLaunching(const QStringList& arguments) {
    plat::logf("applicationDidFinishLaunching %s", arguments.join(' ').toUtf8().constData());
    launchArguments_ = arguments;
    if (shouldResetScreenLock(arguments)) {
        // The lock state is kept in the preferences, so a run that ended behind a locked screen
        // could leave it set. Clearing it here starts from unlocked.
        deps_.preference->setScreenLockState(false);
        plat::log("Reset screen lock state");
    }
    // The scheduler and the volume finder are dereferenced here, so both must be set in the
    // dependencies.
    detectDevice_ = std::make_unique<DetectDevice>(*deps_.scheduler, *this, deps_.app, *deps_.volumeFinder);
    // The version is optional. The log prints "(null)" for an absent one, while version_string
    // puts an empty string in its place.
    const auto version = productVersion();
    plat::logf("ZI Ruvoda starts up. OS version=%x, app version = %s", runningSystemVersion(), version ? version->c_str() : "(null)");
    if (deps_.screenSaver) {
        if (!deps_.screenSaver->start([this](bool locked) { locked ? screenIsLocked() : screenIsUnlocked(); }))
            plat::log("Screen saver notices unavailable");
    }
    // Without logind the remaining steps still run: sleep is then simply not announced.
    // Informational: a desktop without logind (a container, a bare X server) is common.
    if (!deps_.power || !deps_.power->start([this](bool sleeping) { systemPowerCallback(sleeping); })) {
        std::printf("IORegisterForSystemPower failed\n");
        std::fflush(stdout);
        plat::log("IORegisterForSystemPower failed");
    }
    supportTamrow_ = deps_.app.boolean("Tamrow Menu Enable");
    menus_->prune(MenuFeatures{deps_.app.boolean("Bridge Menu Enable"), deps_.app.boolean("Enable Block Remote WENDLARK"),
                               deps_.app.boolean("Check New Update Menu Enable"), supportTamrow_});
    // The browser and its panels follow the user from one workspace to another.
    for (QWidget* w : std::initializer_list<QWidget*>{mainWindow_, aboutPanel_, preferenceWindow_, exitPanel_})
        setJoinsAllWorkspaces(w);
    // The panels are held as QPointer, which turns null when a panel is deleted elsewhere, hence
    // the test.
    for (const QPointer<QWidget>& w : transferPanels_)
        if (w) setJoinsAllWorkspaces(w);
    localizeItems();
    // A copy cut off before the last relaunch (or quit) is told now that the application is back.
    deps_.scheduler->post([this] { tellCutCopy(); });
}

// The text a menu or window shows now serves as the key for its translation. The method therefore
// expects the original texts, and a second run would look up strings that were already translated.
void MainController::localizeItems() {
    const LocalizeNames names{productName_, deps_.app.string("Bridge window name")};
    // Top-level actions without a submenu are passed over.
    for (QAction* top : menus_->mainMenu()->actions())
        if (QMenu* m = top->menu()) {
            m->setTitle(QString::fromStdString(deps_.strings.format(m->title().toStdString(), {productName_})));
            localizeMenu(m, deps_.strings, names);
        }
    localizeMenu(menus_->dockMenu(), deps_.strings, names);
    mainWindow_->setWindowTitle(localizedFormat(mainWindow_->windowTitle().toStdString(), {productName_}));
    for (QWidget* w : std::initializer_list<QWidget*>{aboutPanel_, preferenceWindow_, exitPanel_,
                                                      browserPanels_->viewOptionsPanel()})
        localizeWindow(w, true, deps_.strings, names);
    for (const QPointer<QWidget>& w : transferPanels_)
        if (w) localizeWindow(w, true, deps_.strings, names);
    // The main window translates its own texts through this callback, which looks each key up in
    // the controller's string table.
    mainWindow_->localize([this](const QString& key) { return localized(key.toStdString()); });
}

std::unique_ptr<TCallScript> MainController::makeScriptCaller(const std::string& scriptUrl) const {
    return std::make_unique<TCallScript>(scriptUrl, scriptErrorAlert());
}

// The placeholder is filled with the product version, or with nothing when no version is known.
std::string MainController::version_string() {
    return deps_.strings.format("Version %@", {productVersion().value_or("")});
}

void MainController::showStatusIcon() {
    // foreground_ makes a second call do nothing, so no second tray icon is created.
    if (foreground_) return;
    foreground_ = true;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon_ = new QSystemTrayIcon(this);
        trayIcon_->setContextMenu(menus_->dockMenu());
        trayIcon_->setToolTip(QString::fromStdString(productName_));
        // settings_ must exist by now. An empty icon name in the settings falls back to the
        // default image.
        trayIcon_->setIcon(statusIconImage(settings_->shownIcon().isEmpty() ? "icon_02.icns" : settings_->shownIcon()));
        trayIcon_->show();
        // A click on the icon brings the application forward, as a second start does.
        QObject::connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            // Other activation reasons are ignored, so asking for the context menu does not also
            // bring the application forward.
            if (r == QSystemTrayIcon::Trigger) activate();
        });
    } else {
        // No tray on this desktop: the same menu from a small window.
        buildStatusWindow();
        statusWindow_->show();
    }
}

// The uninstall box is cleared each time, otherwise a tick from an earlier, cancelled dialog would
// carry over. open() returns at once, and the answer arrives through confirmExit or cancelExit.
void MainController::quitMenuItemSelected() {
    exitPanel_->uninstallBox()->setChecked(false);
    exitPanel_->open();
}

void MainController::cancelExit() { exitPanel_->reject(); }

void MainController::confirmExit() {
    exitPanel_->accept();
    // The box can still be read after accept(), which closes the panel without deleting it.
    if (exitPanel_->uninstallBox()->isChecked()) {
        plat::log("Uninstall");
        // The uninstall run is launched before the quit is requested. If the bundle cannot be
        // opened, the application quits without it.
        if (const auto bundle = Bundle::open(launcherBundle())) deps_.launch(bundle->executablePath(), {"-Uninstall"});
    }
    deps_.quit();
}

// The final steps of a quit. With the guard engaged, copyWasCutOff still saves its record but
// posts no alert, and tellCutCopy keeps the file for the next start.
void MainController::terminate() {
    // A callback that arrives while the daemon is ended may open an alert; nobody would be
    // there to answer it.
    quitGuard_.engage();
    // applicationShouldTerminate: the daemon is ended first, and given a second to let go.
    terminateDemon();
    deps_.scheduler->clock().sleepFor(1s);
    // applicationWillTerminate.
    plat::log("======applicationWillTerminate=====");
    terminating_ = true;
    browserPanels_->setTerminating(true);
    mainWindow_->saveViewState();
    (void)deps_.preference->defaults().synchronize();
    browserPanels_->syncWindowOriginsAtQuit();
    endModalSession();
}

// Ends the modal window that is active now, one per call. Rejecting a dialog makes its exec()
// return as cancelled, and any other modal widget is hidden.
void MainController::endModalSession() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else modal->hide();
    }
}

void MainController::receivePowerOffNote() {
    plat::log("receive power off notification");
    if (watchdog_) terminateDemon();
}

void MainController::handleQuitEvent() {
    // The guard comes before the modal window is ended. Closing an open cut-copy alert returns
    // control to tellCutCopy, which must see the guard to keep its record.
    quitGuard_.engage();
    endModalSession();
    closeCopyWnds();
    for (QWidget* w : std::initializer_list<QWidget*>{preferenceWindow_, connInfoWnd_, aboutPanel_})
        if (w->isVisible()) w->hide();
    deps_.quit();
}

// Ends the daemon in steps: stop watching, ask it to end, then kill it if its identifier is still
// found. A null watchdog_ means there is nothing to end, so a second call, such as a quit after
// sleep, returns at once.
void MainController::terminateDemon() {
    if (!watchdog_) return;
    // Watching stops first, so the watch task is not running while the daemon goes down on
    // purpose.
    watchdog_->stopWatchTask();
    if (FileManagerProxy* proxy = remoteProxy()) proxy->terminateDemon();
    plat::log("Check if demon terminated");
    const std::string daemonId = deps_.app.string("Demon Bundle Identifier");
    if (deps_.findByBundleId && deps_.findByBundleId(daemonId)) {
        plat::log("kill demon process!!!");
        if (deps_.killByBundleId) deps_.killByBundleId(daemonId);
    }
    watchdog_->setDemon(std::nullopt);
    watchdog_.reset();
    // Dropping the proxy makes the next remoteProxy() call connect afresh instead of using a link
    // to the ended daemon.
    theProxy_.reset();
    plat::log("Demon terminated!!!");
}

void MainController::receiveSleepNote() {
    plat::log("receiveSleepNote: sleep");
    // Keeps peer callbacks from logging in until deferredInitialAfterAwakingFromNib has set the
    // flag again.
    canSendLoginCommand_ = false;
    if (watchdog_) terminateDemon();
}

void MainController::receiveWakeNote() {
    plat::log("receive wakeup notification");
    if (!detectDevice_ && foreground_) wakeRelaunchTimer_ = deps_.scheduler->after(2s, [this] { relaunchApp(); });
}

void MainController::screenIsLocked() {
    deps_.preference->setScreenLockState(true);
    plat::log("Screen is locked");
}

void MainController::screenIsUnlocked() {
    deps_.preference->setScreenLockState(false);
    plat::log("Screen is unlocked");
}

// Before sleep the daemon is ended, and the inhibitor is let go five seconds later. After waking,
// a new inhibitor is taken for the next sleep.
void MainController::systemPowerCallback(bool sleeping) {
    if (sleeping) {
        std::printf("messageType %08lx, arg %08lx\n", 0xE0000280ul, 0ul);
        plat::log("delay system sleep for 5s'");
        receiveSleepNote();
        // The loop keeps running; the inhibitor goes when the timer fires.
        sleepDelayTimer_.invalidate();
        sleepDelayTimer_ = deps_.scheduler->after(5s, [this] {
            if (deps_.power) deps_.power->releaseInhibitor();
        });
    } else {
        std::printf("messageType %08lx, arg %08lx\n", 0xE0000300ul, 0ul);
        // A wake can come before the five seconds are over. With sleep at 0 s and wake at 3 s, a
        // timer left running would drop the newly taken inhibitor at 5 s.
        sleepDelayTimer_.invalidate();
        if (deps_.power) deps_.power->takeDelayInhibitor();
        receiveWakeNote();
    }
}

void MainController::closeCopyWnds() {
    // The hook may be unset, in which case there is nothing to close.
    if (closeCopyWindows_) closeCopyWindows_();
}

// The English sentences are the keys of the string table. The long text holds two placeholders, so
// the product name is passed twice.
void MainController::showHowToTurnOnAccessibility() {
    const QString question = localizedFormat("How do I turn on %@ accessibility on my Mac", {productName_});
    howToWindow_->setWindowTitle(question);
    howToWindow_->subTitleLabel()->setText(question);
    // The English table tells what a user of this desktop does: a display server with the
    // input extensions the daemon needs, and how to check for them.
    QString detail = localizedFormat(
        "1. Check if the system has popup-up an Accessibility request window, if yes, click \"Open System Preferences\" "
        "button.\r\n\r\n2. If not, click the \"Open System Preferences\" button at the bottom of this window to start "
        "Accessibility setting window manualy.\r\n\r\n3. Click the lock icon at the lower left corner of the window to "
        "unlock your system preferences and enter your username and password for your computer.\r\n\r\n4. Check the box "
        "beside the \"%@\" icon to enable accessibility.\r\n\r\n5. If the box beside the previous version of \"%@\" had "
        "been checked, uncheck and re-check it.",
        {productName_, productName_});
    howToWindow_->detailLabel()->setText(detail.replace("\r\n", "\n"));
    howToWindow_->notNowButton()->setText(localized("Not Now"));
    // The size depends on the texts, so this follows the last setText.
    howToWindow_->fitToText();
    howToWindow_->show();
    moveToX(howToWindow_, 10);
    howToWindow_->raise();
}

bool MainController::howToWindowShowing() const { return howToWindow_->isVisible(); }

void MainController::accessibilityGranted() {
    if (howToWindow_->isVisible()) howToWindow_->hide();
}

void MainController::showAccessibilityRequest() { accessibilityRequest_->showWindow(); }

bool MainController::accessibilityRequestShowing() const {
    return accessibilityRequest_->checkIfThisViewControllerIsShowing();
}

// ---- The daemon link ----

// Connecting registers this application's object with the daemon, which may call it back
// before it answers; those callbacks find no proxy yet rather than connecting a second time
// from inside the first (both registrations would then wait on each other in the daemon).
// The deferred initialisation that connects announces the settings and logs in afterwards.
FileManagerProxy* MainController::remoteProxy() {
    // connecting_ is what makes a nested call return null while connect() is still running. A
    // failed connect leaves theProxy_ null, so the next call tries again; callers must test the
    // result.
    if (!theProxy_ && deps_.connector && !connecting_) {
        connecting_ = true;
        theProxy_ = deps_.connector->connect();
        connecting_ = false;
    }
    return theProxy_.get();
}

// The notice is dropped when the daemon cannot be reached. The main settings are announced again
// once deferredInitialAfterAwakingFromNib finds a link and a device.
void MainController::notify(int code) {
    if (FileManagerProxy* p = remoteProxy()) p->notifySettingDidChange(code);
}

// Has three outcomes: with a device in, the settings are announced and the login is sent; without
// a link, a retry is scheduled; with a link but no device, the cable counts as removed.
void MainController::deferredInitialAfterAwakingFromNib() {
    // Cancels a pending retry, so a direct call and the timer do not both register.
    registerRetryTimer_.invalidate();
    theProxy_.reset();
    FileManagerProxy* proxy = remoteProxy();
    if (proxy) {
        // A successful connection restores the full number of retries for the next time the link
        // is lost.
        registerRetriesLeft_ = kRegisterRetries;
        proxy->echo("This is Wendlark");
    }
    plat::log("deferredInitialAfterAwakingFromNib");
    if (proxy && proxy->isDeviceIn()) {
        for (int code : {POSITION_CHANGED, HOTKEY_ONLY_CHANGED, KM_SWITCH_CHANGED, CLIPBOARD_ON, RESIDENT_CHANGED,
                         HOTKEY_CHANGED})
            proxy->notifySettingDidChange(code);
        if (deps_.preference->getEnableAccess()) enableAccessSetting();
        // Set before the login is sent, so peer callbacks from here on may log in as well.
        canSendLoginCommand_ = true;
        sendLoginCommand(*proxy);
        return;
    }
    if (!proxy) {
        // Not registered (the daemon was busy or still starting): try again shortly rather
        // than wait for an alive notice that a running daemon never sends again.
        if (registerRetriesLeft_ > 0) {
            // Each failure uses up one retry, a second apart. At zero nothing more is scheduled,
            // and the link waits for another call.
            --registerRetriesLeft_;
            registerRetryTimer_ = deps_.scheduler->after(1s, [this] { deferredInitialAfterAwakingFromNib(); });
        }
        return;
    }
    // The alert comes first because the next call quits or relaunches the application.
    if (proxy->isTerminateDemon()) deps_.alert(localized("Warning"), localized("Device error! Please replug the device."));
    fileManagerDeviceDidRemove();
}

void MainController::sendLoginCommand(FileManagerProxy& proxy) {
    // Without a connection no login is possible. The daemon is told which part is off, the remote
    // application if the remote device is on and the switch otherwise, and the state moves to 5.
    if (!proxy.isConnected()) {
        proxy.notifySettingDidChange(proxy.isRemoteDevOn() ? REMOTE_APP_OFF : SWITCH_OFF_TEMP);
        updateState(5);
        return;
    }
    if (!proxy.didLoginToRemote()) proxy.loginToRemoteWithName("");
    // The peer's details are read only after it has logged in. Until then they are left to
    // remoteDidLoginWithName.
    if (!proxy.remoteDidLogin()) return;
    setWindowsStylePathFlag(proxy.remoteIsWindows());
    setRemoteComputerVersion(proxy.remoteOSVersion());
    setRemoteComputerName(QString::fromStdString(proxy.remoteLoginName()));
}

// Keeps the low byte only, so 258 (0x102) is stored as 2. The logout and unplug paths pass 255,
// which survives the mask unchanged.
void MainController::setRemoteOS(int os) { remoteOSVersion_ = os & 0xFF; }

// Both sides are logged in. The splash is shown once per login, whichever side finished
// last: this side's own login marks itself logged in before the peer's arrives, so the
// login flag alone would never let the second callback show it.
void MainController::androidOrSplash() {
    if (bothLoggedInShown_) return;
    bothLoggedInShown_ = true;
    // Both login callbacks set the remote system before coming here, and this choice must follow
    // that. With Android the browser opens in place of the splash, and the switching controls are
    // disabled because only the hotkey switches; fileManagerRemoteDevUnplug enables them again.
    if (!isAndroid()) {
        showConnInfo(connInfoType_);
    } else {
        orderFrontMainWindow();
        if (FileManagerProxy* p = remoteProxy()) p->setHotkeyToSwitchOnly(true);
        preferenceWindow_->positionCombo()->setEnabled(false);
        preferenceWindow_->switchMatrix()->setEnabled(false);
        preferenceWindow_->useHotkeySwitchOnlyButton()->setEnabled(false);
    }
}

void MainController::fileManagerDidLoginToRemote() {
    plat::log("fileManagerDidLoginToRemote");
    // The peer's reports that follow fill the sidebar again; the first misc-info report
    // opens the default place.
    autoGoToDefaultPlace_ = true;
    places_.clear();
    reloadPlacesGroup();
    // Paths visited on the previous peer may not exist on this one.
    mainWindow_->navigation().removeAllHistory();
    FileManagerProxy* proxy = remoteProxy();
    // If the peer has not logged in yet the splash waits, and remoteDidLoginWithName shows it
    // later.
    if (proxy && proxy->remoteDidLogin()) {
        setRemoteOS(proxy->remoteOSVersion());
        androidOrSplash();
        didLoginToRemote_ = true;
    }
    // State 1 is kept rather than reset to 0, and the last switch command is sent again in the
    // remembered direction. A negative direction means there is none to repeat.
    if (lastState() != 1) {
        updateState(0);
    } else {
        updateState(1);
        const int direction = settings_->remoteSwitchDirection();
        if (direction >= 0 && proxy) proxy->resendLastReceivedSwitchToRemoteCmd(direction);
    }
    // This side's login counts even when the peer has not logged in, so the flag is set outside
    // the test above.
    didLoginToRemote_ = true;
    notify(REMOTE_APP_ON);
}

void MainController::remoteDidLoginWithName(const std::string& name) {
    if (lastState() == 1) updateState(0);
    FileManagerProxy* proxy = remoteProxy();
    if (proxy) setRemoteOS(proxy->remoteOSVersion());
    plat::logf("remoteDidLoginWithName %s, os: %d", name.c_str(), remoteOSVersion_);
    setRemoteComputerVersion(remoteOSVersion_);
    setRemoteComputerName(QString::fromStdString(name));
    if (proxy) setWindowsStylePathFlag(proxy->remoteIsWindows());
    // This side was already logged in, so the peer's arrival completes the pair and no login is
    // sent.
    if (proxy && proxy->didLoginToRemote()) {
        androidOrSplash();
        didLoginToRemote_ = true;
        return;
    }
    // This side still has to log in, which is allowed only between the deferred initialisation and
    // the next sleep.
    if (canSendLoginCommand_ && proxy) sendLoginCommand(*proxy);
    else plat::log("_canSendLoginCommand flag is NO");
}

void MainController::fileManagerRemoteAppDidActive() {
    plat::log("Remote App Active");
    if (canSendLoginCommand_) {
        if (FileManagerProxy* p = remoteProxy()) sendLoginCommand(*p);
    } else {
        plat::log("_canSendLoginCommand flag is NO");
    }
    notify(SWITCH_ON);
    notify(REMOTE_APP_ON);
}

// The part shared by logout, going offline and unplugging. Login flags and notices stay with the
// callers because they differ there.
void MainController::peerCleanUp() {
    browserPanels_->orderOutAndCleanMainWindow();
    // The peer's drives go with it: the next peer reports its own.
    devices_.clear();
    mainWindow_->setDevices(devices_);
    closeCopyWnds();
    if (connInfoWnd_->isVisible()) connInfoWnd_->hide();
}

void MainController::clearDropShelfPools() {
    // The shelf may not exist yet, and then there are no pools to clear.
    if (!dropShelf_) return;
    dropShelf_->clearLocalPool();
    dropShelf_->clearRemotePool();
}

void MainController::remoteDidLogoutWithName(const std::string&) {
    didLoginToRemote_ = false;
    bothLoggedInShown_ = false;
    mainWindow_->hide();
    updateState(5);
    notify(REMOTE_APP_OFF);
    peerCleanUp();
    clearDropShelfPools();
    setRemoteOS(255);
    releaseRemoteDesktopImage();
}

void MainController::fileManagerRemoteAppDidOffline() {
    updateState(5);
    // The flag is tested before it is cleared. After a logout it is already false, so an offline
    // callback that follows does not announce REMOTE_APP_OFF twice.
    if (didLoginToRemote_) notify(REMOTE_APP_OFF);
    didLoginToRemote_ = false;
    bothLoggedInShown_ = false;
    peerCleanUp();
    clearDropShelfPools();
    setRemoteOS(255);
    releaseRemoteDesktopImage();
}

void MainController::fileManagerRemoteDevUnplug() {
    plat::log("fileManagerRemoteDevUnplug");
    updateState(5);
    notify(REMOTE_APP_OFF);
    notify(SWITCH_OFF_TEMP);
    peerCleanUp();
    notify(HOTKEY_ONLY_CHANGED);
    preferenceWindow_->switchMatrix()->setEnabled(true);
    // The position and hotkey-only controls come back only while the switch is on in the
    // preferences. The switch itself is enabled in either case, so the user can turn it on.
    if (deps_.preference->getKMSwitch()) {
        preferenceWindow_->positionCombo()->setEnabled(true);
        preferenceWindow_->useHotkeySwitchOnlyButton()->setEnabled(true);
    }
    setRemoteOS(255);
    releaseRemoteDesktopImage();
}

void MainController::fileManagerRemoteDevPlugin() {
    plat::log("fileManagerRemoteDevPlugIn");
    // A switch that is temporarily off stays off when the remote device is plugged in.
    if (!settings_->switchTmpState()) notify(SWITCH_ON);
}

// Clears the session and closes the windows, then quits, or relaunches if the resident preference
// is set. Also reached at startup when the daemon reports no device.
void MainController::fileManagerDeviceDidRemove() {
    // The application quits or relaunches now: a copy cut off here is told by the next start.
    leavingForCableRemoval_ = true;
    didLoginToRemote_ = false;
    bothLoggedInShown_ = false;
    browserPanels_->orderOutAndCleanMainWindow();
    endModalSession();
    // The transfer panels close whether or not one of them is the modal window just ended.
    closeCopyWnds();
    for (QWidget* w : std::initializer_list<QWidget*>{preferenceWindow_, aboutPanel_, connInfoWnd_, exitPanel_})
        if (w->isVisible()) w->hide();
    setRemoteOS(255);
    releaseRemoteDesktopImage();
    if (!deps_.preference->getResident()) deps_.quit();
    else relaunchApp();
}

// The record goes to the file before anything else, so it survives a quit. An empty file path
// turns the feature off.
void MainController::copyWasCutOff(const CutCopyRecord& record) {
    if (deps_.cutCopyRecordFile.isEmpty()) return;
    if (!saveCutCopyRecord(deps_.cutCopyRecordFile, record))
        plat::logf("Cannot keep the record of a cut-off copy in %s", deps_.cutCopyRecordFile.toUtf8().constData());
    // While leaving, the saved file is enough, because applicationDidFinishLaunching looks for it
    // at the next start. Otherwise the alert is posted, so it does not open inside the caller.
    if (leavingForCableRemoval_ || quitGuard_.engaged()) return;
    deps_.scheduler->post([this] { tellCutCopy(); });
}

void MainController::tellCutCopy() {
    if (deps_.cutCopyRecordFile.isEmpty()) return;
    if (tellingCutCopy_) return;  // the alert is up; a newer record waits for the next look
    const auto record = loadCutCopyRecord(deps_.cutCopyRecordFile);
    if (!record) return;
    tellingCutCopy_ = true;
    deps_.alert(localized("Warning"), cutCopyMessage(*record, deps_.strings));
    // Cleared before the comparison below, otherwise the repeated call would return at its first
    // test.
    tellingCutCopy_ = false;
    // Forgotten only once told (an alert closed by a quit, or an application ended while it
    // is up, tells it again at the next start), and only the record that was told.
    if (quitGuard_.engaged()) return;
    // Another copy can be cut off while the alert is up. If A was told and the file now holds B,
    // the records differ, so B is kept and told in turn. If the file is gone, the repeated call
    // finds no record and stops.
    if (loadCutCopyRecord(deps_.cutCopyRecordFile) == record) removeCutCopyRecord(deps_.cutCopyRecordFile);
    else tellCutCopy();
}

// The text is passed as an argument and not as the format, so percent signs in it are logged as
// they are.
void MainController::echo(const std::string& text) { plat::logf("echo:%s", text.c_str()); }

}  // namespace macsorvel
