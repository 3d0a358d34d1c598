// The folder watch on inotify. Every folder the user can write under the roots and the
// pasteable volumes gets a watch, up to what the system lets this user have; the walk that
// adds them runs a slice at a time between events, so the watch is ready at once and never
// holds up its caller. New folders are walked as they appear, volumes as they are mounted.
// Changes are gathered for one latency period after the first, then handed over as one batch
// of folder paths.
//
// A paste into a folder without a watch (past the limit, not walked yet, made while the limit
// was reached) is still found: a second inotify instance watches the placeholder's own
// folder for reads of it, and when a batch with such a read holds no copy, the trees are
// searched for a copy made since the read began, holding the placeholder's content.

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "pastewatch/folder_walk.hpp"
#include "pastewatch/paste_watch.hpp"
#include "platform/core/log.hpp"

namespace pw {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using detail::FolderWalk;

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;
constexpr uint32_t kReadMask = IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE | IN_ONLYDIR;
// Folders visited between two looks at the events.
constexpr int kWalkSlice = 256;
// A copy's change time may trail the clock a little (coarse file-system time stamps).
constexpr auto kCopyClockSlack = 2s;

std::string readWhole(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t systemWatchLimit() {
    size_t limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_user_watches") >> limit;
    return limit ? limit : 8192;
}

class InotifyFolderWatch final : public FolderWatch {
public:
    InotifyFolderWatch(int fd, int wake, InotifyWatchOptions options)
        : fd_(fd), wake_(wake), options_(std::move(options)) {
        for (const auto& root : options_.roots) walk_.addRoot(root);
        if (!options_.mountTable.empty()) {
            mountFd_ = ::open(options_.mountTable.c_str(), O_RDONLY | O_CLOEXEC);
            mounts_ = pasteableMountPoints(readWhole(options_.mountTable));
            for (const auto& point : mounts_) walk_.addRoot(point);
        }
        if (!options_.placeholder.empty()) watchPlaceholder();
    }
    ~InotifyFolderWatch() override {
        ::close(fd_);
        ::close(wake_);
        if (readFd_ >= 0) ::close(readFd_);
        if (mountFd_ >= 0) ::close(mountFd_);
    }

    void stop() override {
        stopping_.store(true);
        const uint64_t one = 1;
        if (::write(wake_, &one, sizeof one) < 0) plat::log("folder watch: wake failed");
    }

    std::vector<std::string> nextBatch() override {
        for (;;) {
            if (stopping_.load()) return {};
            int timeout = walk_.done() ? -1 : 0;
            if (due_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due_ - std::chrono::steady_clock::now());
                // Folders made in this batch's time are walked (and so in it) before it goes.
                if (left.count() <= 0 && !walk_.freshPending()) return finishBatch();
                if (timeout < 0) timeout = int(std::max<int64_t>(left.count(), 0));
            }
            pollfd fds[4] = {{wake_, POLLIN, 0}, {fd_, POLLIN, 0}, {readFd_, POLLIN, 0}, {mountFd_, POLLPRI, 0}};
            if (::poll(fds, 4, timeout) < 0) {
                if (errno == EINTR) continue;
                return {};
            }
            if (fds[0].revents) return {};
            if (fds[3].revents & (POLLPRI | POLLERR)) followMounts();
            if (fds[1].revents & POLLIN) readFolderEvents();
            if (fds[2].revents & POLLIN) readPlaceholderEvents();
            walkSlice();
        }
    }

private:
    void watchPlaceholder() {
        readFd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (readFd_ < 0 || ::inotify_add_watch(readFd_, options_.placeholder.parent_path().c_str(), kReadMask) < 0)
            plat::logf("folder watch: the reads of %s are not watched", options_.placeholder.c_str());
    }

    void addToBatch(const std::string& folder) {
        if (inBatch_.insert(folder).second) batch_.push_back(folder);
        if (!due_) due_ = std::chrono::steady_clock::now() + options_.latency;
    }

    template <class Handle>
    void readEvents(int fd, Handle handle) {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                handle(*e);
            }
        }
    }

    void readFolderEvents() {
        readEvents(fd_, [this](const inotify_event& e) {
            if (e.mask & IN_Q_OVERFLOW) {
                // Lost events cannot be named; a paste among them is found through its read.
                plat::log("folder watch: too many changes at once, some were not seen");
                return;
            }
            auto it = folders_.find(e.wd);
            if (it == folders_.end()) return;
            if (e.mask & IN_IGNORED) {
                folders_.erase(it);
                return;
            }
            // A folder made or moved in: walked (and watched) before the batch goes, with what
            // was written into it before its watch existed.
            if ((e.mask & IN_ISDIR) && (e.mask & (IN_CREATE | IN_MOVED_TO)) && e.len) walk_.addFresh(it->second / e.name);
            addToBatch(it->second.string());
        });
    }

    void readPlaceholderEvents() {
        const std::string name = options_.placeholder.filename().string();
        readEvents(readFd_, [&](const inotify_event& e) {
            if (!e.len || name != e.name || (e.mask & IN_ISDIR)) return;
            // A copy made of it is no younger than its opening (at most a batch before a read
            // whose opening went unseen).
            if (!readSince_)
                readSince_ = std::chrono::system_clock::now() - kCopyClockSlack - ((e.mask & IN_OPEN) ? 0ms : options_.latency);
            if (e.mask & (IN_ACCESS | IN_CLOSE_NOWRITE)) {
                placeholderRead_ = true;
                if (!due_) due_ = std::chrono::steady_clock::now() + options_.latency;
            }
        });
    }

    void followMounts() {
        auto now = pasteableMountPoints(readWhole(options_.mountTable));
        for (const auto& point : now) {
            if (std::find(mounts_.begin(), mounts_.end(), point) != mounts_.end()) continue;
            // A volume just mounted (a USB stick) goes ahead of the trees still waiting.
            if (capReached_) {
                plat::logf("folder watch: %s mounted, without watches: a paste there is found through its read", point.c_str());
            } else {
                plat::logf("folder watch: %s mounted, walked", point.c_str());
                walk_.addRoot(point, true);
            }
        }
        mounts_ = std::move(now);
    }

    void walkSlice() {
        // Counted on the watch's thread: reading every process's descriptors takes a moment.
        if (!budget_) budget_ = options_.maxWatches ? options_.maxWatches : folderWatchBudget(systemWatchLimit(), inotifyWatchesInUse());
        for (int i = 0; i < kWalkSlice && !walk_.done(); ++i) {
            walk_.step([this](const FolderWalk::Folder& f) {
                if (f.fresh) addToBatch(f.path.string());
                if (capReached_ || ::faccessat(AT_FDCWD, f.path.c_str(), W_OK, AT_EACCESS) != 0) return;
                if (folders_.size() >= *budget_) return reachCap();
                // A root may be named through a link; below it, a link is never followed.
                const int wd = ::inotify_add_watch(fd_, f.path.c_str(), kMask | (f.root ? 0 : IN_DONT_FOLLOW));
                if (wd >= 0)
                    folders_[wd] = f.path;
                else if (errno == ENOSPC)
                    budget_ = folders_.size();
                if (folders_.size() >= *budget_) reachCap();
            });
            // The rest would take no watch: only the folders made from now on are still
            // visited, for the batch.
            if (capReached_) walk_.dropRoots();
        }
        if (walk_.done() && !walked_) {
            walked_ = true;
            plat::logf("folder watch: every folder walked, %zu watched", folders_.size());
        }
    }

    void reachCap() {
        if (capReached_) return;
        capReached_ = true;
        plat::logf("folder watch: %zu folders watched, a paste elsewhere is found through its read", folders_.size());
    }

    std::vector<std::string> finishBatch() {
        if (placeholderRead_) {
            offered_ = options_.placeholderContent ? options_.placeholderContent() : std::string();
            struct stat own {};
            ownFolder_.reset();
            if (::stat(options_.placeholder.parent_path().c_str(), &own) == 0) ownFolder_ = own;
        }
        if (placeholderRead_ && !batchHoldsCopy()) {
            if (auto folder = searchCopy()) addToBatch(*folder);
        }
        std::vector<std::string> batch = std::move(batch_);
        batch_.clear();
        inBatch_.clear();
        due_.reset();
        placeholderRead_ = false;
        readSince_.reset();
        return batch;
    }

    // Ours: a whole copy of the placeholder made since the read began; Pending: one still being
    // written; else Missing (none, an older one) or Foreign (another program's file of the name).
    DummyMatch copyIn(int folderFd, const std::string& name) const {
        struct stat st {};
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return DummyMatch::Missing;
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
        if (readSince_ && changed < *readSince_) return DummyMatch::Missing;
        if (!options_.placeholderContent) return DummyMatch::Ours;
        return matchDummyAt(folderFd, name, offered_);
    }
    static bool isCopy(DummyMatch match) { return match == DummyMatch::Ours || match == DummyMatch::Pending; }

    // The placeholder's own folder holds the original, never a copy; its content is never read
    // here (a read of it is what starts a search).
    bool isPlaceholderFolder(const struct stat& folder) const {
        return ownFolder_ && folder.st_dev == ownFolder_->st_dev && folder.st_ino == ownFolder_->st_ino;
    }

    bool batchHoldsCopy() const {
        const std::string name = options_.placeholder.filename().string();
        for (const auto& folder : batch_) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st {};
            const bool held = ::fstat(fd, &st) == 0 && !isPlaceholderFolder(st) && isCopy(copyIn(fd, name));
            ::close(fd);
            if (held) return true;
        }
        return false;
    }

    // Every tree, the home folder first, until a fresh copy turns up outside the placeholder's
    // own folder. Runs on the watch's thread; stop() ends it.
    std::optional<std::string> searchCopy() {
        const std::string name = options_.placeholder.filename().string();
        FolderWalk search;
        for (const auto& root : options_.roots) search.addRoot(root);
        for (const auto& point : mounts_) search.addRoot(point);
        // A whole copy ends the search; one still being written (or another program's empty
        // file of the name) is kept in case no whole one turns up.
        std::optional<std::string> found, partial;
        size_t visited = 0;
        while (!found && !stopping_.load() && search.step([&](const FolderWalk::Folder& f) {
            ++visited;
            if (isPlaceholderFolder(f.status)) return;
            const DummyMatch match = copyIn(f.fd, name);
            if (match == DummyMatch::Ours) found = f.path.string();
            if (match == DummyMatch::Pending && !partial) partial = f.path.string();
        })) {
        }
        if (!found) found = partial;
        if (found)
            plat::logf("folder watch: the placeholder was copied to %s, a folder without a watch", found->c_str());
        else
            plat::logf("folder watch: the placeholder was read, no copy of it found in %zu folders", visited);
        return found;
    }

    int fd_;
    int wake_;
    int readFd_ = -1;
    int mountFd_ = -1;
    InotifyWatchOptions options_;
    std::optional<size_t> budget_;  // how many watches to take at most, counted at the first walk
    bool capReached_ = false;
    bool walked_ = false;  // the first walk of the roots and volumes has ended
    std::atomic<bool> stopping_{false};
    FolderWalk walk_;
    std::vector<fs::path> mounts_;  // the pasteable volumes, "/" last
    std::unordered_map<int, fs::path> folders_;

    std::vector<std::string> batch_;
    std::unordered_set<std::string> inBatch_;
    std::optional<std::chrono::steady_clock::time_point> due_;
    bool placeholderRead_ = false;
    std::optional<std::chrono::system_clock::time_point> readSince_;
    std::string offered_;  // the placeholder's content when the batch with its read ended
    std::optional<struct stat> ownFolder_;  // the placeholder's folder then
};

}  // namespace

std::unique_ptr<FolderWatch> makeInotifyFolderWatch(InotifyWatchOptions options) {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return nullptr;
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<InotifyFolderWatch>(fd, wake, std::move(options));
}

}  // namespace pw
