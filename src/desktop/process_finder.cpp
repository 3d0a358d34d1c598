/*
 * Finds running programs by reading /proc, and starts, signals and reaps processes through pidfds.
 * A search first lists the numeric directories, sorts them, then puts each through checks on
 * owner, state, session and bundle identifier, dropping it at the first one that fails. Ending a
 * process goes through one shared routine, which sends SIGTERM, waits and then sends SIGKILL, on a
 * descriptor that stays bound to that process. ChildProcess owns such a descriptor for a program
 * started here and also collects its exit status.
 */
#include "desktop/process_finder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "desktop/bundle.hpp"

extern char** environ;

namespace macsorvel {

namespace {

// A variable that lies beyond this many bytes of a process's environment is not found by
// environValue().
constexpr size_t kEnvironCap = 256 * 1024;
constexpr size_t kStatCap = 4096;
// Counts every directory entry looked at, not just the numeric ones.
constexpr size_t kMaxProcesses = 65536;

// Gives nullopt when the file cannot be opened; once open, a failing read ends the text at what
// was gathered so far.
std::optional<std::string> readBounded(const std::filesystem::path& path, size_t cap) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        // Trims the last chunk to the cap: with a cap of 5000 and 4096 bytes held, a full buffer
        // adds 904.
        out.append(buf, static_cast<size_t>(std::min<size_t>(n, cap - std::min(cap, out.size()))));
        if (out.size() >= cap) break;
    }
    ::close(fd);
    return out;
}

// The state letter of /proc/PID/stat: after the last ')' of the command name.
char processState(const std::filesystem::path& dir) {
    auto stat = readBounded(dir / "stat", kStatCap);
    if (!stat) return '?';
    // The command name may contain spaces and ')' itself. In "12 (a) b) S 1" the last ')' is the
    // right one, and two further on stands the S.
    const size_t close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return '?';
    return (*stat)[close + 2];
}

std::optional<pid_t> pidOfName(const std::string& name) {
    // Nine digits give at most 999999999, which fits a 32-bit pid_t, so the multiplication below
    // cannot overflow.
    if (name.empty() || name.size() > 9) return std::nullopt;
    pid_t pid = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSignal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

// A pidfd turns readable when its process ends, even while it is still a zombie. A timeout of 0
// just asks; a failed poll counts as not ended.
bool pidfdEnded(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

// SIGTERM, up to `grace` for the end, then SIGKILL and as long again. True when it ended.
bool terminatePidfd(int fd, std::chrono::milliseconds grace) {
    bool done = false;
    if (pidfdSignal(fd, SIGTERM) != 0) {
        // ESRCH means the process is already gone, which is success. Any other failure goes
        // straight on to SIGKILL without the first wait.
        done = errno == ESRCH;
    } else {
        done = pidfdEnded(fd, static_cast<int>(grace.count()));
    }
    // A process that ignores SIGTERM can hold the caller for twice `grace`.
    if (!done) {
        pidfdSignal(fd, SIGKILL);
        done = pidfdEnded(fd, static_cast<int>(grace.count()));
    }
    return done;
}

}  // namespace

ProcessQuery ProcessQuery::forThisSession() {
    ProcessQuery q;
    q.uid = ::getuid();
    // When unset, runtimeDir stays empty and matches processes that lack the variable too.
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR")) q.runtimeDir = dir;
    q.excludePid = ::getpid();
    return q;
}

std::optional<std::string> environValue(std::string_view environ, std::string_view name) {
    size_t start = 0;
    while (start < environ.size()) {
        size_t end = environ.find('\0', start);
        if (end == std::string_view::npos) end = environ.size();
        const std::string_view entry = environ.substr(start, end - start);
        // The '=' test keeps a search for "PATH" from matching "PATHX=1", and the size test before
        // it keeps that index in range.
        if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        start = end + 1;
    }
    return std::nullopt;
}

std::vector<FoundProcess> findProcessesByBundleID(const std::string& bundleId, const ProcessQuery& query) {
    std::vector<std::pair<pid_t, std::filesystem::path>> candidates;
    std::error_code ec;
    std::filesystem::directory_iterator it(query.procRoot, ec), end;
    // A root that cannot be opened sets `ec`, so the loop is skipped and the result is empty.
    for (size_t seen = 0; !ec && it != end && seen < kMaxProcesses; it.increment(ec), ++seen) {
        const auto pid = pidOfName(it->path().filename().string());
        if (!pid || *pid == query.excludePid) continue;
        candidates.emplace_back(*pid, it->path());
    }
    // Directory order is unspecified; sorting makes front() in FindProcessByBundleID() the lowest
    // matching pid.
    std::sort(candidates.begin(), candidates.end());

    std::vector<FoundProcess> found;
    for (const auto& [pid, dir] : candidates) {
        struct stat st {};
        // A process may end at any point between the listing and these reads, so each failure
        // below just skips it.
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != query.uid) continue;
        const char state = processState(dir);
        if (state == 'Z' || state == 'X' || state == '?') continue;
        auto exe = std::filesystem::read_symlink(dir / "exe", ec);
        if (ec) continue;
        std::string exeText = exe.string();
        constexpr std::string_view kDeleted = " (deleted)";
        // Linux adds this suffix once the running file has been unlinked or replaced. Without it
        // the path still leads to the directory whose bundle is checked.
        if (exeText.size() > kDeleted.size() && exeText.ends_with(kDeleted))
            exeText.resize(exeText.size() - kDeleted.size());
        const auto environ = readBounded(dir / "environ", kEnvironCap);
        if (!environ) continue;
        // Compares two optionals: unset equals unset, but unset does not equal an empty value.
        if (environValue(*environ, "XDG_RUNTIME_DIR") != query.runtimeDir) continue;
        const std::filesystem::path exePath(exeText);
        auto bundle = Bundle::open(exePath.parent_path());
        if (!bundle || bundle->string("CFBundleIdentifier") != bundleId) continue;
        found.push_back({pid, exePath});
    }
    return found;
}

bool FindProcessByBundleID(const std::string& bundleId, pid_t* pid, const ProcessQuery& query) {
    auto found = findProcessesByBundleID(bundleId, query);
    if (found.empty()) return false;
    if (pid) *pid = found.front().pid;
    return true;
}

int ProcessIsRunningWithBundleID(const std::string& bundleId, pid_t* pid, const ProcessQuery& query) {
    return FindProcessByBundleID(bundleId, pid, query) ? 1 : 0;
}

bool terminateProcess(pid_t pid, std::chrono::milliseconds grace) {
    const int fd = pidfdOpen(pid);
    // No such process counts as ended; any other failure, such as a kernel without pidfds, gives
    // false.
    if (fd < 0) return errno == ESRCH;
    const bool done = terminatePidfd(fd, grace);
    ::close(fd);
    return done;
}

std::optional<pid_t> spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // posix_spawn wants char* pointers. They borrow from `program` and `args`, which stay alive
    // through the call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so clearing the mask alone would not let the
    // child end on these.
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // The path is used as given, with no PATH search, and the error comes back as the result, not
    // in errno.
    const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::nullopt;
    return pid;
}

std::optional<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program, const std::vector<std::string>& args) {
    const auto pid = spawnProgram(program, args);
    if (!pid) return std::nullopt;
    // Nothing has collected the child yet (only its parent can, on this thread's turn), so
    // the pid still names it.
    const int fd = pidfdOpen(*pid);
    if (fd < 0) {
        // No pidfd on this kernel: the child is ended at once rather than held by a bare pid.
        ::kill(*pid, SIGKILL);
        ::waitpid(*pid, nullptr, 0);
        return std::nullopt;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return ChildProcess(*pid, fd);
}

// The moved-from object keeps its pid but holds -1, so hasEnded() and terminate() both answer true
// for it.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), fd_(std::exchange(other.fd_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Gives up the previous child's descriptor without ending or collecting that child.
        if (fd_ >= 0) ::close(fd_);
        pid_ = other.pid_;
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (fd_ >= 0) ::close(fd_);
}

bool ChildProcess::hasEnded() const { return fd_ < 0 || pidfdEnded(fd_, 0); }

// WNOHANG keeps this from blocking. Only EINTR is retried, so a child somebody else has collected
// (ECHILD) ends the loop too.
void ChildProcess::collect() {
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(fd_), &info, WEXITED | WNOHANG) < 0 &&
           errno == EINTR) {
    }
}

bool ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (fd_ < 0) return true;
    const bool done = hasEnded() || terminatePidfd(fd_, grace);
    if (done) collect();
    return done;
}

int killProcessesByBundleID(const std::string& bundleId, const ProcessQuery& query) {
    auto found = findProcessesByBundleID(bundleId, query);
    // The outcome is not looked at: the returned count is of processes found, not of those that
    // ended.
    for (const auto& p : found) terminateProcess(p.pid);
    return static_cast<int>(found.size());
}

}  // namespace macsorvel
