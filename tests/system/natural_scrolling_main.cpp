// Plays the desktop's pointer settings for the system tests: sets the pointer devices'
//   "libinput Natural Scrolling Enabled" property (8-bit integer, as the input driver keeps it)
// on every device that drives the core pointer of $DISPLAY.
//   natural_scrolling 1|0
// Exits 0 when at least one device took it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "0") != 0 && std::strcmp(argv[1], "1") != 0)) {
        std::fprintf(stderr, "usage: natural_scrolling 1|0\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "natural_scrolling: no display\n");
        return 1;
    }
    int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error) || XIQueryVersion(d, &major, &minor) != Success) {
        std::fprintf(stderr, "natural_scrolling: no XInput 2\n");
        return 1;
    }
    const Atom property = XInternAtom(d, "libinput Natural Scrolling Enabled", False);
    unsigned char value = argv[1][0] == '1' ? 1 : 0;
    int count = 0, set = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (devices[i].use != XISlavePointer) continue;
        XIChangeProperty(d, devices[i].deviceid, property, XA_INTEGER, 8, PropModeReplace, &value, 1);
        std::printf("%s: %d\n", devices[i].name, int(value));
        ++set;
    }
    XIFreeDeviceInfo(devices);
    XSync(d, False);
    XCloseDisplay(d);
    return set ? 0 : 1;
}
