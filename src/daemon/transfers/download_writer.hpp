#pragma once
// The receive side of this computer's downloads: where each chunk of the peer's file data
// (0xA3) goes. Every file is written to a temporary sibling and appears under its final name
// only when its last chunk is in; a symbolic link is collected and made in one step. What a
// session created is recorded, so ending it unfinished removes its temporaries and the
// folders it made (when still empty) and never a file that was there before.
//
// Every chunk is placed by placeFileChunk before use; for a file whose size was listed the
// chunks must add up to that size exactly.
//
// Threads: receive() and zeroLength() run on the receive thread; sessions are added and ended
// by the download threads. One lock guards the queues; no callback is made under it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/files/safe_writer.hpp"
#include "platform/files/session_record.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem {

struct DownloadEntry {
    uint32_t fileID = 0;
    std::string destination;  // local, absolute
    std::string source;       // the peer's path
    std::optional<uint64_t> listedSize;
    bool symbolicLink = false;
};

struct ChunkOutcome {
    enum class Kind { ignored, written, completed, failed };
    Kind kind = Kind::ignored;
    uint32_t session = 0;
    uint32_t fileID = 0;
    std::string destination;
    bool firstChunk = false;
    double fraction = 0;
    // failed: the code and text for the session's error.
    uint32_t code = 0;
    std::string text;
};

struct DownloadWriterOptions {
    plat::files::WriteAtFunction writeAt;  // empty: the real write (tests fill the disk)
    bool syncOnCommit = true;
};

class DownloadWriter {
public:
    explicit DownloadWriter(DownloadWriterOptions options = {}) : options_(std::move(options)) {}

    void addSession(uint32_t session, const std::vector<DownloadEntry>& entries);
    bool hasSession(uint32_t session) const;
    std::optional<uint32_t> sessionOfFile(uint32_t fileID) const;
    size_t unfinishedFiles(uint32_t session) const;

    // One chunk. A chunk for no queued file, or one already written, is ignored. A failure
    // aborts that file (its temporary vanishes); the caller ends the session.
    ChunkOutcome receive(uint32_t fileID, uint32_t count, uint32_t index, std::span<const uint8_t> data);
    // The peer's list of empty files (0xA6): each made in one step. Failures as outcomes.
    std::vector<ChunkOutcome> zeroLength(uint32_t session, const std::vector<uint32_t>& fileIDs);

    // Ends the session: unfinished files are dropped with their temporaries; when `rollback`,
    // the folders it made go too (when empty). Answers the destinations left unfinished.
    std::vector<std::string> endSession(uint32_t session, bool rollback);
    // Link loss: every session ends unfinished.
    void endAll();

private:
    struct File {
        DownloadEntry entry;
        std::optional<plat::files::SafeFileWriter> writer;
        std::string linkTarget;
        uint32_t count = 0;
        uint64_t stride = 0;  // the first chunk's length: chunk i lands at (i - 1) x stride
        std::vector<bool> written;
        size_t writtenCount = 0;
        uint64_t finalSize = 0;
    };
    struct Session {
        std::map<uint32_t, File> files;
        std::unique_ptr<plat::files::SessionRecord> made = std::make_unique<plat::files::SessionRecord>();
    };

    ChunkOutcome completeLocked(Session& session, uint32_t number, File& file, ChunkOutcome out);
    plat::Result<void> startFileLocked(Session& session, File& file);

    DownloadWriterOptions options_;
    mutable std::mutex mutex_;
    std::map<uint32_t, Session> sessions_;
};

}  // namespace zem
