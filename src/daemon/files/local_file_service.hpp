#pragma once
// What this computer does when the peer browses and changes its files: it lists folders,
// moves items to the Trash, creates folders, renames, confirms and receives the peer's
// uploads, and serves the peer's downloads from a thread of its own.
//
// The service knows no link. The daemon core decodes each request and calls the matching
// method below with the decoded fields; every answer leaves through the LocalFileAnswerSink,
// which the core implements by building and sending the protocol's commands. Tests use a
// fake sink.
//
// Safety rules that hold for every method:
//   - every path from the peer goes through plat::files::gatePeerPath before it reaches the
//     file system ("~" is never expanded, "." and ".." are refused, never resolved); a refused
//     path fails the request with its own failure answer and touches nothing; each component
//     is then found under its stored name, composed or not (stored_names.hpp);
//   - a file the peer uploads is written to an unnamed file in its folder (or, where the file
//     system has none, a hidden temporary sibling) and put in place only when complete; the
//     complete files of a session are flushed together and then named, so one flush is paid
//     per batch instead of per file; a link planted at the destination is replaced, never
//     followed; hidden temporaries that a crashed run left are removed from a folder before
//     the first write into it;
//   - an abort, an error or a lost link removes only what that upload session made (its
//     temporaries and the folders it created, when empty), never a file that was there before;
//   - deleting is always a move to the Trash; when no Trash takes the item it stays;
//   - error numbers are the peer's (platform/files/peer_error.hpp).
//
// Threads: the request methods are called by one thread at a time (the receive thread);
// linkLost may come from another thread. The serving thread calls the sink concurrently with
// the request methods, so the sink must serialise whole commands (the send path does).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "daemon/files/pending_placements.hpp"
#include "model/error_registry.hpp"
#include "model/peer_identity.hpp"
#include "model/remote_item.hpp"
#include "platform/core/result.hpp"
#include "platform/files/folder_ops.hpp"
#include "platform/files/safe_writer.hpp"
#include "platform/files/session_record.hpp"
#include "platform/files/stale_temporaries.hpp"
#include "platform/files/trash.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem {

// One ResponseResult (0xA1) to a request of the peer.
struct PeerResultAnswer {
    PeerResultAnswer() = default;
    PeerResultAnswer(uint8_t request, uint8_t resultCode, uint32_t session = 0, uint32_t code = 0,
                     std::optional<std::string> text = std::nullopt)
        : requestCommand(request), result(resultCode), sessionID(session), errorCode(code), errorText(std::move(text)) {}

    uint8_t requestCommand = 0;
    uint8_t result = 0;  // 0 success
    uint32_t sessionID = 0;
    uint32_t errorCode = 0;
    // The answer's size fields; a cut listing gives here how many entries it left out.
    uint64_t fileSize = 0;
    // When present the answer carries `tag` and this text.
    std::optional<std::string> errorText;
    std::string tag = "ErrStr";
    bool operator==(const PeerResultAnswer&) const = default;
};

// The reply to the peer's UploadMultipleFileConfirm (0xA8).
struct UploadConfirmationAnswer {
    uint8_t readOnly = 0;
    uint8_t freeSpace = 1;         // 0: the files do not fit
    uint8_t fileSystem = 1;
    uint8_t destRootReadOnly = 0;  // 1: a destination folder cannot be written
    uint32_t sessionID = 0;
    std::vector<uint32_t> existingFileIDs;  // files that exist at their destination
};

// One volume of this computer in the drive list (0xA4).
struct LocalVolume {
    std::string path;
    std::string displayName;
    uint8_t type = 18;  // 17 removable, 18 fixed, 19 network, 20 optical
    bool operator==(const LocalVolume&) const = default;
};

// Everything the service sends to the peer. Each call sends one whole command; an error
// means it did not leave (the link is gone), which the serving thread treats as a failed file.
class LocalFileAnswerSink {
public:
    virtual ~LocalFileAnswerSink() = default;

    virtual plat::Result<void> sendResult(const PeerResultAnswer& answer) = 0;
    // DirectoryInfo (0xA2): whole 552-byte directory records (at most 65,535) and the free
    // space of the listed volume.
    virtual plat::Result<void> sendDirectoryInfo(std::vector<uint8_t> records, uint64_t freeSpace) = 0;
    virtual plat::Result<void> sendUploadConfirmation(const UploadConfirmationAnswer& answer) = 0;
    // UploadMultiFileError (0xA9) with the tag "ErrStr" and the text.
    virtual plat::Result<void> sendUploadMultiFileError(uint32_t session, uint32_t fileID, uint32_t errorCode,
                                                        const std::string& text) = 0;
    // DownloadMultiFileFinished (0xA7).
    virtual plat::Result<void> sendMultiFileFinished(uint32_t session) = 0;
    // DownloadFileData (0xA3): chunk `index` (from 1) of `count`.
    virtual plat::Result<void> sendDownloadFileData(uint32_t fileID, uint32_t count, uint32_t index,
                                                    std::span<const uint8_t> data) = 0;
    // ChangeFileAttribute (0x37) made from the local file `localSource`, carrying `peerPath`.
    virtual plat::Result<void> sendFileAttributes(const std::string& localSource, const std::string& peerPath) = 0;
    // DriveInfo (0xA4).
    virtual plat::Result<void> sendDriveInfo(const std::vector<LocalVolume>& volumes) = 0;

    // The cable is plugged in and the peer's link software is active. Asked by the serving
    // thread before every chunk; must not block.
    virtual bool peerConnected() const = 0;
};

// The most directory records one DirectoryInfo carries (its count is 16-bit).
inline constexpr size_t kMaxListedEntries = 65535;

struct LocalFileServiceOptions {
    plat::files::TrashOptions trash;
    // Writes of uploaded files; empty: plat::files::writeAtOffset. Tests make the disk fill up.
    plat::files::WriteAtFunction writeAt;
    // Flush each received file before its name appears.
    bool syncOnCommit = true;
    // Told of each complete file that waits for its batch, and of its placement.
    PendingPlacements* placements = nullptr;
    // Bounds on what the peer can make us hold.
    size_t maxUploadSessions = 256;
    size_t maxQueuedDownloads = 64;
    // Records in one listing, at most kMaxListedEntries; tests cut folders of a few entries.
    size_t maxListedEntries = kMaxListedEntries;
    // Called by the serving thread after each chunk of a served download has gone (file number,
    // chunk index from 1); tests change a source in the middle of its copy.
    std::function<void(uint32_t, uint32_t)> chunkSent;
    // The volumes of the drive list; empty: the user volumes of /proc/self/mountinfo.
    std::function<std::vector<LocalVolume>()> volumes;
};

// Answers that the requests use.
inline constexpr const char* kReadFileDataError = "Read file data error";
inline constexpr const char* kFileSystemReadOnly = "File system is read only";
inline constexpr const char* kNotEnoughSpace = "There is not enough space on the disk";
inline constexpr const char* kRemoteUserAbort = "Remote User Abort";
inline constexpr const char* kDeviceDisconnected = "Device disconnected";
// The text for an existing file that this side may not write, sent with the code a file
// that cannot be made has (3).
inline constexpr const char* kReadOnlyFile = "The file is read-only";

// kNotEnoughSpace with the figures: "...: 5.2 GB needed, 1.3 GB free in <folder>" (exact
// bytes as well when the two would read alike); without `available`, only what is needed.
std::string notEnoughSpaceText(uint64_t needed, std::optional<uint64_t> available, const std::string& folder);
// Why a file cannot be written at `destination` (a path of this computer): kReadOnlyFile for
// a file there that this process may not write, else kFileSystemReadOnly.
const char* unwritableDestinationText(const std::string& destination);

// The entries of a folder that its listing's records do not hold.
struct ListingCut {
    uint64_t pastLimit = 0;  // past the 16-bit record count's limit
    // Names no record can carry (not UTF-8, or too long for one), readable (readableName).
    std::vector<std::string> unsendable;
    uint64_t leftOut() const { return pastLimit + unsendable.size(); }
};
// The text of the mark of a cut listing: how many entries are left out, the limit when it cut,
// and the names that cannot be sent, as many as kCutTextNameBytes hold ("and N more" after).
std::string listingCutText(const ListingCut& cut);
inline constexpr size_t kCutTextNameBytes = 2048;

// Names a listing of "/" leaves out.
const std::vector<std::string>& invisibleRootNames();

// The directory record fields of one listed item at `path` (its folder plus its name), as this
// side describes it; nullopt when the name cannot travel (not UTF-8, or a gate refusal).
std::optional<DirectoryRecordFields> directoryRecordFieldsFor(const plat::files::ItemInfo& item,
                                                              const std::string& path, bool windowsPeer);

// Whether the folder holds a sub-folder whose name does not begin with "."; a folder that
// cannot be read answers false with the log "DoesTheDirHaveSubdir get directory ... failed!!!".
bool DoesTheDirHaveSubdir(const std::string& path);

// Local removals with the answers a peer's request would get. removeDirectory: 0 done (the
// folder with everything in it); 1 with code 16 for an item that is not a folder (a link
// included) or a path ending in "." or ".."; 3 with code 3 when nothing is there; 1 with the
// error number when the removal fails. deleteFile: 0 done; 3 with code 2 when no file is there
// (a folder counts as none); 1 with the error number when the removal fails.
int removeDirectory(const std::string& path, int& errCode);
int deleteFile(const std::string& path, int& errCode);

// The local work of the peer's MakeNewDirectory and RenameFile on paths already gated, with
// the answer byte and code. createDirectory: 0 when the folder exists or was made with its
// parents; else 1 with code 7 (the nearest existing ancestor is writable) or 5, logged
// "create directory failed; ...". renameFile: 0 with code 0 when moved; 3 with code 3 when
// the old path does not exist; 2 with code 183 when the new path exists (also when it appears
// meanwhile: nothing is ever replaced); 1 with the error number otherwise, logged
// "renameFile failed ...".
int createDirectory(const std::string& path, int& errCode);
int renameFile(const std::string& oldPath, const std::string& newPath, int& errCode);

// One directory record (kRemoteRecordSize bytes at `outItemData`) for the local item at
// `path`, named `name`, as a listing sends it. False, with the buffer untouched, when the item
// cannot be examined or its name cannot travel.
bool statInfoForPath(const std::string& path, const std::string& name, std::span<uint8_t, kRemoteRecordSize> outItemData,
                     bool windowsPeer);

// `path` itself when it exists, else its nearest existing ancestor; "/" at the latest (also
// for a path that is not absolute).
std::string validFileSystemPathByPath(const std::string& path);

// The drive-list type of a mounted file system.
uint8_t localVolumeType(const std::string& fsType, bool removable);
// The user volumes of this computer, "/" first.
std::vector<LocalVolume> localVolumesFromMounts();

class LocalFileService {
public:
    // `peer` gives the peer's OS byte (listings differ for a Windows peer); `errorTexts` gives
    // the text sent with a failure code. Both, and the sink, outlive the service.
    LocalFileService(LocalFileAnswerSink& sink, const ZEMGlobalVariableManager& peer,
                     const ZEMWLErrorHandler& errorTexts, LocalFileServiceOptions options = {});
    // Stops the serving thread (joined) and rolls back unfinished uploads.
    ~LocalFileService();
    LocalFileService(const LocalFileService&) = delete;
    LocalFileService& operator=(const LocalFileService&) = delete;

    // ---- Requests; each sends its own answers. ----

    // GetDirectoryInfo (0x04): result 0 then the DirectoryInfo; a refused or unreadable
    // folder: result 1, code 3, text "RemoteOperationError". A folder whose records leave
    // entries out (more than the 16-bit record count can carry, or names no record can carry):
    // result 1, code 234 (more data), the number of entries left out in the size fields and
    // listingCutText, then the DirectoryInfo with what could be sent. A peer that does not
    // know the mark sees a failed listing; one that does shows what came and says the folder
    // is incomplete.
    void replyRemoteDirectoryInfo(const std::string& path);
    // DeleteDirectory (0x06) and DeleteFile (0x08): moves the item to the Trash; result 0, or 1
    // with the failure's code (2 or 3 when nothing is there, 5 for a refused path) and text.
    void deleteItem(uint8_t requestCommand, uint32_t fileID, const std::string& path);
    // Moves a gated local item to the Trash, logged "Delete ..."; false (logged) when no Trash
    // takes it, and then it stays where it is.
    // `errCode`, when given, takes the peer's error number of a failure (2 when nothing is
    // there), which the answer carries so the peer can say why.
    bool moveToTrash(const std::string& path, int* errCode = nullptr);
    // MakeNewDirectory (0x07): the folder with its parents; result 0, or 1 with code 7 (the
    // parent is writable) or 5.
    void makeNewDirectory(uint32_t fileID, const std::string& path);
    // RenameFile (0x09): result 0; 3 when the old path does not exist; 2 when the new one does
    // (also when it appears meanwhile: nothing is ever replaced); 1 with the error number.
    void renameFile(uint32_t fileID, const std::string& oldPath, const std::string& newPath);

    // UploadMultipleFileConfirm (0x13): which destinations exist, whether they fit and can be
    // written. Always answered with an UploadMultiFileConfirmation.
    void confirmExistUploadFiles(uint32_t session, uint64_t totalSize, const std::vector<MultipleFileData>& files);
    // UploadMultipleFile (0x12): queues the session's files (each filePath a local destination).
    // Silent on success; refused with result 4 and code 760 when the session is already queued,
    // with result 1 and code 123 when a path is refused (the whole session), 22 for a repeated
    // file number, 5 when too many sessions are open.
    void addUploadFiles(uint32_t session, const std::vector<MultipleFileData>& files);
    // UploadMultipleFileZeroLength (0x15): empty files at each path, replacing a writable file;
    // the first failure answers UploadMultiFileError (its file, code 3) and ends the request.
    void createZeroLengthFiles(uint32_t session, const std::vector<MultipleFileData>& files);
    // UploadMultipleFileAbort (0x14): the session's unfinished files and the folders it made vanish.
    void abortUploadMultipleFiles(uint32_t session);
    // UploadFileData (0x0C): one chunk of a queued file, `index` from 1 of `count`. A chunk
    // for no queued file is ignored, a repeated one too. The last chunk commits the file; the
    // session's last file sends DownloadMultiFileFinished. Failures answer UploadMultiFileError
    // and end the session (with DownloadMultiFileFinished): 3 "File system is read only" when
    // the destination cannot be made, 112 when the file will not fit or the disk fills up,
    // 0 with the reason for every other failure, chunk fields that cannot describe the file
    // included (refused by placeFileChunk against the first chunk's length, or a chunk count
    // that changes).
    void receiveUploadChunk(uint32_t fileID, uint32_t count, uint32_t index, std::span<const uint8_t> data);

    // DownloadMultipleFile (0x10): answers result 0 with the session and queues the command
    // for the serving thread, which it starts when idle. Result 1 when the queue is full.
    void requestDownload(uint32_t session, std::vector<MultipleFileData> files);
    // DownloadMultipleFileAbort (0x11): the session stops at its next chunk and is answered
    // with result 1 "Remote User Abort".
    void clientAbortDownload(uint32_t session);

    // After the peer's login: the drive list.
    void forwardLocalDrivesInfoToRemote();

    // ---- Link events. ----

    // The cable or the peer is gone: every unfinished upload is rolled back. The serving
    // thread finds the link down by itself at its next chunk.
    void linkLost();
    // Stops serving for good: queued downloads are dropped, the running one ends at its next
    // chunk without a message to the peer, the thread is joined (when asked from the serving
    // thread itself, by the next call or the destructor). Idempotent.
    void stopServing();

    // ---- The serving queue. A command stays first in the queue while it is served and is
    // removed when it ends. ----

    // Removes the first queued command of the session; none there (the queue was dropped
    // meanwhile by stopServing) is logged "remove download session error: no such session.".
    void removeDownloadCommandWithSession(uint32_t session);
    // The stop flag of a session (nullopt: the all-sessions flag), and its removal (nullopt
    // clears every flag).
    std::optional<std::string> queryDownloadError(std::optional<uint32_t> session) const;
    void clearDownloadErrorAtSession(std::optional<uint32_t> session);

    // ---- The receive queues of the peer's uploads, by file number. ----

    // One unfinished file of a peer's upload: where it is written and its number.
    struct RxQueueEntry {
        std::string transferFilePath;
        uint32_t fileSessionID = 0;
        bool operator==(const RxQueueEntry&) const = default;
    };
    // Every session's unfinished files.
    std::map<uint32_t, std::vector<RxQueueEntry>> rxQueues() const;
    // The session of an unfinished file, and its entry; nullopt for a file that is not queued.
    std::optional<uint32_t> uploadSessionIDwithFileID(uint32_t fileID) const;
    std::optional<RxQueueEntry> rxQueueWithSessionID(uint32_t fileID) const;
    // Drops one unfinished file: what was written of it goes.
    void removeRxQueueWithSessionID(uint32_t fileID);
    // A session whose files are all written: its complete files are put in place, it is
    // removed and the peer is sent DownloadMultiFileFinished with its number.
    void uploadSessionFinish(uint32_t session);
    // Every unfinished upload is rolled back (logged "Upload file failed:" per file) and the
    // queues are emptied.
    void clearRxQueues();

    // The Trash's questions while it moves an item: a failure is logged "file operation
    // errors: ..." and ends the move (false); an item about to be moved needs nothing.
    static bool shouldProceedAfterError(const plat::Error& error);
    static void willProcessPath(const std::string& path);

    // ---- Inspection (the daemon core's status, tests). ----
    bool isDownloadRunning() const;
    // Waits (real time, at most `bound`) until no download is queued or served.
    bool waitUntilServingIdle(std::chrono::milliseconds bound) const;
    size_t uploadSessionCount() const;

private:
    // One file of a peer's upload: written to a temporary sibling from its first chunk on.
    struct UploadFile {
        uint32_t fileID = 0;
        std::string destination;
        std::optional<plat::files::SafeFileWriter> writer;
        uint32_t count = 0;
        uint64_t stride = 0;          // the first chunk's length: chunk i lands at (i - 1) x stride
        std::set<uint32_t> received;  // chunk indexes written (grows only with chunks that came)
    };
    struct UploadSession {
        uint32_t number = 0;
        std::vector<UploadFile> files;    // unfinished files
        plat::files::SessionRecord made;  // folders this session created
        // Complete files waiting to be flushed and named together, and their file numbers.
        plat::files::CommitBatch ready;
        std::vector<uint32_t> readyIDs;
        std::vector<std::string> readyPaths;
    };
    struct DownloadRequest {
        uint32_t session = 0;
        std::vector<MultipleFileData> files;
    };

    void answerFailure(uint8_t request, uint8_t result, uint32_t session, uint32_t code);

    // Upload side (rxMutex_ held).
    UploadSession* sessionOfFileLocked(uint32_t fileID, UploadFile** file);
    void failUploadLocked(uint32_t session, uint32_t fileID, uint32_t code, const std::string& text);
    void uploadSessionFinishLocked(uint32_t session);
    // Ends a session unfinished: `keepComplete` puts its complete files in place (after a refusal),
    // otherwise they are dropped with the rest (an abort, a lost link).
    void rollbackSessionLocked(UploadSession& session, const char* why, bool keepComplete);
    // Puts the session's complete files in place. A failure fails the session (which is then
    // gone) and answers false.
    bool placeReadyLocked(UploadSession& session);

    // Serving side.
    // Queues a command of the peer for the serving thread; false once the service stopped.
    bool addDownloadCommandToQueues(uint32_t session, std::vector<MultipleFileData> files);
    // Starts the serving thread unless it runs or nothing is queued.
    void startDownload();
    void startServingLocked();
    // The serving thread: every queued command in turn, until the queue is empty.
    void downloadThread();
    // The first queued command, now the one served; none left (or the service stopped) marks
    // the thread not running and answers nullopt.
    std::optional<DownloadRequest> nextDownladCommand();
    void setDownloadRunningLocked(bool running);
    bool serveRequest(const DownloadRequest& request, uint32_t* failedFile);
    bool serveEntry(uint32_t session, const MultipleFileData& entry, std::vector<uint8_t>& buffer);
    void endFailedRequest(uint32_t session, uint32_t fileID);
    bool shouldStopDownload(uint32_t session);

    LocalFileAnswerSink& sink_;
    const ZEMGlobalVariableManager& peer_;
    const ZEMWLErrorHandler& errorTexts_;
    LocalFileServiceOptions options_;
    plat::files::Trash trash_;

    mutable std::mutex rxMutex_;
    std::map<uint32_t, std::unique_ptr<UploadSession>> uploads_;
    plat::files::StaleTemporarySweep sweep_;

    mutable std::mutex serveMutex_;  // everything below
    mutable std::condition_variable serveIdle_;
    std::deque<DownloadRequest> downloadQueue_;
    std::optional<uint32_t> currentDownload_;
    std::map<uint32_t, std::string> stopFlags_;
    std::optional<std::string> stopAllFlag_;
    bool serving_ = false;
    bool shutDown_ = false;
    std::thread serveThread_;
};

}  // namespace zem
