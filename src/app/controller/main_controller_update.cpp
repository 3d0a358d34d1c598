// The cable's arrival and the updates: the installed copy runs (deviceIn), or the newer copy
// on the cable's volume takes over (upateMacSorvel); relaunch through the launcher beside the
// application; and the update-download tool, whose download is opened once no peer is on the
// cable.

#include <QApplication>

#include <algorithm>

#include "app/controller/main_controller.hpp"
#include "app/core/version_check.hpp"
#include "platform/core/log.hpp"

namespace macsorvel {

using namespace std::chrono_literals;

std::vector<std::string> skyliftArguments(const std::string& version) {
    const auto parts = versionParts(version);
    if (version.empty() || parts.size() != 4) return {};
    return {std::string(parts[2])};
}

std::optional<std::filesystem::path> findAppOnVolume(const std::filesystem::path& volumeRoot,
                                                     std::error_code* listingError) {
    std::error_code ec;
    const auto root = std::filesystem::canonical(volumeRoot, ec);
    std::vector<std::filesystem::path> apps;
    if (!ec) {
        std::filesystem::directory_iterator it(root, ec), end;
        for (size_t n = 0; !ec && it != end && n < 4096; it.increment(ec), ++n)
            if (it->path().extension() == ".app") apps.push_back(it->path());
    }
    if (listingError) *listingError = ec;
    std::sort(apps.begin(), apps.end());
    for (const auto& app : apps) {
        const auto real = std::filesystem::canonical(app, ec);
        if (ec) continue;
        const auto rel = real.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..") continue;  // a link out of the volume
        return app;
    }
    return std::nullopt;
}

std::optional<std::string> MainController::productVersion() {
    return productVersionBeside(deps_.app.dir, deps_.app.string("CFBundleName"));
}

void MainController::deviceIn() {
    plat::log("deviceIn start watchdog");
    showStatusIcon();
    updateState(5);
    // The poll ends; this call came from inside its tick, so it is released after the tick.
    deps_.scheduler->post([d = std::shared_ptr<DetectDevice>(std::move(detectDevice_))] {});
    loadSettings();
    const std::string daemonId = deps_.app.string("Demon Bundle Identifier");
    watchdog_ = std::make_unique<WatchDog>(*deps_.scheduler, *this, *deps_.processes, daemonId,
                                           daemonBundlePath(deps_.app, daemonId));
    watchdog_->setAccessibility(deps_.inputCaptureProbe, deps_.preference);
}

std::optional<std::string> launcherVersionBrought(const QStringList& arguments) {
    if (!arguments.contains("-LaunchByShell") || !arguments.contains("-RunFromDevice")) return std::nullopt;
    for (const QString& argument : arguments)
        if (argument.startsWith(kShellVersionArgument)) return argument.mid(kShellVersionArgument.size()).toStdString();
    return std::nullopt;
}

bool handOffToVolumeLauncher(const QStringList& arguments, const std::optional<std::string>& volumeLauncherVersion) {
    const auto brought = launcherVersionBrought(arguments);
    return !(brought && volumeLauncherVersion && *brought == *volumeLauncherVersion);
}

void MainController::upateMacSorvel() {
    std::error_code unlisted;
    const auto app = findAppOnVolume(devVolume_.mountPoint, &unlisted);
    // The volume's "autorun.inf" may announce more than its launcher carries: that launcher,
    // having started this copy, would only start it again, and this copy would hand over
    // again, for ever. So this copy runs as it is.
    if (const auto launcher = app ? Bundle::open(*app) : std::nullopt;
        launcher && !handOffToVolumeLauncher(launchArguments_, launcher->string("CFBundleShortVersionString"))) {
        plat::logf("The cable's launcher %s started this copy: no update to take from it",
                   launcher->string("CFBundleShortVersionString").c_str());
        deviceIn();
        return;
    }
    plat::log("Update from device");
    if (!app) {
        // A volume whose content cannot be read is no volume without an application: this copy
        // keeps running.
        if (unlisted) {
            plat::logf("updateMacSorvel get %s content error %s", devVolume_.mountPoint.c_str(),
                       unlisted.message().c_str());
            return;
        }
        plat::log("Update MacSorvel. Find the .app on device failed!!");
        deps_.quit();
        return;
    }
    launchUpdateWhenThere(*app, 5);
}

void MainController::launchUpdateWhenThere(std::filesystem::path app, int checksLeft) {
    std::error_code ec;
    if (!std::filesystem::exists(app, ec) && checksLeft > 1) {
        updateWaitTimer_ = deps_.scheduler->after(1s, [this, app, checksLeft] { launchUpdateWhenThere(app, checksLeft - 1); });
        return;
    }
    const auto bundle = Bundle::open(app);
    const auto exe = bundle ? bundle->executablePath() : std::filesystem::path();
    if (!bundle || !deps_.launch(exe, {"1"})) {
        plat::log("Update MacSorvel. Launch app from device failed");
    } else {
        // Only now that the volume's copy runs is this copy's login item taken away.
        deps_.preference->removeLoginItem();
    }
    deps_.quit();
}

std::filesystem::path MainController::launcherBundle() const {
    return deps_.app.dir.parent_path() / (deps_.app.string("CFBundleName") + "Shell.app");
}

void MainController::relaunchApp() {
    const auto path = launcherBundle();
    plat::log("Relaunch");
    plat::log(path.string());
    plat::log(path.filename().string());
    plat::log(path.parent_path().string());
    const auto bundle = Bundle::open(path);
    if (!bundle) {
        plat::logfFailure("No launcher at %s: the application keeps running", path.c_str());
        return;
    }
    if (!deps_.launch(bundle->executablePath(), {}))
        plat::logfFailure("Cannot start %s: the application keeps running", bundle->executablePath().c_str());
}

std::filesystem::path MainController::updateToolBundle() const { return deps_.app.plugInsPath() / "Skylift.app"; }

void MainController::enableCheckNewUpdateItems() {
    // The items do something only where the update-download tool ships beside the
    // application; without it they stay greyed out.
    const bool present = Bundle::open(updateToolBundle()).has_value();
    for (QAction* a : {menus_->checkNewUpdateMenuItem, menus_->checkNewUpdateDockMenuItem})
        if (a) a->setEnabled(present);
}

void MainController::checkNewUpdateMenuItemSelected() {
    const auto bundle = Bundle::open(updateToolBundle());
    if (!bundle) {
        plat::log("Can't find the Skylift.app");
        return;
    }
    skyliftPid_ = deps_.launch(bundle->executablePath(), skyliftArguments(productVersion().value_or("")));
}

void MainController::theNotificationHandler(const std::string& name, const std::optional<std::string>& updateFileName,
                                            pid_t senderPid) {
    plat::logf("Download notification object %s", name.c_str());
    if (name != "Skylift_End" || !updateFileName) return;
    if (!skyliftPid_ || senderPid != *skyliftPid_) {
        plat::log("Update notice from a process this application did not start: ignored");
        return;
    }
    const std::filesystem::path file(*updateFileName);
    std::error_code ec;
    if (!file.is_absolute() || std::filesystem::is_symlink(file, ec) || !std::filesystem::is_regular_file(file, ec)) {
        plat::log("Update notice names no regular file: ignored");
        return;
    }
    activateApplication();
    if (startUpdateTimer_.valid()) return;
    startUpdateTimer_ = deps_.scheduler->schedule(3s, true, [this, path = *updateFileName] { startUpdateTick(path); });
}

void MainController::activateApplication() {
    // The window the user last had from this application comes to the front; with none
    // shown, the status icon is all there is to bring forward.
    QWidget* front = QApplication::activeModalWidget();
    if (!front) front = mainWindow_->isVisible() ? mainWindow_ : nullptr;
    if (!front) return;
    front->raise();
    front->activateWindow();
}

void MainController::startUpdateTick(const std::string& path) {
    FileManagerProxy* proxy = remoteProxy();
    if (!proxy || !proxy->isConnected()) {
        startUpdateTimer_.invalidate();
        terminateDemon();
        deps_.launch(path, {});
        deps_.quit();
        return;
    }
    if (startUpdateAlertUp_ || QApplication::activeModalWidget()) return;
    startUpdateAlertUp_ = true;
    deps_.alert(localized("Warning"), localized("Please remove the cable from the other computer"));
    startUpdateAlertUp_ = false;
    // The next prompt comes 3 s after this one was dismissed.
    startUpdateTimer_.invalidate();
    startUpdateTimer_ = deps_.scheduler->schedule(3s, true, [this, path] { startUpdateTick(path); });
}

}  // namespace macsorvel
