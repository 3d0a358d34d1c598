// The folder watch on inotify: every folder under the roots gets a watch (up to a cap, logged
// once when reached); new folders are added as they appear. Changes are gathered for one
// latency period after the first, then handed over as one batch of folder paths.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>

#include "pastewatch/paste_watch.hpp"
#include "platform/core/log.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

class InotifyFolderWatch final : public FolderWatch {
public:
    InotifyFolderWatch(int fd, int wake, InotifyWatchOptions options) : fd_(fd), wake_(wake), options_(std::move(options)) {
        for (const auto& root : options_.roots) addTree(root);
    }
    ~InotifyFolderWatch() override {
        ::close(fd_);
        ::close(wake_);
    }

    void stop() override {
        const uint64_t one = 1;
        if (::write(wake_, &one, sizeof one) < 0) plat::log("folder watch: wake failed");
    }

    std::vector<std::string> nextBatch() override {
        std::vector<std::string> batch;
        std::optional<std::chrono::steady_clock::time_point> due;
        for (;;) {
            int timeout = -1;
            if (due) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
                if (left.count() <= 0) return batch;
                timeout = int(left.count());
            }
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, timeout) < 0) {
                if (errno == EINTR) continue;
                return {};
            }
            if (fds[1].revents) return {};
            if (!(fds[0].revents & POLLIN)) continue;
            alignas(inotify_event) char buffer[16384];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) continue;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                auto it = folders_.find(e->wd);
                if (it == folders_.end()) continue;
                const fs::path folder = it->second;
                if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO)) && e->len) {
                    // What was written into the new folder before its watch existed counts too.
                    addTree(folder / e->name);
                    const std::string added = (folder / e->name).string();
                    if (std::find(batch.begin(), batch.end(), added) == batch.end()) batch.push_back(added);
                }
                if (e->mask & IN_IGNORED) {
                    folders_.erase(it);
                    continue;
                }
                if (std::find(batch.begin(), batch.end(), folder.string()) == batch.end()) batch.push_back(folder.string());
                if (!due) due = std::chrono::steady_clock::now() + options_.latency;
            }
        }
    }

private:
    void addTree(const fs::path& root) {
        addOne(root);
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) addOne(it->path());
        }
    }
    void addOne(const fs::path& folder) {
        if (folders_.size() >= options_.maxWatches) {
            if (!capLogged_) plat::logf("folder watch: %zu folders watched, the others are not", folders_.size());
            capLogged_ = true;
            return;
        }
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask | IN_DONT_FOLLOW);
        if (wd >= 0) folders_[wd] = folder;
    }

    int fd_;
    int wake_;
    InotifyWatchOptions options_;
    std::unordered_map<int, fs::path> folders_;
    bool capLogged_ = false;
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
