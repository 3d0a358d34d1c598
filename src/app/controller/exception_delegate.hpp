#pragma once
// The controller's exception delegate and descriptor helper. The application carries them but
// installs no exception handler: a crash report goes through the desktop's own means.

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace macsorvel {

// The symbolizer run for a stack trace: the trace's parts (addresses separated by two
// spaces) resolved against this process's program.
std::vector<std::string> stackTraceCommand(pid_t pid, const std::string& stackTrace);

// Logs "No stack trace available." without a trace; otherwise runs the symbolizer (its
// output goes to the application's standard output). `run` starts a program with arguments.
using ProgramRunner = std::function<void(const std::vector<std::string>& argv)>;
void printStackTrace(const std::optional<std::string>& stackTrace, const ProgramRunner& run);

// exceptionHandler:shouldLogException:mask: prints the trace and answers yes.
bool shouldLogException(const std::optional<std::string>& stackTrace, const ProgramRunner& run);

// The local path a file URL names ("file:///home/ann/a%20b.txt" -> "/home/ann/a b.txt");
// empty for anything else.
QString posixPathFromAliasDesc(const QString& fileUrl);

}  // namespace macsorvel
