#pragma once
// The browser's file operations put together: the daemon's file calls, the transfer panels
// and their callbacks (served by the application's bus object), the user's actions on the
// window (keys and drops) and the drop shelf beside the list.

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QDrag>
#include <QDockWidget>
#include <QObject>

#include <functional>
#include <memory>

#include "desktop/localization.hpp"
#include "app/browser/drop_shelf.hpp"
#include "app/browser/file_ops_proxy.hpp"
#include "app/browser/object_service.hpp"
#include "app/browser/remote_file_ops.hpp"
#include "app/browser/transfer_controller.hpp"

namespace macsorvel {

class BrowserFileOperations : public QObject {
    Q_OBJECT
public:
    struct Options {
        StringsTable strings;
        std::function<bool()> showWarningBeforeDeletingItems;
        // Overrides for tests and drivers; empty: the message boxes.
        std::function<void(const QString& title, const QString& message)> alert;
        std::function<void(const QString& path)> openFile;
        std::function<bool(const QString& message)> confirmDelete;
        std::function<std::optional<QString>(const QString& current)> askNewName;
        QString tempRoot;
        // Paths of the peer are Windows style. The application hands its flag set at each
        // login; empty: the daemon is asked (tests and drivers without a controller).
        std::function<bool()> windowsStyle;
    };

    BrowserFileOperations(BrowserWindow& window, std::unique_ptr<FileOpsProxy> proxy, Options options);
    ~BrowserFileOperations() override;

    FileOpsProxy& proxy() { return *proxy_; }
    TransferController& transfers() { return *transfers_; }
    RemoteFileOps& ops() { return *ops_; }
    WLDockSplitView& shelf() { return *shelf_; }
    // The view the window-wide Delete and Copy keys act on: the one with the focus.
    enum class FocusedView { List, Shelf, Other };
    FocusedView focusedView() const;
    // The list's context menus: no selection, one selected item, several. Their items carry
    // the selectors the window's menu validation knows ("openSelectedFiles:", "paste:" ...).
    QList<QMenu*> listMenus() const;
    // What a drag that begins with a press at this point of the list's viewport carries.
    std::vector<BrowserItem> dragItems(const QPoint& press) const;
    // Drags the items of the last press out of the list (the list view starts it).
    void dragOut();

signals:
    // A drag out of the list is about to run.
    void dragOutStarted(QDrag* drag);

public:

    // Files dropped on this desktop button (the browser window's or the mini panel's) are
    // copied into the folder the browser shows; the button's menu, if it has one, is translated.
    void acceptFilesDroppedOn(WLDesktopButton* button);

    // The bus object's answer for the transfer callbacks (hand to ControllerBusObject).
    std::optional<QVariantList> answer(const QString& member, const QVariantList& args) {
        return answerTransferCall(*transfers_, member, args);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addActions();
    void buildListMenus();
    const BrowserItem* itemAt(const QPoint& viewportPos) const;
    void onFocusedView(const std::function<void()>& onShelf, const std::function<void()>& onList);

    BrowserWindow& window_;
    std::unique_ptr<FileOpsProxy> proxy_;
    std::unique_ptr<TransferController> transfers_;
    std::unique_ptr<RemoteFileOps> ops_;
    WLDockSplitView* shelf_ = nullptr;
    QPoint pressPos_;
    Localizer localize_;
};

// A callback object that serves the delegate interfaces with one answer function, for a
// program that has the browser's file operations without the whole application.
class DelegateBusObject : public QDBusVirtualObject {
public:
    DelegateBusObject(const ServiceNames& names, ServedAnswer answer)
        : members_(servedDelegateMembers(names)), answer_(std::move(answer)) {
        registerServiceTypes();
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        return serveOnMainThread(this, members_, message, connection, answer_);
    }

private:
    std::map<QString, ServedMember> members_;
    ServedAnswer answer_;
};

}  // namespace macsorvel
