/*
 * Tracks the current path, the steps around it and the one listing request still awaited, plus a
 * few helpers for names and error texts. Path changes run through setPath, which reads mode_ to
 * decide where the path being left is recorded. It then drops the old request, announces the new
 * path and asks for its listing. The receiver hands the answer's object path to takeResult, which
 * accepts it once.
 */
#include "app/browser/browser_navigation.hpp"

#include <QTimer>

namespace macsorvel {

QString listingObjectPath(uint64_t number) { return QStringLiteral("/ZEMDirHandleDelegate/listing/%1").arg(number); }

void BrowserNavigation::setPath(const QString& p, bool reloadColumn) {
    if (p == path_) {
        if (reloadColumn) reloadContents();
        return;
    }
    // An empty path leaves no step, so the first folder opened has nothing to go back to.
    if (!path_.isEmpty()) {
        // The step back goes to the undo list, or to the redo list while undoing.
        if (mode_ == Mode::Undoing) {
            redo_.push_back(path_);
        } else {
            undo_.push_back(path_);
            // A redo must keep the remaining forward steps; an ordinary move makes them
            // meaningless.
            if (mode_ == Mode::Normal) redo_.clear();
        }
        recent_.prepend(path_);
        while (recent_.size() > kMaxRecentPaths) recent_.removeLast();
    }
    path_ = p;
    if (mode_ == Mode::Normal) {
        emit historyChanged();
    } else {
        QTimer::singleShot(kHistoryBindingDelayMs, this, [this] { emit historyChanged(); });
    }
    pending_.reset();
    emit pathChanged(path_);
    if (!path_.isEmpty()) reloadContents();
}

void BrowserNavigation::goTo(const QString& p) { setPath(p, true); }

// With undo_ = [A, B] and C current, this pops B, and setPath pushes C to redo_, leaving undo_ =
// [A]. The mode must be set before goTo and restored after it.
void BrowserNavigation::undo() {
    if (undo_.empty()) return;
    const QString target = undo_.back();
    undo_.pop_back();
    mode_ = Mode::Undoing;
    goTo(target);
    mode_ = Mode::Normal;
}

void BrowserNavigation::redo() {
    if (redo_.empty()) return;
    const QString target = redo_.back();
    redo_.pop_back();
    mode_ = Mode::Redoing;
    goTo(target);
    mode_ = Mode::Normal;
}

void BrowserNavigation::removeAllHistory() {
    undo_.clear();
    redo_.clear();
    emit historyChanged();
}

void BrowserNavigation::reloadContents() {
    if (path_.isEmpty()) return;
    pending_ = ListingRequest{listingObjectPath(nextRequest_++), path_};
    // Receivers get a copy: one of them may cancel or replace the pending request.
    const ListingRequest req = *pending_;
    emit listingRequested(req);
}

std::optional<BrowserNavigation::ListingRequest> BrowserNavigation::takeResult(const QString& objectPath) {
    // After a reload replaces request 1 with request 2, an answer for listing/1 returns nullopt
    // and leaves request 2 pending.
    if (!pending_ || pending_->objectPath != objectPath || pending_->path != path_) return std::nullopt;
    auto req = pending_;
    pending_.reset();
    return req;
}

// With "Docs" and "Docs 2" taken, the result is "Docs 3".
QString findUniqueName(const QString& base, const QStringList& names) {
    if (!names.contains(base)) return base;
    for (int i = 2;; ++i) {
        const QString candidate = QStringLiteral("%1 %2").arg(base).arg(i);
        if (!names.contains(candidate)) return candidate;
    }
}

QString listingErrorMessage(const QString& errorText, const std::function<QString(const QString&)>& localize) {
    auto tr = [&](const QString& s) { return localize ? localize(s) : s; };
    const QStringList parts = errorText.split(':');
    if (parts.size() < 2) return tr("Query remote directory failed");
    return parts[parts.size() - 2] + ":" + tr(parts.last());
}

bool isSafeLocalName(const QString& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains(QChar(0));
}

}  // namespace macsorvel
