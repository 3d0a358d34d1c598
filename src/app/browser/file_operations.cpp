/*
 * Joins the browser window to the code that works on the peer's files. The constructor builds the
 * transfer controller, the file operations and the drop shelf in that order, and passes callbacks
 * between them so that the shelf and the transfers need not know the window. Shortcuts, list menus
 * and mouse or drop events on the list then end in calls to the file operations or the shelf.
 * Shortcut commands that mean different things in the two views are routed by the keyboard focus.
 */
#include "app/browser/file_operations.hpp"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMouseEvent>

#include "app/browser/browser_panels.hpp"

namespace macsorvel {

BrowserFileOperations::BrowserFileOperations(BrowserWindow& window, std::unique_ptr<FileOpsProxy> proxy, Options options)
    : QObject(&window), window_(window), proxy_(std::move(proxy)) {
    localize_ = [strings = options.strings](const QString& key) {
        return QString::fromStdString(strings.lookup(key.toStdString()));
    };
    TransferUi tui;
    tui.strings = options.strings;
    tui.alert = options.alert;
    tui.reloadListing = [this] {
        // Sets the current path again to fetch its listing anew; an empty path means there is no
        // folder to reload.
        const QString path = window_.navigation().path();
        if (!path.isEmpty()) window_.navigation().setPath(path, true);
    };
    tui.openFile = options.openFile ? options.openFile
                                    : [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    // The flag the application keeps: a question to the daemon here would be a synchronous
    // call made from inside each progress callback.
    std::function<bool()> windowsStyle = options.windowsStyle;
    // The transfers and the file operations get the same function, so both follow one answer about
    // the peer's path style.
    if (!windowsStyle) windowsStyle = [this] { return proxy_->remoteIsWindows(); };
    tui.windowsStyle = windowsStyle;
    transfers_ = std::make_unique<TransferController>(*proxy_, std::move(tui), &window_);

    FileOpsUi fui;
    fui.strings = options.strings;
    fui.alert = options.alert;
    fui.confirmDelete = options.confirmDelete;
    fui.askNewName = options.askNewName;
    fui.showWarningBeforeDeletingItems = options.showWarningBeforeDeletingItems;
    fui.tempRoot = options.tempRoot;
    fui.windowsStyle = windowsStyle;
    // Needs the transfer controller by reference, so transfers_ has to exist first.
    ops_ = std::make_unique<RemoteFileOps>(window_, *proxy_, *transfers_, std::move(fui));

    DropShelfHooks hooks;
    hooks.strings = options.strings;
    // Left unset when there is no alert, because the shelf then puts in its own message box. A
    // wrapper around an empty function would look set to the shelf and throw when called.
    if (options.alert) hooks.alert = [alert = options.alert](const QString& m) { alert(QString(), m); };
    hooks.buildClipboardFileData = [this](const std::vector<BrowserItem>& items) { proxy_->buildClipboardFileData(items); };
    hooks.deferDownloadPromisedFile = [this](const QString& folder, const std::vector<BrowserItem>& items) {
        ops_->deferDownloadPromisedFile(folder, items);
    };
    hooks.remoteDragData = [this](const std::vector<BrowserItem>& items, std::function<void(const QList<QUrl>&)> delivered) {
        return ops_->dragOutMimeData(items, std::move(delivered));
    };
    // The shelf lives in the window's drawer, the one the Dock button and menu item open.
    shelf_ = new WLDockSplitView(std::move(hooks));
    window_.setDrawerContent(shelf_);
    // The two refer to each other: the shelf's hooks call ops_, and ops_ adds items to the shelf.
    // The hooks are therefore given at construction and the shelf is handed over afterwards.
    ops_->setDropShelf(shelf_);

    acceptFilesDroppedOn(window_.desktopButton());
    addActions();
    buildListMenus();
    // Drops in and drags out of the list.
    QWidget* viewport = window_.list()->viewport();
    viewport->setAcceptDrops(true);
    viewport->installEventFilter(this);
    window_.listView().dragStarter = [this](Qt::DropActions) { dragOut(); };
}

void BrowserFileOperations::dragOut() {
    // pressPos_ is where the button went down, noted by eventFilter. The pointer has moved by the
    // time a drag starts and may be over another row.
    const std::vector<BrowserItem> items = dragItems(pressPos_);
    if (items.empty()) return;
    // Peer items for the application's own views (the drop shelf), and a file list for
    // other programs that is downloaded only when a target asks for it.
    auto* drag = new QDrag(window_.list());
    drag->setMimeData(ops_->dragOutMimeData(items));
    // Sent with the data already set and before the drag runs, so a listener can still reach the
    // drag object.
    emit dragOutStarted(drag);
    execDragOut(drag, Qt::CopyAction);
}

// Members are destroyed after this body, so ops_ is still alive for the cleanup.
BrowserFileOperations::~BrowserFileOperations() { ops_->removeTempFolders(); }

void BrowserFileOperations::acceptFilesDroppedOn(WLDesktopButton* button) {
    button->awakeFromNib(localize_);
    // With ops_ as the receiver, the connection ends when the file operations are destroyed, even
    // if the button lives on.
    connect(button, &WLDesktopButton::didAcceptFiles, ops_.get(), &RemoteFileOps::desktopButtonDidAcceptFiles);
}

void BrowserFileOperations::addActions() {
    struct Entry {
        const char* name;
        QKeySequence key;
        std::function<void()> run;
    };
    // Delete and Copy act on the view that has the focus: on the shelf they take items off
    // the shelf or copy them from it, and never touch the browser's selection (a Delete there
    // removes files on the other computer).
    const Entry entries[] = {
        {"Delete", QKeySequence::Delete,
         [this] { onFocusedView([this] { shelf_->removeSelectedItemFromPool(); }, [this] { ops_->removeSelectedFiles(); }); }},
        {"Rename", QKeySequence(Qt::Key_F2), [this] { onFocusedView({}, [this] { ops_->renameSelectedItem(); }); }},
        {"Open", QKeySequence::Open, [this] { onFocusedView({}, [this] { ops_->openSelectedFiles(); }); }},
        {"Copy", QKeySequence::Copy, [this] { onFocusedView([this] { shelf_->copy(); }, [this] { ops_->copy(); }); }},
        {"Paste", QKeySequence::Paste, [this] { ops_->paste(); }},
        {"Add to Drop Shelf", QKeySequence(Qt::CTRL | Qt::Key_D), [this] { ops_->addSelectedItemsToPool(); }},
    };
    for (const Entry& e : entries) {
        auto* action = new QAction(QString::fromLatin1(e.name), &window_);
        action->setObjectName(QString::fromLatin1(e.name));
        action->setShortcut(e.key);
        // The shortcut fires wherever the focus is in this window, which is why the entries for
        // Delete, Rename, Open and Copy ask onFocusedView before they act.
        action->setShortcutContext(Qt::WindowShortcut);
        // The connection keeps its own copy of the function, so the local table of entries may go
        // out of scope.
        connect(action, &QAction::triggered, this, e.run);
        window_.addAction(action);
    }
}

void BrowserFileOperations::buildListMenus() {
    struct Item {
        const char* title;
        const char* selector;  // for the window's menu validation; "" for none
        std::function<void()> run;
    };
    const Item open{"Open", "openSelectedFiles:", [this] { ops_->openSelectedFiles(); }};
    const Item rename{"Rename", "renameSelectedItem:", [this] { ops_->renameSelectedItem(); }};
    const Item remove{"Delete", "removeSelectedFiles:", [this] { ops_->removeSelectedFiles(); }};
    const Item copy{"Copy", "copy:", [this] { ops_->copy(); }};
    const Item pool{"Add to Drop Shelf", "addSelectedItemsToPool:", [this] { ops_->addSelectedItemsToPool(); }};
    const Item newFolder{"New Folder", "newFolder:", [this] { ops_->newFolder(); }};
    const Item paste{"Paste", "paste:", [this] { ops_->paste(); }};
    const Item refresh{"Refresh", "refresh:", [this] { window_.refresh(); }};
    const Item separator{nullptr, nullptr, {}};
    auto build = [this](const char* name, std::initializer_list<Item> items) {
        auto* menu = new QMenu(window_.list());
        menu->setObjectName(QString::fromLatin1(name));
        for (const Item& i : items) {
            // A null title marks a separator; it must be caught before the title and selector are
            // turned into strings.
            if (!i.title) {
                menu->addSeparator();
                continue;
            }
            QAction* a = menu->addAction(QString::fromLatin1(i.title));
            a->setObjectName(QString::fromLatin1(i.selector));
            BrowserPanels::setSelector(a, QString::fromLatin1(i.selector));
            connect(a, &QAction::triggered, this, i.run);
        }
        return menu;
    };
    WLOutlineView& list = window_.listView();
    list.menuForEmptySelection = build("_menuForEmptySelection", {newFolder, paste, separator, refresh});
    list.menuForSingleSelection = build("_menuForSingleSelection", {open, rename, remove, separator, copy, pool,
                                                                    separator, newFolder, refresh});
    // Rename is offered for a single row only, so it is missing here.
    list.menuForMultipleSelection =
        build("_menuForMultipleSelection", {open, remove, separator, copy, pool, separator, newFolder, refresh});
    list.awakeFromNib(localize_);
}

QList<QMenu*> BrowserFileOperations::listMenus() const {
    const WLOutlineView& list = window_.listView();
    return {list.menuForEmptySelection, list.menuForSingleSelection, list.menuForMultipleSelection};
}

BrowserFileOperations::FocusedView BrowserFileOperations::focusedView() const {
    const QWidget* focus = window_.focusWidget();
    if (!focus) return FocusedView::Other;
    // The shelf counts through its children, such as the pool tables. The list is compared
    // directly as well, because isAncestorOf is false for the widget itself.
    if (shelf_->isAncestorOf(focus)) return FocusedView::Shelf;
    const QWidget* list = window_.list();
    if (focus == list || list->isAncestorOf(focus)) return FocusedView::List;
    return FocusedView::Other;
}

void BrowserFileOperations::onFocusedView(const std::function<void()>& onShelf, const std::function<void()>& onList) {
    switch (focusedView()) {
    case FocusedView::Shelf:
        // An empty function means the command has no effect in that view, as with Rename on the
        // shelf; calling it without this test would throw.
        if (onShelf) onShelf();
        break;
    case FocusedView::List:
        if (onList) onList();
        break;
    case FocusedView::Other: break;
    }
}

std::vector<BrowserItem> BrowserFileOperations::dragItems(const QPoint& press) const {
    const BrowserItem* pressed = itemAt(press);
    if (!pressed) return {};
    // A press on a selected row drags the selection; a press on another row drags that row
    // alone (and selects it), never the selection it replaced.
    std::vector<BrowserItem> selected = window_.selectedItems();
    for (const BrowserItem& i : selected)
        if (i.fullPath == pressed->fullPath) return selected;
    // Copied before the selection changes, since pressed points into the listing and code reacting
    // to the new selection might alter it. With A and B selected, a press on C drags C alone and
    // leaves C selected.
    const BrowserItem only = *pressed;
    window_.list()->selectionModel()->select(window_.list()->indexAt(press),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return {only};
}

const BrowserItem* BrowserFileOperations::itemAt(const QPoint& viewportPos) const {
    const QModelIndex index = window_.list()->indexAt(viewportPos);
    // A point below the last row gives no item. dragItems then starts no drag, while the drop
    // calls receive null as their target.
    return index.isValid() ? window_.listing().itemAt(index.row()) : nullptr;
}

bool BrowserFileOperations::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases. The filter
        // sits on the viewport, so positions are already in the coordinates indexAt expects.
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (ops_->validateDrop(e->mimeData(), itemAt(e->position().toPoint()))) {
            e->setDropAction(Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
        // Returning true keeps the list's own drag handling from running and changing the answer
        // just given.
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
        // Only noted here; the event goes on to the list, which still needs it for selecting rows.
        pressPos_ = static_cast<QMouseEvent*>(event)->position().toPoint();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace macsorvel
