#pragma once
// Windows FILETIME conversion, symbolic-link reading and sub-path lists.
//
// FILETIME: an unsigned count of 100-nanosecond ticks since 1601-01-01 00:00:00, where
// that base is taken in local time at the local zone's offset from UTC at the moment of
// the conversion, in whole hours (the offset's seconds divided by 3600, truncated toward
// zero: +05:30 uses +05:00, -03:30 uses -03:00). Peers expect exactly this rule, so a
// FILETIME this side sends is local time and one it receives is read as local time.
// Fractions of a second are dropped in both directions.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/remote_item.hpp"
#include "platform/core/clock.hpp"

namespace zem {

inline constexpr uint64_t kFileTimeTicksPerSecond = 10'000'000;

// Seconds east of UTC of the local zone (TZ) at the instant `at`.
int64_t localUtcOffsetSeconds(std::chrono::system_clock::time_point at);
// The base instant, in seconds since 1970 UTC, for a zone offset (whole hours used).
int64_t fileTimeBaseUnixSeconds(int64_t utcOffsetSeconds);

// The base plus the count's whole seconds.
UnixSeconds dateWithFILETIME(uint64_t fileTime, int64_t utcOffsetSeconds);
// Whole seconds from the base to the date (truncated toward zero) in ticks, clamped to
// 0 (dates before the base) and UINT64_MAX (dates too far ahead).
uint64_t FILETIMEsince1601(UnixSeconds date, int64_t utcOffsetSeconds);
uint64_t FILETIMEsince1601(std::chrono::system_clock::time_point date, int64_t utcOffsetSeconds);

// The same at the local zone's offset now, by the given clock's calendar time.
UnixSeconds dateWithFILETIME(uint64_t fileTime, const plat::Clock& clock);
uint64_t FILETIMEsince1601(std::chrono::system_clock::time_point date, const plat::Clock& clock);

// A date as text for logs, "YYYY-MM-DD HH:MM:SS +HHMM", at the zone offset's whole hours
// (the offset FILETIMEs are counted in, so a FILETIME shows its own wall time).
std::string dateText(UnixSeconds date, int64_t utcOffsetSeconds);

// The target of the symbolic link at `path` (not followed), exactly the bytes readlink
// gives. nullopt when the item is not a link, cannot be read, or the target is empty.
std::optional<std::vector<uint8_t>> dataFromSymbolicLink(const std::filesystem::path& path);

// Every input path that is a regular file, and every regular file at any depth below each
// input path that is a folder (the folder path joined with the relative sub-path), in
// input order and then in the system's listing order. Links are neither listed nor
// followed below a folder; unreadable folders are skipped.
std::vector<std::string> allSubPathsAtPaths(const std::vector<std::string>& paths);

}  // namespace zem
