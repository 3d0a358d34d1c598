#pragma once
// The browser's place on the peer: the current path, back/forward history, the recently left
// paths, and the listing requests it sends. Each listing request has a callback object path
// of its own, so a result that arrives after the user moved on is recognised and dropped.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace macsorvel {

class BrowserNavigation : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRecentPaths = 6;
    // Back/forward refresh delay for a path change made while undoing or redoing.
    static constexpr int kHistoryBindingDelayMs = 100;

    explicit BrowserNavigation(QObject* parent = nullptr) : QObject(parent) {}

    QString path() const { return path_; }
    // Moves to p, recording the step; the same path again reloads only when asked to.
    void setPath(const QString& p, bool reloadColumn);

    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    void undo();  // back
    void redo();  // forward
    void removeAllHistory();
    // No folder is current any more (the next one opened leaves no step back to it).
    void forgetPath() {
        path_.clear();
        pending_.reset();
    }
    QStringList recentPaths() const { return recent_; }

    // A listing request for the current path: the object path its answer is sent to.
    struct ListingRequest {
        QString objectPath;
        QString path;
    };
    const std::optional<ListingRequest>& pendingRequest() const { return pending_; }
    // The request for a result that arrived at an object path; nullopt when it is stale (the
    // user has since moved on or asked again), in which case the result is dropped.
    std::optional<ListingRequest> takeResult(const QString& objectPath);
    // Asks again for the current path (a new request; an older answer is then stale).
    void reloadContents();
    // The request could not be sent: nothing is awaited.
    void cancelPending() { pending_.reset(); }

signals:
    // Send a listing request for req.path answering to req.objectPath.
    void listingRequested(const ListingRequest& req);
    // The back/forward buttons should re-read canUndo and canRedo.
    void historyChanged();
    // The current path is now path.
    void pathChanged(const QString& path);

private:
    void goTo(const QString& p);

    QString path_;
    std::vector<QString> undo_;
    std::vector<QString> redo_;
    QStringList recent_;
    enum class Mode { Normal, Undoing, Redoing } mode_ = Mode::Normal;
    uint64_t nextRequest_ = 1;
    std::optional<ListingRequest> pending_;
};

// The listing request's callback object path for a request number.
QString listingObjectPath(uint64_t number);

// The first of base, "base 2", "base 3" ... not among the names.
QString findUniqueName(const QString& base, const QStringList& names);

// The alert text for a listing error "part:part:...": the last two parts joined by a colon
// (the last one localized), or the general failure text when there is no colon.
QString listingErrorMessage(const QString& errorText, const std::function<QString(const QString&)>& localize);

// Whether a name chosen by the peer may become a local file name: not empty, ".", "..", nor
// holding "/" or NUL.
bool isSafeLocalName(const QString& name);

}  // namespace macsorvel

Q_DECLARE_METATYPE(macsorvel::BrowserNavigation::ListingRequest)
