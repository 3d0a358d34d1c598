#include "app/core/watchdog.hpp"

#include <sys/wait.h>

#include "desktop/bundle.hpp"
#include "desktop/process_finder.hpp"
#include "platform/core/log.hpp"

namespace macsorvel {

bool SpawnedDaemonProcesses::isRunning(const std::string& bundleId) { return FindProcessByBundleID(bundleId); }

std::optional<pid_t> SpawnedDaemonProcesses::launch(const std::filesystem::path& executable) {
    auto child = ChildProcess::spawn(executable, {});
    if (!child) return std::nullopt;
    const pid_t pid = child->pid();
    children_.insert_or_assign(pid, std::move(*child));
    return pid;
}

std::optional<pid_t> SpawnedDaemonProcesses::launchApplication(const std::filesystem::path& bundle) {
    // Started on its own, as the desktop opens an application: not held, collected by reap().
    return spawnProgram(bundle / bundle.stem(), {});
}

void SpawnedDaemonProcesses::terminate(pid_t pid) {
    const auto it = children_.find(pid);
    if (it == children_.end()) {
        plat::logf("No daemon of ours is %d: nothing ended", static_cast<int>(pid));
        return;
    }
    it->second.terminate();
    children_.erase(it);
}

bool SpawnedDaemonProcesses::hasEnded(pid_t pid) {
    const auto it = children_.find(pid);
    return it == children_.end() || it->second.hasEnded();
}

void SpawnedDaemonProcesses::reap() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

namespace {
WatchDog* currentWatchDog = nullptr;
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
    scheduler_.post([t = timer_, this] {
        if (t.valid()) watchOnce();
    });
}

WatchDog::~WatchDog() {
    stopWatchTask();
    if (demon_) {
        plat::log("Terminate Demon");
        processes_.terminate(*demon_);
        demon_.reset();
    }
    plat::log("WatchDog dealloc done");
    if (currentWatchDog == this) currentWatchDog = nullptr;
}

void WatchDog::stopWatchTask() { timer_.invalidate(); }

void WatchDog::watchOnce() {
    processes_.reap();
    // A daemon that ended (killed, crashed) is no longer ours to end: its hold goes now, and
    // the launch below sees no daemon of this watchdog.
    if (demon_ && processes_.hasEnded(*demon_)) {
        plat::logf("demon task %d ended", static_cast<int>(*demon_));
        processes_.terminate(*demon_);
        demon_.reset();
    }
    if (!processes_.isRunning(bundleId_)) launchDemon();
}

void WatchDog::launchDemon() {
    // Posted, never waited for: the controller may be inside terminateDemon.
    scheduler_.post([&host = host_] { host.closeCopyWnds(); });
    waitingForDaemon_ = true;
    if (!daemonBundle_) {
        plat::logf("Demon bundle identifier '%s' names no bundle", bundleId_.c_str());
        return;
    }
    plat::logf("pathToDemonBundle:%s", daemonBundle_->c_str());
    if (auto bundle = Bundle::open(*daemonBundle_)) {
        if (demon_) {
            processes_.terminate(*demon_);
            demon_.reset();
        }
        demon_ = processes_.launch(bundle->executablePath());
        if (demon_) {
            ++launches_;
            plat::logf("demon task:%d", static_cast<int>(*demon_));
        }
    }
    // A second try, as the desktop opens the folder; nothing is reported when it fails too,
    // the next look tries again.
    if (!demon_) processes_.launchApplication(*daemonBundle_);
}

void WatchDog::daemonIsAlive(std::optional<bool> enableAccessibility) {
    plat::log("daemonIsAlive: WLDaemon is alive");
    plat::logf("daemonIsAlive: hasEnabledAccessibility: %d", enableAccessibility.value_or(true) ? 1 : 0);
    if (enableAccessibility && !*enableAccessibility) {
        needToWaitLonger_ = true;
        if (!host_.howToWindowShowing()) host_.showHowToTurnOnAccessibility();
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
    const bool requestedBefore =
        preference_ && preference_->getPreferenceSettingBool(Preference::kHasRequestedAccessPermission);
    if (requestedBefore && !host_.accessibilityRequestShowing()) {
        scheduler_.post([&host = host_] { host.showAccessibilityRequest(); });
        return false;
    }
    if (preference_) preference_->setPreferenceSettingBool(Preference::kHasRequestedAccessPermission, true);
    return false;
}

void WatchDog::showEnableAccessibilityInformation() {
    if (host_.howToWindowShowing()) return;
    scheduler_.post([&host = host_] { host.showHowToTurnOnAccessibility(); });
}

}  // namespace macsorvel
