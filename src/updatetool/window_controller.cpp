#include "updatetool/window_controller.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "platform/core/log.hpp"

namespace qortool {

namespace {
constexpr const char* kTransporterObject = "QorTransporter";
constexpr const char* kBurnerObject = "com.qor.UT.Burner";

struct Stage {
    const char* name;
    int number;
    const char* text;
};
constexpr const char* kIoFailText = "ERROR: Device I/O operation fail!!!\nPlease replug-in and try again.";
constexpr const char* kNotStartedText = "%@ could not be started again. Start it yourself, then close this window.";

constexpr Stage kStages[] = {{"dataBurningProgress", 1, "ISO burning ..."},
                             {"fixVLTable", 2, "Virtual lun table writing ..."},
                             {"backupProgress", 3, "Flash data back-up ..."},
                             {"readCompareData", 4, "Data verifying ..."}};

std::optional<int64_t> devId(const plat::plist::Dict& info) {
    auto it = info.find("DevID");
    if (it == info.end()) return std::nullopt;
    if (auto* i = it->second.get<int64_t>()) return *i;
    // The library gives the id as decimal text.
    if (auto* text = it->second.get<std::string>()) {
        int64_t value = 0;
        auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
        if (ec == std::errc{} && end == text->data() + text->size()) return value;
    }
    return std::nullopt;
}
}  // namespace

const std::vector<std::string> kToolTexts = {
    "7351 Upgrade Tool", "OK", "Cancel", "The new release will not support Mac OS X 10.5!",
    "Error: Can't find ISO file!!!", kIoFailText, "ERROR: ISO file reading faile or its size is to big!!!",
    "ERROR: Unknown error!!!", "Error: Burning fail!!!", "ERROR: The device has been unpluged!!!", "ISO burning ...",
    "Virtual lun table writing ...", "Flash data back-up ...", "Data verifying ...", "Flash erasing ...",
    "Plug in the cable, with no computer at its other end.", "Writing the cable's image. Do not unplug the cable.",
    "The update has ended. Unplug the cable.", "Exit", kNotStartedText};

QorWindowController::QorWindowController(macsorvel::Bundle tool, QorLibrary& library, QorToolUi& ui,
                                         QorToolHost host, macsorvel::Scheduler& scheduler,
                                         plat::NotificationCenter& center)
    : tool_(std::move(tool)), strings_(macsorvel::StringsTable::forLocale(tool_.dir / "Resources")), library_(library), ui_(ui), host_(std::move(host)), scheduler_(scheduler),
      center_(center) {}

QorWindowController::~QorWindowController() {
    deviceObservation_.reset();
    burnerObservation_.reset();
    checkRemoteDevTimer_.invalidate();
    if (devicePlugIn_) library_.close(deviceId_);
    if (initialized_) library_.uninitialize();
}

std::filesystem::path QorWindowController::imagePath() const { return tool_.dir / "Resources" / "NOR.ISO"; }

bool QorWindowController::awakeFromNib() {
    if (tool_.boolean("Show not support 10.5 message") &&
        !ui_.releaseNotice(text("The new release will not support Mac OS X 10.5!"))) {
        terminate();
        return false;
    }
    if (!host_.exists(imagePath())) {
        alert("Error: Can't find ISO file!!!");
        exitApp();
        return false;
    }
    // The library posts from its own threads; the handlers run on the scheduler's.
    auto onMain = [this](void (QorWindowController::*handler)(const plat::Notification&)) {
        return [this, handler](const plat::Notification& n) {
            scheduler_.post([this, handler, n] {
                serialized([this, handler, n] { (this->*handler)(n); });
            });
        };
    };
    deviceObservation_ = plat::Observation(
        center_, center_.addObserver("", kTransporterObject, onMain(&QorWindowController::deviceNotificationHandler)));
    burnerObservation_ = plat::Observation(
        center_, center_.addObserver("", kBurnerObject, onMain(&QorWindowController::burnerNotificationHandler)));
    serialized([this] {
        library_.initialize();
        initialized_ = true;
        currentScene_ = 1;
        // Both must be gone before the cable is used: the daemon holds it while it runs.
        // The application ended here is the one started again at the end, wherever it was
        // installed.
        if (std::string ui = tool_.string("UI Bundle Identifier"); !ui.empty()) {
            stoppedApplications_ = host_.killByBundleId(ui);
            if (!stoppedApplications_.empty()) plat::log("Kill UI app");
        }
        if (std::string demon = tool_.string("Demon Bundle Identifier"); !demon.empty() && !host_.killByBundleId(demon).empty())
            plat::log("Kill Demon app");
        // The window appears once the suite is stopped, with its start scene in it.
        changeScene(1);
        ui_.showCustomWindow();
        plat::plist::Dict info;
        if (library_.readDevicesInfo(info) > 0) deviceIn(info);
        plat::log("Qor_ReadDevicesInfo done");
    });
    return !ended_;
}

void QorWindowController::serialized(std::function<void()> work) {
    if (busy_) {
        pending_.push_back(std::move(work));
        return;
    }
    busy_ = true;
    work();
    while (!pending_.empty() && !ended_) {
        auto next = std::move(pending_.front());
        pending_.pop_front();
        next();
    }
    pending_.clear();
    refusedDevice_.reset();
    busy_ = false;
}

bool QorWindowController::ownDeviceListed() {
    plat::plist::Dict info;
    return library_.readDevicesInfo(info) > 0 && devId(info) == int64_t(deviceId_);
}

void QorWindowController::unpluggedDuringUpdate() {
    alert("ERROR: The device has been unpluged!!!");
    terminate();
}

void QorWindowController::deviceIn(const plat::plist::Dict& info) {
    // A record without "DevID" or a device that does not open is not taken: the tool stays
    // waiting for the next plug notification instead of checking a device it cannot use.
    // A cable whose probe fails (one left without its tables by an update cut short, or one
    // another program holds) is listed without "DevID": it needs a new update, not a wait.
    auto id = devId(info);
    const bool usable = id && *id > 0 && *id <= int64_t(UINT32_MAX);
    if (!usable || library_.open(uint32_t(*id)) != 0) {
        plat::log(usable ? "Qor_Open failed" : "No usable DevID");
        refusedDevice_ = info;
        alert(kIoFailText);
        return;
    }
    refusedDevice_.reset();
    deviceId_ = uint32_t(*id);
    devicePlugIn_ = true;
    if (!checkRemoteDevTimer_.valid())
        checkRemoteDevTimer_ = scheduler_.schedule(std::chrono::seconds(2), true, [this] {
            // A tick during an alert waits for the next one.
            if (!busy_) serialized([this] { checkRemoteDev(); });
        });
}

void QorWindowController::checkRemoteDev() {
    if (currentScene_ != 1 || !devicePlugIn_ || ended_) return;
    if (library_.remoteDevOn(deviceId_) == 0) {
        checkRemoteDevTimer_.invalidate();
        startBurning();
    }
}

void QorWindowController::startBurning() {
    plat::log("Enter into startBurning:");
    changeScene(2);
    int ret = library_.updateIso(deviceId_, imagePath().c_str(), 1);
    plat::logf("startBurning: nAPIRet=%d", ret);
    if (ret == 0) return;
    alert(ret == -2    ? kIoFailText
          : ret == -11 ? "ERROR: ISO file reading faile or its size is to big!!!"
                       : "ERROR: Unknown error!!!");
    exitApp();
}

void QorWindowController::changeScene(int scene) {
    currentScene_ = scene;
    plat::logf("Scene %d", scene);
    ui_.changeScene(scene);
}

void QorWindowController::deviceNotificationHandler(const plat::Notification& n) {
    if (ended_) return;
    plat::logf("deviceNotificationHandler: %s", n.name.c_str());
    if (n.name == "Qor_NotifyDevicePlugin") {
        if (devicePlugIn_ || currentScene_ == 2 || currentScene_ == 3) return;
        plat::plist::Dict info;
        if (library_.readDevicesInfo(info) <= 0) return;
        // The notice of a cable that was refused a moment ago (the library announces the
        // cables it finds at start) would only repeat the alert; a replug is a new notice.
        if (refusedDevice_ && *refusedDevice_ == info) return;
        deviceIn(info);
    } else if (n.name == "Qor_NotifyDeviceUnplug") {
        // The library answers from its device records, so this never probes the device that
        // is being written; only the tool's own device leaving the list counts.
        if (ownDeviceListed()) return;
        refusedDevice_.reset();
        switch (currentScene_) {
        case 3:
            exitApp();
            break;
        case 2:
            unpluggedDuringUpdate();
            break;
        case 1:
            if (devicePlugIn_) library_.close(deviceId_);
            deviceId_ = 0;
            devicePlugIn_ = false;
            checkRemoteDevTimer_.invalidate();
            checkRemoteDevTimer_ = {};
            break;
        default:
            break;
        }
    }
}

void QorWindowController::burnerNotificationHandler(const plat::Notification& n) {
    if (ended_) return;
    for (const Stage& stage : kStages) {
        if (n.name != stage.name) continue;
        auto it = n.userInfo.find("progressValue");
        if (it == n.userInfo.end() || currentScene_ != 2) return;
        auto value = it->second.asReal();
        if (!value || *value != *value) return;  // not a number
        double percent = std::clamp(*value, 0.0, 100.0);
        std::optional<std::string> text;
        if (previousEventType_ != stage.number) {
            // Once per stage: the log shows which part of the update is under way.
            plat::logf("burnerNotificationHandler: %s", stage.name);
            ui_.resetProgress();
            text = this->text(stage.text);
            previousEventType_ = stage.number;
        }
        ui_.changeProgress(percent, text);
        return;
    }
    if (n.name == "eraseData") {
        if (previousEventType_ != 5 && currentScene_ == 2) {
            ui_.startUncertainProgress(text("Flash erasing ..."));
            previousEventType_ = 5;
        }
    } else if (n.name == "burningFail" || n.name == "fixVLTableFail" || n.name == "eraseDataFail") {
        alert("Error: Burning fail!!!");
    } else if (n.name == "burningTaskFinished") {
        // The wait keeps the order of what follows: an unplug noticed in this second meets the
        // check below, a later one scene 3.
        scheduler_.clock().sleepFor(std::chrono::seconds(1));
        // A cut during the write reaches the tool as the library's failure and its end, and
        // the unplug may come only after them: a device gone by now went during the update.
        if (!ownDeviceListed()) return unpluggedDuringUpdate();
        changeScene(3);
    }
}

std::filesystem::path QorWindowController::expand(const std::string& p) const {
    if (p == "~") return host_.home;
    if (p.rfind("~/", 0) == 0) return host_.home / p.substr(2);
    return p;
}

void QorWindowController::removeLoginItem() {
    const std::string name = expand(tool_.string("Application Path")).stem().string();
    plat::logf("removeLoginItem: product Name = %s", name.c_str());
    if (!name.empty() && host_.removeLoginItem) host_.removeLoginItem(name);
}

void QorWindowController::uninstallOldApp() {
    plat::log("Uninstall App");
    removeLoginItem();
    const std::filesystem::path app = expand(tool_.string("Application Path"));
    const std::filesystem::path folder = app.parent_path();
    const std::string ui = tool_.string("UI Bundle Identifier");
    // Only a folder that holds the application, never the home folder or the root.
    if (!app.empty() && folder.has_relative_path() && folder != host_.home && host_.moveToTrash) {
        host_.moveToTrash(folder);
        if (!ui.empty() && ui.find('/') == std::string::npos)
            host_.moveToTrash(folder.parent_path() / "Preferences" / (ui + ".plist"));
    }
    terminate();
}

std::vector<std::filesystem::path> QorWindowController::applicationsToStart() const {
    std::vector<std::filesystem::path> apps;
    auto add = [&apps](const std::filesystem::path& app) {
        if (!app.empty() && std::find(apps.begin(), apps.end(), app) == apps.end()) apps.push_back(app);
    };
    // The program sits in its bundle folder.
    for (const auto& program : stoppedApplications_) add(program.parent_path());
    std::filesystem::path configured = expand(tool_.string("Application Path"));
    if (configured.filename() == "Tidegate.app" && !host_.exists(configured))
        configured = expand("~/Library/Tidegate/Tidegate.app");
    add(configured);
    // The suite installed in one folder (an install prefix, the build): the application's
    // bundle sits beside the tool's.
    if (!configured.filename().empty()) add(tool_.dir.parent_path() / configured.filename());
    return apps;
}

void QorWindowController::exitApp() {
    if (ended_) {
        // The window stayed to say that nothing could be started: its exit button ends the tool.
        if (applicationNotStarted_) ui_.terminate();
        // Otherwise the tool already ended (the device went during the update): nothing more
        // is started.
        return;
    }
    // A refused update whose device went meanwhile (its unplug notice is still waiting
    // behind the refusal's alert) ends as an unplug during the update does.
    if (currentScene_ == 2 && !ownDeviceListed()) return unpluggedDuringUpdate();
    plat::log("Launch app");
    for (const auto& app : applicationsToStart()) {
        if (host_.launchApplication(app)) {
            plat::logf("Started %s", app.c_str());
            terminate();
            return;
        }
    }
    // Ending now would leave the person with no application and no word why: the window
    // stays and says so, and the tool's work is over.
    plat::logFailure("No application could be started");
    ended_ = true;
    applicationNotStarted_ = true;
    checkRemoteDevTimer_.invalidate();
    std::string name = expand(tool_.string("Application Path")).stem().string();
    ui_.showApplicationNotStarted(strings_.format(kNotStartedText, {name.empty() ? std::string("The application") : name}));
}

void QorWindowController::terminate() {
    ended_ = true;
    checkRemoteDevTimer_.invalidate();
    ui_.terminate();
}

}  // namespace qortool
