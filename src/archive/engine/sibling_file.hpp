#pragma once
// A rebuilt archive written beside the original and renamed over it once complete, so a
// crash or a full disk leaves either the old file or the new one, never a half-moved mix.

#include <filesystem>
#include <span>
#include <vector>

#include "archive/engine/archive_file.hpp"

namespace packvault {

// The copy buffer of compaction, repair and the marker search: 5 MiB, or 2 MiB when that
// cannot be had.
inline constexpr size_t kCopyBufferSize = 5u << 20;
inline constexpr size_t kSmallCopyBufferSize = 2u << 20;

// Sizes `buffer` for pieces of the copy buffer's size but at most `need` bytes, followed by
// `extra` bytes; returns the piece size, 0 when no buffer could be had.
size_t sizeCopyBuffer(std::vector<uint8_t>& buffer, uint64_t need, size_t extra = 0);

class SiblingFile {
public:
    explicit SiblingFile(std::filesystem::path target) : target_(std::move(target)) {}
    ~SiblingFile();
    SiblingFile(const SiblingFile&) = delete;
    SiblingFile& operator=(const SiblingFile&) = delete;

    int open();
    int append(std::span<const uint8_t> bytes);
    // Copies [start, end) of `from` in pieces of the copy buffer (5 MiB, 2 MiB when that
    // cannot be had). -5 when `from` ends early.
    int copyFrom(const ArchiveFile& from, uint64_t start, uint64_t end);
    // Flushes, gives the file `mode`, and renames it over the target.
    int commit(unsigned mode);

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    ArchiveFile file_;
    uint64_t size_ = 0;
    std::vector<uint8_t> buffer_;
    bool committed_ = false;
};

}  // namespace packvault
