#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/browser_window.hpp"

using namespace macsorvel;

namespace {

std::vector<BrowserItem> sampleListing(const QString& folder) {
    std::vector<BrowserItem> items;
    const struct { const char* name; bool dir; qint64 size; } rows[] = {
        {"Reports", true, 0}, {"notes.txt", false, 1536}, {"archive.tar", false, qint64(3) << 30},
        {"Photos", true, 0}, {"budget.ods", false, 48213}, {"a.out", false, 1023},
    };
    qint64 date = 1700000000;
    for (const auto& r : rows)
        items.push_back({r.name, folder + "/" + r.name, r.dir, r.size, date += 86400});
    return items;
}

QString lastRequest(QSignalSpy& spy) { return spy.last().at(0).value<BrowserNavigation::ListingRequest>().objectPath; }

}  // namespace

TEST(BrowserWindow, ListingShownSortedAndStaleResultDropped) {
    BrowserWindow window;
    QSignalSpy requests(&window.navigation(), &BrowserNavigation::listingRequested);
    window.navigation().setPath("/Users/ann", true);
    const QString first = lastRequest(requests);
    EXPECT_FALSE(window.listView().isEnabled());
    EXPECT_EQ(window.pathBar().path(), "/Users/ann");

    // The user moves on before the answer: the late answer is not shown.
    window.navigation().setPath("/Users/ann/Reports", true);
    EXPECT_FALSE(window.showListing(first, sampleListing("/Users/ann"), 0));
    EXPECT_EQ(window.listing().rowCount(), 0);

    ASSERT_TRUE(window.showListing(lastRequest(requests), sampleListing("/Users/ann/Reports"), 1 << 30));
    EXPECT_TRUE(window.listView().isEnabled());
    EXPECT_EQ(window.listing().filenames(), (QStringList{"a.out", "archive.tar", "budget.ods", "notes.txt", "Photos", "Reports"}));
    window.listing().sort(RemoteListingModel::Size, Qt::DescendingOrder);
    EXPECT_EQ(window.listing().itemAt(0)->filename, "archive.tar");
    EXPECT_EQ(window.listing().data(window.listing().index(0, RemoteListingModel::Size), Qt::DisplayRole).toString(), "3 GB");
    EXPECT_EQ(window.listing().rowWithPath("/Users/ann/Reports/notes.txt"), 2);
    EXPECT_EQ(window.listing().rowWithPath("/nowhere"), -1);
}

TEST(BrowserWindow, PathBarAndHistoryButtons) {
    BrowserWindow window;
    EXPECT_FALSE(window.backAction()->isEnabled());
    window.navigation().setPath("/Users/ann/Reports", true);
    window.navigation().setPath("/Users/ann/Reports/2026", true);
    EXPECT_TRUE(window.backAction()->isEnabled());
    // Choosing an ancestor on the path bar moves the browser there.
    window.pathBar().setPath("/Users");
    EXPECT_EQ(window.navigation().path(), "/Users");
    window.backAction()->trigger();
    EXPECT_EQ(window.navigation().path(), "/Users/ann/Reports/2026");
    EXPECT_EQ(window.pathBar().path(), "/Users/ann/Reports/2026");
    // The forward button follows a moment after a step back.
    QTRY_VERIFY_WITH_TIMEOUT(window.forwardAction()->isEnabled(), 5000);
}

TEST(BrowserWindow, NameColumnStaysFirst) {
    BrowserWindow window;
    auto* header = window.listView().header();
    header->moveSection(RemoteListingModel::Kind, 0);
    EXPECT_EQ(header->logicalIndex(0), RemoteListingModel::Name);
    header->moveSection(RemoteListingModel::Kind, 1);
    EXPECT_EQ(header->logicalIndex(1), RemoteListingModel::Kind);
    EXPECT_EQ(RemoteListingModel::columnIdentifier(header->logicalIndex(0)), "name_column");
}

TEST(BrowserWindow, ScreenshotWithListing) {
    BrowserWindow window;
    window.setDevices({"/", "/media/usb"});
    std::vector<std::unique_ptr<WLRemoteShortCut>> places;
    places.push_back(std::make_unique<WLRemoteDesktop>("/Users/ann/Desktop", false, 0x10));
    places.push_back(std::make_unique<WLRemoteDocument>("/Users/ann/Documents", false));
    places.push_back(std::make_unique<WLRemotePicture>("/Users/ann/Pictures", false));
    window.setPlaces(std::move(places));
    QSignalSpy requests(&window.navigation(), &BrowserNavigation::listingRequested);
    window.navigation().setPath("/Users/ann/Reports", true);
    ASSERT_TRUE(window.showListing(lastRequest(requests), sampleListing("/Users/ann/Reports"), qint64(52) << 30));
    window.show();
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    const QString file = QString(APP_TEST_OUTPUT_DIR) + "/browser_window.png";
    ASSERT_TRUE(window.grab().save(file));
}
