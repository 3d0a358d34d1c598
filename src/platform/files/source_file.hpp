#pragma once
// A local file being sent to the peer. It is opened once, without following a symbolic link
// and without blocking on a FIFO or device, and must be a regular file; its size is taken at
// open, and every read must find the bytes that size promised. A file that shrinks or grows
// while it is sent is a read error (6), never a wrong or oversized copy.
//
// Links are sent as their target text (readSymbolicLink, folder_ops.hpp), not through this.
// Reads may come from several threads (pread); the object itself is not shared while moved.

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

    // 6 when the file's length is no longer the one it had at open.
    Result<void> checkUnchanged() const;

private:
    SourceFile() = default;
    std::filesystem::path path_;
    UniqueFd fd_;
    uint64_t size_ = 0;
};

}  // namespace plat::files
