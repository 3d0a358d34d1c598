// Peer items dragged out of the browser to another program: the drag's data offers a file
// list that is downloaded only when asked for, once, into a private folder.

#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/browser/drop_shelf.hpp"
#include "app/browser/file_ops_proxy.hpp"
#include "app/browser/remote_file_ops.hpp"
#include "app/browser/transfer_controller.hpp"
#include "app/browser/xdnd_source.hpp"
#include "bus_fixture.hpp"
#include "fake_file_ops.hpp"
#include "modal_box.hpp"
#include "../../support/scoped_env.hpp"

using namespace macsorvel;
using apptest::FakeFileOps;

namespace {

BrowserItem item(const QString& folder, const QString& name, bool dir, const QString& sep = "/") {
    return {name, folder + sep + name, dir, 10, 1700000000};
}

// How the stand-in daemon ends a download.
enum class Ending { Delivered, Failed, UserAbort, Cancel, NoStart };

struct Harness {
    // The real boxes with the shipped texts, in place of the recorder below.
    const bool realBoxes = false;
    QTemporaryDir temp;
    FakeFileOps proxy;
    QStringList alerts;
    BrowserWindow window;
    TransferController transfers{proxy, transferUi()};
    RemoteFileOps ops{window, proxy, transfers, fileUi()};
    Ending ending = Ending::Delivered;
    // Run while the download is under way (inside the progress panel's session).
    std::function<void()> during;

    explicit Harness(bool real = false) : realBoxes(real) {
        // The daemon's callbacks come later from the bus: the start runs the progress panel
        // modally, and the files and the end arrive inside it.
        proxy.onDownload = [this](const std::vector<BrowserItem>& items, const QString& folder) {
            if (ending == Ending::NoStart) return;
            QTimer::singleShot(0, &transfers, [this, items, folder] {
                QTimer::singleShot(0, &transfers, [this, items, folder] {
                    transfers.fileManagerStartDownloadSession(7);
                    transfers.fileManagerDidPreparedDownload();
                    for (const BrowserItem& i : items) {
                        const QString local = QDir(folder).filePath(i.filename);
                        if (i.isDirectory) {
                            QDir().mkpath(local + "/inner");
                        } else {
                            QFile f(local);
                            if (f.open(QIODevice::WriteOnly)) f.write("data");
                        }
                    }
                    QTimer::singleShot(0, &transfers, [this] { end(); });
                    if (during) during();
                });
                transfers.fileManagerStartDownload();
            });
        };
    }
    void end() {
        const auto failure = [](qlonglong code) { return std::vector<ErrorRecord>{ErrorRecord{"DownloadError", code, {}}}; };
        switch (ending) {
        case Ending::Delivered: transfers.fileManagerFinishDownloadWithErrors({}); break;
        case Ending::Failed: transfers.fileManagerFinishDownloadWithErrors(failure(5)); break;
        case Ending::UserAbort: transfers.fileManagerFinishDownloadWithErrors(failure(1)); break;
        case Ending::Cancel:
            transfers.progressPanel().cancelButton()->click();
            QTimer::singleShot(0, &transfers, [this, failure] { transfers.fileManagerFinishDownloadWithErrors(failure(1)); });
            break;
        case Ending::NoStart: break;
        }
    }
    TransferUi transferUi() {
        TransferUi u;
        u.alert = [this](const QString&, const QString& m) { alerts << m; };
        return u;
    }
    FileOpsUi fileUi() {
        FileOpsUi u;
        u.alert = [this](const QString&, const QString& m) { alerts << m; };
        u.tempRoot = temp.path();
        if (realBoxes) {
            u.alert = nullptr;
            QFile table(ENGLISH_STRINGS_FILE);
            EXPECT_TRUE(table.open(QIODevice::ReadOnly));
            u.strings = StringsTable::parse(table.readAll().toStdString());
        }
        return u;
    }
    int downloads() const { return static_cast<int>(proxy.calls.filter(QRegularExpression("^download ")).size()); }
};

}  // namespace

TEST(DragOut, TheFileListIsDownloadedOnlyWhenAskedAndOnlyOnce) {
    Harness h;
    const std::vector<BrowserItem> items{item("/peer/docs", "a.txt", false), item("/peer/docs", "Sub", true)};
    std::unique_ptr<QMimeData> data(h.ops.dragOutMimeData(items));
    const QStringList before = data->formats();
    EXPECT_TRUE(before.contains("WLRemoteItems"));
    // Offered: the direct save; the file list is given to whoever asks but not listed, since
    // a file manager offered both would take the list.
    EXPECT_TRUE(before.contains("XdndDirectSave0"));
    EXPECT_FALSE(before.contains("text/uri-list"));
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
    EXPECT_FALSE(before.contains("text/plain"));
    // Looking at the drag, as this process's own views do, downloads nothing.
    EXPECT_TRUE(data->hasUrls());
    ASSERT_TRUE(remoteItemsFrom(data.get()));
    EXPECT_EQ(remoteItemsFrom(data.get())->size(), 2u);
    EXPECT_TRUE(data->text().isEmpty());
    EXPECT_EQ(h.downloads(), 0);
    EXPECT_TRUE(h.ops.tempFolders().isEmpty());

    // A target asks for the list: the items come into a new private folder.
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(h.ops.tempFolders().size(), 1);
    const QString folder = h.ops.tempFolders().front();
    EXPECT_TRUE(folder.startsWith(h.temp.path() + "/"));
    EXPECT_EQ(QFile::permissions(folder) & 0x0077, 0);  // nobody else's
    EXPECT_EQ(h.proxy.calls, QStringList{"download /peer/docs/a.txt,/peer/docs/Sub " + folder});
    EXPECT_EQ(urls, (QList<QUrl>{QUrl::fromLocalFile(folder + "/a.txt"), QUrl::fromLocalFile(folder + "/Sub")}));
    EXPECT_TRUE(QFileInfo(folder + "/Sub/inner").isDir());
    EXPECT_TRUE(h.alerts.isEmpty());
    EXPECT_FALSE(h.transfers.progressPanel().isVisible());

    // Asked again, in either form: the same answer, no second download.
    EXPECT_EQ(data->urls(), urls);
    EXPECT_EQ(data->data("text/uri-list"),
              QUrl::fromLocalFile(folder + "/a.txt").toEncoded() + "\r\n" + QUrl::fromLocalFile(folder + "/Sub").toEncoded() + "\r\n");
    EXPECT_EQ(h.downloads(), 1);
    EXPECT_EQ(data->formats(), before);
    // The folder goes at quit.
    h.ops.removeTempFolders();
    EXPECT_FALSE(QDir(folder).exists());
}

TEST(DragOut, ASecondRequestDuringTheDownloadWaitsForTheSameOne) {
    Harness h;
    std::unique_ptr<QMimeData> data(h.ops.dragOutMimeData({item("/peer", "a.txt", false)}));
    // Asked again from inside the first request's wait, before the download has ended.
    QList<QUrl> inner;
    bool innerAnswered = false;
    h.during = [&] {
        EXPECT_FALSE(h.transfers.progressPanel().isHidden());
        inner = data->urls();
        innerAnswered = true;
    };
    const QList<QUrl> outer = data->urls();
    ASSERT_TRUE(innerAnswered);
    ASSERT_EQ(outer.size(), 1);
    EXPECT_EQ(inner, outer);
    EXPECT_EQ(h.downloads(), 1);
}

// The drag that owns the data is freed only once no request is being answered from it: the
// request has the data on its stack until it returns.
TEST(DragOut, WhatWaitsForIdleRunsOnlyOnceNoRequestIsBeingAnswered) {
    Harness h;
    std::unique_ptr<QMimeData> raw(h.ops.dragOutMimeData({item("/peer", "a.txt", false)}));
    auto* data = qobject_cast<PromisedItemsMimeData*>(raw.get());
    ASSERT_TRUE(data);
    int now = 0;
    data->whenIdle([&] { ++now; });
    EXPECT_EQ(now, 1);  // nothing asked yet: at once

    int later = 0;
    bool answeringDuring = false;
    h.during = [&] {
        answeringDuring = data->answering();
        data->whenIdle([&] { ++later; });
        // Asked again from inside the wait: still not idle when the inner request returns.
        EXPECT_EQ(data->urls().size(), 1);
        EXPECT_EQ(later, 0);
    };
    EXPECT_EQ(data->urls().size(), 1);
    EXPECT_TRUE(answeringDuring);
    EXPECT_FALSE(data->answering());
    // Not even once the request returned: from the event loop, after its caller let go.
    EXPECT_EQ(later, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(later, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(later, 1);
}

TEST(DragOut, UnsafeNamesFromThePeerNeverBecomeLocalNames) {
    const struct {
        std::vector<BrowserItem> items;
        bool windows;
        QStringList fetched;  // names downloaded and answered
    } cases[] = {
        {{item("/peer", "..", true), item("/peer", "ok.txt", false), item("/peer", ".", true)}, false, {"ok.txt"}},
        {{BrowserItem{"x", "/", true, 0, 0}, BrowserItem{"", "", false, 0, 0}}, false, {}},
        // A peer name with a slash is one component over there, but not here.
        {{item("C:\\Work", "a/b.txt", false, "\\"), item("C:\\Work", "c.txt", false, "\\")}, true, {"c.txt"}},
        // Two items that end in the same name: the first one only.
        {{item("/peer/one", "same.txt", false), item("/peer/two", "same.txt", false)}, false, {"same.txt"}},
    };
    for (const auto& c : cases) {
        Harness h;
        h.proxy.windows = c.windows;
        std::unique_ptr<QMimeData> data(h.ops.dragOutMimeData(c.items));
        const QList<QUrl> urls = data->urls();
        if (c.fetched.isEmpty()) {
            EXPECT_TRUE(urls.isEmpty());
            EXPECT_EQ(h.downloads(), 0);
            EXPECT_TRUE(h.ops.tempFolders().isEmpty());
            continue;
        }
        ASSERT_EQ(h.ops.tempFolders().size(), 1);
        const QString folder = h.ops.tempFolders().front();
        QList<QUrl> expected;
        for (const QString& n : c.fetched) expected << QUrl::fromLocalFile(folder + "/" + n);
        EXPECT_EQ(urls, expected);
        ASSERT_EQ(h.downloads(), 1);
        EXPECT_EQ(h.proxy.calls.front().count(','), c.fetched.size() - 1) << h.proxy.calls.front().toStdString();
        for (const QUrl& u : urls) EXPECT_TRUE(u.toLocalFile().startsWith(folder + "/"));
    }
}

TEST(DragOut, NoFilesWhenTheDownloadFailsIsStoppedOrNeverBegins) {
    const struct {
        Ending ending;
        int alerts;
        bool stopSent;
    } cases[] = {
        {Ending::Failed, 1, false},     // the error is shown
        {Ending::UserAbort, 0, false},  // code 1: silent
        {Ending::Cancel, 0, true},      // Cancel on the progress panel
        {Ending::NoStart, 0, false},    // the daemon never begins: bounded wait
    };
    for (const auto& c : cases) {
        Harness h;
        h.ending = c.ending;
        h.ops.setDragOutStartTimeout(200);
        std::unique_ptr<QMimeData> data(h.ops.dragOutMimeData({item("/peer", "a.txt", false)}));
        EXPECT_TRUE(data->urls().isEmpty()) << int(c.ending);
        EXPECT_EQ(h.alerts.size(), c.alerts) << int(c.ending);
        EXPECT_EQ(h.proxy.calls.contains("stopDownload"), c.stopSent) << int(c.ending);
        EXPECT_EQ(h.downloads(), 1);
        EXPECT_TRUE(data->urls().isEmpty());  // asked again: still none, nothing fetched again
        EXPECT_EQ(h.downloads(), 1);
    }
}

TEST(DragOut, NoFilesWhenTheDaemonRefusesTheCallOrACopyRuns) {
    Harness h;
    h.ending = Ending::NoStart;
    h.proxy.onDownload = [&](const std::vector<BrowserItem>&, const QString&) {
        QTimer::singleShot(0, &h.transfers, [&] { h.proxy.startFailed("DownloadPathsToLocal"); });
    };
    std::unique_ptr<QMimeData> refused(h.ops.dragOutMimeData({item("/peer", "a.txt", false)}));
    EXPECT_TRUE(refused->urls().isEmpty());  // at once, not after the start's time limit
    EXPECT_EQ(h.downloads(), 1);

    // While another copy's panel is up, the drop gets the "copying" alert and no download.
    Harness busy;
    std::unique_ptr<QMimeData> data(busy.ops.dragOutMimeData({item("/peer", "a.txt", false)}));
    QList<QUrl> urls{QUrl("file:///x")};
    QTimer::singleShot(0, &busy.transfers, [&] {
        urls = data->urls();
        busy.transfers.fileManagerFinishDownloadWithErrors({});
    });
    busy.transfers.fileManagerStartDownload();
    EXPECT_TRUE(urls.isEmpty());
    EXPECT_EQ(busy.downloads(), 0);
    EXPECT_EQ(busy.alerts.size(), 1);
}

TEST(DragOut, OwnViewsTakeThePeerItemsWithoutDownloading) {
    Harness h;
    h.window.navigation().setPath("/peer/docs", true);
    std::unique_ptr<QMimeData> data(h.ops.dragOutMimeData({item("/peer", "a.txt", false)}));
    // The browser's list takes only local files.
    EXPECT_FALSE(h.ops.validateDrop(data.get(), nullptr));
    EXPECT_FALSE(h.ops.acceptDrop(data.get(), nullptr));
    // The drop shelf keeps them as peer items.
    WLDockSplitView shelf({});
    EXPECT_TRUE(WLDockSplitView::acceptsDrag(data.get()));
    shelf.performDrop(data.get());
    ASSERT_EQ(shelf.remotePool().size(), 1u);
    EXPECT_EQ(shelf.remotePool()[0].fullPath, "/peer/a.txt");
    EXPECT_TRUE(shelf.localPool().isEmpty());
    // The desktop button does not upload them back.
    WLDesktopButton button;
    QSignalSpy accepted(&button, &WLDesktopButton::didAcceptFiles);
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &drop);
    EXPECT_EQ(accepted.size(), 0);
    EXPECT_EQ(h.downloads(), 0);
    EXPECT_TRUE(h.proxy.calls.isEmpty());
}

TEST(DragOut, ShelfItemsDeliveredToAnotherProgramLeaveThePool) {
    for (const Ending ending : {Ending::Delivered, Ending::Failed}) {
        Harness h;
        h.ending = ending;
        DropShelfHooks hooks;
        hooks.remoteDragData = [&](const std::vector<BrowserItem>& items, std::function<void(const QList<QUrl>&)> delivered) {
            return h.ops.dragOutMimeData(items, std::move(delivered));
        };
        WLDockSplitView shelf(std::move(hooks));
        shelf.addRemoteItems({item("/peer", "a.txt", false), item("/peer", "b.txt", false)});
        std::unique_ptr<QMimeData> data(shelf.remoteDragData({shelf.remotePool()[0]}));
        // The drag has ended here (as it has on X before the target asks): nothing cached.
        shelf.dragEnded(false, Qt::CopyAction);
        ASSERT_EQ(shelf.remotePool().size(), 2u);
        const QList<QUrl> urls = data->urls();
        EXPECT_EQ(urls.size(), ending == Ending::Delivered ? 1 : 0);
        ASSERT_EQ(shelf.remotePool().size(), ending == Ending::Delivered ? 1u : 2u);
        EXPECT_EQ(shelf.remotePool().back().filename, "b.txt");
    }
}

TEST(DragOut, NoDaemonOnTheBusMeansNoFilesAtOnce) {
    apptest::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    QTemporaryDir temp;
    BrowserWindow window;
    DBusFileOpsProxy proxy(bus.bus(), ServiceNames::forDaemon("com.linkdesk.WendlarkDemon"));
    TransferUi tui;
    tui.alert = [](const QString&, const QString&) {};
    TransferController transfers(proxy, tui);
    FileOpsUi fui;
    fui.alert = tui.alert;
    fui.tempRoot = temp.path();
    RemoteFileOps ops(window, proxy, transfers, fui);
    std::unique_ptr<QMimeData> data(ops.dragOutMimeData({item("/peer", "a.txt", false)}));
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(data->urls().isEmpty());
    // Told by the bus, not by the wait for the download's start running out.
    EXPECT_LT(clock.elapsed(), RemoteFileOps::kDragOutStartTimeoutMs);
    EXPECT_EQ(ops.tempFolders().size(), 1);
}

TEST(DirectSave, TheDropTargetsPropertyNamesTheFolderOrIsRefused) {
    QTemporaryDir temp;
    const QString folder = QDir(temp.path()).canonicalPath();
    const QByteArray file = QUrl::fromLocalFile(folder + "/a.txt").toEncoded();
    using K = DirectSaveRequest::Kind;
    const struct {
        QByteArray property;
        K kind;
        QString folder;
    } cases[] = {
        {"a.txt", K::Asking, {}},                 // still the name proposed
        {"", K::Asking, {}},                      // nothing written yet
        {file, K::Drop, folder},                  // the drop's file URL
        {file + '\0', K::Drop, folder},          // counted with its NUL
        {"file://localhost" + file.mid(7), K::Drop, folder},
        {"file://here" + file.mid(7), K::Drop, folder},   // this computer's own name
        {"file://elsewhere" + file.mid(7), K::Refused, {}},
        {QUrl::fromLocalFile(folder + "/missing/a.txt").toEncoded(), K::Refused, {}},
        {QUrl::fromLocalFile(folder + "/").toEncoded(), K::Refused, {}},
        {"http://example.invalid/a.txt", K::Refused, {}},
        {"b.txt", K::Refused, {}},                // a name that is no place
    };
    for (const auto& c : cases) {
        const DirectSaveRequest r = directSaveRequest(c.property, "a.txt", "here");
        EXPECT_EQ(r.kind, c.kind) << c.property.constData();
        EXPECT_EQ(r.folder, c.folder) << c.property.constData();
    }
}

TEST(DirectSave, TheDropDownloadsEveryItemIntoTheNamedFolderOnceAsPromised) {
    Harness h;
    QTemporaryDir dest;
    const QString folder = QDir(dest.path()).canonicalPath();
    std::unique_ptr<QMimeData> raw(
        h.ops.dragOutMimeData({item("/peer", "a.txt", false), item("/peer", "Sub", true), item("/peer", "..", false)}));
    auto* data = qobject_cast<PromisedItemsMimeData*>(raw.get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->directSaveName(), "a.txt");
    QByteArray property = "a.txt";
    data->readDirectSaveWith([&property] { return std::optional<QByteArray>(property); });

    // Asked while the pointer moves: no answer, nothing promised.
    EXPECT_TRUE(data->data("XdndDirectSave0").isEmpty());
    // The drop: saved, and the items follow a moment later into that folder (the unsafe
    // name left out), with the panels of a download.
    property = QUrl::fromLocalFile(folder + "/a.txt").toEncoded();
    EXPECT_EQ(data->data("XdndDirectSave0"), "S");
    EXPECT_EQ(data->savedInto(), folder);
    EXPECT_EQ(h.downloads(), 0);
    ASSERT_TRUE(apptest::waitFor([&] { return QFileInfo(folder + "/Sub/inner").isDir(); }, 5000));
    EXPECT_EQ(h.proxy.calls.filter("download ").value(0), "download /peer/a.txt,/peer/Sub " + folder);
    // Asked again for the same drop: the same answer, no second download.
    EXPECT_EQ(data->data("XdndDirectSave0"), "S");
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(h.downloads(), 1);
    EXPECT_TRUE(h.ops.tempFolders().isEmpty());  // nothing staged
    EXPECT_TRUE(h.alerts.isEmpty());

    // A place that is not this computer's: an error, nothing downloaded.
    std::unique_ptr<QMimeData> other(h.ops.dragOutMimeData({item("/peer", "b.txt", false)}));
    auto* refused = qobject_cast<PromisedItemsMimeData*>(other.get());
    refused->readDirectSaveWith([] { return std::optional<QByteArray>("smb://server/share/b.txt"); });
    EXPECT_EQ(refused->data("XdndDirectSave0"), "E");
    EXPECT_TRUE(refused->savedInto().isEmpty());
}

TEST(DirectSave, APromisedDownloadTheDaemonDoesNotTakeIsTold) {
    Harness h;
    h.ending = Ending::NoStart;
    QTemporaryDir dest;
    h.ops.deferDownloadPromisedFile(dest.path(), {item("/peer", "a.txt", false)});
    ASSERT_TRUE(h.proxy.startFailed);
    h.proxy.startFailed("DownloadPathsToLocal");
    ASSERT_EQ(h.alerts.size(), 1);
    EXPECT_TRUE(h.alerts.front().startsWith("Fail to drop file into here!")) << h.alerts.front().toStdString();
    // Told once: a later refusal of another call is not this download's.
    h.proxy.startFailed("DownloadPathsToLocal");
    EXPECT_EQ(h.alerts.size(), 1);
}

void writeText(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// A target that stopped waiting never took the files from the private folder, which goes at
// quit: they are moved to the Downloads folder (a name there is kept and the newcomer
// numbered), the person is told so in a box, and they are still there once the private
// folders have gone.
TEST(DragOut, FilesATargetStoppedWaitingForAreKeptInDownloads) {
    Harness h(true);
    const QString home = h.temp.path() + "/home";
    const ScopedEnv homeEnv("HOME", home.toStdString());
    const ScopedEnv config("XDG_CONFIG_HOME", (h.temp.path() + "/config").toStdString());
    const auto folder = h.ops.tempFolder();
    ASSERT_TRUE(folder);
    writeText(*folder + "/a.txt", "new");
    writeText(*folder + "/Sub/inner/x", "x");
    writeText(home + "/Downloads/a.txt", "old");

    const auto told = apptest::answerModalBox(
        [&] { h.ops.dragTargetGaveUp({QUrl::fromLocalFile(*folder + "/a.txt"), QUrl::fromLocalFile(*folder + "/Sub")}); },
        "macsorvel-drag-out-kept.png", "OK");
    ASSERT_TRUE(told);
    EXPECT_EQ(*told, "The program the items were dropped on stopped waiting for them. They were moved to \"" + home +
                         "/Downloads\", where they stay.");
    h.ops.removeTempFolders();
    EXPECT_FALSE(QFileInfo::exists(*folder));
    EXPECT_EQ(readText(home + "/Downloads/a.txt"), "old");
    EXPECT_EQ(readText(home + "/Downloads/a 2.txt"), "new");
    EXPECT_EQ(readText(home + "/Downloads/Sub/inner/x"), "x");

    // Nothing told twice, and nothing to tell for no files.
    h.ops.dragTargetGaveUp({});
}

// Where no Downloads folder can be made, the files stay in the private folder and the person
// is told plainly that it goes when the application quits.
TEST(DragOut, FilesThatCannotBeKeptAreSaidToGoAtQuit) {
    Harness h;
    const QString home = h.temp.path() + "/home";
    const ScopedEnv homeEnv("HOME", home.toStdString());
    const ScopedEnv config("XDG_CONFIG_HOME", (h.temp.path() + "/config").toStdString());
    writeText(home + "/Downloads", "a file in the way");
    const auto folder = h.ops.tempFolder();
    ASSERT_TRUE(folder);
    writeText(*folder + "/a.txt", "new");
    h.ops.dragTargetGaveUp({QUrl::fromLocalFile(*folder + "/a.txt")});
    ASSERT_EQ(h.alerts.size(), 1);
    EXPECT_EQ(h.alerts.front(), "The program the items were dropped on stopped waiting for them. Not all of them could "
                                "be moved to \"" + home + "/Downloads\": those left are in \"" + *folder +
                                    "\", which is removed when the application quits.");
    EXPECT_EQ(readText(*folder + "/a.txt"), "new");
    h.ops.dragTargetGaveUp({});
    EXPECT_EQ(h.alerts.size(), 1);
}
