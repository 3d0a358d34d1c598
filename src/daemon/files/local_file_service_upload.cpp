// The peer's uploads into this computer: sessions announced by UploadMultipleFile, chunks
// written by UploadFileData, aborts and link loss.
//
// Each file is written to a temporary (SafeFileWriter: an unnamed file where the file system
// has them) and, once its last chunk has arrived, waits with the session's other complete
// files; they are flushed together and put in place when the session's last file is in (or
// the batch grows large), before the session is reported finished. So a file that was there
// before is replaced only by a complete one, an abort leaves it as it was, and the flush is
// paid once per batch. Folders a session had to create are recorded and removed again, when
// empty, if the session does not finish.

#include <cerrno>
#include <utility>

#include "daemon/files/local_file_service.hpp"
#include "daemon/files/stored_names.hpp"
#include "daemon/transfers/download_bundle_repair.hpp"
#include "platform/core/log.hpp"
#include "platform/files/peer_error.hpp"
#include "platform/files/peer_path.hpp"
#include "protocol/command.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem {

namespace fs = std::filesystem;

namespace {
// A batch of complete files is put in place at the session's end, or earlier when it holds
// this many files or bytes (a session of many or large files does not hold them all back).
constexpr size_t kBatchFiles = 64;
constexpr uint64_t kBatchBytes = 64ull << 20;
}  // namespace

size_t LocalFileService::uploadSessionCount() const {
    std::lock_guard lock(rxMutex_);
    return uploads_.size();
}

void LocalFileService::addUploadFiles(uint32_t session, const std::vector<MultipleFileData>& files) {
    std::lock_guard lock(rxMutex_);
    if (uploads_.count(session)) {
        plat::logf("upload session %u is already announced", session);
        answerFailure(cmd::kUploadMultipleFile, 4, session, plat::files::peererr::kSessionAlreadyAnnounced);
        return;
    }
    if (uploads_.size() >= options_.maxUploadSessions) {
        plat::logf("upload session %u refused: %zu sessions are open", session, uploads_.size());
        answerFailure(cmd::kUploadMultipleFile, 1, session, plat::winerr::kAccessDenied);
        return;
    }
    auto entry = std::make_unique<UploadSession>();
    entry->number = session;
    std::set<uint32_t> seen;
    for (const auto& file : files) {
        auto gated = gateAndFindPeerPath(file.filePath);
        if (!gated || *gated == "/") {
            // One refused destination refuses the session: a skipped file would otherwise
            // end in a "finished" with the file missing.
            plat::logf("upload session %u refused: %s", session,
                       gated ? "the root is no file" : gated.error().message.c_str());
            answerFailure(cmd::kUploadMultipleFile, 1, session, plat::files::peererr::kInvalidName);
            return;
        }
        UploadFile* elsewhere = nullptr;
        if (!seen.insert(file.fileID).second || sessionOfFileLocked(file.fileID, &elsewhere)) {
            plat::logf("upload session %u refused: file number %u is taken", session, file.fileID);
            answerFailure(cmd::kUploadMultipleFile, 1, session, EINVAL);
            return;
        }
        UploadFile queued;
        queued.fileID = file.fileID;
        queued.destination = std::move(*gated);
        entry->files.push_back(std::move(queued));
    }
    uploads_.emplace(session, std::move(entry));
}

LocalFileService::UploadSession* LocalFileService::sessionOfFileLocked(uint32_t fileID, UploadFile** file) {
    for (auto& [number, session] : uploads_) {
        for (auto& f : session->files) {
            if (f.fileID == fileID) {
                *file = &f;
                return session.get();
            }
        }
    }
    return nullptr;
}

bool LocalFileService::placeReadyLocked(UploadSession& session) {
    if (session.ready.empty()) return true;
    const auto results = session.ready.commit();
    const std::vector<uint32_t> ids = std::exchange(session.readyIDs, {});
    const std::vector<std::string> paths = std::exchange(session.readyPaths, {});
    if (options_.placements)
        for (size_t i = 0; i < results.size(); ++i) options_.placements->done(paths[i], results[i].ok());
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i]) {
            resolveBundlesAtPath(paths[i]);  // once it stands under its name
            continue;
        }
        plat::logf("upload write failed: %s", results[i].error().message.c_str());
        const bool full = results[i].error().code == plat::winerr::kDiskFull;
        failUploadLocked(session.number, ids[i], full ? plat::winerr::kDiskFull : 0,
                         full ? kNotEnoughSpace : results[i].error().message);
        return false;
    }
    return true;
}

void LocalFileService::rollbackSessionLocked(UploadSession& session, const char* why, bool keepComplete) {
    // After a refusal the sender counts every file it sent before the refused one as arrived:
    // those that arrived whole are put in place, and one that cannot be is refused too (before
    // the session's end reaches the sender). After an abort or a lost link the sender was told
    // of none of them, so none takes its name: what it was not told of is not there.
    if (!session.ready.empty()) {
        if (keepComplete) {
            const auto results = session.ready.commit();
            for (size_t i = 0; i < results.size(); ++i) {
                if (options_.placements) options_.placements->done(session.readyPaths[i], results[i].ok());
                if (results[i]) {
                    resolveBundlesAtPath(session.readyPaths[i]);
                    continue;
                }
                plat::logf("Upload file failed:%s", results[i].error().message.c_str());
                const bool full = results[i].error().code == plat::winerr::kDiskFull;
                (void)sink_.sendUploadMultiFileError(session.number, session.readyIDs[i], full ? plat::winerr::kDiskFull : 0,
                                                     full ? kNotEnoughSpace : results[i].error().message);
            }
        } else {
            for (const auto& path : session.readyPaths) {
                plat::logf("Upload file failed:%s", path.c_str());
                if (options_.placements) options_.placements->done(path, false);
            }
            session.ready.abort();
        }
        session.readyIDs.clear();
        session.readyPaths.clear();
    }
    for (auto& file : session.files) {
        plat::logf("Upload file failed:%s", file.destination.c_str());
        if (file.writer) file.writer->abort();
    }
    session.files.clear();
    if (const size_t left = session.made.rollback())
        plat::logf("upload session %u (%s): %zu folders it made were kept (no longer empty)", session.number, why, left);
}

void LocalFileService::failUploadLocked(uint32_t session, uint32_t fileID, uint32_t code, const std::string& text) {
    (void)sink_.sendUploadMultiFileError(session, fileID, code, text);
    auto it = uploads_.find(session);
    if (it != uploads_.end()) {
        rollbackSessionLocked(*it->second, "failed", true);
        uploads_.erase(it);
    }
    (void)sink_.sendMultiFileFinished(session);
}

void LocalFileService::abortUploadMultipleFiles(uint32_t session) {
    std::lock_guard lock(rxMutex_);
    auto it = uploads_.find(session);
    if (it == uploads_.end()) return;
    rollbackSessionLocked(*it->second, "aborted", false);
    uploads_.erase(it);
}

void LocalFileService::linkLost() { clearRxQueues(); }

void LocalFileService::receiveUploadChunk(uint32_t fileID, uint32_t count, uint32_t index,
                                          std::span<const uint8_t> data) {
    std::lock_guard lock(rxMutex_);
    UploadFile* file = nullptr;
    UploadSession* session = sessionOfFileLocked(fileID, &file);
    if (!session) return;
    const uint32_t sessionNumber = session->number;
    const uint64_t length = data.size();

    // Bound every field before it becomes an offset or a size. The file's first chunk sets
    // the stride of the offsets; a refused chunk fails the file as a write does: code 0 with
    // the reason.
    auto placed = placeFileChunk(count, index, length,
                                 file->writer ? std::optional<uint64_t>(file->stride) : std::nullopt, std::nullopt);
    if (!placed || (file->writer && count != file->count)) {
        const std::string reason = placed ? "the chunk count changed" : placed.error().message;
        plat::logf("upload chunk refused: file %u, chunk %u of %u, %llu bytes: %s", fileID, index, count,
                   static_cast<unsigned long long>(length), reason.c_str());
        failUploadLocked(sessionNumber, fileID, 0, reason);
        return;
    }

    if (!file->writer) {
        const fs::path destination = file->destination;
        // The file's size as this chunk tells it: exact from the last chunk, else an upper bound.
        const uint64_t estimated = uint64_t{count - 1} * placed->stride + (placed->last ? length : placed->stride);
        if (auto made = plat::files::createFolder(destination.parent_path(), &session->made); !made) {
            plat::logf("upload of %s cannot start: %s", file->destination.c_str(), made.error().message.c_str());
            failUploadLocked(sessionNumber, fileID, plat::winerr::kPathNotFound, kFileSystemReadOnly);
            return;
        }
        if (auto space = plat::files::volumeSpace(destination.parent_path()); space && space->available < estimated) {
            plat::logf("upload of %s: %llu bytes do not fit", file->destination.c_str(),
                       static_cast<unsigned long long>(estimated));
            failUploadLocked(sessionNumber, fileID, plat::winerr::kDiskFull,
                             notEnoughSpaceText(estimated, space->available, destination.parent_path().string()));
            return;
        }
        plat::files::SafeWriteOptions write;
        write.replaceExisting = true;  // the peer asked before overwriting
        write.replaceSymbolicLink = true;
        write.syncOnCommit = options_.syncOnCommit;
        write.writeAt = options_.writeAt;
        write.sweep = &sweep_;
        // Written in place, a file would have kept its permissions; the replacement does too.
        if (auto existing = plat::files::inspectItem(destination);
            existing && existing->kind == plat::files::ItemKind::File)
            write.finalMode = existing->mode & 07777;
        auto writer = plat::files::SafeFileWriter::create(destination, write);
        if (!writer) {
            plat::logf("upload of %s cannot start: %s", file->destination.c_str(), writer.error().message.c_str());
            failUploadLocked(sessionNumber, fileID, plat::winerr::kPathNotFound,
                             unwritableDestinationText(destination.string()));
            return;
        }
        file->writer.emplace(std::move(*writer));
        file->count = count;
        file->stride = placed->stride;
    }

    if (!file->received.insert(index).second) return;  // a repeated chunk is written once

    auto written = file->writer->write(placed->offset, data.data(), data.size());
    if (written && file->received.size() == file->count) {
        written = session->ready.add(std::move(*file->writer));
        if (written) {
            session->readyIDs.push_back(fileID);
            session->readyPaths.push_back(file->destination);
            if (options_.placements) options_.placements->waiting(file->destination);
            session->files.erase(session->files.begin() + (file - session->files.data()));
            const bool last = session->files.empty();
            if ((last || session->ready.size() >= kBatchFiles || session->ready.bytes() >= kBatchBytes) &&
                !placeReadyLocked(*session))
                return;  // the session failed and is gone
            if (last) uploadSessionFinishLocked(sessionNumber);
            return;
        }
    }
    if (!written) {
        plat::logf("upload write failed: %s", written.error().message.c_str());
        const bool full = written.error().code == plat::winerr::kDiskFull;
        failUploadLocked(sessionNumber, fileID, full ? plat::winerr::kDiskFull : 0,
                         full ? kNotEnoughSpace : written.error().message);
    }
}

}  // namespace zem
