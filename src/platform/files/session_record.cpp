/*
 * Holds a locked list of created paths, each with the identity it had when added, and deletes them
 * again on request. Adding examines the path on disk first and takes the lock only to change the
 * list. Rollback takes the whole list in one step and works on its own copy, so file system calls
 * are made without the lock.
 */
#include "platform/files/session_record.hpp"

#include <algorithm>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/unique_fd.hpp"

namespace plat::files {

namespace {
// The inode's generation, 0 where the file system has none (both sides then compare equal).
uint32_t generationOf(const std::filesystem::path& path, bool folder) {
    // A link or an unreadable item fails to open and yields 0. If the open works at only one of
    // the two times, a nonzero generation no longer matches and rollback leaves the item.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
    int generation = 0;
    if (!fd.valid() || ::ioctl(fd.get(), FS_IOC_GETVERSION, &generation) != 0) return 0;
    return static_cast<uint32_t>(generation);
}
}  // namespace

void SessionRecord::addFile(const std::filesystem::path& file) { add(file, false); }
void SessionRecord::addFolder(const std::filesystem::path& folder) { add(folder, true); }

void SessionRecord::add(const std::filesystem::path& path, bool folder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    // Only folder against non-folder is tested, so addFile also accepts a symbolic link; rollback
    // then unlinks the link itself.
    if (folder != S_ISDIR(st.st_mode)) return;
    Item item{path, st.st_dev, st.st_ino, generationOf(path, folder), folder};
    std::lock_guard guard(mutex_);
    auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.path == path; });
    // A path has one entry at most; the new identity must replace the old, or rollback would take
    // the newer file for a stranger's.
    if (it != items_.end()) *it = std::move(item);
    else items_.push_back(std::move(item));
}

void SessionRecord::keep(const std::filesystem::path& item) {
    std::lock_guard guard(mutex_);
    std::erase_if(items_, [&](const Item& i) { return i.path == item; });
}

bool SessionRecord::contains(const std::filesystem::path& item) const {
    std::lock_guard guard(mutex_);
    return std::any_of(items_.begin(), items_.end(), [&](const Item& i) { return i.path == item; });
}

size_t SessionRecord::size() const {
    std::lock_guard guard(mutex_);
    return items_.size();
}

size_t SessionRecord::rollback() {
    std::vector<Item> items;
    {
        std::lock_guard guard(mutex_);
        // Items added from here on land in the emptied list and wait for the next rollback.
        items.swap(items_);
    }
    // Files before folders; longer paths (deeper folders) before their parents.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.folder != b.folder) return !a.folder;
        // A child's path is longer than its parent's: "/a/b" (4 bytes) goes before "/a" (2), which
        // is then empty for rmdir.
        return a.path.native().size() > b.path.native().size();
    });
    size_t left = 0;
    for (const auto& item : items) {
        struct stat st {};
        if (::lstat(item.path.c_str(), &st) != 0) continue;  // already gone
        if (st.st_dev != item.dev || st.st_ino != item.ino || generationOf(item.path, item.folder) != item.generation) {
            ++left;
            continue;
        }
        if ((item.folder ? ::rmdir(item.path.c_str()) : ::unlink(item.path.c_str())) != 0) ++left;
    }
    return left;
}

}  // namespace plat::files
