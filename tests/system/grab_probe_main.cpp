// A third X client for the system tests, to see who owns the keyboard and the pointer:
//   grab_probe try            grabs both at once and lets go; prints what the server said and
//                             exits 0 when both were granted (nobody else held them), else 1
//   grab_probe hold FILE      takes the keyboard (asking for up to 10 s), prints "held",
//                             keeps it until FILE exists (at most 120 s), lets go, prints
//                             "released" (a file, not a time, so that a loaded machine's
//                             slowness never lets go early)
//   grab_probe held           prints what the display holds down: "buttons N..." (X button
//                             numbers) and "keys N..." (X keycodes); exits 0 when nothing is
//                             held, else 1
// The display is $DISPLAY.
#include "platform/input/x11_input.hpp"

// Last: Xlib's macros would clash with names in the header above.
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using plat::input::grabStatusText;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "grab_probe: no display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(d);
    if (!std::strcmp(argv[1], "try")) {
        const int k = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        const int p = XGrabPointer(d, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        std::printf("keyboard %s pointer %s\n", grabStatusText(k), grabStatusText(p));
        XUngrabKeyboard(d, CurrentTime);
        XUngrabPointer(d, CurrentTime);
        XCloseDisplay(d);
        return k == GrabSuccess && p == GrabSuccess ? 0 : 1;
    }
    if (!std::strcmp(argv[1], "hold") && argc == 3) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int k = AlreadyGrabbed;
        while ((k = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime)) != GrabSuccess &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (k != GrabSuccess) {
            std::printf("not held: %s\n", grabStatusText(k));
            return 1;
        }
        std::printf("held\n");
        std::fflush(stdout);
        const auto most = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (::access(argv[2], F_OK) != 0 && std::chrono::steady_clock::now() < most)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        XUngrabKeyboard(d, CurrentTime);
        XSync(d, False);
        std::printf("released\n");
        XCloseDisplay(d);
        return 0;
    }
    if (!std::strcmp(argv[1], "held")) {
        Window rootReturn = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(d, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
        char keys[32] = {};
        XQueryKeymap(d, keys);
        XCloseDisplay(d);
        bool any = false;
        std::printf("buttons");
        for (int b = 1; b <= 5; ++b)
            if (mask & (Button1Mask << (b - 1))) {
                std::printf(" %d", b);
                any = true;
            }
        std::printf("\nkeys");
        for (int k = 0; k < 256; ++k)
            if (keys[k / 8] & (1 << (k % 8))) {
                std::printf(" %d", k);
                any = true;
            }
        std::printf("\n");
        return any ? 1 : 0;
    }
    return 2;
}
