/*
 * Converts between FILETIME tick counts and Unix dates, writes dates as text, reads link targets
 * and lists files below folders. Both directions of the conversion take their base from
 * fileTimeBaseUnixSeconds, so a whole-second date survives a round trip only when the same offset
 * is used both ways. The overloads that take a clock look up the offset at the clock's present
 * time, not at the date being converted, and pass it on.
 */
#include "model/file_time.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <system_error>

namespace zem {

namespace {

constexpr int64_t kUnixSecondsAt1601 = -11'644'473'600;

// Works in 128 bits because the product can exceed 64 bits and must be compared before it is
// narrowed. 2 seconds give 20,000,000 ticks and -5 seconds give 0.
uint64_t clampTicks(__int128 seconds) {
    if (seconds <= 0) return 0;
    const __int128 ticks = seconds * static_cast<__int128>(kFileTimeTicksPerSecond);
    const __int128 max = std::numeric_limits<uint64_t>::max();
    return ticks > max ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(ticks);
}

}  // namespace

int64_t localUtcOffsetSeconds(std::chrono::system_clock::time_point at) {
    // Rounds down, so half a second before 1970 is second -1, not 0.
    const time_t t = static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count());
    struct tm local {};
    if (::localtime_r(&t, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

// For +05:30 the offset 19800 gives 5 whole hours, so the base moves 18000 seconds back to
// -11644491600.
int64_t fileTimeBaseUnixSeconds(int64_t utcOffsetSeconds) {
    // 1601-01-01 00:00 local at +h is h hours before the same wall time in UTC.
    return kUnixSecondsAt1601 - (utcOffsetSeconds / 3600) * 3600;
}

UnixSeconds dateWithFILETIME(uint64_t fileTime, int64_t utcOffsetSeconds) {
    const int64_t seconds = static_cast<int64_t>(fileTime / kFileTimeTicksPerSecond);
    return UnixSeconds{std::chrono::seconds{fileTimeBaseUnixSeconds(utcOffsetSeconds) + seconds}};
}

uint64_t FILETIMEsince1601(UnixSeconds date, int64_t utcOffsetSeconds) {
    return clampTicks(static_cast<__int128>(date.time_since_epoch().count()) - fileTimeBaseUnixSeconds(utcOffsetSeconds));
}

uint64_t FILETIMEsince1601(std::chrono::system_clock::time_point date, int64_t utcOffsetSeconds) {
    // The base in nanoseconds, about -1.16e19, does not fit in 64 bits, hence the wide type.
    const __int128 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
    const __int128 diff = ns - static_cast<__int128>(fileTimeBaseUnixSeconds(utcOffsetSeconds)) * 1'000'000'000;
    // The fraction is dropped after subtracting the base. Half a second before 1970 at offset 0
    // thus gives 11644473599 seconds; dropping it first would give one more.
    return clampTicks(diff / 1'000'000'000);
}

UnixSeconds dateWithFILETIME(uint64_t fileTime, const plat::Clock& clock) {
    return dateWithFILETIME(fileTime, localUtcOffsetSeconds(clock.wallNow()));
}

uint64_t FILETIMEsince1601(std::chrono::system_clock::time_point date, const plat::Clock& clock) {
    return FILETIMEsince1601(date, localUtcOffsetSeconds(clock.wallNow()));
}

std::string dateText(UnixSeconds date, int64_t utcOffsetSeconds) {
    // An offset of -12600 gives -3 and prints as "-0300"; the sign is printed apart so that the
    // hour keeps two digits.
    const int64_t hours = utcOffsetSeconds / 3600;
    const time_t wall = static_cast<time_t>(date.time_since_epoch().count() + hours * 3600);
    struct tm tm {};
    if (::gmtime_r(&wall, &tm) == nullptr) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02lld00", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, hours < 0 ? '-' : '+',
                  static_cast<long long>(hours < 0 ? -hours : hours));
    return text;
}

std::optional<std::vector<uint8_t>> dataFromSymbolicLink(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    // The size lstat reports is only a hint: some file systems report 0, and the target may
    // change between the two calls. Read until the buffer was not filled.
    size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256;
    constexpr size_t kMaxTarget = 1 << 20;
    while (size <= kMaxTarget) {
        std::vector<uint8_t> buffer(size);
        const ssize_t n = ::readlink(path.c_str(), reinterpret_cast<char*>(buffer.data()), buffer.size());
        if (n <= 0) return std::nullopt;
        // readlink cuts a long target without saying so, so a full buffer may hold only part of it
        // and is read again at twice the size.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        size *= 2;
    }
    return std::nullopt;
}

std::vector<std::string> allSubPathsAtPaths(const std::vector<std::string>& paths) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    for (const auto& input : paths) {
        std::error_code ec;
        // Follows links, so an input that is itself a link to a file or folder is accepted, unlike
        // links found below a folder.
        const fs::file_status status = fs::status(input, ec);
        if (ec) continue;
        if (fs::is_regular_file(status)) {
            out.push_back(input);
            continue;
        }
        if (!fs::is_directory(status)) continue;
        fs::recursive_directory_iterator it(input, fs::directory_options::skip_permission_denied, ec);
        // A listing error ends the walk of this input only; the files found so far stay in the
        // result.
        for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (fs::is_regular_file(it->symlink_status(typeError)) && !typeError) out.push_back(it->path().string());
        }
    }
    return out;
}

}  // namespace zem
