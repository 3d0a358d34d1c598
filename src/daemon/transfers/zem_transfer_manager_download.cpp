// The download: one thread per request; the chosen files as one session, then the folders
// level by level, one session per folder. The chunks themselves are written by the
// DownloadWriter on the receive thread.

#include <filesystem>
#include <set>

#include "daemon/core/zem_file_manager.hpp"
#include "daemon/transfers/zem_transfer_manager.hpp"
#include "model/link_string.hpp"
#include "platform/core/log.hpp"
#include "platform/core/win_error.hpp"
#include "platform/files/folder_ops.hpp"
#include "platform/files/peer_path.hpp"

namespace zem {

namespace fs = std::filesystem;

namespace {
constexpr int64_t kFolderNotCreated = 7;
constexpr int64_t kListingFailed = 6;
constexpr int64_t kNotDelivered = 6;
constexpr int64_t kNotReached = 995;  // ERROR_OPERATION_ABORTED: the walk ended before them

FoldedError downloadError(int64_t code, const std::string& text, const std::string& path = {}) {
    FoldedError e;
    e.domain = kDownloadErrorDomain;
    e.code = code;
    e.userInfo[kErrorDescriptionKey] = plat::plist::Value(text);
    if (!path.empty()) e.userInfo[kErrorFilePathKey] = plat::plist::Value(path);
    return e;
}

// A walk that ended before it listed every folder says so, or its count of files would read
// as the whole request's: the folders it knew of and never listed (everything it never
// reached lies in them), named from the first in the walk's order.
std::optional<FoldedError> notReachedError(const std::vector<std::string>& folders) {
    if (folders.empty()) return std::nullopt;
    const std::string text =
        folders.size() == 1
            ? "the copy did not reach the folder " + folders.front() + " of the other computer, nor what it holds"
            : "the copy did not reach " + std::to_string(folders.size()) + " folders of the other computer, from " +
                  folders.front() + " on, nor what they hold";
    FoldedError e = downloadError(kNotReached, text, folders.front());
    e.userInfo[kFoldersNotReachedKey] = plat::plist::Value(static_cast<int64_t>(folders.size()));
    return e;
}

// An error that stands for `files` files asked for and never fetched.
FoldedError withFilesNotCopied(FoldedError e, size_t files) {
    e.userInfo[kFilesNotCopiedKey] = plat::plist::Value(static_cast<int64_t>(files));
    return e;
}
}  // namespace

// "<domain> <code>: <description>" for a log line.
static std::string describe(const FoldedError& e) {
    std::string text = e.domain + " " + std::to_string(e.code);
    if (auto it = e.userInfo.find(kErrorDescriptionKey); it != e.userInfo.end())
        if (auto d = it->second.asString()) text += ": " + *d;
    return text;
}

LocalFolderState localFolderState(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) return {};
    // Any other failure to look (a name too long, a folder on the way that cannot be
    // searched) is the real cause; it is no sign that something stands there.
    if (ec) return {false, path + ": " + ec.message()};
    if (status.type() != fs::file_type::directory) return {true, path + ": Not a folder"};
    return {true, std::nullopt};
}

void ZEMTransferManager::recordDownloadError(uint32_t session, int64_t code, const std::string& text,
                                             std::optional<uint32_t> fileID, const std::string& path) {
    const ErrorFileKey key = fileID ? ErrorFileKey(int64_t{*fileID}) : std::nullopt;
    core_.errorRegistries().clientDownloadErrorHandler.updateError(
        ErrorRegistryKey(session), kDownloadErrorDomain, [&](ZEMWLError& e) {
            if (e.codeForFile(key) != 0) return;  // the first cause stays
            e.setCode(code, key);
            e.setErrorMessage(text, key);
            e.setInfo(plat::plist::Value(text), kErrorDescriptionKey, key);
            if (!path.empty()) e.setInfo(plat::plist::Value(path), kErrorFilePathKey, key);
        });
}

void ZEMTransferManager::downloadMultipleFileThread(const RunPtr& run, std::vector<RemoteItemRef> items, std::string localFolder) {
    callDelegate(run, [](ZEMTransferDelegate& d) { d.fileManagerStartDownload(); });
    const bool windows = core_.remoteIsWindows();
    std::vector<std::pair<std::string, RemoteItemRef>> folders;
    std::vector<ZEMFileData> files;
    std::vector<bool> links;
    for (const auto& item : items) {
        if (!item) continue;
        const std::string name = peerLastComponent(item->fullPath(), windows);
        if (!plat::files::gatePeerName(name)) {
            plat::logf("download: refused name from the peer: %s", item->fullPath().c_str());
            std::lock_guard lock(run->sessionsMutex);
            run->errors.push_back(downloadError(plat::winerr::kInvalidName, "Invalid name", item->fullPath()));
            continue;
        }
        if (item->isDirectory()) {
            folders.emplace_back((fs::path(localFolder) / name).string(), item);
        } else if (auto data = ZEMFileData::fileDataFromRemoteFile(core_, item, localFolder)) {
            files.push_back(std::move(*data));
            links.push_back(item->isSymbolicLink());
        }
    }
    std::optional<FoldedError> error;
    if (!files.empty()) error = downloadFiles(run, std::move(files), links);
    if (!error && !folders.empty()) {
        error = downloadDirs(run, std::move(folders));
    } else if (error) {
        std::vector<std::string> unreached;
        for (const auto& [local, remote] : folders) unreached.push_back(remote->fullPath());
        if (auto notReached = notReachedError(unreached)) {
            std::lock_guard lock(run->sessionsMutex);
            run->errors.push_back(std::move(*notReached));
        }
    }
    std::vector<FoldedError> errors;
    {
        std::lock_guard lock(run->sessionsMutex);
        errors = run->errors;
    }
    if (error && std::find(errors.begin(), errors.end(), *error) == errors.end()) errors.insert(errors.begin(), *error);
    callDelegate(run, [&](ZEMTransferDelegate& d) { d.fileManagerFinishDownload(errors); });
}

void ZEMTransferManager::handleDownloadClipboardFile(std::string remotePath, std::string localFolder) {
    plat::logf("Enter handleDownloadClipboardFile, strRemoteFile: %s, To: %s", remotePath.c_str(), localFolder.c_str());
    startRun(
        false,
        [this, remotePath = std::move(remotePath), localFolder = std::move(localFolder)](const RunPtr& run) {
            const bool windows = core_.remoteIsWindows();
            auto item = std::make_shared<ZEMRemoteFileWrapper>(ZEMRemoteFileWrapper::fromPath(remotePath, false, windows));
            std::optional<FoldedError> error;
            if (!plat::files::gatePeerName(peerLastComponent(remotePath, windows))) {
                error = downloadError(plat::winerr::kInvalidName, "Invalid name", remotePath);
            } else if (auto data = ZEMFileData::fileDataFromRemoteFile(core_, item, localFolder)) {
                error = downloadFiles(run, {std::move(*data)}, {false});
                std::lock_guard lock(run->sessionsMutex);
                if (!error && !run->errors.empty()) error = run->errors.front();
            } else {
                error = downloadError(plat::winerr::kInvalidName, "Invalid name", remotePath);
            }
            if (error) plat::logf("download strRemoteFile(%s) error: %s", remotePath.c_str(), describe(*error).c_str());
        },
        true);
}

std::optional<FoldedError> ZEMTransferManager::downloadFiles(const RunPtr& run, std::vector<ZEMFileData> items,
                                                             std::vector<bool> links) {
    const uint32_t session = core_.multiFileSessionID();
    auto& registry = core_.errorRegistries().clientDownloadErrorHandler;
    handshakes_.open(session);
    {
        std::lock_guard lock(run->sessionsMutex);
        run->sessions.push_back(session);
    }
    {
        std::lock_guard lock(downloadSessionsMutex_);
        downloadSessions_[session] = run;
    }
    callDelegate(run, [&](ZEMTransferDelegate& d) { d.startDownloadSession(session); });

    // Files left out alone are reported with the session's end and keep the download going;
    // only a cause that ended the session ends the walk.
    std::map<std::string, uint32_t> ids;
    auto fileIDOfDestination = [&](const std::string& path) -> std::optional<uint32_t> {
        auto it = ids.find(path);
        return it == ids.end() ? std::nullopt : std::optional<uint32_t>(it->second);
    };
    auto sessionFailed = [&](uint32_t number) {
        auto entry = registry.errorForKey(ErrorRegistryKey(number));
        return entry && entry->codeForFile(std::nullopt) != 0;
    };
    auto finish = [&](std::optional<FoldedError> error) {
        bool endsWalk = error.has_value() || sessionFailed(session);
        if (!error)
            if (auto entry = registry.errorForKey(ErrorRegistryKey(session))) error = entry->error();
        callDelegate(run, [&](ZEMTransferDelegate& d) { d.multipleDownloadDidFinishSession(session, error); });
        registry.removeErrorForKey(ErrorRegistryKey(session));
        handshakes_.close(session);
        {
            std::lock_guard lock(run->sessionsMutex);
            std::erase(run->sessions, session);
            if (error) run->errors.push_back(*error);
        }
        std::lock_guard lock(downloadSessionsMutex_);
        downloadSessions_.erase(session);
        return endsWalk ? error : std::nullopt;
    };

    // The session's files are then not asked for: the error counts them.
    auto prepareFailed = [&](FoldedError error, size_t files) {
        plat::logf("Preparing downlaod files err: %s", describe(error).c_str());
        return finish(withFilesNotCopied(std::move(error), files));
    };

    // Two peer items that land on one local name (names that differ only in composition):
    // the first keeps it, the next fails alone instead of overwriting it.
    std::set<std::string> destinations;
    for (size_t i = 0; i < items.size();) {
        if (destinations.insert(composedForm(items[i].destination())).second) {
            ++i;
            continue;
        }
        plat::logf("download: %s lands on a name already taken; left out", items[i].source().c_str());
        {
            std::lock_guard lock(run->sessionsMutex);
            run->errors.push_back(downloadError(plat::winerr::kAlreadyExists,
                                                "Another item of the copy has the same name", items[i].source()));
        }
        items.erase(items.begin() + long(i));
        links.erase(links.begin() + long(i));
    }
    if (items.empty()) return finish(std::nullopt);

    std::optional<FoldedError> prepareError;
    const std::vector<DownloadEntry> entries = prepareDownloadDatas(run, session, items, links, prepareError);
    if (prepareError) return prepareFailed(std::move(*prepareError), items.size());
    if (entries.empty()) return finish(std::nullopt);
    for (const auto& e : entries) ids[e.destination] = e.fileID;
    writer_.addSession(session, entries);
    // A stop asked for before the files were queued has not dropped them: drop them now.
    if (run->stop) writer_.dropUnfinished(session);
    callDelegate(run, [&](ZEMTransferDelegate& d) { d.didPreparedDownload(session); });
    plat::logf("Should download %zu files at session: %u", entries.size(), session);

    DownloadMultipleFile request;
    request.setMultiSessionID(session);
    for (const auto& e : entries) request.addFile(e.source, e.fileID, e.destination);
    plat::logf("[%s]Download %zu files", request.className(), entries.size());
    bool abortPeer = false;
    bool peerMovedOn = false;
    if (!sendCommand(request)) {
        recordDownloadError(session, kDeviceDisconnectedCode, kDeviceDisconnected, std::nullopt, {});
    } else {
        // Wait for the peer's end; a peer silent for too long is given up.
        uint64_t seen = 0;
        while (true) {
            SessionSlot slot = handshakes_.waitUntil(session, core_.clock().deadlineAfter(options_.downloadSilence),
                                                     [](const SessionSlot& s) {
                                                         return s.finished || !s.failures.empty() || s.ended;
                                                     });
            // A stop is looked at first: its files were dropped when it was asked for, so the
            // peer's end arriving meanwhile does not make the session a success.
            if (slot.stopped || run->stop) {
                recordDownloadError(session, 1, kLocalUserAbort, std::nullopt, {});
                abortPeer = !slot.finished;
                break;
            }
            if (slot.finished || !slot.failures.empty()) {
                peerMovedOn = true;
                break;
            }
            if (slot.ended) {
                abortPeer = true;  // a local write failed: recorded already
                break;
            }
            if (slot.linkLost) {
                recordDownloadError(session, kDeviceDisconnectedCode, kDeviceDisconnected, std::nullopt, {});
                break;
            }
            if (slot.activity == seen) {
                recordDownloadError(session, kPeerTimeoutCode, kPeerDidNotAnswer, std::nullopt, {});
                abortPeer = true;
                break;
            }
            seen = slot.activity;
        }
    }
    if (abortPeer && core_.isConnected()) {
        DownloadMultipleFileAbort abort;
        abort.setSessionID(session);
        abort.setErrorCode(0);
        (void)sendCommand(abort);
    }
    // What did not arrive leaves nothing behind but the files that were there before.
    const auto left = removeRxDownloadMultiSession(session, peerMovedOn).value_or(std::vector<std::string>{});
    // Files left out while the session went on are named each; after a cause that ended the
    // session, that cause says it.
    if (!sessionFailed(session))
        for (const auto& path : left)
            recordDownloadError(session, kNotDelivered, "The file did not arrive", fileIDOfDestination(path), path);
    return finish(std::nullopt);
}

std::vector<DownloadEntry> ZEMTransferManager::prepareDownloadDatas(const RunPtr& run, uint32_t session,
                                                                  const std::vector<ZEMFileData>& items,
                                                                  const std::vector<bool>& links,
                                                                  std::optional<FoldedError>& error) {
    error.reset();
    if (items.empty()) return {};
    // Free space: the listed sizes against the volume of the first destination.
    const fs::path firstFolder = fs::path(items.front().destination()).parent_path();
    if (auto space = plat::files::volumeSpace(plat::files::nearestExistingAncestor(firstFolder))) {
        plat::logf("Freespace %llu", static_cast<unsigned long long>(space->available));
        uint64_t total = 0;
        for (const auto& item : items) {
            const uint64_t size = item.fileSize().value_or(0);
            total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
        }
        if (total > space->available) {
            error = downloadError(112, notEnoughSpaceText(total, space->available, firstFolder.string()), firstFolder.string());
            return {};
        }
    }

    // Files already here: the user decides.
    std::vector<MultipleFileData> wanted, existing;
    std::map<uint32_t, DownloadEntry> byID;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        DownloadEntry entry{item.sessionID(), item.destination(), item.source(), item.fileSize(), links[i]};
        byID[entry.fileID] = entry;
        const MultipleFileData file = initFromZEMFileData(item);
        std::error_code ec;
        if (fs::symlink_status(item.destination(), ec).type() != fs::file_type::not_found && !ec)
            existing.push_back(file);
        else
            wanted.push_back(file);
    }
    if (!existing.empty()) {
        // A run that tells the application nothing cannot ask it either: it keeps what is there.
        std::optional<std::vector<MultipleFileData>> anyway;
        if (run->skipDelegate)
            ;
        else if (auto d = delegate())
            anyway = d->confirmDownloadExistFiles(existing, session);
        else
            plat::log("Can't found delegate!!");
        if (!anyway) {
            error = downloadError(1, kLocalUserAbort);
            return {};
        }
        std::set<uint32_t> offered;
        for (const auto& f : existing) offered.insert(f.fileID);
        for (const auto& f : *anyway)
            if (offered.count(f.fileID)) wanted.push_back(f);
    }
    std::vector<DownloadEntry> entries;
    entries.reserve(wanted.size());
    for (const auto& f : wanted) entries.push_back(byID[f.fileID]);
    return entries;
}

std::optional<std::vector<std::string>> ZEMTransferManager::removeRxDownloadMultiSession(uint32_t session,
                                                                                        bool peerMovedOn) {
    if (!writer_.hasSession(session)) {
        plat::logf("[Download]Did download %d files", downloadedFiles_.exchange(0));
        return std::nullopt;
    }
    // Files that were whole when the session ended are in place: each is reported finished
    // (and counted) before the count is told.
    std::vector<ChunkOutcome> placed;
    auto left = writer_.endSession(session, true, peerMovedOn, &placed);
    // A chunk the receive thread wrote before the end may have completed a file it is still
    // reporting: once the end is in the writer no chunk of the session completes a file, and
    // taking the reporting lock waits for the reports already under way. Without this a cut
    // (a lost link, a stop) could end the copy before its last files were said done, and the
    // client's count would miss them.
    { std::lock_guard reported(reportMutex_); }
    for (auto& outcome : placed) {
        outcome.placedAtEnd = true;
        afterChunk(outcome);
    }
    plat::logf("[Download]Did download %d files", downloadedFiles_.exchange(0));
    plat::logf("[Download]Did remove multi-session: %u", session);
    return left;
}

size_t ZEMTransferManager::countPeerFiles(const RunPtr& run, const RemoteItemRef& folder) {
    size_t files = 0;
    std::vector<RemoteItemRef> pending{folder};
    while (!pending.empty() && !run->stop && core_.isConnected()) {
        const RemoteItemRef next = pending.back();
        pending.pop_back();
        const auto children = core_.fetchRemoteDirectoryContentsSync(next);
        if (!children) continue;  // what cannot be listed counts as nothing
        for (const auto& child : *children) {
            if (!child) continue;
            if (child->isDirectory()) pending.push_back(child);
            else ++files;
        }
    }
    return files;
}

std::optional<FoldedError> ZEMTransferManager::downloadDirs(const RunPtr& run,
                                                            std::vector<std::pair<std::string, RemoteItemRef>> level) {
    const bool windows = core_.remoteIsWindows();
    // The folders this download made. A folder whose files do not fit is taken away again
    // with the folders above it that this download made and that hold nothing else, so a
    // copy refused for space leaves no empty folders that look like a copy.
    std::set<fs::path> madeHere;
    auto removeRefusedFolder = [&madeHere](fs::path folder) {
        std::error_code ec;
        while (madeHere.count(folder) && fs::remove(folder, ec) && !ec) folder = folder.parent_path();
    };
    while (!level.empty()) {
        std::vector<std::pair<std::string, RemoteItemRef>> next;
        // Ends the walk with `error`: the folders of this level from `from` on and those of the
        // next level found so far were never listed, and are named as not reached.
        auto endWalk = [&](size_t from, FoldedError error) {
            std::vector<std::string> unreached;
            for (size_t j = from; j < level.size(); ++j) unreached.push_back(level[j].second->fullPath());
            for (const auto& [local, remote] : next) unreached.push_back(remote->fullPath());
            if (auto notReached = notReachedError(unreached)) {
                std::lock_guard lock(run->sessionsMutex);
                run->errors.push_back(std::move(*notReached));
            }
            return error;
        };
        // A local folder that cannot be made or used fails alone: it is named with its reason
        // and the files below it on the other computer are counted as not copied; the walk
        // goes on with the other folders.
        auto refuseFolder = [&](const std::string& local, const RemoteItemRef& remote, const std::string& why) {
            const size_t files = countPeerFiles(run, remote);
            plat::logf("download: folder %s left out (%s), %zu files in it not copied", local.c_str(), why.c_str(), files);
            const std::string count = std::to_string(files) + (files == 1 ? " file" : " files");
            std::lock_guard lock(run->sessionsMutex);
            run->errors.push_back(
                withFilesNotCopied(downloadError(kFolderNotCreated, why + " (" + count + " in it not copied)", local), files));
        };
        for (size_t i = 0; i < level.size(); ++i) {
            const auto& [local, remote] = level[i];
            if (run->stop) return endWalk(i, downloadError(1, kLocalUserAbort));
            if (!core_.isConnected()) return endWalk(i, downloadError(kDeviceDisconnectedCode, kDeviceDisconnected));
            const LocalFolderState state = localFolderState(local);
            if (state.error) {
                plat::logf("downloadDirs: create dir %s failed!!! %s", local.c_str(), state.error->c_str());
                refuseFolder(local, remote, *state.error);
                continue;
            }
            const bool existed = state.exists;
            if (!existed) {
                if (auto made = plat::files::createFolder(local); !made) {
                    plat::logf("Create folder %s failed!", local.c_str());
                    refuseFolder(local, remote, made.error().message);
                    continue;
                }
                madeHere.insert(fs::path(local));
            }
            uint64_t leftOut = 0;
            std::string leftOutText;
            std::optional<FoldedError> listingFailure;
            auto children = core_.fetchRemoteDirectoryContentsSync(remote, &leftOut, &leftOutText, &listingFailure);
            if (!children) {
                // Only a folder this download made, still empty, goes again.
                std::error_code ec;
                if (!existed) fs::remove(local, ec);
                plat::logf("err while download %s", remote->fullPath().c_str());
                // A listing that got no answer says why; the peer's refusal names the folder.
                if (const auto cause = listingFailure ? unansweredCopyCause(*listingFailure) : std::nullopt)
                    return endWalk(i, downloadError(cause->code, cause->text));
                return endWalk(i + 1, downloadError(kListingFailed, "The folder could not be listed", remote->fullPath()));
            }
            if (leftOut > 0) {
                // What the peer listed is copied; the folder is reported as incomplete.
                plat::logf("download: %s is incomplete, %llu entries left out", remote->fullPath().c_str(),
                           static_cast<unsigned long long>(leftOut));
                std::lock_guard lock(run->sessionsMutex);
                run->errors.push_back(downloadError(plat::winerr::kMoreData,
                                                    remote->fullPath() + ": incomplete, " + listingCutMessage(leftOut, leftOutText),
                                                    remote->fullPath()));
            }
            std::vector<ZEMFileData> files;
            std::vector<bool> links;
            for (const auto& child : *children) {
                if (!child) continue;
                const std::string name = child->filename().empty() ? peerLastComponent(child->fullPath(), windows)
                                                                   : child->filename();
                if (!plat::files::gatePeerName(name)) {
                    plat::logf("download: refused name from the peer: %s", child->fullPath().c_str());
                    std::lock_guard lock(run->sessionsMutex);
                    run->errors.push_back(downloadError(plat::winerr::kInvalidName, "Invalid name", child->fullPath()));
                    continue;
                }
                if (child->isDirectory()) {
                    next.emplace_back((fs::path(local) / name).string(), child);
                } else {
                    files.emplace_back(core_.fileSessionID(), child->fullPath(), (fs::path(local) / name).string(),
                                       child->fileAttributes().size);
                    links.push_back(child->isSymbolicLink());
                }
            }
            if (!files.empty())
                if (auto error = downloadFiles(run, std::move(files), links)) {
                    if (error->code == plat::winerr::kDiskFull) removeRefusedFolder(local);
                    return endWalk(i + 1, std::move(*error));
                }
        }
        level = std::move(next);
    }
    return std::nullopt;
}

}  // namespace zem
