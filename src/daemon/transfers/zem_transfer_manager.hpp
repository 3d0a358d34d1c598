#pragma once
// ZEMTransferManager: this computer's uploads to the peer and downloads from it, installed
// into a core with ZEMFileManager::setTransferService.
//
// Upload (zem_transfer_manager_upload.cpp): every uploadFiles call runs on a thread of its own, one
// multi-file session per folder level: create the peer's folder, ask which files exist, let
// the delegate decide, send the empty files, announce the others, then send every file in
// chunks of 8 MiB followed by its attributes, and wait for the peer's end of the session.
// Download (zem_transfer_manager_download.cpp): every downloadPaths call runs on a thread of its own:
// free-space check, overwrite question, one session for the chosen files, then the folders
// level by level, one session per folder; the chunks are written by the DownloadWriter on
// the receive thread.
//
// Each session waits for its end (the peer's finish or error) with a bound on the core's
// clock, never a fixed pause; a lost link or a stop ends the wait at once. Every run has its
// own stop flag: stopUpload/stopDownload stop the runs going on, not later ones, and the
// internal sessions of other components never touch a user's run. Errors are kept per session
// in the core's registries ("UploadError", "DownloadError") and folded for the delegate.
//
// Threads: the ZEMTransferService methods come from the receive thread and never wait for the
// peer; the application's entry points may come from any thread. stopAll (and the destructor)
// stops and joins every run.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/transfers/download_writer.hpp"
#include "daemon/transfers/zem_file_data.hpp"
#include "contracts/zem_transfer_delegate.hpp"
#include "daemon/transfers/transfer_handshakes.hpp"
#include "daemon/transfers/zem_transfer_service.hpp"
#include "model/error_registry.hpp"
#include "model/remote_item.hpp"

namespace zem {

class ZEMFileManager;

struct TransferOptions {
    // Longest wait for the peer's answer to an upload's confirmation request.
    std::chrono::seconds confirmWait{60};
    // Longest wait for the peer's end of a session after its last chunk left.
    std::chrono::seconds endWait{120};
    // A download session whose peer sends nothing for this long is given up.
    std::chrono::seconds downloadSilence{60};
    DownloadWriterOptions writer;
    // The most files announced in one session (the protocol counts them in 16 bits).
    size_t maxFilesPerSession = 65535;
    // The application's answer whether it is copying now (a download then does not start);
    // empty: never.
    std::function<bool()> isDownloadInProgress;
};

// Texts of the errors this side records.
inline constexpr const char* kLocalUserAbort = "Local User Abort";
inline constexpr const char* kPeerDidNotAnswer = "The peer did not answer in time";
inline constexpr uint32_t kPeerTimeoutCode = 1460;  // ERROR_TIMEOUT

// The code and text a copy ends with when the peer's answer to one of its requests (a folder
// to make, a folder to list) did not come: the link's loss as everywhere else in a copy, the
// peer's silence as a wait that ran out. nullopt when the peer answered.
struct CopyCause {
    int64_t code;
    const char* text;
};
std::optional<CopyCause> unansweredCopyCause(const FoldedError& remoteError);
// The peer's errors for a file that stand for its whole download session.
inline constexpr uint32_t kPeerFileInUse = 32;   // ERROR_SHARING_VIOLATION
inline constexpr uint32_t kPeerFileLocked = 33;  // ERROR_LOCK_VIOLATION

// What stands at a local folder a download is to fill: nothing (exists false, no error), a
// folder (exists), or the reason it cannot be used: another kind of item, or the failure to
// look at the path at all (a name too long, a folder on the way that cannot be searched).
struct LocalFolderState {
    bool exists = false;
    std::optional<std::string> error;
};
LocalFolderState localFolderState(const std::string& path);

class ZEMTransferManager final : public ZEMTransferService {
public:
    ZEMTransferManager(ZEMFileManager& core, TransferOptions options = {});
    ~ZEMTransferManager() override;

    // The delegate of runs started without one of their own.
    void setDelegate(std::shared_ptr<ZEMTransferDelegate> delegate);
    // The delegate of the run whose thread asks (its own, when it was started with one),
    // else the one set above.
    std::shared_ptr<ZEMTransferDelegate> delegate() const;

    // ---- The application ----
    // Several programs may copy at once (the application, and a command-line copy beside
    // it): a run started with `reportTo` tells it, and only it, of its progress and asks it
    // the run's questions; without one the run goes to the delegate set above.
    //
    // Uploads the local items into the peer's folder on a new thread; returns at once.
    void uploadFiles(std::vector<std::string> localPaths, std::string remoteFolder,
                     std::shared_ptr<ZEMTransferDelegate> reportTo = nullptr);
    // Stops the uploads going on ("Local User Abort").
    void stopUpload();
    // Downloads the peer's items into the local folder on a new thread; returns at once.
    // Nothing starts while the application reports a copy in progress: false then.
    bool downloadPaths(std::vector<RemoteItemRef> items, std::string localFolder,
                       std::shared_ptr<ZEMTransferDelegate> reportTo = nullptr);
    // Downloads one file of the peer, taken as a regular file, into the local folder in a
    // session of its own on a new thread, without telling the application; returns at once.
    void handleDownloadClipboardFile(std::string remotePath, std::string localFolder);
    // Stops the downloads going on.
    void stopDownload();
    // Stops the copies that report to `client` (it went away: nobody is left to tell or ask),
    // uploads and downloads alike, as its own stop would.
    void stopCopiesOf(const std::shared_ptr<ZEMTransferDelegate>& client);
    // Stops the uploads (`upload`) or the downloads whose reports go where `whose` says a stop
    // reaches: another program's copy beside them goes on. `whose` gets a run's own delegate,
    // null for a run started without one.
    using StopReach = std::function<bool(const std::shared_ptr<ZEMTransferDelegate>& reportTo)>;
    void stopCopies(bool upload, const StopReach& whose);
    // While set, downloads that start tell the application nothing (internal fetches).
    void setSkipDelegate(bool skip) { skipDelegate_ = skip; }
    bool skipDelegate() const { return skipDelegate_; }
    // Waits (real time, at most `bound`) until no upload or download runs.
    bool waitUntilIdle(std::chrono::milliseconds bound);

    // ---- ZEMTransferService (receive thread) ----
    int receiveDownloadFileData(DownloadFileData& chunk) override;
    void handleTransferFailed(const DownloadFileDataFailed& failure) override;
    void downloadZeroLengthFiles(const ResponseDownloadMultiFileZeroLength& files) override;
    void handleUploadDownloadFinish(uint32_t session) override;
    void uploadFilesDidConfirm(const UploadMultiFileConfirmation& confirmation) override;
    void handleUploadMultiFileError(const UploadMultiFileError& error) override;
    void handleResultDownloadMulti(const ResponseResult& result) override;
    void handleResultUploadMulti(const ResponseResult& result) override;
    void linkLost() override;
    void stopAll() override;

    // The items of an upload session still known (the peer's error reports name files by number).
    std::optional<std::vector<ZEMFileData>> uploadSessionWithID(uint32_t session) const;
    // A download session's files still to come (nullopt once it ended), and every such session.
    std::optional<std::vector<DownloadEntry>> downloadSessionWithID(uint32_t session) const {
        return writer_.downloadSessionWithID(session);
    }
    std::map<uint32_t, std::vector<DownloadEntry>> rxDownloadQueues() const { return writer_.rxDownloadQueues(); }
    // The peer could not send a file of a download session: its error is recorded naming the
    // file's source; codes 32 and 33 stand for the whole session, any other drops the file.
    void stopDownloadFile(uint32_t fileID, uint32_t session, uint32_t code, const std::string& text);
    // Ends a download session: complete files are put in place and reported finished (the one
    // completed last only when `peerMovedOn` or its attributes came), what did not arrive is
    // dropped with the folders the session made. Answers the destinations left unfinished;
    // nullopt when the session was not queued (not a download session, or ended).
    std::optional<std::vector<std::string>> removeRxDownloadMultiSession(uint32_t session, bool peerMovedOn = true);
    // Ends every download session still queued as after a lost link.
    void clearRxDownloadQueues();
    // Drops an upload session's items (the peer finished it, or the session ended).
    void removeUploadMultiSession(uint32_t session);
    // Records `error` for an upload session: the session stops at its next stop check and ends
    // with it (the first cause recorded for the session stays).
    void stopUpload(uint32_t session, const ZEMWLError& error);
    // The error recorded for an upload session, and its removal.
    std::optional<ZEMWLError> queryUploadError(uint32_t session) const;
    void clearUploadErrorAtSession(uint32_t session);

private:
    struct Run {
        std::thread thread;
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        bool upload = true;
        // Nothing of this run is reported to the application (set before its thread starts).
        bool skipDelegate = false;
        // Whom this run reports to; null: the manager's delegate (set before its thread starts).
        std::shared_ptr<ZEMTransferDelegate> reportTo;
        const ZEMTransferManager* owner = nullptr;
        std::mutex sessionsMutex;
        std::vector<uint32_t> sessions;  // open sessions of this run
        std::vector<FoldedError> errors;  // download: what its sessions and refused names gave
        // Upload: the peer's folders that hold only folders so far, outermost first. Each is
        // made just before the first thing inside it, so a copy refused deeper down leaves no
        // empty folders on the peer (touched by the run's thread only).
        std::vector<std::string> foldersToMake;
    };
    using RunPtr = std::shared_ptr<Run>;

    // Upload (zem_transfer_manager_upload.cpp).
    // An item left out of its session on its own: the rest of the session goes on, and the
    // session ends with this item's error.
    struct RefusedItem {
        uint32_t fileID;
        int64_t code;
        std::string text;
        std::string path;
    };
    struct PreparedUpload;
    void uploadThread(const RunPtr& run, std::vector<std::string> paths, std::string remoteFolder);
    // One session; `refused` are items of its level left out before it (a folder that could
    // not be read), reported with its end.
    bool uploadMultipleItems(const RunPtr& run, const std::vector<std::string>& paths, const std::string& remoteFolder,
                             std::vector<std::pair<std::string, std::string>>& subDirs,
                             std::vector<RefusedItem> refused = {});
    // Builds the session's commands; the folder is made later (createUploadFolder).
    bool prepareUploadFiles(const RunPtr& run, uint32_t session, const std::vector<std::string>& paths,
                            const std::string& remoteFolder, PreparedUpload& out);
    // How sending one file ended: sent (its chunks and attributes went out), unreadable (this
    // side could not read it; `why` says why), stopped (a stop or the link), refused (the peer
    // refused a file of the round meanwhile).
    enum class SendOutcome { sent, unreadable, stopped, refused };
    SendOutcome uploadFile(const RunPtr& run, uint32_t session, uint32_t wire, const ZEMFileData& item,
                           std::string& why);
    // The empty files of a session, and its data files in rounds of their own announcement
    // (`wire` number): a file is reported finished once the peer confirmed it; a file the peer
    // refuses joins p.refused, named by its path on the peer, and the rest still go.
    void sendEmptyFiles(const RunPtr& run, uint32_t session, const std::string& remoteFolder, PreparedUpload& p);
    void sendDataFiles(const RunPtr& run, uint32_t session, const std::string& remoteFolder, PreparedUpload& p);
    // One round; answers its files to send again.
    std::vector<ZEMFileData> sendRound(const RunPtr& run, uint32_t session, const std::string& remoteFolder,
                                       const std::vector<ZEMFileData>& round, PreparedUpload& p);
    // After the peer's end of a round (of which the first `sent` files went out): reports the
    // files it confirmed, refuses those it named, and answers those to send again.
    std::vector<ZEMFileData> settleFiles(const RunPtr& run, uint32_t session, const std::vector<ZEMFileData>& files,
                                         size_t sent, const std::vector<PeerFailure>& failures, PreparedUpload& p);
    void openUploadSlot(const RunPtr& run, uint32_t number);
    void closeUploadSlot(const RunPtr& run, uint32_t number);
    // Sends the confirmation request and waits for the peer's answer: the request's entries
    // that exist on the peer (none when the folder cannot take the files, whose error is then
    // recorded); nullopt when no answer came (recorded too, unless the request was not sent).
    // The session's folder on the peer is made between the answer and its use, and only when
    // the files fit.
    std::optional<std::vector<MultipleFileData>> confirmUploadFilesSync(const RunPtr& run, uint32_t session,
                                                                        const UploadMultipleFileConfirm& confirm,
                                                                        const std::string& remoteFolder,
                                                                        const std::string& folderToMake);
    // Makes the session's folder on the peer (none for an empty path), after the folders held
    // back around it; false (the error recorded) when one cannot be or the session is to stop.
    bool createUploadFolder(const RunPtr& run, uint32_t session, const std::string& remoteFolder);
    // Waits for the peer on an upload session; a wait that ends without `done` records why.
    SessionSlot waitForUploadPeer(uint32_t session, std::chrono::seconds bound,
                                  const std::function<bool(const SessionSlot&)>& done);
    // The session map (guarded by lockUploadQueues_).
    std::map<uint32_t, std::vector<ZEMFileData>>& uploadQueues();
    bool shouldStopUpload(const RunPtr& run, uint32_t session);
    bool sendFailed(const RunPtr& run, uint32_t session);
    // Files of an upload session that went out whole but were never confirmed: they may stand
    // on the other computer. Added to the session's error, which then says so.
    void noteUnconfirmed(uint32_t session, size_t files);
    void recordUploadError(uint32_t session, int64_t code, const std::string& text,
                           std::optional<uint32_t> fileID, const std::string& path);
    // The peer said the files of `confirm` do not fit: 112 with what they need, what the
    // peer has free and the folder they were going into.
    void recordUploadNoSpace(uint32_t session, const UploadMultipleFileConfirm& confirm);
    bool peerBarrier(const std::string& remoteFolder);
    plat::Result<void> sendCommand(const Command& command);

    // Download (zem_transfer_manager_download.cpp).
    void downloadMultipleFileThread(const RunPtr& run, std::vector<RemoteItemRef> items, std::string localFolder);
    std::optional<FoldedError> downloadFiles(const RunPtr& run, std::vector<ZEMFileData> items,
                                             std::vector<bool> links);
    // Free space and the overwrite question for a download session's items (`links` tells
    // which are links): the entries to ask the peer for, in order. Answers none, with `error`
    // set, when they do not fit on this side's volume (112) or the application declined
    // overwriting (1, "Local User Abort"), and none without error when nothing is left to fetch.
    std::vector<DownloadEntry> prepareDownloadDatas(const RunPtr& run, uint32_t session,
                                                    const std::vector<ZEMFileData>& items,
                                                    const std::vector<bool>& links, std::optional<FoldedError>& error);
    // The folders level by level, one session per folder. A local folder that cannot be made
    // fails alone; a cause that ends the walk is answered, with the folders not reached named.
    std::optional<FoldedError> downloadDirs(const RunPtr& run, std::vector<std::pair<std::string, RemoteItemRef>> level);
    // The files below the peer's `folder`, every level, as far as it can be listed.
    size_t countPeerFiles(const RunPtr& run, const RemoteItemRef& folder);
    void recordDownloadError(uint32_t session, int64_t code, const std::string& text, std::optional<uint32_t> fileID,
                             const std::string& path);
    void afterChunk(const ChunkOutcome& outcome);
    // Stops the runs `which` picks, as a user's stop does.
    void stopRuns(const std::function<bool(const Run&)>& which);
    void startRun(bool upload, std::function<void(const RunPtr&)> body, bool skipDelegate = false,
                  std::shared_ptr<ZEMTransferDelegate> reportTo = nullptr);
    // The delegate `run` reports to (null run: as delegate()).
    std::shared_ptr<ZEMTransferDelegate> delegateOf(const RunPtr& run) const;
    // The run whose thread this is (each run's thread sets it for its whole life).
    static thread_local const Run* currentRun_;
    // The run a download session belongs to (null once it ended).
    RunPtr runOfDownloadSession(uint32_t session);
    void reapRuns(bool all);
    template <class F>
    void callDelegate(F&& f) {
        if (auto d = delegate()) f(*d);
    }
    // As callDelegate, unless the run keeps its progress to itself.
    template <class F>
    void callDelegate(const RunPtr& run, F&& f) {
        if (run && run->skipDelegate) return;
        if (auto d = delegateOf(run)) f(*d);
    }

    ZEMFileManager& core_;
    TransferOptions options_;
    TransferHandshakes handshakes_;
    DownloadWriter writer_;

    mutable std::mutex delegateMutex_;
    std::shared_ptr<ZEMTransferDelegate> delegate_;

    mutable std::mutex runsMutex_;
    std::condition_variable runsCv_;
    std::list<RunPtr> runs_;
    bool stopping_ = false;

    mutable std::mutex lockUploadQueues_;
    std::map<uint32_t, std::vector<ZEMFileData>> uploadQueues_;

    std::atomic<bool> skipDelegate_{false};
    // Files completed since a download session last ended, for its log line.
    std::atomic<int> downloadedFiles_{0};

    // Held by the receive thread from writing a download chunk to its last report; a session's
    // end takes it once, so that no file it completed is reported after the end.
    std::mutex reportMutex_;

    std::mutex downloadSessionsMutex_;
    std::map<uint32_t, RunPtr> downloadSessions_;  // session -> its run
};

// Makes a manager for `core`, installs it there and answers it (owned by the core).
ZEMTransferManager& installTransferManager(ZEMFileManager& core, TransferOptions options = {});

}  // namespace zem
