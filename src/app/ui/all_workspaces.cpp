#include "app/ui/all_workspaces.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>

namespace macsorvel {

namespace {

constexpr const char* kJoinsProperty = "joinsAllWorkspaces";
constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;
// Plenty for any window manager's list of supported hints; a longer list is read in part.
constexpr long kMaxSupportedAtoms = 4096;


bool supportsDesktopHint(Display* display) {
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, kMaxSupportedAtoms, False,
                                          XA_ATOM, &type, &format, &count, &after, &data);
    bool found = false;
    if (status == Success && data && type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);  // 32-bit items arrive as longs
        for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == desktop;
    }
    if (data) XFree(data);
    return found;
}

// Gives the hint to the window: as a property before it is mapped (the window manager reads
// it when the window appears), as a request to the window manager once it is on screen. Some
// window managers grant such a request only to pagers, not to the application itself; the
// property given before the next showing holds there.
void applyHint(QWidget* window, bool mapped) {
    Display* display = qtX11Display();
    if (!display || !supportsDesktopHint(display)) return;
    const Window id = static_cast<Window>(window->winId());
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    if (mapped) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = desktop;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(kAllDesktops);
        event.xclient.data.l[1] = 1;  // asked by the application itself
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    } else {
        const unsigned long value = kAllDesktops;  // format 32 travels as a long
        XChangeProperty(display, id, desktop, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    }
    XFlush(display);
}

// Gives the hint again just before each showing: the show event comes before the window is
// mapped.
class ShowWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow()) applyHint(w, false);
        }
        return false;
    }
};

}  // namespace

void setJoinsAllWorkspaces(QWidget* window) {
    if (!window || joinsAllWorkspaces(window)) return;
    window->setProperty(kJoinsProperty, true);
    window->installEventFilter(new ShowWatcher(window));
    if (window->isVisible() && window->isWindow()) applyHint(window, true);
}

bool joinsAllWorkspaces(const QWidget* window) { return window && window->property(kJoinsProperty).toBool(); }

Display* qtX11Display() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

bool windowManagerSupportsAllWorkspaces() {
    Display* display = qtX11Display();
    return display && supportsDesktopHint(display);
}

}  // namespace macsorvel
