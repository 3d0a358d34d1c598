#pragma once
// What a full walk of an archive found, kept between the calls of one engine, so that adding,
// replacing (add, then delete the old entry) and extracting file after file does not walk
// every entry again for each one; the engine's own adds and deletes keep it up to date.
// The memo stands only for the very file it was taken from, unchanged since: same device,
// inode, size, modification time, entry count and deleted bytes (file times are coarse: a
// delete by another writer within the same tick still changes the deleted bytes); anything
// else walks anew.

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "archive/engine/archive_session.hpp"

namespace packvault {

class WalkMemo {
public:
    // The live entries of each name in archive order; the first is the one found.
    using LiveNames = std::unordered_map<std::string, std::vector<EntryLocation>>;

    // Counts `entry` in `live` when it is not deleted.
    static void count(LiveNames& live, const EntryLocation& entry) {
        if (entry.header.deleted != 0) return;
        live[entry.header.name].push_back(entry);
    }

    // `fd`: the archive open now; `header`: its header as read or written.
    bool matches(int fd, const format::ArchiveHeader& header) const {
        struct stat st {};
        return valid_ && ::fstat(fd, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_ &&
               uint64_t(st.st_size) == size_ && st.st_mtim.tv_sec == mtime_.tv_sec &&
               st.st_mtim.tv_nsec == mtime_.tv_nsec && header.entryCount == entryCount_ &&
               header.deletedBytes == deletedBytes_;
    }
    // A full walk of the archive as it is now: the position after its last counted entry
    // and the live entries by name.
    void take(int fd, const format::ArchiveHeader& header, uint64_t end, LiveNames live) {
        live_ = std::move(live);
        end_ = end;
        valid_ = stamp(fd, header);
    }
    // This engine's own add of `entry`, the archive now ending at `end`.
    void added(int fd, const format::ArchiveHeader& header, const EntryLocation& entry, uint64_t end) {
        if (!valid_) return;
        count(live_, entry);
        end_ = end;
        valid_ = stamp(fd, header);
    }
    // This engine's own delete of the first live entry named `name`; the header rewritten.
    void deleted(int fd, const format::ArchiveHeader& header, std::string_view name) {
        if (!valid_) return;
        const auto found = live_.find(std::string(name));
        if (found != live_.end()) {
            found->second.erase(found->second.begin());
            if (found->second.empty()) live_.erase(found);
        }
        valid_ = stamp(fd, header);
    }
    void forget() {
        valid_ = false;
        live_.clear();
    }
    uint64_t end() const { return end_; }
    // The first live entry named `name`, or null.
    const EntryLocation* firstLive(std::string_view name) const {
        const auto found = live_.find(std::string(name));
        return found == live_.end() ? nullptr : &found->second.front();
    }
    const LiveNames& live() const { return live_; }

private:
    bool stamp(int fd, const format::ArchiveHeader& header) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return false;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        size_ = uint64_t(st.st_size);
        mtime_ = st.st_mtim;
        entryCount_ = header.entryCount;
        deletedBytes_ = header.deletedBytes;
        return true;
    }

    bool valid_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    uint64_t size_ = 0;
    struct timespec mtime_ {};
    uint32_t entryCount_ = 0;
    uint64_t deletedBytes_ = 0;
    uint64_t end_ = 0;
    LiveNames live_;
};

}  // namespace packvault
