/*
 * Turns a peer's numbered chunks into files at their destinations, session by session. A file is
 * registered by addSession, written through a safe writer as its chunks arrive in receive, and
 * held as the session's last complete file until a chunk of another file shows that the peer has
 * moved on. It then joins a batch, which is placed when large enough or when endSession runs. One
 * mutex guards all sessions, and the methods ending in Locked expect the caller to hold it.
 * Outcomes of files placed later travel back with a later chunk or from endSession.
 */
#include "daemon/transfers/download_writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/core/log.hpp"
#include "platform/core/win_error.hpp"
#include "platform/files/folder_ops.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem {

namespace fs = std::filesystem;

namespace {
plat::Error invalidChunk(const char* why) { return plat::Error{static_cast<int>(kInvalidChunkCode), why}; }
// The longest link target accepted from the peer.
constexpr uint64_t kMaxLinkTarget = 4096;
// A batch of complete files is placed when the session has no unfinished file left, or
// earlier when it holds this many files or bytes.
constexpr size_t kBatchFiles = 64;
// The shift gives 67108864 bytes. Both limits are inclusive, so the 64th file already triggers the
// placing.
constexpr uint64_t kBatchBytes = 64ull << 20;

// A file already at the destination that this user may not write. The copy arrives by a
// rename, which the folder's rights allow whatever the file's are: without this look, a file
// the user protected from writing would be replaced all the same.
bool existingFileNotWritable(const std::string& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a link at the destination doesn't count as a protected
    // file, and neither does a missing one.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) != 0;
}

ChunkOutcome failedOutcome(ChunkOutcome out, const plat::Error& e) {
    // The outcome keeps its session, file and destination. fileOnly is left to the caller, which
    // knows whether the session can go on.
    out.kind = ChunkOutcome::Kind::failed;
    out.code = static_cast<uint32_t>(e.code);
    out.text = e.message;
    return out;
}
}  // namespace

void DownloadWriter::addSession(uint32_t number, const std::vector<DownloadEntry>& entries) {
    std::lock_guard lock(lockRxDownloadQueues_);
    Session& session = rxDownloadQueues_[number];
    // Entries for a session that already exists are added to it. A fileID already present gets the
    // new entry but keeps its progress.
    for (const auto& e : entries) session.files[e.fileID].entry = e;
}

bool DownloadWriter::hasSession(uint32_t session) const {
    std::lock_guard lock(lockRxDownloadQueues_);
    return rxDownloadQueues_.count(session) != 0;
}

std::optional<uint32_t> DownloadWriter::rxMultiSessionIDfromSessionID(uint32_t fileID) const {
    std::lock_guard lock(lockRxDownloadQueues_);
    // The argument is a file's id, and the answer is the number of the first session holding it. A
    // file stops being found here once its last chunk is in, even though it isn't placed yet.
    for (const auto& [number, s] : rxDownloadQueues_)
        if (s.files.count(fileID)) return number;
    return std::nullopt;
}

std::optional<DownloadEntry> DownloadWriter::rxDownloadQueueWithSessionID(uint32_t fileID) const {
    std::lock_guard lock(lockRxDownloadQueues_);
    for (const auto& [number, s] : rxDownloadQueues_)
        if (auto file = s.files.find(fileID); file != s.files.end()) return file->second.entry;
    return std::nullopt;
}

bool DownloadWriter::removeRxDownloadQueueWithSessionID(uint32_t fileID) {
    std::lock_guard lock(lockRxDownloadQueues_);
    for (auto& [number, s] : rxDownloadQueues_) {
        auto file = s.files.find(fileID);
        if (file == s.files.end()) continue;
        // Only unfinished files are in this map, so a complete file waiting to be placed can't be
        // removed this way and the answer is false.
        if (file->second.writer) file->second.writer->abort();
        s.files.erase(file);
        return true;
    }
    return false;
}

size_t DownloadWriter::unfinishedFiles(uint32_t session) const {
    std::lock_guard lock(lockRxDownloadQueues_);
    auto it = rxDownloadQueues_.find(session);
    // 0 stands for an unknown session as well as for one with nothing unfinished; hasSession tells
    // them apart. Complete files still waiting to be placed aren't counted.
    return it == rxDownloadQueues_.end() ? 0 : it->second.files.size();
}

std::optional<std::vector<DownloadEntry>> DownloadWriter::downloadSessionWithID(uint32_t session) const {
    std::lock_guard lock(lockRxDownloadQueues_);
    auto it = rxDownloadQueues_.find(session);
    // No value means no such session, while an empty list means a session whose files have all
    // left the map.
    if (it == rxDownloadQueues_.end()) return std::nullopt;
    std::vector<DownloadEntry> entries;
    entries.reserve(it->second.files.size());
    for (const auto& [id, file] : it->second.files) entries.push_back(file.entry);
    return entries;
}

std::map<uint32_t, std::vector<DownloadEntry>> DownloadWriter::rxDownloadQueues() const {
    // The numbers are collected first and the lock released, because downloadSessionWithID takes
    // the same lock. A session that ends in between is left out.
    std::vector<uint32_t> numbers;
    {
        std::lock_guard lock(lockRxDownloadQueues_);
        for (const auto& [n, s] : rxDownloadQueues_) numbers.push_back(n);
    }
    std::map<uint32_t, std::vector<DownloadEntry>> queues;
    for (uint32_t n : numbers)
        if (auto entries = downloadSessionWithID(n)) queues[n] = std::move(*entries);
    return queues;
}

plat::Result<void> DownloadWriter::startFileLocked(Session& session, File& file) {
    const fs::path destination = file.entry.destination;
    // The folder is needed for links too, so it comes before the link test. The session's record
    // goes along so that endSession has something to roll back.
    if (auto made = plat::files::createFolder(destination.parent_path(), session.made.get()); !made) {
        plat::logf("Create folder %s failed!", destination.parent_path().c_str());
        return made.error();
    }
    // A link needs no writer: its target is kept in memory until the link is placed.
    if (file.entry.symbolicLink) return {};
    if (existingFileNotWritable(destination)) return plat::Error{kDownloadFileNotWritableCode, kCantWriteToFile};
    plat::files::SafeWriteOptions write;
    write.replaceExisting = true;  // the user was asked before
    write.replaceSymbolicLink = true;
    write.syncOnCommit = options_.syncOnCommit;
    write.writeAt = options_.writeAt;
    write.sweep = &sweep_;
    auto writer = plat::files::SafeFileWriter::create(destination, write);
    if (!writer) return writer.error();
    file.writer.emplace(std::move(*writer));
    return {};
}

ChunkOutcome DownloadWriter::receive(uint32_t fileID, uint32_t count, uint32_t index, std::span<const uint8_t> data) {
    std::lock_guard lock(lockRxDownloadQueues_);
    ChunkOutcome out;
    out.fileID = fileID;
    Session* session = nullptr;
    for (auto& [number, s] : rxDownloadQueues_) {
        if (s.files.count(fileID)) {
            session = &s;
            out.session = number;
            break;
        }
    }
    if (!session) return out;  // ignored
    // A chunk of another file: the peer has sent the attributes of the one completed before.
    if (session->last && session->last->outcome.fileID != fileID) out.earlier = promoteLastLocked(*session, true);
    File& file = session->files.at(fileID);
    out.destination = file.entry.destination;
    // Every refusal of a chunk ends here. The file's entry is erased, so the reference to it is
    // dead afterwards and callers must return at once. With fileOnly the path is also kept in
    // refused, so that endSession can report it to placements as not placed.
    auto fail = [&](const plat::Error& e, bool fileOnly) {
        plat::logf("Download error %s: %s", file.entry.destination.c_str(), e.message.c_str());
        if (file.writer) file.writer->abort();
        if (fileOnly) {
            session->refused.push_back(file.entry.destination);
            if (options_.placements) options_.placements->waiting(file.entry.destination);
        }
        session->files.erase(fileID);
        out.kind = ChunkOutcome::Kind::failed;
        out.code = static_cast<uint32_t>(e.code);
        out.text = e.message;
        out.fileOnly = fileOnly;
        return out;
    };

    // A link's listed size isn't held against its chunk; the link has its own limits below.
    const std::optional<uint64_t> expected = file.entry.symbolicLink ? std::nullopt : file.entry.listedSize;
    // The stride is known only once a first chunk has been accepted, so until then none is passed.
    auto placed = placeFileChunk(count, index, data.size(),
                                 file.count != 0 ? std::optional<uint64_t>(file.stride) : std::nullopt, expected);
    if (!placed) return fail(placed.error(), false);
    // The slots in written were sized by the first accepted chunk. A file that began with 10
    // chunks can't go on with 12.
    if (file.count != 0 && count != file.count) return fail(invalidChunk("the chunk count changed"), false);
    // A link target must fit in one chunk of at most 4096 bytes, and a zero byte would cut it
    // short as a path.
    if (file.entry.symbolicLink && (count != 1 || data.size() > kMaxLinkTarget ||
                                    std::memchr(data.data(), 0, data.size()) != nullptr))
        return fail(invalidChunk("not a link target"), false);

    // This is the first chunk to arrive, whatever its index. Folder and writer are made only after
    // the checks above, so a malformed chunk leaves nothing on disk.
    if (file.count == 0) {
        // A file that may not be written here is refused alone; a full disk ends the session.
        if (auto started = startFileLocked(*session, file); !started)
            return fail(started.error(), started.error().code != plat::winerr::kDiskFull);
        file.count = count;
        file.stride = placed->stride;
        file.written.assign(count, false);
        out.firstChunk = true;
    }
    // Indexes count from 1, so chunk 1 uses slot 0. Counting a repeat again would complete the
    // file while another chunk is still missing.
    if (file.written[index - 1]) return out;  // a repeat is written once

    if (file.entry.symbolicLink) {
        file.linkTarget.assign(reinterpret_cast<const char*>(data.data()), data.size());
    } else if (!data.empty()) {
        if (auto w = file.writer->write(placed->offset, data.data(), data.size()); !w) return fail(w.error(), false);
    }
    // Chunks may come in any order, so the size is noted when the last one by position arrives: at
    // offset 2000 with 500 bytes it is 2500.
    if (placed->last) file.finalSize = placed->offset + data.size();
    file.written[index - 1] = true;
    ++file.writtenCount;
    // With 3 of 4 chunks written this is 0.75, however large each chunk is.
    out.fraction = double(file.writtenCount) / double(count);
    out.kind = ChunkOutcome::Kind::written;
    if (file.writtenCount == file.count) return completeLocked(*session, file, out);
    return out;
}

std::vector<ChunkOutcome> DownloadWriter::placeReadyLocked(Session& session) {
    // Outcome i belongs to result i, because promoteLastLocked adds a writer and its outcome
    // together. The exchange leaves the list empty for the next batch.
    std::vector<ChunkOutcome> outcomes = std::exchange(session.readyOutcomes, {});
    const auto results = session.ready.commit();
    for (size_t i = 0; i < results.size() && i < outcomes.size(); ++i) {
        if (options_.placements) options_.placements->done(outcomes[i].destination, results[i].ok());
        if (results[i]) continue;
        plat::logf("Download error %s: %s", outcomes[i].destination.c_str(), results[i].error().message.c_str());
        outcomes[i] = failedOutcome(outcomes[i], results[i].error());
        // A full disk would stop the other files as well, so it isn't marked as a failure of this
        // file alone.
        outcomes[i].fileOnly = results[i].error().code != plat::winerr::kDiskFull;
    }
    // Links are placed after the batch of files, one at a time, and their outcomes follow those of
    // the files.
    for (auto& [outcome, target] : std::exchange(session.readyLinks, {})) {
        auto done = plat::files::placeSymbolicLink(outcome.destination, target, true);
        if (options_.placements) options_.placements->done(outcome.destination, done.ok());
        if (!done) {
            plat::logf("Download error %s: %s", outcome.destination.c_str(), done.error().message.c_str());
            outcome = failedOutcome(outcome, done.error());
            outcome.fileOnly = true;
        }
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

std::vector<ChunkOutcome> DownloadWriter::promoteLastLocked(Session& session, bool placeWhenLarge) {
    if (!session.last) return {};
    // The file is taken out of last before anything can fail, so it can't be promoted twice.
    Complete complete = std::move(*session.last);
    session.last.reset();
    if (complete.linkTarget) {
        session.readyLinks.emplace_back(std::move(complete.outcome), std::move(*complete.linkTarget));
    } else if (auto added = session.ready.add(std::move(*complete.writer)); !added) {
        // The file never reached the batch, so its failure is reported right away. The batch
        // itself stays as it was and is placed later.
        if (options_.placements) options_.placements->done(complete.outcome.destination, false);
        ChunkOutcome failed = failedOutcome(std::move(complete.outcome), added.error());
        failed.fileOnly = added.error().code != plat::winerr::kDiskFull;
        return {std::move(failed)};
    } else {
        session.readyOutcomes.push_back(std::move(complete.outcome));
    }
    // Links count towards the number of files but add nothing to the bytes. endSession passes
    // false for placeWhenLarge because it places whatever is ready itself.
    const size_t files = session.ready.size() + session.readyLinks.size();
    if (placeWhenLarge && (files >= kBatchFiles || session.ready.bytes() >= kBatchBytes)) return placeReadyLocked(session);
    return {};
}

ChunkOutcome DownloadWriter::completeLocked(Session& session, File& file, ChunkOutcome out) {
    // The id is copied because erasing the entry below destroys the file it is read from.
    const uint32_t id = file.entry.fileID;
    Complete complete;
    complete.outcome = out;
    complete.outcome.kind = ChunkOutcome::Kind::completed;
    // The earlier outcomes go back with the chunk being answered now. Kept in the stored copy,
    // they would be reported a second time when this file is placed.
    complete.outcome.earlier.clear();
    if (file.entry.symbolicLink) {
        complete.linkTarget = std::move(file.linkTarget);
    } else {
        // An existing longer file must not keep its tail: the size is exactly the chunks'.
        if (auto sized = file.writer->resize(file.finalSize); !sized) {
            file.writer->abort();
            session.files.erase(id);
            ChunkOutcome failed = failedOutcome(out, sized.error());
            return failed;
        }
        complete.writer = std::move(*file.writer);
    }
    // Named once its attributes have come too: held until the peer goes past it.
    if (options_.placements) options_.placements->waiting(out.destination);
    // The writer or link target has been moved out by now, so erasing the entry doesn't lose the
    // data.
    session.files.erase(id);
    session.last = std::move(complete);
    return out;  // written; completed when its batch is placed
}

bool DownloadWriter::attributesCame(const std::string& path) const {
    // With no placements configured there are no attributes to wait for, and the file counts as
    // ready.
    return !options_.placements || options_.placements->hasWork(path);
}

std::vector<ChunkOutcome> DownloadWriter::zeroLength(uint32_t number, const std::vector<uint32_t>& fileIDs) {
    std::lock_guard lock(lockRxDownloadQueues_);
    std::vector<ChunkOutcome> outcomes;
    auto it = rxDownloadQueues_.find(number);
    if (it == rxDownloadQueues_.end()) return outcomes;
    Session& session = it->second;
    // Made together: one flush, each named only once it exists.
    plat::files::CommitBatch batch;
    std::vector<size_t> inBatch;
    for (uint32_t id : fileIDs) {
        auto f = session.files.find(id);
        // Ids the session doesn't hold are skipped without an outcome, so the result can be
        // shorter than the list of ids.
        if (f == session.files.end()) continue;
        ChunkOutcome out;
        out.session = number;
        out.fileID = id;
        out.destination = f->second.entry.destination;
        // The look at the existing file comes first to give this case its own text, and before any
        // folder is made.
        plat::Result<void> made = existingFileNotWritable(out.destination)
                                      ? plat::Result<void>(plat::Error{kDownloadFileNotWritableCode, kCreateFileFailed})
                                      : startFileLocked(session, f->second);
        // An empty target can't make a link, so a link announced with zero length fails by itself.
        if (made && f->second.entry.symbolicLink) made = plat::Error{static_cast<int>(kInvalidChunkCode), "an empty link"};
        if (made && f->second.writer) made = batch.add(std::move(*f->second.writer));
        if (!made) {
            plat::logf("Create zero length file error: %s", made.error().message.c_str());
            if (f->second.writer) f->second.writer->abort();
            out = failedOutcome(out, made.error());
            out.fileOnly = made.error().code != plat::winerr::kDiskFull;
        } else {
            // Provisional: the file exists under its name only after the commit below, which may
            // still turn this into a failure.
            out.kind = ChunkOutcome::Kind::completed;
            out.fraction = 1;
            // Taken before the push, the size is the index this outcome will get. If the second of
            // three files is refused, inBatch holds 0 and 2, and commit result 1 belongs to
            // outcome 2.
            inBatch.push_back(outcomes.size());
        }
        session.files.erase(f);
        outcomes.push_back(std::move(out));
    }
    const auto results = batch.commit();
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i]) continue;
        plat::logf("Create zero length file error: %s", results[i].error().message.c_str());
        outcomes[inBatch[i]] = failedOutcome(outcomes[inBatch[i]], results[i].error());
        outcomes[inBatch[i]].fileOnly = results[i].error().code != plat::winerr::kDiskFull;
    }
    return outcomes;
}

void DownloadWriter::dropUnfinished(uint32_t number) {
    std::lock_guard lock(lockRxDownloadQueues_);
    auto it = rxDownloadQueues_.find(number);
    if (it == rxDownloadQueues_.end()) return;
    for (auto& [id, file] : it->second.files) {
        plat::logf("Download file failed:%s", file.entry.destination.c_str());
        if (file.writer) file.writer->abort();
    }
    // Only the unfinished files go. The session stays, with its complete files still to be placed,
    // until endSession is called.
    it->second.files.clear();
}

std::vector<std::string> DownloadWriter::endSession(uint32_t number, bool rollback, bool peerMovedOn,
                                                    std::vector<ChunkOutcome>* placed) {
    // The record is moved out under the lock and rolled back after it, so other sessions aren't
    // held up by that work.
    std::unique_ptr<plat::files::SessionRecord> made;
    std::vector<std::string> left;
    {
        std::lock_guard lock(lockRxDownloadQueues_);
        auto it = rxDownloadQueues_.find(number);
        if (it == rxDownloadQueues_.end()) return left;
        Session& session = it->second;
        // The file completed last is placed only with its time: after a cut before its
        // attributes came it is dropped, as a file that did not arrive.
        std::vector<ChunkOutcome> outcomes;
        if (session.last) {
            // Either sign is enough: the peer has gone past this file, or its attributes are
            // already there.
            if (peerMovedOn || attributesCame(session.last->outcome.destination)) {
                outcomes = promoteLastLocked(session, false);
            } else {
                plat::logf("Download file failed:%s (its attributes did not come)", session.last->outcome.destination.c_str());
                if (options_.placements) options_.placements->done(session.last->outcome.destination, false);
                if (session.last->writer) session.last->writer->abort();
                left.push_back(session.last->outcome.destination);
                session.last.reset();
            }
        }
        // Files that arrived whole stay, as they would have had they been named at once.
        for (auto& outcome : placeReadyLocked(session)) outcomes.push_back(std::move(outcome));
        for (auto& outcome : outcomes) {
            // The destination is read before the outcome is moved away. A file that arrived but
            // couldn't be placed is listed as left, like one that never arrived.
            if (outcome.kind == ChunkOutcome::Kind::failed) left.push_back(outcome.destination);
            if (placed) placed->push_back(std::move(outcome));
        }
        for (auto& [id, file] : session.files) {
            plat::logf("Download file failed:%s", file.entry.destination.c_str());
            if (file.writer) file.writer->abort();
            left.push_back(file.entry.destination);
        }
        // Refused files were announced as waiting in receive; this closes those entries. They were
        // reported when refused, so they aren't added to left.
        if (options_.placements)
            for (const auto& path : session.refused) options_.placements->done(path, false);
        made = std::move(session.made);
        rxDownloadQueues_.erase(it);
    }
    // Runs only on request; otherwise the record is dropped without undoing anything. An unknown
    // session has returned long before.
    if (rollback && made) made->rollback();
    return left;
}

void DownloadWriter::clearRxDownloadQueues() {
    // endSession takes the lock and erases from the map, so the numbers are copied first rather
    // than looping over the map itself.
    std::vector<uint32_t> numbers;
    {
        std::lock_guard lock(lockRxDownloadQueues_);
        for (const auto& [n, s] : rxDownloadQueues_) numbers.push_back(n);
    }
    // Each session is rolled back, and a last file whose attributes haven't come is dropped, since
    // nothing shows that the peer went past it.
    for (uint32_t n : numbers) endSession(n, true, false);
}

}  // namespace zem
