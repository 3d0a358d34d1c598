/*
 * Builds a MainController whose outside world is made of fakes held by one fixture. Tests steer it
 * by setting public fields and read the outcome from recorded calls, counters and lists. The
 * fixture writes small application bundles into a temporary folder, fills the controller's
 * dependencies with pointers to its fakes and lambdas over its own fields, and then creates the
 * controller. Hooks in the proxy and the connector let a test run code in the middle of a call, as
 * a daemon calling back would.
 */
#pragma once
// A MainController with every outside part faked: fake clock, fake daemon proxy, recorded
// launches, alerts and quits, a planted bundle.

#include <fstream>
#include <map>

#include "app/controller/main_controller.hpp"
#include "temp_folder.hpp"

namespace apptest {

using namespace macsorvel;

// Answers come straight from the fields and commands are written to the log as text. A command
// does not change the answers: after terminateDemon, isTerminateDemon still returns whatever the
// test has set.
struct FakeProxy final : FileManagerProxy {
    bool deviceIn = true, terminating = false, connected = true, remoteDevOn = true;
    bool didLogin = false, remoteLogin = false, windows = false;
    uint8_t os = 0x10;
    std::string loginName = "peer";
    std::vector<std::string> calls;
    std::vector<int> codes;
    std::function<void()> duringNotify;  // the daemon reads settings back before it answers

    void echo(const std::string& t) override { calls.push_back("echo:" + t); }
    bool isDeviceIn() override { return deviceIn; }
    bool isTerminateDemon() override { return terminating; }
    void notifySettingDidChange(int code) override {
        // Recorded before the hook runs, so code in the hook already finds this notice in the
        // list.
        codes.push_back(code);
        if (duringNotify) duringNotify();
    }
    bool isConnected() override { return connected; }
    bool isRemoteDevOn() override { return remoteDevOn; }
    bool didLoginToRemote() override { return didLogin; }
    bool remoteDidLogin() override { return remoteLogin; }
    // The name is not logged, so a test can tell that a login was asked for but not under which
    // name.
    void loginToRemoteWithName(const std::string&) override { calls.push_back("login"); }
    bool remoteIsWindows() override { return windows; }
    uint8_t remoteOSVersion() override { return os; }
    std::string remoteLoginName() override { return loginName; }
    void setHotkeyToSwitchOnly(bool on) override { calls.push_back(on ? "hotkeyOnly:1" : "hotkeyOnly:0"); }
    void resendLastReceivedSwitchToRemoteCmd(int d) override { calls.push_back("resend:" + std::to_string(d)); }
    void terminateDemon() override { calls.push_back("terminateDemon"); }
    // The peer's standard folders; nullopt: not known.
    std::optional<std::string> desktop, documents, music, pictures;
    std::function<void()> duringPathQuery;  // a report served while the daemon is asked
    std::optional<std::string> remoteDesktopPath() override {
        // The hook runs before the field is read, so a path it sets is the one returned by this
        // same call.
        if (duringPathQuery) duringPathQuery();
        return desktop;
    }
    std::optional<std::string> remoteDocumentPath() override { return documents; }
    std::optional<std::string> remoteMusicPath() override { return music; }
    std::optional<std::string> remotePicturePath() override { return pictures; }
    std::vector<std::pair<std::string, std::string>> fetches;  // (path, callback object path)
    // Every request is accepted and only noted down. The listing has to be delivered by the test,
    // using the callback path kept here.
    bool fetchRemoteDirectoryContentsAtPath(const std::string& path, const std::string& delegatePath) override {
        fetches.emplace_back(path, delegatePath);
        return true;
    }
    bool switchToRemote = false;
    bool isSwitchToRemote() override { return switchToRemote; }
    // Logged as the direction argument, a colon before it and spaces between the rest: 1, 0, 20,
    // 300, 400 gives "switchToRemote:1 0 20 300 400". The switchToRemote flag stays as it was.
    void sendSwitchToRemoteCmd(int d, int x, int y, int w, int h) override {
        calls.push_back("switchToRemote:" + std::to_string(d) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                        std::to_string(w) + " " + std::to_string(h));
    }
};

// Hands out the same proxy on each connect, so what a test sets on it and the calls it has logged
// carry over a reconnect.
struct FakeConnector final : FileManagerConnector {
    std::shared_ptr<FakeProxy> proxy = std::make_shared<FakeProxy>();
    bool registered = true;
    int connects = 0;
    std::function<void()> duringConnect;  // the daemon calls back while the delegates are set
    std::shared_ptr<FileManagerProxy> connect() override {
        ++connects;
        // The count is raised first and the hook is tied to the first connect, so a hook that
        // leads to another connect does not run itself again.
        if (duringConnect && connects == 1) duringConnect();
        // Read after the hook, which may therefore decide whether this connect succeeds. A null
        // result stands for a daemon that is not registered.
        return registered ? proxy : nullptr;
    }
};

// Keeps the handler so that a test can call it to announce a power event, and tracks the inhibitor
// in two ways: held is the present state, while takes counts how often it was taken.
struct FakePower final : PowerSource {
    std::function<void(bool)> handler;
    bool held = false;
    int takes = 0;
    bool start(std::function<void(bool)> h) override {
        handler = std::move(h);
        // Starting takes the inhibitor too, so takes is already 1 after a start and a later
        // renewal makes it 2.
        return takeDelayInhibitor();
    }
    bool takeDelayInhibitor() override {
        ++takes;
        held = true;
        return true;
    }
    void releaseInhibitor() override { held = false; }
    bool holdsInhibitor() const override { return held; }
};

// The stored handler is the test's way to report a change; nothing calls it on its own.
struct FakeScreenSaver final : ScreenSaverSource {
    std::function<void(bool)> handler;
    bool start(std::function<void(bool)> h) override {
        handler = std::move(h);
        return true;
    }
};

// Counts the requests only, so the login items of the machine running the tests stay untouched.
struct NoLogin final : LoginItem {
    int adds = 0, removes = 0;
    void add() override { ++adds; }
    void remove() override { ++removes; }
};

// One flag stands for the daemon, whatever bundle or process id is asked about. A launch sets it,
// and a test clears it to let the daemon die.
struct NoDaemonProcesses final : DaemonProcesses {
    bool running = false;
    int launches = 0;
    bool isRunning(const std::string&) override { return running; }
    std::optional<pid_t> launch(const std::filesystem::path&) override {
        ++launches;
        running = true;
        return 4242;
    }
    // Reports a failed launch and leaves both the counter and the flag alone.
    std::optional<pid_t> launchApplication(const std::filesystem::path&) override { return std::nullopt; }
    void terminate(pid_t) override { running = false; }
    // The daemon the test said died has ended: the watchdog lets go of it.
    bool hasEnded(pid_t) override { return !running; }
};

// Finds nothing until a test fills in the result; the two arguments are ignored.
struct NoVolume final : VolumeFinder {
    std::optional<CableVolume> result;
    std::optional<CableVolume> find(uint32_t, uint32_t) override { return result; }
};

// Writes the body as it is, without escaping, so callers must pass well-formed key and value
// elements. The stream is a temporary that closes at the end of the statement, so the file is
// complete on return.
inline void writePlist(const std::filesystem::path& dir, const std::string& body) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" << body
                                      << "</dict></plist>";
}

// Member order carries the lifetimes: the folder comes first and goes last, and the controller
// comes last, so it is destroyed while the fakes it points to still exist. The lambdas hold this,
// so a fixture must not be copied or moved.
struct ControllerFixture {
    TempFolder dir;
    plat::FakeClock clock;
    Scheduler scheduler{clock};
    plat::UserDefaults defaults{"com.linkdesk.MacSorvel", dir / "config"};
    NoLogin login;
    Preference preference{defaults, login};
    NoVolume volumes;
    NoDaemonProcesses processes;
    FakeConnector connector;
    FakePower power;
    FakeScreenSaver screenSaver;
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> launched;
    std::vector<std::string> alerts;
    int quits = 0;
    // Tests set an entry to true to make that application count as running.
    std::map<std::string, bool> runningBundles;
    std::vector<std::string> killed;
    bool captureAvailable = false;  // the input-capture probe's answer
    std::vector<std::string> keyboardAlerts;
    bool tickDoNotShowAgain = false;
    std::unique_ptr<MainController> controller;

    // The extra text is added to the main bundle's property list. A connector passed in is not
    // owned and must outlive the controller; with null the fixture's own fake is used.
    explicit ControllerFixture(const std::string& extraInfo = "", FileManagerConnector* connectorOverride = nullptr,
                               StringsTable strings = {}) {
        writePlist(dir / "apps/MacSorvel.app",
                   "<key>CFBundleName</key><string>MacSorvel</string>"
                   "<key>CFBundleIdentifier</key><string>com.linkdesk.MacSorvel</string>"
                   "<key>Product Name</key><string>Link Desk</string>"
                   "<key>Bridge window name</key><string>Ferrybox</string>"
                   "<key>Demon Bundle Identifier</key><string>com.linkdesk.WendlarkDemon</string>"
                   "<key>Bridge Menu Enable</key><true/><key>Enable Block Remote WENDLARK</key><true/>"
                   "<key>Check New Update Menu Enable</key><true/><key>Tamrow Menu Enable</key><false/>"
                   "<key>Conn Window Text X</key><integer>30</integer><key>Conn Window Text Width</key><integer>300</integer>"
                   "<key>Conn Window Text Y</key><integer>150</integer><key>Conn Window Text Color</key><integer>1</integer>" +
                       extraInfo);
        writePlist(dir / "apps/MacSorvel.app/PlugIns/WendlarkDemon.app",
                   "<key>CFBundleExecutable</key><string>WendlarkDemon</string>");
        writePlist(dir / "apps/MacSorvel.app/PlugIns/Skylift.app", "<key>CFBundleExecutable</key><string>Skylift</string>");
        writePlist(dir / "apps/MacSorvelShell.app", "<key>CFBundleExecutable</key><string>MacSorvelShell</string>"
                                                    "<key>CFBundleShortVersionString</key><string>2.1.5.7</string>");
        ControllerDeps deps;
        deps.scheduler = &scheduler;
        deps.preference = &preference;
        // The bundle is read from disk here, so the property lists above have to be written first.
        deps.app = *Bundle::open(dir / "apps/MacSorvel.app");
        deps.volumeFinder = &volumes;
        deps.processes = &processes;
        deps.strings = std::move(strings);
        deps.connector = connectorOverride ? connectorOverride : &connector;
        deps.power = &power;
        deps.screenSaver = &screenSaver;
        deps.launch = [this](const std::filesystem::path& exe, const std::vector<std::string>& args) -> std::optional<pid_t> {
            launched.emplace_back(exe, args);
            // The size is taken after the entry is added, so the first launch gets 5001 and the
            // second 5002, which keeps the ids distinct.
            return 5000 + static_cast<pid_t>(launched.size());
        };
        deps.quit = [this] { ++quits; };
        deps.alert = [this](const QString&, const QString& message) { alerts.push_back(message.toStdString()); };
        // Looking up an unknown id adds it with the value false, so applications a test does not
        // mention count as not running.
        deps.findByBundleId = [this](const std::string& id) { return runningBundles[id]; };
        // Read at the time of the call, so a test can change the answer after the controller has
        // been built.
        deps.inputCaptureProbe = [this] { return captureAvailable; };
        deps.killByBundleId = [this](const std::string& id) {
            killed.push_back(id);
            // Clearing the flag makes a later lookup agree with the kill. The returned count is 1
            // even if the application was not marked as running.
            runningBundles[id] = false;
            return 1;
        };
        deps.askKeyboardSetup = [this](const QString& message) {
            keyboardAlerts.push_back(message.toStdString());
            return tickDoNotShowAgain;
        };
        deps.keyboardSetupAssistant = dir / "CoreServices/KeyboardSetupAssistant.app";
        // Placed in the temporary folder, so each fixture starts without a record and leaves none
        // behind.
        deps.cutCopyRecordFile = cutCopyFile();
        // The dependencies are moved away here; from now on tests work through the fixture's
        // fields, which the controller reaches by pointer.
        controller = std::make_unique<MainController>(std::move(deps));
    }

    // Always the proxy of the built-in connector; when another connector was passed in, the
    // controller does not talk to this one.
    FakeProxy& proxy() { return *connector.proxy; }
    QString cutCopyFile() const { return QString::fromStdString((dir / "cut-copy.json").string()); }

    // Start-up to the daemon's first alive notice.
    void startToAlive() {
        // The order is that of a real start: the interface is loaded, launching finishes with the
        // program name as the only argument, the daemon reports in, and the scheduler gets a turn.
        // The watchdog is used only after all of that.
        controller->awakeFromNib();
        controller->applicationDidFinishLaunching({"MacSorvel"});
        controller->deviceIn();
        scheduler.pump();
        controller->watchdog()->daemonIsAlive(true);
    }
};

}  // namespace apptest
