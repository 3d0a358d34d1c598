#pragma once
// One open file of the engine (archive, source or extraction target): positioned reads and
// writes with pread/pwrite, so no shared file position can be left somewhere unexpected.
// Failures carry Windows error numbers (ENOSPC -> 112) as the engine reports them.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/core/result.hpp"

namespace packvault {

class ArchiveFile {
public:
    ArchiveFile() = default;
    explicit ArchiveFile(int fd) : fd_(fd) {}
    ArchiveFile(ArchiveFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ArchiveFile& operator=(ArchiveFile&& other) noexcept;
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;
    ~ArchiveFile();

    // open(2) with O_CLOEXEC added; the error carries the mapped errno.
    static plat::Result<ArchiveFile> open(const std::filesystem::path& path, int flags, unsigned mode = 0600);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Reads until `size` bytes or the end of the file; returns the count read.
    plat::Result<size_t> readAt(uint64_t offset, void* data, size_t size) const;
    plat::Result<void> writeAt(uint64_t offset, std::span<const uint8_t> bytes);
    // The same in 64 KiB writes, faster for large spans (for the files extraction writes).
    plat::Result<void> writePiecesAt(uint64_t offset, std::span<const uint8_t> bytes);
    plat::Result<uint64_t> size() const;
    plat::Result<void> truncate(uint64_t size);
    // Closes; returns 0 or the mapped errno. Closing a closed file is 0.
    int close();

private:
    int fd_ = -1;
};

// Reads records out of one entry's extent [position, end) of a file or of bytes in memory.
// A read reaching past the end of the extent reads nothing and gives -5 (end of file).
class ExtentReader {
public:
    ExtentReader(const ArchiveFile& file, uint64_t position, uint64_t end)
        : file_(&file), position_(position), end_(end) {}
    explicit ExtentReader(std::span<const uint8_t> bytes) : bytes_(bytes), end_(bytes.size()) {}

    int read(void* data, size_t size);
    int read(std::vector<uint8_t>& out, size_t size);
    uint64_t position() const { return position_; }
    uint64_t remaining() const { return end_ - position_; }

private:
    const ArchiveFile* file_ = nullptr;
    std::span<const uint8_t> bytes_;
    uint64_t position_ = 0;
    uint64_t end_ = 0;
};

plat::Error osError(int err, const char* what);

}  // namespace packvault
