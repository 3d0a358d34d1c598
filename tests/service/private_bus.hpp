#pragma once
// A private session bus for one test: a dbus-daemon of its own, started with
// --print-address and stopped at the end, so no test ever touches the user's bus.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

namespace zem::test {

class PrivateBus {
public:
    PrivateBus() {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 2);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        address_ = line;
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

    // A connection whose event loop runs on a thread of its own.
    std::unique_ptr<sdbus::IConnection> connect() const {
        auto c = sdbus::createSessionBusConnectionWithAddress(address_);
        c->enterEventLoopAsync();
        return c;
    }

    // Runs a shell command with this bus as the session bus; answers its output.
    std::string run(const std::string& command, int* status = nullptr) const {
        const std::string full = "DBUS_SESSION_BUS_ADDRESS='" + address_ + "' " + command + " 2>&1";
        std::string output;
        if (FILE* p = ::popen(full.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
            const int rc = ::pclose(p);
            if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        }
        return output;
    }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Polls `pred` until it holds, at most `bound` of real time.
template <class F>
bool eventually(F&& pred, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace zem::test
