#pragma once
// Whether the windowing system Qt is about to connect to is there. Qt ends the process with
// an abort (and a core) when its X display cannot be opened; the program says what is
// missing instead and ends with a plain failure status.

#include <functional>
#include <optional>
#include <string>

namespace macsorvel {

struct DisplayEnvironment {
    const char* platform = nullptr;        // QT_QPA_PLATFORM
    const char* x11Display = nullptr;      // DISPLAY
    const char* waylandDisplay = nullptr;  // WAYLAND_DISPLAY
    bool platformArgument = false;         // "-platform" given on the command line
};

// The problem in words, or nullopt when Qt can be started. Only an X11 choice is probed
// (through `canOpenX11`); any other platform the user named is Qt's to judge.
std::optional<std::string> displayProblem(const DisplayEnvironment& env,
                                          const std::function<bool(const char* display)>& canOpenX11);

// The same for this process: its environment and arguments, with a real X11 connection try.
std::optional<std::string> displayProblem(int argc, char** argv);

}  // namespace macsorvel
