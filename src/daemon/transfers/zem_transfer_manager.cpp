// The runs of uploads and downloads, and the peer's answers that the receive thread hands
// over: each is delivered to the session it names and never waited for here.

#include "daemon/transfers/zem_transfer_manager.hpp"

#include <utility>

#include "daemon/transfers/download_bundle_repair.hpp"
#include "daemon/core/zem_file_manager.hpp"
#include "model/win_path.hpp"
#include "platform/core/log.hpp"

namespace zem {

std::optional<CopyCause> unansweredCopyCause(const FoldedError& remoteError) {
    const auto cause = unansweredCause(remoteError);
    if (!cause) return std::nullopt;
    if (*cause == UnansweredCause::linkLost) return CopyCause{kDeviceDisconnectedCode, kDeviceDisconnected};
    return CopyCause{kPeerTimeoutCode, kPeerDidNotAnswer};
}

ZEMTransferManager::ZEMTransferManager(ZEMFileManager& core, TransferOptions options)
    : core_(core), options_(std::move(options)), handshakes_(core.clock()), writer_([&] {
          auto w = options_.writer;
          if (!w.placements) w.placements = &core.pendingPlacements();
          return w;
      }()) {}

ZEMTransferManager::~ZEMTransferManager() { stopAll(); }

ZEMTransferManager& installTransferManager(ZEMFileManager& core, TransferOptions options) {
    auto manager = std::make_unique<ZEMTransferManager>(core, std::move(options));
    ZEMTransferManager& installed = *manager;
    core.setTransferService(std::move(manager));
    return installed;
}

void ZEMTransferManager::setDelegate(std::shared_ptr<ZEMTransferDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

thread_local const ZEMTransferManager::Run* ZEMTransferManager::currentRun_ = nullptr;

std::shared_ptr<ZEMTransferDelegate> ZEMTransferManager::delegate() const {
    if (currentRun_ && currentRun_->owner == this && currentRun_->reportTo) return currentRun_->reportTo;
    std::lock_guard lock(delegateMutex_);
    return delegate_;
}

std::shared_ptr<ZEMTransferDelegate> ZEMTransferManager::delegateOf(const RunPtr& run) const {
    if (run && run->reportTo) return run->reportTo;
    if (run) {
        std::lock_guard lock(delegateMutex_);
        return delegate_;
    }
    return delegate();
}

// ---- Runs ----

void ZEMTransferManager::startRun(bool upload, std::function<void(const RunPtr&)> body, bool skipDelegate,
                                  std::shared_ptr<ZEMTransferDelegate> reportTo) {
    reapRuns(false);
    auto run = std::make_shared<Run>();
    run->upload = upload;
    run->skipDelegate = skipDelegate || (!upload && skipDelegate_);
    run->reportTo = std::move(reportTo);
    run->owner = this;
    std::lock_guard lock(runsMutex_);
    if (stopping_) {
        plat::log("transfers are stopping: the request is dropped");
        return;
    }
    runs_.push_back(run);
    run->thread = std::thread([this, run, body = std::move(body)] {
        currentRun_ = run.get();
        body(run);
        currentRun_ = nullptr;
        std::lock_guard done(runsMutex_);
        run->done = true;
        runsCv_.notify_all();
    });
}

void ZEMTransferManager::reapRuns(bool all) {
    std::list<RunPtr> ended;
    {
        std::lock_guard lock(runsMutex_);
        for (auto it = runs_.begin(); it != runs_.end();) {
            if (all || (*it)->done) {
                ended.push_back(*it);
                it = runs_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& run : ended)
        if (run->thread.joinable()) run->thread.join();
}

bool ZEMTransferManager::waitUntilIdle(std::chrono::milliseconds bound) {
    std::unique_lock lock(runsMutex_);
    return runsCv_.wait_for(lock, bound, [&] {
        for (const auto& r : runs_)
            if (!r->done) return false;
        return true;
    });
}

void ZEMTransferManager::uploadFiles(std::vector<std::string> localPaths, std::string remoteFolder,
                                     std::shared_ptr<ZEMTransferDelegate> reportTo) {
    startRun(
        true,
        [this, paths = std::move(localPaths), folder = std::move(remoteFolder)](const RunPtr& run) mutable {
            uploadThread(run, std::move(paths), std::move(folder));
        },
        false, std::move(reportTo));
}

bool ZEMTransferManager::downloadPaths(std::vector<RemoteItemRef> items, std::string localFolder,
                                       std::shared_ptr<ZEMTransferDelegate> reportTo) {
    if (options_.isDownloadInProgress && options_.isDownloadInProgress()) {
        plat::log("Copying in progress, download cancelled!!!");
        return false;
    }
    std::string paths = "(";
    for (const auto& item : items) {
        if (!item) continue;
        if (paths.size() > 1) paths += ", ";
        paths += item->fullPath();
    }
    paths += ")";
    plat::logf("DownloadPaths %s, %s", paths.c_str(), localFolder.c_str());
    startRun(
        false,
        [this, items = std::move(items), folder = std::move(localFolder)](const RunPtr& run) mutable {
            downloadMultipleFileThread(run, std::move(items), std::move(folder));
        },
        false, std::move(reportTo));
    return true;
}

void ZEMTransferManager::stopRuns(const std::function<bool(const Run&)>& which) {
    std::vector<uint32_t> uploads, downloads;
    {
        std::lock_guard lock(runsMutex_);
        for (auto& r : runs_) {
            if (r->done || !which(*r)) continue;
            r->stop = true;
            std::lock_guard s(r->sessionsMutex);
            auto& into = r->upload ? uploads : downloads;
            into.insert(into.end(), r->sessions.begin(), r->sessions.end());
        }
    }
    for (uint32_t s : uploads) handshakes_.stop(s);
    for (uint32_t s : downloads) {
        // The stop wins over chunks already queued: the session's unfinished files are dropped
        // here, so that a chunk received after this point finds no file to write or to
        // complete. The session's thread puts the complete ones in place and reports them.
        writer_.dropUnfinished(s);
        handshakes_.stop(s);
    }
}

void ZEMTransferManager::stopUpload() {
    stopCopies(true, [](const std::shared_ptr<ZEMTransferDelegate>&) { return true; });
}

void ZEMTransferManager::stopDownload() {
    stopCopies(false, [](const std::shared_ptr<ZEMTransferDelegate>&) { return true; });
}

void ZEMTransferManager::stopCopies(bool upload, const StopReach& whose) {
    if (!upload) plat::log("User abort the download!!!");
    stopRuns([&](const Run& r) { return r.upload == upload && whose(r.reportTo); });
}

void ZEMTransferManager::stopCopiesOf(const std::shared_ptr<ZEMTransferDelegate>& client) {
    if (!client) return;
    stopRuns([&](const Run& r) { return r.reportTo == client; });
}

void ZEMTransferManager::stopAll() {
    {
        std::lock_guard lock(runsMutex_);
        stopping_ = true;
        for (auto& r : runs_) r->stop = true;
    }
    handshakes_.stopAll();
    reapRuns(true);
    writer_.clearRxDownloadQueues();
    std::lock_guard lock(runsMutex_);
    stopping_ = false;  // a core that logs in again may transfer again
}

void ZEMTransferManager::linkLost() {
    // Every session waits on its own thread, which wakes now and ends it (clearRxDownloadQueues
    // on that thread): the files it puts in place are reported before its end.
    handshakes_.linkLost();
}

void ZEMTransferManager::clearRxDownloadQueues() {
    for (const auto& [session, entries] : writer_.rxDownloadQueues()) (void)removeRxDownloadMultiSession(session, false);
}

std::optional<std::vector<ZEMFileData>> ZEMTransferManager::uploadSessionWithID(uint32_t session) const {
    std::lock_guard lock(lockUploadQueues_);
    auto it = uploadQueues_.find(session);
    if (it == uploadQueues_.end()) return std::nullopt;
    return it->second;
}

plat::Result<void> ZEMTransferManager::sendCommand(const Command& command) {
    auto sent = command.doCommand(core_.commandSender(), core_.remoteOSVersion());
    if (!sent) plat::logf("%s not sent: %s", command.className(), sent.error().message.c_str());
    return sent;
}

ZEMTransferManager::RunPtr ZEMTransferManager::runOfDownloadSession(uint32_t session) {
    std::lock_guard lock(downloadSessionsMutex_);
    auto it = downloadSessions_.find(session);
    return it == downloadSessions_.end() ? nullptr : it->second;
}

// ---- The peer's answers ----

void ZEMTransferManager::afterChunk(const ChunkOutcome& out) {
    // Files of the session this chunk put in place come first: a file is said finished only
    // once it stands under its name with its bytes and its time.
    for (const auto& placed : out.earlier) afterChunk(placed);
    switch (out.kind) {
    case ChunkOutcome::Kind::ignored: return;
    case ChunkOutcome::Kind::failed:
        recordDownloadError(out.session, out.code, out.text, out.fileID, out.destination);
        // A file that may not be written here is left out alone, named with its reason; any
        // other failure ends the session.
        if (!out.fileOnly) handshakes_.markEnded(out.session);
        return;
    case ChunkOutcome::Kind::written:
    case ChunkOutcome::Kind::completed: {
        const bool completed = out.kind == ChunkOutcome::Kind::completed;
        if (completed) {
            resolveBundlesAtPath(out.destination);
            ++downloadedFiles_;
        }
        callDelegate(runOfDownloadSession(out.session), [&](ZEMTransferDelegate& d) {
            if (out.firstChunk) d.downloadWillStartSession(out.fileID);
            if (!out.placedAtEnd) d.downloadFilePercentage(out.destination, out.fraction, out.fileID);
            if (completed) d.downloadFileDidFinish(out.destination, out.fileID);
        });
        return;
    }
    }
}

int ZEMTransferManager::receiveDownloadFileData(DownloadFileData& chunk) {
    // Held from the write to the last report of it: a session that ends meanwhile waits, so
    // that its end is never told before a file it completed (see removeRxDownloadMultiSession).
    std::lock_guard reporting(reportMutex_);
    const ChunkOutcome out = writer_.receive(chunk.sessionFileID(), chunk.totalCount(), chunk.currentCountIndex(),
                                             chunk.fileData());
    chunk.removeFileData();
    if (out.session) handshakes_.bumpActivity(out.session);
    afterChunk(out);
    return 0;
}

void ZEMTransferManager::downloadZeroLengthFiles(const ResponseDownloadMultiFileZeroLength& files) {
    plat::log("receive zero-length downlaod files");
    std::lock_guard reporting(reportMutex_);
    for (const auto& out : writer_.zeroLength(files.sessionID(), files.fileIDs())) afterChunk(out);
    handshakes_.bumpActivity(files.sessionID());
}

void ZEMTransferManager::handleTransferFailed(const DownloadFileDataFailed& failure) {
    // The number is a file's or a session's.
    uint32_t session = failure.sessionFileID();
    uint32_t fileID = 0;
    if (auto s = writer_.rxMultiSessionIDfromSessionID(failure.sessionFileID())) {
        session = *s;
        fileID = failure.sessionFileID();
    }
    if (!handshakes_.isOpen(session)) {
        plat::log("Can't find the error session");
        return;
    }
    const std::string text = failure.errorString().empty() ? std::to_string(failure.errorCode()) : failure.errorString();
    const auto entry = fileID ? writer_.rxDownloadQueueWithSessionID(fileID) : std::nullopt;
    const std::string source = entry ? entry->source : std::string();
    recordDownloadError(session, failure.errorCode(), text, fileID ? std::optional<uint32_t>(fileID) : std::nullopt,
                        source);
    handshakes_.deliverFailure(session, PeerFailure{failure.errorCode(), text, fileID});
}

void ZEMTransferManager::handleUploadDownloadFinish(uint32_t session) {
    if (!handshakes_.deliverFinished(session)) plat::logf("finish of session %u: nobody waits for it", session);
    removeUploadMultiSession(session);
}

void ZEMTransferManager::recordUploadNoSpace(uint32_t session, const UploadMultipleFileConfirm& confirm) {
    // The peer's answer holds only a flag: what it has free comes with a listing of the folder.
    // The files are refused before their folder is made, so the folder may not be there yet:
    // the nearest folder above it that lists tells the free space of the same volume, as the
    // peer judged it for the nearest existing folder.
    const bool windows = core_.remoteIsWindows();
    const std::string folder =
        confirm.files().empty() ? std::string() : stringByDeletingLastPathComponent(confirm.files().front().filePath, windows);
    std::optional<uint64_t> available;
    for (std::string at = folder; !at.empty() && core_.isConnected();) {
        const RemoteListing listing = core_.fetchRemoteDirectoryContentsAtPathSync(at);
        if (listing.items) {
            if (listing.freeSpace >= 0) available = static_cast<uint64_t>(listing.freeSpace);
            break;
        }
        const std::string above = stringByDeletingLastPathComponent(at, windows);
        if (above == at) break;
        at = above;
    }
    plat::logf("upload session %u does not fit on the other computer: %llu bytes", session,
               static_cast<unsigned long long>(confirm.allFilesSize()));
    recordUploadError(session, 112, notEnoughSpaceText(confirm.allFilesSize(), available, folder), std::nullopt, folder);
}

void ZEMTransferManager::uploadFilesDidConfirm(const UploadMultiFileConfirmation& confirmation) {
    UploadConfirmReply reply;
    reply.destinationReadOnly = confirmation.destRootPathReadOnlyFlag() != 0;
    reply.fits = confirmation.freeSpaceFlag() != 0;
    reply.existingFileIDs = confirmation.existFileIDs();
    if (!handshakes_.deliverConfirmation(confirmation.sessionID(), std::move(reply)))
        plat::logf("upload confirmation for session %u dropped: nobody waits for it", confirmation.sessionID());
}

void ZEMTransferManager::handleUploadMultiFileError(const UploadMultiFileError& error) {
    const uint32_t session = error.sessionID();
    if (!handshakes_.isOpen(session)) {
        plat::log("Can't find the error session");
        return;
    }
    bool download = false;
    {
        std::lock_guard lock(downloadSessionsMutex_);
        download = downloadSessions_.count(session) != 0;
    }
    const std::string text = error.errorMessage();
    if (download) {
        stopDownloadFile(error.errorFileID(), session, error.errorCode(), text);
    }
    // An upload's session thread settles the peer's refusal itself: it names the file by its
    // path on the peer and sends the round's other files again.
    handshakes_.deliverFailure(session, PeerFailure{error.errorCode(), text, error.errorFileID()});
}

void ZEMTransferManager::stopDownloadFile(uint32_t fileID, uint32_t session, uint32_t code, const std::string& text) {
    // The error names the file the peer could not send. Codes 32 and 33 (the file is in use or
    // locked on the peer) stand for the whole session; any other is the file's own, and only
    // that file is dropped here.
    const bool wholeSession = code == kPeerFileInUse || code == kPeerFileLocked;
    const auto entry = writer_.rxDownloadQueueWithSessionID(fileID);
    recordDownloadError(session, code, text.empty() ? std::to_string(code) : text,
                        wholeSession ? std::nullopt : std::optional<uint32_t>(fileID), entry ? entry->source : "");
    if (!wholeSession) writer_.removeRxDownloadQueueWithSessionID(fileID);
}

void ZEMTransferManager::handleResultDownloadMulti(const ResponseResult& result) {
    const uint32_t session = result.sessionID();
    if (result.requestResult() == 0) {
        if (handshakes_.deliverAccepted(session)) {
            const size_t files = writer_.unfinishedFiles(session);
            callDelegate(runOfDownloadSession(session),
                         [&](ZEMTransferDelegate& d) { d.multipleDownloadWillStart(files, session); });
        }
        return;
    }
    recordDownloadError(session, result.errorCode(), "The peer refused the download", std::nullopt, {});
    handshakes_.deliverFailure(session, PeerFailure{result.errorCode(), "The peer refused the download", 0});
}

void ZEMTransferManager::handleResultUploadMulti(const ResponseResult& result) {
    if (result.requestResult() == 0) return;
    // A refused announcement: nothing of this session may be sent.
    const uint32_t session = result.sessionID();
    plat::logf("upload session %u refused by the peer: %u", session, result.errorCode());
    if (!handshakes_.isOpen(session)) return;
    handshakes_.deliverFailure(session, PeerFailure{result.errorCode(), "The peer refused the upload", 0});
}

}  // namespace zem
