// The controller at quit and on the session's notices: the daemon ended and a second's wait,
// the view state and window origins kept, a modal session ended; and the exception delegate.

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/controller/exception_delegate.hpp"
#include "controller_fixture.hpp"

using namespace macsorvel;
using namespace std::chrono_literals;

TEST(ControllerQuit, TerminateWaitsASecondKeepsTheViewAndEndsAModalSession) {
    apptest::ControllerFixture f;
    BrowserWindow& w = *f.controller->mainWindow();
    w.setGeometry(120, 80, 900, 520);
    w.show();
    // The simple view shows: the sidebar's width is still the one kept.
    w.advancedView()->setSizes({260, 600});
    w.toggleToolbarShown();
    const auto before = f.clock.now();
    bool modalEnded = false;
    QTimer::singleShot(0, [&] {
        f.controller->terminate();
        modalEnded = QApplication::activeModalWidget() == nullptr;
    });
    QDialog modal;
    modal.exec();
    EXPECT_TRUE(modalEnded);
    EXPECT_GE(f.clock.now() - before, 1s);
    EXPECT_EQ(f.defaults.real("sidebar_width"), 260.0);
    // The mini panel takes its place from the browser window shown at quit.
    const QPoint miniAt = f.controller->browserPanels()->miniPanel()->pos();
    f.controller->browserPanels()->syncMiniPanelOriginFromMain();
    EXPECT_EQ(f.controller->browserPanels()->miniPanel()->pos(), miniAt);
}

TEST(ControllerQuit, TheWindowFrameComesBackNextTime) {
    QRect saved;
    {
        apptest::ControllerFixture f;
        // A frame inside the (offscreen) screen: one that is not comes back moved onto it.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        f.controller->mainWindow()->setGeometry(screen.x() + 40, screen.y() + 30, screen.width() - 100, screen.height() - 100);
        f.controller->terminate();
        saved = f.controller->mainWindow()->geometry();
        (void)f.defaults.synchronize();
        BrowserWindow again;
        UserDefaultsController defaults(f.defaults);
        again.attachDefaults(&defaults);
        EXPECT_EQ(again.geometry().size(), saved.size());
        EXPECT_EQ(again.geometry().topLeft(), saved.topLeft());
    }
}

TEST(ControllerQuit, PowerOffAndTheSessionsQuitRequest) {
    apptest::ControllerFixture f;
    f.controller->deviceIn();
    ASSERT_NE(f.controller->watchdog(), nullptr);
    f.controller->receivePowerOffNote();
    EXPECT_EQ(f.controller->watchdog(), nullptr);
    f.controller->receivePowerOffNote();  // nothing left to end
    f.controller->preferenceWindow()->show();
    f.controller->handleQuitEvent();
    EXPECT_FALSE(f.controller->preferenceWindow()->isVisible());
    EXPECT_EQ(f.quits, 1);
}

// A quit request while alerts are open, one nested in the other, closes both; an alert that a
// late callback opens afterwards closes as it shows. A bound ends the alerts if that fails.
TEST(ControllerQuit, AQuitRequestClosesEveryAlertAndOnesOpenedLater) {
    apptest::ControllerFixture f;
    bool boundReached = false;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&] {
        boundReached = true;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->done(0);
    });
    bound.start(10000);
    auto alert = [](const QString& text) {
        QMessageBox box(QMessageBox::Warning, QString(), text, QMessageBox::Ok);
        box.exec();
    };
    bool innerEnded = false;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] { f.controller->handleQuitEvent(); });
        alert("Device disconnected");
        innerEnded = true;
    });
    alert("Please remove the cable from the other computer");
    EXPECT_TRUE(innerEnded);
    EXPECT_FALSE(boundReached);
    EXPECT_TRUE(f.controller->quitGuard().engaged());
    EXPECT_EQ(f.quits, 1);

    alert("Device error! Please replug the device.");
    EXPECT_FALSE(boundReached);
}

TEST(ExceptionDelegate, StackTraceAndFileUrls) {
    std::vector<std::vector<std::string>> runs;
    auto run = [&](const std::vector<std::string>& argv) { runs.push_back(argv); };
    EXPECT_TRUE(shouldLogException(std::nullopt, run));
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(shouldLogException(std::string("0x1000  0x2000  0x3000"), run));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(runs[0].end() - 3, runs[0].end()), (std::vector<std::string>{"0x1000", "0x2000", "0x3000"}));
    EXPECT_EQ(runs[0][0], "/usr/bin/addr2line");
    EXPECT_EQ(stackTraceCommand(42, "0x1 0x2").back(), "0x1 0x2");  // one space does not split

    EXPECT_EQ(posixPathFromAliasDesc("file:///home/ann/a%20b.txt"), "/home/ann/a b.txt");
    EXPECT_EQ(posixPathFromAliasDesc("https://example.org/a"), "");
    EXPECT_EQ(posixPathFromAliasDesc("not a url"), "");
}
