/*
 * Formats log lines and routes each one to a sink, the systemd journal or stderr. The public
 * functions all end in `emit`, which picks the destination from one shared `LogState` under its
 * mutex. A sink takes precedence over everything else; without one, lines go to stderr until
 * `configureLog` has run, and afterwards to the journal with stderr as copy or fallback.
 */
#include "platform/core/log.hpp"

#include <systemd/sd-journal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace plat {

namespace {

// `mutex` guards all the other fields. `journalReachable` starts false and is set by the probe in
// `configureLog`; a later failed send clears it.
struct LogState {
    std::mutex mutex;
    LogSink sink;
    JournalWriter journalWriter;
    bool configured = false;
    bool verbose = false;
    bool journalReachable = false;
    std::string identifier;
};

// The state is built on first use, so a line logged while other static objects are being
// constructed still finds it ready.
LogState& state() {
    static LogState s;
    return s;
}

// Lengths are passed with `%.*s` because a string_view need not end in a null character. The null
// pointer ends the field list.
int writeJournal(LogPriority priority, std::string_view identifier, std::string_view line) {
    return sd_journal_send("MESSAGE=%.*s", static_cast<int>(line.size()), line.data(), "PRIORITY=%d",
                           static_cast<int>(priority), "SYSLOG_IDENTIFIER=%.*s", static_cast<int>(identifier.size()),
                           identifier.data(), nullptr);
}

int journal(LogState& s, LogPriority priority, std::string_view line) {
    return s.journalWriter ? s.journalWriter(priority, s.identifier, line) : writeJournal(priority, s.identifier, line);
}

void writeStderr(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// Measures first, then prints: the first pass consumes its argument list, so it works on a copy
// and leaves `args` for the second. The extra byte holds the terminator, which is not part of the
// result. A formatting error gives an empty string.
std::string format(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::vector<char> buf(n > 0 ? static_cast<size_t>(n) + 1 : 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, args);
    return std::string(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

// Unset, empty and "0" mean off; any other text turns it on, even "false".
bool environmentVerbose() {
    const char* v = std::getenv("LINKDESK_VERBOSE");
    return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

namespace {
// The mutex is held through the sink and journal calls, which keeps lines from different threads
// in one order. It is not recursive, so a sink or journal writer must not log or call the
// configuration functions.
void emit(LogPriority priority, std::string_view line, bool alwaysStderr) {
    LogState& s = state();
    std::lock_guard guard(s.mutex);
    if (s.sink) {
        s.sink(line);
        return;
    }
    if (!s.configured) {
        writeStderr(line);
        return;
    }
    // A failed send clears the flag before the stderr test below, so this same line can still fall
    // back to stderr. Smaller numbers are more urgent: Warning (4) passes the Notice (5) limit,
    // Info (6) does not. The journal is not tried again until `configureLog` runs.
    if (s.journalReachable && journal(s, priority, line) < 0) s.journalReachable = false;  // e.g. journald stopped
    // Without the journal a quiet run still shows what needs the user's eye.
    if (alwaysStderr || s.verbose || (!s.journalReachable && priority <= LogPriority::Notice)) writeStderr(line);
}
}  // namespace

void logAt(LogPriority priority, std::string_view line) { emit(priority, line, false); }

void logFailure(std::string_view line) { emit(LogPriority::Error, line, true); }

void logfFailure(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string line = format(fmt, args);
    va_end(args);
    logFailure(line);
}

void log(std::string_view line) { logAt(LogPriority::Info, line); }

void logf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string line = format(fmt, args);
    va_end(args);
    logAt(LogPriority::Info, line);
}

void logfAt(LogPriority priority, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string line = format(fmt, args);
    va_end(args);
    logAt(priority, line);
}

void configureLog(std::string identifier, bool verbose) {
    LogState& s = state();
    std::lock_guard guard(s.mutex);
    s.configured = true;
    s.identifier = std::move(identifier);
    s.verbose = verbose || environmentVerbose();
    // The first line tells whether the journal's socket takes datagrams at all.
    s.journalReachable = journal(s, LogPriority::Debug, "Logging to the journal") >= 0;
}

// An installed sink and journal writer stay in place; only what `configureLog` set is undone.
void resetLogConfiguration() {
    LogState& s = state();
    std::lock_guard guard(s.mutex);
    s.configured = false;
    s.verbose = false;
    s.journalReachable = false;
    s.identifier.clear();
}

bool logVerbose() {
    LogState& s = state();
    std::lock_guard guard(s.mutex);
    return s.verbose;
}

bool takeVerboseFlag(int& argc, char** argv) {
    bool found = false;
    int out = 1;
    // Moves the kept arguments down over the removed ones. With "prog", "--verbose", "-x" the "-x"
    // lands in slot 1, slot 2 becomes null and `argc` drops from 3 to 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0) {
            found = true;
            continue;
        }
        argv[out++] = argv[i];
    }
    // With `argc` at 0, `out` is still 1, so writing the null there would go past the array's end.
    if (argc > 0) {
        argv[out] = nullptr;
        argc = out;
    }
    return found;
}

namespace {
// Puts `value` in `slot` under the log's lock and hands back what was there.
template <class T>
T exchangeLocked(T LogState::*slot, T value) {
    LogState& s = state();
    std::lock_guard guard(s.mutex);
    // The old function is handed to the caller, so its captured state is destroyed after the lock
    // is released.
    return std::exchange(s.*slot, std::move(value));
}
}  // namespace

LogSink setLogSink(LogSink sink) { return exchangeLocked(&LogState::sink, std::move(sink)); }

JournalWriter setJournalWriter(JournalWriter writer) {
    return exchangeLocked(&LogState::journalWriter, std::move(writer));
}

}  // namespace plat
