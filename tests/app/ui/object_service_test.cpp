#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include "app/controller/controller_bus_object.hpp"
#include "app/browser/object_service.hpp"
#include "bus_fixture.hpp"
#include "controller_fixture.hpp"

using namespace apptest;

namespace {

const ServiceNames kNames = ServiceNames::forDaemon("com.linkdesk.WendlarkDemon");

QStringList linesOf(QProcess* p) {
    return QString::fromUtf8(p->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// busctl, a client nobody here wrote, against the private bus; run off the main thread so
// the application's object keeps being served.
QString busctl(const PrivateBus& bus, const QStringList& args) {
    QProcess p;
    p.start("busctl", QStringList{"--address=" + bus.address()} + args);
    waitFor([&] { return p.state() == QProcess::NotRunning; }, 20000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

}  // namespace

TEST(ObjectService, NamesFollowTheDaemonIdentifier) {
    EXPECT_EQ(kNames.busName, "com.linkdesk.VuzAdorIduzuz");
    EXPECT_EQ(kNames.fileManagerInterface, "com.linkdesk.ZEMFileManagerDO");
    EXPECT_EQ(kNames.sorvelHandleInterface, "com.linkdesk.SorvelHandleDelegate");
}

TEST(ObjectService, EveryDelegateMemberIsServed) {
    ControllerFixture f;
    ControllerBusObject object(*f.controller, kNames);
    const auto& members = object.members();
    // Both files' members, each with its interface.
    ASSERT_GT(members.size(), 50u);
    EXPECT_EQ(members.at("GetHotkey").interface, kNames.sorvelHandleInterface);
    EXPECT_EQ(members.at("FileManagerDeviceDidRemove").interface, kNames.dirHandleInterface);
    EXPECT_TRUE(members.at("FileManagerEcho").noReply);
    // Progress reports are answered (the daemon paces them by the answers) and acted on in turn.
    for (const char* report : {"FileManagerUploadFilePercentageSession", "FileManagerDownloadFilePercentageSession"}) {
        EXPECT_FALSE(members.at(report).noReply) << report;
        EXPECT_TRUE(members.at(report).paced) << report;
    }
    EXPECT_EQ(members.at("FileManagerConfirmDownloadExistFilesSession").outTypes, (QStringList{"b", "a(uss)"}));
    for (const auto& [name, member] : members) {
        SCOPED_TRACE(name.toStdString());
        const QVariantList zero = ControllerBusObject::defaultAnswer(member);
        ASSERT_EQ(zero.size(), member.outTypes.size());
        for (const QVariant& v : zero) EXPECT_TRUE(v.isValid());
    }
    // The getters answer from the settings.
    f.preference.initSettings();
    EXPECT_EQ(object.answer("GetHotkey", {})->front().toString(), "524288+115:1");
    EXPECT_EQ(object.answer("GetKey", {"524288+115:1"})->front().toUInt(), 115u);
    EXPECT_EQ(object.answer("GetKeyString", {QVariant::fromValue<ushort>(115)})->front().toString(), "s");
    const auto mods = *object.answer("GetModifierStringAndcap", {QVariant::fromValue<qulonglong>(0x30000)});
    EXPECT_EQ(mods[0].toString(), "Shift+");
    EXPECT_TRUE(mods[1].toBool());
    EXPECT_FALSE(object.answer("FileManagerConfirmUploadExistFilesSession", {}));  // not built here: "no delegate"
}

TEST(ObjectService, SettingsAnnouncedWhileTheDaemonReadsThemBack) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    QProcess* daemon = bus.start(FAKE_DAEMON_PATH, {});
    ASSERT_TRUE(bus.waitForName(kNames.busName));
    DBusFileManagerConnector connector(bus.bus(), kNames);
    ControllerFixture f("", &connector);
    ControllerBusObject object(*f.controller, kNames);
    ASSERT_TRUE(object.registerOn(bus.bus()));
    f.controller->loadSettings();

    QElapsedTimer t;
    t.start();
    f.controller->deferredInitialAfterAwakingFromNib();
    const qint64 elapsed = t.elapsed();
    ASSERT_TRUE(waitFor([&] { return daemon->canReadLine() || daemon->bytesAvailable() > 0; }));
    waitFor([&] { return false; }, 300);  // the echo's call-back and the oneway login arrive
    const QStringList lines = linesOf(daemon);
    QStringList codes;
    for (const QString& l : lines)
        if (l.startsWith("code ")) codes << l;
    EXPECT_EQ(codes, (QStringList{"code 6 hotkey 524288+115:1", "code 17 hotkey 524288+115:1", "code 4 hotkey 524288+115:1",
                                  "code 3 hotkey 524288+115:1", "code 8 hotkey 524288+115:1", "code 7 hotkey 524288+115:1"}));
    EXPECT_TRUE(lines.contains("SetSorvelHandleDelegate /MainController"));
    EXPECT_TRUE(lines.contains("LoginToRemoteWithName"));
    EXPECT_LT(elapsed, 5000);  // nested calls were served, no call ran into its timeout
}

TEST(ObjectService, ARealClientSeesAndCallsTheApplicationObject) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    ControllerFixture f;
    f.preference.initSettings();
    ControllerBusObject object(*f.controller, kNames);
    ASSERT_TRUE(object.registerOn(bus.bus()));
    const QString me = bus.bus().baseService();
    const QString introspection = busctl(bus, {"introspect", me, "/MainController"});
    EXPECT_TRUE(introspection.contains(".GetHotkey")) << introspection.toStdString();
    EXPECT_TRUE(introspection.contains(".FileManagerDeviceDidRemove"));
    EXPECT_EQ(busctl(bus, {"call", me, "/MainController", kNames.sorvelHandleInterface, "GetHotkey"}),
              "s \"524288+115:1\"");
    EXPECT_EQ(busctl(bus, {"call", me, "/MainController", kNames.dirHandleInterface,
                           "FileManagerConfirmDownloadExistFilesSession", "a(uss)u", "0", "7"}),
              "ba(uss) false 0");
}

TEST(ObjectService, DaemonKilledMidCallGivesDefaultsNotAHang) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    bus.start(FAKE_DAEMON_PATH, {"--die-on", "IsConnected"});
    ASSERT_TRUE(bus.waitForName(kNames.busName));
    DBusFileManagerConnector connector(bus.bus(), kNames);
    auto proxy = connector.connect();
    ASSERT_TRUE(proxy);
    EXPECT_TRUE(proxy->isDeviceIn());
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(proxy->isConnected());
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(proxy->remoteLoginName(), "");
    EXPECT_EQ(proxy->remoteOSVersion(), 0);
    EXPECT_FALSE(connector.connect());  // the name is gone: no proxy
}

// A desktop that holds the application lets thousands of one-way callbacks queue up; each
// one asks the daemon something. Every wait serves the next queued callback, which waits in
// its turn: the nesting must stay bounded (it once grew with the queue until the stack ran
// out), and every callback is still served, in order.
TEST(ObjectService, QueuedCallbacksThatEachCallTheDaemonNestBoundedly) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    bus.start(FAKE_DAEMON_PATH, {});
    ASSERT_TRUE(bus.waitForName(kNames.busName));
    ControllerFixture f;
    ControllerBusObject object(*f.controller, kNames);
    ASSERT_TRUE(object.registerOn(bus.bus()));
    int served = 0, active = 0, deepest = 0;
    bool inOrder = true;
    object.setExtraAnswer([&](const QString& m, const QVariantList& a) -> std::optional<QVariantList> {
        if (m != "FileManagerDownloadFilePercentageSession") return std::nullopt;
        inOrder = inOrder && a.value(2).toInt() == served;
        ++served;
        deepest = std::max(deepest, ++active);
        QDBusMessage ask = QDBusMessage::createMethodCall(kNames.busName, kNames.rootPath, kNames.fileManagerInterface,
                                                          "IsConnected");
        const QDBusMessage reply = callServingIncoming(bus.bus(), ask, 10000);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
        --active;
        return QVariantList{};
    });

    constexpr int kCallbacks = 4000;
    QDBusConnection sender = QDBusConnection::connectToBus(bus.address(), "queued-callbacks-sender");
    ASSERT_TRUE(sender.isConnected());
    for (int i = 0; i < kCallbacks; ++i) {
        QDBusMessage m = QDBusMessage::createMethodCall(bus.bus().baseService(), kNames.controllerPath,
                                                        kNames.dirHandleInterface,
                                                        "FileManagerDownloadFilePercentageSession");
        m.setArguments({QStringLiteral("/peer/folder/file-%1").arg(i), 0.5, uint(i)});
        m.setAutoStartService(false);
        ASSERT_TRUE(sender.send(m));
    }
    // All of them are in before the application serves the first.
    QThread::msleep(500);
    EXPECT_TRUE(waitFor([&] { return served == kCallbacks; }, 120000)) << served << " served";
    EXPECT_TRUE(inOrder);
    // The callbacks on the stack at once: one per serving wait, and the one that waits
    // without serving.
    EXPECT_LE(deepest, kMaxServingWaits + 1);
    QDBusConnection::disconnectFromBus("queued-callbacks-sender");
}

TEST(ObjectService, AliveAnnouncementReachesTheWatchdog) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    std::vector<std::optional<bool>> seen;
    DaemonAliveListener listener(bus.bus(), kNames, [&](std::optional<bool> access) { seen.push_back(access); });
    ASSERT_TRUE(listener.listening());
    bus.start(FAKE_DAEMON_PATH, {});
    ASSERT_TRUE(waitFor([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.front(), std::optional<bool>(true));
}

TEST(ObjectService, UpdateNoticesCarryTheSendersProcessAndOnlyThisProgramsObject) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    struct Heard {
        std::string name;
        std::optional<std::string> file;
        pid_t sender;
    };
    std::vector<Heard> heard;
    UpdateNoticeListener listener(bus.bus(), kNames, "MacSorvel",
                                  [&](const std::string& name, const std::optional<std::string>& file, pid_t sender) {
                                      heard.push_back({name, file, sender});
                                  });
    ASSERT_TRUE(listener.listening());
    auto send = [&](const QStringList& args) {
        QProcess* p = bus.start(FAKE_DAEMON_PATH, QStringList{"--notice"} + args);
        EXPECT_TRUE(waitFor([&] { return p->canReadLine(); }));
        return static_cast<pid_t>(p->processId());
    };
    // Another program's notice and a name that is no update notice are not heard; they are
    // sent first, so the last notice heard shows they were passed over.
    send({"Skylift_End", "OtherApp", "/tmp/other.pkg"});
    send({"Skylift_Begin", "MacSorvel", "/tmp/other.pkg"});
    const pid_t tool = send({"Skylift_End", "MacSorvel", "/tmp/update.pkg"});
    ASSERT_TRUE(waitFor([&] { return !heard.empty(); }));
    const pid_t second = send({"Skylift_Failed", "MacSorvel"});
    ASSERT_TRUE(waitFor([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard[0].name, "Skylift_End");
    EXPECT_EQ(heard[0].file, std::optional<std::string>("/tmp/update.pkg"));
    EXPECT_EQ(heard[0].sender, tool);
    EXPECT_EQ(heard[1].name, "Skylift_Failed");
    EXPECT_EQ(heard[1].file, std::nullopt);
    EXPECT_EQ(heard[1].sender, second);
}
