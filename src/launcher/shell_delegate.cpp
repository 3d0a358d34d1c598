#include "launcher/shell_delegate.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <charconv>
#include <fstream>
#include <system_error>

#include "platform/core/log.hpp"

namespace fs = std::filesystem;

namespace launcher {

namespace {
constexpr std::string_view kShellSuffix = "Shell";

std::string joinParts(const VersionParts& p) {
    std::string s = "(";
    for (size_t i = 0; i < p.size(); ++i) s += (i ? ", " : "") + std::to_string(p[i]);
    return s + ")";
}
}  // namespace

const std::string kShellVersionArgument = "-ShellVersion=";

const std::string kVolumeWarning =
    "Since Mac OS Catalina (10.15), due to Apple's enhanced security, you can't launch this application from the "
    "flash device in the transfer cable.\r\nYou must first copy this application to the \"Applications\" by "
    "dragging it and launch it from there.";

VersionParts versionParts(const std::string& version) {
    VersionParts parts{};
    size_t start = 0;
    for (size_t k = 0; k < parts.size() && start <= version.size(); ++k) {
        size_t dot = version.find('.', start);
        std::string_view piece(version.data() + start, (dot == std::string::npos ? version.size() : dot) - start);
        int64_t value = 0;
        // Leading digits only, as an integer read of a version piece; anything else is 0.
        auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        parts[k] = ec == std::errc{} ? value : 0;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

VersionDecision compareVersions(const VersionParts& own, const VersionParts& installed) {
    if (own[2] != installed[2]) return VersionDecision::Install;
    for (int k : {0, 1, 3}) {
        if (own[k] < installed[k]) return VersionDecision::KeepInstalledOlder;
        if (own[k] > installed[k]) return VersionDecision::Install;
    }
    return VersionDecision::KeepInstalledSame;
}

MacSorvelShellAppDelegate::MacSorvelShellAppDelegate(macsorvel::Bundle self, std::vector<std::string> args,
                                                     ShellHost& host)
    : self_(std::move(self)), strings_(macsorvel::StringsTable::forLocale(self_.dir / "Resources")),
      args_(std::move(args)), host_(host) {}

namespace {
// Two names of one folder (a symbolic link in the home path, "..", a trailing "/") are the
// same folder; a folder that does not exist is compared by its normal form.
bool sameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    return fs::weakly_canonical(a, ec).lexically_normal() == fs::weakly_canonical(b, ec).lexically_normal();
}
}  // namespace

std::string MacSorvelShellAppDelegate::applicationBesideName() const {
    const std::string name = ownName();
    if (name.size() <= kShellSuffix.size() || !name.ends_with(kShellSuffix)) return {};
    return name.substr(0, name.size() - kShellSuffix.size()) + ".app";
}

bool MacSorvelShellAppDelegate::runningInstalled() const {
    const fs::path install = installFolder();
    if (!install.empty() && sameFolder(ownFolder(), install)) return true;
    // The volume's launcher bears the application's name; every installed copy that name
    // followed by "Shell".
    return !applicationBesideName().empty();
}

fs::path MacSorvelShellAppDelegate::expand(const std::string& path) const {
    if (path == "~") return host_.homeFolder();
    if (path.rfind("~/", 0) == 0) return host_.homeFolder() / path.substr(2);
    return path;
}

fs::path MacSorvelShellAppDelegate::ownFolder() const {
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(self_.dir, ec);
    if (ec) dir = self_.dir;
    return dir.parent_path();
}

std::string MacSorvelShellAppDelegate::ownName() const { return self_.dir.filename().stem().string(); }

fs::path MacSorvelShellAppDelegate::installFolder() const {
    std::string destination = self_.string("Destination");
    std::string archive = self_.string("Archive");
    if (destination.empty() || archive.empty()) return {};
    return expand(destination) / fs::path(archive).stem();
}

fs::path MacSorvelShellAppDelegate::installedLauncher() const {
    // The installed launcher already bears the "Shell" name: it is the running bundle.
    if (runningInstalled()) return ownFolder() / self_.dir.filename();
    // Without an install folder there is none (never a name relative to where it was started).
    const fs::path install = installFolder();
    if (install.empty()) return {};
    return install / (ownName() + std::string(kShellSuffix) + ".app");
}

std::optional<std::string> MacSorvelShellAppDelegate::getLocalAppVersion() const {
    fs::path path = installedLauncher();
    plat::logf("Shell app path: %s", path.c_str());
    auto bundle = macsorvel::Bundle::open(path);
    if (!bundle) return std::nullopt;
    return bundle->string("CFBundleShortVersionString");
}

fs::path MacSorvelShellAppDelegate::getAppPath() const {
    fs::path install = installFolder();
    std::string file = self_.dir.filename().string();
    if (!runningInstalled()) return install.empty() ? fs::path() : install / file;
    // The installed launcher runs: its name is the application's followed by "Shell".
    const std::string beside = applicationBesideName();
    if (beside.empty()) return {};
    return (!install.empty() && sameFolder(ownFolder(), install) ? install : ownFolder()) / beside;
}

bool MacSorvelShellAppDelegate::spawnApplication(const fs::path& bundleDir, bool fromDevice) {
    auto bundle = macsorvel::Bundle::open(bundleDir);
    if (!bundle) return false;
    std::vector<std::string> args{"-LaunchByShell"};
    if (fromDevice) {
        args.push_back("-RunFromDevice");
        // The version this launcher brought: an application that finds the cable's launcher
        // of the same version does not hand over to it again, since it would only decide
        // what it has just decided.
        args.push_back(kShellVersionArgument + self_.string("CFBundleShortVersionString"));
    }
    if (host_.spawn(bundle->executablePath(), args)) return true;
    plat::logfFailure("Cannot start %s", bundle->executablePath().c_str());
    return false;
}

bool MacSorvelShellAppDelegate::launchApp(bool fromDevice) {
    plat::log("Launch app");
    fs::path path = getAppPath();
    plat::logf("%s", path.c_str());
    if (!path.empty() && spawnApplication(path, fromDevice)) return true;
    plat::logfFailure("No application to start at %s", path.empty() ? "(none)" : path.c_str());
    return false;
}

bool MacSorvelShellAppDelegate::startStoppedApplication(bool fromDevice) {
    std::vector<fs::path> candidates;
    for (const fs::path& exe : stoppedApps_) candidates.push_back(exe.parent_path());
    if (const fs::path installed = getAppPath(); !installed.empty()) candidates.push_back(installed);
    if (const std::string beside = applicationBesideName(); !beside.empty()) candidates.push_back(ownFolder() / beside);
    std::error_code ec;
    for (const fs::path& app : candidates) {
        // Never the launcher itself: the volume's launcher bears the application's name.
        if (fs::equivalent(app, self_.dir, ec)) continue;
        if (!macsorvel::Bundle::open(app)) continue;
        plat::logf("Starting the application again: %s", app.c_str());
        if (spawnApplication(app, fromDevice)) return true;
    }
    plat::logFailure("No application could be started: none was running, none is installed");
    return false;
}

namespace {

// Makes the missing folders above and including `dir`, one at a time: those inside the home
// folder private to the user (0700), others with the default mode. An account's first install
// has no "~/Applications" yet.
void makeFolders(const fs::path& dir, const fs::path& home, std::error_code& ec) {
    fs::path at;
    for (const auto& part : dir) {
        at /= part;
        if (fs::is_directory(at, ec)) continue;
        const auto rel = at.lexically_relative(home);
        const bool underHome = !home.empty() && !rel.empty() && *rel.begin() != ".." && rel != ".";
        if (::mkdir(at.c_str(), underHome ? 0700 : 0777) != 0 && errno != EEXIST) {
            ec = std::error_code(errno, std::generic_category());
            return;
        }
    }
    ec.clear();
}

}  // namespace

bool MacSorvelShellAppDelegate::extractMacSorvelExes() {
    std::string archiveName = self_.string("Archive");
    fs::path archive = self_.dir / "Resources" / archiveName;
    std::error_code ec;
    if (archiveName.empty() || !fs::is_regular_file(archive, ec)) {
        plat::logFailure("No Archive!");
        return false;
    }
    fs::path install = installFolder();
    if (self_.string("Destination").empty() || install.empty()) {
        plat::logFailure("No Destination!");
        return false;
    }
    // The new install is built beside the old one and swapped in only when it is whole, so a
    // failed extraction keeps the application the user already has.
    fs::path staging = install;
    staging += ".installing";
    fs::path previous = install;
    previous += ".previous";
    fs::remove_all(staging, ec);
    fs::remove_all(previous, ec);
    makeFolders(staging.parent_path(), host_.homeFolder(), ec);
    if (ec || !fs::create_directory(staging, ec) || ec) {
        plat::logfFailure("Create destination directory failed! error:%s", ec.message().c_str());
        return false;
    }
    auto fail = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return false;
    };
    plat::logf("Try: /usr/bin/tar -xzf '%s' -C '%s'", archive.c_str(), staging.c_str());
    TarResult status = host_.runTar({"-xzf", archive.string(), "-C", staging.string()});
    // The application's bundle (the volume's launcher bears its name; an installed one its
    // name followed by "Shell").
    const fs::path appName = getAppPath().filename();
    fs::path appInStaging = staging / appName;
    if (!status || *status != 0) {
        plat::logfFailure("Extraction failed: tar could not unpack %s", archive.c_str());
        return fail();
    }
    if (appName.empty() || !macsorvel::Bundle::open(appInStaging)) {
        plat::logfFailure("Extraction failed: %s holds no %s", archive.c_str(), appName.c_str());
        return fail();
    }
    plat::logf("%s", self_.dir.c_str());
    fs::path shellCopy = staging / installedLauncher().filename();
    fs::copy(self_.dir, shellCopy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        plat::logfFailure("Copy %s to %s failed! error:%s", self_.dir.c_str(), installedLauncher().c_str(),
                          ec.message().c_str());
        return fail();
    }
    bool hadOld = fs::exists(fs::symlink_status(install, ec));
    if (hadOld) {
        fs::rename(install, previous, ec);
        if (ec) {
            plat::logfFailure("Remove %s failed error:%s", install.c_str(), ec.message().c_str());
            return fail();
        }
    }
    fs::rename(staging, install, ec);
    if (ec) {
        plat::logfFailure("Remove %s failed error:%s", install.c_str(), ec.message().c_str());
        std::error_code ignored;
        if (hadOld) fs::rename(previous, install, ignored);
        return fail();
    }
    fs::remove_all(previous, ec);
    plat::log("Extraction Done");
    return true;
}

void MacSorvelShellAppDelegate::askCommonFoldersPermissionToAccess() {
    const fs::path home = host_.homeFolder();
    for (const char* name : {"Desktop", "Documents", "Downloads"}) {
        std::error_code ec;
        for (fs::directory_iterator it(home / name, ec), end; !ec && it != end; it.increment(ec)) {
        }
    }
}

bool folderOnUsbDisc(const std::vector<plat::files::MountEntry>& mounts, const fs::path& folder,
                     const fs::path& sysfsRoot) {
    const plat::files::MountEntry* holder = nullptr;
    for (const auto& m : mounts)
        if (plat::files::isWithin(folder, m.mountPoint) && (!holder || m.mountPoint.size() > holder->mountPoint.size()))
            holder = &m;
    if (!holder || holder->source.rfind("/dev/sr", 0) != 0) return false;
    const std::string node = fs::path(holder->source).filename().string();
    if (node.find_first_of("/.") != std::string::npos) return false;
    std::error_code ec;
    const fs::path device = fs::canonical(sysfsRoot / "class" / "block" / node / "device", ec);
    if (ec) return false;
    std::ifstream typeFile(device / "type");
    int type = -1;
    if (!(typeFile >> type) || type != 5) return false;
    for (const auto& part : device)
        if (part.string().rfind("usb", 0) == 0) return true;
    return false;
}

void MacSorvelShellAppDelegate::removeLoginItem() {
    fs::path app = getAppPath();
    std::string name = app.stem().string();
    plat::logf("removeLoginItem: product Name = %s", name.c_str());
    // The name becomes one file name; anything that is not a single component is refused.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;
    host_.removeLoginItem(name);
}

void MacSorvelShellAppDelegate::uninstallApp() {
    plat::log("Uninstall App");
    removeLoginItem();
    fs::path install = installFolder();
    if (!install.empty()) host_.moveToTrash(install);
    for (const char* key : {"UI Bundle Identifier", "Demon Bundle Identifier"}) {
        std::string id = self_.string(key);
        if (!id.empty()) host_.moveToTrash(host_.preferenceFile(id));
    }
}

void MacSorvelShellAppDelegate::applicationDidFinishLaunching() {
    plat::log("MacSorvel shell started.");
    bool uninstall = false;
    for (size_t i = 1; i < args_.size(); ++i) {
        if (args_[i] == "-Uninstall")
            uninstall = true;
        else  // what the application passes for an update ("1"), or anything else: no change
            plat::logf("Ignoring argument '%s'", args_[i].c_str());
    }
    for (const char* key : {"UI Bundle Identifier", "Demon Bundle Identifier"}) {
        std::string id = self_.string(key);
        if (id.empty()) continue;
        auto stopped = host_.killByBundleId(id);
        if (std::string_view(key) == "UI Bundle Identifier") stoppedApps_ = std::move(stopped);
    }
    if (uninstall) {
        uninstallApp();
        return;
    }
    // The branch of the systems that refuse to run the application from the cable's volume:
    // started from the cable's own disc the launcher shows the warning (and brings back only
    // what it stopped); elsewhere it reads the three common folders once. This system's host
    // does not take it.
    if (isMacOSSiderCartAndAbove()) {
        if (checkIfWeStartFromVolume()) {
            host_.alert(self_.dir.filename().string(), strings_.format(kVolumeWarning, {strings_.lookup("")}),
                        strings_.lookup("OK"));
            if (!stoppedApps_.empty()) startStoppedApplication(false);
            return;
        }
        askCommonFoldersPermissionToAccess();
    }
    const bool fromDevice = !runningInstalled();
    if (!fromDevice) {
        if (!launchApp(false)) startStoppedApplication(false);
        return;
    }
    if (self_.boolean("Check Local App Version")) {
        plat::log("Check local app version");
        VersionParts own = versionParts(self_.string("CFBundleShortVersionString"));
        VersionParts installed = versionParts(getLocalAppVersion().value_or(""));
        plat::logf("devVersion: %s", joinParts(own).c_str());
        plat::logf("locVersion: %s", joinParts(installed).c_str());
        switch (compareVersions(own, installed)) {
        case VersionDecision::KeepInstalledOlder:
            plat::log("Device has an old version app. No update");
            if (!launchApp(true)) startStoppedApplication(true);
            return;
        case VersionDecision::KeepInstalledSame:
            plat::log("Device and local has the same version app. No update");
            if (!launchApp(true)) startStoppedApplication(true);
            return;
        case VersionDecision::Install:
            plat::log(own[2] != installed[2] ? "Major version different. Run device version"
                                             : "Device has new version app. Run device version");
            break;
        }
    }
    if (!extractMacSorvelExes() || !launchApp(true)) startStoppedApplication(true);
}

}  // namespace launcher
