#include <QCloseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "fake_qor_library.hpp"
#include "updatetool/ui/tool_views.hpp"

using namespace qortool;
using namespace std::chrono_literals;

namespace {

// The real window over the fake library, on a fake clock; screenshots go to the test output.
class ToolWindowTest : public ::testing::Test {
protected:
    ToolWindowTest() : scheduler(clock), window("/nonexistent-resources") {
        macsorvel::Bundle tool;
        tool.dir = "/tool/QorVEVO.app";
        tool.info = {{"Application Path", std::string("/apps/MacSorvel.app")}};
        QorToolHost host;
        host.killByBundleId = [](const std::string&) { return 0; };
        host.launchApplication = [this](const std::filesystem::path& p) { launched.push_back(p); };
        host.exists = [](const std::filesystem::path& p) { return p.filename() == "NOR.ISO"; };
        window.alertHook = [this](AlertStyle, const std::string& t) { alerts.push_back(t); };
        window.onTerminate = [this] { ++terminated; };
        library.devices = {3};
        controller = std::make_unique<QorWindowController>(tool, library, window, host, scheduler, center);
        window.setController(controller.get());
        window.show();
        controller->awakeFromNib();
    }
    void burner(const std::string& name, plat::plist::Dict info = {}) {
        center.post(name, "com.qor.UT.Burner", std::move(info));
        scheduler.pump();
        QCoreApplication::processEvents();
    }
    void save(const char* name) {
        std::filesystem::create_directories(UPDATETOOL_TEST_OUTPUT_DIR);
        QImage shot = window.grab().toImage();
        EXPECT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QString(UPDATETOOL_TEST_OUTPUT_DIR "/") + name));
    }

    plat::FakeClock clock;
    macsorvel::Scheduler scheduler;
    plat::NotificationCenter center;
    FakeLibrary library;
    QorToolWindow window;
    std::unique_ptr<QorWindowController> controller;
    std::vector<std::string> alerts;
    std::vector<std::filesystem::path> launched;
    int terminated = 0;
};

TEST_F(ToolWindowTest, ScenesDrawnAndSavedAsPng) {
    auto* start = dynamic_cast<CommonView*>(window.currentView());
    ASSERT_TRUE(start);
    ASSERT_TRUE(start->exitButton());
    save("updatetool-scene1.png");

    library.remoteOn = 0;
    scheduler.advance(clock, 2s);
    ASSERT_TRUE(window.burningView());
    burner("dataBurningProgress", {{"progressValue", 40.0}});
    BurningView* view = window.burningView();
    // The fill is white at 39 % of the bar and untouched at 41 %.
    QImage shot = view->grab().toImage();
    int y = shot.height() - 28 - 14 / 2;
    EXPECT_EQ(shot.pixelColor(58 + int(0.39 * view->barWidth()), y), QColor(Qt::white));
    EXPECT_NE(shot.pixelColor(58 + int(0.41 * view->barWidth()), y), QColor(Qt::white));
    save("updatetool-scene2.png");

    // Closing is refused while the image is being written.
    QCloseEvent close;
    QCoreApplication::sendEvent(&window, &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_EQ(terminated, 0);

    burner("burningTaskFinished");
    auto* finished = dynamic_cast<CommonView*>(window.currentView());
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->getCurrentScene(), 3);
    EXPECT_EQ(finished->exitButton(), nullptr);
    save("updatetool-scene3.png");
}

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
        EXPECT_LE(view->blockX(), view->barWidth() - 50);
        maxX = std::max(maxX, view->blockX());
    }
    EXPECT_GT(maxX, view->barWidth() - 60);  // it reached the far end and came back
    burner("dataBurningProgress", {{"progressValue", 5.0}});
    EXPECT_FALSE(view->blockRunning());
}

TEST_F(ToolWindowTest, ExitButtonStartsTheApplication) {
    auto* start = dynamic_cast<CommonView*>(window.currentView());
    ASSERT_TRUE(start && start->exitButton());
    QTest::mouseClick(start->exitButton(), Qt::LeftButton);
    EXPECT_EQ(launched, (std::vector<std::filesystem::path>{"/apps/MacSorvel.app"}));
    EXPECT_EQ(terminated, 1);
}

TEST_F(ToolWindowTest, WindowCentredAndButtonOverWhenThePointerIsAlreadyInside) {
    window.showCustomWindow();
    QCoreApplication::processEvents();
    const QRect screen = window.screen()->geometry();
    EXPECT_EQ(window.pos(), QPoint(screen.x() + (screen.width() - window.width()) / 2,
                                   screen.y() + (screen.height() - window.height()) / 2));

    QImage normal = toolImage("/nonexistent-resources", "Exit Normal");
    QImage over = toolImage("/nonexistent-resources", "Exit Over");
    QWidget host;
    host.resize(200, 100);
    host.move(0, 0);
    auto* button = new QorCustomButton(&host, normal, over, toolImage("/nonexistent-resources", "Exit Down"));
    button->move(10, 10);
    host.show();
    QCoreApplication::processEvents();
    QCursor::setPos(button->mapToGlobal(QPoint(5, 5)));
    button->hide();
    button->setVisible(true);  // appears under the pointer
    EXPECT_EQ(button->currentImage(), over);
    QCursor::setPos(host.mapToGlobal(QPoint(190, 90)));
    button->hide();
    button->setVisible(true);
    EXPECT_EQ(button->currentImage(), normal);
}

}  // namespace
