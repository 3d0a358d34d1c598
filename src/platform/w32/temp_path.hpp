#pragma once
// GetTempPathA: the temporary folder the archive library keeps its marker files in.
// Here it is the private per-user temporary folder (0700, see plat::privateTempDir),
// never a shared world-writable one, returned with a trailing "/" so that callers join
// file names by plain concatenation.

#include <string>

#include "platform/core/result.hpp"

namespace plat::w32 {

inline constexpr const char* kDefaultTempFolderName = "packvault";

Result<std::string> tempPath(const std::string& folderName = kDefaultTempFolderName);

}  // namespace plat::w32
