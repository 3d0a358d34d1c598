// The input-capture request window: when the watchdog shows it, what its buttons do, and
// its wait loop on the fake clock.

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include "controller_fixture.hpp"

using namespace apptest;
using namespace std::chrono_literals;

namespace {

// Each test, and each case of the table below, builds its own, so stored preferences and the quit
// count never carry over from one to the next.
struct RequestFixture : ControllerFixture {
    RequestFixture() {
        controller->applicationDidFinishLaunching({"MacSorvel"});
        controller->deviceIn();
        scheduler.pump();
    }
    AccessibilityRequestViewController& request() { return controller->accessibilityRequest(); }
    AccessibilityRequestWindow* window() { return request().window(); }
    // The false here is only the fallback for a missing value, so this cannot tell "never stored"
    // from "stored as NO". Tests that need the difference ask defaults.object() as well.
    bool requestedBefore() { return defaults.boolean(Preference::kHasRequestedAccessPermission, false); }
    // The second check shows the window (the first only records the request).
    void showThroughWatchdog() {
        // Works only while captureAvailable is false: with capture the check returns true and
        // shows nothing. If the request is already recorded, this first call is enough to show the
        // window and the second adds no other.
        controller->watchdog()->checkAndShowAccessbility();
        controller->watchdog()->checkAndShowAccessbility();
        scheduler.pump();
    }
};

}  // namespace

TEST(AccessibilityRequest, ShownFromTheSecondCheckWithoutCaptureAndOnlyOnce) {
    RequestFixture f;
    WatchDog& dog = *f.controller->watchdog();
    // Capture available: YES, nothing shown, nothing recorded.
    f.captureAvailable = true;
    EXPECT_TRUE(dog.checkAndShowAccessbility());
    EXPECT_FALSE(f.defaults.object(Preference::kHasRequestedAccessPermission));
    // The first time without capture only records the request.
    f.captureAvailable = false;
    EXPECT_FALSE(dog.checkAndShowAccessbility());
    // Pumped before looking, so that a showing still waiting on the scheduler would be noticed.
    f.scheduler.pump();
    EXPECT_TRUE(f.requestedBefore());
    EXPECT_FALSE(f.window()->isVisible());
    // From then on the window is shown, once, in front, at x = 100, naming the product.
    EXPECT_FALSE(dog.checkAndShowAccessbility());
    f.scheduler.pump();
    ASSERT_TRUE(f.window()->isVisible());
    EXPECT_TRUE(f.request().checkIfThisViewControllerIsShowing());
    EXPECT_EQ(f.window()->x(), 100);
    EXPECT_TRUE(f.window()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_NE(f.window()->subtilteLabel()->text().indexOf("Link Desk"), -1);
    EXPECT_NE(f.window()->contentLabel()->text().indexOf("XTEST"), -1);
    EXPECT_EQ(f.window()->turnOnButton()->text(), "Turn On");
    EXPECT_EQ(f.window()->notNowButton()->text(), "Not Now");
    EXPECT_FALSE(f.window()->learnMoreButton()->isVisible());
    EXPECT_FALSE(dog.checkAndShowAccessbility());
    f.scheduler.pump();
    EXPECT_EQ(QApplication::topLevelWidgets().count(f.window()), 1);
    EXPECT_EQ(f.quits, 0);

    // QPixmap::save() does not create missing folders, so the output folder has to exist first.
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    EXPECT_TRUE(f.window()->grab().save(QString(APP_TEST_OUTPUT_DIR) + "/macsorvel-accessibility-request.png"));
}

TEST(AccessibilityRequest, TheStoredRequestFlagIsWrittenNoOnFirstRead) {
    RequestFixture f;
    EXPECT_TRUE(AccessibilityRequestViewController::checkIsThisTheFirstTimeToRequestAccessibility(f.preference));
    ASSERT_TRUE(f.defaults.object(Preference::kHasRequestedAccessPermission));
    // The value was just found to be present, so this false is the stored NO and not the fallback.
    EXPECT_FALSE(f.requestedBefore());
    f.preference.setPreferenceSettingBool(Preference::kHasRequestedAccessPermission, true);
    EXPECT_FALSE(AccessibilityRequestViewController::checkIsThisTheFirstTimeToRequestAccessibility(f.preference));
}

// How the window ends: closed by access found, or dismissed by the user (which quits).
TEST(AccessibilityRequest, EndsByAccessOrByTheUser) {
    // act runs with the window already showing and the wait loop running; the other fields are the
    // state expected right after it. Not Now leaves visibleAfter true because the quit is only
    // counted here, while reject() hides the window as well.
    struct Case {
        const char* name;
        std::function<void(RequestFixture&)> act;
        bool visibleAfter;
        bool allowed;
        int quits;
    };
    const std::vector<Case> cases = {
        {"access reported: closed at the next 0.2 s step",
         [](RequestFixture& f) {
             // The report alone closes nothing; the wait loop has to take its next step to see it.
             f.request().setupEnabelAccessbilityRequest(true);
             f.scheduler.advance(f.clock, 200ms);
         },
         false, true, 0},
        {"Turn On without capture: stays, nothing quits",
         [](RequestFixture& f) {
             f.window()->turnOnButton()->click();
             // One second covers five steps of 0.2 s, all of them without access.
             f.scheduler.advance(f.clock, 1s);
         },
         true, false, 0},
        {"Turn On once capture works: closed by the wait loop",
         [](RequestFixture& f) {
             f.captureAvailable = true;
             f.window()->turnOnButton()->click();
             // The click has not closed the window although capture now works; that takes the step
             // below.
             EXPECT_TRUE(f.window()->isVisible());
             f.scheduler.advance(f.clock, 200ms);
         },
         false, true, 0},
        {"Turn On with access already reported: closed at once",
         [](RequestFixture& f) {
             f.request().setupEnabelAccessbilityRequest(true);
             // No clock advance follows, so the click itself must close the window.
             f.window()->turnOnButton()->click();
         },
         false, true, 0},
        {"Not Now quits", [](RequestFixture& f) { f.window()->notNowButton()->click(); }, true, false, 1},
        {"closed by the user without access quits", [](RequestFixture& f) { f.window()->reject(); }, false, false, 1},
        {"the wait gives up after 3001 steps and the window stays",
         [](RequestFixture& f) {
             // At 0.2 s a step this is 600 s. The loop still runs after step 3000 and ends with
             // step 3001.
             f.scheduler.advance(f.clock, AccessibilityRequestViewController::kWaitStep * 3000);
             EXPECT_TRUE(f.request().waitLoopRunning());
             f.scheduler.advance(f.clock, AccessibilityRequestViewController::kWaitStep);
             EXPECT_FALSE(f.request().waitLoopRunning());
             // With the loop over, nothing picks up this report: the window stays and
             // permissionAllowed() remains false. So that flag is set when the request acts on the
             // access, not when it is reported.
             f.request().setupEnabelAccessbilityRequest(true);
             f.scheduler.advance(f.clock, 1s);
         },
         true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestFixture f;
        f.showThroughWatchdog();
        // A failure here ends the whole test, so the cases after it do not run.
        ASSERT_TRUE(f.window()->isVisible());
        c.act(f);
        EXPECT_EQ(f.window()->isVisible(), c.visibleAfter);
        EXPECT_EQ(f.request().permissionAllowed(), c.allowed);
        EXPECT_EQ(f.quits, c.quits);
        EXPECT_EQ(f.request().checkIfThisViewControllerIsShowing(), c.visibleAfter);
    }
}

TEST(AccessibilityRequest, ShownAgainAfterAccessItStartsAfresh) {
    RequestFixture f;
    f.showThroughWatchdog();
    f.request().setupEnabelAccessbilityRequest(true);
    f.scheduler.advance(f.clock, 200ms);
    ASSERT_TRUE(f.request().permissionAllowed());
    // Capture is lost again (another display): the next showing asks anew and waits again.
    f.request().setupEnabelAccessbilityRequest(false);
    f.showThroughWatchdog();
    EXPECT_TRUE(f.window()->isVisible());
    EXPECT_FALSE(f.request().permissionAllowed());
    EXPECT_TRUE(f.request().waitLoopRunning());
    // Taking the controller down with the window open is no dismissal.
    f.controller.reset();
    EXPECT_EQ(f.quits, 0);
}
