#pragma once
// A local file being sent to the peer. It is opened once, without following a symbolic link
// and without blocking on a FIFO or device, and must be a regular file; its size is taken at
// open, and every read must find the bytes that size promised. A file that shrinks or grows
// while it is sent is a read error (6), never a wrong or oversized copy; so is one rewritten
// in place or replaced under its name, which checkUnchanged tells before the last chunk leaves.
//
// Links are sent as their target text (readSymbolicLink, folder_ops.hpp), not through this.
// Reads may come from several threads (pread); the object itself is not shared while moved.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/core/result.hpp"
#include "platform/files/unique_fd.hpp"

namespace plat::files {

class SourceFile {
public:
    // 2 or 3 when missing, 5 when refused; 6 for a link or anything but a regular file.
    static Result<SourceFile> open(const std::filesystem::path& path);

    uint64_t size() const { return size_; }
    int fd() const { return fd_.get(); }

    // Exactly `length` bytes at `offset`; offset + length must not pass size(). 6 when the
    // file has fewer bytes there now.
    Result<void> readAt(uint64_t offset, void* buffer, size_t length) const;

    // 6 when the file is no longer the one opened as it was then: another length, modification
    // or change time, or its name now holding another file (device and inode). Senders ask
    // after reading the last chunk and before sending it, so that a changed source never
    // completes a copy at the other end.
    Result<void> checkUnchanged() const;

private:
    struct Stamp {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modifiedSec = 0, modifiedNsec = 0, changedSec = 0, changedNsec = 0;
        static Stamp of(const struct stat& st);
        bool operator==(const Stamp&) const = default;
    };
    SourceFile() = default;
    std::filesystem::path path_;
    UniqueFd fd_;
    uint64_t size_ = 0;
    Stamp opened_;
};

}  // namespace plat::files
