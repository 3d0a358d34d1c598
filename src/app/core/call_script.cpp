/*
 * Runs a script file as a child process, one run per call, with the handler's name in lower case
 * as first argument and the parameters after it, and returns the lines it printed. callHandler()
 * turns typed parameters into strings and passes them to callScript(), which has runHandler() do
 * the run and then reads the outcome from its HandlerRun. Failures found by callScript() go
 * through fail(), which raises the alert and yields nullopt. The caller is blocked during the run.
 */
#include "app/core/call_script.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "desktop/localization.hpp"
#include "platform/core/log.hpp"

extern char** environ;

namespace macsorvel {

// Sorts a copy without regard to case; entries that differ only in case keep their order, so "b",
// "A", "a" becomes "A", "a", "b".
std::vector<std::string> ScriptResult::listOfStringsToSortedArray() const {
    std::vector<std::string> sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    });
    return sorted;
}

namespace {

std::optional<CompiledScript> loadScript(const std::string& url) {
    std::string path = url;
    if (path.rfind("file://", 0) == 0) path.erase(0, 7);
    if (path.empty()) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Asked of the open descriptor, so the answer is about the very file that was opened. Only the
    // path is kept; whether it can be executed shows when it is spawned.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return std::nullopt;
    return CompiledScript{path};
}

// One spawned handler: its output, its end, or why it could not run.
struct HandlerRun {
    int spawnError = 0;     // errno of the start, 0 when it started
    bool timedOut = false;
    bool tooMuch = false;   // printed past the limits
    int status = 0;         // waitpid's status
    std::string out, err;
};

// Reads what is there on `fd` into `into`; false at end of file or error.
bool drain(int fd, std::string& into, size_t cap, bool& tooMuch) {
    std::array<char, 4096> buf{};
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    // An interrupted read is not the end of the output: the descriptor stays in use and is polled
    // again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    // A chunk that would pass the cap is dropped whole, so `into` never grows beyond `cap`.
    if (into.size() + static_cast<size_t>(n) > cap) tooMuch = true;
    else into.append(buf.data(), static_cast<size_t>(n));
    return true;
}

HandlerRun runHandler(const std::filesystem::path& script, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout) {
    HandlerRun run;
    int out[2], err[2];
    // Close-on-exec keeps the pipe's own descriptors out of the script; the copies made as 1 and 2
    // below do not inherit the flag and stay open in it.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        run.spawnError = errno;
        return run;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        run.spawnError = errno;
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The script finds its input at end of file at once and cannot wait on the application's own.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The script's path is argv[0], so the handler name reaches it as its first argument. The
    // pointers refer to `script` and `args`, which outlive the spawn.
    std::vector<char*> argv{const_cast<char*>(script.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself; errno is not the place to look.
    run.spawnError = posix_spawn(&pid, script.c_str(), &actions, nullptr, argv.data(), environ);
    // This process's write ends have to be closed next: while they are open, the read ends never
    // come to end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (run.spawnError == 0) {
        // One deadline for all the reading, so a script that prints a little at a time gains no
        // extra time.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // A finished stream gets fd -1 here, which poll() skips; out[0] and err[0] keep the real
        // descriptors for closing at the end.
        std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
        while ((fds[0].fd >= 0 || fds[1].fd >= 0) && !run.tooMuch) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                run.timedOut = true;
                break;
            }
            if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
            for (size_t i = 0; i < fds.size(); ++i) {
                // A hang-up can come while output is still in the pipe, so it leads to a read too;
                // only a read that finds nothing more ends the stream.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                if (!drain(fds[i].fd, i == 0 ? run.out : run.err, i == 0 ? TCallScript::kMaxResultBytes : TCallScript::kMaxErrorBytes,
                           run.tooMuch))
                    fds[i].fd = -1;
            }
        }
        // A handler that overran its time or its output is ended; one that ended is collected.
        if (run.timedOut || run.tooMuch) ::kill(pid, SIGKILL);
        // Collecting the child frees its process entry and supplies the status callScript()
        // examines; a signal arriving here just repeats the wait.
        while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    return run;
}

// A final newline adds no empty entry, but blank lines between others are kept: "a\n\nb\n" gives
// "a", "", "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        result.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return result;
}

// Skips blank lines from the end: "trace\nbad disk\n\n" gives "bad disk". Empty when there is no
// text at all.
std::string lastLine(const std::string& text) {
    const auto all = lines(text);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (!it->empty()) return *it;
    return {};
}

}  // namespace

// A script that cannot be loaded raises nothing here; each later call then fails with ENOENT.
TCallScript::TCallScript(const std::string& scriptUrl, Alert alert, std::chrono::milliseconds timeout)
    : theScript_(loadScript(scriptUrl)), alert_(std::move(alert)), timeout_(timeout) {}

std::optional<ScriptResult> TCallScript::callHandler(const std::string& name, const std::vector<Parameter>& parameters) {
    ScriptResult list;
    for (size_t i = 0; i < parameters.size(); ++i) {
        const Parameter& p = parameters[i];
        if (auto n = std::get_if<int64_t>(&p)) {
            list.items.push_back(std::to_string(static_cast<int32_t>(*n)));
        } else if (auto s = std::get_if<std::string>(&p)) {
            list.items.push_back(*s);
        } else if (auto l = std::get_if<ScriptResult>(&p)) {
            std::string joined;
            // A list becomes a single argument, its items parted by newlines, so the positions of
            // the parameters after it do not shift.
            for (size_t k = 0; k < l->items.size(); ++k) joined += (k ? "\n" : "") + l->items[k];
            list.items.push_back(joined);
        } else {
            plat::logf("unrecognized parameter type for parameter %d in callHandler:withParameters:", static_cast<int>(i + 1));
            // The script is not run, and this case is only logged, without the alert.
            return std::nullopt;
        }
    }
    return callScript(name, list);
}

std::optional<ScriptResult> TCallScript::callScript(const std::string& name, const std::optional<ScriptResult>& parameters) {
    std::string lower;
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    std::vector<std::string> args{lower};
    if (parameters) args.insert(args.end(), parameters->items.begin(), parameters->items.end());
    if (!theScript_) return fail(ENOENT, lower, args, "No script is loaded.");
    const HandlerRun run = runHandler(theScript_->path, args, timeout_);
    // Comes first, since without a started child the status means nothing.
    if (run.spawnError) return fail(run.spawnError, lower, args, std::strerror(run.spawnError));
    // This and the next test must precede the signal test: runHandler() ends such a child with
    // SIGKILL, which would otherwise be reported as the cause.
    if (run.timedOut) return fail(ETIMEDOUT, lower, args, "The handler did not end in time.");
    if (run.tooMuch) return fail(E2BIG, lower, args, "The handler printed too much.");
    // Numbered as shells do it: SIGKILL, 9, is reported as 137.
    if (WIFSIGNALED(run.status)) return fail(128 + WTERMSIG(run.status), lower, args, strsignal(WTERMSIG(run.status)));
    if (WEXITSTATUS(run.status) != 0) {
        // The last line written to standard error is taken as the reason shown in the alert.
        const std::string brief = lastLine(run.err);
        return fail(WEXITSTATUS(run.status), lower, args, brief.empty() ? "The handler failed." : brief);
    }
    // What a successful handler wrote to standard error is not passed on.
    return ScriptResult{lines(run.out)};
}

std::optional<ScriptResult> TCallScript::fail(int64_t error, const std::string& name, const std::vector<std::string>& args,
                                              const std::string& brief) {
    std::string joined;
    // args[0] is the handler's name, which the message carries separately, so the list starts at
    // 1: {"copy", "a", "b"} shows as "a, b".
    for (size_t i = 1; i < args.size(); ++i) joined += (i > 1 ? ", " : "") + args[i];
    const std::string message = formatText("Error %@ occured the %@(%@) call: %@", {error, name, joined, brief});
    if (alert_) alert_("AttachAScript Error", message);
    return std::nullopt;
}

}  // namespace macsorvel
