// Real processes: the cable server offering the cable's volume, MacSorvel on the offscreen
// platform in its bundle folder, and the daemon program it starts from its PlugIns folder,
// all on a private session bus and in a session folder of their own.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <signal.h>

#include <gtest/gtest.h>

#include "desktop/process_finder.hpp"
#include "bus_fixture.hpp"
#include "controller_fixture.hpp"

using namespace apptest;

namespace {

void copyExecutable(const QString& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from.toStdString(), to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all);
}

// Collects a process's output lines with the time each arrived.
struct Lines {
    QProcess* process = nullptr;
    QElapsedTimer clock;
    std::vector<std::pair<qint64, QString>> seen;
    QByteArray pending;
    void pump() {
        pending += process->readAllStandardOutput();
        pending += process->readAllStandardError();
        int nl;
        while ((nl = static_cast<int>(pending.indexOf('\n'))) >= 0) {
            seen.emplace_back(clock.elapsed(), QString::fromUtf8(pending.left(nl)));
            pending.remove(0, nl + 1);
        }
    }
    std::optional<qint64> when(const QString& text, size_t nth = 1) {
        size_t n = 0;
        for (const auto& [t, line] : seen)
            if (line.contains(text) && ++n == nth) return t;
        return std::nullopt;
    }
    int count(const QString& text) {
        int n = 0;
        for (const auto& [t, line] : seen) n += line.contains(text) ? 1 : 0;
        return n;
    }
    bool waitFor(const QString& text, size_t nth, int ms) {
        return apptest::waitFor([&] {
            pump();
            return when(text, nth).has_value();
        }, ms);
    }
};

}  // namespace

TEST(MacSorvelSystem, FindsTheCableStartsTheDaemonLogsInAndRecoversAKilledDaemon) {
    TempFolder dir;
    const auto session = dir / "run";
    std::filesystem::create_directories(session);
    std::filesystem::permissions(session, std::filesystem::perms::owner_all);

    // The installed copy: MacSorvel.app with the daemon in PlugIns, the launcher beside it.
    const auto app = dir / "Applications/MacSorvel.app";
    copyExecutable(MACSORVEL_PATH, app / "MacSorvel");
    std::filesystem::copy_file(MACSORVEL_INFO_PLIST, app / "Info.plist");
    const auto daemonBundle = app / "PlugIns/WendlarkDemon.app";
    copyExecutable(FAKE_DAEMON_PATH, daemonBundle / "WendlarkDemon");
    writePlist(daemonBundle, "<key>CFBundleIdentifier</key><string>com.linkdesk.WendlarkDemon</string>"
                             "<key>CFBundleExecutable</key><string>WendlarkDemon</string>");
    writePlist(daemonBundle / "Frameworks/QorTransfer.framework",
               "<key>idVendor</key><integer>11084</integer><key>idProduct</key><integer>29521</integer>");
    writePlist(dir / "Applications/MacSorvelShell.app", "<key>CFBundleShortVersionString</key><string>1.10.0.0</string>");
    // The cable's volume holds an older version: the installed copy runs.
    std::filesystem::create_directories(dir / "disc");
    std::ofstream(dir / "disc/autorun.inf") << "[autorun]\r\nISOVersion=1.9.0.0\r\n";

    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    const QString socket = QString::fromStdString((session / "cable.sock").string());
    QProcess* cable = bus.start(CABLE_SERVER_PATH, {"--socket", socket, "--volume", QString::fromStdString((dir / "disc").string())});
    ASSERT_TRUE(waitFor([&] { return cable->canReadLine(); }));

    auto* app1 = new QProcess;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(session.string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "config").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LINKDESK_CABLE_SOCKET", socket);
    env.insert("LINKDESK_VERBOSE", "1");  // the steps are read from its informational lines
    app1->setProcessEnvironment(env);
    Lines out;
    out.process = app1;
    out.clock.start();
    app1->start(QString::fromStdString((app / "MacSorvel").string()), {"-LaunchByShell"});
    ASSERT_TRUE(app1->waitForStarted(10000));

    // The first check comes on the seventh tick of the 1 s poll.
    ASSERT_TRUE(out.waitFor("deviceIn start watchdog", 1, 20000));
    ASSERT_TRUE(out.waitFor("LoginToRemoteWithName", 1, 10000));
    const qint64 deviceInToLogin = *out.when("LoginToRemoteWithName") - *out.when("deviceIn start watchdog");
    // Printed, never asserted: a loaded machine (or a sanitizer build) may take any time.
    std::printf("deviceIn to connected and logged in: %lld ms\n", static_cast<long long>(deviceInToLogin));
    EXPECT_EQ(out.count("code "), 6);
    EXPECT_TRUE(out.when("code 7 hotkey 524288+115:1"));
    EXPECT_TRUE(std::filesystem::exists(dir / "config/autostart/MacSorvel.desktop"));

    // The daemon is killed: the watchdog starts another and the application connects again.
    ProcessQuery query;
    query.uid = ::getuid();
    query.runtimeDir = session.string();
    query.excludePid = 0;
    pid_t daemonPid = 0;
    ASSERT_TRUE(FindProcessByBundleID("com.linkdesk.WendlarkDemon", &daemonPid, query));
    ::kill(daemonPid, SIGKILL);
    ASSERT_TRUE(out.waitFor("LoginToRemoteWithName", 2, 15000));
    EXPECT_EQ(out.count("SetSorvelHandleDelegate /MainController"), 2);
    EXPECT_EQ(out.count("code "), 12);
    pid_t again = 0;
    ASSERT_TRUE(FindProcessByBundleID("com.linkdesk.WendlarkDemon", &again, query));
    EXPECT_NE(again, daemonPid);

    // Quit: the daemon is asked to end and is gone afterwards.
    app1->terminate();
    EXPECT_TRUE(app1->waitForFinished(20000));
    out.pump();
    EXPECT_TRUE(out.when("TerminateDemon"));
    EXPECT_TRUE(waitFor([&] { return !FindProcessByBundleID("com.linkdesk.WendlarkDemon", nullptr, query); }, 10000));
    delete app1;
}
