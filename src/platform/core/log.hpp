#pragma once
// Plain log lines, one fixed text per step. Each line has a priority (syslog's numbers) that
// only decides where it goes: lines carry no level in their text.
//
// Until a program calls configureLog, every line goes to stderr (tests see them all). A
// program that calls it sends every line to the systemd journal under its identifier with
// the line's priority when the journal is reachable, else to stderr; a quiet run (the
// default) keeps the informational lines off stderr, a verbose one (`--verbose` or
// LINKDESK_VERBOSE=1) copies every line to stderr as well.

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace plat {

enum class LogPriority : int { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

void log(std::string_view line);
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logAt(LogPriority priority, std::string_view line);
void logfAt(LogPriority priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A failure the person must hear of, whatever the verbosity: an error line in the journal and
// on stderr (once, also when the quiet rules would have kept it off stderr).
void logFailure(std::string_view line);
void logfFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where lines go once a program has said who it is. `verbose` is or-ed with the
// LINKDESK_VERBOSE environment variable. Call it once, early in main.
void configureLog(std::string identifier, bool verbose);
// Back to every line on stderr, as before configureLog (tests).
void resetLogConfiguration();
// Whether configureLog chose verbose output.
bool logVerbose();

// Takes "--verbose" out of argv (argc adjusted) and reports whether it was there, so a
// program's own argument parsing never sees it.
bool takeVerboseFlag(int& argc, char** argv);

// Replaces where lines go (tests capture them); an empty function restores the configured
// destination. Returns the previous sink.
using LogSink = std::function<void(std::string_view)>;
LogSink setLogSink(LogSink sink);

// For tests: replaces the journal writer (returns 0 on success, a negative errno when the
// journal cannot be reached). An empty function restores the real one.
using JournalWriter = std::function<int(LogPriority, std::string_view identifier, std::string_view line)>;
JournalWriter setJournalWriter(JournalWriter writer);

}  // namespace plat
