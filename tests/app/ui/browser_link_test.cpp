// The browser window over the object service: listings asked through the daemon's proxy and
// answered at each request's own object path, and the block-status check's round trip.

#include <QDir>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/browser/listing_service.hpp"
#include "app/controller/controller_bus_object.hpp"
#include "app/browser/object_service.hpp"
#include "app/browser/transfer_panels.hpp"
#include "bus_fixture.hpp"
#include "controller_fixture.hpp"

using namespace apptest;

namespace {

const ServiceNames kNames = ServiceNames::forDaemon("com.linkdesk.WendlarkDemon");

QString busctl(const PrivateBus& bus, const QStringList& args) {
    QProcess p;
    p.start("busctl", QStringList{"--address=" + bus.address()} + args);
    waitFor([&] { return p.state() == QProcess::NotRunning; }, 20000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

// The application's two bus objects on a private bus with the fake daemon.
struct LinkedApp {
    PrivateBus bus;
    QProcess* daemon = nullptr;
    std::unique_ptr<DBusFileManagerConnector> connector;
    std::unique_ptr<ControllerFixture> f;
    std::unique_ptr<ControllerBusObject> object;
    std::unique_ptr<ListingCallbackObject> listings;

    explicit LinkedApp(const QStringList& daemonArgs = {}) {
        if (!bus.ok()) return;
        daemon = bus.start(FAKE_DAEMON_PATH, daemonArgs);
        if (!bus.waitForName(kNames.busName)) return;
        connector = std::make_unique<DBusFileManagerConnector>(bus.bus(), kNames);
        f = std::make_unique<ControllerFixture>("", connector.get());
        object = std::make_unique<ControllerBusObject>(*f->controller, kNames);
        listings = std::make_unique<ListingCallbackObject>(
            kNames.dirHandleInterface, [this](ListingResult r) { showListingResult(*f->controller->mainWindow(), std::move(r)); });
        if (!object->registerOn(bus.bus()) || !listings->registerOn(bus.bus())) f.reset();
    }
    bool ok() const { return f != nullptr; }
    BrowserWindow& window() { return *f->controller->mainWindow(); }
};

}  // namespace

TEST(BrowserLink, ListingsComeBackToTheirOwnRequest) {
    LinkedApp app;
    ASSERT_TRUE(app.ok());
    BrowserWindow& w = app.window();
    w.setPath("/peer/docs");
    ASSERT_TRUE(waitFor([&] { return w.listing().rowCount() == 2; }));
    EXPECT_FALSE(w.ignoresMouseEvents());
    EXPECT_EQ(w.listing().filenames(), (QStringList{"notes.txt", "Reports"}));
    const BrowserItem* reports = w.listing().itemAt(1);
    EXPECT_TRUE(reports->isDirectory);
    EXPECT_EQ(reports->fullPath, "/peer/docs/Reports");
    EXPECT_EQ(reports->modificationDate, 1700003600);
    EXPECT_EQ(w.listing().itemAt(0)->size, 1536);
    EXPECT_EQ(w.listing().itemAt(0)->creationDate, 0);  // no date

    // Two quick moves: the first folder's answer comes to a request no longer awaited.
    w.setPath("/peer/a");
    w.setPath("/peer/b");
    ASSERT_TRUE(waitFor([&] { return w.listing().rowCount() == 2; }));
    waitFor([] { return false; }, 200);
    EXPECT_EQ(w.listing().itemAt(0)->fullPath, "/peer/b/notes.txt");

    QSignalSpy failed(&w, &BrowserWindow::listingFailed);
    w.setPath("/peer/missing");
    ASSERT_TRUE(waitFor([&] { return failed.size() == 1; }));
    EXPECT_EQ(failed[0][0].toString(), "ZEMErrorDomain:-43:No such file or directory");
    // The failure takes the browser back to the folder before, listed again.
    EXPECT_TRUE(waitFor([&] { return !w.ignoresMouseEvents() && w.path() == "/peer/b"; })) << w.path().toStdString();
    const QString seen = QString::fromUtf8(app.daemon->readAllStandardOutput());
    EXPECT_TRUE(seen.contains("Fetch /peer/docs /ZEMDirHandleDelegate/listing/")) << seen.toStdString();
}

TEST(BrowserLink, BlockStatusRoundTrip) {
    for (const bool blocked : {false, true}) {
        LinkedApp app(blocked ? QStringList{"--blocked"} : QStringList{});
        ASSERT_TRUE(app.ok());
        app.f->controller->orderFrontMainWindow();
        EXPECT_FALSE(app.window().isVisible());
        if (blocked) {
            ASSERT_TRUE(waitFor([&] { return !app.f->alerts.empty(); })) << "blocked";
            EXPECT_FALSE(app.window().isVisible());
        } else {
            ASSERT_TRUE(waitFor([&] { return app.window().isVisible(); })) << "clear";
            EXPECT_TRUE(app.f->alerts.empty());
        }
        // The answer cancelled the two-second wait: nothing more happens after it.
        app.f->clock.advance(std::chrono::seconds(3));
        app.f->scheduler.pump();
        EXPECT_EQ(app.f->alerts.size(), blocked ? 1u : 0u);
    }
}

// A real client answering a listing: records with an empty name, or a bare name that is no
// plain file name, are left out, and an answer to any other object path is dropped.
TEST(BrowserLink, ListingAnsweredByARealClient) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    BrowserWindow window;
    QString awaited;
    window.setListingFetcher([&](const QString&, const QString& objectPath) {
        awaited = objectPath;
        return true;
    });
    ListingCallbackObject listings(kNames.dirHandleInterface, [&](ListingResult r) { showListingResult(window, std::move(r)); });
    ASSERT_TRUE(listings.registerOn(bus.bus()));
    window.setPath("/srv");
    const QString me = bus.bus().baseService();
    auto answer = [&](const QString& path) {
        return busctl(bus, {"call", me, path, kNames.dirHandleInterface, "FileManagerRemoteDidQueryDirectorySizeWithError",
                            "a(ssutxxx)xs", "5", "/srv/a", "a", "16", "0", "0", "1700000000", "0", "/srv/x", "", "0", "5", "0",
                            "0", "0", "/srv/b", "b", "0", "7", "0", "1700000000", "0", "", "c", "0", "3", "0", "0", "0", "",
                            "..", "16", "0", "0", "0", "0", "1000", ""});
    };
    EXPECT_EQ(answer("/ZEMDirHandleDelegate/listing/999"), "");
    waitFor([] { return false; }, 100);
    EXPECT_EQ(window.listing().rowCount(), 0);
    EXPECT_EQ(answer(awaited), "");
    ASSERT_TRUE(waitFor([&] { return window.listing().rowCount() == 3; }));
    EXPECT_EQ(window.listing().filenames(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(window.listing().itemAt(2)->fullPath, "/srv/c");  // a name alone sits in the listed folder
    const QString introspection = busctl(bus, {"introspect", me, awaited});
    EXPECT_TRUE(introspection.contains(".FileManagerRemoteDidQueryDirectorySizeWithError")) << introspection.toStdString();
}

TEST(BrowserLink, ControllerOpensTheBrowserAfterTheCheckAndClosesItOnLogout) {
    ControllerFixture f;
    BrowserWindow& w = *f.controller->mainWindow();
    // The menu item asks the peer first; without an answer in 2 s the browser stays closed.
    f.controller->menus().bridgeItem->trigger();
    EXPECT_FALSE(w.isVisible());
    f.clock.advance(std::chrono::seconds(2));
    f.scheduler.pump();
    ASSERT_EQ(f.alerts.size(), 1u);
    EXPECT_FALSE(w.isVisible());

    f.controller->menus().bridgeItem->trigger();
    f.controller->fileManagerRemoteReplyBlockBridgeStatus(0);
    ASSERT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), "Ferrybox");

    // A path change waits while a copy's progress shows.
    w.setPath("/peer");
    ProgressPanel progress(TransferStops{});
    progress.show();
    w.setPath("/peer/docs");
    EXPECT_EQ(w.path(), "/peer");
    progress.hide();
    w.setPath("/peer/docs");
    EXPECT_EQ(w.path(), "/peer/docs");

    f.controller->remoteDidLogoutWithName("peer");
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.directoryContents().empty());
}

// The daemon's reports of the peer's places, drives and misc info, sent by a real client:
// the sidebar fills, and the first misc info after login opens the peer's desktop folder.
TEST(BrowserLink, PeerPlacesFromTheBusFillTheSidebarAndOpenTheDesktop) {
    LinkedApp app({"--desktop", "/peer/Desktop", "--documents", "/peer/Documents", "--pictures", "/peer/Pictures"});
    ASSERT_TRUE(app.ok());
    BrowserWindow& w = app.window();
    const QString me = app.bus.bus().baseService();
    auto send = [&](const QStringList& args) {
        return busctl(app.bus, QStringList{"call", me, "/MainController", kNames.dirHandleInterface} + args);
    };
    EXPECT_EQ(send({"FileManagerDidLoginToRemote"}), "");
    ASSERT_TRUE(waitFor([&] { return app.f->controller->autoGoToDefaultPlace(); }));
    EXPECT_EQ(send({"FileManagerDidUpdateDomainFolders"}), "");
    EXPECT_EQ(send({"FileManagerRemoteDidUpdateDrivesInfo", "a(ssy)", "2", "/", "/", "18", "/media/disc", "/media/disc", "20"}),
              "");
    ASSERT_TRUE(waitFor([&] { return w.sidebar()->topLevelItem(0)->childCount() == 2; }));
    ASSERT_TRUE(waitFor([&] { return w.sidebar()->topLevelItem(1)->childCount() == 3; }));
    EXPECT_EQ(w.sidebar()->topLevelItem(1)->child(1)->text(0), "Documents");
    EXPECT_EQ(app.f->controller->volumeInfoForPath("/media/disc/a")->type(), 20);

    EXPECT_EQ(send({"FileManagerDidUpdateRemoteMiscInfo", "a{sv}", "4", "remoteOSVersion", "x", "16", "remoteComputerName",
                    "s", "ann", "desktopBackground", "av", "3", "d", "0.2", "d", "0.4", "d", "0.6", "drivesInfos", "aa{sv}",
                    "1", "2", "letter", "s", "/", "freeSpace", "x", "4096"}),
              "");
    ASSERT_TRUE(waitFor([&] { return w.listing().rowCount() == 2; }));
    EXPECT_EQ(w.path(), "/peer/Desktop");
    EXPECT_EQ(w.listing().itemAt(0)->fullPath, "/peer/Desktop/notes.txt");
    EXPECT_EQ(app.f->controller->freeSpaceOfVolume("/usr"), 4096);
    EXPECT_EQ(w.remoteComputerName(), "Remote Computer: Mac ann");
    EXPECT_EQ(app.f->controller->remoteDesktopImage().pixelColor(1, 1), QColor::fromRgbF(0.2f, 0.4f, 0.6f));

    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    w.resize(820, 420);
    w.show();
    EXPECT_TRUE(w.grab().save(QString(APP_TEST_OUTPUT_DIR) + "/macsorvel-browser-sidebar.png"));
}
