#pragma once
// The library's string tables (what the resource file held): the progress line, the
// engine error texts and the progress dialog's caption, status line and button, in the
// ten languages the library ships. Errors without a translation fall back to English.

#include <string>

#include "platform/w32/string_table.hpp"

namespace packvault {

inline constexpr int kStrProgressLine = 137;     // "Copy \"%s\" in progress..."
inline constexpr int kStrPathTooLong = 61521;
inline constexpr int kStrDialogCaption = 13101;  // template 131's caption
inline constexpr int kStrDialogStatus = 13102;   // control 1007
inline constexpr int kStrDialogCancel = 13103;   // control 3

const plat::w32::StringTable& LibraryStrings();

// LoadString in the user's language.
std::string LoadLibraryString(int id);

}  // namespace packvault
