#pragma once
// The engine's int results: 0 success, negative engine conditions, positive operating-system
// error numbers (Windows numbering, see plat::windowsErrorFromErrno). Hosts map the
// negative ones to their texts, so the values are part of the exported interface.

namespace packvault::rc {

inline constexpr int kOk = 0;
inline constexpr int kNoMemory = -1;
inline constexpr int kCheckMismatch = -2;
inline constexpr int kBadCommand = -4;
inline constexpr int kEndOfFile = -5;
inline constexpr int kBadVersion = -7;
inline constexpr int kCloseInput = -8;
inline constexpr int kCloseOutput = -9;
inline constexpr int kOpenInput = -10;
inline constexpr int kOpenOutput = -11;
inline constexpr int kSeekInput = -12;
inline constexpr int kSeekOutput = -13;
inline constexpr int kNotFound = -14;
inline constexpr int kDamaged = -15;
inline constexpr int kCancelled = -16;

// Operating-system numbers the engine produces itself.
inline constexpr int kAccessDenied = 5;
inline constexpr int kDiskFull = 112;
inline constexpr int kInvalidParameter = 87;
inline constexpr int kFileTooLarge = 223;

}  // namespace packvault::rc
