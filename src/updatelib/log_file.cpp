/*
 * Formats lines into a file and flushes after each one, so text already printed has left the
 * process's buffer if it later crashes. file_ is the only state: null means closed, and printing
 * or closing then does nothing.
 */
#include "updatelib/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>

#include "platform/core/log.hpp"

namespace qorupdate {

Log::Log(const std::filesystem::path& path, bool append) {
    // Private to the user, never through a symbolic link planted in its place.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd >= 0) file_ = ::fdopen(fd, append ? "a" : "w");
    if (!file_) {
        // fdopen takes over the descriptor only when it succeeds, so a failure must close it here.
        if (fd >= 0) ::close(fd);
        plat::logf("Error opening log file %s\n", path.c_str());
    }
}

Log::~Log() {
    Print("^^^^ Close Log()\n");
    CloseFile();
}

void Log::Print(const char* format, ...) {
    if (!file_) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file_, format, args);
    va_end(args);
    std::fflush(file_);
}

void Log::CloseFile() {
    if (!file_) return;
    Print("^^^^ Close Handle\n");
    std::fclose(file_);
    file_ = nullptr;
}

}  // namespace qorupdate
