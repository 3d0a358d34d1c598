/*
 * Drives the progress and overwrite panels through their own buttons and checks which stop
 * callbacks run, when Cancel is enabled and what answer the overwrite dialog returns. The progress
 * tests hand the panel callbacks that append to a log, so the order and arguments of the calls can
 * be compared. The overwrite tests queue their clicks first and then enter the blocking confirm
 * call.
 */
#include <QDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/browser/transfer_panels.hpp"

using namespace macsorvel;

namespace {

// The callbacks capture this, so a log must stay in place and outlive its panel; the tests declare
// it first, which destroys it last.
struct StopLog {
    QStringList calls;
    TransferStops stops() {
        return {[this] { calls << "stopRemoveItems"; }, [this] { calls << "stopDownload"; },
                [this](uint64_t s) { calls << QStringLiteral("stopUpload %1").arg(s); }, [this] { calls << "reload"; }};
    }
};

}  // namespace

TEST(TransferPanels, CancelByMode) {
    const struct { ProgressPanel::Mode mode; std::optional<bool> download; QStringList calls; bool hidden; } cases[] = {
        {ProgressPanel::Mode::Delete, std::nullopt, {"stopRemoveItems"}, false},
        {ProgressPanel::Mode::Copy, true, {"stopDownload"}, true},
        {ProgressPanel::Mode::Copy, false, {"stopUpload 7", "reload"}, true},
        {ProgressPanel::Mode::Copy, std::nullopt, {}, false},  // Cancel is off until a session is known
    };
    for (const auto& c : cases) {
        StopLog log;
        ProgressPanel panel(log.stops());
        // A translated title changes nothing: Cancel goes by the mode.
        panel.open(c.mode, c.mode == ProgressPanel::Mode::Delete ? "Löschen" : "Kopieren");
        if (c.download) panel.setSession(*c.download, 7);
        // click() does nothing on a disabled button, so the copy without a session expects an
        // empty log and an open panel.
        panel.cancelButton()->click();
        EXPECT_EQ(log.calls, c.calls);
        EXPECT_EQ(!panel.isVisible(), c.hidden);
    }
}

TEST(TransferPanels, CopyCancelWaitsForASession) {
    StopLog log;
    ProgressPanel panel(log.stops());
    panel.open(ProgressPanel::Mode::Copy, "Copy");
    EXPECT_FALSE(panel.cancelButton()->isEnabled());
    EXPECT_TRUE(panel.isPreparingCopy());
    panel.setSession(true, 3);
    EXPECT_TRUE(panel.cancelButton()->isEnabled());
    panel.setProgressPanelProgress(0.4);
    EXPECT_FALSE(panel.isPreparingCopy());
}

TEST(TransferPanels, OverwritePanelRunsModallyUntilAnswered) {
    OverwriteConfirmation conf;
    OverwritePanel panel(conf, [](const QString& name) { return QStringLiteral("An item named \"%1\" already exists").arg(name); });
    QStringList messages;
    // Clicks arrive from the event loop while the panel's modal loop runs.
    QTimer::singleShot(0, &panel, [&] {
        // The message names the item being asked about: Replace settles "one" and moves on to
        // "two". With the box checked, a single refusal then covers both "two" and "three".
        messages << panel.overwritePanelMessageString();
        panel.replaceButton()->click();
        messages << panel.overwritePanelMessageString();
        panel.applyToAllBox()->setChecked(true);
        panel.doNotReplaceButton()->click();
    });
    // confirm blocks until the panel is answered, so the timer has to be queued before it. The
    // answer lists the ids not to replace.
    const auto answer = conf.confirm(OverwriteConfirmation::Direction::Upload,
                                     {{"id1", "/b/one"}, {"id2", "/b/two"}, {"id3", "/b/three"}});
    EXPECT_EQ(answer, (QStringList{"id2", "id3"}));
    EXPECT_EQ(messages, (QStringList{"An item named \"one\" already exists", "An item named \"two\" already exists"}));
    EXPECT_FALSE(panel.isVisible());
}

TEST(TransferPanels, OverwritePanelClosedIsStop) {
    OverwriteConfirmation conf;
    OverwritePanel panel(conf, [](const QString& n) { return n; });
    // Closing the panel gives no list of ids at all.
    QTimer::singleShot(0, &panel, [&] { panel.reject(); });
    EXPECT_EQ(conf.confirm(OverwriteConfirmation::Direction::Download, {{"id1", "/b/one"}}), std::nullopt);
}

TEST(TransferPanels, ProgressScreenshotMidCopy) {
    StopLog log;
    ProgressPanel panel(log.stops());
    panel.open(ProgressPanel::Mode::Copy, "Copy");
    panel.setSession(true, 1);
    panel.setProgressPanelMessageString("budget.ods");
    panel.setProgressPanelProgress(0.42);
    // save() does not create folders, so the output folder must exist first.
    QDir().mkpath(APP_TEST_OUTPUT_DIR);
    ASSERT_TRUE(panel.grab().save(QString(APP_TEST_OUTPUT_DIR) + "/transfer_panel.png"));
}
