// The browser window against a real daemon: lists a folder of the peer through the daemon's
// object service, opens a sub-folder, goes back, and prints what the window shows, one
// "item NAME folder" or "item NAME file SIZE" line per row. Saves the window as PNG.
//
//   browser_probe PEER_FOLDER SUBFOLDER_NAME OUT.png
// Exit status 0 when both listings arrived.

#include <QApplication>
#include <QDBusConnection>

#include <cstdio>
#include <cstdlib>

#include "app/browser/browser_window.hpp"
#include "app/browser/listing_service.hpp"
#include "app/browser/object_service.hpp"
#include "bus_fixture.hpp"

using namespace macsorvel;
using apptest::waitFor;

namespace {

// Flushes at the end because output to a pipe is buffered in blocks, and a reader would otherwise
// see nothing until the program exits.
void print(const BrowserWindow& w, const char* heading) {
    std::printf("%s %s\n", heading, w.path().toUtf8().constData());
    for (const BrowserItem& i : w.directoryContents()) {
        if (i.isDirectory) std::printf("item %s folder\n", i.filename.toUtf8().constData());
        else std::printf("item %s file %lld\n", i.filename.toUtf8().constData(), static_cast<long long>(i.size));
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt picks its platform plugin while this object is built, so the variable has to be set
    // before it. No display is needed then.
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: browser_probe PEER_FOLDER SUBFOLDER_NAME OUT.png\n");
        return 2;
    }
    const QString folder = QString::fromUtf8(argv[1]);
    const QString sub = QString::fromUtf8(argv[2]);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const ServiceNames names = ServiceNames::forDaemon("com.linkdesk.WendlarkDemon");
    DBusFileManagerProxy proxy(bus, names);
    BrowserWindow window;
    // Listing results arrive here as calls from the bus and go on to the window. The window is
    // declared first, so it outlives the callback that refers to it.
    ListingCallbackObject listings(names.dirHandleInterface, [&](ListingResult r) { showListingResult(window, std::move(r)); });
    // Registered before the first request, or the daemon's answer would find no object to call.
    if (!listings.registerOn(bus)) {
        std::fprintf(stderr, "cannot register the listing callbacks\n");
        return 1;
    }
    // Returning true means only that the daemon has accepted the request; the rows come later
    // through the callback object.
    window.setListingFetcher([&](const QString& path, const QString& objectPath) {
        if (!proxy.isConnected()) {
            std::fprintf(stderr, "the daemon is not connected\n");
            return false;
        }
        const bool started = proxy.fetchRemoteDirectoryContentsAtPath(path.toStdString(), objectPath.toStdString());
        std::fprintf(stderr, "listing of %s to %s: %s\n", path.toUtf8().constData(), objectPath.toUtf8().constData(),
                     started ? "started" : "not started");
        return started;
    });
    QObject::connect(&window, &BrowserWindow::listingFailed, [](const QString& m) {
        std::printf("failed %s\n", m.toUtf8().constData());
        std::fflush(stdout);
    });
    window.resize(820, 420);
    window.show();

    // Reports to stderr, apart from the rows on stdout, and returns 1 so that a caller can end
    // main with it.
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s (at %s, %zu rows)\n", what, window.path().toUtf8().constData(),
                     window.directoryContents().size());
        return 1;
    };
    window.setPath(folder);
    // Waits up to 30 seconds for the listing to end. The rows are checked too, so an empty folder
    // also counts as a failure.
    if (!waitFor([&] { return !window.awaitingListing(); }, 30000) || window.directoryContents().empty())
        return fail("no listing");
    print(window, "listed");
    window.grab().save(QString::fromUtf8(argv[3]));

    // Into the sub-folder as a double click would, then back.
    const int row = window.outlineViewRowWithPath(folder + "/" + sub);
    // The lookup uses the full path: /home and docs give /home/docs. A negative row means that the
    // listing has no such entry.
    if (row < 0) return fail("no such sub-folder");
    emit window.list()->doubleClicked(window.listing().index(row, 0));
    // The path is compared as well, since the wait alone would also succeed if the double click
    // had started no listing.
    if (!waitFor([&] { return !window.awaitingListing(); }, 30000) || window.path() != folder + "/" + sub)
        return fail("the sub-folder did not open");
    print(window, "opened");
    window.goBack();
    if (!waitFor([&] { return !window.awaitingListing(); }, 30000) || window.path() != folder)
        return fail("back did not list the folder");
    print(window, "back");
    return 0;
}
