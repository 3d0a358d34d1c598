/*
 * Carries out the launcher's outside effects on a desktop session, mostly by handing each request
 * to a platform helper and reducing the reply to what `ShellHost` promises. Detached programs and
 * tar both start through `spawnProgram`, but only tar is then waited for. Lookups that fail fall
 * back to a plain answer (no mounts means not the cable's disc) instead of reporting an error.
 */
#include "launcher/system_host.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "desktop/login_item.hpp"
#include "desktop/process_finder.hpp"
#include "platform/core/log.hpp"
#include "platform/core/user_defaults.hpp"
#include "launcher/alert_dialog.hpp"
#include "platform/files/mounts.hpp"
#include "platform/files/trash.hpp"

namespace launcher {

pid_t spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
    return macsorvel::spawnProgram(program, args).value_or(-1);
}

std::vector<std::filesystem::path> SystemShellHost::killByBundleId(const std::string& bundleId) {
    std::vector<std::filesystem::path> ended;
    if (!macsorvel::ProcessIsRunningWithBundleID(bundleId)) return ended;
    for (const auto& p : macsorvel::findProcessesByBundleID(bundleId, macsorvel::ProcessQuery::forThisSession())) {
        macsorvel::terminateProcess(p.pid);
        // The path is kept because the launcher may have to start the stopped application again.
        ended.push_back(p.executable);
    }
    return ended;
}

bool SystemShellHost::spawn(const std::filesystem::path& executable, const std::vector<std::string>& args) {
    return spawnProgram(executable, args) > 0;
}

TarResult SystemShellHost::runTar(const std::vector<std::string>& args) {
    pid_t pid = spawnProgram("/usr/bin/tar", args);
    if (pid <= 0) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + tarLimit;
    for (;;) {
        int status = 0;
        // WNOHANG gives 0 while tar runs, which leads on to the deadline check. Exit status 2
        // returns 2; a tar ended by a signal returns nullopt.
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
        if (r < 0) return std::nullopt;
        // Tested after waitpid, so a tar that ended just at the limit still reports its status.
        // The blocking wait after SIGKILL reaps the child.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            plat::logFailure("tar did not end in time");
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void SystemShellHost::moveToTrash(const std::filesystem::path& item) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still goes to the Trash.
    if (!std::filesystem::exists(std::filesystem::symlink_status(item, ec))) return;
    (void)plat::files::Trash().moveToTrash(item);
}

void SystemShellHost::removeLoginItem(const std::string& name) {
    macsorvel::AutostartLoginItem(macsorvel::AutostartLoginItem::autostartDirectory(), name, {}).remove();
}

std::filesystem::path SystemShellHost::preferenceFile(const std::string& bundleId) {
    return plat::UserDefaults(bundleId).path();
}

bool SystemShellHost::folderOnCableVolume(const std::filesystem::path& folder) {
    auto mounts = plat::files::readMounts();
    if (!mounts) return false;
    std::error_code ec;
    // Symlinks are resolved first because the mount table is matched by path.
    const auto real = std::filesystem::weakly_canonical(folder, ec);
    return folderOnUsbDisc(*mounts, ec ? folder : real, "/sys");
}

void SystemShellHost::alert(const std::string& title, const std::string& message, const std::string& okButton) {
    plat::logf("%s: %s", title.c_str(), message.c_str());
    showAlertDialog(title, message, okButton);
}

std::filesystem::path SystemShellHost::homeFolder() {
    const char* home = std::getenv("HOME");
    return home ? home : "/";
}

}  // namespace launcher
