#pragma once
// The launcher's work: stop the running application and daemon, then uninstall, or install
// the application archive carried in the launcher's resources (unless the installed copy is
// current), and start the installed application. Everything outside the file tree it
// installs (processes, tar, the Trash, the login item, the alert) goes through
// `ShellHost`, so tests drive the whole run on a temporary tree.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/bundle.hpp"
#include "desktop/localization.hpp"
#include "platform/files/mounts.hpp"

namespace launcher {

using VersionParts = std::array<int64_t, 4>;

// Four "."-separated parts; a missing or non-numeric piece counts as 0.
VersionParts versionParts(const std::string& version);

enum class VersionDecision { Install, KeepInstalledOlder, KeepInstalledSame };

// Part 2 is the major version: a difference installs. Otherwise parts 0, 1 and 3 are
// compared in that order as one ordered value: newer installs, older or same keeps.
VersionDecision compareVersions(const VersionParts& own, const VersionParts& installed);

// Result of running tar: its exit status, or nullopt when it could not start or was
// stopped after the bound.
using TarResult = std::optional<int>;

class ShellHost {
public:
    virtual ~ShellHost() = default;
    // Ends every running process of this bundle identifier and waits (bounded) for it; the
    // programs it ended.
    virtual std::vector<std::filesystem::path> killByBundleId(const std::string& bundleId) = 0;
    // Starts a program detached with these arguments; false when it could not start.
    virtual bool spawn(const std::filesystem::path& executable, const std::vector<std::string>& args) = 0;
    // Runs "/usr/bin/tar" with these arguments, waiting a bounded time.
    virtual TarResult runTar(const std::vector<std::string>& args) = 0;
    virtual void moveToTrash(const std::filesystem::path& item) = 0;
    // Removes the XDG autostart entry of this name (a single path component).
    virtual void removeLoginItem(const std::string& name) = 0;
    // The preference file of a bundle identifier (from the defaults layer).
    virtual std::filesystem::path preferenceFile(const std::string& bundleId) = 0;
    virtual bool systemAtLeast10_15() = 0;
    virtual bool folderOnCableVolume(const std::filesystem::path& folder) = 0;
    // A modal warning with one button; returns once it is closed.
    virtual void alert(const std::string& title, const std::string& message, const std::string& okButton) = 0;
    virtual std::filesystem::path homeFolder() = 0;
};

class MacSorvelShellAppDelegate {
public:
    // `self` is the running launcher bundle; `args` the program's arguments, program path first.
    MacSorvelShellAppDelegate(macsorvel::Bundle self, std::vector<std::string> args, ShellHost& host);

    void applicationDidFinishLaunching();

    std::optional<std::string> getLocalAppVersion() const;
    // Empty when the running bundle is the installed launcher but its name has no
    // trailing "Shell" (there is then no application it may name).
    std::filesystem::path getAppPath() const;
    // False when there is no application to start or it could not be started.
    bool launchApp(bool fromDevice);
    bool extractMacSorvelExes();
    // Where the launcher cannot install or start the application, the person is not left
    // with nothing running: the application it stopped at its start comes back, else the
    // installed one, else the one beside the launcher. False when none could be started.
    bool startStoppedApplication(bool fromDevice);
    void removeLoginItem();
    void uninstallApp();
    // Lists "Desktop", "Documents" and "Downloads" of the home folder once (results unused),
    // where a desktop that guards them asks the user at the first look.
    void askCommonFoldersPermissionToAccess();
    bool isMacOSSiderCartAndAbove() const { return host_.systemAtLeast10_15(); }
    bool checkIfWeStartFromVolume() const { return host_.folderOnCableVolume(ownFolder()); }

    std::filesystem::path ownFolder() const;
    std::string ownName() const;
    std::filesystem::path installFolder() const;       // empty when "Destination" or "Archive" is unset
    std::filesystem::path installedLauncher() const;

private:
    std::filesystem::path expand(const std::string& path) const;
    // Whether the running launcher is an installed one: its folder is the install folder, or
    // it bears the application's name followed by "Shell", as every installed copy does (the
    // build's folder, a `cmake --install` prefix), where the volume's bears the name alone.
    bool runningInstalled() const;
    // The application's bundle name of an installed launcher ("XShell.app" -> "X.app"); empty
    // when the name has no trailing "Shell".
    std::string applicationBesideName() const;
    bool spawnApplication(const std::filesystem::path& bundleDir, bool fromDevice);

    macsorvel::Bundle self_;
    macsorvel::StringsTable strings_;
    std::vector<std::string> args_;
    ShellHost& host_;
    // The application's programs ended at start.
    std::vector<std::filesystem::path> stoppedApps_;
};

// Given, with its own version after it, to the application a launcher starts from anywhere
// but the install folder (beside "-LaunchByShell" and "-RunFromDevice").
extern const std::string kShellVersionArgument;

// The warning shown when the launcher is started from the cable's volume (a strings-table key).
extern const std::string kVolumeWarning;

// Whether `folder` (absolute) lies on a disc file system mounted from a USB CD-ROM device, as
// the cable's emulated disc is: the mount that holds it comes from a "/dev/srN" whose sysfs
// device is of SCSI type 5 and sits below a USB port. `sysfsRoot` is "/sys" but in tests.
bool folderOnUsbDisc(const std::vector<plat::files::MountEntry>& mounts, const std::filesystem::path& folder,
                     const std::filesystem::path& sysfsRoot);

}  // namespace launcher
