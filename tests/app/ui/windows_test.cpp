/*
 * Checks the splash view's texts and placement, the windows and menus reached through a launched
 * controller, and the scheduler running inside Qt's event loop. The controller tests build a
 * fixture and finish launching before they ask for a window or menu. Pictures of several windows
 * are saved along the way, and a few of their properties are checked as well.
 */
#include <QCoreApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTimer>

#include <thread>
#include <QImage>

#include <gtest/gtest.h>

#include "app/ui/hotkey_text_field.hpp"
#include "desktop/qt_scheduler_driver.hpp"
#include "controller_fixture.hpp"

using namespace apptest;

TEST(Splash, ConnInfoTypesAndPlacement) {
    QImage image(200, 120, QImage::Format_ARGB32);
    image.fill(Qt::darkBlue);
    // copy() makes a deep copy, so painting into the original's pixels would show up in the
    // comparison at the end.
    const QImage before = image.copy();
    CustomView view(image, {30, 0, 300, 1}, "Link Desk");
    EXPECT_EQ(view.infoRect(), QRectF(30, -50, 300, 100));  // no "Conn Window Text Y": -50
    EXPECT_EQ(view.welcomeRect(), QRectF(30, 0, 300, 100));
    const StringsTable english({{"Welcome to use", "Welcome to %@"}, {"Connection info full", "Connected, in full."},
                                {"Connection info short", "Connected."}});
    // Type 1 puts the name in place of %@, giving "Welcome to Link Desk". Types 0 and 2 show the
    // bare name, and 2 leaves the connection text empty.
    view.setConnInfoType(1, english);
    EXPECT_EQ(view.connectionInfo(), "Connected, in full.");
    EXPECT_EQ(view.welcomeInfo(), "Welcome to Link Desk");
    view.setConnInfoType(0, english);
    EXPECT_EQ(view.connectionInfo(), "Connected.");
    EXPECT_EQ(view.welcomeInfo(), "Link Desk");
    view.setConnInfoType(2, english);
    EXPECT_EQ(view.connectionInfo(), "");
    EXPECT_EQ(view.welcomeInfo(), "Link Desk");
    // Showing it twice draws on the view, never into the shared image.
    view.grab();
    view.grab();
    EXPECT_EQ(image, before);
}

TEST(Splash, ClickHidesTheWindow) {
    CustomWindow window;
    window.resize(100, 60);
    window.show();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers the press before it returns, so the visibility can be checked without
    // running an event loop.
    QCoreApplication::sendEvent(&window, &press);
    EXPECT_FALSE(window.isVisible());
}

TEST(Windows, MainWindowScreenshotAndAboutTexts) {
    ControllerFixture f;
    f.controller->applicationDidFinishLaunching({"MacSorvel"});
    f.controller->deviceIn();
    BrowserWindow* w = f.controller->mainWindow();
    EXPECT_EQ(w->windowTitle(), "Ferrybox");
    w->show();
    const QImage shot = w->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // The later pictures go to the same folder and rely on this call, because save() creates no
    // folders.
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    EXPECT_TRUE(shot.save(QString(APP_TEST_OUTPUT_DIR) + "/macsorvel-main-window.png"));

    f.controller->menus().aboutItem->trigger();
    EXPECT_EQ(f.controller->aboutPanel()->versionLabel()->text(), "Version 2.1.5.7");
    const QImage about = f.controller->aboutPanel()->grab().toImage();
    about.save(QString(APP_TEST_OUTPUT_DIR) + "/macsorvel-about.png");
    // One pixel near the corner stands for the panel's background.
    EXPECT_EQ(about.pixelColor(2, 2), QColor(Qt::white)) << "the About panel reads on white";
    f.controller->menus().preferencesItem->trigger();
    EXPECT_EQ(f.controller->preferenceWindow()->hotkeyField()->text(), "Alt+s");
    f.controller->preferenceWindow()->grab().save(QString(APP_TEST_OUTPUT_DIR) + "/macsorvel-preferences.png");
    f.controller->showConnInfo(1);
    f.controller->connInfoWnd()->grab().save(QString(APP_TEST_OUTPUT_DIR) + "/macsorvel-splash.png");
}

TEST(Windows, StatusMenuModel) {
    ControllerFixture f;
    f.controller->applicationDidFinishLaunching({"MacSorvel"});
    // "Tamrow Menu Enable" is off in the fixture: the disc group is gone.
    const QStringList titles = menuTitles(f.controller->statusMenu());
    EXPECT_EQ(titles.front(), "-");
    EXPECT_TRUE(titles.contains("Ferrybox"));
    EXPECT_TRUE(titles.contains("Quit Link Desk"));
    EXPECT_TRUE(titles.contains("About Link Desk"));
    EXPECT_FALSE(titles.contains("Disc"));
}

TEST(QtSchedulerDriver, TimersAndPostedTasksRunInQtsLoopAlsoInsideAModalDialog) {
    Scheduler scheduler(plat::Clock::real());
    // The driver works on the scheduler, so it is declared after it and destroyed first.
    QtSchedulerDriver driver(scheduler);
    QDialog dialog;
    bool ticked = false, posted = false;
    scheduler.after(std::chrono::milliseconds(20), [&] { ticked = true; });
    // The task is posted from another thread. Joining at once means the post is done before the
    // dialog opens.
    std::thread([&] { scheduler.post([&] { posted = true; }); }).join();
    // The dialog's own loop runs the timers; the last one ends it.
    scheduler.after(std::chrono::milliseconds(60), [&] { dialog.accept(); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dialog, &QDialog::reject);  // never hang the suite
    // The guard allows 20 seconds against the 60 ms the dialog needs. If it fires, exec() returns
    // Rejected and the test fails instead of blocking.
    guard.start(20000);
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(posted);
}
