// The application's operations on the peer's files: each sends one request and waits in
// its own result slot for the peer's answer, the loss of the link or its deadline.

#include <cstring>

#include "daemon/core/zem_file_manager.hpp"
#include "model/win_path.hpp"
#include "platform/core/free_memory.hpp"
#include "platform/core/log.hpp"
#include "platform/core/win_error.hpp"
#include "platform/w32/error_text.hpp"
#include "protocol/session_commands.hpp"

namespace zem {

namespace {

// A path too long for its length field is refused, never cut: a cut path names another item.
constexpr int64_t kPathTooLongCode = 206;

// A path as an error text shows it: a very long one by its start, its length and its end.
std::string shownPath(const std::string& path) {
    constexpr size_t kShown = 200;
    if (path.size() <= 2 * kShown) return path;
    auto start = path.substr(0, kShown), end = path.substr(path.size() - kShown);
    // Whole characters only: a cut inside one would make the text invalid UTF-8.
    while (!start.empty() && (static_cast<unsigned char>(start.back()) & 0xC0) == 0x80) start.pop_back();
    if (!start.empty() && static_cast<unsigned char>(start.back()) >= 0xC0) start.pop_back();
    while (!end.empty() && (static_cast<unsigned char>(end.front()) & 0xC0) == 0x80) end.erase(0, 1);
    return start + "... (" + std::to_string(path.size()) + " bytes) ..." + end;
}

FoldedError remoteError(int64_t code, plat::plist::Dict userInfo = {}) {
    return FoldedError{kRemoteOperationErrorDomain, code, std::move(userInfo)};
}

// An error that says what went wrong in words, for every client that shows it.
FoldedError describedError(int64_t code, std::string text) {
    plat::plist::Dict info;
    info[kLocalizedDescriptionKey] = std::move(text);
    return remoteError(code, std::move(info));
}

FoldedError disconnectedError(const char* text = kDeviceDisconnected) {
    return describedError(kDeviceDisconnectedCode, text);
}

// The reason for a peer's error code, as its error registry or the system words it; empty
// when the peer gave no code.
std::string peerReason(uint32_t peerCode) {
    if (peerCode == 0) return {};
    if (peerCode <= 0xFF)
        if (auto text = WLServerErrorHandler().stringForErrorCode(peerCode)) return *text;
    return peerCode <= INT32_MAX ? plat::w32::errorText(static_cast<int>(peerCode)) : std::string();
}

// The peer's refusal of a deletion, in words: an item that is not there is said so; an older
// peer gives no reason, and then the text says only what failed.
FoldedError deletionRefused(uint8_t result, uint32_t peerCode, const std::string& path) {
    std::string text;
    if (peerCode == plat::winerr::kFileNotFound || peerCode == plat::winerr::kPathNotFound)
        text = shownPath(path) + ": no such file or folder on the other computer";
    else if (const std::string reason = peerReason(peerCode); !reason.empty())
        text = "The other computer could not delete " + shownPath(path) + ": " + reason;
    else
        text = "The other computer could not move " + shownPath(path) + " to the Trash";
    return describedError(static_cast<int8_t>(result), std::move(text));
}

// A request that never got its turn to be sent: the link went, or the requests of its kind
// ahead of it kept the peer busy until its deadline.
FoldedError notSentError(bool linkUp) { return disconnectedError(linkUp ? kRemoteTimedOutText : kDeviceDisconnected); }

// The error of a wait that ended without the peer's answer; nullopt for a user stop.
std::optional<FoldedError> unansweredError(const RemoteAnswer& answer) {
    switch (answer.end) {
    case RemoteAnswer::End::answered:
    case RemoteAnswer::End::stopped: return std::nullopt;
    case RemoteAnswer::End::linkLost: return disconnectedError();
    case RemoteAnswer::End::timedOut: return disconnectedError(kRemoteTimedOutText);
    }
    return std::nullopt;
}

std::optional<FoldedError> refusedToSend(const plat::Error& error, const std::string& path) {
    if (error.code == kCommandTooLong)
        return describedError(kPathTooLongCode, "The path is too long to send to the other computer: " +
                                                    shownPath(path));
    return disconnectedError();
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

uint32_t rawAttributesOf(std::span<const uint8_t> record, uint8_t peerOS) {
    if (record.size() < 4) return 0;
    if (osIsBigEndian(peerOS))
        return (uint32_t{record[0]} << 24) | (uint32_t{record[1]} << 16) | (uint32_t{record[2]} << 8) | record[3];
    return (uint32_t{record[3]} << 24) | (uint32_t{record[2]} << 16) | (uint32_t{record[1]} << 8) | record[0];
}

constexpr int kMaxRemoveDepth = 64;

}  // namespace

std::optional<UnansweredCause> unansweredCause(const FoldedError& error) {
    // The peer's own answers carry its code with no text, or a text of their own.
    if (error.domain != kRemoteOperationErrorDomain || error.code != kDeviceDisconnectedCode) return std::nullopt;
    const auto text = error.userInfo.find(kLocalizedDescriptionKey);
    if (text == error.userInfo.end()) return std::nullopt;
    const auto s = text->second.asString();
    if (s && *s == kDeviceDisconnected) return UnansweredCause::linkLost;
    if (s && *s == kRemoteTimedOutText) return UnansweredCause::peerSilent;
    return std::nullopt;
}

plat::Clock::time_point ZEMFileManager::deadline(std::chrono::seconds wait) const { return clock_.deadlineAfter(wait); }

bool ZEMFileManager::linkReady() const { return isConnected() && !terminateDemon_ && slots_.linkUp(); }

std::optional<RemoteRequestSlots::Ticket> ZEMFileManager::openRequest(RemoteRequestKind kind,
                                                                      std::chrono::seconds turnWait) {
    if (!isConnected() || terminateDemon_) return std::nullopt;
    return slots_.open(kind, deadline(turnWait));
}

void ZEMFileManager::runWorker(std::function<void()> body) {
    std::lock_guard lock(workersMutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The body (and what it holds, such as a delegate's bus proxy) is gone before the worker
    // counts as done, so whoever joins done workers never waits on a release: this is called
    // from the bus thread, which a proxy's release may need.
    workers_.push_back(Worker{std::thread([body = std::move(body), done]() mutable {
                                  {
                                      auto run = std::move(body);
                                      run();
                                  }
                                  *done = true;
                              }),
                              done});
}

void ZEMFileManager::joinWorkers() {
    std::list<Worker> workers;
    {
        std::lock_guard lock(workersMutex_);
        workers.swap(workers_);
    }
    for (Worker& w : workers) w.thread.join();
}

// ---- Listing ----

bool ZEMFileManager::isQueryingDirInfo() const { return slots_.isWaiting(RemoteRequestKind::listing); }

std::optional<std::string> listingOutcomeMessage(const std::string& path, const RemoteListing& listing) {
    if (listing.items) {
        if (listing.leftOut == 0) return std::nullopt;
        return path + ":" + listingCutMessage(listing.leftOut, listing.leftOutText);
    }
    if (listing.error && listing.error->code == 15) return path + ":Please insert media.";
    // A listing that never reached the peer or lost it on the way is no empty folder.
    if (listing.error && listing.error->code == kDeviceDisconnectedCode) {
        auto text = listing.error->userInfo.find(kLocalizedDescriptionKey);
        if (text != listing.error->userInfo.end())
            if (auto s = text->second.asString(); s && !s->empty()) return path + ":" + *s;
    }
    return path + ":Query remote directory failed";
}

std::string listingCutMessage(uint64_t leftOut, const std::string& peerText) {
    constexpr size_t kShownBytes = 4096;
    if (peerText.empty()) return listingCutText(ListingCut{leftOut, {}});
    std::string text = peerText.substr(0, kShownBytes);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

bool ZEMFileManager::fetchRemoteDirectoryContentsAtPath(const std::string& path,
                                                        std::shared_ptr<ZEMDirHandleDelegate> target) {
    auto answer = [path, target](const RemoteListing& listing) {
        if (target)
            target->fileManagerRemoteDidQueryDirectory(listing.items.value_or(std::vector<ZEMRemoteFileWrapper>{}),
                                                       listing.freeSpace, listingOutcomeMessage(path, listing));
    };
    if (shuttingDown_) {
        // Started is answered either way; the delegate still hears that nothing was listed.
        RemoteListing ended;
        ended.error = disconnectedError();
        answer(ended);
        return true;
    }
    // A place among the waiting listings, or a refusal: each waits on a thread of its own.
    size_t waiting = waitingListings_.load();
    do {
        if (waiting >= options_.maxWaitingListings) {
            if (refusedListings_.fetch_add(1) == 0)
                plat::logf("fetchRemoteDirectoryContentsAtPath: %zu listings wait already, %s refused", waiting,
                           path.c_str());
            return false;
        }
    } while (!waitingListings_.compare_exchange_weak(waiting, waiting + 1));
    size_t burst = listingBurst_.load();
    while (burst < waiting + 1 && !listingBurst_.compare_exchange_weak(burst, waiting + 1)) {
    }
    runWorker([this, path, answer] {
        fetchRemoteDirectoryContentsAtPathThread(path, answer);
        listingEnded();
    });
    return true;
}

void ZEMFileManager::listingEnded() {
    if (waitingListings_.fetch_sub(1) != 1) return;
    // The last waiting listing of a burst: what the burst's threads used goes back.
    const size_t burst = listingBurst_.exchange(0);
    if (const size_t refused = refusedListings_.exchange(0))
        plat::logf("fetchRemoteDirectoryContentsAtPath: %zu listings refused while up to %zu waited", refused, burst);
    constexpr size_t kBurstWorthReleasing = 8;
    if (burst >= kBurstWorthReleasing) plat::releaseFreedMemory();
}

void ZEMFileManager::fetchRemoteDirectoryContentsAtPathThread(const std::string& path,
                                                              const std::function<void(const RemoteListing&)>& answer) {
    answer(fetchRemoteDirectoryContentsAtPathSync(path));
}

RemoteListing ZEMFileManager::fetchRemoteDirectoryContentsAtPathSync(const std::string& path) {
    RemoteListing listing;
    const bool desktop = [&] {
        auto d = remoteDesktopPath();
        return d && equalsIgnoringCase(*d, path);
    }();
    const auto wait = desktop ? options_.desktopListingWait : options_.answerBackstop;
    auto ticket = openRequest(RemoteRequestKind::listing, wait);
    if (!ticket) {
        listing.error = notSentError(linkReady());
        return listing;
    }
    GetDirectoryInfo request;
    request.setDirectoryPath(path);
    plat::logf("fetchRemoteDirectoryContentsAtPathSync():path: '%s'", path.c_str());
    if (auto sent = send(request); !sent) {
        listing.error = refusedToSend(sent.error(), path);
        return listing;
    }
    if (desktop) plat::log("fetchRemoteDirectoryContentsAtPathSync(): waiting for the desktop listing");
    RemoteAnswer answer = slots_.wait(*ticket, deadline(wait));
    if (answer.end == RemoteAnswer::End::answered) {
        if (answer.listed) {
            listing.items = std::move(answer.items);
            listing.rawAttributes = std::move(answer.rawAttributes);
            listing.freeSpace = static_cast<int64_t>(answer.freeSpace);
            listing.leftOut = answer.leftOut;
            listing.leftOutText = std::move(answer.leftOutText);
            if (answer.leftOut) plat::logf("Remote directory %s is cut: %llu entries left out", path.c_str(),
                                           static_cast<unsigned long long>(answer.leftOut));
        } else {
            listing.error = remoteError(answer.errorCode);
        }
    } else {
        if (desktop && answer.end == RemoteAnswer::End::timedOut) plat::log("Desktop listing timed out");
        listing.error = unansweredError(answer);
    }
    plat::log("fetchRemoteDirectoryContentsAtPathSync() done");
    return listing;
}

std::optional<std::vector<RemoteItemRef>> ZEMFileManager::fetchRemoteDirectoryContentsSync(const RemoteItemRef& folder,
                                                                                           uint64_t* leftOut,
                                                                                           std::string* leftOutText,
                                                                                           std::optional<FoldedError>* failure) {
    if (!folder) return std::nullopt;
    RemoteListing listing = fetchRemoteDirectoryContentsAtPathSync(folder->fullPath());
    if (!listing.items) {
        plat::log("Can't get remote directory!!");
        if (failure) *failure = std::move(listing.error);
        return std::nullopt;
    }
    if (leftOut) *leftOut = listing.leftOut;
    if (leftOutText) *leftOutText = listing.leftOutText;
    return folder->receiveDirectoryContents(std::move(*listing.items), peer_.remoteIsWindows());
}

void ZEMFileManager::didQueryDirectoryInfo(DirectoryInfo& info) {
    const uint8_t os = peer_.remoteOSVersion();
    std::vector<uint32_t> raw;
    const auto records = info.directoryItems();
    for (size_t at = 0; at + kRemoteRecordSize <= records.size(); at += kRemoteRecordSize)
        raw.push_back(rawAttributesOf(records.subspan(at, kRemoteRecordSize), os));
    std::vector<ZEMRemoteFileWrapper> items = info.directoryItemWrappers();
    raw.resize(items.size());
    slots_.deliverListing(std::move(items), std::move(raw), info.freeSpaceSize());
}

void ZEMFileManager::queryDirDidFailedWithError(uint32_t errorCode) {
    plat::logf("Query remote dir with error: %u", errorCode);
    slots_.deliverResult(RemoteRequestKind::listing, 1, errorCode);
}

void ZEMFileManager::queryDirWillBeCut(uint64_t leftOut, const std::string& text) {
    plat::logf("Query remote dir: the listing leaves %llu entries out", static_cast<unsigned long long>(leftOut));
    slots_.markListingCut(leftOut, text);
}

// The answers to the four requests, each handed to the request that waits for it.
void ZEMFileManager::handleResultCreateRemoteDir(const ResponseResult& r) {
    slots_.deliverResult(RemoteRequestKind::createFolder, r.requestResult(), r.errorCode());
}
void ZEMFileManager::handleResultDeleteRemoteDir(const ResponseResult& r) {
    slots_.deliverResult(RemoteRequestKind::deleteFolder, r.requestResult(), r.errorCode());
}
void ZEMFileManager::handleResultDeleteRemoteFile(const ResponseResult& r) {
    slots_.deliverResult(RemoteRequestKind::deleteFile, r.requestResult(), r.errorCode());
}
void ZEMFileManager::handleResultRenameRemotePath(const ResponseResult& r) {
    slots_.deliverResult(RemoteRequestKind::rename, r.requestResult(), r.errorCode());
}

// ---- Create, delete, rename ----

std::optional<FoldedError> ZEMFileManager::createRemoteDirectoryAtPath(const std::string& path) {
    return createRemoteDirectoryAtPath(path, fileSessionID());
}

std::optional<FoldedError> ZEMFileManager::createRemoteDirectoryAtPath(const std::string& path, uint32_t fileID) {
    auto ticket = openRequest(RemoteRequestKind::createFolder, options_.answerBackstop);
    if (!ticket) return notSentError(linkReady());
    MakeNewDirectory request;
    request.setSessionFileID(fileID);
    request.setFilePath(path);
    if (auto sent = send(request); !sent) return refusedToSend(sent.error(), path);
    RemoteAnswer answer = slots_.wait(*ticket, deadline(options_.answerBackstop));
    if (answer.end != RemoteAnswer::End::answered) return unansweredError(answer);
    if (answer.result == 0) return std::nullopt;
    plat::log("check createRemoteDirResult");
    plat::plist::Dict info;
    info[kLocalizedDescriptionKey] = "Failed to create folder " + path;
    return remoteError(answer.errorCode, std::move(info));
}

// A deletion asked for on its own is never ended by a stop meant for a selection: that stop
// may be long past, and the deletion would count as done without its answer.
std::optional<FoldedError> ZEMFileManager::removeRemoteFileAtPath(const std::string& path) {
    return removeRemoteItem(cmd::kDeleteFile, RemoteRequestKind::deleteFile, path, nullptr);
}

std::optional<FoldedError> ZEMFileManager::removeRemoteDirectoryAtPath(const std::string& path) {
    return removeRemoteItem(cmd::kDeleteDirectory, RemoteRequestKind::deleteFolder, path, nullptr);
}

std::optional<FoldedError> ZEMFileManager::removeRemoteItem(uint8_t command, RemoteRequestKind kind,
                                                            const std::string& path,
                                                            const std::atomic<bool>* selectionStop) {
    auto ticket = openRequest(kind, options_.answerBackstop);
    if (!ticket) return notSentError(linkReady());
    std::unique_ptr<FilePathCommand> request;
    if (command == cmd::kDeleteFile)
        request = std::make_unique<DeleteFile>();
    else
        request = std::make_unique<DeleteDirectory>();
    request->setSessionFileID(fileSessionID());
    request->setFilePath(path);
    if (auto sent = send(*request); !sent) return refusedToSend(sent.error(), path);
    std::function<bool()> stopped;
    if (selectionStop) stopped = [selectionStop] { return selectionStop->load(); };
    RemoteAnswer answer = slots_.wait(*ticket, deadline(options_.answerBackstop), stopped);
    if (answer.end != RemoteAnswer::End::answered) return unansweredError(answer);
    if (answer.result == 0) return std::nullopt;
    return deletionRefused(answer.result, answer.errorCode, path);
}

// A selection's item: its folder or file deletion, which the selection's stop ends.
std::optional<FoldedError> ZEMFileManager::removeSelectedItem(const ZEMRemoteFileWrapper& item, bool folder,
                                                              const RemovalSelection& selection) {
    return removeRemoteItem(folder ? cmd::kDeleteDirectory : cmd::kDeleteFile,
                            folder ? RemoteRequestKind::deleteFolder : RemoteRequestKind::deleteFile, item.fullPath(),
                            &selection.stopRemoveItems);
}

std::optional<FoldedError> ZEMFileManager::renameRemotePath(const std::string& path, const std::string& newName) {
    const bool windows = peer_.remoteIsWindows();
    const bool badName = newName.empty() || newName == "." || newName == ".." ||
                         newName.find('\0') != std::string::npos ||
                         newName.find(windows ? '\\' : '/') != std::string::npos;
    if (badName)
        return describedError(plat::winerr::kInvalidName, "Not a name the other computer can give an item: \"" +
                                                              shownPath(newName) + "\"");
    const std::string newPath =
        stringByAppendingPathComponent(stringByDeletingLastPathComponent(path, windows), newName, windows);
    auto ticket = openRequest(RemoteRequestKind::rename, options_.answerBackstop);
    if (!ticket) return notSentError(linkReady());
    RenameFile request;
    request.setSessionFileID(fileSessionID());
    request.setOriginalFilePath(path);
    request.setNewFilePath(newPath);
    if (auto sent = send(request); !sent) return refusedToSend(sent.error(), path);
    RemoteAnswer answer = slots_.wait(*ticket, deadline(options_.answerBackstop));
    if (answer.end != RemoteAnswer::End::answered) return unansweredError(answer);
    if (answer.result != 0) {
        plat::plist::Dict info;
        info[kErrorDescriptionKey] = "Fail to rename file " + path;
        return remoteError(answer.result, std::move(info));
    }
    callDelegate([&](ZEMDirHandleDelegate& d) { d.fileManagerDidRenamePath(path); });
    return std::nullopt;
}

// ---- Removing a selection ----

void ZEMFileManager::removeRemotePaths(std::vector<ZEMRemoteFileWrapper> items,
                                       std::shared_ptr<ZEMDirHandleDelegate> reportTo, RemovalOwner owner) {
    if (shuttingDown_) return;
    auto selection = std::make_shared<RemovalSelection>();
    selection->owner = std::move(owner);
    selection->reportTo = std::move(reportTo);
    {
        std::lock_guard lock(removalsMutex_);
        removals_.push_back(selection);
    }
    runWorker([this, items = std::move(items), selection]() mutable {
        removeRemoteItemsThread(std::move(items), *selection);
        std::lock_guard lock(removalsMutex_);
        std::erase(removals_, selection);
    });
}

void ZEMFileManager::stopRemoveItems() {
    stopRemoveItems([](const RemovalOwner&) { return true; });
}

void ZEMFileManager::stopRemoveItems(const std::function<bool(const RemovalOwner&)>& which) {
    {
        std::lock_guard lock(removalsMutex_);
        for (const auto& selection : removals_)
            if (which(selection->owner)) selection->stopRemoveItems = true;
    }
    slots_.wakeAll();
}

void ZEMFileManager::removeRemoteItemsThread(std::vector<ZEMRemoteFileWrapper> items,
                                             const RemovalSelection& selection) {
    const std::atomic<bool>& stopRemoveItems = selection.stopRemoveItems;
    std::optional<FoldedError> error;
    for (const ZEMRemoteFileWrapper& item : items) {
        if (stopRemoveItems) break;
        if (!isConnected()) {
            error = disconnectedError();
            break;
        }
        if (peer_.remoteIsLinux()) {
            // The record's own word: a selected link to a folder carries both bits and must
            // go as the link, not be emptied as the folder it points to.
            const uint32_t raw = item.recordAttributes().value_or(
                item.isDirectory() ? fileattr::kDirectory : item.isSymbolicLink() ? fileattr::kSymbolicLink : 0);
            error = removeRemoteAndroidItem(item, raw, 0, selection);
        } else {
            tellRemoval(selection, [&](ZEMDirHandleDelegate& d) { d.fileManagerRemoveRemoteItem(item.filename()); });
            // The peer deletes a folder with its contents.
            error = removeSelectedItem(item, item.isDirectory(), selection);
        }
        if (error) break;
    }
    if (stopRemoveItems) error.reset();
    tellRemoval(selection, [&](ZEMDirHandleDelegate& d) { d.fileManagerFinishRemoveRemoteItems(error); });
    plat::log("removeRemoteItemsThread end");
}

// A Linux peer deletes only empty folders, so a folder is emptied first. A link is deleted
// as the link: its target, folder or not, is never entered.
std::optional<FoldedError> ZEMFileManager::removeRemoteAndroidItem(const ZEMRemoteFileWrapper& item,
                                                                   uint32_t rawAttributes, int depth,
                                                                   const RemovalSelection& selection) {
    const bool link = (rawAttributes & fileattr::kSymbolicLink) != 0;
    const bool folder = (rawAttributes & fileattr::kDirectory) != 0 && !link;
    if (!folder) {
        tellRemoval(selection, [&](ZEMDirHandleDelegate& d) { d.fileManagerRemoveRemoteItem(item.filename()); });
        return removeSelectedItem(item, false, selection);
    }
    if (depth >= kMaxRemoveDepth)
        return describedError(0, "Folders nested too deeply to delete on the other computer: " + shownPath(item.fullPath()));
    RemoteListing listing = fetchRemoteDirectoryContentsAtPathSync(item.fullPath());
    if (!listing.items) {
        if (listing.error && listing.error->code == kDeviceDisconnectedCode) return listing.error;
        return describedError(0, "The other computer could not list " + shownPath(item.fullPath()) +
                                     ", so it was not emptied and deleted");
    }
    for (size_t i = 0; i < listing.items->size(); ++i) {
        if (selection.stopRemoveItems) return std::nullopt;
        if (!isConnected()) return disconnectedError();
        ZEMRemoteFileWrapper child = (*listing.items)[i];
        child.setFullPath(stringByAppendingPathComponent(item.fullPath(), child.filename(), false));
        const uint32_t childRaw = i < listing.rawAttributes.size() ? listing.rawAttributes[i] : 0;
        if (auto e = removeRemoteAndroidItem(child, childRaw, depth + 1, selection)) return e;
    }
    tellRemoval(selection, [&](ZEMDirHandleDelegate& d) { d.fileManagerRemoveRemoteItem(item.filename()); });
    return removeSelectedItem(item, true, selection);
}

// ---- Drive list and special folders of the peer ----

void ZEMFileManager::didUpdateDrivesInfo(const std::vector<ZEMVolumeInfo>& volumes) {
    if (!dirHandleDelegate()) {
        plat::log("didUpdateDrivesInfo:delegate is nil");
        return;
    }
    callDelegate([&](ZEMDirHandleDelegate& d) { d.fileManagerRemoteDidUpdateDrivesInfo(volumes); });
}

void ZEMFileManager::didUpdateDomainFolders(const DomainFolders& folders) {
    setRemoteDesktopPath(folders.desktop());
    setRemoteDocumentPath(folders.document());
    setRemoteMusicPath(folders.music());
    setRemotePicturePath(folders.picture());
    callDelegate([](ZEMDirHandleDelegate& d) { d.fileManagerDidUpdateDomainFolders(); });
    if (folders.miscInfoFile()) transfers_->miscInfoFilePathDidArrive(*folders.miscInfoFile());
}

// ---- What arrived commands do (receive thread) ----

int ZEMFileManager::receiveUploadFileData(UploadFileData& chunk) {
    localFiles_->receiveUploadChunk(chunk.sessionFileID(), chunk.totalCount(), chunk.currentCountIndex(), chunk.fileData());
    return 0;
}

int ZEMFileManager::receiveDownloadFileData(DownloadFileData& chunk) { return transfers_->receiveDownloadFileData(chunk); }

}  // namespace zem
