#pragma once
// Windows-style error numbers that peers and callers expect for failed file operations.

namespace plat {

namespace winerr {
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kAccessDenied = 5;
inline constexpr int kCannotRead = 6;
inline constexpr int kCannotCreateFolder = 7;
inline constexpr int kNoMedia = 15;
inline constexpr int kNotAFolder = 16;
inline constexpr int kDiskFull = 112;
// More entries than an answer can carry: the answer holds only the first of them.
inline constexpr int kMoreData = 234;
inline constexpr int kInvalidName = 123;
inline constexpr int kAlreadyExists = 183;
}  // namespace winerr

// Maps an errno value to the number above that names the same case; any other errno
// is returned unchanged (callers carry the local errno where no Windows number fits).
int windowsErrorFromErrno(int err);

}  // namespace plat
