#pragma once
// What one transfer session created on this computer, so that an abort, a stop or a lost
// link removes exactly that and never a file or folder that was there before.
//
// Each item is remembered with its identity (device, inode and, where the file system keeps
// one, the inode's generation, since a freed inode number comes back at once) when recorded;
// rollback removes an item only while the same object is still under that name, so a file
// someone else put there since stays. Folders are removed last, deepest first, and only
// when empty. Thread-safe: the receive thread records while another thread may roll back.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace plat::files {

class SessionRecord {
public:
    // Remember an item this session has just made. Items that cannot be examined are not
    // recorded (there is nothing of ours to remove). Recording the same path again updates it.
    void addFile(const std::filesystem::path& file);
    void addFolder(const std::filesystem::path& folder);

    // The item is finished and must survive a rollback (for example a completed file).
    void keep(const std::filesystem::path& item);

    bool contains(const std::filesystem::path& item) const;
    size_t size() const;

    // Removes what was recorded (files first, then folders deepest first) and forgets it.
    // Answers how many recorded items had to be left in place (changed since, or a folder
    // that is not empty).
    size_t rollback();

private:
    struct Item {
        std::filesystem::path path;
        dev_t dev = 0;
        ino_t ino = 0;
        uint32_t generation = 0;
        bool folder = false;
    };
    void add(const std::filesystem::path& path, bool folder);

    mutable std::mutex mutex_;
    std::vector<Item> items_;
};

}  // namespace plat::files
