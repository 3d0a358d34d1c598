// The controller's windows at start-up and when the cable is found: which of them follow the
// user to every workspace, and the copy panels as loadSettings leaves them.

#include <QApplication>

#include <gtest/gtest.h>

#include "app/browser/transfer_controller.hpp"
#include "app/ui/all_workspaces.hpp"
#include "controller_fixture.hpp"
#include "fake_file_ops.hpp"

using namespace macsorvel;

TEST(ControllerWindows, TheBrowserAndItsPanelsJoinEveryWorkspace) {
    apptest::ControllerFixture f;
    apptest::FakeFileOps proxy;
    TransferController transfers(proxy, TransferUi{}, nullptr);
    f.controller->setTransferPanels({&transfers.progressPanel(), &transfers.overwritePanel()});
    MainController& c = *f.controller;
    const std::vector<QWidget*> joined{c.mainWindow(),          c.aboutPanel(),
                                       c.preferenceWindow(),    c.exitConfirmationPanel(),
                                       &transfers.progressPanel(), &transfers.overwritePanel()};
    for (QWidget* w : joined) EXPECT_FALSE(joinsAllWorkspaces(w));
    c.applicationDidFinishLaunching({"MacSorvel"});
    for (QWidget* w : joined) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_TRUE(joinsAllWorkspaces(w));
    }
    // The windows the step does not name stay on their own workspace.
    EXPECT_FALSE(joinsAllWorkspaces(c.browserPanels()->miniPanel()));
    EXPECT_FALSE(joinsAllWorkspaces(c.connInfoWnd()));
    // Without X11 (here, the offscreen platform) there is no hint to give: showing a joined
    // window, before and after it is asked, is no different.
    EXPECT_FALSE(windowManagerSupportsAllWorkspaces());
    QWidget later;
    later.show();
    setJoinsAllWorkspaces(&later);
    later.hide();
    later.show();
    c.aboutPanel()->show();
    EXPECT_TRUE(c.aboutPanel()->isVisible());
    c.aboutPanel()->hide();
}

TEST(ControllerWindows, LoadSettingsStartsTheCopyBarAndTurnsApplyToAllOff) {
    apptest::ControllerFixture f;
    apptest::FakeFileOps proxy;
    TransferController transfers(proxy, TransferUi{}, nullptr);
    f.controller->setTransferPanels({&transfers.progressPanel(), &transfers.overwritePanel()});
    // As an earlier copy left them: a value on the bar, apply-to-all on.
    transfers.progressPanel().setProgressPanelProgress(0.4);
    transfers.overwritePanel().applyToAllBox()->setChecked(true);
    ASSERT_TRUE(transfers.confirmation().applyToAll());
    ASSERT_FALSE(transfers.progressPanel().isAnimating());

    f.controller->loadSettings();
    EXPECT_TRUE(transfers.progressPanel().isAnimating());
    EXPECT_FALSE(transfers.overwritePanel().applyToAllBox()->isChecked());
    EXPECT_FALSE(transfers.confirmation().applyToAll());

    // Also when only the answers had it on (the box already clear).
    transfers.confirmation().setApplyToAll(true);
    f.controller->loadSettings();
    EXPECT_FALSE(transfers.confirmation().applyToAll());
}
