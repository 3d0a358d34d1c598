#pragma once
// The installed version against the one written on the cable's volume.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace macsorvel {

// The dot-separated parts of a version ("" gives one empty part).
std::vector<std::string_view> versionParts(std::string_view version);

// Dot-separated parts compared one by one: numerically when both are all digits, else as
// text; a version that runs out of parts first is the smaller. "" is smaller than any
// other. Returns <0, 0 or >0.
int compareVersions(std::string_view a, std::string_view b);

// The value of the first "ISOVersion=<value>" line (value up to the next "=", trimmed of
// blanks and line ends). A line whose key has a leading blank is not that key; a line
// without "=" is no version line. nullopt when no line gives one.
std::optional<std::string> autorunIsoVersion(std::string_view text);

// Reads "<volume>/autorun.inf": a regular file, not followed through a symlink, at most
// 64 KiB. nullopt when it cannot be read that way.
std::optional<std::string> readAutorunInf(const std::filesystem::path& volumeRoot);

inline constexpr size_t kAutorunInfCap = 64 * 1024;

// checkUpdate's answer: 0 run the installed copy, 1 update from the device, -1 the
// version file could not be read.
int checkUpdateWith(const std::optional<std::string>& installed, const std::filesystem::path& volumeRoot);

// The installed version: CFBundleShortVersionString of "<CFBundleName>Shell.app" beside
// the application bundle; "" when that bundle is missing, nullopt when it has no version.
std::optional<std::string> productVersionBeside(const std::filesystem::path& appBundleDir,
                                                const std::string& bundleName);

// The running system's version as one number for the start-up log: the kernel release's
// first three numbers, one byte each ("6.1.0-18-amd64" gives 0x060100); missing or
// unreadable parts count 0, larger ones are capped at 255.
uint32_t systemVersionFromRelease(std::string_view release);
// The same for this machine (uname).
uint32_t runningSystemVersion();

}  // namespace macsorvel
