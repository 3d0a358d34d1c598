/*
 * Starts the daemon, keeps hold of its pid and starts it again when it is gone. A repeating timer
 * runs watchOnce, which collects ended children, drops the holds on daemons that have ended and
 * calls launchDemon when none runs and the retry wait is over. A failed start pushes nextLaunch_
 * back; the daemon's alive notice clears that wait and, once access is granted, releases the
 * controller's deferred initialisation. SpawnedDaemonProcesses does the process work underneath,
 * keyed by pid.
 */
#include "app/core/watchdog.hpp"

#include <sys/wait.h>

#include "desktop/bundle.hpp"
#include "desktop/process_finder.hpp"
#include "platform/core/log.hpp"

namespace macsorvel {

bool SpawnedDaemonProcesses::isRunning(const std::string& bundleId) { return FindProcessByBundleID(bundleId); }

std::optional<pid_t> SpawnedDaemonProcesses::hold(const std::filesystem::path& executable) {
    auto child = ChildProcess::spawn(executable, {});
    if (!child) return std::nullopt;
    const pid_t pid = child->pid();
    children_.insert_or_assign(pid, std::move(*child));
    // The system may reuse a pid, so a status left from an earlier child of this number must not
    // be reported for the new one.
    endings_.erase(pid);
    return pid;
}

std::optional<pid_t> SpawnedDaemonProcesses::launch(const std::filesystem::path& executable) { return hold(executable); }

std::optional<pid_t> SpawnedDaemonProcesses::launchApplication(const std::filesystem::path& bundle) {
    // "/x/Foo.app" starts "/x/Foo.app/Foo".
    return hold(bundle / bundle.stem());
}

void SpawnedDaemonProcesses::terminate(pid_t pid) {
    const auto it = children_.find(pid);
    if (it == children_.end()) {
        plat::logf("No daemon of ours is %d: nothing ended", static_cast<int>(pid));
        return;
    }
    it->second.terminate();
    children_.erase(it);
    endings_.erase(pid);
}

bool SpawnedDaemonProcesses::hasEnded(pid_t pid) {
    const auto it = children_.find(pid);
    // A pid without an entry counts as ended, so a hold set through setDemon on a process not
    // started here is dropped at the next look.
    return it == children_.end() || it->second.hasEnded();
}

std::string SpawnedDaemonProcesses::howItEnded(pid_t pid) {
    // The child may have ended since the last look, so its status is collected before it is looked
    // up.
    reap();
    const auto it = endings_.find(pid);
    if (it == endings_.end()) return {};
    const int status = it->second;
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return {};
}

void SpawnedDaemonProcesses::reap() {
    int status = 0;
    // Takes one ended child per turn until waitpid gives 0 (the others still run) or -1 (no
    // children left); WNOHANG keeps it from blocking. The status is kept only for a child still
    // held.
    for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;)
        if (children_.contains(pid)) endings_[pid] = status;
}

namespace {
WatchDog* currentWatchDog = nullptr;

// Posted work holds the host (the controller, which outlives every watchdog), never the
// watchdog, which may be gone by the time it runs.
void showWindowOn(WatchDogHost& host, const std::string& identifier) {
    plat::logf("showWindow %s", identifier.c_str());
    if (identifier == WatchDog::kHowToWindow)
        host.showHowToTurnOnAccessibility();
    else if (identifier == WatchDog::kRequestWindow)
        host.showAccessibilityRequest();
    else
        plat::log("Get windowcontroller failed!!");
}
}  // namespace

WatchDog* WatchDog::getCurrentInstant() { return currentWatchDog; }

WatchDog::WatchDog(Scheduler& scheduler, WatchDogHost& host, DaemonProcesses& processes, std::string daemonBundleId,
                   std::optional<std::filesystem::path> daemonBundle)
    : scheduler_(scheduler), host_(host), processes_(processes), bundleId_(std::move(daemonBundleId)),
      daemonBundle_(std::move(daemonBundle)) {
    currentWatchDog = this;
    // The first look is made at once, then every period.
    timer_ = scheduler_.schedule(checkNeedToWaitLongerToStartDemon() ? kLongWatchPeriod : kWatchPeriod, true,
                                 [this] { watchOnce(); });
    // The look may still be queued when the watchdog goes, so it tests its copy of the timer
    // handle before it touches this; the destructor invalidates the timer first.
    scheduler_.post([t = timer_, this] {
        if (t.valid()) watchOnce();
    });
}

WatchDog::~WatchDog() {
    // Stopped before the held daemons are ended, so that no later look starts one again.
    stopWatchTask();
    for (std::optional<pid_t>* held : {&demon_, &openedDemon_}) {
        if (*held) plat::log("Terminate Demon");
        endHeld(*held);
    }
    plat::log("WatchDog dealloc done");
    // A watchdog made later has already put itself here and must stay.
    if (currentWatchDog == this) currentWatchDog = nullptr;
}

void WatchDog::stopWatchTask() { timer_.invalidate(); }

void WatchDog::endHeld(std::optional<pid_t>& held) {
    if (!held) return;
    processes_.terminate(*held);
    held.reset();
}

void WatchDog::dropEnded(std::optional<pid_t>& held) {
    if (!held || !processes_.hasEnded(*held)) return;
    // Ended (killed, crashed, refused to run) and no longer ours to end: its hold goes now.
    const std::string how = processes_.howItEnded(*held);
    plat::logf("demon task %d ended%s%s", static_cast<int>(*held), how.empty() ? "" : " with ", how.c_str());
    // The status had to be asked for above: terminate erases it together with the hold.
    endHeld(held);
    if (!aliveSinceLaunch_)
        noteFailedStart("ended" + (how.empty() ? std::string() : " with " + how) + " before it said it is alive");
}

void WatchDog::noteFailedStart(const std::string& why) {
    ++failedStarts_;
    // The period doubles once per failure in a row: 4 s after the first, then 8, 16 and 32 s; the
    // fifth would give 64 s and is cut to 60. The loop stops at the limit, so a long row of
    // failures cannot overflow the wait.
    auto wait = std::chrono::duration_cast<plat::Clock::duration>(kWatchPeriod);
    for (int i = 0; i < failedStarts_ && wait < kLongestRetryWait; ++i) wait *= 2;
    wait = std::min<plat::Clock::duration>(wait, kLongestRetryWait);
    // Counted from the start, not from the failure: a daemon that ends 3 s after a start with a 4
    // s wait may be started again 1 s later.
    nextLaunch_ = launchedAt_ + wait;
    plat::logfFailure("The daemon %s (%d failed start%s in a row): next start in %lld s", why.c_str(), failedStarts_,
                      failedStarts_ == 1 ? "" : "s",
                      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
}

void WatchDog::watchOnce() {
    processes_.reap();
    dropEnded(demon_);
    dropEnded(openedDemon_);
    // A daemon this watchdog holds runs, whether or not the finder can name it.
    if (demon_ || openedDemon_ || processes_.isRunning(bundleId_)) return;
    // nextLaunch_ is the clock's epoch until a start fails, so the first start is not held back.
    if (scheduler_.clock().now() < nextLaunch_) return;
    launchDemon();
}

void WatchDog::launchDemon() {
    // Posted, never waited for: the controller may be inside terminateDemon.
    scheduler_.post([&host = host_] { host.closeCopyWnds(); });
    // Set on each start, so the next alive notice with access granted runs the deferred
    // initialisation again.
    waitingForDaemon_ = true;
    aliveSinceLaunch_ = false;
    launchedAt_ = scheduler_.clock().now();
    if (!daemonBundle_) {
        plat::logf("Demon bundle identifier '%s' names no bundle", bundleId_.c_str());
        noteFailedStart("has no bundle to start");
        return;
    }
    plat::logf("pathToDemonBundle:%s", daemonBundle_->c_str());
    if (auto bundle = Bundle::open(*daemonBundle_)) {
        // launchDemon can be called directly while a daemon is held; ending the old ones first
        // keeps two from running side by side.
        endHeld(demon_);
        endHeld(openedDemon_);
        demon_ = processes_.launch(bundle->executablePath());
        if (demon_) {
            ++launches_;
            plat::logf("demon task:%d", static_cast<int>(*demon_));
        }
    }
    // A second try, as the desktop opens the folder; held as well, so that the next looks
    // see it run. When that fails too, a later look tries again.
    if (!demon_) {
        endHeld(openedDemon_);
        openedDemon_ = processes_.launchApplication(*daemonBundle_);
        if (openedDemon_) plat::logf("demon opened as an application:%d", static_cast<int>(*openedDemon_));
    }
    // Only a start that gave no process fails here; one that starts but ends too early is counted
    // later by dropEnded.
    if (!demon_ && !openedDemon_) noteFailedStart("could not be started from " + daemonBundle_->string());
}

void WatchDog::daemonIsAlive(std::optional<bool> enableAccessibility) {
    plat::log("daemonIsAlive: WLDaemon is alive");
    plat::logf("daemonIsAlive: hasEnabledAccessibility: %d", enableAccessibility.value_or(true) ? 1 : 0);
    // Whatever it reports, the daemon could start.
    aliveSinceLaunch_ = true;
    failedStarts_ = 0;
    nextLaunch_ = {};
    // waitingForDaemon_ stays set on this path, so the deferred initialisation waits for a later
    // notice that reports access.
    if (enableAccessibility && !*enableAccessibility) {
        needToWaitLonger_ = true;
        if (!host_.howToWindowShowing()) showWindow(kHowToWindow);
        return;
    }
    needToWaitLonger_ = false;
    host_.accessibilityGranted();
    if (waitingForDaemon_) {
        waitingForDaemon_ = false;
        host_.deferredInitialAfterAwakingFromNib();
    }
}

bool WatchDog::checkAndShowAccessbility() {
    if (checkIfAccessibilityAllowed()) return true;
    // Without preferences no earlier request is known, so the window is not shown. While it is
    // already showing, a further call only writes the setting again and returns false.
    const bool requestedBefore =
        preference_ && preference_->getPreferenceSettingBool(Preference::kHasRequestedAccessPermission);
    if (requestedBefore && !host_.accessibilityRequestShowing()) {
        scheduler_.post([&host = host_] { showWindowOn(host, kRequestWindow); });
        return false;
    }
    if (preference_) preference_->setPreferenceSettingBool(Preference::kHasRequestedAccessPermission, true);
    return false;
}

void WatchDog::showEnableAccessibilityInformation() {
    if (host_.howToWindowShowing()) return;
    scheduler_.post([&host = host_] { showWindowOn(host, kHowToWindow); });
}

void WatchDog::showWindow(const std::string& identifier) { showWindowOn(host_, identifier); }

}  // namespace macsorvel
