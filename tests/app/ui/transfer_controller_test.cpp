/*
 * Drives a transfer controller, its progress and overwrite panels and the record of a cut-off copy
 * through scripted daemon callbacks, then checks what the person would read, what is answered to
 * the daemon and what is requested from it. Several callbacks open a modal panel and return only
 * once it closes, so a test queues its next steps with a zero timer before it makes the blocking
 * call, and those steps run inside the nested event loop. A step that must come later still is
 * queued from within a step. Fakes and closures record requests, alerts, reloads and opened files.
 * One test repeats the exchange over a private bus, with a second thread in the daemon's place.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <thread>

#include <gtest/gtest.h>

#include "bus_fixture.hpp"
#include "app/browser/file_operations.hpp"
#include "fake_file_ops.hpp"
#include "modal_box.hpp"
#include "app/browser/object_service.hpp"
#include "app/browser/transfer_controller.hpp"

using namespace macsorvel;
using apptest::FakeFileOps;

namespace {

// The closures made by ui() hold the address of this object, so an instance must stay where it was
// built and must not be copied or moved.
struct Harness {
    FakeFileOps proxy;
    QStringList alerts;
    QStringList log;
    // Declared last on purpose: members are built in order and destroyed in reverse, so the proxy
    // and the lists the closures write to exist before the controller does and outlive it.
    TransferController transfers{proxy, ui()};

    TransferUi ui() {
        TransferUi u;
        // The first argument is dropped, so tests compare the message text alone.
        u.alert = [this](const QString&, const QString& message) { alerts << message; };
        u.reloadListing = [this] { log << "reload"; };
        u.openFile = [this](const QString& path) { log << "open " + path; };
        u.windowsStyle = [] { return false; };
        return u;
    }
    // Runs `step` from the event loop, inside whatever modal session is running then.
    void later(std::function<void()> step) { QTimer::singleShot(0, &transfers, std::move(step)); }
};

// The IDs 1 to 3 are what an upload answer gives back, while a download answer gives back whole
// records. Both paths of an entry end in the same file name, which is the name the question shows.
QList<FileEntryRecord> threeExisting() {
    return {{1, "/dst/one.txt", "/src/one.txt"}, {2, "/dst/two.txt", "/src/two.txt"}, {3, "/dst/three.txt", "/src/three.txt"}};
}

}  // namespace

// The opener blocks, the first queued step runs inside its modal session, and the step queued from
// there ends the batch and lets the opener return. Calling the opener before queueing anything
// would leave nothing to end the session.
TEST(TransferController, OpenerRunsThePanelAndLaterCallbacksArriveNestedUntilTheEnd) {
    Harness h;
    // Kept in a variable and checked after the opener returns, so the test also fails if the
    // queued step never ran.
    bool sawNested = false;
    h.later([&] {
        EXPECT_TRUE(h.transfers.progressPanel().isPreparingCopy());
        EXPECT_FALSE(h.transfers.progressPanel().cancelButton()->isEnabled());  // no session yet
        h.transfers.fileManagerMultipleUploadWillStartSession(7);  // visible already: no second modal session
        EXPECT_TRUE(h.transfers.progressPanel().cancelButton()->isEnabled());
        // The upload percentage callback carries no path, so the name on the panel has to come
        // from this one. Uploads show the whole path; downloads, as the next test shows, just the
        // file name.
        h.transfers.fileManagerUploadWillStartSession("/home/ann/a.txt");
        h.transfers.fileManagerUploadFilePercentageSession(0.5);
        sawNested = h.transfers.progressPanel().isVisible() && h.transfers.progressPanel().progressPanelMessageString() == "/home/ann/a.txt";
        // Sent through one more turn of the loop, so the end arrives as a callback of its own and
        // not from within this step.
        h.later([&] { h.transfers.fileManagerMultipleUploadDidFinish(); });
    });
    h.transfers.fileManagerMultipleUploaWillStart();  // returns when the end closed the panel
    EXPECT_TRUE(sawNested);
    EXPECT_FALSE(h.transfers.progressPanel().isVisible());
    EXPECT_EQ(h.log, QStringList{"reload"});
    EXPECT_FALSE(h.transfers.currentSession());
}

// What the panels' bound properties report, by name, at each step of one download batch
// with a question in the middle.
TEST(TransferController, PanelPropertiesThroughADownload) {
    Harness h;
    // Keyed by step name, then by property name. Values are copied at each step because the checks
    // run after the whole batch has ended.
    QMap<QString, QVariantMap> seen;
    QMap<QString, QStringList> notices;  // change signals since the step before
    QStringList sinceLast;
    ProgressPanel& progress = h.transfers.progressPanel();
    OverwritePanel& overwrite = h.transfers.overwritePanel();
    // Makes a slot that notes the given name in the shared list. It keeps the bare pointer, which
    // is fine for string literals but not for a temporary string.
    auto count = [&](const char* name) { return [&sinceLast, name] { sinceLast << name; }; };
    QObject::connect(&progress, &ProgressPanel::progressPanelMessageStringChanged, count("progressPanelMessageString"));
    QObject::connect(&progress, &ProgressPanel::progressPanelProgressChanged, count("progressPanelProgress"));
    QObject::connect(&progress, &ProgressPanel::isPreparingCopyChanged, count("isPreparingCopy"));
    QObject::connect(&overwrite, &OverwritePanel::overwritePanelMessageStringChanged, count("overwritePanelMessageString"));
    QObject::connect(&overwrite, &OverwritePanel::shouldShowOverwriteApplyToAllChanged, count("shouldShowOverwriteApplyToAll"));
    QObject::connect(&overwrite, &OverwritePanel::overwriteApplyToAllChanged, count("overwriteApplyToAll"));
    // Reads the properties by name, as a binding would, and adds widget state under names of its
    // own. The noted signals are sorted, so their order is not compared, but a signal sent twice
    // would appear twice. Exchanging the list for an empty one makes the next step count from
    // here.
    auto snap = [&](const QString& step) {
        QVariantMap m;
        for (const char* name : {"progressPanelMessageString", "progressPanelProgress", "isPreparingCopy",
                                 "progressShouldAnimate"})
            m[name] = progress.property(name);
        for (const char* name : {"overwritePanelMessageString", "shouldShowOverwriteApplyToAll", "overwriteApplyToAll"})
            m[name] = overwrite.property(name);
        m["progress visible"] = progress.isVisible();
        m["overwrite visible"] = overwrite.isVisible();
        m["bar busy"] = progress.isAnimating();
        m["box"] = overwrite.applyToAllBox()->isChecked();
        seen[step] = m;
        sinceLast.sort();
        notices[step] = std::exchange(sinceLast, {});
    };
    // An earlier batch left apply-to-all on.
    overwrite.setProperty("overwriteApplyToAll", true);
    snap("before");

    h.later([&] {
        snap("prepared");
        // Ends the preparing state: the first percentage that follows shows a.txt and 0.25 where
        // "Prepare to copy" and 0 stood. The same number 5 goes with the question further down.
        h.transfers.fileManagerStartDownloadSession(5);
        h.transfers.fileManagerDownloadFilePercentageSession("/peer/dir/a.txt", 0.25);
        snap("a quarter");
        // Repeats the same path and fraction. Nothing has changed, so no change signal may follow.
        h.transfers.fileManagerDownloadFilePercentageSession("/peer/dir/a.txt", 0.25);
        snap("the same again");
        // Has to be queued before the question is asked, because the question blocks until it is
        // answered.
        h.later([&] {
            snap("question 1");
            overwrite.overwritePanelReplaceCurrentItem();
            snap("question 2");
            // Set through the property instead of the check box, to show that the two follow each
            // other. The refusal that follows then covers items 2 and 3, so the answer holds item
            // 1 alone.
            overwrite.setProperty("overwriteApplyToAll", true);
            overwrite.overwritePanelDoNotReplaceCurrent();
        });
        // -1 stands for a missing answer, which keeps the check from dereferencing an empty
        // optional and tells a stop apart from an empty list.
        const auto answer = h.transfers.fileManagerConfirmDownloadExistFilesSession(threeExisting(), 5);
        EXPECT_EQ(answer ? answer->size() : -1, 1);
        snap("answered");
    });
    // Returns once the question has put the progress panel away.
    h.transfers.fileManagerStartDownload();
    // The next opening callback brings it back.
    h.later([&] {
        h.transfers.fileManagerDownloadFilePercentageSession("/peer/dir/b.txt", 0.9);
        snap("reopened");
        h.transfers.fileManagerFinishDownloadWithErrors({});
    });
    // Blocks until the queued step reports the end. By then the bar has moved on from 0.9 to 1.0,
    // which the "ended" rows check.
    h.transfers.fileManagerMultipleDownloadWillStartSession();
    snap("ended");

    const QString asked = "An item named \"%1\" already exists in this location. Do you want to replace it with the "
                          "one you're moving?";
    const struct {
        const char* step;
        const char* property;
        QVariant value;
    } cases[] = {
        {"before", "overwriteApplyToAll", true},
        {"before", "box", true},
        {"prepared", "progressPanelMessageString", "Prepare to copy"},
        {"prepared", "progressPanelProgress", 0.0f},
        {"prepared", "isPreparingCopy", true},
        {"prepared", "progressShouldAnimate", true},
        {"prepared", "bar busy", true},
        {"prepared", "progress visible", true},
        {"a quarter", "progressPanelMessageString", "a.txt"},
        {"a quarter", "progressPanelProgress", 0.25f},
        {"a quarter", "isPreparingCopy", false},
        {"a quarter", "bar busy", false},
        {"question 1", "progress visible", false},
        {"question 1", "overwrite visible", true},
        {"question 1", "overwritePanelMessageString", asked.arg("one.txt")},
        {"question 1", "shouldShowOverwriteApplyToAll", true},
        {"question 1", "overwriteApplyToAll", false},  // turned off whenever the panel opens
        {"question 1", "box", false},
        {"question 2", "overwritePanelMessageString", asked.arg("two.txt")},
        {"answered", "overwrite visible", false},
        {"answered", "overwriteApplyToAll", true},
        {"answered", "box", true},
        {"reopened", "progress visible", true},
        {"reopened", "progressPanelMessageString", "b.txt"},
        {"reopened", "progressPanelProgress", 0.9f},
        {"ended", "progressPanelProgress", 1.0f},
        {"ended", "progress visible", false},
        {"ended", "progressShouldAnimate", true},
    };
    // A step that never took its snapshot yields an empty map here, and value() then returns an
    // invalid QVariant that equals none of the expected values.
    for (const auto& c : cases)
        EXPECT_EQ(seen[c.step].value(c.property), c.value) << c.step << ": " << c.property;

    // Change notices: only for values that changed; the question announces its message and
    // check box each time it shows an item.
    const struct {
        // The names must be listed in sorted order, because snap() sorts what it collected. In
        // "question 1" the overwriteApplyToAll notice comes from the switch falling from true to
        // false; in "question 2" it is already false, so that name is absent.
        const char* step;
        QStringList names;
    } told[] = {
        {"a quarter", {"isPreparingCopy", "progressPanelMessageString", "progressPanelProgress"}},
        {"the same again", {}},
        {"question 1", {"overwriteApplyToAll", "overwritePanelMessageString", "shouldShowOverwriteApplyToAll"}},
        {"question 2", {"overwritePanelMessageString", "shouldShowOverwriteApplyToAll"}},
    };
    for (const auto& t : told) EXPECT_EQ(notices[t.step], t.names) << t.step;
}

TEST(TransferController, ReplaceThenDoNotReplaceWithApplyToAll) {
    // Upload answers the IDs kept (2, 3); download the entries replaced (item 1).
    for (bool upload : {true, false}) {
        // A new controller for each direction, since an apply-to-all choice is remembered within a
        // batch and would otherwise answer the second round without a question.
        Harness h;
        h.later([&] {
            OverwritePanel& panel = h.transfers.overwritePanel();
            EXPECT_TRUE(panel.overwritePanelMessageString().contains("one.txt"));
            // The click settles item 1 and moves the same panel on to item 2 at once, so the next
            // check can read the new text without returning to the event loop.
            panel.replaceButton()->click();
            EXPECT_TRUE(panel.overwritePanelMessageString().contains("two.txt"));
            // Ticked while item 2 is shown, it makes the next click settle item 3 as well, and the
            // blocking call returns without a third question.
            panel.applyToAllBox()->setChecked(true);
            panel.doNotReplaceButton()->click();
        });
        if (upload) {
            const auto answer = h.transfers.fileManagerConfirmUploadExistFilesSession(threeExisting(), 4);
            ASSERT_TRUE(answer);
            EXPECT_EQ(*answer, (QList<uint>{2, 3}));
        } else {
            const auto answer = h.transfers.fileManagerConfirmDownloadExistFilesSession(threeExisting(), 4);
            ASSERT_TRUE(answer);
            ASSERT_EQ(answer->size(), 1);
            EXPECT_EQ(answer->front().fileId, 1u);
            // The record comes back with the entry's third string, the /src path, as its
            // destination, not the second one.
            EXPECT_EQ(answer->front().destination, "/src/one.txt");
        }
    }
}

TEST(TransferController, ApplyToAllCarriesOverWithinABatchOnly) {
    Harness h;
    h.later([&] {
        // Ticked on the first item, so one click on Replace accepts all three entries and the
        // choice is kept for the batch.
        h.transfers.overwritePanel().applyToAllBox()->setChecked(true);
        h.transfers.overwritePanel().replaceButton()->click();
    });
    ASSERT_EQ(h.transfers.fileManagerConfirmDownloadExistFilesSession(threeExisting(), 1)->size(), 3);
    // The second question of the batch shows no panel.
    bool panelShown = false;
    // This step can run only when an event loop does. If the question is answered without opening
    // a panel, it stays queued until the next modal session, where it finds the overwrite panel
    // hidden and leaves the flag false.
    h.later([&] { panelShown = h.transfers.overwritePanel().isVisible(); });
    const auto second = h.transfers.fileManagerConfirmDownloadExistFilesSession({{9, "/dst/nine", "/src/nine"}}, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size(), 1);
    EXPECT_FALSE(panelShown);
    // A new batch asks again.
    h.later([&] { h.transfers.fileManagerFinishDownloadWithErrors({}); });
    // Starting a download is what drops the remembered choice. It blocks in the progress panel,
    // which is why the end report was queued first.
    h.transfers.fileManagerStartDownload();
    h.later([&] {
        panelShown = h.transfers.overwritePanel().isVisible();
        h.transfers.overwritePanel().doNotReplaceButton()->click();
    });
    // An empty list means that nothing is to be replaced. It is a real answer, unlike the missing
    // value a stop gives.
    EXPECT_TRUE(h.transfers.fileManagerConfirmDownloadExistFilesSession({{9, "/dst/nine", "/src/nine"}}, 2)->isEmpty());
    EXPECT_TRUE(panelShown);
}

TEST(TransferController, StopAnswersNilForTheRestOfTheBatchAndSilencesErrors) {
    Harness h;
    h.later([&] { h.transfers.overwritePanel().stopButton()->click(); });
    // A stop is told by an empty optional, not by a list. Nothing is queued for the second call,
    // so it would hang here if it opened a panel again.
    EXPECT_FALSE(h.transfers.fileManagerConfirmUploadExistFilesSession(threeExisting(), 3));
    EXPECT_FALSE(h.transfers.fileManagerConfirmUploadExistFilesSession(threeExisting(), 3));  // at once, no panel
    EXPECT_TRUE(h.transfers.actionDidCancel());
    // One upload error and one download error: the silence after a stop covers both directions,
    // though the stopped question belonged to an upload.
    h.transfers.fileManagerMultipleUploadDidFinishSessionWithError(ErrorRecord{"UploadError", 112, {}});
    h.transfers.handleDownloadError(ErrorRecord{"DownloadError", 5, {}});
    EXPECT_TRUE(h.alerts.isEmpty());
    // An empty question answers an empty list.
    Harness fresh;
    EXPECT_EQ(fresh.transfers.fileManagerConfirmUploadExistFilesSession({}, 1), QList<uint>{});
}

TEST(TransferController, ErrorAlertTable) {
    const QString drop =
        "Fail to drop file into here! Please check if the target folder is out of space or no write permission.";
    // Builds the user info of one failed file. An empty path or reason leaves its key out
    // altogether, so those rows test a missing key and not an empty value.
    auto entry = [](qlonglong code, const QString& path, const QString& reason = {}) {
        QVariantMap m{{"key_error_code", code}};
        if (!path.isEmpty()) m.insert("key_error_file_path", path);
        if (!reason.isEmpty()) m.insert("NSLocalizedDescription", reason);
        return m;
    };
    // An error's user info is either one file's entry or a map of numbered entries, each judged by
    // itself. The messages follow entry order, and an empty list means silence. For example,
    // entries with codes 5 and 112 that both bring a path and a reason give two messages, and the
    // reason "Permission denied." loses its full stop on the way.
    const struct {
        bool upload;
        ErrorRecord error;
        QStringList messages;
    } cases[] = {
        // Several entries: the aborted one is silent, the disk-full one without its path.
        {true, {"UploadError", -65535, {{"1", entry(1, "/a")}, {"2", entry(112, "/b")}}}, {drop}},
        {true, {"UploadError", 7, entry(7, "/x/y.txt")}, {"Fail to copy file \"/x/y.txt\"!"}},
        {true, {"UploadError", 5, entry(5, "/x/y.txt")}, {drop}},
        {true, {"UploadError", 9, entry(9, "")}, {drop}},
        // Refused for rights or room with the daemon's reason: named with it, whatever else
        // arrived, and not blamed on the target folder.
        {true, {"UploadError", 5, entry(5, "/home/ann/secret", "The folder could not be read: Permission denied")},
         {"Fail to copy file \"/home/ann/secret\": The folder could not be read: Permission denied"}},
        {true,
         {"UploadError", -65535,
          {{"1", entry(5, "/home/ann/secret", "The folder could not be read: Permission denied.")},
           {"2", entry(112, "/peer/big.iso", "There is not enough space on the disk.")}}},
         {"Fail to copy file \"/home/ann/secret\": The folder could not be read: Permission denied",
          "Fail to copy file \"/peer/big.iso\": There is not enough space on the disk"}},
        // A single download error goes by the error's own code: 112 wins over the path.
        {false, {"DownloadError", 112, entry(0, "/p")}, {"There is not enough space on the disk."}},
        {false, {"DownloadError", 4, entry(0, "/p")}, {"Fail to copy file \"/p\"!"}},
        {false, {"DownloadError", 4, {}}, {drop}},
        {false, {"DownloadError", 1, entry(0, "/p")}, {}},
        {false, {"DownloadError", -65535, {{"3", entry(112, "/q")}, {"4", entry(2, "/r")}}},
         {"There is not enough space on the disk.", "Fail to copy file \"/r\"!"}},
        // A refusal for space shows the daemon's figures after the sentence, either way.
        {false,
         {"DownloadError", 112,
          {{"key_error_description", "There is not enough space on the disk: 5.2 GB needed, 1.3 GB free in /d"}}},
         {"There is not enough space on the disk. (5.2 GB needed, 1.3 GB free in /d)"}},
        {true,
         {"UploadError", 112,
          {{"key_error_code", 112}, {"NSLocalizedDescription", "There is not enough space on the disk: 100 bytes needed in /p"}}},
         {drop + QString(" (100 bytes needed in /p)")}},
    };
    // Calls the text function directly, without a controller, so the table tests the choice of
    // words apart from alerts and from the silence after a cancel.
    for (const auto& c : cases)
        EXPECT_EQ(transferErrorMessages(c.upload, c.error, {}), c.messages) << c.error.code;
}

// An unreadable folder dropped into the browser, as the person reads it: the folder by its
// path with the reason, in the real box with the shipped text.
TEST(TransferController, AnUnreadableSourceFolderIsNamedWithItsReason) {
    FakeFileOps proxy;
    TransferUi ui;
    QFile table(ENGLISH_STRINGS_FILE);
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    // With the table loaded the sentence begins "Could not copy" and ends in a full stop; the rows
    // above, run without it, expect "Fail to copy file" and none. No alert closure is set here,
    // unlike in Harness, so the message reaches a real box.
    ui.strings = StringsTable::parse(table.readAll().toStdString());
    TransferController transfers(proxy, ui);
    // One entry, as the daemon folds it: the session's only refused item.
    const ErrorRecord error{"UploadError", 5,
                            QVariantMap{{"key_error_code", 5},
                                        {"key_error_description", "The folder could not be read: Permission denied"},
                                        {"NSLocalizedDescription", "The folder could not be read: Permission denied"},
                                        {"key_error_file_path", "/home/ann/Photos/private"},
                                        {"key_error_id", 4}}};
    // The report blocks while its box is up, so it is handed over as a function for the helper to
    // run and answer with OK. What comes back is the text the box showed.
    const auto told = apptest::answerModalBox(
        [&] { transfers.fileManagerMultipleUploadDidFinishSessionWithError(error); }, "macsorvel-upload-unreadable.png", "OK");
    ASSERT_TRUE(told);
    EXPECT_EQ(*told, "Could not copy \"/home/ann/Photos/private\": The folder could not be read: Permission denied.");
}

TEST(TransferController, CancelWhileDeletingAsksOnlyForTheStop) {
    Harness h;
    h.later([&] {
        EXPECT_EQ(h.transfers.progressPanel().mode(), ProgressPanel::Mode::Delete);
        EXPECT_EQ(h.transfers.progressPanel().progressPanelMessageString(), "Deleting /peer/a");
        // A second removal while the panel is up changes its text and returns. It must not start
        // another modal session inside the first.
        h.transfers.fileManagerRemoveRemoteItem("/peer/b");
        EXPECT_EQ(h.transfers.progressPanel().progressPanelMessageString(), "Deleting /peer/b");
        // Cancel sends the stop request but does not close the panel, so the end report queued
        // next is what lets the blocked call return.
        h.transfers.progressPanel().cancelButton()->click();
        EXPECT_TRUE(h.transfers.progressPanel().isVisible());  // until the daemon reports the end
        h.later([&] { h.transfers.fileManagerFinishRemoveRemoteItemsWithError(std::nullopt); });
    });
    h.transfers.fileManagerRemoveRemoteItem("/peer/a");
    EXPECT_EQ(h.proxy.calls, QStringList{"stopRemoveItems"});
    EXPECT_FALSE(h.transfers.progressPanel().isVisible());
    EXPECT_EQ(h.log, QStringList{"reload"});
    EXPECT_TRUE(h.alerts.isEmpty());
    // A removal error has one fixed text.
    h.transfers.fileManagerFinishRemoveRemoteItemsWithError(ErrorRecord{"RemoteOperationError", 32, {}});
    // The alert appears although the removal before it was cancelled: unlike a cancelled copy, a
    // cancelled removal does not silence later errors.
    EXPECT_EQ(h.alerts, QStringList{"The file is now used by other application."});
}

TEST(TransferController, CancelOfADownloadStopsItAndDropsTheFilesToOpen) {
    Harness h;
    h.transfers.setOpeningFiles(QDir::tempPath(), {"a.txt"});
    // Called with no step queued, so it has to return at once. It sets the session that enables
    // the Cancel button but does not open the modal panel; the prepared callback further down
    // does.
    h.transfers.fileManagerStartDownloadSession(9);
    h.later([&] {
        EXPECT_TRUE(h.transfers.progressPanel().cancelButton()->isEnabled());
        // No end report is queued in this test, so the click itself must close the panel, in
        // contrast to a cancel while deleting.
        h.transfers.progressPanel().cancelButton()->click();
    });
    h.transfers.fileManagerDidPreparedDownload();
    EXPECT_EQ(h.proxy.calls, QStringList{"stopDownload"});
    EXPECT_FALSE(h.transfers.hasOpeningFiles());
    h.transfers.handleDownloadError(ErrorRecord{"DownloadError", 4, {}});
    EXPECT_TRUE(h.alerts.isEmpty());  // cancelled: later errors stay silent
}

TEST(TransferController, OpensOnlyTheRequestedFilesInTheirFolder) {
    Harness h;
    // The test does not create this folder, since opening a file only writes a line to the log.
    const QString folder = QDir::tempPath() + "/open-test";
    h.transfers.setOpeningFiles(folder, {"a.txt"});
    h.transfers.fileManagerDownloadFileDidFinishSession(folder + "/a.txt");
    h.transfers.fileManagerDownloadFileDidFinishSession(folder + "/b.txt");
    h.transfers.fileManagerDownloadFileDidFinishSession(folder + "/sub/a.txt");
    EXPECT_EQ(h.log, QStringList{"open " + folder + "/a.txt"});
}

TEST(TransferController, SecondCopyRefusedWhileAPanelIsUp) {
    Harness h;
    EXPECT_FALSE(h.transfers.isDownloadInProgress());
    bool answer = false;
    h.later([&] {
        // The question has a side effect: when the answer is true it also raises the alert. The
        // earlier call, with no panel up, raised none, so exactly one message is expected.
        answer = h.transfers.isDownloadInProgress();
        h.transfers.overwritePanel().stopButton()->click();
    });
    h.transfers.fileManagerConfirmUploadExistFilesSession(threeExisting(), 1);
    EXPECT_TRUE(answer);
    EXPECT_EQ(h.alerts, QStringList{"Currently copying file. Please wait for copying to finish and then try again."});
}

TEST(TransferController, CloseCopyWndsEndsTheModalSessionAndTheQuestion) {
    Harness h;
    // No end report follows in this test, so closing the windows is the one thing that lets the
    // two blocking calls return.
    h.later([&] { h.transfers.closeCopyWnds(); });
    h.transfers.fileManagerStartDownload();
    EXPECT_FALSE(h.transfers.progressPanel().isVisible());
    h.later([&] { h.transfers.closeCopyWnds(); });
    EXPECT_FALSE(h.transfers.fileManagerConfirmDownloadExistFilesSession(threeExisting(), 1));  // a closed question is a stop
}

TEST(TransferController, QuestionsFromTheBusAreAnsweredWhileTheOpenerIsModal) {
    apptest::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    // QtDBus must know the custom types before a message that carries them is packed or unpacked,
    // so this comes before any traffic.
    registerServiceTypes();
    Harness h;
    DelegateBusObject object(ServiceNames::forDaemon("com.linkdesk.WendlarkDemon"),
                             [&](const QString& m, const QVariantList& a) { return answerTransferCall(h.transfers, m, a); });
    ASSERT_TRUE(bus.bus().registerVirtualObject("/MainController", &object, QDBusConnection::SingleNode));
    // The daemon's side addresses the unique connection name, so no service name has to be claimed
    // on the bus.
    const QString me = bus.bus().baseService();
    const QString iface = "com.linkdesk.ZEMDirHandleDelegate";

    // The daemon's side: another connection on a thread of its own.
    std::atomic<bool> done{false};
    // Written by the thread and read here only after the join, so it needs no lock. The flag that
    // is polled while the thread still runs is atomic.
    QVariantList confirmAnswer;
    std::thread daemon([&] {
        // A separate connection makes the calls really cross the bus, and a separate thread lets
        // them block while the main thread keeps its event loop running to serve them.
        QDBusConnection c = QDBusConnection::connectToBus(bus.address(), "daemon-side");
        auto msg = [&](const char* member, QVariantList args) {
            auto m = QDBusMessage::createMethodCall(me, "/MainController", iface, member);
            m.setArguments(args);
            return m;
        };
        // Sent without waiting for a reply, because the call opens the modal panel on the other
        // side. The later messages are served inside that session.
        c.send(msg("FileManagerMultipleUploaWillStart", {}));
        c.send(msg("FileManagerMultipleUploadWillStartSession", {uint(2), uint(11)}));
        const QDBusMessage reply = c.call(msg("FileManagerConfirmUploadExistFilesSession",
                                              {QVariant::fromValue(threeExisting()), uint(11)}),
                                          QDBus::Block, 20000);
        confirmAnswer = reply.arguments();
        // Errors cross with their per-file user info nested inside.
        QVariantMap several{{"1", QVariantMap{{"key_error_code", qlonglong(4)}, {"key_error_file_path", "/x/a"}}},
                            {"2", QVariantMap{{"key_error_code", qlonglong(1)}}}};
        c.send(msg("FileManagerMultipleUploadDidFinishSessionWithError",
                   {uint(11), QVariant::fromValue(ErrorRecord{"UploadError", -65535, several})}));
        c.send(msg("FileManagerMultipleUploadDidFinish", {}));
        // A blocking call placed last works as a barrier: messages from one connection arrive in
        // order, so its reply shows that the earlier ones were delivered. It also checks that no
        // panel is left up, as a true answer would add a second alert.
        c.call(msg("IsDownloadInProgress", {}), QDBus::Block, 20000);
        QDBusConnection::disconnectFromBus("daemon-side");
        done = true;
    });
    // Answer the question once it shows: from a timer, as the question runs inside the
    // opener's modal session.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        // The timer fires repeatedly, before the question shows and after it is gone, so it must
        // do nothing unless the panel is visible.
        if (!h.transfers.overwritePanel().isVisible()) return;
        // Apply-to-all with a refusal on the first item skips all three, hence the IDs 1, 2 and 3
        // in the reply.
        h.transfers.overwritePanel().applyToAllBox()->setChecked(true);
        h.transfers.overwritePanel().doNotReplaceButton()->click();
    });
    answerer.start(20);
    // Waiting runs the event loop that serves the bus calls. A failure here must not leave the
    // test, since destroying a thread that has not been joined ends the program; that is why this
    // is not an ASSERT.
    EXPECT_TRUE(apptest::waitFor([&] { return done.load(); }, 20000));
    daemon.join();
    // A good reply holds a flag and a list. An error reply, such as a timeout, carries its text as
    // an argument instead, so that text is printed.
    ASSERT_EQ(confirmAnswer.size(), 2) << confirmAnswer.value(0).toString().toStdString();
    EXPECT_TRUE(confirmAnswer[0].toBool());
    // A list of a type beyond the basic ones can arrive still packed, and qdbus_cast unpacks it.
    const auto skip = qdbus_cast<QList<uint>>(confirmAnswer[1]);
    EXPECT_EQ(skip, (QList<uint>{1, 2, 3}));
    EXPECT_EQ(h.alerts, QStringList{"Fail to copy file \"/x/a\"!"});
    EXPECT_FALSE(h.transfers.progressPanel().isVisible());
    // The handler is a local object destroyed before the bus, so it is taken off the connection
    // first.
    bus.bus().unregisterObject("/MainController");
}

// The cable goes in the middle of a copy: the panels close and the copy is reported as cut
// off with what had arrived; a copy that reached its end reports nothing.
TEST(TransferController, ACopyCutOffByClosingThePanelsTellsWhatArrived) {
    // The copy announces three files, finishes two and is at 0.66 of the third when the panels
    // close. In the ended case the end report comes first, so closing has nothing to tell.
    struct Case {
        const char* name;
        bool download;
        bool endedFirst;
    };
    for (const Case c : {Case{"download", true, false}, Case{"upload", false, false}, Case{"ended download", true, true}}) {
        SCOPED_TRACE(c.name);
        Harness h;
        std::vector<CutCopyRecord> cuts;
        QObject::connect(&h.transfers, &TransferController::copyCutOff, [&](const CutCopyRecord& r) { cuts.push_back(r); });
        h.later([&] {
            if (c.download) {
                h.transfers.fileManagerMultipleDownloadWillStartSession(3);
                // Each download report carries its own path, while in the upload branch the start
                // callback names the file that the bare fraction belongs to.
                for (const char* f : {"/home/ann/in/a.txt", "/home/ann/in/b.txt"}) {
                    h.transfers.fileManagerDownloadFilePercentageSession(f, 1.0);
                    h.transfers.fileManagerDownloadFileDidFinishSession(f);
                }
                h.transfers.fileManagerDownloadFilePercentageSession("/home/ann/in/big.iso", 0.66);
            } else {
                h.transfers.fileManagerMultipleUploadWillStartSession(9, 3);
                for (const char* f : {"/home/ann/a.txt", "/home/ann/b.txt"}) {
                    h.transfers.fileManagerUploadWillStartSession(f);
                    h.transfers.fileManagerUploadFileDidFinishSession(f);
                }
                h.transfers.fileManagerUploadWillStartSession("/home/ann/big.iso");
                h.transfers.fileManagerUploadFilePercentageSession(0.66);
            }
            if (c.endedFirst) h.transfers.fileManagerFinishDownloadWithErrors({});
            h.later([&] { h.transfers.closeCopyWnds(); });
        });
        if (c.download) h.transfers.fileManagerStartDownload();
        else h.transfers.fileManagerMultipleUploaWillStart();
        // In the ended case the opener can return before the queued close has run. This gives that
        // step its turn before the checks.
        QCoreApplication::processEvents();
        if (c.endedFirst) {
            EXPECT_TRUE(cuts.empty());
            continue;
        }
        // Told once the daemon's end report of the copy is in.
        EXPECT_TRUE(cuts.empty());
        if (c.download) h.transfers.fileManagerFinishDownloadWithErrors({});
        else h.transfers.fileManagerMultipleUploadDidFinish();
        ASSERT_EQ(cuts.size(), 1u);
        EXPECT_EQ(cuts[0].download, c.download);
        EXPECT_EQ(cuts[0].expected, 3);
        // big.iso is not counted, because no finish callback came for it; it is reported
        // separately as the current file with its fraction.
        EXPECT_EQ(cuts[0].arrived, 2);
        EXPECT_EQ(cuts[0].lastArrived, (QStringList{"a.txt", "b.txt"}));
        EXPECT_EQ(QFileInfo(cuts[0].current).fileName(), "big.iso");
        EXPECT_DOUBLE_EQ(cuts[0].currentFraction, 0.66);
        // A folder is recorded for downloads only, as an upload's files arrive on the other
        // computer.
        EXPECT_EQ(cuts[0].folder, c.download ? "/home/ann/in" : "");
        // Closing again (the quit that follows a relaunch) reports nothing more.
        h.transfers.closeCopyWnds();
        EXPECT_EQ(cuts.size(), 1u);
    }
}

// The daemon puts in place the files it held whole when the link went and reports them as it
// ends the copy, after the application has closed its panels: each one counts. The count is
// told once the last report is in: the copy's end report, the next copy's start, a quiet
// while with no end report (the daemon lost), or the application's quit.
TEST(TransferController, FilesReportedAfterTheCutStillCount) {
    enum class Then { endReport, nextCopy, quiet, quit };
    for (const Then then : {Then::endReport, Then::nextCopy, Then::quiet, Then::quit}) {
        SCOPED_TRACE(int(then));
        FakeFileOps proxy;
        TransferUi ui;
        ui.alert = [](const QString&, const QString&) {};
        // The bound is how long silence may last before the count is told. It is 50 ms where
        // silence is what is tested, and a minute elsewhere, so that the timer cannot be what
        // triggers the report in the other three cases.
        ui.cutReportsBound = std::chrono::milliseconds(then == Then::quiet ? 50 : 60'000);
        TransferController transfers(proxy, ui);
        std::vector<CutCopyRecord> cuts;
        QObject::connect(&transfers, &TransferController::copyCutOff, [&](const CutCopyRecord& r) { cuts.push_back(r); });
        QTimer::singleShot(0, &transfers, [&] {
            transfers.fileManagerMultipleDownloadWillStartSession(2000);
            // 256 files arrive before the cut and 52 after it, numbers 257 to 308, so the total of
            // 308 is right only if both groups are counted.
            for (int i = 1; i <= 256; ++i) transfers.fileManagerDownloadFileDidFinishSession(QString("/in/f%1").arg(i));
            transfers.closeCopyWnds();
        });
        transfers.fileManagerStartDownload();
        // Closed again by the callbacks that follow the cable's going: still counting.
        transfers.closeCopyWnds();
        for (int i = 257; i <= 308; ++i) transfers.fileManagerDownloadFileDidFinishSession(QString("/in/f%1").arg(i));
        EXPECT_TRUE(cuts.empty());
        switch (then) {
        case Then::endReport: transfers.fileManagerFinishDownloadWithErrors({}); break;
        case Then::nextCopy:
            // The next copy's panel is modal until its end.
            QTimer::singleShot(0, &transfers, [&] { transfers.fileManagerMultipleUploadDidFinish(); });
            // Starting this upload is what tells the download's count. The queued end report
            // closes the upload's panel, which would otherwise block the test.
            transfers.fileManagerMultipleUploaWillStart();
            break;
        case Then::quiet:
            // Waits in short rounds and stops as soon as the report is in. A hundred sleeps of 5
            // ms make at least half a second, well over the 50 ms bound.
            for (int i = 0; i < 100 && cuts.empty(); ++i) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            break;
        // Emits the signal by name through the meta-object, so the quit handling runs while the
        // test program carries on.
        case Then::quit: QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"); break;
        }
        ASSERT_EQ(cuts.size(), 1u);
        EXPECT_EQ(cuts[0].arrived, 308);
        EXPECT_EQ(cuts[0].expected, 2000);
        EXPECT_EQ(cuts[0].lastArrived.back(), "f308");
        EXPECT_EQ(cuts[0].folder, "/in");
        // Reports of that copy after it was told belong to no copy.
        transfers.fileManagerDownloadFileDidFinishSession("/in/late");
        transfers.fileManagerFinishDownloadWithErrors({});
        EXPECT_EQ(cuts.size(), 1u);
    }
}

TEST(CutCopy, MessageTable) {
    CutCopyRecord down;
    down.download = true;
    down.expected = 2000;
    down.folder = "/home/ann/Dropped";
    // Seven files arrive but only the last five are named, f3 to f7, while the count stays at 7.
    for (int i = 1; i <= 7; ++i) down.fileArrived(QStringLiteral("/home/ann/Dropped/f%1").arg(i));
    down.current = "/home/ann/Dropped/big.iso";
    down.currentFraction = 0.66;
    CutCopyRecord up;
    // A record is an upload unless told otherwise. With no current file set, its message has no
    // line about an unfinished one.
    up.expected = 3;
    up.fileArrived("/home/ann/a.txt");
    // No arrivals and no expected count, so the message drops the numbers and sends the reader to
    // the folder.
    CutCopyRecord none;
    none.download = true;
    none.current = "/home/ann/Dropped/whole.txt";
    none.currentFraction = 1.0;  // its end had come: not named as cut short
    const StringsTable strings;
    EXPECT_EQ(cutCopyMessage(down, strings).toStdString(),
              "The copy from the other computer was cut off before it finished.\n"
              "At least 7 of 2000 files arrived in \"/home/ann/Dropped\".\n"
              "The last reported: f3, f4, f5, f6, f7.\n"
              "\"big.iso\" had not finished (66 %).");
    EXPECT_EQ(cutCopyMessage(up, strings).toStdString(),
              "The copy to the other computer was cut off before it finished.\n"
              "At least 1 of 3 files arrived on the other computer.\n"
              "The last reported: a.txt.");
    EXPECT_EQ(cutCopyMessage(none, strings).toStdString(),
              "The copy from the other computer was cut off before it finished.\n"
              "Check the folder for the files that arrived.");
}

TEST(CutCopy, RecordSurvivesTheFileAndRefusesDamage) {
    QTemporaryDir dir;
    const QString file = dir.filePath("cut.json");
    CutCopyRecord r;
    r.download = true;
    r.expected = 5;
    r.fileArrived("/x/one");
    r.current = "/x/two";
    r.currentFraction = 0.5;
    ASSERT_TRUE(saveCutCopyRecord(file, r));
    // Compares the whole record, so a field lost in saving or loading would show here.
    EXPECT_EQ(loadCutCopyRecord(file), r);
    removeCutCopyRecord(file);
    // A missing file gives no record, the same answer as a damaged one.
    EXPECT_FALSE(loadCutCopyRecord(file));
    // Four kinds of damage: text that is not JSON, JSON that is not an object, a field of the
    // wrong type, and 71,680 blanks. Opening for writing empties the file, so each is loaded by
    // itself.
    for (const QByteArray bad : {QByteArray("not json"), QByteArray("[1,2]"), QByteArray("{\"arrived\":\"x\"}"),
                                 QByteArray(70 * 1024, ' ')}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bad);
        f.close();
        EXPECT_FALSE(loadCutCopyRecord(file)) << bad.left(20).toStdString();
    }
}

// Errors served while an error alert waits for the person (each a callback of its own) are
// shown after it, one after another: alerts never pile up one inside the other.
TEST(TransferController, ErrorsArrivingDuringAnAlertFollowIt) {
    FakeFileOps proxy;
    // Held by pointer because the alert closure calls the controller, which can be built only once
    // that closure exists.
    std::unique_ptr<TransferController> transfers;
    int depth = 0, deepest = 0, more = 50;
    QStringList shown;
    TransferUi u;
    u.alert = [&](const QString&, const QString& message) {
        ++depth;
        deepest = std::max(deepest, depth);
        shown << message;
        // Another failed file's error is served while this alert is up.
        if (more-- > 0) transfers->handleDownloadError(ErrorRecord{"ZEMErrorDomain", 112, {}});
        --depth;
    };
    transfers = std::make_unique<TransferController>(proxy, u);
    transfers->handleDownloadError(ErrorRecord{"ZEMErrorDomain", 112, {}});
    EXPECT_EQ(deepest, 1);
    // The first error plus the 50 that arrived during alerts: none is lost or merged, although all
    // have the same text.
    EXPECT_EQ(shown.size(), 51);
}
