/*
 * Offers files to other X programs by owning the CLIPBOARD selection with a hidden window. offer
 * builds both texts and claims the selection; the thread in serve reads requests and ownership
 * losses, and passes each request to Impl::answer, which writes the wanted text into the
 * requestor's property. Callers and thread share the texts, owned and offerSerial under one mutex.
 * The loop ends through stop and the wake pipe, or when the connection is lost.
 */
#include "platform/input/x11_file_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/core/log.hpp"
#include "platform/input/x11_connection.hpp"

namespace plat::input {

namespace {

// A paste request names a window of another program, which may be gone by the time we answer;
// Xlib's default handler would end the process for that. Errors are logged instead.
int logXError(Display* display, XErrorEvent* error) {
    char text[128] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    plat::logf("X error ignored: %s (request %d)", text, int(error->request_code));
    return 0;
}

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string fileUri(const std::filesystem::path& absolutePath) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Works byte by byte, so a space becomes %20 and a two-byte UTF-8 character becomes two
    // escapes. The bytes are unsigned because a negative char would index outside hex.
    for (unsigned char c : absolutePath.string()) {
        if (unreserved(c)) {
            uri += char(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

std::string uriListText(const std::vector<std::string>& uris) {
    std::string text;
    for (const auto& u : uris) text += u + "\r\n";
    return text;
}

std::string gnomeCopiedFilesText(const std::vector<std::string>& uris) {
    std::string text = "copy";
    // The line break goes before each URI, so the text ends without one, unlike uriListText.
    for (const auto& u : uris) text += "\n" + u;
    return text;
}

struct X11FileClipboard::Impl {
    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = 0, targets = 0, uriList = 0, gnomeFiles = 0;
    size_t maxReply = 0;
    // The destructor writes to the second end to wake the poll in serve, which watches the first.
    int wake[2] = {-1, -1};
    std::atomic<bool> stop{false};
    std::thread thread;
    // Xlib keeps the address of this member, which stays the same because only the pointer to Impl
    // is moved.
    X11ConnectionWatch watch;

    mutable std::mutex mutex;  // the texts and the ownership below
    std::string uriText, gnomeText;
    bool owned = false;
    unsigned long offerSerial = 0;  // request serial of our last ownership

    void answer(const XSelectionRequestEvent& r) {
        XSelectionEvent n{};
        n.type = SelectionNotify;
        n.display = r.display;
        n.requestor = r.requestor;
        n.selection = r.selection;
        n.target = r.target;
        n.time = r.time;
        // None tells the requestor that it was refused; it stays unless a branch below has written
        // the property.
        n.property = None;
        // Clients of the old convention name no property: the target serves as one.
        const Atom property = r.property == None ? r.target : r.property;
        {
            // offer holds this mutex while it claims the selection, so a request arriving
            // meanwhile waits until owned and the texts are settled.
            std::lock_guard lock(mutex);
            if (r.selection == clipboard && r.owner == window && owned) {
                if (r.target == targets) {
                    // Xlib takes format 32 data as an array of long, which is what Atom is, even
                    // where long has 64 bits.
                    const Atom list[] = {targets, uriList, gnomeFiles};
                    XChangeProperty(display, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(list), 3);
                    n.property = property;
                } else if (r.target == uriList || r.target == gnomeFiles) {
                    const std::string& text = r.target == uriList ? uriText : gnomeText;
                    XChangeProperty(display, r.requestor, property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
                    n.property = property;
                }
            }
        }
        // Sent for a refusal too, because the requestor waits for this event.
        XSendEvent(display, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&n));
        XFlush(display);
    }
};

X11FileClipboard::X11FileClipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<X11FileClipboard> X11FileClipboard::open(const char* display, std::function<void()> onLost) {
    // offer and withdraw use the same Display as the serving thread, so Xlib's locking must be on
    // before the display is opened.
    XInitThreads();
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(display);
    if (!impl->display) return nullptr;
    impl->watch.onLost = std::move(onLost);
    watchConnection(impl->display, &impl->watch);
    if (::pipe(impl->wake) != 0) {
        XCloseDisplay(impl->display);
        return nullptr;
    }
    XSetErrorHandler(logXError);
    Display* d = impl->display;
    // An unmapped window of our own owns the selection and receives the requests.
    impl->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    impl->clipboard = XInternAtom(d, "CLIPBOARD", False);
    impl->targets = XInternAtom(d, "TARGETS", False);
    impl->uriList = XInternAtom(d, "text/uri-list", False);
    impl->gnomeFiles = XInternAtom(d, "x-special/gnome-copied-files", False);
    // One reply must hold the whole text (no incremental transfer): a margin for the request.
    const long extended = XExtendedMaxRequestSize(d);
    // Xlib gives the limit in units of 4 bytes, and the extended size is 0 when the server lacks
    // it. A limit of 65535 units gives 65535 * 4 - 256 = 261884 bytes.
    impl->maxReply = size_t(extended > 0 ? extended : XMaxRequestSize(d)) * 4 - 256;
    XFlush(d);
    std::unique_ptr<X11FileClipboard> clipboard(new X11FileClipboard(std::move(impl)));
    // Started last, since serve uses the window, the atoms and impl_ at once. It holds a bare
    // pointer, so the destructor must join it before the object goes.
    clipboard->impl_->thread = std::thread([p = clipboard.get()] { p->serve(); });
    return clipboard;
}

X11FileClipboard::~X11FileClipboard() {
    Impl& d = *impl_;
    d.stop.store(true);
    const char byte = 1;
    (void)!::write(d.wake[1], &byte, 1);
    if (d.thread.joinable()) d.thread.join();
    // A dead connection may hold Xlib's own locks: it is left alone (the process is ending).
    if (!d.watch.lost.load()) {
        withdraw();
        XDestroyWindow(d.display, d.window);
        XCloseDisplay(d.display);
    } else {
        abandonConnection(d.display);
    }
    ::close(d.wake[0]);
    ::close(d.wake[1]);
}

bool X11FileClipboard::offer(const std::vector<std::filesystem::path>& files) {
    Impl& d = *impl_;
    if (d.watch.lost.load()) return false;
    std::vector<std::string> uris;
    for (const auto& f : files) uris.push_back(fileUri(f));
    std::string uriText = uriListText(uris), gnomeText = gnomeCopiedFilesText(uris);
    // Checked before anything is stored, so a rejected list leaves an earlier offer in place.
    if (uris.empty() || uriText.size() > d.maxReply || gnomeText.size() > d.maxReply) return false;
    std::lock_guard lock(d.mutex);
    d.uriText = std::move(uriText);
    d.gnomeText = std::move(gnomeText);
    // Read before the claim, so that serve can tell clears about an older ownership from later
    // ones.
    d.offerSerial = NextRequest(d.display);
    XSetSelectionOwner(d.display, d.clipboard, d.window, CurrentTime);
    // XSetSelectionOwner reports no result; asking the server for the owner shows whether the
    // claim took effect.
    d.owned = XGetSelectionOwner(d.display, d.clipboard) == d.window;
    return d.owned;
}

void X11FileClipboard::withdraw() {
    Impl& d = *impl_;
    std::lock_guard lock(d.mutex);
    if (!d.owned || d.watch.lost.load()) return;
    d.owned = false;
    // Another program may have taken the clipboard although its clear is still unread; setting
    // None without this check would wipe that program's selection.
    if (XGetSelectionOwner(d.display, d.clipboard) == d.window)
        XSetSelectionOwner(d.display, d.clipboard, None, CurrentTime);
    XFlush(d.display);
}

bool X11FileClipboard::offered() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->owned;
}

void X11FileClipboard::serve() {
    Impl& d = *impl_;
    const int fd = ConnectionNumber(d.display);
    while (!d.stop.load() && !d.watch.lost.load()) {
        while (!d.watch.lost.load() && XPending(d.display)) {
            XEvent e;
            XNextEvent(d.display, &e);
            if (e.type == SelectionRequest) {
                d.answer(e.xselectionrequest);
            } else if (e.type == SelectionClear && e.xselectionclear.selection == d.clipboard) {
                std::lock_guard lock(d.mutex);
                // A clear generated before our last ownership is about an older one.
                if (e.xselectionclear.serial >= d.offerSerial) {
                    d.owned = false;
                    plat::log("Clipboard taken by another program: the peer's files are no longer offered");
                }
            }
        }
        // A round trip in offer or withdraw can move events from the socket into Xlib's queue,
        // where poll does not see them. The 250 ms limit brings the loop back to XPending for
        // those.
        pollfd fds[2] = {{fd, POLLIN, 0}, {d.wake[0], POLLIN, 0}};
        ::poll(fds, 2, 250);
        if (fds[1].revents) break;
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            markConnectionLost(d.display, &d.watch);
            break;
        }
    }
    // After a loss offered must answer false. After an ordinary stop owned is kept, because the
    // destructor's withdraw needs it to give the clipboard up.
    std::lock_guard lock(d.mutex);
    if (d.watch.lost.load()) d.owned = false;
}

}  // namespace plat::input
