#pragma once
// What a program does when its X server goes away. Xlib's default ends the process from
// inside whatever call met the broken connection; a daemon that holds grabs, a link session
// and transfers in flight must instead close down in order. `watchConnection` installs a
// returning I/O error exit handler (libX11 1.8) on one display: Xlib marks the display dead
// and every later call on it returns at once; the watch records the loss and calls `onLost`
// once, on the thread that met it. Several displays may share one watch.
//
// Threads: `lost` may be read anywhere; `onLost` must not block and must not call Xlib on the
// lost display (post the reaction to a run loop).

#include <X11/Xlib.h>

#include <atomic>
#include <functional>

namespace plat::input {

struct X11ConnectionWatch {
    std::atomic<bool> lost{false};
    std::function<void()> onLost;
};

// Installs the returning handler on `display`; `watch` must outlive the display.
void watchConnection(Display* display, X11ConnectionWatch* watch);

// Records the loss of `display` as the handler does (`onLost` once), without touching Xlib:
// for a thread that sees the socket hang up. Asking Xlib to meet the broken connection there
// (a round trip) can wait for ever on the display's reply lock when another thread was inside
// Xlib on the same display as the server died.
void markConnectionLost(Display* display, X11ConnectionWatch* watch);

// Keeps a display whose server went away until the process ends. Once Xlib has met the
// broken connection, XCloseDisplay can block forever on the display's lock (a thread that was
// reading it when the server died leaves it held), so such a display is never closed; it is
// held here instead of being dropped, which keeps its memory accounted for (a leak checker
// sees it reachable) without touching Xlib again.
void abandonConnection(Display* display);

}  // namespace plat::input
