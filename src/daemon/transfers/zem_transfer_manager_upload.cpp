// The upload: one thread per request, one multi-file session per folder level.

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iterator>
#include <filesystem>
#include <set>

#include "daemon/core/zem_file_manager.hpp"
#include "daemon/files/file_attributes.hpp"
#include "daemon/files/stored_names.hpp"
#include "daemon/transfers/zem_transfer_manager.hpp"
#include "model/link_string.hpp"
#include "platform/core/log.hpp"
#include "platform/core/win_error.hpp"
#include "platform/files/folder_ops.hpp"
#include "platform/files/peer_path.hpp"
#include "platform/files/source_file.hpp"
#include "protocol/package_commands.hpp"
#include "protocol/session_commands.hpp"

namespace zem {

namespace fs = std::filesystem;
using plat::files::ItemKind;

namespace {
constexpr uint32_t kReadFileDataErrorCode = 6;
constexpr const char* kReadFileDataErrorText = "Read file data error";
constexpr uint64_t kLargeFileSize = 4'294'967'296;  // files above 4 GiB count as large
// A round of data files holds at most this many files and bytes (a larger file goes alone).
// The peer puts a session's complete files in place in batches of the same size, so none of
// a round's files stands under its name before the round's end says so.
constexpr size_t kRoundFiles = 64;
constexpr uint64_t kRoundBytes = 64ull << 20;

// Whether a Windows peer's folder is a drive root ("D:", "D:\"): fewer than two parts.
bool isWindowsDriveRoot(const std::string& folder) {
    int parts = 0;
    size_t at = 0;
    while (at <= folder.size()) {
        const size_t next = std::min(folder.find('\\', at), folder.size());
        if (next > at) ++parts;
        at = next + 1;
    }
    return parts < 2;
}
// A name's length as the peer stores it: composed, in bytes of UTF-8, or in UTF-16 units
// for a Windows peer.
size_t storedNameLength(const std::string& name, bool windows) {
    const std::string stored = composedForm(name);
    if (!windows) return stored.size();
    size_t units = 0;
    for (unsigned char c : stored) {
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        units += c >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
    }
    return units;
}
// The file number of a transfer item.
uint32_t fileIDOf(const ZEMFileData& f) { return f.sessionID(); }

// Why an item could not be examined, without the path the error text repeats.
std::string reasonOf(const plat::Error& error) {
    const size_t colon = error.message.rfind(": ");
    return colon == std::string::npos ? error.message : error.message.substr(colon + 2);
}
}  // namespace

struct ZEMTransferManager::PreparedUpload {
    std::vector<RefusedItem> refused;
    // Files that stand on the peer already (they are replaced).
    std::set<uint32_t> onPeer;
    UploadMultipleFile uploadCmd;
    std::vector<ZEMFileData> dataItems;
    UploadMultipleFileZeroLength zeroCmd;
    std::vector<ZEMFileData> zeroItems;
    UploadMultipleFileConfirm confirmCmd;
    std::vector<std::pair<std::string, std::string>> subDirs;
    // The peer's folder the files go into, and the one to make (empty for a Windows drive root).
    std::string folder;
    std::string folderToMake;
};

void ZEMTransferManager::recordUploadError(uint32_t session, int64_t code, const std::string& text,
                                           std::optional<uint32_t> fileID, const std::string& path) {
    const ErrorFileKey key = fileID ? ErrorFileKey(int64_t{*fileID}) : std::nullopt;
    core_.errorRegistries().clientUploadErrorHandler.updateError(
        ErrorRegistryKey(session), kUploadErrorDomain, [&](ZEMWLError& e) {
            e.setCode(code, key);
            e.setErrorMessage(text, key);
            e.setInfo(plat::plist::Value(text), kLocalizedDescriptionKey, key);
            if (!path.empty()) e.setInfo(plat::plist::Value(path), kErrorFilePathKey, key);
        });
}

void ZEMTransferManager::stopUpload(uint32_t session, const ZEMWLError& error) {
    auto& registry = core_.errorRegistries().clientUploadErrorHandler;
    if (registry.errorForKey(ErrorRegistryKey(session))) return;
    registry.setError(error, ErrorRegistryKey(session));
}

void ZEMTransferManager::noteUnconfirmed(uint32_t session, size_t files) {
    if (files == 0) return;
    core_.errorRegistries().clientUploadErrorHandler.updateError(
        ErrorRegistryKey(session), kUploadErrorDomain, [&](ZEMWLError& e) {
            int64_t before = 0;
            if (const auto* held = e.infoWithKey(kUnconfirmedFilesKey, std::nullopt))
                if (const int64_t* n = held->get<int64_t>()) before = *n;
            e.setInfo(plat::plist::Value(before + static_cast<int64_t>(files)), kUnconfirmedFilesKey, std::nullopt);
        });
}

std::optional<ZEMWLError> ZEMTransferManager::queryUploadError(uint32_t session) const {
    return core_.errorRegistries().clientUploadErrorHandler.errorForKey(ErrorRegistryKey(session));
}

void ZEMTransferManager::clearUploadErrorAtSession(uint32_t session) {
    core_.errorRegistries().clientUploadErrorHandler.removeErrorForKey(ErrorRegistryKey(session));
}

bool ZEMTransferManager::shouldStopUpload(const RunPtr& run, uint32_t session) {
    const bool recorded = queryUploadError(session).has_value();
    const auto slot = handshakes_.snapshot(session);
    if (!core_.isConnected() || !core_.didLoginToRemote() || (slot && slot->linkLost)) {
        if (!recorded) recordUploadError(session, kDeviceDisconnectedCode, kDeviceDisconnected, std::nullopt, {});
        return true;
    }
    if ((run->stop || (slot && slot->stopped)) && !recorded)
        recordUploadError(session, 1, kLocalUserAbort, std::nullopt, {});
    const auto entry = queryUploadError(session);
    if (!entry) return false;
    plat::logf("shouldStopUpload error %s", entry->description().c_str());
    return true;
}

SessionSlot ZEMTransferManager::waitForUploadPeer(uint32_t session, std::chrono::seconds bound,
                                                  const std::function<bool(const SessionSlot&)>& done) {
    SessionSlot slot = handshakes_.waitUntil(session, core_.clock().deadlineAfter(bound), done);
    if (done(slot) || !slot.failures.empty()) return slot;
    if (slot.linkLost)
        recordUploadError(session, kDeviceDisconnectedCode, kDeviceDisconnected, std::nullopt, {});
    else if (slot.stopped)
        recordUploadError(session, 1, kLocalUserAbort, std::nullopt, {});
    else
        recordUploadError(session, kPeerTimeoutCode, kPeerDidNotAnswer, std::nullopt, {});
    return slot;
}

std::optional<std::vector<MultipleFileData>> ZEMTransferManager::confirmUploadFilesSync(
    const RunPtr& run, uint32_t session, const UploadMultipleFileConfirm& confirm, const std::string& remoteFolder,
    const std::string& folderToMake) {
    if (!sendCommand(confirm)) return std::nullopt;
    const SessionSlot slot =
        waitForUploadPeer(session, options_.confirmWait, [](const SessionSlot& s) { return s.confirmation.has_value(); });
    if (!slot.confirmation) return std::nullopt;
    // Files that do not fit are refused before their folder is made: a refused copy leaves no
    // empty folder behind. The peer answers for the nearest folder that exists.
    if (!slot.confirmation->fits) {
        recordUploadNoSpace(session, confirm);
        return std::vector<MultipleFileData>{};
    }
    // A folder that cannot be made is named as such, before the flag that says the same.
    if (!createUploadFolder(run, session, folderToMake)) return std::vector<MultipleFileData>{};
    // A folder that cannot take the files: the recorded error stops the session, and no file
    // counts as existing.
    if (slot.confirmation->destinationReadOnly) {
        // Named by the folder the files were going into: the peer's flag says only that.
        recordUploadError(session, 5, kFileSystemReadOnly, std::nullopt, remoteFolder);
        return std::vector<MultipleFileData>{};
    }
    const std::set<uint32_t> exist(slot.confirmation->existingFileIDs.begin(), slot.confirmation->existingFileIDs.end());
    std::vector<MultipleFileData> existing;
    for (const auto& f : confirm.files())
        if (exist.count(f.fileID)) existing.push_back(f);
    return existing;
}

std::map<uint32_t, std::vector<ZEMFileData>>& ZEMTransferManager::uploadQueues() { return uploadQueues_; }

void ZEMTransferManager::removeUploadMultiSession(uint32_t session) {
    std::lock_guard lock(lockUploadQueues_);
    uploadQueues().erase(session);
}

void ZEMTransferManager::uploadThread(const RunPtr& run, std::vector<std::string> paths, std::string remoteFolder) {
    callDelegate([](ZEMTransferDelegate& d) { d.fileManagerMultipleUploaWillStart(); });
    // One level: the items, cut into sessions the 16-bit counts can describe.
    auto runLevel = [&](const std::vector<std::string>& items, const std::string& folder,
                        std::vector<std::pair<std::string, std::string>>& next, std::vector<RefusedItem> refused) {
        size_t at = 0;
        do {
            const size_t n = std::min(options_.maxFilesPerSession, items.size() - at);
            std::vector<std::string> part(items.begin() + at, items.begin() + at + n);
            std::vector<std::pair<std::string, std::string>> subDirs;
            if (!uploadMultipleItems(run, part, folder, subDirs, std::move(refused))) return false;
            refused.clear();
            next.insert(next.end(), subDirs.begin(), subDirs.end());
            at += n;
        } while (at < items.size());
        return true;
    };
    std::vector<std::pair<std::string, std::string>> level;
    bool ok = runLevel(paths, remoteFolder, level, {});
    while (ok && !level.empty()) {
        std::vector<std::pair<std::string, std::string>> next;
        for (const auto& [local, peer] : level) {
            std::vector<std::string> children;
            std::vector<RefusedItem> refused;
            // Names only: each child is examined by the session, which refuses, with its
            // reason, one that cannot be (a path too long, a folder that cannot be searched).
            if (auto names = plat::files::listFolderNames(local)) {
                for (const auto& name : *names) children.push_back((fs::path(local) / name).string());
                std::sort(children.begin(), children.end());
            } else {
                plat::logf("uploadMultipleFileThread get directory %s contents error %s", local.c_str(),
                           names.error().message.c_str());
                // The folder is made on the peer; what it holds stays here and is refused.
                refused.push_back({core_.fileSessionID(), names.error().code,
                                   "The folder could not be read: " + reasonOf(names.error()), readableName(local)});
            }
            if (!(ok = runLevel(children, peer, next, std::move(refused)))) break;
        }
        level = std::move(next);
    }
    callDelegate([](ZEMTransferDelegate& d) { d.fileManagerMultipleUploadDidFinish(); });
}

bool ZEMTransferManager::createUploadFolder(const RunPtr& run, uint32_t session, const std::string& remoteFolder) {
    if (shouldStopUpload(run, session)) return false;
    // The folders held back that hold this one are made first, outermost first.
    auto holds = [&](const std::string& outer) {
        return remoteFolder.size() > outer.size() && remoteFolder.compare(0, outer.size(), outer) == 0 &&
               (remoteFolder[outer.size()] == '/' || remoteFolder[outer.size()] == '\\' || outer.ends_with('/') ||
                outer.ends_with('\\'));
    };
    std::vector<std::string> folders;
    std::erase_if(run->foldersToMake, [&](const std::string& outer) {
        if (holds(outer)) folders.push_back(outer);
        return outer == remoteFolder || holds(outer);
    });
    if (!remoteFolder.empty()) folders.push_back(remoteFolder);
    for (const auto& folder : folders) {
        auto failed = core_.createRemoteDirectoryAtPath(folder);
        if (failed && failed->code != 183 && failed->code != 17) {
            plat::logf("Create remote directory with result: %s, error: %lld", folder.c_str(),
                       static_cast<long long>(failed->code));
            // The folder that could not be made is the peer's: the error names it. A request
            // that got no answer says why instead.
            if (const auto cause = unansweredCopyCause(*failed))
                recordUploadError(session, cause->code, cause->text, std::nullopt, {});
            else
                recordUploadError(session, failed->code, "Create folder failed", std::nullopt, folder);
            return false;
        }
    }
    return !shouldStopUpload(run, session);
}

bool ZEMTransferManager::prepareUploadFiles(const RunPtr& run, uint32_t session, const std::vector<std::string>& paths,
                                            const std::string& remoteFolder, PreparedUpload& out) {
    const bool windows = core_.remoteIsWindows();
    out.folder = remoteFolder;
    out.folderToMake = windows && isWindowsDriveRoot(remoteFolder) ? std::string() : remoteFolder;
    if (shouldStopUpload(run, session)) return false;
    out.uploadCmd.setMultiSessionID(session);
    out.zeroCmd.setMultiSessionID(session);
    out.confirmCmd.setMultiSessionID(session);
    uint64_t total = 0;
    uint32_t large = 0;
    std::set<std::string> destinations;  // composed, as the peer will store them
    for (const auto& path : paths) {
        auto info = plat::files::inspectItem(path);
        const std::string name = fs::path(path).filename().string();
        if (!isValidUtf8(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()))) {
            // No link string can carry it: any name the peer got would be another one.
            const std::string shown = readableName(path);
            plat::logf("upload: %s is not a UTF-8 name; left out", shown.c_str());
            out.refused.push_back(
                {core_.fileSessionID(), plat::winerr::kInvalidName, "The name is not valid text: " + shown, shown});
        } else if (info && storedNameLength(name, windows) > plat::files::kMaxPeerNameBytes) {
            // The peer stores names composed; one that grows past what its file system takes
            // cannot be made there, and would refuse the whole announcement: it is left out
            // alone, named where it was to go.
            const std::string destination = joinPeerPath(remoteFolder, name, windows);
            plat::logf("upload: %s is too long a name for the peer; left out", destination.c_str());
            out.refused.push_back({core_.fileSessionID(), plat::winerr::kInvalidName,
                                   "The name is too long for the other computer (" +
                                       std::to_string(storedNameLength(name, windows)) + " " +
                                       (windows ? "characters" : "bytes") + " as it would be stored, at most 255)",
                                   destination});
        } else if (info && !destinations.insert(composedForm(joinPeerPath(remoteFolder, name, windows))).second) {
            // Names that differ only in composition arrive as one: the first keeps it.
            plat::logf("upload: %s has the same name as another item on the peer; left out", path.c_str());
            out.refused.push_back({core_.fileSessionID(), plat::winerr::kAlreadyExists,
                                   "Another item of the copy has the same name: " + path, path});
        } else if (!info) {
            // Gone meanwhile, a path too long to name, a folder on the way that cannot be
            // searched: it is not sent, and the copy must not look whole.
            plat::logf("upload: %s cannot be examined: %s", path.c_str(), info.error().message.c_str());
            out.refused.push_back({core_.fileSessionID(), info.error().code,
                                   "The item could not be read: " + reasonOf(info.error()), readableName(path)});
        } else if (info->kind == ItemKind::Folder) {
            // A folder that cannot be read is not made on the peer at all: an empty copy of it
            // there would look like the whole of it.
            if (auto names = plat::files::listFolderNames(path); !names) {
                plat::logf("upload: folder %s cannot be read: %s", path.c_str(), names.error().message.c_str());
                out.refused.push_back({core_.fileSessionID(), names.error().code,
                                       "The folder could not be read: " + reasonOf(names.error()), readableName(path)});
            } else {
                out.subDirs.emplace_back(path, joinPeerPath(remoteFolder, name, windows));
            }
        } else if (info->kind == ItemKind::File || info->kind == ItemKind::SymbolicLink) {
            const uint32_t id = core_.fileSessionID();
            const std::string destination = joinPeerPath(remoteFolder, name, windows);
            const uint64_t size = info->kind == ItemKind::SymbolicLink ? info->linkTarget.size() : info->size;
            ZEMFileData item(id, path, destination, size);
            if (size > 0) {
                out.uploadCmd.addFile(destination, id);
                out.dataItems.push_back(std::move(item));
                total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
                if (size > kLargeFileSize) ++large;
            } else {
                out.zeroCmd.addFile(destination, id);
                out.zeroItems.push_back(std::move(item));
            }
            out.confirmCmd.addFile(destination, id);
        } else {
            // A device, a pipe or a socket holds nothing a copy could carry.
            plat::logf("upload: %s is neither a file, a folder nor a link; left out", path.c_str());
            out.refused.push_back({core_.fileSessionID(), plat::winerr::kCannotRead,
                                   "Only files, folders and links can be copied", readableName(path)});
        }
        if (shouldStopUpload(run, session)) return false;
    }
    out.confirmCmd.setAllFilesSize(total);
    out.confirmCmd.setLargeFilesCount(static_cast<uint16_t>(std::min<uint32_t>(large, 65535)));
    return true;
}

bool ZEMTransferManager::peerBarrier(const std::string& remoteFolder) {
    // The peer answers its commands in order: once this answer is in, every answer to what
    // was sent before it is in too.
    auto answered = core_.createRemoteDirectoryAtPath(remoteFolder);
    return !(answered && answered->code == kDeviceDisconnectedCode);
}

bool ZEMTransferManager::uploadMultipleItems(const RunPtr& run, const std::vector<std::string>& paths,
                                             const std::string& remoteFolder,
                                             std::vector<std::pair<std::string, std::string>>& subDirs,
                                             std::vector<RefusedItem> refused) {
    const uint32_t session = core_.multiFileSessionID();
    openUploadSlot(run, session);
    PreparedUpload p;
    p.refused = std::move(refused);

    auto failedYet = [&] { return queryUploadError(session).has_value(); };

    if (prepareUploadFiles(run, session, paths, remoteFolder, p) && !shouldStopUpload(run, session)) {
        {
            std::lock_guard lock(lockUploadQueues_);
            auto& queue = uploadQueues()[session];
            queue = p.dataItems;
            queue.insert(queue.end(), p.zeroItems.begin(), p.zeroItems.end());
        }
        subDirs = p.subDirs;

        // Which files exist on the peer, and whether to replace them.
        // The folder is made once the peer said the files fit (or at once when there are none).
        // A folder holding only folders (nothing refused here) waits for the first thing made
        // inside it.
        if (p.confirmCmd.files().empty() && !p.subDirs.empty() && p.refused.empty() && !p.folderToMake.empty()) {
            run->foldersToMake.push_back(p.folderToMake);
        } else if (p.confirmCmd.files().empty()) {
            (void)createUploadFolder(run, session, p.folderToMake);
        } else {
            const auto existing = confirmUploadFilesSync(run, session, p.confirmCmd, p.folder, p.folderToMake);
            if (existing)
                for (const auto& f : *existing) p.onPeer.insert(f.fileID);
            if (existing && !failedYet()) {
                std::optional<std::vector<uint32_t>> skip;
                if (auto d = delegate()) skip = d->confirmUploadExistFiles(*existing, session);
                if (!skip) {
                    plat::log("upload cancelled at the overwrite question");
                    recordUploadError(session, 1, kLocalUserAbort, std::nullopt, {});
                } else if (!skip->empty()) {
                    // One pass over each list, however many files are left out.
                    const std::set<uint32_t> left(skip->begin(), skip->end());
                    auto kept = [&](auto& items) { std::erase_if(items, [&](const auto& f) { return left.count(fileIDOf(f)) != 0; }); };
                    kept(p.zeroItems);
                    kept(p.dataItems);
                }
            }
        }

        if (!p.zeroItems.empty() && !shouldStopUpload(run, session)) sendEmptyFiles(run, session, remoteFolder, p);

        const bool stopped = shouldStopUpload(run, session);
        if (!p.dataItems.empty() && !stopped && delegate()) {
            const size_t count = p.dataItems.size();
            callDelegate([&](ZEMTransferDelegate& d) { d.multipleUploadWillStart(count, session); });
        } else {
            plat::log("Lost Delegate");
        }
        if (!p.dataItems.empty() && !stopped) sendDataFiles(run, session, remoteFolder, p);
    }

    // The session-wide cause that ended it, if any (the refused items alone do not end the copy).
    const bool failed = failedYet();
    // Items left out alone are the session's error only now: the rest went through.
    for (const auto& r : p.refused) recordUploadError(session, r.code, r.text, r.fileID, r.path);
    const auto entry = queryUploadError(session);
    const std::optional<FoldedError> folded = entry ? entry->error() : std::nullopt;
    callDelegate([&](ZEMTransferDelegate& d) { d.multipleUploadDidFinishSession(session, folded); });
    clearUploadErrorAtSession(session);
    closeUploadSlot(run, session);
    removeUploadMultiSession(session);
    if (failed) subDirs.clear();
    return !failed;
}

void ZEMTransferManager::openUploadSlot(const RunPtr& run, uint32_t number) {
    handshakes_.open(number);
    std::lock_guard lock(run->sessionsMutex);
    run->sessions.push_back(number);
}

void ZEMTransferManager::closeUploadSlot(const RunPtr& run, uint32_t number) {
    handshakes_.close(number);
    std::lock_guard lock(run->sessionsMutex);
    std::erase(run->sessions, number);
}

std::vector<ZEMFileData> ZEMTransferManager::settleFiles(const RunPtr& run, uint32_t session,
                                                         const std::vector<ZEMFileData>& files, size_t sent,
                                                         const std::vector<PeerFailure>& failures, PreparedUpload& p) {
    // The peer works through a round's files in the order they were sent and ends the round
    // at the first file it cannot take: every file before the last one it names is in place
    // (the others it named apart), and nothing after it arrived.
    std::optional<size_t> cut;
    std::set<uint32_t> named;
    for (const auto& failure : failures) {
        const auto at = std::find_if(files.begin(), files.end(),
                                     [&](const ZEMFileData& f) { return f.sessionID() == failure.fileID; });
        if (at == files.end() || failure.code == plat::winerr::kDiskFull) {
            // Not one file's trouble: a full disk, or the round refused as a whole.
            const std::string path = at == files.end() ? std::string() : at->destination();
            const std::string text = failure.text.empty() ? std::to_string(failure.code) : failure.text;
            recordUploadError(session, failure.code, text, at == files.end() ? std::nullopt : std::optional(failure.fileID), path);
            if (at != files.end()) named.insert(failure.fileID);
            cut = std::max(cut.value_or(0), at == files.end() ? size_t{0} : size_t(at - files.begin()));
            continue;
        }
        if (!named.insert(failure.fileID).second) continue;
        const size_t index = static_cast<size_t>(at - files.begin());
        cut = std::max(cut.value_or(0), index);
        // Named by where it was to go, with the peer's reason: the peer refused it there.
        plat::logf("upload: the peer refused %s: %s", at->destination().c_str(), failure.text.c_str());
        p.refused.push_back({failure.fileID, failure.code, failure.text.empty() ? std::to_string(failure.code) : failure.text,
                             at->destination()});
    }
    const size_t confirmedEnd = cut ? *cut : sent;
    for (size_t i = 0; i < confirmedEnd && i < files.size(); ++i)
        if (!named.count(files[i].sessionID()))
            callDelegate(run, [&](ZEMTransferDelegate& d) { d.uploadFileDidFinish(files[i].source(), session); });
    std::vector<ZEMFileData> again;
    if (cut && !queryUploadError(session))
        again.assign(files.begin() + static_cast<std::ptrdiff_t>(*cut) + 1, files.end());
    return again;
}

void ZEMTransferManager::sendEmptyFiles(const RunPtr& run, uint32_t session, const std::string& remoteFolder,
                                        PreparedUpload& p) {
    // Each round makes the files on the peer with their attributes; the answer to the barrier
    // after it comes only once the peer has worked through them, and a refusal of one of them
    // comes before it. What came after a refused file is sent again in the next round.
    std::vector<ZEMFileData> round = std::move(p.zeroItems);
    while (!round.empty() && !shouldStopUpload(run, session)) {
        const size_t before = handshakes_.snapshot(session).value_or(SessionSlot{}).failures.size();
        UploadMultipleFileZeroLength command;
        command.setMultiSessionID(session);
        for (const auto& item : round) command.addFile(item.destination(), item.sessionID());
        if (!sendCommand(command)) {
            (void)sendFailed(run, session);
            return;
        }
        for (const auto& item : round) {
            auto attributes = changeFileAttributeForItem(item.source(), core_.clock());
            attributes->setFilePath(item.destination());
            if (!sendCommand(*attributes)) {
                (void)sendFailed(run, session);
                return;
            }
        }
        if (!peerBarrier(remoteFolder)) {
            // Made on the other computer or not: this side cannot know.
            (void)sendFailed(run, session);
            noteUnconfirmed(session, round.size());
            return;
        }
        auto slot = handshakes_.snapshot(session).value_or(SessionSlot{});
        std::vector<PeerFailure> failures(slot.failures.begin() + static_cast<std::ptrdiff_t>(std::min(before, slot.failures.size())),
                                          slot.failures.end());
        round = settleFiles(run, session, round, round.size(), failures, p);
    }
}

void ZEMTransferManager::sendDataFiles(const RunPtr& run, uint32_t session, const std::string& remoteFolder,
                                       PreparedUpload& p) {
    // The data files go in rounds, each announced under a number of its own: the peer's end of
    // a round is what says its files are in place, so a file is reported finished only then,
    // and a cable cut leaves at most one round unconfirmed.
    std::deque<ZEMFileData> pending(p.dataItems.begin(), p.dataItems.end());
    while (!pending.empty() && !shouldStopUpload(run, session)) {
        std::vector<ZEMFileData> round;
        uint64_t bytes = 0;
        while (!pending.empty() && round.size() < kRoundFiles) {
            const uint64_t size = pending.front().fileSize().value_or(0);
            if (!round.empty() && bytes + size > kRoundBytes) break;
            bytes += size;
            round.push_back(std::move(pending.front()));
            pending.pop_front();
        }
        auto again = sendRound(run, session, remoteFolder, round, p);
        pending.insert(pending.begin(), std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
    }
}

std::vector<ZEMFileData> ZEMTransferManager::sendRound(const RunPtr& run, uint32_t session, const std::string& remoteFolder,
                                                       const std::vector<ZEMFileData>& round, PreparedUpload& p) {
    const uint32_t wire = core_.multiFileSessionID();
    openUploadSlot(run, wire);
    struct Close {
        ZEMTransferManager& m;
        const RunPtr& run;
        uint32_t wire;
        ~Close() { m.closeUploadSlot(run, wire); }
    } close{*this, run, wire};
    auto abortRound = [&] {
        if (!core_.isConnected()) return;
        UploadMultipleFileAbort abort;
        abort.setSessionID(wire);
        (void)sendCommand(abort);
    };
    auto failures = [&] { return handshakes_.snapshot(wire).value_or(SessionSlot{}).failures; };

    UploadMultipleFile announce;
    announce.setMultiSessionID(wire);
    for (const auto& item : round) announce.addFile(item.destination(), item.sessionID());
    // A refused announcement answers before the barrier does. A round that would replace files
    // there waits for that answer first, so that no file's attributes are sent into the void
    // onto a file the round never wrote; a round of new files goes at once (attributes for a
    // name that is not there change nothing), which saves the peer a round trip per round.
    const bool replaces = std::any_of(round.begin(), round.end(),
                                      [&](const ZEMFileData& f) { return p.onPeer.count(f.sessionID()) != 0; });
    if (!sendCommand(announce) || (replaces && !peerBarrier(remoteFolder))) {
        (void)sendFailed(run, session);
        return {};
    }
    if (auto refusedWhole = failures(); !refusedWhole.empty()) return settleFiles(run, session, round, 0, refusedWhole, p);

    size_t sent = 0;
    for (const auto& item : round) {
        if (shouldStopUpload(run, session) || !failures().empty()) break;
        std::string why;
        const SendOutcome outcome = uploadFile(run, session, wire, item, why);
        if (outcome == SendOutcome::unreadable) {
            // This side cannot read it: the peer is told and drops the round; the file is
            // named by its own path here, and the round's other files go again.
            UploadMultiFileError told;
            told.setSessionID(wire);
            told.setErrorFileID(item.sessionID());
            told.setErrorCode(kReadFileDataErrorCode);
            told.setErrorString(kReadFileDataErrorText);
            (void)sendCommand(told);
            abortRound();
            p.refused.push_back({item.sessionID(), kReadFileDataErrorCode,
                                 std::string(kReadFileDataErrorText) + ": " + why, readableName(item.source())});
            std::vector<ZEMFileData> again;
            for (const auto& other : round)
                if (other.sessionID() != item.sessionID()) again.push_back(other);
            return again;
        }
        if (outcome != SendOutcome::sent) break;
        ++sent;
    }
    if (shouldStopUpload(run, session)) {
        abortRound();  // the peer drops what it received of the round
        // Unless it had ended the round before the abort reached it: the files that went out
        // whole may stand there.
        noteUnconfirmed(session, sent);
        return {};
    }
    // Every file went out, or the peer refused one (and ended the round): its end says which
    // files are in place. The peer works in order: the answer to a request sent behind the
    // round comes after its end (or refusal) and after the last file's attributes, so once it
    // is in each confirmed file stands under its name with its time. Asked at once, it costs
    // no wait of its own.
    bool answered = peerBarrier(remoteFolder);
    auto ended = [](const SessionSlot& s) { return s.finished || !s.failures.empty(); };
    SessionSlot slot = handshakes_.snapshot(wire).value_or(SessionSlot{});
    if (answered && !ended(slot)) {
        // Not ended yet (a peer that puts a round in place later): its end is waited for, and
        // the barrier asked again behind it.
        slot = handshakes_.waitUntil(wire, core_.clock().deadlineAfter(options_.endWait), ended);
        if (ended(slot)) answered = peerBarrier(remoteFolder);
    }
    if (!ended(slot)) {
        if (slot.linkLost || !core_.isConnected()) {
            recordUploadError(session, kDeviceDisconnectedCode, kDeviceDisconnected, std::nullopt, {});
        } else if (slot.stopped) {
            recordUploadError(session, 1, kLocalUserAbort, std::nullopt, {});
        } else {
            recordUploadError(session, kPeerTimeoutCode, kPeerDidNotAnswer, std::nullopt, {});
        }
        abortRound();
        // The peer may have ended the round, its end lost on the way: its files may be there.
        noteUnconfirmed(session, sent);
        return {};
    }
    if (!answered) {
        // The round ended there, but whether with the last file's time cannot be known.
        (void)sendFailed(run, session);
        noteUnconfirmed(session, sent);
        return {};
    }
    slot = handshakes_.snapshot(wire).value_or(slot);
    return settleFiles(run, session, round, sent, slot.failures, p);
}

bool ZEMTransferManager::sendFailed(const RunPtr& run, uint32_t session) {
    if (!shouldStopUpload(run, session))
        recordUploadError(session, kDeviceDisconnectedCode, kDeviceDisconnected, std::nullopt, {});
    return false;
}

ZEMTransferManager::SendOutcome ZEMTransferManager::uploadFile(const RunPtr& run, uint32_t session, uint32_t wire,
                                                               const ZEMFileData& item, std::string& why) {
    const std::string& source = item.source();
    const uint32_t id = item.sessionID();
    callDelegate([&](ZEMTransferDelegate& d) { d.uploadWillStart(source, id); });
    auto readFailed = [&](const char* line, const std::string& reason) {
        plat::logf("%s: %s", line, reason.c_str());
        why = reason;
        return SendOutcome::unreadable;
    };
    auto sendFailedHere = [&] {
        (void)sendFailed(run, session);
        return SendOutcome::stopped;
    };
    auto info = plat::files::inspectItem(source);
    if (!info) return readFailed("uploadFile: read file error", reasonOf(info.error()));
    const uint64_t announced = item.fileSize().value_or(0);

    if (info->kind == ItemKind::SymbolicLink) {
        auto target = plat::files::readSymbolicLink(source);
        if (!target) return readFailed("uploadFile : read symbolic link file error", reasonOf(target.error()));
        if (target->size() != announced) return readFailed("uploadFile : read symbolic link file error", "the link changed");
        UploadFileData chunk;
        chunk.setSessionFileID(id);
        chunk.setTotalCount(1);
        chunk.setCurrentCountIndex(1);
        chunk.setFileData(std::vector<uint8_t>(target->begin(), target->end()));
        if (!sendCommand(chunk)) return sendFailedHere();
    } else if (info->kind == ItemKind::File) {
        auto file = plat::files::SourceFile::open(source);
        if (!file) return readFailed("uploadFile: read file error", reasonOf(file.error()));
        // A file that grew or shrank since it was announced would arrive as a wrong copy.
        if (file->size() != announced) return readFailed("uploadFile: read file error", "the file changed size");
        const uint64_t chunks = (announced + kFileDataChunkSize - 1) / kFileDataChunkSize;
        if (chunks > UINT32_MAX) return readFailed("uploadFile: read file error", "too large");
        const auto count = static_cast<uint32_t>(chunks);
        for (uint32_t index = 1; index <= count; ++index) {
            if (shouldStopUpload(run, session)) return SendOutcome::stopped;
            // The peer refused this file (or one before it) and ended the round: the rest of
            // the file would go nowhere.
            if (auto slot = handshakes_.snapshot(wire); slot && !slot->failures.empty()) return SendOutcome::refused;
            const uint64_t offset = uint64_t{index - 1} * kFileDataChunkSize;
            const auto length = static_cast<size_t>(std::min<uint64_t>(kFileDataChunkSize, announced - offset));
            std::vector<uint8_t> data(length);
            if (auto read = file->readAt(offset, data.data(), length); !read)
                return readFailed("uploadFile: read file error", reasonOf(read.error()));
            // The last chunk completes the copy at the other end: a source changed meanwhile
            // must fail before it leaves, so that nothing takes the final name.
            if (index == count)
                if (auto same = file->checkUnchanged(); !same)
                    return readFailed("uploadFile: read file error", reasonOf(same.error()));
            UploadFileData chunk;
            chunk.setSessionFileID(id);
            chunk.setTotalCount(count);
            chunk.setCurrentCountIndex(index);
            chunk.setFileData(std::move(data));
            if (!sendCommand(chunk)) return sendFailedHere();
            const double fraction = double(index) / double(count);
            callDelegate([&](ZEMTransferDelegate& d) { d.uploadFilePercentage(source, fraction, session); });
        }
    }
    auto attributes = changeFileAttributeForItem(source, core_.clock());
    attributes->setFilePath(item.destination());
    if (!sendCommand(*attributes)) return sendFailedHere();
    // Said finished only once the peer's end of the round confirms it.
    return SendOutcome::sent;
}

}  // namespace zem
