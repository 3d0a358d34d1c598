#include "app/browser/drag_out.hpp"

#include <QEventLoop>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include "app/browser/remote_file_ops.hpp"
#include "app/browser/xdnd_source.hpp"
#include "app/ui/all_workspaces.hpp"
#include "platform/core/log.hpp"

// Last: Xlib's macros would rename words in the headers above.
#include <X11/Xlib.h>

namespace macsorvel {

// Kept apart from the data object: the drag may be deleted while a download it started is
// still being waited for.
struct PromisedItemsMimeData::State {
    enum class Phase { NotAsked, Downloading, Answered };
    Phase phase = Phase::NotAsked;
    Deliver deliver;
    QList<QUrl> urls;
    std::vector<QEventLoop*> waiters;
    int requests = 0;  // requests under way (nested when asked again while waiting)
    std::function<void()> whenIdle;
    QByteArray proposedName;
    SaveInto saveInto;
    QString savedInto;
    GaveUp gaveUp;
    std::function<std::optional<QByteArray>()> readDirectSave = xdnd::directSaveProperty;
};

namespace {

// Qt claims the XDND selection for each drag with a time of its own (that of the last X
// event it has seen). Once a drag has ended and the selection has been given up, the server
// refuses that claim for the later drags of the session: they run with nobody owning the
// selection, no target can take anything from them, and only the first drag of a session
// works. So while a drag runs, the selection is checked and, when nobody owns it, claimed
// again at the server's current time for the window Qt claimed it for before (Qt answers the
// requests whichever of its windows owns the selection).
class SelectionKeeper {
public:
    explicit SelectionKeeper(QDrag* drag) {
        display_ = qtX11Display();
        auto* source = qobject_cast<QWidget*>(drag->source());
        if (!display_ || !source) return;
        selection_ = XInternAtom(display_, "XdndSelection", False);
        fallback_ = source->window()->winId();
        QObject::connect(&timer_, &QTimer::timeout, [this] { keep(); });
        timer_.start(kCheckMs);
    }
    ~SelectionKeeper() { timer_.stop(); }

private:
    static constexpr int kCheckMs = 50;
    void keep() {
        const Window owner = XGetSelectionOwner(display_, selection_);
        if (owner != None) {
            qtOwner() = owner;
            return;
        }
        plat::log("drag out: nobody owns the drag's selection; taking it again");
        XSetSelectionOwner(display_, selection_, qtOwner() != None ? qtOwner() : fallback_, CurrentTime);
        XFlush(display_);
    }
    // The window Qt claimed the selection for when its claim worked.
    static Window& qtOwner() {
        static Window window = None;
        return window;
    }
    Display* display_ = nullptr;
    Atom selection_ = None;
    Window fallback_ = None;
    QTimer timer_;
};

QString hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return QString::fromLocal8Bit(name);
}

void releaseDrag(QDrag* drag) {
    if (!drag) return;
    // A request being answered (its download under way) has the data on its stack: the drag
    // goes once that answer is given.
    if (auto* data = qobject_cast<PromisedItemsMimeData*>(drag->mimeData()))
        data->whenIdle([drag = QPointer<QDrag>(drag)] {
            if (drag) drag->deleteLater();
        });
    else
        drag->deleteLater();
}

}  // namespace

Qt::DropAction execDragOut(QDrag* drag, Qt::DropActions actions, Qt::DropAction defaultAction) {
    // Qt frees a drag once its target has said it is done; one whose target never says so
    // would otherwise stay until the view goes.
    static QPointer<QDrag> last;
    if (last != drag) releaseDrag(last);
    last = drag;
    auto* promised = qobject_cast<PromisedItemsMimeData*>(drag->mimeData());
    if (promised) xdnd::beginDragOut(promised->directSaveName(), promised->hasFormat(kUriListType));
    const QPointer<QDrag> running(drag);
    Qt::DropAction result;
    {
        const SelectionKeeper keeper(drag);
        result = drag->exec(actions, defaultAction);
    }
    if (result == Qt::IgnoreAction) {
        if (promised) xdnd::endDirectSave();
        if (running) releaseDrag(running);
    }
    return result;
}

PromisedItemsMimeData::PromisedItemsMimeData(const std::vector<BrowserItem>& items, Deliver deliver, SaveInto saveInto,
                                             GaveUp gaveUp)
    : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
    state_->saveInto = std::move(saveInto);
    state_->gaveUp = std::move(gaveUp);
    if (!items.empty()) state_->proposedName = items.front().filename.toUtf8();
    writeRemoteItems(*this, items);
}

PromisedItemsMimeData::~PromisedItemsMimeData() = default;

QStringList PromisedItemsMimeData::formats() const {
    QStringList out = QMimeData::formats();
    if (state_->saveInto && !out.contains(kDirectSaveType)) out << kDirectSaveType;
    return out;
}

bool PromisedItemsMimeData::hasFormat(const QString& mimeType) const {
    return mimeType == kUriListType || formats().contains(mimeType);
}

QString PromisedItemsMimeData::directSaveName() const { return QString::fromUtf8(state_->proposedName); }

QString PromisedItemsMimeData::savedInto() const { return state_->savedInto; }

void PromisedItemsMimeData::readDirectSaveWith(std::function<std::optional<QByteArray>()> read) {
    state_->readDirectSave = std::move(read);
}

bool PromisedItemsMimeData::delivered() const { return state_->phase == State::Phase::Answered; }

bool PromisedItemsMimeData::answering() const { return state_->requests > 0; }

void PromisedItemsMimeData::whenIdle(std::function<void()> then) {
    if (!then) return;
    if (!answering()) then();
    else state_->whenIdle = std::move(then);
}

QVariant PromisedItemsMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == kUriListType) return uriList();
    if (mimeType == kDirectSaveType && state_->saveInto) return directSave();
    // Plain text is not offered; without an answer here it would fall back to the file list
    // and start the download.
    if (mimeType == "text/plain") return QString();
    return QMimeData::retrieveData(mimeType, type);
}

QByteArray PromisedItemsMimeData::directSave() const {
    const std::optional<QByteArray> property = state_->readDirectSave ? state_->readDirectSave() : std::nullopt;
    if (!property) return {};
    const DirectSaveRequest request = directSaveRequest(*property, state_->proposedName, hostName());
    switch (request.kind) {
    case DirectSaveRequest::Kind::Asking:
        // Asked while the pointer moves, before any drop: nothing is promised yet.
        return {};
    case DirectSaveRequest::Kind::Refused:
        plat::logf("drag out: no folder of this computer in the direct save \"%s\"", property->constData());
        xdnd::endDirectSave();
        return QByteArray(1, kDirectSaveError);
    case DirectSaveRequest::Kind::Drop:
        break;
    }
    // The same drop asked again is the same answer; the items are downloaded once.
    if (state_->savedInto.isEmpty()) {
        xdnd::endDirectSave();
        if (!state_->saveInto(request.folder)) return QByteArray(1, kDirectSaveError);
        state_->savedInto = request.folder;
    }
    return QByteArray(1, request.folder == state_->savedInto ? kDirectSaveSaved : kDirectSaveError);
}

QByteArray PromisedItemsMimeData::uriList() const {
    const std::shared_ptr<State> state = state_;
    ++state->requests;
    // The target that asks: when it says it is done with the drop, or goes, before the
    // answer is given, it has stopped waiting for these files.
    const unsigned long target = xdnd::lastTarget();
    const uint64_t finishedBefore = xdnd::finishedBy(target);
    // From here on only `state` is used: this object may be deleted during the wait.
    const auto leave = qScopeGuard([state] {
        if (--state->requests > 0 || !state->whenIdle) return;
        // Run from the event loop, once the request's caller has let go of the data too.
        QTimer::singleShot(0, std::exchange(state->whenIdle, nullptr));
    });
    if (state->phase == State::Phase::NotAsked) {
        state->phase = State::Phase::Downloading;
        Deliver deliver = std::move(state->deliver);
        auto answer = [state](const QList<QUrl>& urls) {
            if (state->phase == State::Phase::Answered) return;
            state->urls = urls;
            state->phase = State::Phase::Answered;
            for (QEventLoop* loop : state->waiters) loop->quit();
        };
        if (deliver) deliver(answer);
        else answer({});
    }
    if (state->phase == State::Phase::Downloading) {
        // The download reports its end through the event loop; every request made meanwhile
        // (a second one can come from inside the first one's wait) waits for the same answer.
        QEventLoop loop;
        state->waiters.push_back(&loop);
        loop.exec();
        std::erase(state->waiters, &loop);
        // The application quit before the download ended.
        if (state->phase != State::Phase::Answered) return {};
        if (target && !state->urls.isEmpty() && state->gaveUp &&
            (xdnd::finishedBy(target) != finishedBefore || !xdnd::windowExists(target))) {
            plat::log("drag out: the target stopped waiting for the files");
            // Told once, after this request has returned.
            QTimer::singleShot(0, [gaveUp = std::exchange(state->gaveUp, nullptr), urls = state->urls] { gaveUp(urls); });
        }
    }
    QByteArray out;
    for (const QUrl& url : state->urls) out += url.toEncoded() + "\r\n";
    return out;
}

}  // namespace macsorvel
