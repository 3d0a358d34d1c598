// MacSorvel: finds the cable, starts and watches the daemon, follows the link.

#include <QApplication>
#include <QDBusConnection>
#include <QImage>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "desktop/bundle.hpp"
#include "desktop/process_finder.hpp"
#include "app/browser/file_operations.hpp"
#include "desktop/display_check.hpp"
#include "app/controller/instance_lock.hpp"
#include "app/browser/listing_service.hpp"
#include "app/controller/main_controller.hpp"
#include "app/controller/controller_bus_object.hpp"
#include "app/browser/object_service.hpp"
#include "app/ui/app_activation.hpp"
#include "desktop/qt_scheduler_driver.hpp"
#include "platform/core/log.hpp"
#include "platform/core/program_options.hpp"
#include "platform/input/x11_input.hpp"

using namespace macsorvel;

namespace {

constexpr plat::ProgramUsage kUsage{
    "MacSorvel", "[-LaunchByShell [-RunFromDevice [-ShellVersion=VERSION]]] [--verbose] [Qt options]",
    "\nFinds the cable, starts and watches the daemon and shows the other computer's files.\n"
    "  -LaunchByShell          started by the launcher\n"
    "  -RunFromDevice          the launcher runs from the cable's volume\n"
    "  -ShellVersion=VERSION   that launcher's version: no update is taken from a launcher\n"
    "                          of this version on the cable's volume\n"};

}  // namespace

int main(int argc, char** argv) {
    // Answered before any window system is touched, so they work without a display.
    plat::takeStandardOptions(kUsage, argc, argv);
    // "--verbose" holds for what this application starts as well: the launcher that
    // relaunches it (and so the relaunched application), its daemon and the update tool.
    // Set while no other thread runs yet.
    if (plat::logVerbose()) ::setenv("LINKDESK_VERBOSE", "1", 1);
    if (const auto problem = displayProblem(argc, argv)) {
        std::fprintf(stderr, "MacSorvel: %s\n", problem->c_str());
        return 1;
    }
    // SIGTERM and SIGINT end the application as its Quit does, through the event loop.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    const int sigFd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);

    QApplication qapp(argc, argv);
    qapp.setQuitOnLastWindowClosed(false);

    auto app = Bundle::main();
    if (!app) {
        plat::log("MacSorvel: no Info.plist beside the program");
        return 1;
    }
    const std::string bundleId = app->string("CFBundleIdentifier");
    // Every other running copy is logged with this one; only a copy of the same program
    // (the lock below) ends this start, one started from elsewhere (the cable) runs on.
    std::filesystem::path runningCopy = app->executablePath();
    for (const FoundProcess& other : findProcessesByBundleID(bundleId, ProcessQuery::forThisSession())) {
        plat::logf("%s %d", other.executable.c_str(), static_cast<int>(other.pid));
        plat::logf("%s %d", app->executablePath().c_str(), static_cast<int>(::getpid()));
        if (InstanceLock::lockName(bundleId, other.executable) == InstanceLock::lockName(bundleId, app->executablePath()))
            runningCopy = other.executable;
    }
    auto lock = InstanceLock::acquire(InstanceLock::defaultDirectory(), bundleId, app->executablePath());
    if (!lock) {
        // The running copy comes forward (its status window, the browser once logged in).
        activateRunningInstance(QDBusConnection::sessionBus(), bundleId);
        plat::logfAt(plat::LogPriority::Notice, "An Instance of the APP is already running!!!! %s %s",
                     runningCopy.c_str(), app->executablePath().c_str());
        return 0;
    }

    Scheduler scheduler(plat::Clock::real());
    QtSchedulerDriver driver(scheduler);
    plat::UserDefaults defaults(bundleId);
    defaults.registerDefaults({{"shows_date_modified_column", true}, {"shows_date_created_column", false},
                               {"shows_size_column", true}, {"shows_kind_column", true},
                               {"list_mode_text_size", 12.0}, {"column_mode_text_size", 12.0},
                               {"column_mode_show_icons", true}, {"sidebar_width", 200.0},
                               {"showWarningBeforeDeletingItems", true}});
    AutostartLoginItem loginItem(AutostartLoginItem::autostartDirectory(), app->string("CFBundleName"),
                                 app->executablePath());
    Preference preference(defaults, loginItem);
    // The emulated cable when the link library is pointed at one, else the real devices.
    std::unique_ptr<VolumeFinder> volumeFinder;
    if (const char* socket = std::getenv("LINKDESK_CABLE_SOCKET"); socket && *socket)
        volumeFinder = std::make_unique<EmulatedCableVolumeFinder>(socket);
    else
        volumeFinder = std::make_unique<SysfsVolumeFinder>();
    SpawnedDaemonProcesses processes;
    LogindPowerSource power;
    DesktopScreenSaverSource screenSaver;

    const std::string daemonId = app->string("Demon Bundle Identifier");
    const ServiceNames names = ServiceNames::forDaemon(daemonId);
    QDBusConnection bus = QDBusConnection::sessionBus();
    DBusFileManagerConnector connector(bus, names);

    ControllerDeps deps;
    deps.connector = &connector;
    deps.scheduler = &scheduler;
    deps.preference = &preference;
    deps.app = *app;
    deps.strings = StringsTable::forLocale(app->dir / "Resources");
    deps.volumeFinder = volumeFinder.get();
    deps.processes = &processes;
    deps.power = &power;
    deps.screenSaver = &screenSaver;
    deps.splashImage = QImage(QString::fromStdString((app->dir / "Resources" / "Splash_Pellora.png").string()));
    deps.launch = [](const std::filesystem::path& exe, const std::vector<std::string>& args) { return spawnProgram(exe, args); };
    deps.quit = [] { QMetaObject::invokeMethod(qApp, [] { qApp->quit(); }, Qt::QueuedConnection); };
    deps.findByBundleId = [](const std::string& id) { return FindProcessByBundleID(id); };
    deps.killByBundleId = [](const std::string& id) { return killProcessesByBundleID(id); };
    deps.cutCopyRecordFile = cutCopyRecordPath(QString::fromStdString(bundleId));
    deps.inputCaptureProbe = [] {
        const auto unavailable = plat::input::X11Input::probe(nullptr);
        if (unavailable) plat::logf("Input capture unavailable: %s", unavailable->reason.c_str());
        return !unavailable;
    };

    MainController controller(std::move(deps));
    ControllerBusObject busObject(controller, names);
    if (!bus.isConnected() || !busObject.registerOn(bus)) plat::log("Cannot export the application's object on the session bus");
    // Listing answers come to each request's own object path.
    ListingCallbackObject listings(names.dirHandleInterface, [&controller](ListingResult result) {
        showListingResult(*controller.mainWindow(), std::move(result));
    });
    if (bus.isConnected() && !listings.registerOn(bus)) plat::log("Cannot export the listing callbacks on the session bus");
    DaemonAliveListener alive(bus, names, [&controller](std::optional<bool> access) {
        if (WatchDog* dog = controller.watchdog()) dog->daemonIsAlive(access);
    });
    // The browser's file operations; their callbacks are served by the same bus object.
    BrowserFileOperations::Options fileOptions;
    fileOptions.strings = StringsTable::forLocale(app->dir / "Resources");
    fileOptions.showWarningBeforeDeletingItems = [&defaults] { return defaults.boolean("showWarningBeforeDeletingItems", true); };
    fileOptions.windowsStyle = [&controller] { return controller.windowsStylePathFlag(); };
    auto* fileOps = new BrowserFileOperations(*controller.mainWindow(), std::make_unique<DBusFileOpsProxy>(bus, names),
                                              std::move(fileOptions));
    busObject.setExtraAnswer([fileOps](const QString& m, const QVariantList& a) { return fileOps->answer(m, a); });
    controller.setCopyWindowsCloser([fileOps] { fileOps->transfers().closeCopyWnds(); });
    QObject::connect(&fileOps->transfers(), &TransferController::copyCutOff, &controller,
                     [&controller](const CutCopyRecord& record) { controller.copyWasCutOff(record); });
    controller.setDropShelf(&fileOps->shelf());
    fileOps->acceptFilesDroppedOn(controller.browserPanels()->miniPanel()->desktopButton());
    // The list's context menus are enabled by the same rules as the window's menus.
    for (QMenu* menu : fileOps->listMenus())
        QObject::connect(menu, &QMenu::aboutToShow, menu, [&controller, menu] {
            if (BrowserPanels* panels = controller.browserPanels()) panels->validateActions(menu->actions());
        });
    controller.setTransferPanels({&fileOps->transfers().progressPanel(), &fileOps->transfers().overwritePanel()});
    UpdateNoticeListener updateNotices(
        bus, names, QString::fromStdString(app->executablePath().filename().string()),
        [&controller](const std::string& name, const std::optional<std::string>& file, pid_t sender) {
            controller.theNotificationHandler(name, file, sender);
        });
    if (!power.watchShutdown([&controller] { controller.receivePowerOffNote(); }))
        plat::log("Power-off notices unavailable");
    // A later start of the application asks this copy to come forward.
    ApplicationActivation activation([&controller] { controller.activate(); });
    if (!activation.registerOn(bus, bundleId)) plat::log("Cannot take the application's name on the session bus");
    controller.awakeFromNib();
    controller.applicationDidFinishLaunching(qapp.arguments());

    QSocketNotifier signalNotifier(sigFd, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info;
        while (read(sigFd, &info, sizeof info) == sizeof info) {
        }
        // A quit request from the session: the panels are put away, then the usual quit.
        controller.handleQuitEvent();
    });

    // The end of the desktop session quits as a SIGTERM does.
    QObject::connect(&qapp, &QGuiApplication::commitDataRequest, &controller, [&controller] { controller.handleQuitEvent(); });

    const int rc = qapp.exec();
    controller.terminate();
    return rc;
}
