/*
 * Drives a bare BrowserNavigation with no window: paths go in through setPath, undo and redo, and
 * listing requests and history changes come back as signals that the spies record. A request
 * carries an object path that works as its ticket, and takeResult gives the request back only for
 * the ticket still pending. The remaining tests cover free functions that choose a folder name,
 * word a listing error and screen names from the peer.
 */
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/browser/browser_navigation.hpp"

using namespace macsorvel;

TEST(BrowserNavigation, SevenChangesLeaveSixRecentNewestFirst) {
    BrowserNavigation nav;
    // Eight calls make seven steps. /p7 is the current path and so is not listed, and of the seven
    // earlier ones /p0 drops off the end, which leaves six.
    for (int i = 0; i <= 7; ++i) nav.setPath(QStringLiteral("/p%1").arg(i), true);
    EXPECT_EQ(nav.recentPaths(), (QStringList{"/p6", "/p5", "/p4", "/p3", "/p2", "/p1"}));
}

TEST(BrowserNavigation, SamePathReloadsWithoutAHistoryStep) {
    BrowserNavigation nav;
    QSignalSpy requests(&nav, &BrowserNavigation::listingRequested);
    nav.setPath("/a", true);
    nav.setPath("/a", true);
    // With true, the path already shown is listed again, so two calls give two requests but no
    // undo step. With false the same call asks for nothing.
    EXPECT_EQ(requests.size(), 2);
    EXPECT_FALSE(nav.canUndo());
    nav.setPath("/a", false);
    EXPECT_EQ(requests.size(), 2);
}

TEST(BrowserNavigation, BackAndForward) {
    BrowserNavigation nav;
    nav.setPath("/a", true);
    nav.setPath("/a/b", true);
    nav.setPath("/a/b/c", true);
    nav.undo();
    EXPECT_EQ(nav.path(), "/a/b");
    nav.undo();
    EXPECT_EQ(nav.path(), "/a");
    EXPECT_FALSE(nav.canUndo());
    nav.redo();
    EXPECT_EQ(nav.path(), "/a/b");
    EXPECT_TRUE(nav.canRedo());
    // A new step drops the way forward.
    nav.setPath("/x", true);
    EXPECT_FALSE(nav.canRedo());
    // The step to /x started from /a/b, the path shown after the redo, so one undo lands there and
    // not on /a/b/c.
    nav.undo();
    EXPECT_EQ(nav.path(), "/a/b");
}

TEST(BrowserNavigation, ChangeDuringUndoUpdatesButtonsLater) {
    BrowserNavigation nav;
    nav.setPath("/a", true);
    nav.setPath("/b", true);
    QSignalSpy history(&nav, &BrowserNavigation::historyChanged);
    nav.undo();
    // The path moves inside undo(), but the signal waits for the event loop, so the count stays 0
    // until wait() runs it.
    EXPECT_EQ(history.size(), 0);
    EXPECT_TRUE(history.wait(5000));
    nav.setPath("/c", true);
    EXPECT_EQ(history.size(), 2);  // at once outside undo
}

TEST(BrowserNavigation, StaleListingResultIsDropped) {
    BrowserNavigation nav;
    QSignalSpy requests(&nav, &BrowserNavigation::listingRequested);
    nav.setPath("/a", true);
    const auto first = requests.last().at(0).value<BrowserNavigation::ListingRequest>();
    nav.setPath("/b", true);
    const auto second = requests.last().at(0).value<BrowserNavigation::ListingRequest>();
    EXPECT_NE(first.objectPath, second.objectPath);
    EXPECT_FALSE(nav.takeResult(first.objectPath));  // for /a, which is no longer shown
    auto taken = nav.takeResult(second.objectPath);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->path, "/b");
    EXPECT_FALSE(nav.takeResult(second.objectPath));  // answered once only
}

TEST(BrowserNavigation, AReceiverThatCancelsLeavesTheOthersTheRequest) {
    BrowserNavigation nav;
    // The first receiver finds it cannot send and cancels; the next still gets the request.
    QObject::connect(&nav, &BrowserNavigation::listingRequested, [&] { nav.cancelPending(); });
    std::vector<BrowserNavigation::ListingRequest> seen;
    // Direct connections run in the order they were made, so the pending request is already
    // cleared when this lambda copies its argument. The signal therefore cannot pass a reference
    // into the state that cancelPending() clears.
    QObject::connect(&nav, &BrowserNavigation::listingRequested,
                     [&](const BrowserNavigation::ListingRequest& r) { seen.push_back(r); });
    nav.setPath("/peer/a-path-long-enough-to-live-on-the-heap", true);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/peer/a-path-long-enough-to-live-on-the-heap");
    EXPECT_EQ(seen[0].objectPath, listingObjectPath(1));
    EXPECT_FALSE(nav.pendingRequest().has_value());
}

TEST(BrowserNames, FindUniqueName) {
    const struct { QStringList names; QString out; } cases[] = {
        {{}, "untitled folder"},
        {{"other"}, "untitled folder"},
        {{"untitled folder"}, "untitled folder 2"},
        {{"untitled folder", "untitled folder 2", "untitled folder 3"}, "untitled folder 4"},
        {{"untitled folder", "untitled folder 3"}, "untitled folder 2"},
    };
    // The lowest free number wins, starting at 2: with the plain name and 3 taken, the result is
    // 2, not 4.
    for (const auto& c : cases) EXPECT_EQ(findUniqueName("untitled folder", c.names), c.out);
}

TEST(BrowserNames, ListingErrorMessage) {
    auto tr = [](const QString& s) { return s == "Access denied" ? QString("Zugriff verweigert") : s; };
    // The text after the last colon goes through tr and the piece before it stays in front, so the
    // drive letter of C:\x is lost. With no colon, the general message is used.
    const struct { QString error; QString out; } cases[] = {
        {"broken", "Query remote directory failed"},
        {"/x:Access denied", "/x:Zugriff verweigert"},
        {"C:\\x:Access denied", "\\x:Zugriff verweigert"},
        // A listing the peer cut keeps the folder and the names it could not send in its alert.
        {"/x:1 entry was left out; the name that cannot be sent is odd\\xFFx.txt",
         "/x:1 entry was left out; the name that cannot be sent is odd\\xFFx.txt"},
        {"", "Query remote directory failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(listingErrorMessage(c.error, tr), c.out) << c.error.toStdString();
}

TEST(BrowserNames, UnsafePeerNames) {
    // A backslash is an ordinary character in a name here, and three dots do not mean a parent
    // folder, so both pass.
    const struct { QString name; bool safe; } cases[] = {
        {"a.txt", true}, {"", false}, {".", false}, {"..", false}, {"../x", false},
        {"a/b", false}, {QString("a") + QChar(0) + "b", false}, {"...", true}, {"a\\b", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isSafeLocalName(c.name), c.safe) << c.name.toStdString();
}
