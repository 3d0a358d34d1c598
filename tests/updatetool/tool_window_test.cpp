/*
 * Drives the actual tool window, its scene views and its exit button against the scripted library,
 * and checks pixels, geometry, launches and alerts. The first fixture swaps the alert box for a
 * hook and moves the fake clock and the scheduler by hand, so each step is finished when the call
 * returns. The second leaves the message boxes modal and lets a Qt timer answer them, so notices
 * can arrive inside a nested event loop. Both build a controller, hand it to the window and then
 * wake it, in that order. Setting remoteOn to 0 and advancing two seconds takes the tool from the
 * start scene to the burning scene.
 */
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <set>

#include "desktop/qt_scheduler_driver.hpp"
#include "fake_qor_library.hpp"
#include "updatetool/ui/tool_views.hpp"

using namespace qortool;
using namespace std::chrono_literals;

namespace {

// The real window over the fake library, on a fake clock; screenshots go to the test output.
class ToolWindowTest : public ::testing::Test {
protected:
    // The resource folder does not exist, so the window has to draw its scenes without image files
    // from it.
    ToolWindowTest() : scheduler(clock), window("/nonexistent-resources") {
        macsorvel::Bundle tool;
        tool.dir = "/tool/QorVEVO.app";
        tool.info = {{"Application Path", std::string("/apps/MacSorvel.app")}};
        QorToolHost host;
        // An empty answer means no program was ended at the start, so the end of the tool falls
        // back to the configured application path.
        host.killByBundleId = [](const std::string&) { return std::vector<std::filesystem::path>{}; };
        // The path is recorded before the answer is given, so a failed attempt shows up in
        // launched as well.
        host.launchApplication = [this](const std::filesystem::path& p) {
            launched.push_back(p);
            return !unstartable.count(p);
        };
        // Matches the image by file name in whatever folder it is looked for, and reports every
        // other path as missing.
        host.exists = [](const std::filesystem::path& p) { return p.filename() == "NOR.ISO"; };
        // The hook takes the place of the modal box, so an alert here returns at once and opens no
        // nested event loop.
        window.alertHook = [this](AlertStyle, const std::string& t) { alerts.push_back(t); };
        window.onTerminate = [this] { ++terminated; };
        // The device is listed before the controller wakes, so the start finds it. remoteOn is
        // still 1, which keeps the tool in its start scene until a test changes it.
        library.devices = {3};
        controller = std::make_unique<QorWindowController>(tool, library, window, host, scheduler, center);
        // The window gets its controller before it is shown, so a click or a close event has
        // somewhere to go.
        window.setController(controller.get());
        window.show();
        controller->awakeFromNib();
    }
    // Posting alone does not run the handler: the pump does that, and processEvents then lets Qt
    // do the work the handler left on its own loop.
    void burner(const std::string& name, plat::plist::Dict info = {}) {
        center.post(name, "com.qor.UT.Burner", std::move(info));
        scheduler.pump();
        QCoreApplication::processEvents();
    }
    // grab renders the widget into a pixmap, so no visible screen is needed. A picture that cannot
    // be saved fails the test but does not stop it.
    void save(const char* name) {
        std::filesystem::create_directories(UPDATETOOL_TEST_OUTPUT_DIR);
        QImage shot = window.grab().toImage();
        EXPECT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QString(UPDATETOOL_TEST_OUTPUT_DIR "/") + name));
    }

    // Members are destroyed in reverse order, so the controller goes before the center, scheduler,
    // library and window it was built with.
    plat::FakeClock clock;
    macsorvel::Scheduler scheduler;
    plat::NotificationCenter center;
    FakeLibrary library;
    QorToolWindow window;
    std::unique_ptr<QorWindowController> controller;
    std::vector<std::string> alerts;
    std::vector<std::filesystem::path> launched;
    // Paths whose launch reports failure. While it is empty, each launch succeeds.
    std::set<std::filesystem::path> unstartable;
    int terminated = 0;
};

// Walks through the three scenes in one run, because each is reached from the one before: start,
// then burning, then finished.
TEST_F(ToolWindowTest, ScenesDrawnAndSavedAsPng) {
    auto* start = dynamic_cast<CommonView*>(window.currentView());
    ASSERT_TRUE(start);
    ASSERT_TRUE(start->exitButton());
    save("updatetool-scene1.png");

    // The far end is polled every two seconds, so one full period lets the controller see 0, start
    // the update and switch to scene 2.
    library.remoteOn = 0;
    scheduler.advance(clock, 2s);
    ASSERT_TRUE(window.burningView());
    // 40 percent lies between the two sampled points, which pins the edge of the fill to within
    // one percent of the bar on either side.
    burner("dataBurningProgress", {{"progressValue", 40.0}});
    BurningView* view = window.burningView();
    // The fill is white at 39 % of the bar and untouched at 41 %.
    QImage shot = view->grab().toImage();
    // The sampled row is 28 + 7 = 35 pixels above the bottom of the view, where it crosses the
    // bar. The columns are counted from x = 58.
    int y = shot.height() - 28 - 14 / 2;
    EXPECT_EQ(shot.pixelColor(58 + int(0.39 * view->barWidth()), y), QColor(Qt::white));
    EXPECT_NE(shot.pixelColor(58 + int(0.41 * view->barWidth()), y), QColor(Qt::white));
    save("updatetool-scene2.png");

    // Closing is refused while the image is being written.
    QCloseEvent close;
    // A close event starts out accepted, so finding it unaccepted shows that the window itself
    // turned it down. sendEvent delivers before it returns.
    QCoreApplication::sendEvent(&window, &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_EQ(terminated, 0);

    // The finished scene uses the same view class as the start scene, so the scene number and the
    // absent exit button are what tell them apart.
    burner("burningTaskFinished");
    auto* finished = dynamic_cast<CommonView*>(window.currentView());
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->getCurrentScene(), 3);
    EXPECT_EQ(finished->exitButton(), nullptr);
    save("updatetool-scene3.png");
}

// Erasing reports no percentage, so the bar shows a moving block instead of a fill. The test steps
// the animation itself and does not wait for a timer.
TEST_F(ToolWindowTest, MovingBlockStaysInsideTheBar) {
    library.remoteOn = 0;
    scheduler.advance(clock, 2s);
    burner("eraseData");
    BurningView* view = window.burningView();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->blockRunning());
    double maxX = 0;
    for (int i = 0; i < 200; ++i) {
        view->animateImage();
        EXPECT_GE(view->blockX(), 0);
        // Checked after every step, so overshooting by one pixel when the block turns round would
        // fail.
        EXPECT_LE(view->blockX(), view->barWidth() - 50);
        maxX = std::max(maxX, view->blockX());
    }
    // The right limit is barWidth - 50, so the block must come within 10 pixels of it. Without
    // this, a block that stood still would pass the bounds above.
    EXPECT_GT(maxX, view->barWidth() - 60);  // it reached the far end and came back
    // A percentage is known again, so the block has to stop and give the bar back to the fill.
    burner("dataBurningProgress", {{"progressValue", 5.0}});
    EXPECT_FALSE(view->blockRunning());
}

// With nothing ended at the start, the configured path is the first candidate. It starts, so no
// other is tried and the tool ends.
TEST_F(ToolWindowTest, ExitButtonStartsTheApplication) {
    auto* start = dynamic_cast<CommonView*>(window.currentView());
    ASSERT_TRUE(start && start->exitButton());
    QTest::mouseClick(start->exitButton(), Qt::LeftButton);
    EXPECT_EQ(launched, (std::vector<std::filesystem::path>{"/apps/MacSorvel.app"}));
    EXPECT_EQ(terminated, 1);
}

// With nothing to start, the window stays and says so over its scene; the exit button, or
// closing the window, then ends the tool.
TEST_F(ToolWindowTest, NoApplicationToStartIsSaidInTheWindowUntilItIsClosed) {
    // Both candidates fail: the configured path, and the one derived from the folder that holds
    // the tool, /tool/QorVEVO.app giving /tool/MacSorvel.app.
    unstartable = {"/apps/MacSorvel.app", "/tool/MacSorvel.app"};
    auto* start = dynamic_cast<CommonView*>(window.currentView());
    ASSERT_TRUE(start && start->exitButton());
    QTest::mouseClick(start->exitButton(), Qt::LeftButton);
    EXPECT_EQ(launched, (std::vector<std::filesystem::path>{"/apps/MacSorvel.app", "/tool/MacSorvel.app"}));
    EXPECT_EQ(terminated, 0);
    ASSERT_TRUE(window.notStartedLabel());
    EXPECT_TRUE(window.notStartedLabel()->isVisible());
    EXPECT_EQ(window.notStartedLabel()->text(),
              "MacSorvel could not be started again. Start it yourself, then close this window.");
    // The whole label has to fit, so that a long text is not cut off at the window's edge.
    EXPECT_TRUE(window.rect().contains(window.notStartedLabel()->geometry()));
    save("updatetool-not-started.png");

    // The controller has already ended, so this click goes straight to terminate and starts no
    // second round of launches.
    QTest::mouseClick(start->exitButton(), Qt::LeftButton);
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(launched.size(), 2u);  // nothing is tried again
    QCloseEvent close;
    QCoreApplication::sendEvent(&window, &close);
    // onTerminate just counts here and the window lives on, so closing it after the click raises
    // the count from 1 to 2.
    EXPECT_TRUE(close.isAccepted());
    EXPECT_EQ(terminated, 2);
}

TEST_F(ToolWindowTest, WindowCentredAndButtonOverWhenThePointerIsAlreadyInside) {
    window.showCustomWindow();
    QCoreApplication::processEvents();
    const QRect screen = window.screen()->geometry();
    // The screen's own origin is added because a screen need not begin at 0. A window 600 wide on
    // a screen 800 wide at x = 0 sits at x = 100.
    EXPECT_EQ(window.pos(), QPoint(screen.x() + (screen.width() - window.width()) / 2,
                                   screen.y() + (screen.height() - window.height()) / 2));

    QImage normal = toolImage("/nonexistent-resources", "Exit Normal");
    QImage over = toolImage("/nonexistent-resources", "Exit Over");
    QWidget host;
    host.resize(200, 100);
    host.move(0, 0);
    // The host widget is the parent and deletes the button when it goes out of scope.
    auto* button = new QorCustomButton(&host, normal, over, toolImage("/nonexistent-resources", "Exit Down"));
    button->move(10, 10);
    host.show();
    QCoreApplication::processEvents();
    QCursor::setPos(button->mapToGlobal(QPoint(5, 5)));
    // The button is hidden first so that the next call makes it appear anew. The pointer does not
    // move in between, so the button has to look up its position itself.
    button->hide();
    button->setVisible(true);  // appears under the pointer
    EXPECT_EQ(button->currentImage(), over);
    // A point near the host's far corner, off the button, so the same reappearance must now pick
    // the normal image.
    QCursor::setPos(host.mapToGlobal(QPoint(190, 90)));
    button->hide();
    button->setVisible(true);
    EXPECT_EQ(button->currentImage(), normal);
}

// The button keeps the action of the target it has; a new target brings its own. An image
// replaced while shown is the one shown.
TEST_F(ToolWindowTest, ButtonTargetAndImages) {
    QWidget host;
    const QImage normal = toolImage("/nonexistent-resources", "Exit Normal");
    auto* button = new QorCustomButton(&host, normal, normal, normal);
    std::vector<std::string> ran;
    int a = 0, b = 0;
    // The target serves as an identity: the integers are not read. The second call passes the same
    // address, so its action is dropped and the click runs the first one.
    button->setTarget(&a, [&] { ran.push_back("a"); });
    button->setTarget(&a, [&] { ran.push_back("a again"); });
    QTest::mouseClick(button, Qt::LeftButton);
    button->setTarget(&b, [&] { ran.push_back("b"); });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    QImage other = toolImage("/nonexistent-resources", "Exit Disable");
    // The three images given at construction were identical, so seeing this one proves that the
    // over image is on display and was replaced in place.
    button->setOverImage(other);  // shown since the click ended inside
    EXPECT_EQ(button->currentImage(), other);
}

}  // namespace

namespace {

// The tool as it runs: real modal alerts (each in its own nested event loop), notifications
// moved onto the Qt loop by the scheduler's driver. Each alert is answered a few event-loop
// turns after it is shown, as a person would, so whatever arrives meanwhile meets it open.
class ModalAlertTest : public ::testing::Test {
public:
    // No alert hook is set and the window is not shown here: message boxes open for real, and
    // showing the window is left to the start.
    ModalAlertTest() : scheduler(clock), driver(scheduler), window("/nonexistent-resources") {
        tool.dir = "/tool/QorVEVO.app";
        tool.info = {{"Application Path", std::string("/apps/MacSorvel.app")}};
        host.killByBundleId = [](const std::string&) { return std::vector<std::filesystem::path>{}; };
        host.launchApplication = [this](const std::filesystem::path& p) {
            launched.push_back(p);
            return !unstartable.count(p);
        };
        host.exists = [](const std::filesystem::path& p) { return p.filename() == "NOR.ISO"; };
        window.onTerminate = [this] { ++terminated; };
        // Timers also fire inside the nested loop of a modal box, which is what lets this one
        // answer a box while the code that opened it is still waiting.
        answerer.setInterval(5);
        QObject::connect(&answerer, &QTimer::timeout, [this] { answer(); });
        answerer.start();
    }
    ~ModalAlertTest() override {
        // The timer stops first so that no answer runs during the teardown. The controller is then
        // dropped while the lists its callbacks write to, declared after it, still exist.
        answerer.stop();
        controller.reset();
    }
    // Can be called again for a further case; each call replaces the controller. It may return
    // only after an alert was answered, since the start itself can open one.
    void start() {
        controller = std::make_unique<QorWindowController>(tool, library, window, host, scheduler, center);
        window.setController(controller.get());
        controller->awakeFromNib();
    }
    std::vector<QMessageBox*> openBoxes() const {
        std::vector<QMessageBox*> boxes;
        // Hidden top-level widgets are listed too, so the visibility test keeps out boxes that
        // were closed but not yet deleted.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes.push_back(box);
        return boxes;
    }
    void answer() {
        auto boxes = openBoxes();
        mostOpen = std::max(mostOpen, int(boxes.size()));
        if (boxes.empty()) return;
        QMessageBox* box = boxes.back();
        // The first tick that sees a box records its text and runs duringFirst. Counting starts on
        // the next tick, so the click comes on the fifth, about 20 ms after the box was first
        // seen.
        if (box != current) {
            current = box;
            turns = 0;
            shown.push_back(box->informativeText().toStdString());
            // Notices are injected behind the first alert alone; later alerts of the same run are
            // simply answered.
            if (shown.size() == 1 && duringFirst) duringFirst();
            return;
        }
        // Testing for exactly 4 gives one click per box, even if the box needs more ticks to
        // disappear.
        if (++turns == 4) box->defaultButton()->click();
    }
    // Turns the event loop until the tool has ended (bounded, so a fault fails, never hangs).
    void runUntilEnded() {
        // The limit is measured in real time, because the fake clock does not run by itself.
        QElapsedTimer waited;
        waited.start();
        while (terminated == 0 && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Post without a pump: the driver delivers the notice on the Qt loop, so the caller cannot
    // count on its effect right away.
    void device(const char* name) { center.post(name, "QorTransporter", {}); }
    void burner(const char* name) { center.post(name, "com.qor.UT.Burner", {}); }

    plat::FakeClock clock;
    macsorvel::Scheduler scheduler;
    macsorvel::QtSchedulerDriver driver;
    plat::NotificationCenter center;
    FakeLibrary library;
    QorToolWindow window;
    macsorvel::Bundle tool;
    QorToolHost host;
    std::unique_ptr<QorWindowController> controller;
    QTimer answerer;
    // Compared by address and not dereferenced, so it may outlive the box it was taken from.
    QMessageBox* current = nullptr;
    int turns = 0, mostOpen = 0, terminated = 0;
    std::vector<std::string> shown;
    std::function<void()> duringFirst;
    std::vector<std::filesystem::path> launched;
    std::set<std::filesystem::path> unstartable;
};

const std::string kUnplugged = "ERROR: The device has been unpluged!!!";

// The same cut can reach the tool as an unplug notice, as a failure from the library, or behind a
// refusal alert. Each order must give its alerts one after another and end once.
TEST_F(ModalAlertTest, CutDuringTheWriteShowsOneAlertAtATimeAndStartsNothing) {
    struct Case {
        const char* what;
        int updateResult;
        std::function<void(ModalAlertTest&)> cut;     // after the update started
        std::function<void(ModalAlertTest&)> during;  // while the first alert is open
        std::vector<std::string> alerts;
    } cases[] = {
        {"NOR write: the unplug first", 0, [](ModalAlertTest& t) { t.device("Qor_NotifyDeviceUnplug"); },
         [](ModalAlertTest& t) {
             t.burner("burningFail");
             t.burner("burningTaskFinished");
         },
         {kUnplugged}},
        {"NAND write: the library's failure first", 0, [](ModalAlertTest& t) { t.burner("burningFail"); },
         [](ModalAlertTest& t) {
             t.burner("burningTaskFinished");
             t.device("Qor_NotifyDeviceUnplug");
         },
         {"Error: Burning fail!!!", kUnplugged}},
        {"while the refusal alert is open", -11, [](ModalAlertTest&) {},
         [](ModalAlertTest& t) {
             // The list is emptied before the notice is posted, because the handler reads it to
             // find out whether its own device is gone.
             t.library.devices = {};
             t.device("Qor_NotifyDeviceUnplug");
         },
         {"ERROR: ISO file reading faile or its size is to big!!!", kUnplugged}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        shown.clear();
        launched.clear();
        mostOpen = terminated = 0;
        // Forgetting the last box makes the next one count as new even if it is created at the
        // same address.
        current = nullptr;
        library.devices = {7};
        library.remoteOn = 0;
        library.updateResult = c.updateResult;
        duringFirst = [this, &c] { c.during(*this); };
        start();
        scheduler.advance(clock, 2s);  // the far end is free: the update starts
        // A refused update (-11) raises its alert during the advance above, so there is no burning
        // view to check and no separate cut to make.
        if (c.updateResult == 0) {
            ASSERT_TRUE(window.burningView());
            library.devices = {};
            c.cut(*this);
        }
        runUntilEnded();
        EXPECT_EQ(terminated, 1);
        EXPECT_EQ(shown, c.alerts);
        // The high mark of open boxes: 2 would mean that a notice was handled behind the first
        // alert.
        EXPECT_EQ(mostOpen, 1);
        // Losing the device during an update ends the tool without handing over to the
        // application.
        EXPECT_TRUE(launched.empty());
        EXPECT_TRUE(openBoxes().empty());
    }
}

// The cable is listed without its id, so the start raises the I/O alert, and the plug notice for
// that same cable comes in while the alert is open.
TEST_F(ModalAlertTest, PlugNoticeDuringTheFirstIoAlertRaisesNoSecond) {
    library.probeFails = true;
    library.devices = {7};
    duringFirst = [this] { device("Qor_NotifyDevicePlugin"); };
    start();  // the alert opens and is answered inside the start
    // Lets a notice still waiting on the loop be handled, so that a second alert would have shown
    // by the time of the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, (std::vector<std::string>{"ERROR: Device I/O operation fail!!!\nPlease replug-in and try again."}));
    EXPECT_EQ(mostOpen, 1);
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(controller->currentScene(), 1);
}

// The window is shown by the start, with the start scene drawn, never empty before it.
TEST_F(ModalAlertTest, WindowAppearsWithItsStartScene) {
    // This fixture does not show the window, so its appearance below is the work of the start.
    EXPECT_FALSE(window.isVisible());
    start();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    auto* scene = dynamic_cast<CommonView*>(window.currentView());
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->getCurrentScene(), 1);
    QImage shot = window.grab().toImage();
    std::filesystem::create_directories(UPDATETOOL_TEST_OUTPUT_DIR);
    EXPECT_TRUE(shot.save(UPDATETOOL_TEST_OUTPUT_DIR "/updatetool-shown.png"));
    // Not the empty grey of a window without its view: the start background's blue.
    const QColor top = shot.pixelColor(10, 10);
    // Grey has equal red and blue, so it fails by the margin: with 240 for both, 240 is not
    // greater than 280.
    EXPECT_GT(top.blue(), top.red() + 40);
}

}  // namespace
