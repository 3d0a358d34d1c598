#pragma once
// The receive side of this computer's downloads: where each chunk of the peer's file data
// (0xA3) goes. Every file is written to a temporary (an unnamed file where the file system has
// them) and appears under its final name only once it is complete and its attributes (its
// time) have come: the peer sends a file's attributes right after its last chunk, so a
// complete file waits until a chunk of another file shows the peer has gone past it, or the
// session ends. Complete files are flushed together and named in batches, so one flush is paid
// per batch; a symbolic link is collected and made with its batch. Hidden temporaries a
// crashed run left are removed from a folder before the first write into it. What a session
// created is recorded, so ending it unfinished removes its temporaries and the folders it made
// (when still empty) and never a file that was there before.
//
// A file that cannot be written here (a read-only file in the way, a folder that refuses it)
// fails alone: the session goes on with the others. A full disk, a write that fails and a
// chunk out of bounds end the session.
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

#include "daemon/files/pending_placements.hpp"
#include "platform/core/result.hpp"
#include "platform/files/safe_writer.hpp"
#include "platform/files/session_record.hpp"
#include "platform/files/stale_temporaries.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem {

// A file at the destination that may not be written fails with this code and a text: from
// a chunk, kCantWriteToFile; from the peer's list of empty files, kCreateFileFailed.
inline constexpr int kDownloadFileNotWritableCode = 3;
inline constexpr const char* kCantWriteToFile = "Can't write to file";
inline constexpr const char* kCreateFileFailed = "Create file failed";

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
    // Put in place when its session ended, not by a chunk.
    bool placedAtEnd = false;
    // failed: the failure concerns this file alone (it may not be written here); the session
    // goes on.
    bool fileOnly = false;
    double fraction = 0;
    // failed: the code and text for the session's error.
    uint32_t code = 0;
    std::string text;
    // Earlier files of the session that were complete and waited for their batch, which this
    // chunk put in place (completed) or could not (failed). Reported before this outcome, which
    // is never `completed` itself: a file is complete once its batch is placed.
    std::vector<ChunkOutcome> earlier;
};

struct DownloadWriterOptions {
    plat::files::WriteAtFunction writeAt;  // empty: the real write (tests fill the disk)
    bool syncOnCommit = true;
    // Told of each complete file that waits for its batch, and of its placement; it also
    // holds the attributes that came for a waiting file, which tell whether they came.
    PendingPlacements* placements = nullptr;
};

class DownloadWriter {
public:
    explicit DownloadWriter(DownloadWriterOptions options = {}) : options_(std::move(options)) {}

    void addSession(uint32_t session, const std::vector<DownloadEntry>& entries);
    bool hasSession(uint32_t session) const;
    std::optional<uint32_t> rxMultiSessionIDfromSessionID(uint32_t fileID) const;
    size_t unfinishedFiles(uint32_t session) const;
    // The entry of a file still queued, whatever its session (its "SourcePath" is what the
    // user must hear of when the peer cannot send it); nullopt when none is.
    std::optional<DownloadEntry> rxDownloadQueueWithSessionID(uint32_t fileID) const;
    // Drops a file still queued (its temporary goes); false when none is.
    bool removeRxDownloadQueueWithSessionID(uint32_t fileID);
    // The entries of a queued session still unfinished; nullopt when the session is not queued.
    std::optional<std::vector<DownloadEntry>> downloadSessionWithID(uint32_t session) const;
    // Every queued session with its unfinished entries.
    std::map<uint32_t, std::vector<DownloadEntry>> rxDownloadQueues() const;

    // One chunk. A chunk for no queued file, or one already written, is ignored. A failure
    // aborts that file (its temporary vanishes); unless it is the file's alone, the caller
    // ends the session.
    ChunkOutcome receive(uint32_t fileID, uint32_t count, uint32_t index, std::span<const uint8_t> data);
    // The peer's list of empty files (0xA6): each made in one step. Failures as outcomes.
    std::vector<ChunkOutcome> zeroLength(uint32_t session, const std::vector<uint32_t>& fileIDs);

    // Drops the session's unfinished files (a stop): a chunk that comes later finds nothing to
    // write. Complete files stay for endSession.
    void dropUnfinished(uint32_t session);
    // Ends the session: complete files are put in place, when `peerMovedOn` (the peer's end or
    // error came after them) or their attributes came; unfinished files, and a complete one
    // whose attributes never came, are dropped with their temporaries; when `rollback`, the
    // folders it made go too (when empty). Answers the destinations left unfinished; the
    // outcomes of the files it put in place go to `placed` when given.
    std::vector<std::string> endSession(uint32_t session, bool rollback, bool peerMovedOn,
                                        std::vector<ChunkOutcome>* placed = nullptr);
    // Every session ends unfinished (nothing of theirs is reported).
    void clearRxDownloadQueues();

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
    // A complete file (or link) whose attributes may still be on their way.
    struct Complete {
        ChunkOutcome outcome;  // kind completed, for when it is placed
        std::optional<plat::files::SafeFileWriter> writer;
        std::optional<std::string> linkTarget;
    };
    struct Session {
        std::map<uint32_t, File> files;
        std::unique_ptr<plat::files::SessionRecord> made = std::make_unique<plat::files::SessionRecord>();
        // The file completed last: the peer may not have sent its attributes yet.
        std::optional<Complete> last;
        // Complete files past their attributes, waiting for their batch, and what to report
        // when it is placed; links are made with the batch.
        plat::files::CommitBatch ready;
        std::vector<ChunkOutcome> readyOutcomes;
        std::vector<std::pair<ChunkOutcome, std::string>> readyLinks;
        // Destinations refused alone: the attributes the peer sends for them are not applied
        // to what stands there.
        std::vector<std::string> refused;
    };

    ChunkOutcome completeLocked(Session& session, File& file, ChunkOutcome out);
    // The file completed last joins the batch (its attributes have come); a batch grown large
    // is placed: the outcomes of the files placed.
    std::vector<ChunkOutcome> promoteLastLocked(Session& session, bool placeWhenLarge);
    // Places the session's batch: the outcome of each file in it.
    std::vector<ChunkOutcome> placeReadyLocked(Session& session);
    plat::Result<void> startFileLocked(Session& session, File& file);
    // Whether the peer's attributes for a complete file have come (always, without placements).
    bool attributesCame(const std::string& path) const;

    DownloadWriterOptions options_;
    plat::files::StaleTemporarySweep sweep_;
    mutable std::mutex lockRxDownloadQueues_;
    std::map<uint32_t, Session> rxDownloadQueues_;
};

}  // namespace zem
