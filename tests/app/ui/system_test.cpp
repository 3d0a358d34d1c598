// Real processes: the cable server offering the cable's volume, MacSorvel on the offscreen
// platform in its bundle folder, and the daemon program it starts from its PlugIns folder,
// all on a private session bus and in a session folder of their own.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QDBusMessage>
#include <QProcess>

#include <signal.h>

#include <fstream>
#include <map>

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

// The installed copy (MacSorvel.app with the fake daemon in PlugIns, the launcher beside it)
// in a folder of its own, the cable's server offering a volume with an older version (so the
// installed copy runs), and a private session bus.
struct InstalledApp {
    TempFolder dir;
    std::filesystem::path session = dir / "run";
    std::filesystem::path app = dir / "Applications/MacSorvel.app";
    PrivateBus bus;
    QString socket;
    QProcess* process = nullptr;
    Lines out;

    InstalledApp() {
        std::filesystem::create_directories(session);
        std::filesystem::permissions(session, std::filesystem::perms::owner_all);
        copyExecutable(MACSORVEL_PATH, app / "MacSorvel");
        std::filesystem::copy_file(MACSORVEL_INFO_PLIST, app / "Info.plist");
        const auto daemonBundle = app / "PlugIns/WendlarkDemon.app";
        copyExecutable(FAKE_DAEMON_PATH, daemonBundle / "WendlarkDemon");
        writePlist(daemonBundle, "<key>CFBundleIdentifier</key><string>com.linkdesk.WendlarkDemon</string>"
                                 "<key>CFBundleExecutable</key><string>WendlarkDemon</string>");
        writePlist(daemonBundle / "Frameworks/QorTransfer.framework",
                   "<key>idVendor</key><integer>11084</integer><key>idProduct</key><integer>29521</integer>");
        writePlist(dir / "Applications/MacSorvelShell.app", "<key>CFBundleShortVersionString</key><string>1.10.0.0</string>");
        std::filesystem::create_directories(dir / "disc");
        std::ofstream(dir / "disc/autorun.inf") << "[autorun]\r\nISOVersion=1.9.0.0\r\n";
        socket = QString::fromStdString((session / "cable.sock").string());
    }
    ~InstalledApp() {
        if (process) {
            process->kill();
            process->waitForFinished(5000);
            delete process;
        }
        // Daemons the application started are its children, not this test's.
        while (FindProcessByBundleID("com.linkdesk.WendlarkDemon", nullptr, query())) killProcessesByBundleID("com.linkdesk.WendlarkDemon", query());
    }
    ProcessQuery query() const {
        ProcessQuery q;
        q.uid = ::getuid();
        q.runtimeDir = session.string();
        q.excludePid = 0;
        return q;
    }
    // The cable's server, then the application with `extra` in its environment.
    bool start(const std::map<QString, QString>& extra = {}) {
        if (!bus.ok()) return false;
        QProcess* cable = bus.start(CABLE_SERVER_PATH, {"--socket", socket, "--volume", QString::fromStdString((dir / "disc").string())});
        if (!waitFor([&] { return cable->canReadLine(); })) return false;
        process = new QProcess;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(session.string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "config").string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LINKDESK_CABLE_SOCKET", socket);
        env.insert("LINKDESK_VERBOSE", "1");  // the steps are read from its informational lines
        for (const auto& [k, v] : extra) env.insert(k, v);
        process->setProcessEnvironment(env);
        out.process = process;
        out.clock.start();
        process->start(QString::fromStdString((app / "MacSorvel").string()), {"-LaunchByShell"});
        return process->waitForStarted(10000);
    }
};

}  // namespace

TEST(MacSorvelSystem, FindsTheCableStartsTheDaemonLogsInAndRecoversAKilledDaemon) {
    InstalledApp inst;
    ASSERT_TRUE(inst.start());
    auto& out = inst.out;
    auto& dir = inst.dir;
    QProcess* app1 = inst.process;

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
    const ProcessQuery query = inst.query();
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
}

namespace {

// An X display of its own (Xvfb), ended with the test.
struct XDisplay {
    QProcess server;
    QString name;
    XDisplay() {
        // No GLX: its software renderer takes seconds of CPU to start on a busy machine.
        server.start("Xvfb", {"-displayfd", "1", "-noreset", "-extension", "GLX", "-screen", "0", "1024x768x24"});
        if (server.waitForStarted(10000) && waitFor([&] { return server.canReadLine(); }, 20000))
            name = ":" + QString::fromUtf8(server.readLine()).trimmed();
    }
    ~XDisplay() {
        server.terminate();
        if (!server.waitForFinished(5000)) server.kill();
    }
    // The visible windows of a process on this display.
    int visibleWindows(qint64 pid) {
        QProcess xdotool;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", name);
        xdotool.setProcessEnvironment(env);
        xdotool.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
        xdotool.waitForFinished(10000);
        return static_cast<int>(xdotool.readAllStandardOutput().count('\n'));
    }
};

}  // namespace

// On a real X display: a SIGTERM while an alert is open quits, and so does one whose quit
// meets an alert that the daemon's last callback opens while it is being ended.
TEST(MacSorvelSystem, QuitsWhateverAlertIsOpen) {
    XDisplay display;
    ASSERT_FALSE(display.name.isEmpty());
    InstalledApp inst;
    ASSERT_TRUE(inst.start({{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.name}, {"FAKE_DAEMON_ALERT_AT_TERMINATE", "1"}}));
    ASSERT_TRUE(inst.out.waitFor("LoginToRemoteWithName", 1, 30000));
    const qint64 pid = inst.process->processId();
    const int before = display.visibleWindows(pid);

    // The keyboard set-up alert, asked for as the daemon asks.
    QDBusMessage ask = QDBusMessage::createMethodCall("com.linkdesk.MacSorvel", "/MainController",
                                                      "com.linkdesk.SorvelHandleDelegate", "RequireKeyboardSetup");
    inst.bus.bus().call(ask, QDBus::NoBlock);
    ASSERT_TRUE(waitFor([&] {
        inst.out.pump();
        return display.visibleWindows(pid) > before;
    }, 20000)) << "no alert showed";

    ::kill(static_cast<pid_t>(pid), SIGTERM);
    const bool ended = waitFor([&] {
        inst.out.pump();
        return inst.process->state() == QProcess::NotRunning;
    }, 30000);
    inst.out.pump();
    ASSERT_TRUE(ended) << "the application still runs behind an alert";
    EXPECT_EQ(inst.process->exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(inst.out.when("RequireKeyboardSetup sent"));
    // The one open at the signal, and the one the daemon's callback opened during the quit.
    EXPECT_EQ(inst.out.count("Closing a modal window at quit"), 2);
}
