#pragma once
// GetVersionExA: the version the system reports. This platform answers as the NT line,
// version 6.1, so callers take the branch they take on every current system.

#include <cstdint>

namespace plat::w32 {

inline constexpr uint32_t kPlatformWin32s = 0;
inline constexpr uint32_t kPlatformWindows = 1;  // the Windows 95 family
inline constexpr uint32_t kPlatformNt = 2;

struct OsVersionInfo {
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 0;
    uint32_t platformId = 0;
};

// False when the version cannot be read (never on this platform).
bool GetVersionEx(OsVersionInfo& info);

}  // namespace plat::w32
