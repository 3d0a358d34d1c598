// Prints the window that owns an X selection (0 when nobody does), as a drag's state is seen
// from outside: the XDND selection has an owner only while a drag runs.
//
//   DISPLAY=:N selection_owner [SELECTION]      (default XdndSelection)

#include <X11/Xlib.h>

#include <cstdio>

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const Atom selection = XInternAtom(d, argc > 1 ? argv[1] : "XdndSelection", False);
    std::printf("%lu\n", static_cast<unsigned long>(XGetSelectionOwner(d, selection)));
    XCloseDisplay(d);
    return 0;
}
