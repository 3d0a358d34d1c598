// The browser window over the object service: listings asked through the daemon's proxy and
// answered at each request's own object path, and the block-status check's round trip.

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/ui/listing_service.hpp"
#include "app/ui/object_service.hpp"
#include "app/ui/transfer_panels.hpp"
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
    EXPECT_FALSE(w.ignoresMouseEvents());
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
