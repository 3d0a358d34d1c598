#pragma once
// Running programs found by bundle identifier, within this desktop session only: same
// user, same XDG_RUNTIME_DIR, not a zombie, and the Info.plist beside the program names
// that identifier. Two sessions on one machine (two computers in the system tests) never
// see each other's programs.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace macsorvel {

struct ProcessQuery {
    std::filesystem::path procRoot = "/proc";
    uid_t uid = 0;                               // only processes of this user
    std::optional<std::string> runtimeDir;       // their XDG_RUNTIME_DIR must equal this (unset = unset)
    pid_t excludePid = 0;                        // this process itself

    // The running process's user, session and pid.
    static ProcessQuery forThisSession();
};

struct FoundProcess {
    pid_t pid = 0;
    std::filesystem::path executable;  // " (deleted)" removed
};

// Every matching process, in pid order.
std::vector<FoundProcess> findProcessesByBundleID(const std::string& bundleId, const ProcessQuery& query);

// FindProcessByBundleID: true when one runs; its pid in `pid` when given.
bool FindProcessByBundleID(const std::string& bundleId, pid_t* pid = nullptr,
                           const ProcessQuery& query = ProcessQuery::forThisSession());

// The launcher's and the update tool's form of the same question: 1 when one runs (its pid in
// `pid` when given), else 0.
int ProcessIsRunningWithBundleID(const std::string& bundleId, pid_t* pid = nullptr,
                                 const ProcessQuery& query = ProcessQuery::forThisSession());

// SIGTERM through a pidfd, up to `grace` for it to end, then SIGKILL. True when it ended.
bool terminateProcess(pid_t pid, std::chrono::milliseconds grace = std::chrono::milliseconds{2000});

// Starts a program with an argument vector (no shell reads it) and the default signal mask,
// whatever this process blocks (the application blocks SIGTERM and SIGINT for its signal
// descriptor; a program it starts must still end on them). Its pid, or nullopt.
std::optional<pid_t> spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

// A program this process started, held through a pidfd taken at its start, before anything
// could collect it: a signal reaches that process only, also once it has ended, been collected
// and its pid given to another process. Closing the hold signals nothing.
class ChildProcess {
public:
    static std::optional<ChildProcess> spawn(const std::filesystem::path& program, const std::vector<std::string>& args);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Whether it has ended (collected or not).
    bool hasEnded() const;
    // A running child gets SIGTERM, up to `grace` to end, then SIGKILL; an ended one no signal
    // at all. Collected either way unless someone else collected it first. True when it ended.
    bool terminate(std::chrono::milliseconds grace = std::chrono::milliseconds{2000});

private:
    ChildProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    void collect();
    pid_t pid_ = 0;
    int fd_ = -1;
};

// Ends every matching process; returns how many there were.
int killProcessesByBundleID(const std::string& bundleId, const ProcessQuery& query = ProcessQuery::forThisSession());

// One value of a NUL-separated environment block (bounded text, as /proc/PID/environ holds).
std::optional<std::string> environValue(std::string_view environ, std::string_view name);

}  // namespace macsorvel
