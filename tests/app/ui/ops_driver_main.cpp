// Drives the browser's file operations against a real daemon on the session bus, one action
// per run, as the application's window would: it lists a folder of the peer through the
// daemon, then drops local files on the list (upload), drags an item out to a local folder
// (promised download), drags an item out to another program (its file list asked for, then
// copied from there as a file manager does), renames (typing the name in the list's editor),
// deletes or makes a folder (whose name is then put up in the editor), answering
// overwrite questions as told. Alerts go to stderr and make the exit code 2; no end within the
// time limit gives 3.
//
//   ops_driver [--answer replace|keep|stop] [--all] [--shot-browser F] [--shot-progress F]
//              [--stop-after N [--twice] [--shot-stopped F] [--again ITEM]] [--busy MS]
//              FOLDER list | upload LOCAL... | download NAME LOCALDIR | dragout NAME COPYDIR |
//              dragsource NAME STOPFILE | rename NAME NEW | delete NAME | mkdir | shelfdelete NAME |
//              minidrop SHOT
//
// shelfdelete adds NAME to the drop shelf (Ctrl+D), focuses the shelf and presses Delete:
// the item leaves the shelf ("shelf N" tells how many are left) and nothing is removed on the
// peer; a delete question would be answered yes and printed ("asked: ...").
//
// minidrop puts the mini panel up in place of the browser window (on a real display) and
// prints "mini X Y", the centre of its desktop button on the screen; files dropped there with
// the mouse are copied into FOLDER, and the run ends when that copy has. SHOT is the panel
// as it was shown, saved as PNG.
//
// dragsource leaves the window up (on a real display) for a drag made with the mouse: it
// prints "row X Y", the centre of NAME's row on the screen (it is selected), and
// "row-of ITEM X Y" for every row, and runs until STOPFILE exists.
//
// --stop-after N presses the copy panel's Cancel once the copy is under way (the panel shows
// progress and the daemon has said N files arrived; with --twice a second time right after)
// and prints "stopped MS", the time from the press to the daemon's end of the copy, and
// "panel-again" when the panel came back after the press. Every file the daemon said had
// arrived is printed as "said PATH". --shot-stopped saves, a moment after the end, the panel
// if it is up, else the window. --again ITEM then copies ITEM the same way (a local path for
// upload, a name of FOLDER for download) to its end, with nothing pressed ("again done").
// --busy MS serves every progress report of a copy in MS ms at least, as an application
// that cannot keep up with the daemon's reports (its window slow to draw, its computer busy).

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>

#include "app/browser/browser_panels.hpp"
#include "app/browser/file_operations.hpp"
#include "app/browser/listing_service.hpp"

using namespace macsorvel;

namespace {

bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return done();
}

int usage() {
    std::fprintf(stderr, "usage: ops_driver [options] FOLDER list|upload|download|rename|delete|mkdir ...\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString answer = "replace", shotBrowser, shotProgress;
    QString shotStopped, again;
    bool applyToAll = false, twice = false;
    int timeoutMs = 120'000, stopAfter = -1, busyMs = 0;
    while (!args.isEmpty() && args.front().startsWith("--")) {
        const QString opt = args.takeFirst();
        if (opt == "--all") applyToAll = true;
        else if (opt == "--twice") twice = true;
        else if (args.isEmpty()) return usage();
        else if (opt == "--answer") answer = args.takeFirst();
        else if (opt == "--shot-browser") shotBrowser = args.takeFirst();
        else if (opt == "--shot-progress") shotProgress = args.takeFirst();
        else if (opt == "--timeout") timeoutMs = args.takeFirst().toInt() * 1000;
        else if (opt == "--stop-after") stopAfter = args.takeFirst().toInt();
        else if (opt == "--shot-stopped") shotStopped = args.takeFirst();
        else if (opt == "--again") again = args.takeFirst();
        else if (opt == "--busy") busyMs = args.takeFirst().toInt();
        else return usage();
    }
    if (args.size() < 2) return usage();
    const QString folder = args.takeFirst();
    const QString command = args.takeFirst();

    QDBusConnection bus = QDBusConnection::sessionBus();
    const ServiceNames names = ServiceNames::forDaemon("com.linkdesk.WendlarkDemon");
    BrowserWindow window;
    window.resize(820, 480);
    window.move(0, 0);
    window.show();

    QStringList alerts;
    BrowserFileOperations::Options options;
    // The texts as the application shows them.
    options.strings = StringsTable::forLocale(APP_RESOURCES_DIR);
    options.alert = [&](const QString&, const QString& m) {
        alerts << m;
        std::fprintf(stderr, "alert: %s\n", qPrintable(m));
    };
    options.confirmDelete = [](const QString& m) {
        std::printf("asked: %s\n", qPrintable(m));
        return true;
    };
    // Names are edited in the list; a prompt would mean the list could not edit.
    options.askNewName = [](const QString& current) -> std::optional<QString> {
        std::printf("prompted %s\n", qPrintable(current));
        return std::nullopt;
    };
    options.showWarningBeforeDeletingItems = [] { return true; };
    options.openFile = [](const QString& p) { std::printf("open %s\n", qPrintable(p)); };
    // The peer's path style, asked once as the application asks it at the login.
    const bool windowsStyle = DBusFileOpsProxy(bus, names).remoteIsWindows();
    options.windowsStyle = [windowsStyle] { return windowsStyle; };
    auto* fileOps = new BrowserFileOperations(window, std::make_unique<DBusFileOpsProxy>(bus, names), options);
    int saidArrived = 0;  // files the daemon said had arrived
    DelegateBusObject object(names, [&](const QString& m, const QVariantList& a) {
        if ((m == "FileManagerUploadFileDidFinishSession" || m == "FileManagerDownloadFileDidFinishSession") && !a.isEmpty()) {
            ++saidArrived;
            std::printf("said %s\n", qPrintable(a[0].toString()));
        }
        if (busyMs > 0 && m.contains("Percentage")) QThread::msleep(busyMs);
        return fileOps->answer(m, a);
    });
    int shown = 0;  // listings taken by the window
    ListingCallbackObject listings(names.dirHandleInterface, [&](ListingResult r) {
        if (!r.message.isEmpty()) std::fprintf(stderr, "listing error: %s\n", qPrintable(r.message));
        if (showListingResult(window, std::move(r))) ++shown;
    });
    if (!bus.registerVirtualObject(names.controllerPath, &object, QDBusConnection::SingleNode) ||
        !listings.registerOn(bus)) {
        std::fprintf(stderr, "cannot export the callback objects\n");
        return 4;
    }
    if (!DBusFileManagerProxy(bus, names).registerDelegates()) {
        std::fprintf(stderr, "the daemon did not take the delegates\n");
        return 4;
    }

    // Listings go to the daemon with the request's own answer path.
    window.setListingFetcher([&](const QString& path, const QString& objectPath) {
        QDBusMessage m = QDBusMessage::createMethodCall(names.busName, names.rootPath, names.fileManagerInterface,
                                                        "FetchRemoteDirectoryContentsAtPathDelegate");
        m.setArguments({path, QVariant::fromValue(QDBusObjectPath(objectPath))});
        bus.asyncCall(m, DBusFileOpsProxy::kDefaultTimeoutMs);
        return true;
    });
    auto listFolder = [&](const QString& path) {
        const int before = shown;
        window.navigation().setPath(path, true);
        return waitUntil([&] { return shown > before; }, timeoutMs);
    };

    // Overwrite questions are answered as told; the progress panel is saved once it moves.
    TransferController& transfers = fileOps->transfers();
    bool progressSaved = false;
    QTimer helper;
    QObject::connect(&helper, &QTimer::timeout, [&] {
        if (transfers.overwritePanel().isVisible()) {
            std::printf("question: %s\n", qPrintable(transfers.overwritePanel().overwritePanelMessageString()));
            transfers.overwritePanel().applyToAllBox()->setChecked(applyToAll);
            if (answer == "keep") transfers.overwritePanel().doNotReplaceButton()->click();
            else if (answer == "stop") transfers.overwritePanel().stopButton()->click();
            else transfers.overwritePanel().replaceButton()->click();
        }
        if (!shotProgress.isEmpty() && !progressSaved && transfers.progressPanel().isVisible() &&
            !transfers.progressPanel().isPreparingCopy()) {
            progressSaved = transfers.progressPanel().grab().save(shotProgress);
        }
    });
    int batches = 0;
    QObject::connect(&transfers, &TransferController::batchEnded, [&] { ++batches; });
    // Cancel pressed once the copy is under way; the time to the daemon's end is measured.
    QElapsedTimer sinceStop;
    bool panelAgain = false;
    QObject::connect(&helper, &QTimer::timeout, [&] {
        ProgressPanel& panel = transfers.progressPanel();
        if (sinceStop.isValid()) {
            panelAgain = panelAgain || panel.isVisible();
            return;
        }
        if (stopAfter < 0 || batches > 0 || !panel.isVisible() || panel.isPreparingCopy() ||
            !panel.cancelButton()->isEnabled() || saidArrived < stopAfter)
            return;
        std::printf("pressed after %d files said arrived\n", saidArrived);
        sinceStop.start();
        panel.cancelButton()->click();
        if (twice) panel.cancelButton()->click();
    });
    helper.start(10);

    if (!listFolder(folder)) {
        std::fprintf(stderr, "no listing of %s\n", qPrintable(folder));
        return 3;
    }
    auto printListing = [&] {
        for (const QString& n : window.listing().filenames()) std::printf("item %s\n", qPrintable(n));
    };
    auto select = [&](const QString& name) -> const BrowserItem* {
        const auto& items = window.listing().items();
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].filename != name) continue;
            window.list()->selectionModel()->select(window.listing().index(static_cast<int>(i), 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return &items[i];
        }
        std::fprintf(stderr, "no item %s in %s\n", qPrintable(name), qPrintable(folder));
        return nullptr;
    };
    if (!shotBrowser.isEmpty()) window.grab().save(shotBrowser);
    // The editor open on the selected row's name, if any.
    auto nameEditor = [&]() -> QLineEdit* {
        const auto selected = window.selectedItems();
        if (selected.size() != 1 || !window.listView().isEditing()) return nullptr;
        const QModelIndex index = window.listing().index(window.listing().rowWithPath(selected.front().fullPath), 0);
        return qobject_cast<QLineEdit*>(window.list()->indexWidget(index));
    };

    auto awaitBatch = [&] { return waitUntil([&] { return batches > 0; }, timeoutMs); };
    bool ended = true;
    if (command == "list") {
        printListing();
    } else if (command == "upload" && !args.isEmpty()) {
        QMimeData dropped;
        QList<QUrl> urls;
        for (const QString& p : args) urls << QUrl::fromLocalFile(p);
        dropped.setUrls(urls);
        // Dropped on the list, below its rows: into the folder shown.
        if (!fileOps->ops().acceptDrop(&dropped, nullptr)) return 5;
        ended = awaitBatch();
    } else if (command == "download" && args.size() == 2) {
        const BrowserItem* item = select(args[0]);
        if (!item) return 5;
        const QStringList promised = fileOps->ops().namesOfPromisedFiles(QUrl::fromLocalFile(args[1]), {*item});
        std::printf("promised %s\n", qPrintable(promised.join(",")));
        ended = awaitBatch();
    } else if (command == "dragout" && args.size() == 2) {
        const BrowserItem* item = select(args[0]);
        if (!item) return 5;
        std::unique_ptr<QMimeData> data(fileOps->ops().dragOutMimeData({*item}));
        const QList<QUrl> urls = data->urls();
        for (const QString& f : fileOps->ops().tempFolders()) std::printf("folder %s\n", qPrintable(f));
        for (const QUrl& u : urls) {
            std::printf("url %s\n", qPrintable(u.toString()));
            // The file manager copies what the list names before the folder goes at quit.
            if (QProcess::execute("cp", {"-r", u.toLocalFile(), args[1]}) != 0) return 5;
        }
    } else if (command == "dragsource" && args.size() == 2) {
        if (!select(args[0])) return 5;
        const int row = window.listing().rowWithPath(window.selectedItems().front().fullPath);
        const QRect rect = window.list()->visualRect(window.listing().index(row, 0));
        const QPoint centre = window.list()->viewport()->mapToGlobal(rect.center());
        std::printf("row %d %d\n", centre.x(), centre.y());
        // Every other row too, for drags that press on another row than the selected one.
        for (int r = 0; r < static_cast<int>(window.listing().items().size()); ++r) {
            const QPoint c = window.list()->viewport()->mapToGlobal(
                window.list()->visualRect(window.listing().index(r, 0)).center());
            std::printf("row-of %s %d %d\n", qPrintable(window.listing().items()[r].filename), c.x(), c.y());
        }
        std::fflush(stdout);
        ended = waitUntil([&] { return QFile::exists(args[1]); }, timeoutMs);
        for (const QString& f : fileOps->ops().tempFolders()) std::printf("folder %s\n", qPrintable(f));
    } else if (command == "rename" && args.size() == 2) {
        // Renamed in place: the rename command opens the name's editor, the new name is typed
        // over the selected old one and Return takes it; the daemon then has the folder read
        // again.
        if (!select(args[0])) return 5;
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) {
            std::fprintf(stderr, "the window did not become active\n");
            return 5;
        }
        window.list()->setFocus();
        fileOps->ops().renameSelectedItem();
        QLineEdit* editor = nameEditor();
        if (!editor || editor->selectedText() != args[0]) {
            std::fprintf(stderr, "no editor with %s selected in it (%s)\n", qPrintable(args[0]),
                         editor ? qPrintable(editor->selectedText()) : "none");
            return 5;
        }
        std::printf("editing %s\n", qPrintable(editor->text()));
        const int before = shown;
        QTest::keyClicks(editor, args[1]);
        QTest::keyClick(editor, Qt::Key_Return);
        ended = waitUntil([&] { return shown > before; }, timeoutMs);
        printListing();
    } else if (command == "delete" && args.size() == 1) {
        if (!select(args[0])) return 5;
        fileOps->ops().removeSelectedFiles();
        ended = awaitBatch();
    } else if (command == "shelfdelete" && args.size() == 1) {
        if (!select(args[0])) return 5;
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) return 5;
        window.list()->setFocus();
        QTest::keyClick(window.list(), Qt::Key_D, Qt::ControlModifier);
        WLPoolTableView* table = fileOps->shelf().remoteTable();
        if (fileOps->shelf().remotePool().size() != 1 || !table->isVisible()) return 5;
        table->setFocus();
        table->selectRow(0);
        QTest::keyClick(table, Qt::Key_Delete);
        // Whatever a Delete would have started on the peer has time to happen.
        waitUntil([] { return false; }, 1500);
        std::printf("shelf %zu\n", fileOps->shelf().remotePool().size());
        ended = listFolder(folder);
        printListing();
    } else if (command == "minidrop" && args.size() == 1) {
        MiniPanel mini;
        fileOps->acceptFilesDroppedOn(mini.desktopButton());
        QObject::connect(mini.desktopButton(), &WLDesktopButton::didAcceptFiles, [](const QStringList& paths) {
            std::printf("dropped %s\n", qPrintable(paths.join(",")));
            std::fflush(stdout);
        });
        window.hide();
        mini.move(400, 200);
        mini.show();
        if (!QTest::qWaitForWindowExposed(&mini)) return 5;
        const QPoint centre = mini.desktopButton()->mapToGlobal(mini.desktopButton()->rect().center());
        std::printf("mini %d %d\n", centre.x(), centre.y());
        std::fflush(stdout);
        mini.grab().save(args[0]);
        ended = awaitBatch();
    } else if (command == "mkdir") {
        const int before = shown;
        fileOps->ops().newFolder();
        ended = waitUntil([&] { return shown > before; }, timeoutMs) && waitUntil([&] { return nameEditor(); }, timeoutMs);
        for (const auto& i : window.selectedItems()) std::printf("selected %s\n", qPrintable(i.filename));
        if (QLineEdit* editor = nameEditor(); editor && editor->selectedText() == editor->text())
            std::printf("editing %s\n", qPrintable(editor->text()));
    } else {
        return usage();
    }
    if (!ended) {
        std::fprintf(stderr, "%s did not end in time\n", qPrintable(command));
        return 3;
    }
    if (stopAfter >= 0) {
        if (!sinceStop.isValid()) {
            std::fprintf(stderr, "the copy ended before Cancel could be pressed\n");
            return 5;
        }
        std::printf("stopped %lld\n", static_cast<long long>(sinceStop.elapsed()));
        // The reports still on their way after the end come in; the panel stays down.
        waitUntil([] { return false; }, 500);
        if (panelAgain || transfers.progressPanel().isVisible()) std::printf("panel-again\n");
        if (!shotStopped.isEmpty()) {
            QWidget* shown = transfers.progressPanel().isVisible() ? static_cast<QWidget*>(&transfers.progressPanel()) : &window;
            shown->grab().save(shotStopped);
        }
        std::fflush(stdout);
    }
    if (!again.isEmpty()) {
        // The same copy again, of one item, to its end.
        stopAfter = -1;
        batches = 0;
        if (command == "upload") {
            QMimeData dropped;
            dropped.setUrls({QUrl::fromLocalFile(again)});
            if (!fileOps->ops().acceptDrop(&dropped, nullptr)) return 5;
        } else if (command == "download") {
            if (!listFolder(folder)) return 3;
            const BrowserItem* item = select(again);
            if (!item) return 5;
            fileOps->ops().namesOfPromisedFiles(QUrl::fromLocalFile(args[1]), {*item});
        }
        if (!awaitBatch()) {
            std::fprintf(stderr, "the copy after the stop did not end in time\n");
            return 3;
        }
        std::printf("again done\n");
    }
    if (!shotProgress.isEmpty() && !progressSaved) std::fprintf(stderr, "no progress panel seen\n");
    std::printf("done %s\n", qPrintable(command));
    return alerts.isEmpty() ? 0 : 2;
}
