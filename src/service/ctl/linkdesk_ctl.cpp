// linkdesk-ctl: drives a running daemon over the object service, as the application would.
// The commands and their arguments are in kCommands below (and in `linkdesk-ctl --help`).
//
// Local paths may be relative: they are made absolute here, against this program's working
// folder, before the daemon sees them. A relative peer path starts at the peer's home folder
// (the folder that holds the desktop it announced). Transfers show a progress bar on a
// terminal and otherwise one line per finished file; Ctrl-C (or SIGTERM) asks the daemon to
// stop the copy and ends with status 130 once it has. A source that is missing is named and
// the others are still copied. Every failure ends the program with status 1 and the error's
// text on stderr after the program's name; a wrong command line with status 2 and the usage.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "model/peer_identity.hpp"
#include "platform/core/program_options.hpp"
#include "service/bus_records.hpp"
#include "service/file_manager_client.hpp"
#include "service/service_names.hpp"

namespace {

using namespace std::chrono_literals;
using zem::service::BusFileManagerClient;
using zem::service::PeerListing;

constexpr int kExitInterrupted = 130;

struct Failure {
    std::string text;
};
struct Interrupted {};

// Set by SIGINT and SIGTERM; a transfer in progress sees it and stops the daemon's copy.
std::atomic<bool> interrupted{false};
void onInterrupt(int) { interrupted = true; }

constexpr const char* kNoDaemon = "no daemon is running on this session (start the application or WendlarkDemon)";

// The bus's own words for "nobody owns the daemon's name" become what the user should do.
std::string explain(const std::string& what, const std::string& message) {
    for (const char* name : {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner"})
        if (message.rfind(name, 0) == 0) return kNoDaemon;
    return what + ": " + message;
}

// A failed listing's message ("<path>:<text>" from the daemon) as "<path>: <text>".
std::string listingFailure(const std::string& path, const std::string& message) {
    if (message.rfind(path + ":", 0) == 0) return path + ": " + message.substr(path.size() + 1);
    return explain(path, message);
}

// The failure on stderr, after our name.
void reportFailure(const std::string& text) { std::fprintf(stderr, "linkdesk-ctl: %s\n", text.c_str()); }

template <class T>
T must(plat::Result<T> r, const std::string& what) {
    if (!r) throw Failure{explain(what, r.error().message)};
    return std::move(r.value());
}
void must(plat::Result<void> r, const std::string& what) {
    if (!r) throw Failure{explain(what, r.error().message)};
}

// A local path as the caller meant it: relative to this program's working folder.
std::string absoluteLocal(const std::string& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.lexically_normal().string();
}

std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
std::string lastOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Progress and the end of a transfer, from the daemon's callbacks.
class TransferWatch final : public zem::service::DirHandleCallbacks {
public:
    explicit TransferWatch(bool upload) : upload_(upload), tty_(::isatty(STDOUT_FILENO)) {}

    // Waits for the transfer's end; fails after `silence` without any callback.
    void wait(std::chrono::seconds silence, BusFileManagerClient& client) {
        std::unique_lock lock(mutex_);
        for (;;) {
            const uint64_t seen = events_;
            cv_.wait_for(lock, 200ms, [&] { return finished_ || events_ != seen; });
            if (finished_) break;
            if (interrupted) {
                lock.unlock();
                stop(client);
                throw Interrupted{};
            }
            if (events_ != seen) {
                lastEvent_ = std::chrono::steady_clock::now();
                continue;
            }
            lock.unlock();
            auto connected = client.isConnected();
            lock.lock();
            if (!connected) throw Failure{"the daemon went away: " + connected.error().message};
            if (std::chrono::steady_clock::now() - lastEvent_ > silence)
                throw Failure{std::string(upload_ ? "upload" : "download") + ": no progress for " +
                              std::to_string(silence.count()) + " s"};
        }
        if (tty_) std::printf("\n");
        if (!errors_.empty()) {
            std::string text;
            for (const auto& e : errors_) text += (text.empty() ? "" : "; ") + zem::service::errorText(e);
            throw Failure{std::string(upload_ ? "upload" : "download") + " failed: " + text};
        }
    }

    // ---- Upload ----
    std::optional<std::vector<uint32_t>> confirmUploadExistFiles(const std::vector<zem::MultipleFileData>&,
                                                                 uint32_t) override {
        poke();
        return std::vector<uint32_t>{};  // replace them all
    }
    void uploadWillStart(const std::string& source, uint32_t) override { progress(source, 0); }
    void uploadFilePercentage(const std::string& source, double fraction, uint32_t) override { progress(source, fraction); }
    void uploadFileDidFinish(const std::string& source, uint32_t) override { done(source); }
    void multipleUploadDidFinishSession(uint32_t, const std::optional<zem::FoldedError>& error) override {
        if (error) addError(*error);
        poke();
    }
    void fileManagerMultipleUploadDidFinish() override { finish(); }

    // ---- Download ----
    std::optional<std::vector<zem::MultipleFileData>> confirmDownloadExistFiles(
        const std::vector<zem::MultipleFileData>& existing, uint32_t) override {
        poke();
        return existing;
    }
    void downloadFilePercentage(const std::string& local, double fraction, uint32_t) override { progress(local, fraction); }
    void downloadFileDidFinish(const std::string& local, uint32_t) override { done(local); }
    void multipleDownloadDidFinishSession(uint32_t, const std::optional<zem::FoldedError>& error) override {
        if (error) addError(*error);
        poke();
    }
    void fileManagerFinishDownload(const std::vector<zem::FoldedError>& errors) override {
        for (const auto& e : errors) addError(e);
        finish();
    }

private:
    // Asks the daemon to stop this copy and waits (bounded) until it says it has.
    void stop(BusFileManagerClient& client) {
        if (tty_) std::printf("\n");
        std::fprintf(stderr, "linkdesk-ctl: interrupted, stopping the %s\n", upload_ ? "upload" : "download");
        auto stopped = upload_ ? client.stopUpload() : client.stopDownload();
        if (!stopped) return;
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 20s, [&] { return finished_; });
    }

    void poke() {
        std::lock_guard lock(mutex_);
        ++events_;
        cv_.notify_all();
    }
    void addError(const zem::FoldedError& e) {
        std::lock_guard lock(mutex_);
        if (std::find(errors_.begin(), errors_.end(), e) == errors_.end()) errors_.push_back(e);
    }
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        cv_.notify_all();
    }
    void progress(const std::string& file, double fraction) {
        std::lock_guard lock(mutex_);
        ++events_;
        cv_.notify_all();
        // A bar is for a person watching; a pipe or a file gets only the finished files.
        if (!tty_) return;
        const int percent = static_cast<int>(fraction * 100.0 + 0.5);
        const int width = 30, filled = percent * width / 100;
        std::printf("\r%s [%-*s] %3d%% %s", upload_ ? "upload" : "download", width,
                    std::string(static_cast<size_t>(filled), '#').c_str(), percent, lastOf(file).c_str());
        std::fflush(stdout);
    }
    void done(const std::string& file) {
        progress(file, 1.0);
        if (!tty_) {
            std::lock_guard lock(mutex_);
            std::printf("%s %s done\n", upload_ ? "upload" : "download", file.c_str());
            std::fflush(stdout);
        }
    }

    const bool upload_;
    const bool tty_;
    std::mutex mutex_;
    std::condition_variable cv_;
    uint64_t events_ = 0;
    bool finished_ = false;
    std::chrono::steady_clock::time_point lastEvent_ = std::chrono::steady_clock::now();
    std::vector<zem::FoldedError> errors_;
};

class Ctl {
public:
    Ctl(sdbus::IConnection& connection, const std::string& busName, std::chrono::seconds timeout)
        : client_(connection, busName), timeout_(timeout) {}

    // Logs in unless this side already is, and waits for the peer's answer.
    void ensureLogin(const std::optional<std::string>& name = std::nullopt, bool force = false) {
        // A daemon learns within its first polls whether the other computer answers; a short
        // grace covers one that has only just started, and no command waits its whole timeout
        // for a computer that is not there.
        waitFor("the peer to connect", [&] { return must(client_.isConnected(), "isConnected"); },
                std::min<std::chrono::seconds>(timeout_, 5s), "the other computer is not connected");
        if (!force && must(client_.didLoginToRemote(), "didLoginToRemote")) return;
        must(client_.loginToRemoteWithName(name), "login");
        waitFor("the peer to accept the login", [&] { return must(client_.didLoginToRemote(), "didLoginToRemote"); });
    }

    plat::Result<PeerListing> tryList(const std::string& folder) {
        return client_.listRemoteFolder(folder, std::chrono::duration_cast<std::chrono::milliseconds>(timeout_));
    }
    PeerListing list(const std::string& folder) {
        auto l = tryList(folder);
        if (!l) throw Failure{listingFailure(folder, l.error().message)};
        return std::move(*l);
    }

    // A peer path as the user gave it, absolute: a relative one starts at the peer's home
    // folder, as a remote copy program takes it.
    std::string peerPath(const std::string& given) {
        const bool windows = zem::osIsWindows(must(client_.remoteOSVersion(), "remoteOSVersion"));
        const char sep = windows ? '\\' : '/';
        if (!given.empty() && (given[0] == '/' || given[0] == '\\' || (given.size() > 1 && given[1] == ':')))
            return given;
        std::string rest = given;
        while (rest.rfind(std::string(".") + sep, 0) == 0) rest.erase(0, 2);
        if (rest == ".") rest.clear();
        const std::string home = peerHome(sep);
        if (rest.empty()) return home;
        return home + (home.back() == sep ? "" : std::string(1, sep)) + rest;
    }

    // The peer's item at `path`; nullopt when its folder lists no such name.
    std::optional<zem::ZEMRemoteFileWrapper> find(const std::string& path) {
        const std::string folder = parentOf(path);
        PeerListing listing = list(folder);
        for (auto& entry : listing.items)
            if (entry.filename() == lastOf(path) || entry.fullPath() == path) {
                if (entry.fullPath().empty()) entry.setFullPath(folder == "/" ? "/" + entry.filename() : folder + "/" + entry.filename());
                return entry;
            }
        if (listing.incomplete) throw Failure{path + ": not among the entries the peer could list (" + *listing.incomplete + ")"};
        return std::nullopt;
    }

    zem::ZEMRemoteFileWrapper item(const std::string& path) {
        if (auto found = find(path)) return *found;
        throw Failure{path + ": no such file or folder on the other computer"};
    }

    int run(const std::vector<std::string>& a) {
        const std::string& cmd = a[0];
        if (cmd == "status") {
            std::printf("connected: %s\n", must(client_.isConnected(), "isConnected") ? "yes" : "no");
            std::printf("logged in to the peer: %s\n", must(client_.didLoginToRemote(), "didLoginToRemote") ? "yes" : "no");
            std::printf("peer logged in here: %s\n", must(client_.remoteDidLogin(), "remoteDidLogin") ? "yes" : "no");
            std::printf("peer: %s, OS byte 0x%02X\n", must(client_.remoteLoginName(), "remoteLoginName").value_or("(none)").c_str(),
                        must(client_.remoteOSVersion(), "remoteOSVersion"));
        } else if (cmd == "login") {
            ensureLogin(a.size() > 1 ? std::optional<std::string>(a[1]) : std::nullopt, true);
            std::printf("logged in\n");
        } else if (cmd == "ls") {
            ensureLogin();
            const std::string path = peerPath(a.size() > 1 ? a[1] : ".");
            auto l = tryList(path);
            if (!l) {
                // Not a folder it could list: a file is listed on its own, as ls does.
                if (path != "/") {
                    std::optional<zem::ZEMRemoteFileWrapper> file;
                    try {
                        file = find(path);
                    } catch (const Failure&) {
                        // Its folder cannot be listed either: what failed is the path asked for.
                        throw Failure{listingFailure(path, l.error().message)};
                    }
                    if (!file) throw Failure{path + ": no such file or folder on the other computer"};
                    if (!file->isDirectory()) {
                        printEntry(*file);
                        return 0;
                    }
                }
                throw Failure{listingFailure(path, l.error().message)};
            }
            for (const auto& e : l->items) printEntry(e);
            // What was listed is shown; the folder is still reported as incomplete.
            if (l->incomplete) throw Failure{"ls " + path + ": incomplete listing: " + *l->incomplete};
        } else if (cmd == "upload" || cmd == "download") {
            ensureLogin();
            const bool upload = cmd == "upload";
            std::vector<std::string> sources(a.begin() + 1, a.end() - 1);
            // Missing sources are named at the end; the others are copied first.
            std::vector<std::string> missing;
            std::vector<std::string> localSources;
            std::vector<zem::ZEMRemoteFileWrapper> items;
            const std::string target = upload ? peerPath(a.back()) : absoluteLocal(a.back());
            for (const auto& given : sources) {
                if (upload) {
                    const std::string source = absoluteLocal(given);
                    std::error_code ec;
                    (void)std::filesystem::symlink_status(source, ec);
                    if (ec) missing.push_back(source + ": " + ec.message());
                    else localSources.push_back(source);
                } else {
                    const std::string source = peerPath(given);
                    if (auto found = find(source)) items.push_back(*found);
                    else missing.push_back(source + ": no such file or folder on the other computer");
                }
            }
            std::optional<Failure> failed;
            if (!localSources.empty() || !items.empty()) {
                auto watch = std::make_shared<TransferWatch>(upload);
                must(client_.setDirHandleDelegate(watch), "setDirHandleDelegate");
                if (upload) must(client_.uploadFiles(localSources, target), "upload");
                else must(client_.downloadPaths(items, target), "download");
                try {
                    watch->wait(timeout_, client_);
                } catch (const Failure& f) {
                    failed = f;
                }
            }
            std::string text;
            for (const auto& m : missing) text += (text.empty() ? "" : "; ") + m;
            if (failed) text = failed->text + (text.empty() ? "" : "; " + text);
            else if (!text.empty()) text = cmd + ": " + text;
            if (!text.empty()) throw Failure{text};
            std::printf("%s finished\n", cmd.c_str());
        } else if (cmd == "rm") {
            ensureLogin();
            auto it = item(peerPath(a[1]));
            must(it.isDirectory() ? client_.removeRemoteDirectoryAtPath(it.fullPath())
                                  : client_.removeRemoteFileAtPath(it.fullPath()),
                 "rm " + it.fullPath());
            std::printf("moved the %s %s to the other computer's Trash\n", it.isDirectory() ? "folder" : "file",
                        it.fullPath().c_str());
        } else if (cmd == "mv") {
            ensureLogin();
            const std::string path = peerPath(a[1]);
            must(client_.renameRemotePath(path, a[2]), "mv " + path + " to " + a[2]);
        } else if (cmd == "mkdir") {
            ensureLogin();
            const std::string path = peerPath(a[1]);
            // The peer answers success for a folder that is there already; mkdir does not.
            if (path != "/" && find(path)) throw Failure{"mkdir " + path + ": it already exists"};
            must(client_.createRemoteDirectoryAtPath(path), "mkdir " + path);
        } else if (cmd == "misc") {
            auto info = must(client_.remoteMiscInfo(), "remoteMiscInfo");
            if (info.empty()) std::printf("no misc information from the peer\n");
            for (const auto& [key, value] : info) std::printf("%s: %s\n", key.c_str(), describe(value).c_str());
            if (auto wallpaper = must(client_.remoteWallPaperPath(), "remoteWallPaperPath"))
                std::printf("wallpaper copy: %s\n", wallpaper->c_str());
        }
        return 0;
    }

private:
    static void printEntry(const zem::ZEMRemoteFileWrapper& e) {
        std::printf("%s%s\t%llu\n", e.filename().c_str(), e.isDirectory() ? "/" : "",
                    static_cast<unsigned long long>(e.fileAttributes().size.value_or(0)));
    }

    // The folder above the peer's desktop (or documents) folder, as the peer announced it.
    std::string peerHome(char sep) {
        if (home_) return *home_;
        auto known = must(client_.remoteDesktopPath(), "remoteDesktopPath");
        if (!known) known = must(client_.remoteDocumentPath(), "remoteDocumentPath");
        if (!known || known->find(sep) == std::string::npos)
            throw Failure{"the other computer has not said where its home folder is: give the full path"};
        std::string folder = *known;
        while (folder.size() > 1 && folder.back() == sep) folder.pop_back();
        const size_t cut = folder.find_last_of(sep);
        home_ = cut == 0 ? std::string(1, sep) : folder.substr(0, cut);
        return *home_;
    }

    template <class F>
    void waitFor(const std::string& what, F&& done, std::optional<std::chrono::seconds> limit = std::nullopt,
                 const std::string& failure = {}) {
        const auto end = std::chrono::steady_clock::now() + limit.value_or(timeout_);
        while (!done()) {
            if (interrupted) throw Interrupted{};
            if (std::chrono::steady_clock::now() > end) throw Failure{failure.empty() ? "timed out waiting for " + what : failure};
            std::this_thread::sleep_for(100ms);
        }
    }
    static std::string describe(const plat::plist::Value& v) {
        if (auto s = v.get<std::string>()) return *s;
        if (auto i = v.get<int64_t>()) return std::to_string(*i);
        if (auto d = v.get<double>()) return std::to_string(*d);
        if (auto b = v.get<bool>()) return *b ? "true" : "false";
        if (auto arr = v.get<plat::plist::Array>()) {
            std::string out = "[";
            for (const auto& e : *arr) out += (out.size() > 1 ? ", " : "") + describe(e);
            return out + "]";
        }
        if (auto d = v.get<plat::plist::Dict>()) {
            std::string out = "{";
            for (const auto& [k, e] : *d) out += (out.size() > 1 ? ", " : "") + k + ": " + describe(e);
            return out + "}";
        }
        return "?";
    }

    BusFileManagerClient client_;
    std::chrono::seconds timeout_;
    std::optional<std::string> home_;
};

// The commands, their arguments and how many they take (max -1: any number).
struct Command {
    const char* name;
    const char* args;
    int min, max;
    const char* what;
};
constexpr Command kCommands[] = {
    {"status", "", 0, 0, "connection and login state, the peer's name and OS byte"},
    {"login", "[NAME]", 0, 1, "logs in to the peer and waits for the answer"},
    {"ls", "[PEER_PATH]", 0, 1, "lists a folder of the peer (its home folder without one), or names a file"},
    {"upload", "LOCAL... PEER_FOLDER", 2, -1, "copies local files and folders into a folder of the peer"},
    {"download", "PEER_PATH... LOCAL_FOLDER", 2, -1, "copies files and folders of the peer into a local folder"},
    {"rm", "PEER_PATH", 1, 1, "moves a file or a folder of the peer to its Trash"},
    {"mv", "PEER_PATH NEW_NAME", 2, 2, "gives an item of the peer a new name"},
    {"mkdir", "PEER_PATH", 1, 1, "makes a folder on the peer"},
    {"misc", "", 0, 0, "the peer's misc information"},
    {"help", "", 0, 0, "this text"},
};

const std::string& helpDetails() {
    static const std::string text = [] {
        std::string t = "\ncommands:\n";
        for (const auto& c : kCommands) {
            char line[160];
            std::snprintf(line, sizeof line, "  %-8s %-26s %s\n", c.name, c.args, c.what);
            t += line;
        }
        t += "\noptions:\n"
             "  --bus-name NAME     the daemon's bus name (default " + std::string(zem::service::kBusName) + ")\n"
             "  --timeout SECONDS   how long to wait for the daemon and the peer (default 30)\n"
             "  --verbose           log lines on stderr too\n"
             "  --help, --version\n"
             "\nA relative PEER_PATH starts at the peer's home folder.\n"
             "\nexit status: 0 done, 1 failed, 2 wrong command line, 130 interrupted\n";
        return t;
    }();
    return text;
}

const plat::ProgramUsage& usage() {
    static const plat::ProgramUsage u{"linkdesk-ctl", "[--bus-name NAME] [--timeout SECONDS] COMMAND [ARGS...]",
                                      helpDetails().c_str()};
    return u;
}

const Command* findCommand(const std::string& name) {
    for (const auto& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

}  // namespace

// The connection's event loop on a thread of its own, which delivers the daemon's callbacks
// and the answers the main thread waits for. When the bus goes away the loop ends with an
// error, as it does in the daemon: the program says what happened and ends at once with
// status 1, since the main thread may be waiting for an answer that can no longer come.
class BusLoop {
public:
    explicit BusLoop(sdbus::IConnection& connection) : connection_(connection), thread_([this] { run(); }) {}
    ~BusLoop() {
        try {
            connection_.leaveEventLoop();
        } catch (const std::exception&) {
            // The loop has ended already (the bus is gone): nothing to leave.
        }
        thread_.join();
    }
    BusLoop(const BusLoop&) = delete;
    BusLoop& operator=(const BusLoop&) = delete;

private:
    void run() {
        try {
            connection_.enterEventLoop();
        } catch (const std::exception& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "linkdesk-ctl: the session bus was lost: %s\n", e.what());
            std::fflush(stderr);
            std::_Exit(1);
        }
    }

    sdbus::IConnection& connection_;
    std::thread thread_;
};

int main(int argc, char** argv) {
    plat::takeStandardOptions(usage(), argc, argv);
    std::string busName = zem::service::kBusName;
    std::chrono::seconds timeout{30};
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (args.empty() && (arg == "--bus-name" || arg == "--timeout")) {
            if (i + 1 >= argc) return plat::refuseArguments(usage(), arg + " needs a value");
            const std::string value = argv[++i];
            if (arg == "--bus-name") {
                busName = value;
                continue;
            }
            char* end = nullptr;
            const long seconds = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || seconds < 1 || seconds > 86400)
                return plat::refuseArguments(usage(), "--timeout takes a number of seconds, not '" + value + "'");
            timeout = std::chrono::seconds(seconds);
        } else if (args.empty() && arg.size() > 1 && arg[0] == '-') {
            return plat::refuseArguments(usage(), "unknown option " + arg);
        } else {
            args.push_back(arg);
        }
    }
    if (args.empty()) return plat::refuseArguments(usage(), "no command given");
    const Command* command = findCommand(args[0]);
    if (!command) return plat::refuseArguments(usage(), "unknown command " + args[0]);
    const int given = static_cast<int>(args.size()) - 1;
    if (given < command->min || (command->max >= 0 && given > command->max))
        return plat::refuseArguments(usage(), std::string(command->name) + " takes " +
                                                  (*command->args ? command->args : "no arguments"));
    if (args[0] == "help") {
        std::fputs(plat::usageText(usage()).c_str(), stdout);
        return 0;
    }
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    std::unique_ptr<sdbus::IConnection> connection;
    try {
        connection = sdbus::createSessionBusConnection();
    } catch (const sdbus::Error& e) {
        std::fprintf(stderr, "linkdesk-ctl: no session bus to reach the daemon on (%s)\n", e.getMessage().c_str());
        return 1;
    }
    BusLoop loop(*connection);
    try {
        Ctl ctl(*connection, busName, timeout);
        return ctl.run(args);
    } catch (const Failure& f) {
        reportFailure(f.text);
    } catch (const Interrupted&) {
        std::fprintf(stderr, "linkdesk-ctl: interrupted\n");
        return kExitInterrupted;
    } catch (const sdbus::Error& e) {
        reportFailure(explain("bus", e.getName() + ": " + e.getMessage()));
    }
    return 1;
}
