#pragma once
// A private per-user temporary folder: mode 0700, owned by the user. A symbolic link or a
// folder owned by someone else in its place is refused, never used.

#include <filesystem>
#include <string>

#include "platform/core/result.hpp"

namespace plat {

// Under $XDG_RUNTIME_DIR as "<name>", else under $TMPDIR (or /tmp) as "<name>-<uid>".
Result<std::filesystem::path> privateTempDir(const std::string& name);

// The same checks for a given folder path (created when absent).
Result<std::filesystem::path> ensurePrivateDir(const std::filesystem::path& dir);

}  // namespace plat
