#pragma once
// The one gate every path and name from the peer goes through before it reaches the file
// system. It checks form only; it never expands "~", never resolves "..", never consults
// the file system (except the confined variant below).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/files/unique_fd.hpp"

namespace plat::files {

// PATH_MAX less its terminating NUL: the longest path the kernel takes in one call.
inline constexpr size_t kMaxPeerPathBytes = 4095;
// NAME_MAX: the longest single name on the file systems we write to.
inline constexpr size_t kMaxPeerNameBytes = 255;

// Accepts an absolute UTF-8 path of at most kMaxPeerPathBytes bytes, without NUL, whose
// components are each 1..kMaxPeerNameBytes bytes and neither "." nor ".."; the only empty
// component allowed is the one after a trailing slash. A leading "~" makes the path
// relative, so it is refused; a "~" inside a name is an ordinary character.
// Returns the path without its trailing slash ("/" stays "/").
// Refusal: Error{peererr::kInvalidName (123), reason}.
Result<std::string> gatePeerPath(std::string_view raw);

// One name (a listed entry, the last component of a peer path): UTF-8, 1..kMaxPeerNameBytes
// bytes, no "/" or NUL, not "." or "..". Returns the name; refusal as above.
Result<std::string> gatePeerName(std::string_view name);

// gatePeerPath, and the result must lie at or below `root` (an absolute, normalised local
// folder, itself trusted) by whole components. Every existing component below root, the
// last included, is then opened one at a time from root with O_NOFOLLOW, so a symbolic link
// planted anywhere below root is refused rather than followed; components that do not exist
// yet end the walk (the caller creates them). Refusal outside root or at a link:
// Error{5, reason}; other failures carry the peer number of their errno.
// The check holds for the tree as it is now: use it for folders that only this user writes.
Result<std::string> gatePeerPathUnder(const std::filesystem::path& root, std::string_view raw);

// Opens the folder `relative` (gated components, "" for root itself) below `root`, walking
// one component at a time with O_DIRECTORY|O_NOFOLLOW. Errors as gatePeerPathUnder.
Result<UniqueFd> openFolderBeneath(const std::filesystem::path& root, std::string_view relative);

}  // namespace plat::files
