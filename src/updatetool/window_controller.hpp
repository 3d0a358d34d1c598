#pragma once
// The update tool's scenes, apart from any drawing: 1 waits for a cable whose far end is
// free, 2 writes the image and shows the library's progress, 3 is the end. The library's
// notifications (any thread) are moved onto the scheduler's thread before they are handled.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/bundle.hpp"
#include "desktop/localization.hpp"
#include "desktop/scheduler.hpp"
#include "platform/core/notification_center.hpp"
#include "updatetool/qor_library.hpp"

namespace qortool {

enum class AlertStyle { Informational, Critical };

// What the window shows; QorToolWindow is the Qt one, tests record the calls.
class QorToolUi {
public:
    virtual ~QorToolUi() = default;
    // The release notice with "OK" and "Cancel"; true for "OK".
    virtual bool releaseNotice(const std::string& text) = 0;
    // A modal alert with the message "7351 Upgrade Tool" and this informative text.
    virtual void alert(AlertStyle style, const std::string& text) = 0;
    // Shows the window centred on its screen, with the current scene, and brings it to the front.
    virtual void showCustomWindow() = 0;
    // Shows scene 1, 2 or 3 (the views are kept when already of that scene).
    virtual void changeScene(int scene) = 0;
    virtual void resetProgress() = 0;
    // `percent` is within 0-100.
    virtual void changeProgress(double percent, const std::optional<std::string>& text) = 0;
    virtual void startUncertainProgress(const std::string& text) = 0;
    // Says in the window, over the scene, that no application could be started; the window
    // stays until the person closes it.
    virtual void showApplicationNotStarted(const std::string& text) = 0;
    // Ends the program (the event loop quits).
    virtual void terminate() = 0;
};

// The processes and files outside the tool.
struct QorToolHost {
    // Ends the running processes of a bundle identifier in this desktop session and waits
    // (bounded) until they are gone; the programs (executable paths) it ended.
    std::function<std::vector<std::filesystem::path>(const std::string& bundleId)> killByBundleId;
    // Starts the application bundle at this path; false when there is none or it did not start.
    std::function<bool(const std::filesystem::path& app)> launchApplication;
    std::function<bool(const std::filesystem::path&)> exists;
    // The freedesktop Trash and the XDG autostart entry of a name (for uninstallOldApp).
    std::function<void(const std::filesystem::path&)> moveToTrash;
    std::function<void(const std::string& name)> removeLoginItem;
    std::filesystem::path home;
};

// Every text the tool shows; each is its own key in the tool's strings table.
extern const std::vector<std::string> kToolTexts;

class QorWindowController {
public:
    // `tool` is the tool's bundle (Info.plist keys; the image "Resources/NOR.ISO").
    QorWindowController(macsorvel::Bundle tool, QorLibrary& library, QorToolUi& ui, QorToolHost host,
                        macsorvel::Scheduler& scheduler,
                        plat::NotificationCenter& center);
    ~QorWindowController();

    // Start: release notice, image check, observers, the library, stopping the suite, the
    // first device look. False when the tool ended during the start.
    bool awakeFromNib();

    void deviceIn(const plat::plist::Dict& info);
    void checkRemoteDev();
    void startBurning();
    void exitApp();
    void deviceNotificationHandler(const plat::Notification& n);
    void burnerNotificationHandler(const plat::Notification& n);
    // Not called by the tool itself: remove the application's autostart entry, and uninstall
    // the application (its folder and its preference file to the Trash), then end.
    void removeLoginItem();
    void uninstallOldApp();
    // A text as the tool's strings table gives it (the text itself when not translated).
    std::string text(const std::string& key) const { return strings_.lookup(key); }

    int currentScene() const { return currentScene_; }
    uint32_t deviceId() const { return deviceId_; }
    bool devicePlugIn() const { return devicePlugIn_; }
    bool checkTimerRunning() const { return checkRemoteDevTimer_.valid(); }
    // A person's close or quit is refused while the image is being written; the tool's own
    // end (after an alert, or an unplug) is never refused.
    bool mayClose() const { return ended_ || currentScene_ != 2; }
    std::filesystem::path imagePath() const;
    bool ended() const { return ended_; }
    // The tool's work is over but no application could be started: the window stays open to
    // say so, and closing it (or its exit button) ends the tool.
    bool applicationNotStarted() const { return applicationNotStarted_; }
    // The applications the end of the tool tries to start, in order: the one it stopped at
    // its start, the configured "Application Path", the one installed beside the tool.
    std::vector<std::filesystem::path> applicationsToStart() const;

private:
    void changeScene(int scene);
    void terminate();
    void alert(const std::string& key) { ui_.alert(AlertStyle::Critical, text(key)); }
    // Runs one piece of the tool's work (a notification, the remote check, the start). What
    // arrives while it runs, that is during the nested event loop of an alert it shows, waits
    // and runs after it, in order: alerts never stack and nothing acts behind an open one.
    void serialized(std::function<void()> work);
    // Whether the latest listed device is the tool's own.
    bool ownDeviceListed();
    // The device is gone while the image was being written: say so and end, without
    // starting the application.
    void unpluggedDuringUpdate();
    std::filesystem::path expand(const std::string& path) const;

    macsorvel::Bundle tool_;
    macsorvel::StringsTable strings_;
    QorLibrary& library_;
    QorToolUi& ui_;
    QorToolHost host_;
    macsorvel::Scheduler& scheduler_;
    plat::NotificationCenter& center_;
    plat::Observation deviceObservation_, burnerObservation_;

    int currentScene_ = 0;
    bool devicePlugIn_ = false;
    uint32_t deviceId_ = 0;
    int previousEventType_ = 0;
    macsorvel::AppTimer checkRemoteDevTimer_;
    bool initialized_ = false;
    bool ended_ = false;
    bool applicationNotStarted_ = false;
    // The application's programs the tool ended at its start.
    std::vector<std::filesystem::path> stoppedApplications_;
    bool busy_ = false;
    std::deque<std::function<void()>> pending_;
    // The record of the cable refused by the work that runs: its plug notice, arriving during
    // that alert, does not raise it again.
    std::optional<plat::plist::Dict> refusedDevice_;
};

}  // namespace qortool
