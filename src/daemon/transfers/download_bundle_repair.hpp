#pragma once
// Repairs of an application bundle that a download wrote: file permissions do not travel, so
// the executable of X.app/Contents/MacOS/E arrives without its execute bits. When the bundle's
// Contents folder holds an "info.plist" (any case) whose CFBundleExecutable names E, E gets
// 0755. Only that shape is repaired, only the downloaded file itself is changed, and no link
// is followed: the executable, the property list and the folders must be what they seem.

#include <string>

namespace zem {

// Answers whether the file's mode was changed.
bool resolveAppBundleAtPath(const std::string& file);

}  // namespace zem
