/*
 * Checks the file operations of a remote browser window (new folder, delete, rename, open, drag,
 * drop and paste) against a fake peer that records each call as a line of text. Harness wires a
 * real window, transfer controller and RemoteFileOps together and replaces the user interface
 * callbacks with recorders. A test usually shows a listing, selects rows or passes items, runs one
 * operation and then compares the recorded calls and alerts with the exact strings expected.
 * Listings are not fetched: the window's request is captured by a signal spy and the test supplies
 * the reply. Some results arrive through the event loop, so those tests wait for them rather than
 * checking at once.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/browser/remote_file_ops.hpp"
#include "app/browser/transfer_controller.hpp"
#include "bus_fixture.hpp"
#include "fake_file_ops.hpp"
#include "modal_box.hpp"

using namespace macsorvel;
using apptest::FakeFileOps;

namespace {

// Joins folder and name with a slash, so items with Windows paths have to be built as BrowserItem
// directly, as the extension test does.
BrowserItem item(const QString& folder, const QString& name, bool dir) { return {name, folder + "/" + name, dir, 10, 1700000000}; }

// The application's texts as shipped in English.
StringsTable shippedStrings() {
    // EXPECT is used because ASSERT needs a function returning void; if the file can't be opened
    // the test is marked failed and the parser gets empty text.
    QFile file(ENGLISH_STRINGS_FILE);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return StringsTable::parse(file.readAll().toStdString());
}

// Member order matters here, because members are built from top to bottom: fileUi() reads
// realBoxes and temp while ops is being initialised, and ops needs window, proxy and transfers to
// exist already. Destruction runs in reverse, so ops goes before the objects it was given.
struct Harness {
    // The real boxes with the shipped texts, in place of the recorders below.
    const bool realBoxes;
    QTemporaryDir temp;
    FakeFileOps proxy;
    // Shared by the transfer and the file operation callbacks, so a count of alerts covers both
    // sources.
    QStringList alerts;
    QStringList opened;
    bool confirmAnswer = true;
    int confirmations = 0;
    std::optional<QString> newName;
    QStringList clipboard;  // the local files on the general pasteboard
    BrowserWindow window;
    TransferController transfers{proxy, transferUi()};
    RemoteFileOps ops{window, proxy, transfers, fileUi()};
    QSignalSpy requests{&window.navigation(), &BrowserNavigation::listingRequested};

    // Listing requests count as sent: the test answers them itself through answer().
    explicit Harness(bool real = false) : realBoxes(real) {
        window.setListingFetcher([](const QString&, const QString&) { return true; });
    }

    // Called from a member initialiser. The callbacks capture this and touch the members only when
    // they run, so the Harness must stay where it was built.
    TransferUi transferUi() {
        TransferUi u;
        u.alert = [this](const QString&, const QString& m) { alerts << m; };
        u.openFile = [this](const QString& p) { opened << p; };
        return u;
    }
    // The callbacks read confirmAnswer, newName and clipboard at the time of the call, so a test
    // may change them after construction. The temporary root is different: its path is fixed when
    // this runs, and a test that wants another one has to build a second RemoteFileOps.
    FileOpsUi fileUi() {
        FileOpsUi u;
        u.alert = [this](const QString&, const QString& m) { alerts << m; };
        u.confirmDelete = [this](const QString&) {
            ++confirmations;
            return confirmAnswer;
        };
        u.askNewName = [this](const QString&) { return newName; };
        // The delete tests count on this answer: with true, the confirmation is asked before
        // anything is removed.
        u.showWarningBeforeDeletingItems = [] { return true; };
        u.tempRoot = temp.path();
        u.pastedPaths = [this] { return clipboard; };
        if (realBoxes) {
            // With these two callbacks empty the question appears as a real modal box, and file
            // operation alerts no longer land in the alerts list. Only this mode loads the shipped
            // texts; the other tests compare alert texts produced with the default table.
            u.alert = nullptr;
            u.confirmDelete = nullptr;
            u.strings = shippedStrings();
        }
        return u;
    }
    // Moves to `folder` and answers its listing with `items`.
    void show(const QString& folder, std::vector<BrowserItem> items) {
        // When the path is already right no new request is made, and the reply goes to the last
        // one recorded.
        if (window.navigation().path() != folder) window.navigation().setPath(folder, true);
        answer(std::move(items));
    }
    void answer(std::vector<BrowserItem> items) {
        // Needs at least one recorded request, since last() on an empty spy is invalid. Taking the
        // path from the newest request makes the reply match what the window is waiting for.
        const auto req = requests.last().at(0).value<BrowserNavigation::ListingRequest>();
        window.showListing(req.objectPath, std::move(items), 0);
    }
    // Replaces the selection. Rows count in the listing's displayed order, which can differ from
    // the order in which the items were supplied.
    void select(std::initializer_list<int> rows) {
        window.list()->selectionModel()->clearSelection();
        for (int r : rows)
            window.list()->selectionModel()->select(window.listing().index(r, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

}  // namespace

// With "untitled folder" and "untitled folder 2" taken, the next free name ends in 3. The rename
// can start only after the new listing has arrived and holds the created folder.
TEST(RemoteFileOps, NewFolderTakesAFreeNameAndIsSelectedOnceListed) {
    Harness h;
    h.show("/peer/docs", {item("/peer/docs", "untitled folder", true), item("/peer/docs", "untitled folder 2", true)});
    QSignalSpy renames(&h.ops, &RemoteFileOps::renameStarted);
    const int before = h.requests.size();
    h.ops.newFolder();
    EXPECT_EQ(h.proxy.calls, QStringList{"create /peer/docs/untitled folder 3"});
    ASSERT_EQ(h.requests.size(), before + 1);  // the listing is read again
    // Shown in another order than it arrived: the row is found after sorting.
    h.answer({item("/peer/docs", "untitled folder 3", true), item("/peer/docs", "untitled folder", true),
              item("/peer/docs", "untitled folder 2", true)});
    ASSERT_TRUE(apptest::waitFor([&] { return renames.size() == 1; }, 5000));
    EXPECT_EQ(renames.at(0).at(0).toString(), "/peer/docs/untitled folder 3");
    const auto selected = h.window.selectedItems();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].filename, "untitled folder 3");
    // A later listing does not select it again.
    h.window.navigation().setPath("/peer/docs", true);
    h.answer({item("/peer/docs", "untitled folder 3", true)});
    // Gives a wrongly repeated signal time to arrive; checking the count at once could miss one
    // that is still queued.
    QTest::qWait(50);
    EXPECT_EQ(renames.size(), 1);
    EXPECT_TRUE(h.ops.newlyCreatedFolder().isEmpty());
}

// The peer's Windows flag decides the separator used to build the path. The fake records the
// create call even though it fails, so the failure shows in the alert and in the absence of a new
// request.
TEST(RemoteFileOps, NewFolderOnAWindowsPeerAndAFailure) {
    Harness h;
    h.proxy.windows = true;
    h.proxy.createError = "denied";
    h.show("D:\\Work", {});
    const int before = h.requests.size();
    h.ops.newFolder();
    EXPECT_EQ(h.proxy.calls, QStringList{"create D:\\Work\\untitled folder"});
    EXPECT_EQ(h.alerts, QStringList{"Fail to create folder \"D:\\Work\\untitled folder\"!"});
    EXPECT_EQ(h.requests.size(), before);  // no reload
}

TEST(RemoteFileOps, DeleteAsksFirstAndSendsTheSelection) {
    Harness h;
    h.show("/peer", {item("/peer", "a", false), item("/peer", "b", true), item("/peer", "c", false)});
    h.select({0, 1});
    h.confirmAnswer = false;
    h.ops.removeSelectedFiles();
    EXPECT_TRUE(h.proxy.calls.isEmpty());
    h.confirmAnswer = true;
    h.ops.removeSelectedFiles();
    // Both items travel in one remove call, which the fake writes with a comma between the paths.
    EXPECT_EQ(h.proxy.calls, QStringList{"remove /peer/a,/peer/b"});
    EXPECT_EQ(h.confirmations, 2);
}

// The question as the person reads it: the item goes to the other computer's Trash (where
// the daemon puts it), not away for good; Cancel deletes nothing, Delete sends the selection.
TEST(RemoteFileOps, TheDeleteQuestionAsShownSaysWhereTheItemsGo) {
    Harness h(true);
    h.show("/peer", {item("/peer", "a", false), item("/peer", "b", true)});
    h.select({0, 1});
    const auto asked = apptest::answerModalBox([&] { h.ops.removeSelectedFiles(); }, "macsorvel-delete-question.png", "Cancel");
    // Stops here if no box was answered, as the next line dereferences the optional.
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, "The selected items will be moved to the Trash of the other computer.\nAre you sure you want to "
                      "continue?");
    EXPECT_FALSE(asked->contains("immediately"));
    EXPECT_TRUE(h.proxy.calls.isEmpty());
    apptest::answerModalBox([&] { h.ops.removeSelectedFiles(); }, "macsorvel-delete-question.png", "Delete");
    EXPECT_EQ(h.proxy.calls, QStringList{"remove /peer/a,/peer/b"});
}

// The window is not on screen here, so the new name is asked for (the prompt).
TEST(RemoteFileOps, RenameRefusesNamesThatAreNotOneComponent) {
    // The windows flag changes what counts as a separator: a\b is refused for a Windows peer but
    // sent to any other, while a/b is refused here without it. The null character is appended as a
    // QChar because a string literal would end at it.
    const struct {
        QString name;
        bool windows;
        bool sent;
    } cases[] = {
        {"new.txt", false, true}, {"", false, false},        {".", false, false},       {"..", false, false},
        {"a/b", false, false},    {QString("a") + QChar(0), false, false},
        {"a\\b", true, false},    {"a\\b", false, true},     {"old.txt", false, false},  // same name: nothing asked
    };
    for (const auto& c : cases) {
        // A fresh Harness for each case keeps calls and alerts from adding up across the table.
        Harness h;
        h.proxy.windows = c.windows;
        h.show("/peer", {item("/peer", "old.txt", false)});
        h.select({0});
        h.newName = c.name;
        h.ops.renameSelectedItem();
        EXPECT_EQ(h.proxy.calls.size(), c.sent ? 1 : 0) << c.name.toStdString();
        // No name, or the same name, is no rename and no error.
        EXPECT_EQ(h.alerts.size(), (!c.sent && c.name != "old.txt" && !c.name.isEmpty()) ? 1 : 0) << c.name.toStdString();
    }
    Harness h;
    h.proxy.renameError = "refused";
    h.show("/peer", {item("/peer", "old.txt", false)});
    // Calls the rename directly with a valid name, so the failure comes from the peer; the alert
    // quotes the new name, not the old one.
    EXPECT_FALSE(h.ops.renameItem(h.window.listing().items()[0], "new.txt"));
    EXPECT_EQ(h.alerts, QStringList{"Fail to rename file \"new.txt\"!"});
}

// Of the three selected items only a.txt is downloaded: the directory is skipped, and so is "..",
// although it is marked as a file here.
TEST(RemoteFileOps, OpenDownloadsFilesIntoAPrivateFolderAndOpensThemThere) {
    Harness h;
    h.show("/peer", {item("/peer", "a.txt", false), item("/peer", "dir", true), item("/peer", "..", false)});
    h.select({0, 1, 2});
    h.ops.openSelectedFiles();
    ASSERT_EQ(h.ops.tempFolders().size(), 1);
    const QString folder = h.ops.tempFolders().front();
    EXPECT_TRUE(folder.startsWith(h.temp.path() + "/"));
    struct stat st {};
    ASSERT_EQ(::stat(folder.toLocal8Bit().constData(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: full access for the owner and
    // none for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(h.proxy.calls, QStringList{"download /peer/a.txt " + folder});
    // Plays the end of the download. The controller then hands the local path to openFile, which
    // the recorder stores.
    h.transfers.fileManagerDownloadFileDidFinishSession(folder + "/a.txt");
    EXPECT_EQ(h.opened, QStringList{folder + "/a.txt"});
    h.ops.removeTempFolders();
    EXPECT_FALSE(QDir(folder).exists());
}

TEST(RemoteFileOps, OpenWithoutATemporaryFolderDownloadsNothing) {
    Harness h;
    FileOpsUi ui = h.fileUi();
    // The parent folder does not exist either, so creating a temporary folder below it fails.
    ui.tempRoot = h.temp.path() + "/missing/deeper";
    RemoteFileOps ops(h.window, h.proxy, h.transfers, ui);
    ops.openItems({item("/peer", "a.txt", false)});
    EXPECT_TRUE(h.proxy.calls.isEmpty());
    EXPECT_EQ(h.alerts.size(), 1);
    EXPECT_TRUE(ops.tempFolders().isEmpty());
}

// The names are returned at once, while the download is started later from the event loop. A URL
// that is not a local file yields no names, and ".." is left out of both the names and the
// download.
TEST(RemoteFileOps, PromisedFilesOnlyAtAFolderAndOnlyWithSafeNames) {
    Harness h;
    const std::vector<BrowserItem> items{item("/peer", "a.txt", false), item("/peer", "..", true), item("/peer", "b", true)};
    EXPECT_TRUE(h.ops.namesOfPromisedFiles(QUrl("http://example.invalid/x"), items).isEmpty());
    const QStringList names = h.ops.namesOfPromisedFiles(QUrl::fromLocalFile("/home/ann/Desktop"), items);
    EXPECT_EQ(names, (QStringList{"a.txt", "b"}));
    EXPECT_TRUE(h.proxy.calls.isEmpty());  // the download follows a moment later
    ASSERT_TRUE(apptest::waitFor([&] { return !h.proxy.calls.isEmpty(); }, 5000));
    EXPECT_EQ(h.proxy.calls, QStringList{"download /peer/a.txt,/peer/b /home/ann/Desktop"});
}

TEST(RemoteFileOps, ThePromiseListsTheDistinctExtensionsOfTheItems) {
    // Extensions are kept in order of first appearance and compared by case, so txt and TXT both
    // stay while a second txt is dropped. Only the part after the last dot counts (x.tar.gz gives
    // gz), a leading dot alone gives an empty entry, and folders are treated like files (Old.d
    // gives d).
    const struct {
        std::vector<BrowserItem> items;
        bool windows;
        QStringList types;
    } cases[] = {
        // One file and one folder.
        {{item("/peer", "a.txt", false), item("/peer", "Sub", true)}, false, {"txt", ""}},
        {{item("/peer", "a.txt", false), item("/peer", "b.TXT", false), item("/peer", "c.txt", false)}, false, {"txt", "TXT"}},
        {{item("/peer", "x.tar.gz", false), item("/peer", ".profile", false)}, false, {"gz", ""}},
        {{BrowserItem{"r.doc", "C:\\Docs\\r.doc", false, 10, 0}, BrowserItem{"Old.d", "C:\\Docs\\Old.d", true, 0, 0}},
         true,
         {"doc", "d"}},
        {{}, false, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(promisedFileTypes(c.items, c.windows), c.types) << c.types.join(',').toStdString();
    Harness h;
    std::unique_ptr<QMimeData> data(h.ops.dragOutMimeData({item("/peer", "a.txt", false), item("/peer", "Sub", true)}));
    // The list is joined by newlines, not ended by them: "txt" and the empty entry for Sub give
    // "txt" followed by one newline.
    EXPECT_EQ(data->data(kFilesPromiseType), "txt\n");
}

TEST(RemoteFileOps, DropValidationAndTargets) {
    Harness h;
    h.show("/peer/docs", {item("/peer/docs", "file.txt", false), item("/peer/docs", "Sub", true)});
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/home/ann/x.txt")});
    QMimeData text;
    text.setText("not files");
    // Finds the two items by kind, so the test does not depend on how the listing sorts files and
    // folders.
    const BrowserItem* file = h.window.listing().itemAt(0)->isDirectory ? h.window.listing().itemAt(1) : h.window.listing().itemAt(0);
    const BrowserItem* folder = h.window.listing().itemAt(0)->isDirectory ? h.window.listing().itemAt(0) : h.window.listing().itemAt(1);
    EXPECT_FALSE(h.ops.validateDrop(&text, nullptr));
    EXPECT_FALSE(h.ops.validateDrop(&files, file));
    EXPECT_EQ(h.ops.validateDrop(&files, folder)->folderPath, "/peer/docs/Sub");
    // No target item means the folder being shown: the drop is valid but carries no folder path,
    // and the upload below goes to /peer/docs.
    EXPECT_FALSE(h.ops.validateDrop(&files, nullptr)->folderPath);
    EXPECT_TRUE(h.ops.acceptDrop(&files, folder));
    EXPECT_TRUE(h.ops.acceptDrop(&files, nullptr));
    EXPECT_EQ(h.proxy.calls, (QStringList{"upload /home/ann/x.txt /peer/docs/Sub", "upload /home/ann/x.txt /peer/docs"}));
    // While a panel is up: refused, and a drop that still arrives is taken and ignored.
    bool refused = false, ignored = false;
    // Queued before the panel opens, because fileManagerStartDownload() runs the event loop and
    // returns only once the last call in this timer has finished the download. The count of 2
    // stands for the uploads made above, so it proves that no third one was sent.
    QTimer::singleShot(0, &h.transfers, [&] {
        refused = !h.ops.validateDrop(&files, nullptr);
        ignored = h.ops.acceptDrop(&files, nullptr) && h.proxy.calls.size() == 2;
        h.transfers.fileManagerFinishDownloadWithErrors({});
    });
    h.transfers.fileManagerStartDownload();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(ignored);
}

TEST(RemoteFileOps, RemoteItemsAreTakenOnlyFromThisProcessesDrags) {
    const std::vector<BrowserItem> items{item("/peer", "a.txt", false), item("/peer", "dir", true)};
    std::unique_ptr<QMimeData> own(remoteItemsMimeData(items));
    const auto decoded = remoteItemsFrom(own.get());
    ASSERT_TRUE(decoded);
    // Guards the access to the second element below.
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ((*decoded)[1].fullPath, "/peer/dir");
    EXPECT_TRUE((*decoded)[1].isDirectory);
    // The same bytes from another program (no mark, or another one) are not read.
    QMimeData foreign;
    foreign.setData("WLRemoteItems", own->data("WLRemoteItems"));
    EXPECT_FALSE(remoteItemsFrom(&foreign));
    foreign.setData("application/x-linkdesk-drag-source", "{00000000-0000-0000-0000-000000000000}");
    EXPECT_FALSE(remoteItemsFrom(&foreign));
    // Own mark on bad data: refused by the decoder.
    own->setData("WLRemoteItems", "<plist><array><dict><key>x</key>");
    EXPECT_FALSE(remoteItemsFrom(own.get()));
}

// Ctrl+C in the browser puts the daemon's placeholder on the clipboard; Ctrl+V in the browser
// never uploads it, and says why when nothing else is there to paste.
TEST(RemoteFileOps, PasteNeverUploadsThePeerFilesPlaceholder) {
    const QString placeholder = "/run/user/1000/WendlarkDemon-paste/.SRVClipboardFileOfPaste";
    // An alert is expected only when the placeholder was all there was to paste. Mixed with local
    // files it is dropped silently and the rest is uploaded; an empty clipboard does nothing.
    const struct {
        const char* what;
        QStringList clipboard;
        QStringList calls;
        int alerts;
    } rows[] = {
        {"the peer's own copied files", {placeholder}, {}, 1},
        {"local files", {"/home/ann/a.txt", "/home/ann/b"}, {"upload /home/ann/a.txt,/home/ann/b /peer/docs"}, 0},
        {"the placeholder among local files", {placeholder, "/home/ann/a.txt"}, {"upload /home/ann/a.txt /peer/docs"}, 0},
        {"nothing", {}, {}, 0},
    };
    for (const auto& r : rows) {
        Harness h;
        h.show("/peer/docs", {item("/peer/docs", "file.txt", false)});
        h.clipboard = r.clipboard;
        h.ops.paste();
        EXPECT_EQ(h.proxy.calls, r.calls) << r.what;
        EXPECT_EQ(h.alerts.size(), r.alerts) << r.what;
    }
    // Dropped from a file manager, the placeholder is not sent either.
    Harness h;
    h.show("/peer/docs", {});
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(placeholder)});
    h.ops.acceptDrop(&dropped, nullptr);
    // The desktop button is a separate way in for local files, so it is checked along with the
    // drop.
    h.ops.desktopButtonDidAcceptFiles({placeholder});
    EXPECT_TRUE(h.proxy.calls.isEmpty());
}
