#pragma once
// CDebugLog: a trace log configured in the registry under
// "SOFTWARE\Qor\DebugSetting\<tag>" (DebugFlags, DebugType, ShowDate, LogFile).
//
// All CDebugLog objects of one library context write to one DebugLogFile. Objects are
// local to the operations that trace; destroying one closes the file, and the next line
// or level test opens it again without a new header.
//
// Levels: bits 0-15 the severity (1 error, 2 warning, 4 trace), bits 16-31 a category.
// A level passes when its severity shares a bit with the mask and, when it has a category,
// the category shares a bit with the mask's upper half.
//
// Never hand a password, PIN or the list's ET/PT texts to this log.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/clock.hpp"

namespace plat::w32 {
class Registry;
}

namespace packvault {

inline constexpr uint32_t kLogError = 1;
inline constexpr uint32_t kLogWarning = 2;
inline constexpr uint32_t kLogTrace = 4;
inline constexpr uint32_t kLogListTrace = 0x1000004;
inline constexpr uint32_t kLogListDump = 0x2000004;

struct DebugLogFile {
    enum class State { NotOpen, Open, ClosedToReopen };
    std::mutex mutex;
    FILE* fp = nullptr;
    State state = State::NotOpen;
    std::string path;
    ~DebugLogFile();
};

class CDebugLog {
public:
    CDebugLog(DebugLogFile& file, const plat::w32::Registry* registry, std::string tag = {}, std::string path = {},
              plat::Clock& clock = plat::Clock::real());
    ~CDebugLog();
    CDebugLog(const CDebugLog&) = delete;
    CDebugLog& operator=(const CDebugLog&) = delete;

    void LogMessage(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int IsEnabled(uint32_t level);
    void DumpText(std::string_view text);

    uint32_t Mask() const { return mask_; }
    bool ShowsDate() const { return showDate_; }
    const std::string& LogPath() const { return path_; }

    // The settings' parsers, on their own for tests.
    static uint32_t ParseFlags(std::string_view flags);
    static uint32_t ParseType(std::string_view type);
    static bool Passes(uint32_t level, uint32_t mask);

private:
    void Open();
    void ReopenIfClosed();
    std::string TimeStamp() const;
    void WriteLine(std::string_view line);

    DebugLogFile& file_;
    plat::Clock& clock_;
    std::string tag_;
    std::string path_;
    uint32_t mask_ = 0;
    bool showDate_ = false;
};

}  // namespace packvault
