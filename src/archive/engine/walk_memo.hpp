#pragma once
// What a full walk of an archive found, kept between the calls of one engine, so that adding
// file after file to a growing archive (a tree operation), or extracting its files batch
// after batch, does not walk every entry again for each one. The memo stands only for the very file it was taken from, unchanged since:
// same device, inode, size, modification time and entry count; anything else walks anew.

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

#include "archive/engine/archive_session.hpp"

namespace packvault {

class WalkMemo {
public:
    struct Live {
        uint32_t count = 0;
        EntryLocation first;  // the first live entry of the name: the one extracted
    };
    using LiveNames = std::unordered_map<std::string, Live>;

    // Counts `entry` in `live` when it is not deleted.
    static void count(LiveNames& live, const EntryLocation& entry) {
        if (entry.header.deleted != 0) return;
        Live& slot = live[entry.header.name];
        if (slot.count++ == 0) slot.first = entry;
    }

    // `fd`: the archive open now; `entryCount`: its header's count.
    bool matches(int fd, uint32_t entryCount) const {
        struct stat st {};
        return valid_ && ::fstat(fd, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_ &&
               uint64_t(st.st_size) == size_ && st.st_mtim.tv_sec == mtime_.tv_sec &&
               st.st_mtim.tv_nsec == mtime_.tv_nsec && entryCount == entryCount_;
    }
    // A full walk of the archive as it is now: the position after its last counted entry
    // and the live entries by name.
    void take(int fd, uint32_t entryCount, uint64_t end, LiveNames live) {
        live_ = std::move(live);
        end_ = end;
        valid_ = stamp(fd, entryCount);
    }
    // This engine's own add of `entry`, the archive now ending at `end`.
    void added(int fd, uint32_t entryCount, const EntryLocation& entry, uint64_t end) {
        if (!valid_) return;
        count(live_, entry);
        end_ = end;
        valid_ = stamp(fd, entryCount);
    }
    void forget() {
        valid_ = false;
        live_.clear();
    }
    uint64_t end() const { return end_; }
    bool hasLive(std::string_view name) const { return live_.find(std::string(name)) != live_.end(); }
    const LiveNames& live() const { return live_; }

private:
    bool stamp(int fd, uint32_t entryCount) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return false;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        size_ = uint64_t(st.st_size);
        mtime_ = st.st_mtim;
        entryCount_ = entryCount;
        return true;
    }

    bool valid_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    uint64_t size_ = 0;
    struct timespec mtime_ {};
    uint32_t entryCount_ = 0;
    uint64_t end_ = 0;
    LiveNames live_;
};

}  // namespace packvault
