#pragma once
// A rebuilt archive written beside the original and renamed over it once complete, so a
// crash or a full disk leaves either the old file or the new one, never a half-moved mix.

#include <filesystem>
#include <span>
#include <vector>

#include "archive/engine/archive_file.hpp"

namespace packvault {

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
