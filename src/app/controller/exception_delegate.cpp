/*
 * Turns a stack trace into a symbolizer command and hands it to a runner supplied by the caller; a
 * separate helper converts file URLs to local paths. shouldLogException prints through
 * printStackTrace, which builds the command for the current process.
 */
#include "app/controller/exception_delegate.hpp"

#include <QUrl>

#include <unistd.h>

#include "platform/core/log.hpp"

namespace macsorvel {

std::vector<std::string> stackTraceCommand(pid_t pid, const std::string& stackTrace) {
    std::vector<std::string> argv{"/usr/bin/addr2line", "-f", "-C", "-e", "/proc/" + std::to_string(pid) + "/exe"};
    // Empty parts are skipped, so a run of four spaces adds nothing. The bound includes size()
    // because a trailing separator leaves start exactly there, where substr still gives an empty
    // string.
    for (size_t start = 0; start <= stackTrace.size();) {
        const size_t end = stackTrace.find("  ", start);
        const std::string part = stackTrace.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) argv.push_back(part);
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return argv;
}

void printStackTrace(const std::optional<std::string>& stackTrace, const ProgramRunner& run) {
    if (!stackTrace) {
        plat::log("No stack trace available.");
        return;
    }
    // Calling an empty std::function would throw, so without a runner the trace is dropped.
    if (run) run(stackTraceCommand(getpid(), *stackTrace));
}

bool shouldLogException(const std::optional<std::string>& stackTrace, const ProgramRunner& run) {
    printStackTrace(stackTrace, run);
    return true;
}

QString posixPathFromAliasDesc(const QString& fileUrl) {
    const QUrl url(fileUrl, QUrl::StrictMode);
    return url.isValid() && url.isLocalFile() ? url.toLocalFile() : QString();
}

}  // namespace macsorvel
