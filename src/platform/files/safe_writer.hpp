#pragma once
// Writes one file the peer sends (or that is fetched from the peer) so that nothing ever
// appears under its final name until it is complete, and nothing planted at that name is
// followed or silently replaced.
//
// The data goes to a new temporary sibling ".<name>.tmp<random>" (O_CREAT|O_EXCL|O_NOFOLLOW,
// mode 0600), written at any 64-bit offset in any order; commit gives it its final mode and
// renames it into place; abort (or destruction before commit) unlinks the temporary, and
// only while it is still the file this writer created.
//
// Commit refuses, leaving the final name untouched:
//   - a folder at the final name, or a symbolic link unless the caller allows replacing links
//     (5; 183 when replacing was not allowed); a replaced link is itself replaced, never followed,
//   - an existing file when the caller did not allow replacing (183, decided atomically),
//   - an existing file this process may not write, even when replacing (5),
//   - a temporary whose name no longer holds this writer's own file (5).
// A failed commit also removes the temporary. Errors carry peer numbers: a full disk or
// quota is 112.
//
// Not thread-safe: one writer is used by one thread at a time. A process that dies mid-write
// leaves its hidden ".<name>.tmp<12 hex digits>" behind; nothing else is ever left.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <sys/types.h>

#include "platform/core/result.hpp"
#include "platform/files/unique_fd.hpp"

namespace plat::files {

class SessionRecord;

// Writes all `size` bytes of `data` at `offset` of `fd`; errors carry the errno in `code`.
// Replaceable so tests can make the disk fill up at a chosen write.
using WriteAtFunction = std::function<Result<void>(int fd, uint64_t offset, const void* data, size_t size)>;

// The real one: positions the descriptor and writes everything (plat::writeAll).
Result<void> writeAtOffset(int fd, uint64_t offset, const void* data, size_t size);

struct SafeWriteOptions {
    mode_t finalMode = 0644;
    bool replaceExisting = false;
    bool replaceSymbolicLink = false;  // with replaceExisting: a link at the final name is replaced too
    // fsync before the rename, so the content is on disk when the name appears. Costs a disk
    // round trip per file; a caller moving many small files may trade it for speed.
    bool syncOnCommit = true;
    SessionRecord* record = nullptr;   // the committed file is added to it
    WriteAtFunction writeAt = {};      // empty: writeAtOffset
};

class SafeFileWriter {
public:
    // Creates the temporary beside `finalPath`. Fails early with 183 when something exists at
    // the final name and replacing is not allowed, and with the folder's own error when the
    // temporary cannot be made (3 when the folder is missing, 5 when it is not writable).
    static Result<SafeFileWriter> create(const std::filesystem::path& finalPath, SafeWriteOptions options = {});

    SafeFileWriter(SafeFileWriter&&) noexcept;
    SafeFileWriter& operator=(SafeFileWriter&&) noexcept;
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;
    ~SafeFileWriter();  // aborts when neither committed nor aborted

    // Writes `size` bytes at `offset`; a gap before it stays a hole. Offsets up to 2^63-1.
    Result<void> write(uint64_t offset, const void* data, size_t size);
    // Sets the exact length (cuts or extends with zeros).
    Result<void> resize(uint64_t length);

    Result<void> commit();
    void abort();

    bool open() const { return fd_.valid(); }
    const std::filesystem::path& finalPath() const { return finalPath_; }
    const std::filesystem::path& tempPath() const { return tempPath_; }

private:
    SafeFileWriter() = default;
    Result<void> checkFinalName() const;

    std::filesystem::path finalPath_;
    std::filesystem::path tempPath_;
    SafeWriteOptions options_;
    UniqueFd fd_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// Puts a symbolic link to `target` at `at`: made under a new hidden sibling name and renamed
// into place, so `at` never holds a half-made item. With `replaceFile`, a regular file at `at`
// is replaced (anything else there is refused with 5); without it anything at `at` gives 183.
Result<void> placeSymbolicLink(const std::filesystem::path& at, const std::string& target, bool replaceFile);

}  // namespace plat::files
