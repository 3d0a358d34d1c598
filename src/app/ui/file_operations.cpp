/*
 * Ties the browser window to the peer's file work. The constructor fills callback tables for
 * transfers, file operations and the drop shelf, and these lead back into the window, the proxy
 * and each other through this object. The list's viewport is watched by an event filter that turns
 * drops into calls to ops_ and left-button pulls into outgoing drags. Keyboard actions end in the
 * same ops_ object, which also gets the shelf once it exists.
 */
#include "app/ui/file_operations.hpp"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMouseEvent>

namespace macsorvel {

BrowserFileOperations::BrowserFileOperations(BrowserWindow& window, std::unique_ptr<FileOpsProxy> proxy, Options options)
    : QObject(&window), window_(window), proxy_(std::move(proxy)) {
    TransferUi tui;
    tui.strings = options.strings;
    tui.alert = options.alert;
    // The folder is read when the reload runs, so it is the one shown by then. With an empty path
    // nothing is requested.
    tui.reloadListing = [this] {
        const QString path = window_.navigation().path();
        if (!path.isEmpty()) window_.navigation().setPath(path, true);
    };
    // Without a given opener the file goes to the desktop's default program as a local file URL.
    tui.openFile = options.openFile ? options.openFile
                                    : [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    // Asked on each call instead of stored, so the answer is the proxy's current one.
    tui.windowsStyle = [this] { return proxy_->remoteIsWindows(); };
    transfers_ = std::make_unique<TransferController>(*proxy_, std::move(tui), &window_);

    FileOpsUi fui;
    fui.strings = options.strings;
    fui.alert = options.alert;
    fui.confirmDelete = options.confirmDelete;
    fui.askNewName = options.askNewName;
    fui.showWarningBeforeDeletingItems = options.showWarningBeforeDeletingItems;
    fui.tempRoot = options.tempRoot;
    ops_ = std::make_unique<RemoteFileOps>(window_, *proxy_, *transfers_, std::move(fui));

    DropShelfHooks hooks;
    hooks.strings = options.strings;
    // The shelf's alert takes only a message, so it is wrapped with an empty title. An unset alert
    // stays unset: a wrapper around it would look callable and throw when run.
    if (options.alert) hooks.alert = [alert = options.alert](const QString& m) { alert(QString(), m); };
    hooks.buildClipboardFileData = [this](const std::vector<BrowserItem>& items) { proxy_->buildClipboardFileData(items); };
    hooks.deferDownloadPromisedFile = [this](const QString& folder, const std::vector<BrowserItem>& items) {
        ops_->deferDownloadPromisedFile(folder, items);
    };
    hooks.remoteDragData = [this](const std::vector<BrowserItem>& items, std::function<void(const QList<QUrl>&)> delivered) {
        return ops_->dragOutMimeData(items, std::move(delivered));
    };
    // The window owns the dock and the dock owns the shelf, so neither is deleted here. The dock
    // starts hidden.
    dock_ = new QDockWidget(&window_);
    dock_->setObjectName("_Drawer");
    shelf_ = new WLDockSplitView(std::move(hooks), dock_);
    dock_->setWidget(shelf_);
    window_.addDockWidget(Qt::RightDockWidgetArea, dock_);
    dock_->hide();
    // ops_ is made before the shelf because the hooks above call into it, so the shelf is handed
    // over afterwards.
    ops_->setDropShelf(shelf_);
    // Queued, so the rename starts from the event loop after the code that emitted the signal has
    // returned.
    connect(ops_.get(), &RemoteFileOps::renameStarted, this, [this] { ops_->renameSelectedItem(); }, Qt::QueuedConnection);

    addActions();
    // Drops in and drags out of the list.
    QWidget* viewport = window_.list()->viewport();
    // An item view receives its mouse and drop events on the viewport, so both the drop flag and
    // the filter belong there and not on the list.
    viewport->setAcceptDrops(true);
    viewport->installEventFilter(this);
}

// The folders go in the destructor body, while ops_ still exists; members are destroyed only after
// it.
BrowserFileOperations::~BrowserFileOperations() { ops_->removeTempFolders(); }

void BrowserFileOperations::addActions() {
    struct Entry {
        const char* name;
        QKeySequence key;
        std::function<void()> run;
    };
    const Entry entries[] = {
        {"Delete", QKeySequence::Delete, [this] { ops_->removeSelectedFiles(); }},
        {"Rename", QKeySequence(Qt::Key_F2), [this] { ops_->renameSelectedItem(); }},
        {"Open", QKeySequence::Open, [this] { ops_->openSelectedFiles(); }},
        {"Copy", QKeySequence::Copy, [this] { ops_->copy(); }},
        {"Paste", QKeySequence::Paste, [this] { ops_->paste(); }},
        {"Add to Drop Shelf", QKeySequence(Qt::CTRL | Qt::Key_D),
         [this] {
             // This entry also opens the dock, so the user sees where the items went.
             ops_->addSelectedItemsToPool();
             dock_->show();
         }},
    };
    for (const Entry& e : entries) {
        auto* action = new QAction(QString::fromLatin1(e.name), &window_);
        action->setObjectName(QString::fromLatin1(e.name));
        action->setShortcut(e.key);
        action->setShortcutContext(Qt::WindowShortcut);
        // The connection keeps its own copy of e.run, so the local table may go away when the
        // method returns.
        connect(action, &QAction::triggered, this, e.run);
        // The actions sit in no menu here; adding them to the window is what makes their shortcuts
        // work.
        window_.addAction(action);
    }
}

// Null when the point is below the last row or otherwise on no item; drop handling passes that
// null on to ops_.
const BrowserItem* BrowserFileOperations::itemAt(const QPoint& viewportPos) const {
    const QModelIndex index = window_.list()->indexAt(viewportPos);
    return index.isValid() ? window_.listing().itemAt(index.row()) : nullptr;
}

bool BrowserFileOperations::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // A drag-enter event derives from the drag-move event, so one cast serves both cases.
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (ops_->validateDrop(e->mimeData(), itemAt(e->position().toPoint()))) {
            // Set before a plain accept, so the source sees a copy even when it proposed a move.
            e->setDropAction(Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
        // Handled here in full; otherwise the view would judge the drag again by its own rules.
        return true;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        if (ops_->acceptDrop(e->mimeData(), itemAt(e->position().toPoint()))) {
            e->setDropAction(Qt::CopyAction);
            e->accept();
        }
        return true;
    }
    case QEvent::MouseButtonPress:
        // Only remembered; the press goes on to the view, which still does its normal selecting.
        pressPos_ = static_cast<QMouseEvent*>(event)->position().toPoint();
        break;
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // A drag needs the left button and enough travel from the press. With a start distance of
        // 10, a move of 4 across and 3 down (7) is still a click, while 6 and 5 (11) starts a
        // drag.
        if (!(e->buttons() & Qt::LeftButton) ||
            (e->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance())
            break;
        const auto items = window_.selectedItems();
        // The press must have been on an item; a pull that began on empty space stays with the
        // view.
        if (items.empty() || !itemAt(pressPos_)) break;
        // Peer items for the application's own views (the drop shelf), and a file list for
        // other programs that is downloaded only when a target asks for it.
        auto* drag = new QDrag(watched);
        drag->setMimeData(ops_->dragOutMimeData(items));
        // Returns only when the drag has ended. Qt owns the drag object and the drag owns its
        // data, so nothing is deleted here.
        drag->exec(Qt::CopyAction);
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace macsorvel
