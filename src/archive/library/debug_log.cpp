/*
 * Writes trace lines to a log file that several log objects share, filtered by a mask from the
 * registry settings. The constructor reads the settings and opens the file; LogMessage tests the
 * level, builds the line on the stack and passes it to WriteLine. The shared DebugLogFile holds
 * handle, path and state under a mutex that is not recursive. The CDebugLog methods that touch it
 * lock it themselves, so they must not be called with it held.
 */
#include "archive/library/debug_log.hpp"

#include <cstdarg>
#include <ctime>
#include <unistd.h>

#include "archive/library/file_util.hpp"
#include "platform/core/log.hpp"
#include "platform/w32/strings.hpp"

namespace packvault {

namespace {
const std::string kSeparator(107, '-');
constexpr size_t kMaxLine = 1024;
}  // namespace

DebugLogFile::~DebugLogFile() {
    if (fp) std::fclose(fp);
}

// Blank text turns on all three severities, while text of unknown words alone gives 0. "Error,
// Trace" gives 1 | 4 = 5; the empty word between comma and space matches nothing.
uint32_t CDebugLog::ParseFlags(std::string_view flags) {
    if (plat::w32::trimBlank(flags).empty()) return kLogError | kLogWarning | kLogTrace;
    uint32_t mask = 0;
    size_t start = 0;
    // Start may equal the size after a trailing separator; substr then yields an empty word and
    // the loop ends.
    while (start <= flags.size()) {
        const size_t end = flags.find_first_of(", \t", start);
        const std::string_view word = flags.substr(start, end == std::string_view::npos ? end : end - start);
        if (plat::w32::equalsNoCase(word, "Error")) mask |= kLogError;
        else if (plat::w32::equalsNoCase(word, "Warning")) mask |= kLogWarning;
        else if (plat::w32::equalsNoCase(word, "Trace")) mask |= kLogTrace;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return mask;
}

// Takes exactly eight digits, a-f in lower case, with or without 0x; other text gives 0 and so
// adds nothing to the mask. "0x01000004" gives the bits of kLogListTrace.
uint32_t CDebugLog::ParseType(std::string_view type) {
    if (type.size() == 10 && type[0] == '0' && (type[1] == 'x' || type[1] == 'X')) type.remove_prefix(2);
    if (type.size() != 8) return 0;
    uint32_t value = 0;
    for (char c : type) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return 0;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

// With mask 7, kLogListTrace (0x1000004) shares severity 4 but its category 0x100 meets an empty
// upper half, so it fails; mask 0x1000007 lets it pass.
bool CDebugLog::Passes(uint32_t level, uint32_t mask) {
    if ((level & mask & 0xFFFF) == 0) return false;
    const uint32_t category = level >> 16;
    return category == 0 || (category & (mask >> 16)) != 0;
}

CDebugLog::CDebugLog(DebugLogFile& file, const plat::w32::Registry* registry, std::string tag, std::string path,
                     plat::Clock& clock)
    : file_(file), clock_(clock), tag_(std::move(tag)), path_(std::move(path)) {
    if (tag_.empty()) tag_ = "RudAzo";
    std::string flags, type, showDate, logFile;
    if (registry) {
        const std::string key = "SOFTWARE\\Qor\\DebugSetting\\" + tag_;
        flags = CFileUtil::ReadRegistryText(*registry, key, "DebugFlags");
        type = CFileUtil::ReadRegistryText(*registry, key, "DebugType");
        showDate = CFileUtil::ReadRegistryText(*registry, key, "ShowDate");
        // A path given by the caller wins over the registry's LogFile.
        if (path_.empty()) path_ = CFileUtil::ReadRegistryText(*registry, key, "LogFile");
    }
    mask_ = ParseFlags(flags) | ParseType(type);
    // The presence of text is what counts: even "0" turns the date on.
    showDate_ = !showDate.empty();
    Open();
}

// Closes the handle for all objects that share it. ClosedToReopen, unlike NotOpen, tells the next
// Open that the header was already due once.
CDebugLog::~CDebugLog() {
    std::lock_guard lock(file_.mutex);
    if (file_.state == DebugLogFile::State::Open && file_.fp) {
        std::fclose(file_.fp);
        file_.fp = nullptr;
        file_.state = DebugLogFile::State::ClosedToReopen;
    }
}

void CDebugLog::Open() {
    bool header = false;
    {
        std::lock_guard lock(file_.mutex);
        if (file_.state == DebugLogFile::State::Open || path_.empty()) return;
        FILE* fp = std::fopen(path_.c_str(), "a+e");
        if (!fp) {
            plat::log("Could not open logfile for append");
            plat::log(path_);
            return;
        }
        header = file_.state == DebugLogFile::State::NotOpen;
        file_.fp = fp;
        file_.path = path_;
        file_.state = DebugLogFile::State::Open;
    }
    // Runs after the lock is released, because LogMessage takes the same mutex. The level is a
    // trace with every category bit set, so the header appears only when the mask has the trace
    // bit and at least one category bit.
    if (header) LogMessage(0xFFFF0004, "Log file '%s' (DebugMask:%X) begins... \n%s", path_.c_str(), mask_,
                           kSeparator.c_str());
}

// Copies the path under the lock and lets go before Open locks again. An object without a path
// adopts the shared one; an object with its own path reopens that instead.
void CDebugLog::ReopenIfClosed() {
    std::string path;
    {
        std::lock_guard lock(file_.mutex);
        if (file_.state != DebugLogFile::State::ClosedToReopen) return;
        path = file_.path;
    }
    if (path_.empty()) path_ = path;
    Open();
}

int CDebugLog::IsEnabled(uint32_t level) {
    ReopenIfClosed();
    std::lock_guard lock(file_.mutex);
    return file_.state == DebugLogFile::State::Open && Passes(level, mask_) ? 1 : 0;
}

std::string CDebugLog::TimeStamp() const {
    const auto now = clock_.wallNow();
    const auto secs = std::chrono::system_clock::to_time_t(now);
    // Taken from the same clock reading as the seconds, so the fraction cannot belong to a
    // different second.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm {};
    localtime_r(&secs, &tm);
    char buf[64];
    if (showDate_)
        // The year in full, as the calendar gives it (four digits).
        std::snprintf(buf, sizeof buf, "%02d/%02d/%02d-%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

void CDebugLog::WriteLine(std::string_view line) {
    std::lock_guard lock(file_.mutex);
    if (file_.state != DebugLogFile::State::Open || !file_.fp) return;
    // A line holding the separator, such as the header, gets a blank line before it to set it off
    // from earlier output.
    if (line.find(kSeparator) != std::string_view::npos) std::fputc('\n', file_.fp);
    std::fprintf(file_.fp, "%s: %.*s\n", TimeStamp().c_str(), static_cast<int>(line.size()), line.data());
    std::fflush(file_.fp);
}

void CDebugLog::LogMessage(uint32_t level, const char* format, ...) {
    if (!IsEnabled(level)) return;
    // The most severe bit names the line: level 3 is logged as APP-Error.
    const char* name = (level & 1) ? "APP-Error" : (level & 2) ? "APP-Warn" : "APP-Trace";
    char line[kMaxLine];
    int head;
    if (level >> 16)
        head = std::snprintf(line, sizeof line, "%s:%04X(\"%s\"-%d.%d): ", name, level >> 16, tag_.c_str(),
                             static_cast<int>(::getpid()), static_cast<int>(::gettid()));
    else
        head = std::snprintf(line, sizeof line, "%s(\"%s\"-%d.%d): ", name, tag_.c_str(), static_cast<int>(::getpid()),
                             static_cast<int>(::gettid()));
    if (head < 0) return;
    // snprintf returns the length it wanted, not what it wrote. Without the clamp a long tag would
    // put the body past the buffer and make the remaining size wrap around.
    size_t used = std::min(static_cast<size_t>(head), sizeof line - 1);
    va_list args;
    va_start(args, format);
    const int body = std::vsnprintf(line + used, sizeof line - used, format, args);
    va_end(args);
    // A body that does not fit is reported, but the cut line is still written.
    if (body < 0 || used + static_cast<size_t>(body) >= sizeof line)
        plat::log("GINA!LogEvent:  Could not pack string into 1024 bytes");
    WriteLine(line);
}

// Tests neither the mask nor a closed file that could be reopened, so callers ask IsEnabled first,
// which does both. The text is not bound by kMaxLine.
void CDebugLog::DumpText(std::string_view text) {
    std::lock_guard lock(file_.mutex);
    if (file_.state != DebugLogFile::State::Open || !file_.fp) return;
    std::fprintf(file_.fp, "%s: Dump String->\n%.*s\n\n", TimeStamp().c_str(), static_cast<int>(text.size()),
                 text.data());
    std::fflush(file_.fp);
}

}  // namespace packvault
