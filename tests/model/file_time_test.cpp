/*
 * Dates are converted to and from 100-nanosecond ticks counted from 1601, with the base shifted by
 * the whole hours of the local UTC offset. Callers pass that offset directly or pass a clock,
 * whose current time then decides it. The zone tests change TZ for the whole process through a
 * scoped guard, so they must not overlap with other threads using local time. The remaining tests
 * build small trees in a temporary folder to check reading link targets and listing files.
 */
#include "model/file_time.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "../platform/test_dir.hpp"

namespace zem {
namespace {

using std::chrono::seconds;
using std::chrono::sys_days;
using SysTime = std::chrono::system_clock::time_point;

// Unix time of 1601-01-01 00:00 UTC, negative because it lies before 1970.
constexpr int64_t k1601 = -11'644'473'600;

// Runs with TZ set to a zone (tzdata when installed, else the equivalent POSIX rule) and
// puts the previous TZ back afterwards.
class LocalZone {
public:
    // POSIX rules count the offset westwards, so "IST-5:30" is UTC+5:30. The old value is copied
    // first, since setenv may invalidate the pointer from getenv.
    LocalZone(const char* zoneName, const char* posixRule) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        const bool haveTzdata = std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / zoneName);
        ::setenv("TZ", haveTzdata ? zoneName : posixRule, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was unset, which differs from TZ set to an empty text; the destructor needs
    // this to choose between unsetenv and setenv.
    std::optional<std::string> old_;
};

SysTime utc(std::chrono::year_month_day day, int hour = 0, int minute = 0) {
    return sys_days{day} + std::chrono::hours{hour} + std::chrono::minutes{minute};
}

TEST(FileTime, WholeHourOffsetOfTheLocalZoneAtTheConversion) {
    using namespace std::chrono;
    struct Case {
        const char* zone;
        const char* posix;
        SysTime at;
        int64_t offset;
        int64_t base;  // the offset's whole hours
    };
    // Offsets are cut toward zero: -12600 s is -3.5 h and counts as -3, so its base moves up by 3
    // * 3600. The Berlin rows sit on both sides of the switch at 01:00 UTC.
    const Case cases[] = {
        {"Asia/Kolkata", "IST-5:30", utc(2021y / 1 / 15), 19800, k1601 - 5 * 3600},
        {"Asia/Kathmandu", "NPT-5:45", utc(2021y / 1 / 15), 20700, k1601 - 5 * 3600},
        {"America/St_Johns", "NST3:30NDT,M3.2.0,M11.1.0", utc(2021y / 1 / 15), -12600, k1601 + 3 * 3600},
        {"Australia/Adelaide", "ACST-9:30ACDT,M10.1.0,M4.1.0/3", utc(2021y / 1 / 15), 37800, k1601 - 10 * 3600},
        {"Australia/Adelaide", "ACST-9:30ACDT,M10.1.0,M4.1.0/3", utc(2021y / 7 / 15), 34200, k1601 - 9 * 3600},
        {"Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3", utc(2021y / 3 / 28, 0, 59), 3600, k1601 - 3600},
        {"Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3", utc(2021y / 3 / 28, 1, 0), 7200, k1601 - 7200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        LocalZone zone(c.zone, c.posix);
        const int64_t offset = localUtcOffsetSeconds(c.at);
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(fileTimeBaseUnixSeconds(offset), c.base);
        // Zero ticks must land exactly on the base.
        EXPECT_EQ(dateWithFILETIME(0, offset).time_since_epoch().count(), c.base);
    }
}

TEST(FileTime, ConvertsBothWays) {
    using namespace std::chrono;
    // Local midnight of 2001-01-01 at +09:00 and at +05:30 (the half hour is dropped).
    const UnixSeconds tokyoMidnight = floor<seconds>(utc(2000y / 12 / 31, 15));
    EXPECT_EQ(FILETIMEsince1601(tokyoMidnight, 9 * 3600), 126'227'808'000'000'000u);
    EXPECT_EQ(dateWithFILETIME(126'227'808'000'000'000u, 9 * 3600), tokyoMidnight);
    const UnixSeconds kolkataMidnight = floor<seconds>(utc(2000y / 12 / 31, 18, 30));
    // Only 5 of the 5.5 hours are added back, so this local midnight is encoded as 23:30 of the
    // day before, 1800 s below the Tokyo value.
    EXPECT_EQ(FILETIMEsince1601(kolkataMidnight, 19800), 126'227'790'000'000'000u);

    EXPECT_EQ(dateWithFILETIME(15'000'000, 0).time_since_epoch().count(), k1601 + 1);
    // Fractions are dropped toward the base, also for dates before 1970.
    EXPECT_EQ(FILETIMEsince1601(SysTime(tokyoMidnight) + milliseconds{1900}, 9 * 3600), 126'227'808'010'000'000u);
    // Half a second before 1970 rounds down to -1 s; cutting toward zero would give 0 and a result
    // one second too high.
    EXPECT_EQ(FILETIMEsince1601(SysTime{} - milliseconds{500}, 0), uint64_t(-k1601 - 1) * kFileTimeTicksPerSecond);
    // Dates before the base clamp to 0 instead of wrapping round to a huge unsigned value.
    EXPECT_EQ(FILETIMEsince1601(UnixSeconds{seconds{k1601 - 86400}}, 0), 0u);
    // Here the seconds since the base already exceed int64_t, before the scaling to ticks; the
    // result must saturate.
    EXPECT_EQ(FILETIMEsince1601(UnixSeconds{seconds{INT64_MAX}}, -12 * 3600), UINT64_MAX);
    EXPECT_EQ(FILETIMEsince1601(SysTime::max(), 0), 208'678'456'360'000'000u);
    EXPECT_EQ(dateWithFILETIME(UINT64_MAX, 0).time_since_epoch().count(), k1601 + int64_t(UINT64_MAX / 10'000'000));
}

TEST(FileTime, TheClocksDateAcrossADaylightSavingChange) {
    using namespace std::chrono;
    LocalZone zone("Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3");
    const SysTime date = utc(2021y / 6 / 1);
    // Both clocks stand 30 minutes from the switch, at +1 h and +2 h. The June date itself lies in
    // summer time, yet the winter clock still applies +1 h: the clock's moment decides, not the
    // date's.
    plat::FakeClock winter(utc(2021y / 3 / 28, 0, 30));
    plat::FakeClock summer(utc(2021y / 3 / 28, 1, 30));
    // The same date sent in winter and in summer differs by the hour the offset moved.
    EXPECT_EQ(FILETIMEsince1601(date, summer) - FILETIMEsince1601(date, winter), 3600 * kFileTimeTicksPerSecond);
    // The round trip holds because both directions use the same clock; mixing the two would shift
    // the date by an hour.
    EXPECT_EQ(dateWithFILETIME(FILETIMEsince1601(date, winter), winter), floor<seconds>(date));
}

TEST(SymbolicLinks, ReadsTheExactTarget) {
    TestDir dir;
    const auto link = dir.path() / "l";
    ASSERT_EQ(::symlink("a/b", link.c_str()), 0);
    EXPECT_EQ(dataFromSymbolicLink(link), (std::vector<uint8_t>{'a', '/', 'b'}));
    // A long target shows that the result is not cut off at a small fixed buffer.
    const std::string longTarget(3000, 'x');
    ASSERT_EQ(::symlink(longTarget.c_str(), (dir.path() / "long").c_str()), 0);
    EXPECT_EQ(dataFromSymbolicLink(dir.path() / "long")->size(), 3000u);
    std::ofstream(dir.path() / "file") << "data";
    EXPECT_FALSE(dataFromSymbolicLink(dir.path() / "file"));
    EXPECT_FALSE(dataFromSymbolicLink(dir.path() / "missing"));
    // The link itself is read, not what it points to, so a missing target does not matter:
    // "../nowhere" has 10 bytes.
    ASSERT_EQ(::symlink("../nowhere", (dir.path() / "dangling").c_str()), 0);
    EXPECT_EQ(dataFromSymbolicLink(dir.path() / "dangling")->size(), 10u);
}

TEST(SubPaths, ListsRegularFilesBelowFoldersInInputOrder) {
    TestDir dir;
    const auto& root = dir.path();
    std::filesystem::create_directories(root / "d" / "e");
    std::ofstream(root / "top.txt") << "1";
    std::ofstream(root / "d" / "a.txt") << "1";
    std::ofstream(root / "d" / "e" / "b.txt") << "1";
    ASSERT_EQ(::symlink("../top.txt", (root / "d" / "link").c_str()), 0);
    // This link leads back to d, so following it would recurse without end. Neither link may
    // appear in the result.
    ASSERT_EQ(::symlink("..", (root / "d" / "e" / "loop").c_str()), 0);

    auto paths = allSubPathsAtPaths({(root / "top.txt").string(), (root / "d").string(), (root / "missing").string()});
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], (root / "top.txt").string());
    // Only the part found below d is sorted, because directory order is unspecified; index 0 must
    // already hold the first input.
    std::sort(paths.begin() + 1, paths.end());
    EXPECT_EQ(paths[1], (root / "d" / "a.txt").string());
    EXPECT_EQ(paths[2], (root / "d" / "e" / "b.txt").string());
    EXPECT_TRUE(allSubPathsAtPaths({}).empty());
}

}  // namespace
}  // namespace zem
