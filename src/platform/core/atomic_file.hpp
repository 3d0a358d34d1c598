#pragma once
// Whole-file writes that never leave a half-written file under the final name.

#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "platform/core/result.hpp"

namespace plat {

// Writes `bytes` to a fresh temporary sibling (O_EXCL|O_NOFOLLOW), flushes it, gives it
// `mode` and renames it over `path`. On failure the temporary is removed and `path` is untouched.
Result<void> writeFileAtomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Opens a new, uniquely named temporary sibling of `path` for writing (mode 0600).
// Returns the descriptor and fills `tempPath`; the caller renames or unlinks it.
Result<int> openTempSibling(const std::filesystem::path& path, std::filesystem::path& tempPath);

// Writes all of `bytes` to `fd`, retrying short writes and EINTR.
Result<void> writeAll(int fd, const void* bytes, size_t size);

}  // namespace plat
