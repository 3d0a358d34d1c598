/*
 * Runs the launcher's delegate and its helper functions against temporary folders and checks which
 * programs it stops, installs, starts or trashes. Most tests build small bundles on disk, hand the
 * delegate a host that records requests, call applicationDidFinishLaunching and then read the
 * record and the resulting install folder. Process control, trash and login items are only
 * recorded, while tar really runs, so installs and failed extractions leave real files to inspect.
 * The fixture's destination and the host's home folder must agree, because the bundle names its
 * destination relative to "~". The remaining tests cover version comparison, mount lookup and the
 * real Qt message box.
 */
#include "launcher/shell_delegate.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include "launcher/system_host.hpp"
#include "platform/core/log.hpp"
#include "platform/core/plist.hpp"
#include "support/scoped_env.hpp"

namespace fs = std::filesystem;
using namespace launcher;
namespace plist = plat::plist;

namespace {

struct Spawn {
    fs::path exe;
    std::vector<std::string> args;
};

// Stands between the delegate and the system. Requests that would touch the user's session are
// stored for the checks, and paths under the home folder are redirected into the test's own tree.
// Tests set the public fields before the run and read them after it.
class FakeHost : public ShellHost {
public:
    explicit FakeHost(fs::path home) : home_(std::move(home)) {}
    std::vector<std::string> kills, trashed, loginRemoved;
    std::vector<Spawn> spawns;
    // Counts attempts, failed ones included, so 0 proves that the run never got as far as
    // extracting.
    int tarCalls = 0;
    bool tarRealRun = true;
    // The programs "running" per bundle identifier, ended by the kill.
    std::map<std::string, std::vector<fs::path>> running;
    std::vector<fs::path> killByBundleId(const std::string& id) override {
        kills.push_back(id);
        // The exchange hands over the list and leaves an empty one, so a second kill of the same
        // identifier finds nothing. An identifier that was never set gives an empty list too.
        return std::exchange(running[id], {});
    }
    // Nothing is executed: the request is stored and reported as a success. That is why the
    // bundles can hold stub executables. A test that needs a failed start overrides this method.
    bool spawn(const fs::path& exe, const std::vector<std::string>& args) override {
        spawns.push_back({exe, args});
        return true;
    }
    // Holds the arguments of the last call only.
    std::vector<std::string> tarArgs;
    TarResult runTar(const std::vector<std::string>& args) override {
        ++tarCalls;
        tarArgs = args;
        // Extraction goes through the real host, so a good archive truly creates the new install
        // and a corrupt one fails the way tar fails.
        return real.runTar(args);
    }
    // The item stays on disk, so after an uninstall run the folder can still be inspected.
    void moveToTrash(const fs::path& item) override { trashed.push_back(item.string()); }
    void removeLoginItem(const std::string& name) override { loginRemoved.push_back(name); }
    fs::path preferenceFile(const std::string& id) override { return home_ / "prefs" / (id + ".plist"); }
    bool systemAtLeast10_15() override { return catalina; }
    bool folderOnCableVolume(const fs::path&) override { return onVolume; }
    void alert(const std::string& title, const std::string& message, const std::string& ok) override {
        // The three texts are joined with "|" so that one string comparison checks title, message
        // and button together.
        alerts.push_back(title + "|" + message + "|" + ok);
        if (showAlerts) real.alert(title, message, ok);
    }
    fs::path homeFolder() override { return home_; }
    // Both are off by default, which keeps the disc warning out of the tests that are about
    // installing and starting.
    bool catalina = false, onVolume = false;
    bool showAlerts = false;  // also in the real box
    std::vector<std::string> alerts;
    SystemShellHost real;

private:
    fs::path home_;
};

// Builds the smallest bundle these tests need: a folder with Info.plist and the executable side by
// side. The extra keys are taken by value, so adding the executable's name leaves the caller's
// dictionary alone.
void makeBundle(const fs::path& dir, const std::string& exe, plist::Dict extra = {}) {
    fs::create_directories(dir);
    extra["CFBundleExecutable"] = exe;
    // A failed ASSERT leaves only this helper, before the executable is written; the calling test
    // carries on and records the failure.
    ASSERT_TRUE(plist::writeFile(dir / "Info.plist", plist::Value(extra)).ok());
    std::ofstream(dir / exe) << "#!/bin/sh\n";
}

// Gives each test its own tree with a "volume" for the cable's launcher and a "home" with the
// Applications folder. The delegate works on the host by reference, so where a test replaces the
// host it does so before building the delegate that uses it.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/launcher-test-XXXXXX";
        root = mkdtemp(tmpl);
        volume = root / "volume";
        // Must be the folder that "~/Applications" in the launcher's plist resolves to with the
        // host's home of root/home.
        dest = root / "home" / "Applications";
        fs::create_directories(dest);
        host = std::make_unique<FakeHost>(root / "home");
    }
    // remove_all deletes a symbolic link itself without following it, so the linked home made by
    // one of the tests is no hazard here.
    void TearDown() override { fs::remove_all(root); }

    // The launcher on the volume, "MacSorvel.app", with an archive holding "MacSorvel.app".
    macsorvel::Bundle volumeLauncher(const std::string& version, bool goodArchive = true) {
        fs::path app = volume / "MacSorvel.app";
        // The two identifiers decide what gets killed, Destination and Archive are needed for an
        // install, and the version is the launcher's own side of the comparison.
        plist::Dict info{{"UI Bundle Identifier", std::string("org.example.ui")},
                         {"Demon Bundle Identifier", std::string("org.example.demon")},
                         {"Destination", std::string("~/Applications")},
                         {"Archive", std::string("MacSorvel.tgz")},
                         {"Check Local App Version", true},
                         {"CFBundleShortVersionString", version}};
        makeBundle(app, "MacSorvelShell", info);
        fs::create_directories(app / "Resources");
        fs::path staging = root / "archive-src";
        // The archived application carries the same version as the launcher, so reading it back
        // after an install tells whether the archive's content really arrived. Repeated calls
        // overwrite the staging bundle and the archive with the new version.
        makeBundle(staging / "MacSorvel.app", "MacSorvel", {{"CFBundleShortVersionString", version}});
        fs::path archive = app / "Resources" / "MacSorvel.tgz";
        if (goodArchive) {
            // With -C the archive's entries start at "MacSorvel.app" and do not contain the
            // temporary path.
            std::string cmd = "tar -czf '" + archive.string() + "' -C '" + staging.string() + "' MacSorvel.app";
            EXPECT_EQ(std::system(cmd.c_str()), 0);
        } else {
            // The file exists, so the launcher gets past its search for the archive and fails only
            // in tar.
            std::ofstream(archive) << "this is not a gzip archive";
        }
        return *macsorvel::Bundle::open(app);
    }
    // The application is marked "old" and only the launcher beside it gets the given version. This
    // separates two questions: the version decision has to follow the installed launcher, and an
    // application that still reads "old" was not replaced.
    void installVersion(const std::string& version) {
        makeBundle(dest / "MacSorvel" / "MacSorvel.app", "MacSorvel", {{"CFBundleShortVersionString", std::string("old")}});
        makeBundle(dest / "MacSorvel" / "MacSorvelShell.app", "MacSorvelShell",
                   {{"CFBundleShortVersionString", version}});
    }
    std::string installedAppVersion() {
        auto b = macsorvel::Bundle::open(dest / "MacSorvel" / "MacSorvel.app");
        // An empty string means that no bundle could be opened there, which differs from the "old"
        // of an untouched install.
        return b ? b->string("CFBundleShortVersionString") : "";
    }

    fs::path root, volume, dest;
    std::unique_ptr<FakeHost> host;
};

TEST(LauncherVersions, PartsAndDecisions) {
    // A version is cut into four numbers. Missing parts and parts that are not numbers count as 0
    // without shifting the others: "2.x.7" gives 2, 0, 7, 0.
    EXPECT_EQ(versionParts("1.2.3.4"), (VersionParts{1, 2, 3, 4}));
    EXPECT_EQ(versionParts(""), (VersionParts{0, 0, 0, 0}));
    EXPECT_EQ(versionParts("2.x.7"), (VersionParts{2, 0, 7, 0}));
    struct Case {
        const char* own;
        const char* installed;
        VersionDecision expected;
    } cases[] = {
        {"1.2.3.4", "1.2.3.4", VersionDecision::KeepInstalledSame},
        {"1.2.4.0", "1.2.3.9", VersionDecision::Install},
        {"1.3.3.0", "1.2.3.9", VersionDecision::Install},
        {"2.0.3.5", "1.9.3.9", VersionDecision::Install},
        {"1.2.3.4", "1.3.3.1", VersionDecision::KeepInstalledOlder},
        {"1.2.3.4", "", VersionDecision::Install},
        {"1.2.0.4", "", VersionDecision::Install},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareVersions(versionParts(c.own), versionParts(c.installed)), c.expected)
            << c.own << " vs " << c.installed;
}

TEST_F(LauncherTest, VersionTableInstallsOrStartsInstalled) {
    struct Case {
        const char* own;
        const char* installed;  // "" = none
        bool installs;
    } cases[] = {{"1.2.3.4", "1.2.3.4", false}, {"1.2.4.0", "1.2.3.9", true}, {"1.3.3.0", "1.2.3.9", true},
                 {"2.0.3.5", "1.9.3.9", true},  {"1.2.3.4", "1.3.3.1", false}, {"1.2.3.4", "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.own) + " vs " + c.installed);
        // Without this the last row, which expects no install, would find the one left by the row
        // before it.
        fs::remove_all(dest / "MacSorvel");
        host = std::make_unique<FakeHost>(root / "home");
        if (*c.installed) installVersion(c.installed);
        MacSorvelShellAppDelegate d(volumeLauncher(c.own), {"/v/MacSorvel.app/MacSorvelShell"}, *host);
        d.applicationDidFinishLaunching();
        // Both programs are stopped in every row, even where the installed copy is kept, and the
        // UI goes before the demon.
        EXPECT_EQ(host->kills, (std::vector<std::string>{"org.example.ui", "org.example.demon"}));
        EXPECT_EQ(host->tarCalls, c.installs ? 1 : 0);
        // When the installed copy is kept it must still read "old", which shows that its files
        // were not touched.
        EXPECT_EQ(installedAppVersion(), c.installs ? c.own : "old");
        ASSERT_EQ(host->spawns.size(), 1u);
        EXPECT_EQ(host->spawns[0].exe, dest / "MacSorvel" / "MacSorvel.app" / "MacSorvel");
        EXPECT_EQ(host->spawns[0].args,
                  (std::vector<std::string>{"-LaunchByShell", "-RunFromDevice", std::string("-ShellVersion=") + c.own}));
        if (c.installs) {
            // The archive holds only the application, so the launcher beside it has to come from
            // the volume's bundle. Its version is the one a later run compares with.
            auto shell = macsorvel::Bundle::open(dest / "MacSorvel" / "MacSorvelShell.app");
            ASSERT_TRUE(shell);
            EXPECT_EQ(shell->string("CFBundleShortVersionString"), c.own);
            // The folder the new install is built in must be gone once it has taken its final
            // place.
            EXPECT_FALSE(fs::exists(dest / "MacSorvel.installing"));
        }
    }
}

TEST_F(LauncherTest, FirstInstallOnAFreshAccountMakesThePrivateDestination) {
    // Removes Applications along with the home folder, so the launcher has to create the
    // destination itself.
    fs::remove_all(root / "home");
    fs::create_directories(root / "home");
    MacSorvelShellAppDelegate d(volumeLauncher("1.2.3.4"), {"/v/MacSorvel.app/MacSorvelShell"}, *host);
    d.applicationDidFinishLaunching();
    EXPECT_EQ(installedAppVersion(), "1.2.3.4");
    ASSERT_EQ(host->spawns.size(), 1u);
    struct stat st{};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    // Under the usual umask a plain mkdir gives 0755, so the exact 0700 shows that the mode is
    // asked for explicitly.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LauncherTest, CorruptArchiveKeepsOldInstallAndStartsIt) {
    installVersion("1.2.3.9");
    MacSorvelShellAppDelegate d(volumeLauncher("1.2.4.0", false), {"/v/x"}, *host);
    d.applicationDidFinishLaunching();
    // One attempt was made, so the old install survives a failed extraction here and not merely a
    // skipped one.
    EXPECT_EQ(host->tarCalls, 1);
    ASSERT_EQ(host->spawns.size(), 1u);
    EXPECT_EQ(host->spawns[0].exe, dest / "MacSorvel" / "MacSorvel.app" / "MacSorvel");
    EXPECT_EQ(installedAppVersion(), "old");
    // The installed launcher must survive as well as the application, since later runs read the
    // version from it.
    EXPECT_TRUE(fs::exists(dest / "MacSorvel" / "MacSorvelShell.app"));
    EXPECT_FALSE(fs::exists(dest / "MacSorvel.installing"));
}

// No application is installed and none was running, so there is nothing to fall back on and an
// empty spawn list is the right result.
TEST_F(LauncherTest, MissingPartsStartNothing) {
    struct Case {
        const char* key;
        bool removeArchiveFile;
    } cases[] = {{"Archive", false}, {"Destination", false}, {nullptr, true}};
    for (const auto& c : cases) {
        host = std::make_unique<FakeHost>(root / "home");
        auto bundle = volumeLauncher("1.2.3.4");
        // The delegate gets this loaded copy, so erasing the key in memory is enough; the plist on
        // disk keeps it.
        if (c.key) bundle.info.erase(c.key);
        if (c.removeArchiveFile) fs::remove(bundle.dir / "Resources" / "MacSorvel.tgz");
        MacSorvelShellAppDelegate d(bundle, {"/v/x"}, *host);
        d.applicationDidFinishLaunching();
        EXPECT_EQ(host->tarCalls, 0);
        EXPECT_TRUE(host->spawns.empty());
    }
    // Destination's folder cannot be made (a file stands in its place): nothing is started.
    host = std::make_unique<FakeHost>(root / "home");
    fs::remove_all(dest);
    std::ofstream(dest) << "not a folder";
    MacSorvelShellAppDelegate d(volumeLauncher("1.2.3.4"), {"/v/x"}, *host);
    d.applicationDidFinishLaunching();
    EXPECT_TRUE(host->spawns.empty());
}

// Where it cannot install, the launcher brings back the application it stopped, else the
// installed one; with neither it starts nothing. Each failure reaches stderr in a quiet run
// that logs to the journal.
TEST_F(LauncherTest, CannotInstallStartsWhatItStoppedElseTheInstalledCopy) {
    // Stands for a copy started from outside the install folder. When the host reports it as
    // stopped, it is preferred even if an install exists.
    const fs::path byHand = root / "build" / "bin" / "MacSorvel.app";
    const fs::path installed = dest / "MacSorvel" / "MacSorvel.app";
    enum class Stopped { None, ByHand, Gone };
    struct Case {
        const char* name;
        bool corruptArchive;  // else no archive at all
        Stopped stopped;
        bool install;
        fs::path expected;  // empty: nothing started
        const char* said;
    } cases[] = {
        {"no archive, copy run by hand", false, Stopped::ByHand, false, byHand, "No Archive!"},
        {"no archive, copy by hand and an install", false, Stopped::ByHand, true, byHand, "No Archive!"},
        {"no archive, nothing running, installed", false, Stopped::None, true, installed, "No Archive!"},
        {"bad archive, the stopped copy is gone", true, Stopped::Gone, true, installed, "Extraction failed"},
        {"bad archive, nothing at all", true, Stopped::None, false, fs::path(), "No application could be started"},
    };
    // Unsets the variable for the length of the test, so a value in the developer's environment
    // cannot change what reaches stderr.
    ScopedEnv quiet("LINKDESK_VERBOSE", std::nullopt);
    plat::setJournalWriter([](plat::LogPriority, std::string_view, std::string_view) { return 0; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest / "MacSorvel");
        fs::remove_all(root / "build");
        host = std::make_unique<FakeHost>(root / "home");
        if (c.install) installVersion("1.2.3.9");
        if (c.stopped != Stopped::None) {
            makeBundle(byHand, "MacSorvel");
            host->running["org.example.ui"] = {byHand / "MacSorvel"};
            // The host still reports the path, but the files are gone by the time the launcher
            // wants to restart them, so it has to move on to the installed copy.
            if (c.stopped == Stopped::Gone) fs::remove_all(byHand);
        }
        auto bundle = volumeLauncher("1.2.4.0", false);
        // The two kinds of failure differ only here: a text file in the archive's place fails in
        // tar, a missing file is noticed before tar is called.
        if (!c.corruptArchive) fs::remove(bundle.dir / "Resources" / "MacSorvel.tgz");
        plat::configureLog("MacSorvelShell", false);
        ::testing::internal::CaptureStderr();
        MacSorvelShellAppDelegate d(bundle, {"/v/MacSorvel.app/MacSorvelShell"}, *host);
        d.applicationDidFinishLaunching();
        // The capture ends before the first check, so an ASSERT that leaves the test cannot leave
        // stderr redirected.
        const std::string err = ::testing::internal::GetCapturedStderr();
        plat::resetLogConfiguration();
        EXPECT_NE(err.find(c.said), std::string::npos) << err << "\nspawned: " << (host->spawns.empty() ? "" : host->spawns[0].exe.string());
        if (c.expected.empty()) {
            EXPECT_TRUE(host->spawns.empty());
            continue;
        }
        ASSERT_EQ(host->spawns.size(), 1u);
        EXPECT_EQ(host->spawns[0].exe, c.expected / "MacSorvel");
        EXPECT_EQ(host->spawns[0].args, (std::vector<std::string>{"-LaunchByShell", "-RunFromDevice", "-ShellVersion=1.2.4.0"}));
    }
    plat::setJournalWriter({});
}

// The build's folder and a `cmake --install` prefix hold the launcher as "MacSorvelShell.app"
// beside "MacSorvel.app" (with or without the archive): that launcher is an installed one. It
// starts the application beside it, as the one in the install folder does, and installs
// nothing; when that application cannot start it brings back what it stopped.
TEST_F(LauncherTest, LauncherBesideTheApplicationIsAnInstalledOne) {
    const fs::path prefix = root / "prefix" / "lib" / "linkdesk";
    auto volumeBundle = volumeLauncher("1.2.3.4");
    for (bool withArchive : {false, true}) {
        SCOPED_TRACE(withArchive);
        fs::remove_all(root / "prefix");
        host = std::make_unique<FakeHost>(root / "home");
        makeBundle(prefix / "MacSorvel.app", "MacSorvel");
        makeBundle(prefix / "MacSorvelShell.app", "MacSorvelShell");
        // Copying a directory without options takes the files directly inside it and no
        // subfolders, which is enough because Resources holds just the archive.
        if (withArchive) fs::copy(volumeBundle.dir / "Resources", prefix / "MacSorvelShell.app" / "Resources");
        auto shell = *macsorvel::Bundle::open(prefix / "MacSorvelShell.app");
        // Gives this launcher the same identifiers, destination and archive name as the volume's.
        // Only its name and place are left to tell it that it is an installed one.
        shell.info = volumeBundle.info;
        MacSorvelShellAppDelegate d(shell, {(prefix / "MacSorvelShell.app" / "MacSorvelShell").string()}, *host);
        // The path comes back with symbolic links resolved, so the expected prefix is resolved
        // too.
        EXPECT_EQ(d.getAppPath(), fs::weakly_canonical(prefix) / "MacSorvel.app");
        d.applicationDidFinishLaunching();
        EXPECT_EQ(host->tarCalls, 0);
        EXPECT_FALSE(fs::exists(dest / "MacSorvel"));
        ASSERT_EQ(host->spawns.size(), 1u);
        EXPECT_TRUE(fs::equivalent(host->spawns[0].exe, prefix / "MacSorvel.app" / "MacSorvel"));
        // An installed launcher passes neither -RunFromDevice nor -ShellVersion; those belong to a
        // start from the volume.
        EXPECT_EQ(host->spawns[0].args, (std::vector<std::string>{"-LaunchByShell"}));
    }
    // The application beside it cannot start: the copy it stopped (run from elsewhere) comes back.
    host = std::make_unique<FakeHost>(root / "home");
    const fs::path elsewhere = root / "elsewhere" / "MacSorvel.app";
    makeBundle(elsewhere, "MacSorvel");
    host->running["org.example.ui"] = {elsewhere / "MacSorvel"};
    // Reuses the prefix left by the loop's last pass, the one with an archive, so the launcher
    // also has to resist installing from it.
    auto shell = *macsorvel::Bundle::open(prefix / "MacSorvelShell.app");
    shell.info = volumeBundle.info;
    // Refuses one executable and records the rest. The refused start never enters the list, so the
    // single entry expected below is the copy that was brought back.
    struct FailBeside : FakeHost {
        using FakeHost::FakeHost;
        fs::path refuse;
        bool spawn(const fs::path& exe, const std::vector<std::string>& args) override {
            // Compares the files and not the spelling, since the delegate may pass a resolved
            // path.
            return fs::equivalent(exe, refuse) ? false : FakeHost::spawn(exe, args);
        }
    } failing(root / "home");
    failing.refuse = prefix / "MacSorvel.app" / "MacSorvel";
    failing.running = host->running;
    MacSorvelShellAppDelegate d(shell, {"x"}, failing);
    d.applicationDidFinishLaunching();
    ASSERT_EQ(failing.spawns.size(), 1u);
    EXPECT_EQ(failing.spawns[0].exe, elsewhere / "MacSorvel");
}

TEST_F(LauncherTest, UninstallAsOnlyArgument) {
    installVersion("1.2.3.4");
    MacSorvelShellAppDelegate d(volumeLauncher("1.2.3.4"), {"/v/MacSorvel.app/MacSorvelShell", "-Uninstall"}, *host);
    d.applicationDidFinishLaunching();
    EXPECT_EQ(host->kills.size(), 2u);
    EXPECT_EQ(host->loginRemoved, (std::vector<std::string>{"MacSorvel"}));
    // The install folder goes first, then the two preference files. No preference files are
    // created in this tree, so the requests are made without them being there.
    EXPECT_EQ(host->trashed, (std::vector<std::string>{(dest / "MacSorvel").string(),
                                                       (root / "home/prefs/org.example.ui.plist").string(),
                                                       (root / "home/prefs/org.example.demon.plist").string()}));
    EXPECT_TRUE(host->spawns.empty());
    EXPECT_EQ(host->tarCalls, 0);
}

// The application starts the volume's launcher with arguments of its own ("1" for an update
// from the cable): only "-Uninstall" changes the run; anything else is passed over.
TEST_F(LauncherTest, OnlyUninstallArgumentChangesTheRun) {
    struct Case {
        std::vector<std::string> args;
        bool uninstalls;
    } cases[] = {{{"1"}, false}, {{"1", "-Uninstall"}, true}, {{"-psn_0_1", "--unknown"}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        fs::remove_all(dest / "MacSorvel");
        host = std::make_unique<FakeHost>(root / "home");
        installVersion("1.2.3.9");
        std::vector<std::string> argv{"/v/MacSorvel.app/MacSorvelShell"};
        // The launcher's own path stays in front, as in a real argument list, so the case's
        // arguments start at index 1. "-Uninstall" has to be found behind the "1" as well.
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        MacSorvelShellAppDelegate d(volumeLauncher("1.2.4.0"), argv, *host);
        d.applicationDidFinishLaunching();
        EXPECT_EQ(host->kills.size(), 2u);
        EXPECT_EQ(host->trashed.empty(), !c.uninstalls);
        EXPECT_EQ(host->tarCalls, c.uninstalls ? 0 : 1);
        EXPECT_EQ(installedAppVersion(), c.uninstalls ? "old" : "1.2.4.0");
        if (c.uninstalls) {
            EXPECT_TRUE(host->spawns.empty());
        } else {
            ASSERT_EQ(host->spawns.size(), 1u);
            EXPECT_EQ(host->spawns[0].exe, dest / "MacSorvel" / "MacSorvel.app" / "MacSorvel");
        }
    }
}

TEST_F(LauncherTest, InstalledLauncherStartsApplicationBesideIt) {
    installVersion("1.2.3.4");
    auto volumeBundle = volumeLauncher("1.2.3.4");
    fs::path shellDir = dest / "MacSorvel" / "MacSorvelShell.app";
    auto shell = *macsorvel::Bundle::open(shellDir);
    shell.info = volumeBundle.info;
    MacSorvelShellAppDelegate d(shell, {shellDir / "MacSorvelShell"}, *host);
    // The application's path is found from the launcher's own: the "Shell" before ".app" is
    // dropped, so MacSorvelShell.app leads to MacSorvel.app in the same folder.
    EXPECT_EQ(d.getAppPath(), dest / "MacSorvel" / "MacSorvel.app");
    d.applicationDidFinishLaunching();
    ASSERT_EQ(host->spawns.size(), 1u);
    EXPECT_EQ(host->spawns[0].args, (std::vector<std::string>{"-LaunchByShell"}));
    EXPECT_EQ(host->tarCalls, 0);
}

TEST_F(LauncherTest, InstalledLauncherWithoutShellSuffixStartsNothing) {
    auto volumeBundle = volumeLauncher("1.2.3.4");
    // Two names lack the "Shell" ending, and "Shell.app" would leave an empty application name
    // once it is dropped. Each has to give an empty path, and launching with that path must start
    // nothing.
    for (const char* name : {"Abc.app", "Shell.app", "MacSorvelX.app"}) {
        fs::path dir = dest / "MacSorvel" / name;
        makeBundle(dir, "x");
        auto b = *macsorvel::Bundle::open(dir);
        b.info = volumeBundle.info;
        MacSorvelShellAppDelegate d(b, {"x"}, *host);
        EXPECT_EQ(d.getAppPath(), fs::path()) << name;
        d.launchApp(false);
        EXPECT_TRUE(host->spawns.empty()) << name;
    }
}

TEST_F(LauncherTest, VolumeWarningOnNewerSystems) {
    host->catalina = true;
    host->onVolume = true;
    MacSorvelShellAppDelegate d(volumeLauncher("1.2.3.4"), {"x"}, *host);
    d.applicationDidFinishLaunching();
    // This bundle has no strings table, so the message and the button appear as their untranslated
    // keys. The title is the launcher bundle's folder name.
    EXPECT_EQ(host->alerts, (std::vector<std::string>{"MacSorvel.app|" + kVolumeWarning + "|OK"}));
    EXPECT_TRUE(host->spawns.empty());
    EXPECT_EQ(host->tarCalls, 0);
}

// The application relaunches itself through the installed launcher. Reached through another
// name of the home folder (a symbolic link), that launcher still knows itself: it starts the
// application beside it and never looks for a doubled "...ShellShell.app" or an archive.
TEST_F(LauncherTest, InstalledLauncherReachedThroughALinkedHomeStartsTheApplication) {
    installVersion("1.2.3.4");
    auto volumeBundle = volumeLauncher("1.2.3.4");
    fs::create_directory_symlink(root / "home", root / "linked-home");
    // The first pass has the linked home with the launcher under its real path, the second the
    // real home with the launcher reached through the link. Comparing path text alone would fail
    // in both.
    for (const auto& [home, shellDir] :
         {std::pair{root / "linked-home", dest / "MacSorvel" / "MacSorvelShell.app"},
          std::pair{root / "home", root / "linked-home" / "Applications" / "MacSorvel" / "MacSorvelShell.app"}}) {
        SCOPED_TRACE(shellDir.string());
        host = std::make_unique<FakeHost>(home);
        auto shell = *macsorvel::Bundle::open(shellDir);
        shell.info = volumeBundle.info;
        std::vector<std::string> lines;
        auto old = plat::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
        MacSorvelShellAppDelegate d(shell, {(shellDir / "MacSorvelShell").string()}, *host);
        d.applicationDidFinishLaunching();
        // The sink refers to the vector of this pass, so the former sink must be back before that
        // vector goes away.
        plat::setLogSink(old);
        for (const auto& l : lines) {
            EXPECT_EQ(l.find("ShellShell"), std::string::npos) << l;
            EXPECT_NE(l, "No Archive!");
        }
        ASSERT_EQ(host->spawns.size(), 1u);
        // Either spelling of the path is right, so the check asks whether both name the same file.
        EXPECT_TRUE(fs::equivalent(host->spawns[0].exe, dest / "MacSorvel" / "MacSorvel.app" / "MacSorvel"));
        EXPECT_EQ(host->spawns[0].args, (std::vector<std::string>{"-LaunchByShell"}));
        EXPECT_EQ(host->tarCalls, 0);
        EXPECT_TRUE(fs::equivalent(d.installedLauncher(), dest / "MacSorvel" / "MacSorvelShell.app"));
    }
}

// The log names the folder tar really extracts into (the new install is built beside the old).
TEST_F(LauncherTest, TarLogNamesTheFolderItExtractsInto) {
    std::vector<std::string> lines;
    auto old = plat::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
    MacSorvelShellAppDelegate d(volumeLauncher("1.2.3.4"), {"x"}, *host);
    // Calls the extraction step directly, so the log and the recorded arguments come from this one
    // tar run.
    ASSERT_TRUE(d.extractMacSorvelExes());
    plat::setLogSink(old);
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    const auto tryLine = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("Try: ", 0) == 0; });
    ASSERT_NE(tryLine, lines.end());
    // The arguments are -xzf, the archive, -C and the folder, so indexes 1 and 3 are the two paths
    // the log line must show.
    ASSERT_EQ(host->tarArgs.size(), 4u);
    EXPECT_EQ(*tryLine, "Try: /usr/bin/tar -xzf '" + host->tarArgs[1] + "' -C '" + host->tarArgs[3] + "'");
}

// The volume warning is the bundle's translation, with its translated button.
TEST_F(LauncherTest, VolumeWarningTextsComeFromTheStringsTable) {
    host->catalina = true;
    host->onVolume = true;
    auto bundle = volumeLauncher("1.2.3.4");
    fs::create_directories(bundle.dir / "Resources" / "en.lproj");
    {
        // The inner block closes the file, and so flushes it, before the delegate can read the
        // table.
        std::ofstream table(bundle.dir / "Resources" / "en.lproj" / "Localizable.strings");
        std::string key = kVolumeWarning;
        for (auto [from, to] : {std::pair<std::string, std::string>{"\r", "\\r"}, {"\n", "\\n"}, {"\"", "\\\""}}) {
            // The search resumes behind the replacement. A quote at position 5 becomes two
            // characters and the search goes on at 7; resuming at 5 would find the same quote
            // again without end.
            for (size_t at = key.find(from); at != std::string::npos; at = key.find(from, at + to.size()))
                key.replace(at, from.size(), to);
        }
        table << "\"OK\" = \"Fine\";\n\"" << key << "\" = \"Copy it off the cable first.\";\n";
    }
    MacSorvelShellAppDelegate d(bundle, {"x"}, *host);
    d.applicationDidFinishLaunching();
    EXPECT_EQ(host->alerts, (std::vector<std::string>{"MacSorvel.app|Copy it off the cable first.|Fine"}));
    EXPECT_TRUE(host->spawns.empty());
}

// Started from the cable's disc, the person reads the shipped English text in the real box:
// what this system does (the program does not run from the disc) and what to do instead,
// nothing of another system's rules.
TEST_F(LauncherTest, TheDiscWarningAsShippedSaysWhatIsTrueHere) {
    host->catalina = true;
    host->onVolume = true;
    host->showAlerts = true;
    auto bundle = volumeLauncher("1.2.3.4");
    fs::create_directories(bundle.dir / "Resources" / "en.lproj");
    // Uses the strings file of the source tree, so a change to the shipped wording is tested here
    // directly.
    fs::copy_file(LAUNCHER_STRINGS_SOURCE, bundle.dir / "Resources" / "en.lproj" / "Localizable.strings");

    const ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so they must live at least as long as it
    // does; static storage ensures that.
    static int argc = 1;
    static char name[] = "launcher_tests";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QString shown, button;
    // The alert blocks in the box's own event loop until the box is closed, so the answer has to
    // come from a timer running inside that loop. It repeats because the box may not be visible at
    // the first tick.
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        shown = box->text();
        button = box->defaultButton()->text();
        // QPixmap's save does not create folders, so the output folder is made first. The picture
        // is taken before the click because the click closes the box.
        QDir().mkpath(LAUNCHER_TEST_OUTPUT_DIR);
        EXPECT_TRUE(box->grab().save(LAUNCHER_TEST_OUTPUT_DIR "/launcher-disc-warning.png"));
        box->defaultButton()->click();
    });
    answer.start();
    MacSorvelShellAppDelegate d(bundle, {"x"}, *host);
    d.applicationDidFinishLaunching();

    EXPECT_EQ(button, "OK");
    for (const char* untrue : {"Mac OS", "Catalina", "Apple", "security", "\"Applications\""})
        EXPECT_FALSE(shown.contains(untrue)) << untrue << " in: " << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("This program does not run from the transfer cable's disc.")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Copy it from the disc to a folder of this computer")) << shown.toStdString();
    // Nothing is installed or started from the disc.
    EXPECT_TRUE(host->spawns.empty());
    EXPECT_EQ(host->tarCalls, 0);
}

// The cable's disc is a disc file system from a USB CD-ROM device; a folder on any other
// mount (the system disc, a USB stick, a built-in drive's disc) is not on it.
TEST(LauncherVolume, FolderOnTheCablesDiscFromTheMountTable) {
    char tmpl[] = "/tmp/launcher-sysfs-XXXXXX";
    const fs::path sys = mkdtemp(tmpl);
    // Removes the tree however the test ends, since this test has no fixture to do it.
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
    } cleanup{sys};
    // Imitates the part of sysfs the lookup reads: a device folder with its type, and a link from
    // the block device's name to it. The bus shows only in the resolved path, so the link has to
    // lead into a realistic one.
    auto device = [&](const std::string& node, const std::string& path, int type) {
        const fs::path dev = sys / "devices" / path;
        fs::create_directories(dev);
        std::ofstream(dev / "type") << type << "\n";
        fs::create_directories(sys / "class" / "block" / node);
        fs::create_directory_symlink(dev, sys / "class" / "block" / node / "device");
    };
    // Each device tests one condition: sr0 has type 5 and lies under usb1, sr1 has the same type
    // but lies under ata3, and sdb1 lies under usb1 but has type 0. Only the first may count.
    device("sr0", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0", 5);
    device("sr1", "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0", 5);
    device("sdb1", "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/host7/target7:0:0/7:0:0:0", 0);
    const auto mounts = plat::files::parseMountInfo(
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "40 22 11:0 / /media/u/CABLE ro - iso9660 /dev/sr0 ro\n"
        "41 22 11:1 / /media/u/DVD ro - udf /dev/sr1 ro\n"
        "42 22 8:17 / /media/u/STICK rw - vfat /dev/sdb1 rw\n");
    // "/media/u/CABLEX" begins with the text of the cable's mount point but is a different folder,
    // so mounts must be matched by whole path parts. It belongs to "/" instead, as does the home
    // folder.
    struct Case {
        const char* folder;
        bool onCable;
    } cases[] = {{"/media/u/CABLE", true},   {"/media/u/CABLE/MacSorvel.app", true}, {"/media/u/CABLEX", false},
                 {"/media/u/DVD/x", false}, {"/media/u/STICK/MacSorvel.app", false}, {"/home/u/Applications", false}};
    for (const auto& c : cases) EXPECT_EQ(folderOnUsbDisc(mounts, c.folder, sys), c.onCable) << c.folder;
}

// The warning is a real modal box: its title, message and translated button, closed by a click.
TEST(LauncherAlert, ShowsAModalBoxWithItsButton) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "launcher_tests";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    std::string seenTitle, seenText, seenButton;
    QTimer answer;
    answer.setInterval(5);
    // Reads the texts while the box is open and then clicks, which lets the blocked alert call
    // return.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        seenTitle = box->windowTitle().toStdString();
        seenText = box->text().toStdString();
        seenButton = box->defaultButton() ? box->defaultButton()->text().toStdString() : "";
        box->defaultButton()->click();
    });
    answer.start();
    SystemShellHost host;
    // Returns only after the timer's click, so the values compared below have been filled in by
    // then. Had no box appeared, they would be empty.
    host.alert("MacSorvel.app", "Copy it off the cable first.", "Fine");
    EXPECT_EQ(seenTitle, "MacSorvel.app");
    EXPECT_EQ(seenText, "Copy it off the cable first.");
    EXPECT_EQ(seenButton, "Fine");
}

}  // namespace
