#pragma once
// Path operations that follow the peer's conventions. With windowsStyle true the backslash
// is the separator (a Windows peer's paths); with false each function is the ordinary POSIX
// path operation of the same meaning. Strings are UTF-8; only ASCII separators are looked at.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem {

// Windows style: the receiver's non-empty parts, a leading "\" part when it begins with a
// backslash, then the component, joined with backslashes. "D:" + "a" -> "D:\a",
// "D:\x\" + "a" -> "D:\x\a", "\\srv\share" + "a" -> "\\srv\share\a".
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component, bool windowsStyle);

// Windows style: "D:\a\b" -> "D:\a", "D:\a\" -> "D:\a", "D:" -> "". A path that begins with a
// backslash is cut before its last backslash ("\\srv\share" -> "\\srv"), so repeated
// deletion always ends at "".
std::string stringByDeletingLastPathComponent(std::string_view path, bool windowsStyle);

// Windows style: the non-empty parts, preceded by "\" when the path begins with a backslash.
std::vector<std::string> pathComponents(std::string_view path, bool windowsStyle);

// Windows style: the last non-empty part, nullopt when there is none ("\" or "").
// POSIX style: as the usual last path component ("/" for "/", "" for "").
std::optional<std::string> lastPathComponent(std::string_view path, bool windowsStyle);

// Every "/" replaced by a backslash.
std::string pathWithWindowsStyle(std::string_view path);

// True when the path has exactly one non-empty backslash-separated part ("D:", "D:\").
bool isWindowsStyleRootPath(std::string_view path);

}  // namespace zem
