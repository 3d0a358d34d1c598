#pragma once
// FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM) for the Windows error numbers the archive
// library meets. Unknown codes give an empty text, as the system does.

#include <string>

namespace plat::w32 {

inline constexpr int kWaitTimeout = 258;  // WAIT_TIMEOUT / ERROR_TIMEOUT

std::string errorText(int code);

}  // namespace plat::w32
