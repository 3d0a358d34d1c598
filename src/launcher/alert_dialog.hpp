#pragma once
// The launcher's one window: a modal warning with a single button.

#include <string>

namespace launcher {

// Shows a warning box with this window title, message and button, and returns once it is
// closed. Uses the running QApplication, else makes one for the box; without a display to
// show it on (no X or Wayland display and no Qt platform named) it returns false at once.
bool showAlertDialog(const std::string& title, const std::string& message, const std::string& okButton);

}  // namespace launcher
