#pragma once
// Plain log lines, one fixed text per step, no levels. Stderr unless a sink is installed.

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace plat {

void log(std::string_view line);
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces where lines go (tests capture them); an empty function restores stderr.
// Returns the previous sink.
using LogSink = std::function<void(std::string_view)>;
LogSink setLogSink(LogSink sink);

}  // namespace plat
