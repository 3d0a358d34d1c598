// The ways back to the application: nothing shows while no cable is found (a later start
// included); once the cable is found, a later start (Activate) brings the status window back
// after it was closed.

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/ui/app_activation.hpp"
#include "app/settings/km_settings.hpp"
#include "controller_fixture.hpp"

using namespace apptest;
using namespace std::chrono_literals;

namespace {

QWidget* statusWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "statusWindow") return w;
    return nullptr;
}

// The daemon bundle with the link framework's cable IDs, so that each tick searches for the
// cable.
void plantDaemonBundle(ControllerFixture& f) {
    const auto daemon = f.dir / "apps/MacSorvel.app/PlugIns/WendlarkDemon.app";
    writePlist(daemon, "<key>CFBundleIdentifier</key><string>com.linkdesk.WendlarkDemon</string>");
    writePlist(daemon / "Frameworks/QorTransfer.framework",
               "<key>idVendor</key><integer>11084</integer><key>idProduct</key><integer>29521</integer>");
}

}  // namespace

// Until the cable is found the application is out of sight: no status window, no icon, also
// when a second start asks it forward; the cable's arrival shows the not-connected icon.
TEST(StatusWindow, OutOfSightUntilTheCableIsFound) {
    ControllerFixture f;
    plantDaemonBundle(f);
    f.controller->applicationDidFinishLaunching({"MacSorvel"});
    // Past the first searches (from the seventh tick) with no cable.
    f.scheduler.advance(f.clock, 12s);
    f.controller->activate();
    EXPECT_EQ(statusWindow(), nullptr);
    EXPECT_FALSE(f.controller->isForeground());

    f.controller->deviceIn();
    EXPECT_TRUE(f.controller->isForeground());
    QWidget* window = statusWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    auto* button = window->findChild<QPushButton*>("statusButton");
    ASSERT_NE(button, nullptr);
    const QImage shown = button->icon().pixmap(32, 32).toImage();
    EXPECT_EQ(shown, statusIconImage("icon_02.icns").pixmap(32, 32).toImage());
    EXPECT_NE(shown, statusIconImage("icon_04.icns").pixmap(32, 32).toImage());
}

TEST(StatusWindow, ActivateBringsBackAClosedWindow) {
    ControllerFixture f;
    f.controller->applicationDidFinishLaunching({"MacSorvel"});
    f.controller->deviceIn();
    f.controller->activate();
    QWidget* window = statusWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    window->close();
    EXPECT_FALSE(window->isVisible());
    f.controller->activate();
    EXPECT_EQ(statusWindow(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST(ApplicationActivation, BusNamesFromBundleIdentifiers) {
    struct Case {
        std::string id;
        const char* name;
        const char* path;
    } cases[] = {
        {"com.linkdesk.MacSorvel", "com.linkdesk.MacSorvel", "/com/linkdesk/MacSorvel"},
        {"com.link-desk.7351", "com.link_desk._7351", "/com/link_desk/_7351"},
        {"MacSorvel", "linkdesk.MacSorvel", "/linkdesk/MacSorvel"},
    };
    for (const auto& c : cases) {
        const QString name = activationBusName(c.id);
        EXPECT_EQ(name.toStdString(), c.name) << c.id;
        EXPECT_EQ(activationObjectPath(name).toStdString(), c.path) << c.id;
    }
}
