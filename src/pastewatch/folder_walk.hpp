#pragma once
// A breadth-first walk of folder trees, one folder per step, so that the folder watch can
// interleave it with its events and a search can stop as soon as it finds what it looks for.
// It never follows a link, never triggers an automount and never leaves the volume a root
// lies on: another volume is walked only as a root of its own. Memory is the queue of folders
// seen and not yet visited.

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

namespace pw::detail {

class FolderWalk {
public:
    struct Folder {
        const std::filesystem::path& path;
        int fd;  // open on the folder while the visit runs
        const struct stat& status;
        bool fresh;  // made while the walk ran (see addFresh)
        bool root;   // a root as named (perhaps through a link)
    };
    using Visit = std::function<void(const Folder&)>;

    // A tree to walk (links to it followed), once however often it is named; `first` puts it
    // before the trees still waiting. The walks of other roots never enter it.
    void addRoot(const std::filesystem::path& root, bool first = false);
    // A folder just made in a walked tree: it and everything below it are visited before
    // anything else, and visited as fresh.
    void addFresh(const std::filesystem::path& folder);
    // Forgets the folders of the roots not yet visited (the fresh ones stay).
    void dropRoots();

    bool done() const { return pending_.empty(); }
    bool freshPending() const { return !pending_.empty() && pending_.front().fresh; }
    // Visits the next folder (the visit sees it open), then queues its subfolders.
    // False when nothing was left.
    bool step(const Visit& visit);

private:
    struct Pending {
        std::filesystem::path path;
        bool fresh;
        bool root = false;  // named by the caller: a link to it is followed
    };
    bool isRoot(const struct stat& st) const;

    std::deque<Pending> pending_;
    std::vector<std::pair<dev_t, ino_t>> roots_;
};

}  // namespace pw::detail
