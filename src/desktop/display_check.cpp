/*
 * Decides from the environment and arguments whether an X11 display is needed, and only then tries
 * to connect to it. The decision takes its inputs and the connection test as parameters, so it can
 * run without a real display.
 */
#include "desktop/display_check.hpp"

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace macsorvel {

namespace {
// A variable that is set but empty counts as not set.
bool set(const char* v) { return v && *v; }
}  // namespace

std::optional<std::string> displayProblem(const DisplayEnvironment& env,
                                          const std::function<bool(const char* display)>& canOpenX11) {
    if (env.platformArgument) return std::nullopt;
    if (set(env.platform)) {
        // A prefix test, so a list such as "xcb;wayland" is checked as X11 too.
        if (!std::string_view(env.platform).starts_with("xcb")) return std::nullopt;
    } else if (set(env.waylandDisplay)) {
        return std::nullopt;
    }
    if (!set(env.x11Display))
        return std::string("no display to show windows on: DISPLAY is not set "
                           "(QT_QPA_PLATFORM=offscreen runs without one)");
    if (!canOpenX11(env.x11Display)) return "cannot open display " + std::string(env.x11Display);
    return std::nullopt;
}

std::optional<std::string> displayProblem(int argc, char** argv) {
    DisplayEnvironment env{std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), false};
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "-platform") || !std::strcmp(argv[i], "--platform")) env.platformArgument = true;
    return displayProblem(env, [](const char* display) {
        // The connection is just a test and is closed at once.
        Display* d = XOpenDisplay(display);
        if (!d) return false;
        XCloseDisplay(d);
        return true;
    });
}

}  // namespace macsorvel
