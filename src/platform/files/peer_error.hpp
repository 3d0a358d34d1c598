#pragma once
// The numbers a peer expects back from a local file operation done on its behalf.
//
//   2 file not found, 3 path not found, 5 access denied, 7 folder not created although its
//   parent is writable, 16 not a folder, 112 disk full, 183 already exists, 760 session
//   already announced; anything else is "the system's error number".
//
// This side presents itself to the peer as a Mac-family computer, so "the system's error
// number" is given in that family's numbering: errno values 1-34 (except 11) are the same
// there, the others are translated where the peer knows an equal condition.
//
// Every plat::Error produced by plat_files carries one of these numbers in `code`, so the
// daemon can answer the peer (and the application) with it unchanged; the message holds the
// local errno text for the log.

#include <filesystem>
#include <string>

#include "platform/core/result.hpp"
#include "platform/core/win_error.hpp"

namespace plat::files {

namespace peererr {
using namespace plat::winerr;
inline constexpr int kInvalidName = 123;              // a peer path or name refused by the gate
inline constexpr int kSessionAlreadyAnnounced = 760;  // an upload session the peer announced twice
}  // namespace peererr

// errno -> peer number: the named cases above (through plat::windowsErrorFromErrno), else the
// Mac-family errno of the same condition, else `err` unchanged.
int peerErrorFromErrno(int err);

// Linux errno -> the Mac-family errno of the same condition; `err` when there is none.
int macErrnoFromLinux(int err);

// Error{peerErrorFromErrno(err), "<what>: <strerror(err)>"}.
Error peerError(int err, const std::string& what);

// As peerError, for a failure on `item`: ENOENT is 2 when the item's folder exists (only the
// item is missing) and 3 when the folder does not (the path is).
Error peerErrorAt(int err, const std::filesystem::path& item, const std::string& what);

}  // namespace plat::files
