#pragma once
// The script caller's failure alert as the application shows it: a modal box with the title,
// the message and one "ok" button, returning once it is closed.

#include <string>

#include "app/core/call_script.hpp"

class QWidget;

namespace macsorvel {

void runScriptErrorAlert(const std::string& title, const std::string& message, QWidget* parent = nullptr);

// The alert a TCallScript made by the application runs when a call fails.
TCallScript::Alert scriptErrorAlert();

}  // namespace macsorvel
