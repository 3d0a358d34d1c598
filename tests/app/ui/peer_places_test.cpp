// The peer's places, drives, misc info and wallpaper as the controller takes them: the
// sidebar's groups, the default place opened after login, the volume lookups, the desktop
// picture and the bounds the wallpaper file is read with.

#include <QDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>

#include "app/browser/listing_service.hpp"
#include "controller_fixture.hpp"
#include "../../support/scoped_env.hpp"

using namespace apptest;
using namespace std::chrono_literals;

namespace {

// The letter is passed on as given, so the tests can use a bare "c", a "D:" or a mount path such
// as "/media/usb".
zem::WinDriveInfo drive(const std::string& letter, uint64_t free) {
    zem::WinDriveInfo d;
    d.setLetter(letter);
    d.setFreeSpace(free);
    return d;
}

QStringList rowsOf(QTreeWidgetItem* group) {
    QStringList out;
    for (int i = 0; i < group->childCount(); ++i) out << group->child(i)->text(0);
    return out;
}

// The groups are found by position, devices first and places second; a change in the sidebar's
// order would make these two return the wrong group.
QTreeWidgetItem* devicesGroup(BrowserWindow& w) { return w.sidebar()->topLevelItem(0); }
QTreeWidgetItem* placesGroup(BrowserWindow& w) { return w.sidebar()->topLevelItem(1); }

// Writes a w x h PNG.
void writePng(const std::filesystem::path& file, int w, int h) {
    // The format has no alpha and the picture is one flat colour, so a pixel sampled later still
    // compares equal to darkCyan, even after scaling.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // A failed ASSERT leaves only this helper; the calling test goes on without the file.
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
}

}  // namespace

TEST(PeerPlaces, DefaultPlaceAfterLogin) {
    // The desktop wins even when drives are known, the first drive stands in when there is no
    // desktop, and with neither the window opens nothing.
    const struct {
        const char* name;
        std::optional<std::string> desktop;
        std::vector<std::string> drives;
        const char* opened;  // nullptr: nothing is opened
    } cases[] = {
        {"desktop", "/Users/ann/Desktop", {"/", "/media/usb"}, "/Users/ann/Desktop"},
        {"first drive", std::nullopt, {"C:", "D:"}, "C:"},
        {"none", std::nullopt, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        BrowserWindow& w = *f.controller->mainWindow();
        // Two paths are visited so that there is something to go back to; otherwise canUndo would
        // be false without login having cleared the history.
        w.setPath("/earlier/session");
        w.setPath("/earlier/session/folder");
        f.proxy().desktop = c.desktop;
        f.controller->fileManagerDidLoginToRemote();
        EXPECT_TRUE(f.controller->autoGoToDefaultPlace());
        EXPECT_FALSE(w.navigation().canUndo());
        // What was fetched up to here is dropped, so that the count below covers the misc info
        // report alone.
        f.proxy().fetches.clear();

        RemoteMiscInfo info;
        info.remoteOSVersion = 0x10;
        for (const auto& d : c.drives) info.drivesInfos.push_back(drive(d, 1000));
        f.controller->fileManagerDidUpdateRemoteMiscInfo(info);
        // The report uses up the flag even in the "none" case, where there was no place to open.
        EXPECT_FALSE(f.controller->autoGoToDefaultPlace());
        EXPECT_FALSE(w.navigation().canUndo()) << "no way back into the last session";
        if (c.opened) {
            ASSERT_EQ(f.proxy().fetches.size(), 1u);
            EXPECT_EQ(f.proxy().fetches[0].first, c.opened);
            EXPECT_EQ(w.path(), c.opened);
            EXPECT_EQ(w.pathBar().path(), c.opened);
        } else {
            EXPECT_TRUE(f.proxy().fetches.empty());
        }

        // Only the first report after login opens a place.
        f.proxy().fetches.clear();
        // A desktop is now known in all three cases, so a second opening would have somewhere to
        // go and would show up as a fetch.
        f.proxy().desktop = "/Users/ann/Desktop";
        f.controller->fileManagerDidUpdateRemoteMiscInfo(info);
        EXPECT_TRUE(f.proxy().fetches.empty());
    }
}

// The user moved on before the misc info came: the desktop is opened all the same, and the
// folder asked for before answers a request that is no longer awaited.
TEST(PeerPlaces, LateMiscInfoAfterNavigation) {
    ControllerFixture f;
    BrowserWindow& w = *f.controller->mainWindow();
    f.proxy().desktop = "/Users/ann/Desktop";
    f.controller->fileManagerDidLoginToRemote();
    w.setPath("/Volumes/Data");
    ASSERT_EQ(f.proxy().fetches.size(), 1u);
    // The second half of a recorded fetch is the path its answer must carry. The window compares
    // it with the request it awaits, which is how the two answers below are told apart.
    const QString early = QString::fromStdString(f.proxy().fetches[0].second);

    RemoteMiscInfo info;
    info.remoteOSVersion = 0x10;
    f.controller->fileManagerDidUpdateRemoteMiscInfo(info);
    ASSERT_EQ(f.proxy().fetches.size(), 2u);
    const QString desktop = QString::fromStdString(f.proxy().fetches[1].second);
    EXPECT_EQ(w.path(), "/Users/ann/Desktop");

    // The request for /Volumes/Data was replaced by the one for the desktop, so its answer is
    // refused and its items do not appear under the desktop's path.
    EXPECT_FALSE(w.showListing(early, {{"Secret", "/Volumes/Data/Secret", true}}, 0));
    // The answer's own paths are not taken: every item sits in the folder asked for.
    EXPECT_TRUE(w.showListing(desktop, {{"notes.txt", "/elsewhere/notes.txt", false, 12}, {"..", "", true}}, 0));
    // Two items were sent and one is left: the ".." entry is dropped.
    ASSERT_EQ(w.directoryContents().size(), 1u);
    EXPECT_EQ(w.directoryContents()[0].fullPath, "/Users/ann/Desktop/notes.txt");
}

TEST(PeerPlaces, PlacesInOrderWithoutTheUnknownOnes) {
    ControllerFixture f;
    BrowserWindow& w = *f.controller->mainWindow();
    // Only two of the folders are known at first; the others give no row rather than an empty one.
    f.proxy().documents = "/Users/ann/Documents";
    f.proxy().pictures = "/Users/ann/Pictures";
    f.controller->fileManagerDidUpdateDomainFolders();
    EXPECT_EQ(rowsOf(placesGroup(w)), (QStringList{"Documents", "Pictures"}));

    f.proxy().desktop = "/Users/ann/Desktop";
    f.proxy().music = "/Users/ann/Music";
    f.controller->fileManagerDidUpdateDomainFolders();
    // Desktop lands above Documents and Music between the two old rows, so the group is rebuilt in
    // its fixed order and new places are not just added at the end.
    EXPECT_EQ(rowsOf(placesGroup(w)), (QStringList{"Desktop", "Documents", "Music", "Pictures"}));
    ASSERT_EQ(f.controller->places().size(), 4u);
    EXPECT_NE(dynamic_cast<const WLRemoteDesktop*>(f.controller->places()[0].get()), nullptr);
    EXPECT_EQ(f.controller->places()[2]->filePath(), "/Users/ann/Music");

    // A click on a place opens it.
    f.proxy().fetches.clear();
    // Selecting the row is what opens the place, so no mouse event is needed. Row 3 is Pictures in
    // the order checked above.
    placesGroup(w)->child(3)->setSelected(true);
    EXPECT_EQ(w.path(), "/Users/ann/Pictures");
    ASSERT_EQ(f.proxy().fetches.size(), 1u);

    // This side's login empties the group until the peer reports again.
    f.controller->fileManagerDidLoginToRemote();
    // The proxy could still name all four folders, so the empty group shows that login clears the
    // rows without filling them again from the old answers.
    EXPECT_EQ(placesGroup(w)->childCount(), 0);
}

TEST(PeerPlaces, DrivesShownAndOpenedByClick) {
    ControllerFixture f;
    BrowserWindow& w = *f.controller->mainWindow();
    std::vector<zem::ZEMVolumeInfo> volumes;
    volumes.emplace_back("/", "/", 0x12, false);
    volumes.emplace_back("/media/disc", "/media/disc", 0x14, false);
    f.controller->fileManagerRemoteDidUpdateDrivesInfo(volumes);
    EXPECT_EQ(rowsOf(devicesGroup(w)), (QStringList{"/", "/media/disc"}));
    devicesGroup(w)->child(1)->setSelected(true);
    EXPECT_EQ(w.path(), "/media/disc");
    // A report replaces the whole list, so an empty one removes both rows.
    f.controller->fileManagerRemoteDidUpdateDrivesInfo({});
    EXPECT_EQ(devicesGroup(w)->childCount(), 0);
}

TEST(PeerPlaces, VolumeLookups) {
    std::vector<zem::ZEMVolumeInfo> win, posix;
    win.emplace_back("C:\\", "C:\\", 0x12, true);
    win.emplace_back("D:\\", "D:\\", 0x14, true);
    posix.emplace_back("/", "/", 0x12, false);
    posix.emplace_back("/media/usb", "/media/usb", 0x11, false);
    // Drive reports spell their letters differently from the volumes: "c" has to find "C:\\" and
    // its 100 free, and "D:" has to find "D:\\" and its 5.
    const std::vector<zem::WinDriveInfo> winDrives{drive("c", 100), drive("D:", 5)};
    const std::vector<zem::WinDriveInfo> posixDrives{drive("/", 7), drive("/media/usb", 9)};
    // On a POSIX peer "/" matches any absolute path, so the longest match has to win:
    // "/media/usb/docs/a" gets the 9 of "/media/usb", not the 7 of "/", while "/home/ann" falls
    // back to "/". Windows paths have no such fallback, so "E:\\x" finds no volume.
    const struct {
        bool windows;
        const char* path;
        const char* volume;  // nullptr: none
        qint64 free;
    } cases[] = {
        {true, "c:\\Users\\ann", "C:\\", 100},  // a lower-case letter finds the upper-case drive
        {true, "C:", "C:\\", 100},
        {true, "d:\\", "D:\\", 5},
        {true, "E:\\x", nullptr, 0},
        {false, "/media/usb/docs/a", "/media/usb", 9},
        {false, "/home/ann", "/", 7},
        {false, "/MEDIA/usb", "/", 7},  // case counts on a POSIX peer
        {false, "", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto& devices = c.windows ? win : posix;
        const auto* v = volumeInfoForPath(devices, c.path, c.windows);
        if (c.volume) {
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->volumePath(), c.volume);
        } else {
            EXPECT_EQ(v, nullptr);
        }
        // The free space is looked up in two steps, path to volume and then volume to drive
        // report; without a volume the result is 0.
        EXPECT_EQ(freeSpaceOfVolume(devices, c.windows ? winDrives : posixDrives, c.path, c.windows), c.free);
    }
    // The type is the third constructor argument, 0x14, which is 20 in decimal. The lookup by
    // volume also ignores the case of the letter.
    EXPECT_EQ(volumeInfoForVolume(win, "d:", true)->type(), 20);
    // A lookup by volume wants the volume itself: "/media" is only the start of "/media/usb", and
    // "/" does not stand in for it as it would in a lookup by path.
    EXPECT_EQ(volumeInfoForVolume(posix, "/media", false), nullptr);
}

TEST(PeerPlaces, EmptyRootOfAWindowsOpticalDriveIsNotReady) {
    ControllerFixture f;
    BrowserWindow& w = *f.controller->mainWindow();
    f.proxy().remoteLogin = true;
    f.proxy().windows = true;
    f.proxy().os = 0x05;
    // The proxy's answers are set first because the controller takes the path style from them at
    // login; the volume and path handling below depends on that flag.
    f.controller->sendLoginCommand(f.proxy());
    ASSERT_TRUE(f.controller->windowsStylePathFlag());
    std::vector<zem::ZEMVolumeInfo> volumes;
    // The two volumes differ in type as well as in letter, 0x12 against 0x14, and only the second
    // kind can be reported as not ready.
    volumes.emplace_back("C:\\", "C:\\", 0x12, true);
    volumes.emplace_back("D:\\", "D:\\", 0x14, true);
    f.controller->fileManagerRemoteDidUpdateDrivesInfo(volumes);
    // The alert needs three things together: a volume of the 0x14 kind, its root, and no items.
    // Each of the last three rows takes one of them away.
    const struct {
        const char* path;
        bool empty;
        bool alert;
    } cases[] = {{"D:\\", true, true}, {"D:\\", false, false}, {"C:\\", true, false}, {"D:\\Music", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        f.alerts.clear();
        w.setPath(c.path);
        std::vector<BrowserItem> items;
        if (!c.empty) items.push_back({"a.txt", "", false, 1});
        // The last fetch belongs to the setPath just made, so its answer is the one awaited. A
        // not-ready drive still counts as a listing taken, hence true in all four cases.
        ASSERT_TRUE(w.showListing(QString::fromStdString(f.proxy().fetches.back().second), items, 0));
        EXPECT_EQ(f.alerts.size(), c.alert ? 1u : 0u);
    }
    // Items of a Windows peer's folder are joined with backslashes.
    w.setPath("C:\\Users");
    ASSERT_TRUE(w.showListing(QString::fromStdString(f.proxy().fetches.back().second), {{"ann", "", true}}, 0));
    // The item came with an empty path, so the full path is built from the folder, the peer's
    // separator and the name.
    EXPECT_EQ(w.directoryContents()[0].fullPath, "C:\\Users\\ann");
}

TEST(PeerPlaces, ListingFailureAlertsAndGoesBack) {
    ControllerFixture f;
    BrowserWindow& w = *f.controller->mainWindow();
    w.setPath("/Users/ann");
    w.setPath("/Users/ann/gone");
    // An error also has to carry the path of the awaited request. It is then shown word for word,
    // and the window returns to the folder visited before.
    ASSERT_TRUE(w.showListingError(QString::fromStdString(f.proxy().fetches.back().second),
                                   "/Users/ann/gone:Query remote directory failed"));
    ASSERT_EQ(f.alerts.size(), 1u);
    EXPECT_EQ(f.alerts[0], "/Users/ann/gone:Query remote directory failed");
    EXPECT_EQ(w.path(), "/Users/ann");
}

TEST(PeerPlaces, AnIncompleteListingIsShownAndAlertedWithoutGoingBack) {
    ControllerFixture f;
    BrowserWindow& w = *f.controller->mainWindow();
    w.setPath("/Users/ann");
    w.setPath("/Users/ann/big");
    // Items and a message together mean a partial listing, which showListingResult treats as a
    // success with a warning.
    ListingResult result{QString::fromStdString(f.proxy().fetches.back().second),
                         {{"a.txt", "", false, 1}, {"b.txt", "", false, 2}},
                         100,
                         "/Users/ann/big:465 entries were left out, a listing carries at most 65535"};
    ASSERT_TRUE(showListingResult(w, std::move(result)));
    EXPECT_EQ(w.directoryContents().size(), 2u);
    ASSERT_EQ(f.alerts.size(), 1u);
    EXPECT_EQ(f.alerts[0], "/Users/ann/big:465 entries were left out, a listing carries at most 65535");
    EXPECT_EQ(w.path(), "/Users/ann/big");

    // Without items the same kind of answer is a failure: back to the folder before.
    w.setPath("/Users/ann/gone");
    ASSERT_TRUE(showListingResult(w, ListingResult{QString::fromStdString(f.proxy().fetches.back().second), {}, 0,
                                                   "/Users/ann/gone:Device disconnected"}));
    // The fixture gathers alerts over the whole test, so 2 means one more than before.
    ASSERT_EQ(f.alerts.size(), 2u);
    // The partly listed folder stayed in the history, so it is the one returned to.
    EXPECT_EQ(w.path(), "/Users/ann/big");
}

TEST(PeerPlaces, DesktopPictureByOsThenSwatchThenWallpaper) {
    const struct {
        int os;
        const char* image;  // "" for none
    } cases[] = {{0x07, "Desktop_Windows"}, {0x10, "Desktop_Mac"}, {0x21, "Desktop_android"}, {0x30, ""}};
    for (const auto& c : cases) {
        // Each case needs a new controller, because a picture already set keeps a later system
        // version from choosing its own.
        ControllerFixture f;
        f.controller->setRemoteComputerVersion(c.os);
        EXPECT_EQ(f.controller->remoteDesktopImage(), namedImage(c.image)) << c.image;
    }

    ControllerFixture f;
    BrowserWindow& w = *f.controller->mainWindow();
    // The default picture is set first, so that the swatch is seen to replace it.
    f.controller->setRemoteComputerVersion(0x10);
    RemoteMiscInfo info;
    info.remoteOSVersion = 0x10;
    info.remoteComputerName = "ann's computer";
    info.desktopBackgroundColor = QColor(10, 20, 30);
    f.controller->fileManagerDidUpdateRemoteMiscInfo(info);
    const QImage swatch = f.controller->remoteDesktopImage();
    EXPECT_EQ(swatch.size(), QSize(62, 45));
    // The sample is taken well inside the 62 x 45 swatch, away from its edges.
    EXPECT_EQ(swatch.pixelColor(30, 20), QColor(10, 20, 30));
    EXPECT_EQ(w.desktopPicture(), swatch);
    EXPECT_EQ(w.remoteComputerName(), "Remote Computer: Mac ann's computer");
    // The mini panel's button shows the same picture.
    const WLDesktopButton* mini = f.controller->browserPanels()->miniPanel()->desktopButton();
    EXPECT_EQ(mini->image().size(), QSize(62, 45));
    EXPECT_EQ(mini->image().toImage().pixelColor(30, 20), QColor(10, 20, 30));
    // Once a picture is set the OS's default does not replace it.
    f.controller->setRemoteComputerVersion(0x05);
    EXPECT_EQ(f.controller->remoteDesktopImage(), swatch);

    // The wallpaper follows and wins.
    writePng(f.dir / "wall.png", 1600, 900);
    f.controller->fileManagerDidUpdateRemoteWallpaper(QString::fromStdString((f.dir / "wall.png").string()));
    // The wallpaper is scaled with its proportions kept: 512 / 1600 is 0.32, and 900 * 0.32 is
    // 288.
    EXPECT_EQ(f.controller->remoteDesktopImage().size(), QSize(512, 288));  // kept only as large as it is shown
    EXPECT_EQ(mini->image().size(), QSize(512, 288));

    // The peer goes: the picture goes with it.
    f.controller->remoteDidLogoutWithName("ann");
    EXPECT_TRUE(f.controller->remoteDesktopImage().isNull());
    EXPECT_TRUE(w.desktopPicture().isNull());
    EXPECT_TRUE(mini->image().isNull());

    // An Android peer's colour makes no swatch.
    ControllerFixture g;
    // The report still carries the colour from above, so the system version alone decides that no
    // swatch is made.
    info.remoteOSVersion = 0x20;
    g.controller->fileManagerDidUpdateRemoteMiscInfo(info);
    EXPECT_EQ(g.controller->remoteDesktopImage(), namedImage("Desktop_android"));
}

TEST(PeerPlaces, WallpaperFileIsReadWithBounds) {
    TempFolder dir;
    writePng(dir / "small.png", 40, 30);
    writePng(dir / "wide.png", 300, 200);
    { std::ofstream(dir / "text.png") << "not a picture"; }
    // The link leads to a picture that loads by its own name, so its refusal below is due to the
    // link itself.
    std::filesystem::create_symlink(dir / "small.png", dir / "link.png");
    std::filesystem::create_directory(dir / "folder.png");
    // The byte cap includes its limit: a file of exactly this size loads, and with a cap one byte
    // lower it does not.
    const auto bytes = static_cast<qint64>(std::filesystem::file_size(dir / "small.png"));
    WallpaperLimits limits;
    // The cap is 59999 pixels, one fewer than wide.png has, while small.png with its 1200 stays
    // far below. The generous byte limit in the wide.png row leaves the pixel count as the only
    // reason to refuse it.
    limits.maxPixels = 300 * 200 - 1;
    const struct {
        const char* file;
        qint64 maxBytes;
        bool loads;
    } cases[] = {
        {"small.png", bytes, true},       {"small.png", bytes - 1, false},  // over the size cap
        {"wide.png", 1 << 20, false},                                        // over the pixel cap
        {"text.png", 1 << 20, false},     {"link.png", 1 << 20, false},     {"folder.png", 1 << 20, false},
        {"missing.png", 1 << 20, false},
    };
    for (const auto& c : cases) {
        limits.maxBytes = c.maxBytes;
        const auto image = loadWallpaper(QString::fromStdString((dir / c.file).string()), limits);
        EXPECT_EQ(image.has_value(), c.loads) << c.file << " " << c.maxBytes;
    }
}

// Three tries 300 ms apart on the timer; after the third the old picture stays.
TEST(PeerPlaces, MissingWallpaperIsTriedThreeTimesThenTheOldPictureStays) {
    // The report itself makes try 1, and tries 2 and 3 follow at 300 and 600 ms. A file that
    // appears before try 2 or 3 is taken; one that appears before a fourth comes too late, since
    // no further try is waiting.
    for (const int appearsBeforeTry : {2, 3, 4}) {
        SCOPED_TRACE(appearsBeforeTry);
        ControllerFixture f;
        f.controller->setRemoteComputerVersion(0x10);
        const QImage before = f.controller->remoteDesktopImage();
        const auto file = f.dir / "wall.png";
        f.controller->fileManagerDidUpdateRemoteWallpaper(QString::fromStdString(file.string()));
        EXPECT_EQ(f.controller->remoteDesktopImage(), before);
        // The loop runs on to 5, past the last try, so a fourth or fifth one would be noticed.
        for (int attempt = 2; attempt <= 5; ++attempt) {
            // The file is written before the clock moves, so the try that is due next already
            // finds it.
            if (attempt == appearsBeforeTry) writePng(file, 20, 10);
            // Time is the fixture's own clock: advancing it makes the try due and pump runs it,
            // without real waiting.
            f.clock.advance(300ms);
            f.scheduler.pump();
        }
        EXPECT_EQ(f.controller->remoteDesktopImage().size(), appearsBeforeTry <= 3 ? QSize(20, 10) : before.size());
        if (appearsBeforeTry > 3) {
            EXPECT_EQ(f.controller->remoteDesktopImage(), before);
        }
    }
}

// A report that arrives while the handler of the same kind waits on the daemon (the bus is
// served meanwhile) is ignored: one rebuild, one default place.
TEST(PeerPlaces, NestedReportsAreIgnored) {
    ControllerFixture f;
    BrowserWindow& w = *f.controller->mainWindow();
    f.proxy().desktop = "/Users/ann/Desktop";
    int nested = 0;
    // The hook runs while the controller is asking the proxy for a folder, so it calls the same
    // handler again before the outer call has returned.
    f.proxy().duringPathQuery = [&] {
        ++nested;
        f.controller->fileManagerDidUpdateDomainFolders();
    };
    f.controller->fileManagerDidUpdateDomainFolders();
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(rowsOf(placesGroup(w)), (QStringList{"Desktop"}));

    RemoteMiscInfo info;
    info.remoteOSVersion = 0x10;
    // Login makes the next misc info report open the default place; without it the report would
    // fetch nothing and the count below would be 0.
    f.controller->fileManagerDidLoginToRemote();
    f.proxy().fetches.clear();
    f.proxy().duringPathQuery = [&] {
        // The nested report carries a drive that the outer one did not have when it was sent, so
        // the drive list at the end tells which of the two was taken.
        info.drivesInfos.push_back(drive("/other", 1));
        f.controller->fileManagerDidUpdateRemoteMiscInfo(info);
    };
    f.controller->fileManagerDidUpdateRemoteMiscInfo(info);
    ASSERT_EQ(f.proxy().fetches.size(), 1u);
    EXPECT_EQ(w.path(), "/Users/ann/Desktop");
    EXPECT_TRUE(f.controller->driveInfo().empty()) << "the nested report was not taken";
}

// The mini panel as it is seen: the peer's wallpaper in its desktop button with the peer's
// name under it, and once the peer has gone, the default desktop picture rather than a blank.
TEST(PeerPlaces, MiniPanelShowsThePeersDesktop) {
    ControllerFixture f;
    f.controller->setRemoteComputerVersion(0x10);
    f.controller->setRemoteComputerName("ann's computer");
    writePng(f.dir / "wall.png", 1600, 900);
    f.controller->fileManagerDidUpdateRemoteWallpaper(QString::fromStdString((f.dir / "wall.png").string()));
    BrowserPanels& panels = *f.controller->browserPanels();
    MiniPanel& mini = *panels.miniPanel();
    panels.showMiniPanel();
    ASSERT_TRUE(mini.isVisible());
    EXPECT_EQ(mini.nameLabel()->text(), "Remote Computer: Mac ann's computer");
    // The folder has to exist before the panel's pictures are saved, since saving does not create
    // it.
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    // The colour is read from the panel as drawn, not from the button's stored image, so it also
    // shows what is painted when there is no peer picture. The button's geometry serves as the
    // position in the grabbed picture.
    const auto centreOfButton = [&mini] {
        const QImage shot = mini.grab().toImage();
        const QPoint centre = mini.desktopButton()->geometry().center();
        return shot.pixelColor(centre);
    };
    EXPECT_EQ(centreOfButton(), QColor(Qt::darkCyan));
    EXPECT_TRUE(mini.grab().save(QStringLiteral(APP_TEST_OUTPUT_DIR "/mini_panel.png")));

    f.controller->remoteDidLogoutWithName("ann");
    // Logout hides the panel, so it has to be shown again before the fallback can be looked at.
    EXPECT_FALSE(mini.isVisible());
    panels.showMiniPanel();
    const QColor fallback = centreOfButton();
    // Two colours are ruled out: the old wallpaper's, which would mean the picture outlived the
    // peer, and the window background's, which would mean an empty button.
    EXPECT_NE(fallback, QColor(Qt::darkCyan));
    EXPECT_NE(fallback, mini.palette().color(QPalette::Window));
    EXPECT_TRUE(mini.grab().save(QStringLiteral(APP_TEST_OUTPUT_DIR "/mini_panel_no_peer_picture.png")));
}

// This computer's desktop picture: the file named by our own setting (else the desktop's),
// read the first time it is asked for and kept, whatever happens to the file afterwards.
TEST(PeerPlaces, LocalDesktopImageIsReadOnceAndKept) {
    TempFolder dir;
    const auto file = dir / "mine.png";
    writePng(file, 40, 30);
    int asked = 0;
    // The source is a callback and not a path, so the test can count how often it is asked; it is
    // first called from image(), not from the constructor.
    KeptDesktopImage kept([&]() -> std::optional<QString> {
        ++asked;
        return QString::fromStdString(file.string());
    });
    EXPECT_EQ(kept.image().size(), QSize(40, 30));
    // The file now holds a picture of another size, so a second read would show as 80 x 60.
    writePng(file, 80, 60);
    EXPECT_EQ(kept.image().size(), QSize(40, 30));
    EXPECT_EQ(asked, 1);

    // No picture named, or a file that is no picture: none, and the source is not asked again.
    { std::ofstream(dir / "text.png") << "not a picture"; }
    for (const std::optional<std::string> named : {std::optional<std::string>(), std::optional<std::string>((dir / "text.png").string())}) {
        int tries = 0;
        KeptDesktopImage none([&]() -> std::optional<QString> {
            ++tries;
            return named ? std::optional<QString>(QString::fromStdString(*named)) : std::nullopt;
        });
        EXPECT_TRUE(none.image().isNull());
        EXPECT_TRUE(none.image().isNull());
        // A failure is remembered like a picture: two requests lead to one call of the source.
        EXPECT_EQ(tries, 1);
    }

    // The application's own: the setting in the desktop defaults domain, a link followed.
    std::filesystem::create_symlink(file, dir / "link.png");
    // The settings folder is moved into the temporary one before UserDefaults is used, so the test
    // neither reads nor changes the settings of whoever runs it.
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    {
        plat::UserDefaults desktop("com.apple.desktop");
        desktop.set("Background", plat::plist::Dict{{"default", plat::plist::Dict{{"ImageFilePath", (dir / "link.png").string()}}}});
        // The setting has to be written out here, because localWallpaper looks it up separately
        // from this object.
        ASSERT_TRUE(desktop.synchronize());
    }
    // The setting names the link, but the answer is the file behind it.
    EXPECT_EQ(MainController::localWallpaper(), QString::fromStdString(std::filesystem::canonical(file).string()));
    // The image is kept for the whole process, so this has to be the first request for it; an
    // earlier one would already have fixed the result. The file has held the 80 x 60 picture since
    // it was overwritten above.
    const QImage& mine = MainController::localDesktopImage();
    EXPECT_EQ(mine.size(), QSize(80, 60));
    std::filesystem::remove(file);
    // The same address after the file is gone shows that the kept object is handed out again, not
    // a new read or a copy.
    EXPECT_EQ(&MainController::localDesktopImage(), &mine);
    EXPECT_EQ(MainController::localDesktopImage().size(), QSize(80, 60));
}
