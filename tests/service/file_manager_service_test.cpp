// The daemon's object service on a private bus: a real core behind it (on the in-process
// emulated cable), clients on other connections, a fake application in a process of its
// own, and busctl as a client nobody here wrote.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <climits>
#include <functional>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "../daemon/daemon_core_fixture.hpp"
#include "daemon/bridge/message_bridge.hpp"
#include "daemon/service/file_manager_service.hpp"
#include "daemon/transfers/zem_transfer_manager.hpp"
#include "private_bus.hpp"
#include "service/ZEMFileManagerDO_proxy.h"
#include "service/bus_call.hpp"
#include "service/bus_records.hpp"
#include "service/delegate_adaptors.hpp"
#include "service/service_names.hpp"

namespace zem::service {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// The daemon as a test client sees it: oneway members through the generated proxy,
// synchronous ones sent asynchronously and waited for (bus_call.hpp tells why).
class DaemonProxy final : public sdbus::ProxyInterfaces<com::linkdesk::ZEMFileManagerDO_proxy> {
public:
    DaemonProxy(sdbus::IConnection& c, const std::string& name) : ProxyInterfaces(c, name, kRootPath) { registerProxy(); }
    ~DaemonProxy() { unregisterProxy(); }
    template <class R, class... A>
    R ask(const char* member, const A&... args) {
        return std::get<0>(callAndWait<R>(getProxy(), kFileManagerInterface, member, kPeerOperationTimeout, args...));
    }
    template <class... A>
    void call(const char* member, const A&... args) {
        callAndWait<>(getProxy(), kFileManagerInterface, member, kPeerOperationTimeout, args...);
    }
};

// Records what reaches the keyboard/mouse side, in order; sendKMSettings waits for a release.
class RecordingBridge final : public KeyMouseBridge {
public:
    using KeyMouseBridge::KeyMouseBridge;
    void postUPipeMessageToRemote(const std::string& xml) override { add("upipe " + xml); }
    void postHIDReport(HIDTarget target, std::span<const uint8_t> report) override {
        add("hid " + std::to_string(int(target)) + " " + std::string(report.begin(), report.end()));
    }
    void notifySettingDidChange(int code) override { add("setting " + std::to_string(code)); }
    void sendKMSettings(int, int) override {
        std::unique_lock l(m);
        entered = true;
        cv.notify_all();
        cv.wait_for(l, 30s, [&] { return released; });
    }
    std::vector<std::string> events() {
        std::lock_guard l(m);
        return log;
    }
    void release() {
        std::lock_guard l(m);
        released = true;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> log;
    bool entered = false, released = false;

private:
    void add(std::string e) {
        std::lock_guard l(m);
        log.push_back(std::move(e));
    }
};

// A process started with pipes on stdin and stdout; killed at the end.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        int in[2], out[2];
        if (::pipe(in) || ::pipe(out)) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = ::fdopen(out[0], "r");
    }
    ~Child() {
        kill();
        if (stdout_) std::fclose(stdout_);
    }
    // The next line of output (empty at its end).
    std::string line() {
        char buf[512];
        if (!stdout_ || !std::fgets(buf, sizeof buf, stdout_)) return {};
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (stdin_ >= 0) ::close(stdin_), stdin_ = -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* stdout_ = nullptr;
};

// Listings the served core lets wait at once.
constexpr size_t kServedListings = 4;

class ServedCore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        daemonBus = bus.connect();
        ASSERT_FALSE(requestBusName(*daemonBus, kBusName));
        FileManagerOptions o;
        o.link.discovery = [c = cable] { return std::make_shared<plat::cable::EmulatedCableDiscovery>(c, 0); };
        o.link.center = &center;
        o.link.infoPlist = test::cableInfoPlist();
        o.hostName = "served";
        o.localFiles.syncOnCommit = false;
        o.maxWaitingListings = kServedListings;
        core = std::make_unique<ZEMFileManager>(std::move(o));
        bridge = std::make_shared<RecordingBridge>(*core);
        FileManagerServiceParts parts;
        parts.core = core.get();
        parts.bridge = servedBridge();
        parts.transfers = servedTransfers();
        service = std::make_unique<FileManagerService>(*daemonBus, std::move(parts));
        appBus = bus.connect();
        daemon = std::make_unique<DaemonProxy>(*appBus, kBusName);
    }
    void TearDown() override {
        bridge->release();
        daemon.reset();
        appBus->leaveEventLoop();
        service.reset();
        daemonBus->leaveEventLoop();
        released();
        core.reset();
    }
    // The keyboard/mouse side the service is given, made once the core exists.
    virtual std::shared_ptr<KeyMouseBridge> servedBridge() { return bridge; }
    // The uploads and downloads the service is given, made once the core exists (none here).
    virtual ZEMTransferManager* servedTransfers() { return nullptr; }
    virtual void released() {}
    std::string name() const { return appBus->getUniqueName(); }

    test::PrivateBus bus;
    std::shared_ptr<plat::cable::EmulatedCable> cable = std::make_shared<plat::cable::EmulatedCable>();
    plat::NotificationCenter center;
    std::unique_ptr<sdbus::IConnection> daemonBus, appBus;
    std::unique_ptr<ZEMFileManager> core;
    std::shared_ptr<RecordingBridge> bridge;
    std::unique_ptr<FileManagerService> service;
    std::unique_ptr<DaemonProxy> daemon;
};

TEST_F(ServedCore, BusctlIntrospectsCallsAGetterAndAOnewayMethod) {
    int status = -1;
    const std::string introspection = bus.run(std::string("busctl --user introspect ") + kBusName + " " + kRootPath + " " +
                                                  kFileManagerInterface,
                                              &status);
    ASSERT_EQ(status, 0) << introspection;
    EXPECT_NE(introspection.find(".RemoteOSVersion"), std::string::npos);
    EXPECT_NE(introspection.find("(sxa{sv})"), std::string::npos);
    const std::string call = std::string("busctl --user call ") + kBusName + " " + kRootPath + " " + kFileManagerInterface;
    EXPECT_EQ(bus.run(call + " IsConnected", &status), "b false\n");
    EXPECT_EQ(status, 0);
    bus.run(call + " PostUPipeMessageToRemote s '<QORMSG/>' --expect-reply=no", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(eventually([&] { return bridge->events() == std::vector<std::string>{"upipe <QORMSG/>"}; }));
}

TEST_F(ServedCore, OnewayRequestsArriveWholeAndInOrder) {
    std::vector<std::string> expected;
    const std::vector<uint8_t> report = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};  // zeros inside stay
    for (int i = 0; i < 200; ++i) {
        const std::string xml = "<m n=\"" + std::to_string(i) + "\"/>";
        daemon->PostUPipeMessageToRemote(xml);
        expected.push_back("upipe " + xml);
        if (i % 50 == 0) {
            daemon->PostKeyboardHIDEventToRemote(report);
            expected.push_back("hid 2 " + std::string(report.begin(), report.end()));
        }
    }
    // A report of the wrong length is refused, not cut or padded.
    daemon->PostMouseHIDEventToRemote(std::vector<uint8_t>(13, 1));
    daemon->PostMouseHIDEventToLocal(std::vector<uint8_t>(15, 1));
    daemon->PostUPipeMessageToRemote("last");
    expected.push_back("upipe last");
    ASSERT_TRUE(eventually([&] { return bridge->events().size() >= expected.size(); }));
    EXPECT_EQ(bridge->events(), expected);
}

TEST_F(ServedCore, GettersAndStopsAnswerWhileARequestWaits) {
    std::thread waiting([&] { daemon->call("SendKMSettingsAndDirection", 1, 2); });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard l(bridge->m);
        return bridge->entered;
    }));
    const auto start = std::chrono::steady_clock::now();
    daemon->StopUpload(5);
    daemon->StopDownload();
    daemon->StopRemoveItems();
    EXPECT_FALSE(daemon->ask<bool>("IsConnected"));
    EXPECT_EQ(daemon->ask<uint8_t>("RemoteOSVersion"), 0);
    // A second synchronous request runs beside the waiting one.
    EXPECT_EQ(daemon->ask<std::string>("RemoteLoginName"), "");
    daemon->call("NotifySettingDidChange", 4);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    bridge->release();
    waiting.join();
    EXPECT_EQ(bridge->events(), std::vector<std::string>{"setting 4"});
}

TEST_F(ServedCore, PromisedFileRecordCountMustMatchTheBytes) {
    struct Case {
        size_t bytes;
        int32_t count;
        bool refused;
    } cases[] = {
        {552, 2, true},          // more records claimed than crossed
        {1104, 1, true},         // fewer
        {0, -1, true},           // negative
        {1104, 2, false},        // matches: refused later only for want of transfers
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        try {
            daemon->call("HandleDownloadPromisedFileItemCountLocalPath", std::vector<uint8_t>(c.bytes), c.count,
                          std::string("/tmp"));
            ADD_FAILURE() << "accepted";
        } catch (const sdbus::Error& e) {
            EXPECT_EQ(e.getName() == "org.freedesktop.DBus.Error.InvalidArgs", c.refused) << e.getName();
        }
    }
}

TEST_F(ServedCore, RemoteOperationsWithoutAPeerAnswerTheErrorRecord) {
    const auto [domain, code, info] = static_cast<std::tuple<std::string, int64_t, WireDict>>(
        daemon->ask<WireError>("CreateRemoteDirectoryAtPath", std::string("/x")));
    EXPECT_EQ(domain, kRemoteOperationErrorDomain);
    EXPECT_EQ(code, kDeviceDisconnectedCode);
    EXPECT_EQ(info.at(kLocalizedDescriptionKey).get<std::string>(), "Device disconnected");
}

TEST_F(ServedCore, PathsLongerThanTheSystemAllowsAreRefusedAtOnce) {
    // One byte over the limit (PATH_MAX counts the terminating NUL), and an 8 MB one, in each
    // place a path or a name crosses: refused before any work, naming the length.
    for (const size_t length : {size_t(PATH_MAX), size_t(8) << 20}) {
        const std::string longPath = "/" + std::string(length - 1, 'a');
        const std::vector<WireItem> longItems{toWire(ZEMRemoteFileWrapper::fromPath(longPath, false, false))};
        const std::vector<WireItem> okItems{toWire(ZEMRemoteFileWrapper::fromPath("/x/y", false, false))};
        const std::vector<std::pair<const char*, std::function<void()>>> calls = {
            {"list", [&] { daemon->ask<bool>("FetchRemoteDirectoryContentsAtPathDelegate", longPath, sdbus::ObjectPath("/")); }},
            {"mkdir", [&] { daemon->ask<WireError>("CreateRemoteDirectoryAtPath", longPath); }},
            {"rm file", [&] { daemon->ask<WireError>("RemoveRemoteFileAtPath", longPath); }},
            {"rm folder", [&] { daemon->ask<WireError>("RemoveRemoteDirectoryAtPath", longPath); }},
            {"rename from", [&] { daemon->ask<WireError>("RenameRemotePathToName", longPath, std::string("n")); }},
            {"rename to", [&] { daemon->ask<WireError>("RenameRemotePathToName", std::string("/x/y"), longPath); }},
            {"upload from", [&] { daemon->call("UploadFilesToRemotePath", std::vector<std::string>{"/tmp", longPath}, std::string("/x")); }},
            {"upload to", [&] { daemon->call("UploadFilesToRemotePath", std::vector<std::string>{"/tmp"}, longPath); }},
            {"download from", [&] { daemon->call("DownloadPathsToLocal", longItems, std::string("/tmp")); }},
            {"download to", [&] { daemon->call("DownloadPathsToLocal", okItems, longPath); }},
            {"remove items", [&] { daemon->call("RemoveRemotePaths", longItems); }},
            {"clipboard file", [&] { daemon->call("HandleDownloadClipboardFileTo", longPath, std::string("/tmp")); }},
            {"clipboard folder", [&] { daemon->call("HandleDownloadClipboardFileTo", std::string("/x"), longPath); }},
            {"promised files", [&] {
                 daemon->call("HandleDownloadPromisedFileItemCountLocalPath", std::vector<uint8_t>(), 0, longPath);
             }},
            {"clipboard data", [&] { daemon->call("BuildClipboardFileData", longItems); }},
        };
        for (const auto& [what, call] : calls) {
            SCOPED_TRACE(std::string(what) + " " + std::to_string(length));
            try {
                call();
                ADD_FAILURE() << "accepted";
            } catch (const sdbus::Error& e) {
                EXPECT_EQ(e.getName(), "org.freedesktop.DBus.Error.InvalidArgs");
                EXPECT_EQ(e.getMessage(), "a path of " + std::to_string(length) + " bytes is longer than this system allows (" +
                                              std::to_string(PATH_MAX - 1) + " bytes)");
            }
        }
    }
    // A path at the limit is the core's to answer (here: no peer).
    const std::string atLimit = "/" + std::string(PATH_MAX - 2, 'a');
    const auto [domain, code, info] =
        static_cast<std::tuple<std::string, int64_t, WireDict>>(daemon->ask<WireError>("CreateRemoteDirectoryAtPath", atLimit));
    EXPECT_EQ(code, kDeviceDisconnectedCode);
    EXPECT_TRUE(bridge->events().empty());
}

TEST_F(ServedCore, ListingsPastTheBoundAreRefusedAtOnceWhileOtherCallsGoOn) {
    // A silent peer keeps every listing waiting: the first for its answer, the others for
    // their turn. Of a flood sent without waiting, those past the bound are refused at once.
    test::ScriptedPeer peer(cable, 1);
    ASSERT_TRUE(eventually([&] { return core->isConnected(); }));
    auto floodBus = bus.connect();
    auto proxy = sdbus::createProxy(*floodBus, kBusName, kRootPath);
    proxy->finishRegistration();
    struct Outcomes {
        std::mutex m;
        std::condition_variable cv;
        size_t accepted = 0, refused = 0;
        std::vector<std::string> others;
        size_t all() const { return accepted + refused + others.size(); }
    };
    auto outcomes = std::make_shared<Outcomes>();
    constexpr size_t kFlood = 300;
    for (size_t i = 0; i < kFlood; ++i) {
        auto call = proxy->createMethodCall(kFileManagerInterface, "FetchRemoteDirectoryContentsAtPathDelegate");
        call << "/folder-" + std::to_string(i) << sdbus::ObjectPath("/");
        proxy->callMethod(
            call,
            [outcomes](sdbus::MethodReply&, const sdbus::Error* e) {
                std::lock_guard l(outcomes->m);
                if (!e) ++outcomes->accepted;
                else if (e->getName() == "org.freedesktop.DBus.Error.LimitsExceeded") ++outcomes->refused;
                else outcomes->others.push_back(e->getName() + ": " + e->getMessage());
                outcomes->cv.notify_all();
            },
            static_cast<uint64_t>(kPeerOperationTimeout.count()));
    }
    {
        std::unique_lock l(outcomes->m);
        ASSERT_TRUE(outcomes->cv.wait_for(l, 20s, [&] { return outcomes->all() == kFlood; }));
        EXPECT_EQ(outcomes->accepted, kServedListings);
        EXPECT_EQ(outcomes->refused, kFlood - kServedListings);
        EXPECT_EQ(outcomes->others, std::vector<std::string>{});
    }
    // A client nobody here wrote is refused too, with words a person can act on.
    int status = 0;
    const std::string said = bus.run(std::string("busctl --user call ") + kBusName + " " + kRootPath + " " +
                                         kFileManagerInterface + " FetchRemoteDirectoryContentsAtPathDelegate so /x /",
                                     &status);
    EXPECT_NE(status, 0) << said;
    EXPECT_NE(said.find("too many listings"), std::string::npos) << said;
    // Everyone's other calls are answered meanwhile: held behind the listings, they would run
    // out their call's time and throw, since the listings end only with the unplug below.
    EXPECT_TRUE(daemon->ask<bool>("IsConnected"));
    EXPECT_EQ(daemon->ask<std::string>("RemoteLoginName"), "");
    // The waiting listings end with the link, and their places are free again.
    cable->unplug(0);
    EXPECT_TRUE(eventually([&] {
        try {
            return daemon->ask<bool>("FetchRemoteDirectoryContentsAtPathDelegate", std::string("/after"),
                                     sdbus::ObjectPath("/"));
        } catch (const sdbus::Error&) {
            return false;
        }
    }));
    floodBus->leaveEventLoop();
}

// What reached a recorder, in order, from any thread.
class EventLog {
public:
    void add(std::string e) {
        std::lock_guard l(m_);
        seen_.push_back(std::move(e));
    }
    std::vector<std::string> get() const {
        std::lock_guard l(m_);
        return seen_;
    }
    size_t count(const std::string& what) const {
        auto all = get();
        return size_t(std::count(all.begin(), all.end(), what));
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> seen_;
};

// Records echoes, to tell which client a callback reached.
class EchoRecorder final : public DirHandleCallbacks {
public:
    void fileManagerEcho(const std::string& text) override {
        std::lock_guard l(m);
        texts.push_back(text);
    }
    std::vector<std::string> get() {
        std::lock_guard l(m);
        return texts;
    }
    std::mutex m;
    std::vector<std::string> texts;
};

TEST_F(ServedCore, CallbacksGoOnlyToTheClientThatHandedOverThePath) {
    auto otherBus = bus.connect();
    auto mine = std::make_shared<EchoRecorder>(), theirs = std::make_shared<EchoRecorder>();
    DirHandleDelegateObject a(*appBus, kMainControllerPath, mine);
    DirHandleDelegateObject b(*otherBus, kMainControllerPath, theirs);
    daemon->EchoSender("hello", sdbus::ObjectPath(kMainControllerPath));
    daemon->EchoSender("nobody", sdbus::ObjectPath("/"));
    ASSERT_TRUE(eventually([&] { return mine->get().size() == 1; }));
    EXPECT_EQ(mine->get(), std::vector<std::string>{"hello"});
    EXPECT_TRUE(theirs->get().empty());
    otherBus->leaveEventLoop();
}

TEST_F(ServedCore, AClientLeavingTheBusDropsItsDelegates) {
    auto leaving = bus.connect();
    const std::string leavingName = leaving->getUniqueName();
    {
        DirHandleDelegateObject exported(*leaving, kMainControllerPath, std::make_shared<EchoRecorder>());
        DaemonProxy proxy(*leaving, kBusName);
        proxy.call("SetDirHandleDelegate", sdbus::ObjectPath(kMainControllerPath));
    }
    auto held = service->dirHandleDelegateOf(leavingName);
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->gone());
    leaving->leaveEventLoop();
    leaving.reset();
    EXPECT_TRUE(eventually([&] { return !service->dirHandleDelegate() && !service->dirHandleDelegateOf(leavingName); }));
    EXPECT_TRUE(held->gone());
    // The core still holds it: its callbacks now go nowhere, at once.
    const auto start = std::chrono::steady_clock::now();
    held->fileManagerRemoteDevPlugin();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(ServedCore, TheApplicationKilledDuringAConfirmationCancelsAtOnce) {
    Child app({FAKE_APPLICATION, bus.address(), "block-confirm"});
    const std::string line = app.line();
    ASSERT_EQ(line.rfind("name ", 0), 0u) << line;
    BusDirHandleDelegate delegate(*daemonBus, line.substr(5), kMainControllerPath);
    std::optional<std::optional<std::vector<uint32_t>>> answer;
    std::thread asking([&] { answer = delegate.confirmUploadExistFiles({{1, "/a", "/b"}}, 9); });
    ASSERT_EQ(app.line(), "confirming");
    const auto killed = std::chrono::steady_clock::now();
    app.kill();
    asking.join();
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 5s);  // the question's own bound is an hour
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::nullopt);  // cancel
}

TEST_F(ServedCore, AFrozenApplicationTimesOutAndTheCallingThreadGoesOn) {
    Child app({FAKE_APPLICATION, bus.address(), "freeze"});
    const std::string line = app.line();
    ASSERT_EQ(line.rfind("name ", 0), 0u) << line;
    BusSorvelHandleDelegate delegate(*daemonBus, line.substr(5), kMainControllerPath);
    for (int i = 0; i < 2; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(delegate.onHotkeySwitch(1), 0);  // as with no delegate
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 900ms);
        EXPECT_LT(took, 10s);
    }
}

TEST_F(ServedCore, ASecondDaemonCannotTakeTheName) {
    auto second = bus.connect();
    EXPECT_TRUE(requestBusName(*second, kBusName).has_value());
    second->leaveEventLoop();
}

TEST_F(ServedCore, SettingTheDelegateWithThePeerPluggedServesTheNestedCall) {
    // The far end plugged: setting the first delegate reports the plug-in, and the fake
    // application answers it by calling the daemon back before it returns.
    test::ScriptedPeer peer(cable, 1);
    ASSERT_TRUE(eventually([&] { return core->isRemoteDevOn(); }));
    Child app({FAKE_APPLICATION, bus.address(), "reenter"});
    ASSERT_EQ(app.line().rfind("name ", 0), 0u);
    const std::string result = app.line();
    int ms = -1, nested = -1;
    ASSERT_EQ(std::sscanf(result.c_str(), "set %d nested %d", &ms, &nested), 2) << result;
    EXPECT_EQ(nested, 1);
    EXPECT_LT(ms, 5000);  // far inside the 10 s bound of either call
    EXPECT_EQ(bridge->events(), std::vector<std::string>{"setting 2"});
}

// Writes down which callbacks reach one client, in order.
class CallbackLog final : public DirHandleCallbacks, public EventLog {
public:
    void fileManagerRemoteDevPlugin() override { add("plugged"); }
    void fileManagerRemoteDevUnplug() override { add("unplugged"); }
    void fileManagerMultipleUploaWillStart() override { add("upload starts"); }
    void fileManagerMultipleUploadDidFinish() override { add("upload ends"); }
    void fileManagerStartDownload() override { add("download starts"); }
    void fileManagerFinishDownload(const std::vector<FoldedError>&) override { add("download ends"); }
    void fileManagerFinishRemoveRemoteItems(const std::optional<FoldedError>& error) override {
        add(error ? "removal ends, code " + std::to_string(error->code) : std::string("removal ends"));
    }
};

// The service with uploads and downloads: copies that end at once for want of a peer are
// enough to see whom they report to.
class ServedTransfers : public ServedCore {
protected:
    ZEMTransferManager* servedTransfers() override {
        TransferOptions o;
        o.isDownloadInProgress = [this] { return applicationCopying.load(); };
        return transfers = &installTransferManager(*core, o);
    }
    // Asks busctl, a client that registers no delegate, for an upload.
    void busctlUpload(const std::string& local) {
        int status = -1;
        bus.run(std::string("busctl --user call ") + kBusName + " " + kRootPath + " " + kFileManagerInterface +
                    " UploadFilesToRemotePath ass 1 " + local + " /x",
                &status);
        ASSERT_EQ(status, 0);
    }
    ZEMTransferManager* transfers = nullptr;
    // What the application answers when a download asks whether it is copying.
    std::atomic<bool> applicationCopying{false};
};

TEST_F(ServedTransfers, ADownloadThatDoesNotStartIsAnErrorOfTheRequest) {
    // While the application copies, a download asked for beside it does not start: its
    // client is told so at once instead of waiting for reports that never come.
    auto client = std::make_shared<CallbackLog>();
    DirHandleDelegateObject object(*appBus, kMainControllerPath, client);
    daemon->call("SetDirHandleDelegate", sdbus::ObjectPath(kMainControllerPath));
    applicationCopying = true;
    const std::vector<WireItem> items{toWire(ZEMRemoteFileWrapper::fromPath("/x/..", false, false))};
    try {
        daemon->call("DownloadPathsToLocal", items, std::string("/tmp"));
        ADD_FAILURE() << "accepted";
    } catch (const sdbus::Error& e) {
        EXPECT_EQ(e.getName(), kRequestFailedError);
        EXPECT_EQ(e.getMessage(), "the application is copying files: the download did not start");
    }
    applicationCopying = false;
    daemon->call("DownloadPathsToLocal", items, std::string("/tmp"));
    ASSERT_TRUE(eventually([&] { return client->count("download ends") == 1; }));
    EXPECT_EQ(client->count("download starts"), 1u);
}

TEST_F(ServedTransfers, AClientBesideTheApplicationGetsItsOwnCopiesAndTakesNothingAway) {
    // The application (both delegates) registers first, then a command-line client beside it.
    auto app = std::make_shared<CallbackLog>(), ctl = std::make_shared<CallbackLog>();
    DirHandleDelegateObject appObject(*appBus, kMainControllerPath, app);
    daemon->call("SetSorvelHandleDelegate", sdbus::ObjectPath(kMainControllerPath));
    daemon->call("SetDirHandleDelegate", sdbus::ObjectPath(kMainControllerPath));
    // The far end comes up on its own time: the client below registers once it is known
    // plugged in, so it must learn that from its registration alone.
    ASSERT_TRUE(eventually([&] { return app->count("plugged") == 1; }));
    auto ctlBus = bus.connect();
    const std::string ctlName = ctlBus->getUniqueName();
    auto ctlObject = std::make_unique<DirHandleDelegateObject>(*ctlBus, kMainControllerPath, ctl);
    auto ctlDaemon = std::make_unique<DaemonProxy>(*ctlBus, kBusName);
    ctlDaemon->call("SetDirHandleDelegate", sdbus::ObjectPath(kMainControllerPath));

    // Each one's copy reports to it alone; one started by a client that gave no delegate
    // (busctl) reports to the application.
    ::TestDir dir;
    const std::string local = (dir.path() / "a.txt").string();
    std::ofstream(local) << "a";
    // A name no file here may have: the download refuses it and ends at once.
    ctlDaemon->call("DownloadPathsToLocal", std::vector<WireItem>{toWire(ZEMRemoteFileWrapper::fromPath("/x/..", false, false))},
                    dir.path().string());
    ASSERT_TRUE(eventually([&] { return ctl->count("download ends") == 1; }));
    daemon->call("UploadFilesToRemotePath", std::vector<std::string>{local}, std::string("/x"));
    ASSERT_TRUE(eventually([&] { return app->count("upload ends") == 1; }));
    busctlUpload(local);
    ASSERT_TRUE(eventually([&] { return app->count("upload ends") == 2; }));
    // Each learnt as it registered that the far end is plugged in.
    EXPECT_EQ(ctl->get(), (std::vector<std::string>{"plugged", "download starts", "download ends"}));

    // The client leaves the bus: the application still hears of the link, and the next
    // client to register learns at once that the far end is plugged in.
    ctlDaemon.reset();
    ctlObject.reset();
    ctlBus->leaveEventLoop();
    ctlBus.reset();
    ASSERT_TRUE(eventually([&] { return !service->dirHandleDelegateOf(ctlName); }));
    cable->unplug(1);
    ASSERT_TRUE(eventually([&] { return app->count("unplugged") == 1; }));
    cable->plug(1);
    ASSERT_TRUE(eventually([&] { return app->count("plugged") == 2; }));
    EXPECT_EQ(ctl->count("unplugged"), 0u);
    auto laterBus = bus.connect();
    auto later = std::make_shared<CallbackLog>();
    DirHandleDelegateObject laterObject(*laterBus, kMainControllerPath, later);
    DaemonProxy laterDaemon(*laterBus, kBusName);
    laterDaemon.call("SetDirHandleDelegate", sdbus::ObjectPath(kMainControllerPath));
    EXPECT_TRUE(eventually([&] { return later->count("plugged") == 1; }));
    EXPECT_EQ(app->get(), (std::vector<std::string>{"plugged", "upload starts", "upload ends", "upload starts",
                                                    "upload ends", "unplugged", "plugged"}));
    laterBus->leaveEventLoop();
}

TEST_F(ServedTransfers, ACopyWithoutADelegateGoesToTheApplicationNeverToAnotherClient) {
    ::TestDir dir;
    const std::string local = (dir.path() / "a.txt").string();
    std::ofstream(local) << "a";
    // A command-line client registers first; no application runs.
    auto ctlBus = bus.connect();
    auto ctl = std::make_shared<CallbackLog>();
    DirHandleDelegateObject ctlObject(*ctlBus, kMainControllerPath, ctl);
    DaemonProxy ctlDaemon(*ctlBus, kBusName);
    ctlDaemon.call("SetDirHandleDelegate", sdbus::ObjectPath(kMainControllerPath));
    // busctl's copy has nobody to answer to: it runs and ends untold.
    busctlUpload(local);
    ASSERT_TRUE(transfers->waitUntilIdle(10s));
    // Now the application registers: busctl's next copy is the application's to hear of.
    auto app = std::make_shared<CallbackLog>();
    DirHandleDelegateObject appObject(*appBus, kMainControllerPath, app);
    daemon->call("SetSorvelHandleDelegate", sdbus::ObjectPath(kMainControllerPath));
    daemon->call("SetDirHandleDelegate", sdbus::ObjectPath(kMainControllerPath));
    busctlUpload(local);
    ASSERT_TRUE(eventually([&] { return app->count("upload ends") == 1; }));
    EXPECT_EQ(app->count("upload starts"), 1u);
    ASSERT_TRUE(transfers->waitUntilIdle(10s));
    EXPECT_EQ(ctl->count("upload starts") + ctl->count("upload ends"), 0u);
    ctlBus->leaveEventLoop();
}

TEST_F(ServedCore, ARemovalReportsOnlyToTheClientThatAskedForIt) {
    // The application (both delegates) and a command-line client beside it. With no peer a
    // removal ends at once with the lost link's error: enough to see whom it reports to.
    auto app = std::make_shared<CallbackLog>(), ctl = std::make_shared<CallbackLog>();
    DirHandleDelegateObject appObject(*appBus, kMainControllerPath, app);
    daemon->call("SetSorvelHandleDelegate", sdbus::ObjectPath(kMainControllerPath));
    daemon->call("SetDirHandleDelegate", sdbus::ObjectPath(kMainControllerPath));
    auto ctlBus = bus.connect();
    DirHandleDelegateObject ctlObject(*ctlBus, kMainControllerPath, ctl);
    DaemonProxy ctlDaemon(*ctlBus, kBusName);
    ctlDaemon.call("SetDirHandleDelegate", sdbus::ObjectPath(kMainControllerPath));
    const std::vector<WireItem> items{toWire(ZEMRemoteFileWrapper::fromPath("/x/a", false, false))};
    const std::string ends = "removal ends, code " + std::to_string(kDeviceDisconnectedCode);

    ctlDaemon.call("RemoveRemotePaths", items);
    ASSERT_TRUE(eventually([&] { return ctl->count(ends) == 1; }));
    daemon->call("RemoveRemotePaths", items);
    ASSERT_TRUE(eventually([&] { return app->count(ends) == 1; }));
    // busctl registers no delegate: its removal is the application's to hear of.
    int status = -1;
    bus.run(std::string("busctl --user call ") + kBusName + " " + kRootPath + " " + kFileManagerInterface +
                " RemoveRemotePaths 'a(ssutxxx)' 1 /x/a a 0 0 0 0 0",
            &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(eventually([&] { return app->count(ends) == 2; }));
    // The client asks once more: the daemon's callbacks reach it in the order they were sent,
    // so an end of the application's removals sent to it too would be here before this one.
    ctlDaemon.call("RemoveRemotePaths", items);
    ASSERT_TRUE(eventually([&] { return ctl->count(ends) >= 2; }));
    EXPECT_EQ(ctl->count(ends), 2u);
    EXPECT_EQ(app->count(ends), 2u);
    ctlBus->leaveEventLoop();
}

// The application's keyboard/mouse side, recorded.
class SorvelRecorder final : public SorvelHandleCallbacks, public EventLog {
public:
    void updateState(int state) override { add("state " + std::to_string(state)); }
    int onHotkeySwitch(uint8_t flag) override {
        add("hotkey " + std::to_string(flag));
        return 3;
    }
    void requireKeyboardSetup() override { add("keyboard setup"); }
    void receiveSwitchToRemoteXML(int direction) override { add("switched from " + std::to_string(direction)); }
};

TEST_F(ServedCore, UpdateStateOverTheBusTakesTheDockStateMappingAndItsSettingCode) {
    auto app = std::make_shared<SorvelRecorder>();
    SorvelHandleDelegateObject exported(*appBus, kMainControllerPath, app);
    daemon->call("SetSorvelHandleDelegate", sdbus::ObjectPath(kMainControllerPath));
    test::LogLines logs;
    const std::string call = std::string("busctl --user call ") + kBusName + " " + kRootPath + " " + kFileManagerInterface;
    int status = -1;
    // No cable end: remote control off shows as 5 on the Dock icon.
    for (const char* state : {"0", "1", "7"}) {
        bus.run(call + " UpdateState i " + state, &status);
        EXPECT_EQ(status, 0) << state;
    }
    EXPECT_EQ(bus.run(call + " OnHotkeySwitch y 4", &status), "i 3\n");
    bus.run(call + " RequireKeyboardSetup", &status);
    // The keyboard setup request is oneway on the application's side.
    EXPECT_TRUE(eventually([&] { return app->get().size() == 5; }));
    EXPECT_EQ(app->get(), (std::vector<std::string>{"state 5", "state 1", "state 7", "hotkey 4", "keyboard setup"}));
    EXPECT_EQ(bridge->events(), (std::vector<std::string>{"setting 15", "setting 14"}));
    EXPECT_EQ(logs.count("ZEMFileManager onHotkeySwitch"), 1u);
    EXPECT_EQ(logs.count("requireKeyboardSetup"), 1u);
}

// The daemon's own bridge behind the service, as the daemon program wires it: the members
// that pass through to the application reach it once, whether the application calls them
// over the bus or the keyboard/mouse library asks the bridge.
class ServedMessageBridge : public ServedCore {
protected:
    std::shared_ptr<KeyMouseBridge> servedBridge() override {
        MessageBridgeOptions o;
        o.library = &library;
        o.sorvelDelegate = [this]() -> std::shared_ptr<SorvelHandleCallbacks> {
            return service ? service->sorvelHandleDelegate() : nullptr;
        };
        o.sendToPeer = [](const std::string&) {};
        messageBridge = std::make_shared<MessageBridge>(*core, std::move(o));
        return messageBridge;
    }
    void released() override { messageBridge.reset(); }
    km::KMLibrary library;
    std::shared_ptr<MessageBridge> messageBridge;
};

TEST_F(ServedMessageBridge, EachPassThroughReachesTheApplicationOnce) {
    auto app = std::make_shared<SorvelRecorder>();
    SorvelHandleDelegateObject exported(*appBus, kMainControllerPath, app);
    daemon->call("SetSorvelHandleDelegate", sdbus::ObjectPath(kMainControllerPath));
    const std::string call = std::string("busctl --user call ") + kBusName + " " + kRootPath + " " + kFileManagerInterface;
    int status = -1;
    bus.run(call + " ReceiveSwitchToRemoteXML i 2", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(daemon->ask<int32_t>("RemoteSwitchToLocalDirection"), 2);
    bus.run(call + " UpdateState i 1", &status);
    EXPECT_EQ(bus.run(call + " OnHotkeySwitch y 4", &status), "i 3\n");
    bus.run(call + " RequireKeyboardSetup", &status);
    const std::vector<std::string> overTheBus{"switched from 2", "state 1", "hotkey 4", "keyboard setup"};
    ASSERT_TRUE(eventually([&] { return app->get().size() >= overTheBus.size(); }));

    // The library's delegate calls, on the same bridge.
    km::KMDelegate& library = *messageBridge;
    library.receiveSwitchToRemoteXML(3);
    library.updateState(7);
    EXPECT_EQ(library.onHotkeySwitch(1), std::optional<int>(3));
    library.requireKeyboardSetup();
    auto all = overTheBus;
    for (const char* e : {"switched from 3", "state 7", "hotkey 1", "keyboard setup"}) all.push_back(e);
    ASSERT_TRUE(eventually([&] { return app->get().size() >= all.size(); }));
    // Nothing late: a second copy of any of them would arrive within this wait.
    daemon->ask<int32_t>("RemoteSwitchToLocalDirection");
    EXPECT_EQ(app->get(), all);
    EXPECT_EQ(daemon->ask<int32_t>("RemoteSwitchToLocalDirection"), 3);
}

}  // namespace
}  // namespace zem::service
