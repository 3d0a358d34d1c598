#include "app/browser/xdnd_source.hpp"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>

#include <map>

#include <xcb/xcb.h>

#include "app/ui/all_workspaces.hpp"
#include "platform/core/log.hpp"

// Last: Xlib's macros would rename words in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace macsorvel {

DirectSaveRequest directSaveRequest(const QByteArray& property, const QByteArray& proposed, const QString& hostName) {
    // The value may end in a NUL (some targets count it in).
    QByteArray value = property;
    while (value.endsWith('\0')) value.chop(1);
    // Still the name proposed: nobody has dropped yet.
    if (value.isEmpty() || value == proposed) return {DirectSaveRequest::Kind::Asking, {}};
    if (!value.startsWith("file:")) return {DirectSaveRequest::Kind::Refused, {}};
    const QUrl url(QString::fromUtf8(value), QUrl::StrictMode);
    const QString host = url.host();
    if (!url.isValid() || !(host.isEmpty() || host == QLatin1String("localhost") || host == hostName))
        return {DirectSaveRequest::Kind::Refused, {}};
    const QString file = url.path();
    if (!file.startsWith('/') || file.endsWith('/')) return {DirectSaveRequest::Kind::Refused, {}};
    const QFileInfo folder(QFileInfo(file).absolutePath());
    if (!folder.isDir()) return {DirectSaveRequest::Kind::Refused, {}};
    return {DirectSaveRequest::Kind::Drop, folder.absoluteFilePath()};
}

namespace xdnd {
namespace {

// What the X side knows of the drags of this process. Qt uses one window of its own as the
// source of every drag; it is learnt from the first answer a target sends to it.
class SourceWatch : public QAbstractNativeEventFilter {
public:
    static SourceWatch& instance() {
        static SourceWatch* watch = new SourceWatch;  // lives as long as the application
        return *watch;
    }

    void begin(Display* display, const QString& name, bool fallback) {
        display_ = display;
        if (!installed_ && QCoreApplication::instance()) {
            QCoreApplication::instance()->installNativeEventFilter(this);
            installed_ = true;
        }
        proposed_ = name.toUtf8();
        fallback_ = fallback;
        active_ = true;
        targets_.clear();
        lastTarget_ = 0;
        clock_.start();
        // What an earlier drop left must not read as this drag's drop.
        propose();
    }

    std::optional<QByteArray> property() const {
        if (!display_ || source_ == None) return std::nullopt;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, rest = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display_, source_, atom(kDirectSaveType), 0, 4096 / 4, False,
                                              AnyPropertyType, &type, &format, &count, &rest, &data);
        std::optional<QByteArray> out;
        if (status == Success) out = format == 8 && data ? QByteArray(reinterpret_cast<const char*>(data), int(count)) : QByteArray();
        if (data) XFree(data);
        return out;
    }

    void end() {
        active_ = false;
        if (display_ && source_ != None) {
            XDeleteProperty(display_, source_, atom(kDirectSaveType));
            XFlush(display_);
        }
    }

    uint64_t finishedBy(Window target) const {
        const auto it = finished_.find(target);
        return it == finished_.end() ? 0 : it->second;
    }
    unsigned long lastTarget() const { return lastTarget_; }
    Display* display() const { return display_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (!display_ || eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (m->format != 32) return false;
        if (m->type == atom("XdndFinished")) {
            ++finished_[m->data.data32[0]];
        } else if (m->type == atom("XdndStatus")) {
            status(m->window, m->data.data32[0], (m->data.data32[1] & 1) != 0);
        }
        return false;  // Qt goes on with its part of the drag
    }

private:
    struct Target {
        bool accepted = false;
        qint64 firstRefusalMs = -1;
        qint64 enteredWithListMs = -1;
    };

    Atom atom(const char* name) const {
        auto it = atoms_.find(name);
        if (it != atoms_.end()) return it->second;
        const Atom a = XInternAtom(display_, name, False);
        atoms_.emplace(name, a);
        return a;
    }

    void propose() {
        if (!display_ || source_ == None || !active_) return;
        XChangeProperty(display_, source_, atom(kDirectSaveType), atom("text/plain"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(proposed_.constData()), int(proposed_.size()));
        XFlush(display_);
    }

    void status(Window to, Window target, bool accepted) {
        if (source_ != to) {
            // Answers come to the window Qt drags from: that is where the name goes.
            source_ = to;
            propose();
        }
        if (!active_ || target == None) return;
        lastTarget_ = target;
        Target& t = targets_[target];
        if (accepted) {
            t.accepted = true;
            return;
        }
        if (!fallback_ || t.accepted) return;
        const qint64 now = clock_.elapsed();
        if (t.firstRefusalMs < 0) t.firstRefusalMs = now;
        // Refused once more after the file list went in (the pointer left and came back, and
        // Qt entered it again with the direct save): in again, no more often than the wait.
        const qint64 since = t.enteredWithListMs >= 0 ? t.enteredWithListMs : t.firstRefusalMs;
        if (now - since < kFileListAfterMs) return;
        t.enteredWithListMs = now;
        enterWithFileList(target);
    }

    // Leaves the target and enters it again offering the file list alone; Qt's next position
    // message is then answered for the file list.
    void enterWithFileList(Window target) {
        plat::log("drag out: the target does not take the direct save; offering the file list");
        long version = 5;
        Window to = target;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, rest = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, target, atom("XdndAware"), 0, 1, False, XA_ATOM, &type, &format, &count, &rest,
                               &data) == Success && data && count == 1 && format == 32)
            version = std::min<long>(version, static_cast<long>(*reinterpret_cast<unsigned long*>(data)));
        if (data) XFree(data);
        data = nullptr;
        if (XGetWindowProperty(display_, target, atom("XdndProxy"), 0, 1, False, XA_WINDOW, &type, &format, &count,
                               &rest, &data) == Success && data && count == 1 && format == 32)
            to = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        send(to, target, atom("XdndLeave"), 0, 0);
        send(to, target, atom("XdndEnter"), version << 24, static_cast<long>(atom("text/uri-list")));
        XFlush(display_);
    }

    void send(Window to, Window target, Atom type, long l1, long l2) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = display_;
        e.xclient.window = target;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(source_);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        XSendEvent(display_, to, False, NoEventMask, &e);
    }

    Display* display_ = nullptr;
    bool installed_ = false;
    Window source_ = None;
    QByteArray proposed_;
    bool fallback_ = false;
    bool active_ = false;
    std::map<Window, Target> targets_;
    unsigned long lastTarget_ = 0;
    std::map<Window, uint64_t> finished_;
    QElapsedTimer clock_;
    mutable std::map<std::string, Atom> atoms_;
};

}  // namespace

void beginDragOut(const QString& proposedName, bool fileListFallback) {
    if (Display* display = qtX11Display()) SourceWatch::instance().begin(display, proposedName, fileListFallback);
}

std::optional<QByteArray> directSaveProperty() {
    if (!qtX11Display()) return std::nullopt;
    return SourceWatch::instance().property();
}

void endDirectSave() {
    if (qtX11Display()) SourceWatch::instance().end();
}

uint64_t finishedBy(unsigned long window) {
    return qtX11Display() ? SourceWatch::instance().finishedBy(static_cast<Window>(window)) : 0;
}

unsigned long lastTarget() { return qtX11Display() ? SourceWatch::instance().lastTarget() : 0; }

bool windowExists(unsigned long window) {
    Display* display = qtX11Display();
    if (!display || window == 0) return false;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    // A window that is gone answers BadWindow, which Qt's error handler only logs.
    const Status ok = XQueryTree(display, static_cast<Window>(window), &root, &parent, &children, &n);
    if (children) XFree(children);
    return ok != 0;
}

}  // namespace xdnd
}  // namespace macsorvel
