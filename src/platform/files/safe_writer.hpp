#pragma once
// Writes one file the peer sends (or that is fetched from the peer) so that nothing ever
// appears under its final name until it is complete, and nothing planted at that name is
// followed or silently replaced.
//
// The data goes to an unnamed file in the destination's folder (O_TMPFILE, mode 0600) where
// the file system has them, else to a new temporary sibling ".<name>.tmp<random>"
// (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600); either is written at any 64-bit offset in any
// order. Commit gives it its final mode and puts it in place: an unnamed file is linked under
// its final name (when nothing may be replaced) or under a new temporary name that is then
// renamed over the final name; a named temporary is renamed. Abort (or destruction before
// commit) drops an unnamed file by closing it, and unlinks a named temporary only while it is
// still the file this writer created.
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
// leaves nothing behind when the data were in an unnamed file; with a named temporary it
// leaves its hidden ".<name>.tmp<12 hex digits>", which the next writer into that folder
// given a StaleTemporarySweep removes (stale_temporaries.hpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <sys/types.h>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/files/unique_fd.hpp"

namespace plat::files {

class SessionRecord;
class StaleTemporarySweep;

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
    // Keep the data in an unnamed file until commit where the file system allows it. Off,
    // every writer takes the named temporary (tests of that path on any file system).
    bool unnamedTemporary = true;
    // Removes what crashed writers left in the destination's folder, once per folder.
    StaleTemporarySweep* sweep = nullptr;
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

    // Flushes the data (unless the options say not to) and puts the file in place.
    Result<void> commit();
    void abort();

    bool open() const { return fd_.valid(); }
    // The data are in an unnamed file: nothing of this writer is in the folder before commit.
    bool unnamed() const { return open() && tempPath_.empty(); }
    const std::filesystem::path& finalPath() const { return finalPath_; }
    // The named temporary; empty while the data are in an unnamed file.
    const std::filesystem::path& tempPath() const { return tempPath_; }

private:
    friend class CommitBatch;
    SafeFileWriter() = default;
    Result<void> checkFinalName() const;
    // Gives the file its final mode.
    Result<void> prepare();
    // Puts the prepared file under its final name without flushing it.
    Result<void> place();
    Result<void> linkUnder(const std::filesystem::path& name);

    std::filesystem::path finalPath_;
    std::filesystem::path tempPath_;
    SafeWriteOptions options_;
    UniqueFd fd_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// Complete files that are put in place together, paying for the flush once per batch instead
// of once per file: every file's data are flushed, then each is put under its final name,
// then each folder that received a name is flushed once. A file still appears under its
// final name only when complete, and after a power cut either the earlier file or the whole
// new one is there. Files whose writers do not sync on commit are placed without flushing.
//
// Not thread-safe; the owner serialises add, commit and abort.
class CommitBatch {
public:
    CommitBatch() = default;
    CommitBatch(CommitBatch&&) noexcept = default;
    CommitBatch& operator=(CommitBatch&&) noexcept = default;
    ~CommitBatch() { abort(); }

    // Takes a complete writer: its mode is set and its data start on their way to the disk.
    // A failure here leaves the batch as it was and the writer aborted.
    Result<void> add(SafeFileWriter writer);
    size_t size() const { return writers_.size(); }
    bool empty() const { return writers_.empty(); }
    uint64_t bytes() const { return bytes_; }
    // Puts every file in place; one result per file in the order added. Empty afterwards.
    std::vector<Result<void>> commit();
    // Drops every file of the batch (their data never appear).
    void abort();

private:
    std::vector<SafeFileWriter> writers_;
    uint64_t bytes_ = 0;
};

// Puts a symbolic link to `target` at `at`: made under a new hidden sibling name and renamed
// into place, so `at` never holds a half-made item. With `replaceFile`, a regular file at `at`
// is replaced (anything else there is refused with 5); without it anything at `at` gives 183.
Result<void> placeSymbolicLink(const std::filesystem::path& at, const std::string& target, bool replaceFile);

}  // namespace plat::files
