// The receive queues of the peer's uploads seen file by file, as the chunk writer asks for
// them: which session a file belongs to, where it goes, and the ends of files and sessions.

#include "daemon/files/local_file_service.hpp"
#include "platform/core/log.hpp"

namespace zem {

std::map<uint32_t, std::vector<LocalFileService::RxQueueEntry>> LocalFileService::rxQueues() const {
    std::lock_guard lock(rxMutex_);
    std::map<uint32_t, std::vector<RxQueueEntry>> queues;
    for (const auto& [number, session] : uploads_) {
        auto& entries = queues[number];
        for (const auto& file : session->files) entries.push_back({file.destination, file.fileID});
    }
    return queues;
}

std::optional<uint32_t> LocalFileService::uploadSessionIDwithFileID(uint32_t fileID) const {
    std::lock_guard lock(rxMutex_);
    for (const auto& [number, session] : uploads_)
        for (const auto& file : session->files)
            if (file.fileID == fileID) return number;
    return std::nullopt;
}

std::optional<LocalFileService::RxQueueEntry> LocalFileService::rxQueueWithSessionID(uint32_t fileID) const {
    std::lock_guard lock(rxMutex_);
    for (const auto& [number, session] : uploads_)
        for (const auto& file : session->files)
            if (file.fileID == fileID) return RxQueueEntry{file.destination, file.fileID};
    return std::nullopt;
}

void LocalFileService::removeRxQueueWithSessionID(uint32_t fileID) {
    std::lock_guard lock(rxMutex_);
    UploadFile* file = nullptr;
    UploadSession* session = sessionOfFileLocked(fileID, &file);
    if (!session) return;
    if (file->writer) file->writer->abort();
    session->files.erase(session->files.begin() + (file - session->files.data()));
}

void LocalFileService::uploadSessionFinish(uint32_t session) {
    std::lock_guard lock(rxMutex_);
    uploadSessionFinishLocked(session);
}

void LocalFileService::uploadSessionFinishLocked(uint32_t session) {
    auto it = uploads_.find(session);
    if (it == uploads_.end()) return;
    // Complete files still waiting go in place first; a failure there fails the session.
    if (!placeReadyLocked(*it->second)) return;
    if (!it->second->files.empty()) rollbackSessionLocked(*it->second, "finished early", true);
    uploads_.erase(it);  // what it made stays: the session is complete
    (void)sink_.sendMultiFileFinished(session);
}

void LocalFileService::clearRxQueues() {
    std::lock_guard lock(rxMutex_);
    for (auto& [number, session] : uploads_) rollbackSessionLocked(*session, "queues cleared", false);
    uploads_.clear();
}

}  // namespace zem
