#pragma once
// Keeps the daemon running while the application runs with the cable: every 2 s it looks
// for the daemon (one it started and holds, else one found by bundle identifier in this
// session) and starts it from the PlugIns folder when it is gone, waiting longer after each
// start that failed; the daemon's alive notice runs the controller's deferred
// initialisation once per start. The watch runs as a timer on the application's one
// clock, so stopping it is immediate and never kills a thread.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/core/preference.hpp"
#include "desktop/process_finder.hpp"
#include "desktop/scheduler.hpp"

namespace macsorvel {

class WatchDogHost {
public:
    virtual ~WatchDogHost() = default;
    virtual void closeCopyWnds() = 0;
    virtual void deferredInitialAfterAwakingFromNib() = 0;
    virtual void showHowToTurnOnAccessibility() = 0;   // ShowLearnMoreViewController
    virtual bool howToWindowShowing() const = 0;
    virtual void accessibilityGranted() = 0;           // the how-to window closes itself
    // The request window (AccessibilityRequestViewController), shown only through
    // checkAndShowAccessbility.
    virtual void showAccessibilityRequest() {}
    virtual bool accessibilityRequestShowing() const { return false; }
};

// Processes as the watchdog needs them; the real one spawns and finds by /proc.
class DaemonProcesses {
public:
    virtual ~DaemonProcesses() = default;
    virtual bool isRunning(const std::string& bundleId) = 0;
    // Starts the program with no arguments; the pid, or nullopt when it could not start.
    virtual std::optional<pid_t> launch(const std::filesystem::path& executable) = 0;
    // Opens a bundle folder as the desktop opens an application: its program, named like
    // the folder, started with no arguments. Held like one `launch` started: the finder knows
    // daemons by the Info.plist beside the program, which such a folder may lack, so the hold
    // is how the watchdog knows it runs. The pid, or nullopt.
    virtual std::optional<pid_t> launchApplication(const std::filesystem::path& bundle) = 0;
    // Ends a program that `launch` or `launchApplication` started and still runs; a pid it
    // did not start, or one that has ended, gets no signal. The hold on it goes either way.
    virtual void terminate(pid_t pid) = 0;
    // Whether a program it started has ended (a pid it did not start has). A held daemon
    // counts as running until this says it ended.
    virtual bool hasEnded(pid_t pid) = 0;
    // How a program it started and that has ended ended ("exit status 1", "signal 9"); empty
    // when that is not known.
    virtual std::string howItEnded(pid_t /*pid*/) { return {}; }
    // Collects ended children so none stays a zombie.
    virtual void reap() {}
};

// Each daemon it launches is held by a pidfd from its start, so that no signal meant for it
// can reach a process that later got its pid.
class SpawnedDaemonProcesses final : public DaemonProcesses {
public:
    bool isRunning(const std::string& bundleId) override;
    std::optional<pid_t> launch(const std::filesystem::path& executable) override;
    std::optional<pid_t> launchApplication(const std::filesystem::path& bundle) override;
    void terminate(pid_t pid) override;
    bool hasEnded(pid_t pid) override;
    std::string howItEnded(pid_t pid) override;
    void reap() override;

private:
    std::optional<pid_t> hold(const std::filesystem::path& executable);
    std::map<pid_t, ChildProcess> children_;
    // The wait status of held children that reap() collected.
    std::map<pid_t, int> endings_;
};

class WatchDog {
public:
    WatchDog(Scheduler& scheduler, WatchDogHost& host, DaemonProcesses& processes, std::string daemonBundleId,
             std::optional<std::filesystem::path> daemonBundle);
    ~WatchDog();

    static constexpr auto kWatchPeriod = std::chrono::seconds{2};
    // The period while the user is still to grant input capture, on the systems that waited
    // longer for it; this desktop takes the newer systems' path and keeps kWatchPeriod.
    static constexpr auto kLongWatchPeriod = std::chrono::seconds{5};
    // A daemon that cannot start (nothing starts, or it ends before it says it is alive) is
    // tried again after twice the period, then twice as long after each further failure, up
    // to this; its first alive notice ends the waiting.
    static constexpr auto kLongestRetryWait = std::chrono::seconds{60};

    // The watchdog alive now (the last one made and not yet gone), or null.
    static WatchDog* getCurrentInstant();
    // The system gates of the capture permission: this desktop is the newest kind of system.
    static bool isMacOSMojaveAndAbove() { return true; }
    static bool isMacOSSiderCartAndAbove() { return true; }
    // Whether the next look waits kLongWatchPeriod: never on the newest systems.
    bool checkNeedToWaitLongerToStartDemon() const { return isMacOSSiderCartAndAbove() ? false : needToWaitLonger_; }
    // Set while the daemon reports that it cannot capture input, cleared by any other report.
    bool needToWaitMoreLongerToRestartDemon() const { return needToWaitLonger_; }

    void stopWatchTask();
    std::optional<pid_t> getDemon() const { return demon_; }
    void setDemon(std::optional<pid_t> pid) { demon_ = pid; }
    void launchDemon();
    // The alive notice; `enableAccessibility` absent counts as granted.
    void daemonIsAlive(std::optional<bool> enableAccessibility);

    // The input-capture probe (whether this desktop lets the daemon capture and post input)
    // and the settings that remember a request was made. Without them the probe answers NO.
    void setAccessibility(std::function<bool()> probe, Preference* preference) {
        probe_ = std::move(probe);
        preference_ = preference;
    }
    bool checkIfAccessibilityAllowed() const { return probe_ && probe_(); }
    // YES when capture is possible. Else the request window is shown from the second time
    // on (the first time only records that a request was made), and NO is returned.
    bool checkAndShowAccessbility();
    // The how-to window, unless it is already showing.
    void showEnableAccessibilityInformation();
    // Shows one of the two windows by its identifier (kHowToWindow, kRequestWindow); any
    // other identifier names no window, which is logged.
    void showWindow(const std::string& identifier);
    static constexpr const char* kHowToWindow = "ShowHowToTurnOnAccessibilityPermissionWnd";
    static constexpr const char* kRequestWindow = "AskAccessibilityPermissionWnd";

    bool waitingForDaemon() const { return waitingForDaemon_; }
    int launchCount() const { return launches_; }
    // The daemon started by opening its bundle folder (when the bundle's own program could not
    // be started), held until it ends; it counts as running, as `getDemon`'s does.
    std::optional<pid_t> openedDemon() const { return openedDemon_; }
    // Starts in a row that failed; 0 once a daemon said it is alive.
    int failedStarts() const { return failedStarts_; }

private:
    void watchOnce();
    // Lets go of a held daemon that has ended; one that ended before it said it was alive
    // counts as a failed start.
    void dropEnded(std::optional<pid_t>& held);
    // Ends a held daemon (no signal once it has ended) and lets go of it.
    void endHeld(std::optional<pid_t>& held);
    void noteFailedStart(const std::string& why);

    Scheduler& scheduler_;
    WatchDogHost& host_;
    DaemonProcesses& processes_;
    std::string bundleId_;
    std::optional<std::filesystem::path> daemonBundle_;
    std::function<bool()> probe_;
    Preference* preference_ = nullptr;
    AppTimer timer_;
    std::optional<pid_t> demon_;
    std::optional<pid_t> openedDemon_;
    bool aliveSinceLaunch_ = false;
    int failedStarts_ = 0;
    plat::Clock::time_point launchedAt_{};
    plat::Clock::time_point nextLaunch_{};  // no start before this after a failed one
    bool waitingForDaemon_ = true;
    bool needToWaitLonger_ = false;
    int launches_ = 0;
};

}  // namespace macsorvel
