#pragma once
// The cable server program (`linkdesk-cable`) in a child process of the test, on a socket in
// a private temporary folder; killed when the object goes unless the test ended it itself.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/core/temp_dir.hpp"

namespace plat::cable::test {

// Ends a child process the test started if the test leaves early.
struct ChildGuard {
    pid_t pid = -1;
    ~ChildGuard() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

class CableServerProcess {
public:
    // Starts `program` and waits until it prints its socket path (it is listening then);
    // false when it could not be started.
    bool start(const char* program, const std::string& name) {
        auto dir = privateTempDir("linkdesk-test");
        if (!dir) return false;
        path_ = (*dir / (name + "-" + std::to_string(::getpid()) + ".sock")).string();
        int ready[2];
        if (::pipe(ready) != 0) return false;
        const pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            ::dup2(ready[1], STDOUT_FILENO);
            ::close(ready[0]);
            ::execl(program, program, "--socket", path_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        guard_.pid = pid;
        ::close(ready[1]);
        char line[512] = {};
        const bool listening = ::read(ready[0], line, sizeof line - 1) > 0;
        ::close(ready[0]);
        return listening;
    }

    // SIGTERM, then the exit status as waitpid gives it.
    int terminate() {
        ::kill(guard_.pid, SIGTERM);
        int status = 0;
        ::waitpid(guard_.pid, &status, 0);
        guard_.pid = -1;
        return status;
    }

    // SIGKILL: the server leaves its socket file behind, as a crashed one would.
    void kill() {
        ::kill(guard_.pid, SIGKILL);
        int status = 0;
        ::waitpid(guard_.pid, &status, 0);
        guard_.pid = -1;
    }

    pid_t pid() const { return guard_.pid; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    ChildGuard guard_;
};

}  // namespace plat::cable::test
