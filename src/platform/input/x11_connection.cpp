#include "platform/input/x11_connection.hpp"

#include <mutex>
#include <vector>

#include "platform/core/log.hpp"

namespace plat::input {

namespace {

void connectionLost(Display* display, void* data) {
    auto* watch = static_cast<X11ConnectionWatch*>(data);
    if (!watch || watch->lost.exchange(true)) return;
    plat::logf("X display %s lost: its server closed the connection", display ? DisplayString(display) : "?");
    if (watch->onLost) watch->onLost();
}

// Xlib's default I/O error handler ends the process itself before any exit handler runs:
// this one only returns, so that the display's exit handler decides. A display without one
// keeps Xlib's default exit.
int returningIOErrorHandler(Display*) { return 0; }

}  // namespace

void watchConnection(Display* display, X11ConnectionWatch* watch) {
    if (!display) return;
    XSetIOErrorHandler(returningIOErrorHandler);
    XSetIOErrorExitHandler(display, connectionLost, watch);
}

void markConnectionLost(Display* display, X11ConnectionWatch* watch) { connectionLost(display, watch); }

void abandonConnection(Display* display) {
    if (!display) return;
    // Deliberately never freed: the displays live as long as the process.
    static std::mutex* mutex = new std::mutex;
    static std::vector<Display*>* kept = new std::vector<Display*>;
    std::lock_guard lock(*mutex);
    kept->push_back(display);
}

}  // namespace plat::input
