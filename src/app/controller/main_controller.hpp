#pragma once
// The application's central object: start-up, the cable's arrival or an update from it,
// the daemon's supervision and link, quit and uninstall, sleep, wake and screen lock.
// Everything here runs on the main thread; timers go through the Scheduler.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/bundle.hpp"
#include "app/core/cable_volume.hpp"
#include "app/browser/cut_copy.hpp"
#include "app/core/call_script.hpp"
#include "app/core/detect_device.hpp"
#include "desktop/localization.hpp"
#include "app/core/preference.hpp"
#include "desktop/scheduler.hpp"
#include "app/ui/accessibility_request.hpp"
#include "app/settings/app_menus.hpp"
#include "app/browser/browser_panels.hpp"
#include "app/core/daemon_link.hpp"
#include "app/controller/quit_guard.hpp"
#include "app/browser/drop_shelf.hpp"
#include "app/settings/km_settings.hpp"
#include "app/browser/peer_places.hpp"
#include "app/controller/session_services.hpp"
#include "app/settings/user_defaults_controller.hpp"
#include "app/ui/windows.hpp"
#include "app/core/watchdog.hpp"

namespace macsorvel {

// What the controller needs from outside; tests give fakes.
struct ControllerDeps {
    Scheduler* scheduler = nullptr;
    Preference* preference = nullptr;
    Bundle app;
    StringsTable strings;
    VolumeFinder* volumeFinder = nullptr;
    DaemonProcesses* processes = nullptr;
    FileManagerConnector* connector = nullptr;  // null: the daemon is never reached
    PowerSource* power = nullptr;
    ScreenSaverSource* screenSaver = nullptr;
    QImage splashImage;
    // Starts a program with arguments (posix_spawn); its pid, or nullopt when it could not start.
    std::function<std::optional<pid_t>(const std::filesystem::path&, const std::vector<std::string>&)> launch;
    // Ends the application (the event loop's quit).
    std::function<void()> quit;
    // A modal alert; the default runs a message box.
    std::function<void(const QString& title, const QString& message)> alert;
    // Ends every running copy of a bundle in this session (the stale daemon).
    std::function<int(const std::string& bundleId)> killByBundleId;
    // Whether a process of the bundle runs in this session.
    std::function<bool(const std::string& bundleId)> findByBundleId;
    // Whether the daemon could capture input on this desktop (the X display's extensions).
    std::function<bool()> inputCaptureProbe;
    // The keyboard set-up alert (true: its "do not show again" box was ticked); the default
    // runs a message box. And where the keyboard set-up assistant would be.
    std::function<bool(const QString& message)> askKeyboardSetup;
    std::filesystem::path keyboardSetupAssistant;
    // Where a copy cut off by the cable's loss is recorded until the person has been told
    // (it outlives a relaunch); empty: nothing is kept.
    QString cutCopyRecordFile;
};

// "-LaunchByShell" alone keeps the saved screen-lock state; anything else resets it.
bool shouldResetScreenLock(const QStringList& arguments);
// The update tool's argument: the third part of a four-part version, else none.
std::vector<std::string> skyliftArguments(const std::string& version);
// The first "*.app" entry of the volume (sorted) whose real path stays inside it. When the
// volume cannot be listed (gone, no folder, unreadable), none, and `listingError` says why.
std::optional<std::filesystem::path> findAppOnVolume(const std::filesystem::path& volumeRoot,
                                                     std::error_code* listingError = nullptr);
// The launcher that starts the application from anywhere but the install folder gives its
// own version after this, beside "-LaunchByShell" and "-RunFromDevice".
inline const QString kShellVersionArgument = QStringLiteral("-ShellVersion=");
// The version of the launcher that started this copy from the cable's volume (or another
// folder than the install folder); nullopt when no such launcher started it.
std::optional<std::string> launcherVersionBrought(const QStringList& arguments);
// Whether a newer version announced on the cable's volume is handed to the launcher there:
// not when a launcher of that very version started this copy (it has just decided, and
// would decide the same again).
bool handOffToVolumeLauncher(const QStringList& arguments, const std::optional<std::string>& volumeLauncherVersion);

class MainController : public QObject, public DetectDeviceHost, public WatchDogHost {
public:
    explicit MainController(ControllerDeps deps);
    ~MainController() override;
    // The application's one controller: the last one made while it lives, else null.
    static MainController* sharedMainController();
    // "Tamrow Menu Enable": the optical-drive feature menus are kept.
    bool supportTamrow() const { return supportTamrow_; }

    // Step 3: a daemon of an earlier run is ended. (The single-instance lock is main()'s.)
    void awakeFromNib();
    // Steps 4-12.
    void applicationDidFinishLaunching(const QStringList& arguments);

    // DetectDeviceHost.
    void setDevVolumeName(const CableVolume& volume) override { devVolume_ = volume; }
    const CableVolume& devVolume() const override { return devVolume_; }
    void deviceIn() override;
    void upateMacSorvel() override;
    // No cable found yet: nothing happens, the poll goes on.
    void noDevice() override;
    std::optional<std::string> productVersion() override;

    // WatchDogHost.
    void closeCopyWnds() override;
    void deferredInitialAfterAwakingFromNib() override;
    void showHowToTurnOnAccessibility() override;
    bool howToWindowShowing() const override;
    void accessibilityGranted() override;
    void showAccessibilityRequest() override;
    bool accessibilityRequestShowing() const override;

    // The browser's transfer panels, put away by closeCopyWnds.
    void setCopyWindowsCloser(std::function<void()> close) { closeCopyWindows_ = std::move(close); }
    // The drop shelf in the browser's drawer, emptied when the peer logs out or goes offline.
    void setDropShelf(WLDockSplitView* shelf) { dropShelf_ = shelf; }
    // The progress and overwrite panels, localized with the other windows at start-up.
    void setTransferPanels(std::vector<QPointer<QWidget>> panels) { transferPanels_ = std::move(panels); }

    void relaunchApp();
    void checkNewUpdateMenuItemSelected();
    // Enables the two "Check for new version" items when the update-download tool is there.
    void enableCheckNewUpdateItems();
    // A notification of the update tool; only the tool this application started is heard.
    void theNotificationHandler(const std::string& name, const std::optional<std::string>& updateFileName,
                                pid_t senderPid);
    void quitMenuItemSelected();
    void confirmExit();
    void cancelExit();
    // applicationShouldTerminate (the daemon ended, then a second's wait) and
    // applicationWillTerminate (view state, window origins, a running modal session ended).
    void terminate();
    // Logind's shutdown notice: the daemon is ended before the session goes.
    void receivePowerOffNote();
    // A quit request from the session (SIGTERM, the session manager): every alert and panel
    // goes, then quit.
    void handleQuitEvent();
    // Engaged when the application starts to quit: no alert holds it from then on.
    const ModalQuitGuard& quitGuard() const { return quitGuard_; }
    // A copy was cut off before its end: it is recorded, and told at once unless the
    // application is going (the cable left this computer, or a quit), in which case the
    // next start tells it.
    void copyWasCutOff(const CutCopyRecord& record);
    // Tells a recorded cut-off copy, if there is one, and forgets it once told.
    void tellCutCopy();
    void terminateDemon();

    void receiveSleepNote();
    void receiveWakeNote();
    void screenIsLocked();
    void screenIsUnlocked();
    void systemPowerCallback(bool sleeping);

    // The daemon link.
    FileManagerProxy* remoteProxy();
    void sendLoginCommand(FileManagerProxy& proxy);
    // Input capture needs no switch of its own here: the daemon reports whether it has it.
    void enableAccessSetting() {}
    void fileManagerDidLoginToRemote();
    void remoteDidLoginWithName(const std::string& name);
    void remoteDidLogoutWithName(const std::string& name);
    void fileManagerRemoteAppDidActive();
    void fileManagerRemoteAppDidOffline();
    void fileManagerRemoteDevPlugin();
    void fileManagerRemoteDevUnplug();
    void fileManagerDeviceDidAdd() {}
    void fileManagerDeviceDidRemove();
    void echo(const std::string& text);

    // The peer's places, drives, misc info and wallpaper (main_controller_places.cpp).
    void fileManagerDidUpdateDomainFolders();
    void fileManagerDidUpdateRemoteMiscInfo(const RemoteMiscInfo& info);
    void fileManagerDidUpdateRemoteWallpaper(const QString& path);
    void fileManagerRemoteDidUpdateDrivesInfo(std::vector<zem::ZEMVolumeInfo> volumes);
    const zem::ZEMVolumeInfo* volumeInfoForVolume(const QString& volume) const;
    const zem::ZEMVolumeInfo* volumeInfoForPath(const QString& path) const;
    qint64 freeSpaceOfVolume(const QString& path) const;
    // Stores the peer OS byte; while no desktop picture is set, the OS's default one.
    void setRemoteComputerVersion(int os);
    void setRemoteComputerName(const QString& name);
    const QImage& remoteDesktopImage() const { return remoteDesktop_; }
    // This computer's desktop picture file: our own setting, else the desktop's; nullopt when
    // neither names one.
    static std::optional<QString> localWallpaper();
    // That picture, loaded the first time it is asked for and kept for the rest of the run.
    static const QImage& localDesktopImage();
    void setRemoteDesktopImage(const QImage& image);
    const std::vector<std::unique_ptr<WLRemoteShortCut>>& places() const { return places_; }
    const std::vector<zem::ZEMVolumeInfo>& devices() const { return devices_; }
    const std::vector<zem::WinDriveInfo>& driveInfo() const { return driveInfo_; }
    bool autoGoToDefaultPlace() const { return autoGoToDefaultPlace_; }
    bool windowsStylePathFlag() const { return windowsStylePathFlag_; }
    // The bounds a wallpaper file is read with, and the wait between two tries.
    void setWallpaperLimits(WallpaperLimits limits) { wallpaperLimits_ = limits; }
    static constexpr std::chrono::milliseconds kWallpaperRetry{300};
    static constexpr int kWallpaperAttempts = 3;

    // The browser window: opened after the peer's block-status check, which answers here.
    void orderFrontMainWindow();
    // Brings the application forward (a second start, the status icon): its status window
    // and, once logged in, the browser. Before the cable is found there is nothing to show.
    void activate();
    void fileManagerRemoteReplyBlockBridgeStatus(int flag);
    BrowserPanels* browserPanels() const { return browserPanels_.get(); }
    UserDefaultsController* viewDefaults() const { return viewDefaults_.get(); }

    // Settings as the daemon reads them back.
    Preference& preference() { return *deps_.preference; }
    void updateState(int state);
    void showConnInfo(int type);
    void closeShowConnInfoWnd();
    KMSettings& settings() { return *settings_; }
    void loadSettings();
    void notifyHotkeyUpdate();

    // State for tests and the status icon.
    bool didLoginToRemote() const { return didLoginToRemote_; }
    bool canSendLoginCommand() const { return canSendLoginCommand_; }
    int remoteOSVersion() const { return remoteOSVersion_; }
    int lastState() const { return settings_->lastState(); }
    int splashShowings() const { return splashShowings_; }
    void setRemoteSwitchDirection(int d) { settings_->setRemoteSwitchDirection(d); }
    WatchDog* watchdog() const { return watchdog_.get(); }
    DetectDevice* detectDevice() const { return detectDevice_.get(); }
    bool isForeground() const { return foreground_; }

    AppMenus& menus() { return *menus_; }
    BrowserWindow* mainWindow() const { return mainWindow_; }
    AboutPanel* aboutPanel() const { return aboutPanel_; }
    PreferencesWindow* preferenceWindow() const { return preferenceWindow_; }
    ExitConfirmationPanel* exitConfirmationPanel() const { return exitPanel_; }
    CustomWindow* connInfoWnd() const { return connInfoWnd_; }
    CustomView* connInfoView() const { return connInfoView_; }
    ShowLearnMoreWindow* howToWindow() const { return howToWindow_; }
    AccessibilityRequestViewController& accessibilityRequest() { return *accessibilityRequest_; }
    const QMenu* statusMenu() const { return menus_->dockMenu(); }

    QString localized(const std::string& key) const;
    QString localizedFormat(const std::string& key, const std::vector<FormatArg>& args) const;

    // A script caller as the application makes one (initWithURLToCompiledScript:): a failed
    // call shows the application's modal failure alert.
    std::unique_ptr<TCallScript> makeScriptCaller(const std::string& scriptUrl) const;

    std::string version_string();
    // Translates the menus and windows once, after the menus are pruned (start-up).
    void localizeItems();
    std::string copyright_string() const { return deps_.app.string("NSHumanReadableCopyright"); }

private:
    std::filesystem::path updateToolBundle() const;
    void buildWindows();
    void buildBrowser();
    void peerCleanUp();
    void activateApplication();
    void endModalSession();
    void clearDropShelfPools();
    void androidOrSplash();
    bool isAndroid() const { return remoteOSVersion_ != 255 && (remoteOSVersion_ & 0xF0) == 0x20; }
    void setRemoteOS(int os);
    void setWindowsStylePathFlag(bool on);
    void releaseRemoteDesktopImage();
    void showRemoteDesktopImage();
    void reloadPlacesGroup();
    void tryWallpaper(const QString& path, int attemptsLeft);
    void listingDidFail(const QString& errorText);
    void listingIsIncomplete(const QString& errorText);
    void listingDidArrive();
    void notify(int code);
    std::filesystem::path launcherBundle() const;
    void startUpdateTick(const std::string& path);
    void launchUpdateWhenThere(std::filesystem::path app, int checksLeft);
    void showStatusIcon();
    void buildStatusWindow();
    void setStatusIcon(const QString& name);
    void buildSettings();

    ControllerDeps deps_;
    // The command line this copy was started with.
    QStringList launchArguments_;
    std::string productName_;
    CableVolume devVolume_;
    std::unique_ptr<DetectDevice> detectDevice_;
    std::unique_ptr<WatchDog> watchdog_;
    std::shared_ptr<FileManagerProxy> theProxy_;
    std::unique_ptr<AppMenus> menus_;
    std::unique_ptr<AccessibilityRequestViewController> accessibilityRequest_;
    std::unique_ptr<KMSettings> settings_;
    std::unique_ptr<UserDefaultsController> viewDefaults_;
    std::unique_ptr<BrowserPanels> browserPanels_;

    BrowserWindow* mainWindow_ = nullptr;
    AboutPanel* aboutPanel_ = nullptr;
    PreferencesWindow* preferenceWindow_ = nullptr;
    ExitConfirmationPanel* exitPanel_ = nullptr;
    CustomWindow* connInfoWnd_ = nullptr;
    CustomView* connInfoView_ = nullptr;
    ShowLearnMoreWindow* howToWindow_ = nullptr;
    QWidget* statusWindow_ = nullptr;
    QSystemTrayIcon* trayIcon_ = nullptr;

    bool terminating_ = false;
    bool supportTamrow_ = false;
    ModalQuitGuard quitGuard_;
    bool leavingForCableRemoval_ = false;
    bool tellingCutCopy_ = false;
    bool connecting_ = false;
    bool didLoginToRemote_ = false;
    bool bothLoggedInShown_ = false;  // the splash (or the Android set-up) ran for this login
    bool canSendLoginCommand_ = true;
    bool foreground_ = false;
    int remoteOSVersion_ = 255;
    int connInfoType_ = 0;
    int splashShowings_ = 0;
    AppTimer startUpdateTimer_;
    AppTimer sleepDelayTimer_;
    // Retries of the deferred start-up while the daemon does not take our registration.
    AppTimer registerRetryTimer_;
    static constexpr int kRegisterRetries = 30;
    int registerRetriesLeft_ = kRegisterRetries;
    AppTimer closeConnInfoTimer_;
    AppTimer updateWaitTimer_;
    AppTimer wakeRelaunchTimer_;
    std::optional<pid_t> skyliftPid_;
    bool startUpdateAlertUp_ = false;
    std::function<void()> closeCopyWindows_;

    // The peer's places (PLACES), drives (DEVICES) and misc-info drive list.
    std::vector<std::unique_ptr<WLRemoteShortCut>> places_;
    std::vector<zem::ZEMVolumeInfo> devices_;
    std::vector<zem::WinDriveInfo> driveInfo_;
    QPointer<WLDockSplitView> dropShelf_;
    std::vector<QPointer<QWidget>> transferPanels_;
    QImage remoteDesktop_;
    QString remoteComputerName_;
    bool windowsStylePathFlag_ = false;
    // Set at this side's login: the first misc-info report opens the default place.
    bool autoGoToDefaultPlace_ = false;
    // Re-entry guards: a nested report that arrives while a daemon call or an alert inside
    // the handler serves the bus is ignored.
    bool rebuildingPlaces_ = false;
    bool updatingMiscInfo_ = false;
    WallpaperLimits wallpaperLimits_;
    AppTimer wallpaperTimer_;
};

}  // namespace macsorvel
