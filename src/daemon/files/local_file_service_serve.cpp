// Serving the peer's downloads: DownloadMultipleFile commands wait in a queue and one thread
// sends their files in chunks, checking before every chunk whether the link is still there
// and whether the peer or the daemon asked it to stop.

#include <algorithm>

#include "daemon/files/local_file_service.hpp"
#include "daemon/files/stored_names.hpp"
#include "platform/core/log.hpp"
#include "platform/core/win_error.hpp"
#include "platform/files/peer_path.hpp"
#include "platform/files/source_file.hpp"
#include "protocol/command.hpp"

namespace zem {

using plat::files::ItemKind;

namespace {
constexpr const char* kDaemonStopping = "Daemon stopping";
}

// The limit counts the request being served too, because it stays at the front of the queue until
// it ends. With a limit of 4, one in service and three waiting make the next one refused.
void LocalFileService::requestDownload(uint32_t session, std::vector<MultipleFileData> files) {
    bool refused = false;
    {
        // Held only for the check: the sink is called without the lock, since a call through it
        // can come back into stopServing, which takes the same mutex.
        std::lock_guard lock(serveMutex_);
        refused = shutDown_ || downloadQueue_.size() >= options_.maxQueuedDownloads;
    }
    if (refused) {
        plat::logf("download session %u refused: the serving queue is full", session);
        answerFailure(cmd::kDownloadMultipleFile, 1, session, plat::winerr::kAccessDenied);
        return;
    }
    // The acceptance goes out before any chunk of the session can.
    (void)sink_.sendResult(PeerResultAnswer{cmd::kDownloadMultipleFile, 0, session});
    if (addDownloadCommandToQueues(session, std::move(files))) startDownload();
}

bool LocalFileService::addDownloadCommandToQueues(uint32_t session, std::vector<MultipleFileData> files) {
    std::lock_guard lock(serveMutex_);
    // Checked again because the lock was released while the acceptance went out; after a stop in
    // between, nothing may enter the queue.
    if (shutDown_) return false;
    downloadQueue_.push_back(DownloadRequest{session, std::move(files)});
    return true;
}

void LocalFileService::startDownload() {
    std::lock_guard lock(serveMutex_);
    // A thread that found the queue empty has marked itself not running under this lock, so
    // a command queued since is never left without one.
    if (shutDown_ || downloadQueue_.empty()) return;
    startServingLocked();
}

// Only leaves a flag. The session being served ends at its next check; a waiting one keeps its
// place and fails at its first entry, which is when the peer gets its abort answer.
void LocalFileService::clientAbortDownload(uint32_t session) {
    std::lock_guard lock(serveMutex_);
    const bool known = currentDownload_ == session ||
                       std::any_of(downloadQueue_.begin(), downloadQueue_.end(),
                                   [&](const DownloadRequest& r) { return r.session == session; });
    // A flag for an unknown session would stay behind and stop a later download that uses the same
    // number.
    if (!known) {
        plat::logf("download abort for session %u, which is not served", session);
        return;
    }
    stopFlags_[session] = kRemoteUserAbort;
}

void LocalFileService::stopServing() {
    std::thread finished;
    {
        std::lock_guard lock(serveMutex_);
        shutDown_ = true;
        // This drops the request in service as well; the serving thread works on its own copy, so
        // its file list stays valid.
        downloadQueue_.clear();
        // Set only while a thread runs, since it is that thread which clears the flag on its way
        // out.
        if (serving_) stopAllFlag_ = kDaemonStopping;
        // Asked from the serving thread itself (through the sink): it ends at its next check;
        // whoever stops the service next joins it.
        if (serveThread_.get_id() == std::this_thread::get_id()) return;
        // Moved out so that the join happens without the mutex, which the serving thread still
        // needs to reach its end.
        finished = std::move(serveThread_);
    }
    if (finished.joinable()) finished.join();
}

bool LocalFileService::isDownloadRunning() const {
    std::lock_guard lock(serveMutex_);
    return serving_;
}

// Returns false if the bound passes while a thread is still serving or a request is still queued.
bool LocalFileService::waitUntilServingIdle(std::chrono::milliseconds bound) const {
    std::unique_lock lock(serveMutex_);
    return serveIdle_.wait_for(lock, bound, [&] { return !serving_ && downloadQueue_.empty(); });
}

// The caller holds serveMutex_. Joining under it cannot deadlock: the old thread takes the mutex
// for the last time in nextDownladCommand, where it clears serving_.
void LocalFileService::startServingLocked() {
    if (serving_) return;
    // A previous thread has left its loop (it cleared serving_ last); collect it.
    if (serveThread_.joinable()) serveThread_.join();
    serving_ = true;
    serveThread_ = std::thread([this] { downloadThread(); });
}

// A lost link is recorded as a stop for all sessions, so endFailedRequest later logs that reason
// and does not try to answer the peer.
bool LocalFileService::shouldStopDownload(uint32_t session) {
    if (!sink_.peerConnected()) {
        std::lock_guard lock(serveMutex_);
        stopAllFlag_ = kDeviceDisconnected;
        return true;
    }
    std::lock_guard lock(serveMutex_);
    return stopAllFlag_.has_value() || stopFlags_.count(session) != 0;
}

// The caller holds serveMutex_. Going idle also drops the stop-all reason, so one that arrived
// after the last check does not end the next thread's first request.
void LocalFileService::setDownloadRunningLocked(bool running) {
    serving_ = running;
    if (running) return;
    currentDownload_.reset();
    stopAllFlag_.reset();
    serveIdle_.notify_all();
}

// Finding no work and marking the thread as not running happen under one lock, which startDownload
// relies on. The request is copied and left in the queue, where the limit and clientAbortDownload
// still see it.
std::optional<LocalFileService::DownloadRequest> LocalFileService::nextDownladCommand() {
    std::lock_guard lock(serveMutex_);
    if (shutDown_ || downloadQueue_.empty()) {
        setDownloadRunningLocked(false);
        return std::nullopt;
    }
    currentDownload_ = downloadQueue_.front().session;
    return downloadQueue_.front();
}

void LocalFileService::removeDownloadCommandWithSession(uint32_t session) {
    std::lock_guard lock(serveMutex_);
    // If a session is queued twice, the first match is the front entry, the one just served. No
    // match is normal after stopServing has emptied the queue.
    auto it = std::find_if(downloadQueue_.begin(), downloadQueue_.end(),
                           [&](const DownloadRequest& r) { return r.session == session; });
    if (it == downloadQueue_.end()) {
        plat::log("remove download session error: no such session.");
        return;
    }
    downloadQueue_.erase(it);
    if (currentDownload_ == session) currentDownload_.reset();
}

// Without a session this gives the stop-all reason; with one, only that session's own flag, even
// if a stop-all is set.
std::optional<std::string> LocalFileService::queryDownloadError(std::optional<uint32_t> session) const {
    std::lock_guard lock(serveMutex_);
    if (!session) return stopAllFlag_;
    auto it = stopFlags_.find(*session);
    if (it == stopFlags_.end()) return std::nullopt;
    return it->second;
}

void LocalFileService::clearDownloadErrorAtSession(std::optional<uint32_t> session) {
    std::lock_guard lock(serveMutex_);
    if (session) {
        stopFlags_.erase(*session);
        return;
    }
    stopFlags_.clear();
    stopAllFlag_.reset();
}

void LocalFileService::downloadThread() {
    while (auto request = nextDownladCommand()) {
        uint32_t failedFile = 0;
        if (serveRequest(*request, &failedFile))
            (void)sink_.sendMultiFileFinished(request->session);
        else
            endFailedRequest(request->session, failedFile);
        clearDownloadErrorAtSession(request->session);  // an abort that came too late for this command
        removeDownloadCommandWithSession(request->session);
    }
}

// Stops at the first entry that fails and reports its ID; later entries are not tried. An empty
// list counts as success.
bool LocalFileService::serveRequest(const DownloadRequest& request, uint32_t* failedFile) {
    std::vector<uint8_t> buffer;  // one chunk at a time, reused
    for (const auto& entry : request.files) {
        if (!serveEntry(request.session, entry, buffer)) {
            *failedFile = entry.fileID;
            return false;
        }
    }
    return true;
}

bool LocalFileService::serveEntry(uint32_t session, const MultipleFileData& entry, std::vector<uint8_t>& buffer) {
    // Comes before the path is looked at, so a request aborted while waiting reads nothing. For
    // links, empty files and folders it is the only check.
    if (shouldStopDownload(session)) return false;
    auto gated = gateAndFindPeerPath(entry.filePath);
    if (!gated) {
        plat::logf("download source refused: %s", gated.error().message.c_str());
        return false;
    }
    const std::string& path = *gated;
    auto item = plat::files::inspectItem(path);
    if (!item) {
        plat::logf("%s does not exist!!!", path.c_str());
        return false;
    }
    const uint32_t fileID = entry.fileID;

    if (item->kind == ItemKind::SymbolicLink) {
        auto target = plat::files::readSymbolicLink(path);
        if (!target) {
            plat::logf("Cannot read symbolic link file: %s", path.c_str());
            return false;
        }
        // The link is not followed: its target text goes out as chunk 1 of 1.
        const auto* bytes = reinterpret_cast<const uint8_t*>(target->data());
        if (!sink_.sendDownloadFileData(fileID, 1, 1, {bytes, target->size()})) return false;
    } else if (item->kind == ItemKind::File) {
        auto source = plat::files::SourceFile::open(path);
        if (!source) {
            plat::log("Create fileReader error!!!!");
            // A file that cannot be opened but was listed with size 0 has no content to lose, so
            // it is sent as empty; any other fails.
            if (item->size != 0) return false;
            if (!sink_.sendDownloadFileData(fileID, 1, 1, {})) return false;
        } else if (source->size() == 0) {
            // An empty file still needs one chunk without bytes, as the rounding below would give
            // it a count of 0 and send nothing.
            if (!sink_.sendDownloadFileData(fileID, 1, 1, {})) return false;
        } else {
            const uint64_t size = source->size();
            // Rounds up. If chunks were 1000 bytes, a file of 2500 would give 3499 / 1000 = 3, at
            // offsets 0, 1000 and 2000, the last 500 bytes long.
            const uint64_t chunks = (size + kFileDataChunkSize - 1) / kFileDataChunkSize;
            // Chunk numbers are 32-bit; a larger count would be cut by the cast below.
            if (chunks > UINT32_MAX) return false;
            const auto count = static_cast<uint32_t>(chunks);
            for (uint32_t index = 1; index <= count; ++index) {
                if (shouldStopDownload(session)) return false;
                // Widened before multiplying, so offsets beyond 4 GiB do not wrap.
                const uint64_t offset = static_cast<uint64_t>(index - 1) * kFileDataChunkSize;
                const auto length = static_cast<size_t>(std::min<uint64_t>(kFileDataChunkSize, size - offset));
                buffer.resize(length);
                if (auto read = source->readAt(offset, buffer.data(), length); !read) {
                    plat::logf("download of %s: %s", path.c_str(), read.error().message.c_str());
                    return false;
                }
                // The last chunk completes the copy at the other end: a source changed
                // meanwhile must fail before it leaves, so that nothing takes the final name.
                if (index == count)
                    if (auto same = source->checkUnchanged(); !same) {
                        plat::logf("download of %s: %s", path.c_str(), same.error().message.c_str());
                        return false;
                    }
                if (!sink_.sendDownloadFileData(fileID, count, index, buffer)) return false;
                if (options_.chunkSent) options_.chunkSent(fileID, index);
            }
        }
    } else if (item->size != 0) {
        plat::logf("download of %s: not a file", path.c_str());
        return false;
    }
    // Attributes follow the data, and failing to send them fails the entry too.
    return sink_.sendFileAttributes(path, entry.destFilePath).ok();
}

// The serving steps return only false, so the flags decide what the peer hears: nothing after a
// stop-all, an abort answer after its own abort, otherwise a read error naming the file. They are
// copied and cleared under the lock, and the sink is called after it is released.
void LocalFileService::endFailedRequest(uint32_t session, uint32_t fileID) {
    std::optional<std::string> all;
    std::optional<std::string> mine;
    {
        std::lock_guard lock(serveMutex_);
        all = stopAllFlag_;
        if (auto it = stopFlags_.find(session); it != stopFlags_.end()) mine = it->second;
        if (all) {
            stopFlags_.clear();
            stopAllFlag_.reset();
        } else {
            stopFlags_.erase(session);
        }
    }
    if (all) {
        plat::logf("download session %u ended: %s", session, all->c_str());
    } else if (mine == kRemoteUserAbort) {
        PeerResultAnswer answer{cmd::kDownloadMultipleFileAbort, 1, session};
        answer.errorText = kRemoteUserAbort;
        answer.tag = "errStr";
        (void)sink_.sendResult(answer);
    } else {
        (void)sink_.sendUploadMultiFileError(session, fileID, plat::winerr::kCannotRead, kReadFileDataError);
    }
}

}  // namespace zem
