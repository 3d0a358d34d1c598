// linkdesk-ctl: drives a running daemon over the object service, as the application would.
// The commands and their arguments are in kCommands below (and in `linkdesk-ctl --help`).
//
// Local paths may be relative: they are made absolute here, against this program's working
// folder, before the daemon sees them. A relative peer path starts at the peer's home folder
// (the folder that holds the desktop it announced). Transfers show a progress bar on a
// terminal and otherwise one line per finished file; Ctrl-C (or SIGTERM) asks the daemon to
// stop the copy and ends with status 130 once it has. A source that is missing is named and
// the others are still copied. A file is said done once the daemon reports it on the other
// computer; a copy that fails says how many files arrived. One file copied onto a name that
// is not a folder is saved under that name, as remote copy programs do. Every failure ends the program with status 1 and the error's
// text on stderr after the program's name; a wrong command line with status 2 and the usage.
//
// The copy client (the daemon's callbacks for a copy, the lines it prints and the count that
// ends it) is in copy_client.cpp; this file holds the commands and their arguments.

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "model/error_registry.hpp"
#include "model/peer_identity.hpp"
#include "platform/core/program_options.hpp"
#include "platform/w32/strings.hpp"
#include "service/bus_call.hpp"
#include "service/bus_records.hpp"
#include "service/file_manager_client.hpp"
#include "service/ctl/copy_client.hpp"
#include "service/ctl/ctl_common.hpp"
#include "service/service_names.hpp"

namespace {

using namespace linkdesk_ctl;

using namespace std::chrono_literals;
using zem::service::BusFileManagerClient;
using zem::service::PeerListing;

constexpr int kExitInterrupted = 130;

void onInterrupt(int) { interrupted = true; }

constexpr const char* kNoDaemon = "no daemon is running on this session (start the application or WendlarkDemon)";

// The bus's own words for "nobody owns the daemon's name" become what the user should do.
std::string explain(const std::string& what, const std::string& message) {
    for (const char* name : {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner"})
        if (message.rfind(name, 0) == 0) return kNoDaemon;
    // The daemon's own refusal says why after its error's name, which tells a person nothing.
    const std::string refused = std::string(zem::service::kRequestFailedError) + ": ";
    if (message.rfind(refused, 0) == 0) return what + ": " + message.substr(refused.size());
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

// The daemon takes only names that are text: another name is refused here, by its path.
constexpr const char* kNotText = ": the name is not valid UTF-8 text, which the other computer cannot be given";

// `path` with its "." and ".." components resolved lexically, as a shell resolves them before
// a remote copy program sees them: the other computer refuses ".." in a path.
std::string normalPeerPath(const std::string& path, char sep) {
    size_t rootLength = 0;
    if (path.size() > 1 && path[1] == ':') rootLength = path.size() > 2 && path[2] == sep ? 3 : 2;
    else if (!path.empty() && path[0] == sep) rootLength = 1;
    std::vector<std::string> parts;
    size_t at = rootLength;
    while (at <= path.size()) {
        size_t end = path.find(sep, at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out = path.substr(0, rootLength);
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(1, sep) : "") + parts[i];
    return out.empty() ? "." : out;
}


class Ctl {
public:
    Ctl(sdbus::IConnection& connection, const std::string& busName, std::chrono::seconds timeout)
        : client_(connection, busName), connection_(connection), busName_(busName), timeout_(timeout) {}

    // Waits until a daemon owns its name on the bus. One started a moment ago takes the name
    // only once it is set up: a login (which waits for answers anyway) gives it the whole
    // timeout, any other command the short grace it gives the peer.
    void waitForDaemon(bool wholeTimeout) {
        auto bus = sdbus::createProxy(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        bus->finishRegistration();
        auto owned = [&] {
            return std::get<0>(zem::service::callAndWait<bool>(*bus, "org.freedesktop.DBus", "NameHasOwner",
                                                               zem::service::kDefaultTimeout, busName_));
        };
        waitFor("the daemon", owned, wholeTimeout ? timeout_ : std::min<std::chrono::seconds>(timeout_, 5s), kNoDaemon);
    }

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
    // A peer path as the user gave it, absolute: a relative one starts at the peer's home
    // folder, as a remote copy program takes it.
    // "." and ".." are resolved here; a name that is not text fails, naming it.
    std::string peerPath(const std::string& given) {
        const bool windows = zem::osIsWindows(must(client_.remoteOSVersion(), "remoteOSVersion"));
        const char sep = windows ? '\\' : '/';
        const bool absolute =
            !given.empty() && (given[0] == '/' || given[0] == '\\' || (given.size() > 1 && given[1] == ':'));
        const std::string path = normalPeerPath(absolute ? given : peerHome(sep) + sep + given, sep);
        if (!plat::w32::isValidUtf8(path)) throw Failure{shown(path) + kNotText};
        return path;
    }

    // The peer's item at `path`; nullopt when its folder lists no such name.
    std::optional<zem::ZEMRemoteFileWrapper> find(const std::string& path) {
        const std::string folder = parentOf(path);
        auto listed = tryList(folder);
        if (!listed) throw Failure{shown(path) + ": " + listingFailure(folder, listed.error().message)};
        PeerListing& listing = *listed;
        for (auto& entry : listing.items)
            if (entry.filename() == lastOf(path) || entry.fullPath() == path) {
                if (entry.fullPath().empty()) entry.setFullPath(folder == "/" ? "/" + entry.filename() : folder + "/" + entry.filename());
                return entry;
            }
        if (listing.incomplete) throw Failure{shown(path) + ": not among the entries the peer could list (" + *listing.incomplete + ")"};
        return std::nullopt;
    }

    // What stands at a peer path, as its folder lists it: a folder, a file, nothing, or not
    // known (a folder on the way could not be listed for another reason).
    enum class Presence { folder, file, missing, unknown };
    Presence presence(const std::string& path, int depth = 0) {
        const std::string folder = parentOf(path);
        if (folder == path) return Presence::folder;  // the root
        if (depth > 64) return Presence::unknown;
        auto listed = tryList(folder);
        if (!listed) {
            const Presence above = presence(folder, depth + 1);
            return above == Presence::missing || above == Presence::file ? Presence::missing : Presence::unknown;
        }
        for (const auto& entry : listed->items)
            if (entry.filename() == lastOf(path)) return entry.isDirectory() ? Presence::folder : Presence::file;
        return listed->incomplete ? Presence::unknown : Presence::missing;
    }

    zem::ZEMRemoteFileWrapper item(const std::string& path) {
        if (auto found = find(path)) return *found;
        throw Failure{shown(path) + ": no such file or folder on the other computer"};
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
                    if (!file) throw Failure{shown(path) + ": no such file or folder on the other computer"};
                    if (!file->isDirectory()) {
                        printEntry(*file);
                        return 0;
                    }
                }
                throw Failure{listingFailure(path, l.error().message)};
            }
            // In name order, as ls shows a folder (the peer lists in its folder's own order).
            std::stable_sort(l->items.begin(), l->items.end(),
                             [](const auto& x, const auto& y) { return x.filename() < y.filename(); });
            for (const auto& e : l->items) printEntry(e);
            // What was listed is shown; the folder is still reported as incomplete.
            if (l->incomplete) throw Failure{"ls " + shown(path) + ": incomplete listing: " + *l->incomplete};
        } else if (cmd == "upload" || cmd == "download") {
            ensureLogin();
            const bool upload = cmd == "upload";
            std::vector<std::string> sources(a.begin() + 1, a.end() - 1);
            // Sources that are missing or cannot be copied are named at the end; the others
            // are copied first.
            std::vector<std::string> missing;
            std::vector<std::string> localSources;
            std::vector<zem::ZEMRemoteFileWrapper> items;
            const std::string target = upload ? peerPath(a.back()) : absoluteLocal(a.back());
            if (!upload && !plat::w32::isValidUtf8(target)) throw Failure{shown(target) + kNotText};
            for (const auto& given : sources) {
                if (upload) {
                    const std::string source = absoluteLocal(given);
                    if (auto refused = refusedUpload(source, target)) missing.push_back(*refused);
                    else localSources.push_back(source);
                    continue;
                }
                try {
                    const std::string source = peerPath(given);
                    if (auto found = find(source)) items.push_back(*found);
                    else missing.push_back(shown(source) + ": no such file or folder on the other computer");
                } catch (const Failure& f) {
                    missing.push_back(f.text);
                }
            }
            std::optional<Failure> failed;
            if (!localSources.empty() || !items.empty()) {
                // This program's own callbacks: the daemon reports the copy asked for here to
                // them alone, beside the application's and any other copy's.
                auto watch = std::make_shared<TransferWatch>(upload);
                // One file onto a target that is not a folder is saved under the target's name,
                // as remote copy programs do; the copy goes through a staging folder when the
                // name differs.
                std::optional<Staging> staging;
                std::string into = target;
                if (upload) {
                    size_t files = 0;
                    for (const auto& source : localSources) files += countFiles(source);
                    watch->expect(files);
                    if (sources.size() == 1 && localSources.size() == 1 && !isLocalFolder(localSources[0])) {
                        // A target whose folder cannot be listed is taken as a folder, whose
                        // making then fails with the peer's reason.
                        std::optional<zem::ZEMRemoteFileWrapper> there;
                        bool listed = true;
                        try {
                            there = find(target);
                        } catch (const Failure&) {
                            listed = false;
                        }
                        if (listed && (!there || !there->isDirectory())) {
                            into = parentOf(target);
                            if (lastOf(target) != lastOf(localSources[0])) {
                                staging.emplace(Staging::forUpload(localSources[0], lastOf(target)));
                                watch->alias(staging->staged, localSources[0]);
                                localSources = {staging->staged};
                            }
                        }
                    }
                } else if (sources.size() == 1 && items.size() == 1 && !items[0].isDirectory() && !isLocalFolder(target)) {
                    staging.emplace(Staging::forDownload(target, items[0].filename()));
                    into = staging->folder;
                    watch->holdBack(staging->staged);
                }
                must(client_.setDirHandleDelegate(watch), "setDirHandleDelegate");
                if (upload) must(client_.uploadFiles(localSources, into), "upload");
                else must(client_.downloadPaths(items, into), "download");
                try {
                    watch->wait(timeout_, client_);
                } catch (const Failure& f) {
                    failed = f;
                }
                if (staging && !upload && !failed && watch->heldBackArrived()) {
                    // In place under the name asked for, replacing a file that was there.
                    if (::rename(staging->staged.c_str(), target.c_str()) != 0)
                        failed = Failure{"download: " + shown(target) + ": " + std::strerror(errno)};
                    else
                        watch->printArrived(target);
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
            auto removed = it.isDirectory() ? client_.removeRemoteDirectoryAtPath(it.fullPath())
                                            : client_.removeRemoteFileAtPath(it.fullPath());
            if (!removed) {
                // A refused delete carries only the peer's result byte, which names no reason:
                // say what did not happen instead of showing that number.
                const auto& e = removed.error();
                const bool bare = e.message == std::string(zem::kRemoteOperationErrorDomain) + " error " + std::to_string(e.code);
                if (bare) throw Failure{"rm " + shown(it.fullPath()) + ": the other computer could not move it to its Trash"};
                // The daemon's words name the item already.
                if (e.message.find(it.fullPath()) != std::string::npos) throw Failure{"rm: " + e.message};
                throw Failure{"rm " + shown(it.fullPath()) + ": " + e.message};
            }
            std::printf("moved the %s %s to the other computer's Trash\n", it.isDirectory() ? "folder" : "file",
                        shown(it.fullPath()).c_str());
        } else if (cmd == "mv") {
            ensureLogin();
            const std::string path = peerPath(a[1]);
            // The other computer renames in place: a path as the new name must stay in the
            // item's folder, and then gives its last name.
            std::string name = a[2];
            if (name.find('/') != std::string::npos) {
                const std::string to = peerPath(name);
                if (parentOf(to) != parentOf(path))
                    throw Failure{"mv " + shown(path) + " to " + shown(to) +
                                  ": only a new name in the same folder can be given (the other computer renames, it does not move)"};
                name = lastOf(to);
            } else if (!plat::w32::isValidUtf8(name)) {
                throw Failure{"mv " + shown(path) + ": " + shown(name) + kNotText};
            }
            if (auto renamed = client_.renameRemotePath(path, name); !renamed) {
                // The peer's refusal names no reason: what is missing or in the way is told
                // instead, when the folders show it.
                const Presence source = presence(path);
                if (source == Presence::missing)
                    throw Failure{"mv " + shown(path) + ": no such file or folder on the other computer"};
                const std::string folder = parentOf(path);
                const std::string to = folder == "/" ? "/" + name : folder + "/" + name;
                const Presence there = source == Presence::unknown ? Presence::unknown : presence(to);
                if (there == Presence::file || there == Presence::folder)
                    throw Failure{"mv " + shown(path) + " to " + shown(name) + ": " + shown(to) + " is there already"};
                must(std::move(renamed), "mv " + shown(path) + " to " + shown(name));
            }
        } else if (cmd == "mkdir") {
            ensureLogin();
            const std::string path = peerPath(a[1]);
            // The peer answers success for a folder that is there already; mkdir does not.
            bool exists = path == "/" || (path.size() <= 3 && path.size() > 1 && path[1] == ':');
            if (!exists) {
                try {
                    exists = find(path).has_value();
                } catch (const Failure& f) {
                    // Its folder could not be listed: as mkdir does, say when that is because
                    // the folder is not there, or is a file.
                    const std::string parent = parentOf(path);
                    switch (presence(parent)) {
                    case Presence::missing:
                        throw Failure{"mkdir " + shown(path) + ": the folder " + shown(parent) +
                                      " does not exist on the other computer"};
                    case Presence::file:
                        throw Failure{"mkdir " + shown(path) + ": " + shown(parent) + " is a file, not a folder"};
                    default:
                        throw Failure{"mkdir " + f.text};
                    }
                }
            }
            if (exists) throw Failure{"mkdir " + shown(path) + ": it already exists"};
            must(client_.createRemoteDirectoryAtPath(path), "mkdir " + shown(path));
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
    // Why a local source cannot be uploaded into the peer's `folder`, or nullopt. A file
    // sent onto a folder of its name would go as far as the peer's refusal, which names
    // only the source ("File system is read only"): it is refused here, naming the folder.
    std::optional<std::string> refusedUpload(const std::string& source, const std::string& folder) {
        if (!plat::w32::isValidUtf8(source)) return shown(source) + kNotText;
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(source, ec);
        if (ec) return shown(source) + ": " + ec.message();
        if (status.type() == std::filesystem::file_type::directory) return std::nullopt;
        if (!targetListing_) {
            auto listed = tryList(folder);
            targetListing_ = listed ? std::move(listed->items) : std::vector<zem::ZEMRemoteFileWrapper>{};
        }
        for (const auto& entry : *targetListing_)
            if (entry.isDirectory() && entry.filename() == lastOf(source))
                return shown(folder + "/" + entry.filename()) + ": a folder of that name is there, which a file cannot replace";
        return std::nullopt;
    }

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
    sdbus::IConnection& connection_;
    const std::string busName_;
    std::chrono::seconds timeout_;
    std::optional<std::string> home_;
    // The upload target's entries, listed once for refusedUpload (empty when it cannot be listed).
    std::optional<std::vector<zem::ZEMRemoteFileWrapper>> targetListing_;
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
    {"upload", "LOCAL... PEER_FOLDER", 2, -1, "copies local files and folders into a folder of the peer (one file onto a name that is no folder: saved under it)"},
    {"download", "PEER_PATH... LOCAL_FOLDER", 2, -1, "copies files and folders of the peer into a local folder (one file likewise)"},
    {"rm", "PEER_PATH", 1, 1, "moves a file or a folder of the peer to its Trash"},
    {"mv", "PEER_PATH NEW_NAME", 2, 2, "gives an item of the peer a new name in its folder"},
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
        ctl.waitForDaemon(args[0] == "login");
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
