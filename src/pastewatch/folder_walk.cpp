/*
 * Walks folder trees from one queue: each step takes the front folder, shows it to the visitor and
 * queues its subfolders. Fresh folders stay in a block at the front, which lets freshPending look
 * at the first entry alone. Roots are remembered by device and inode, so a root named twice, or
 * through a link, is still recognized.
 */
#include "pastewatch/folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace pw::detail {

namespace fs = std::filesystem;

bool FolderWalk::isRoot(const struct stat& st) const {
    return std::find(roots_.begin(), roots_.end(), std::pair{st.st_dev, st.st_ino}) != roots_.end();
}

void FolderWalk::addRoot(const fs::path& root, bool first) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || isRoot(st)) return;
    roots_.emplace_back(st.st_dev, st.st_ino);
    Pending p{root, false, true};
    if (first) {
        // Behind the fresh folders, which stay first.
        auto at = std::find_if(pending_.begin(), pending_.end(), [](const Pending& q) { return !q.fresh; });
        pending_.insert(at, std::move(p));
    } else {
        pending_.push_back(std::move(p));
    }
}

void FolderWalk::addFresh(const fs::path& folder) { pending_.push_front({folder, true}); }

void FolderWalk::dropRoots() {
    std::erase_if(pending_, [](const Pending& p) { return !p.fresh; });
}

bool FolderWalk::step(const Visit& visit) {
    if (pending_.empty()) return false;
    const Pending p = std::move(pending_.front());
    pending_.pop_front();
    // If a queued folder was replaced by a link before its turn, O_NOFOLLOW makes the open fail. A
    // folder that cannot be opened is skipped, and true keeps the walk going.
    const int fd = ::open(p.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (p.root ? 0 : O_NOFOLLOW));
    if (fd < 0) return true;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return true;
    }
    // The visit comes before the listing: a watch added in it reports subfolders made later, and
    // the listing finds the earlier ones.
    visit({p.path, fd, st, p.fresh, p.root});
    // On success the stream owns fd and closedir closes it; on failure it must be closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return true;
    }
    std::vector<fs::path> below;
    while (const dirent* e = ::readdir(dir)) {
        // Some file systems give no type; the status below decides for those.
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        // Status without following or mounting: a mount point shows another device (an
        // automount point its own), and is left to its own root.
        struct stat child {};
        if (::fstatat(::dirfd(dir), e->d_name, &child, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) continue;
        if (!S_ISDIR(child.st_mode) || child.st_dev != st.st_dev || isRoot(child)) continue;
        below.push_back(p.path / e->d_name);
    }
    ::closedir(dir);
    if (p.fresh) {
        // Fresh trees go depth first ahead of the rest, still in their listed order.
        for (auto it = below.rbegin(); it != below.rend(); ++it) pending_.push_front({std::move(*it), true});
    } else {
        for (auto& b : below) pending_.push_back({std::move(b), false});
    }
    return true;
}

}  // namespace pw::detail
