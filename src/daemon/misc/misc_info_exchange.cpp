/*
 * Trades desktop details with the peer, using a worker thread that asks for files and receive
 * handlers that store them. An arriving path starts the worker, which waits for the login, sends a
 * download request and sleeps on cv_ while the handlers pass chunks to writer_ and mark the
 * session's entry in fetches_. Messages for sessions not in that map go on to inner_. mutex_
 * guards the map, the results and the stop state, and is released before application callbacks,
 * sends and joins. A higher generation_ or a set stopping_ makes a running exchange give up its
 * waits.
 */
#include "daemon/misc/misc_info_exchange.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "daemon/core/zem_file_manager.hpp"
#include "daemon/transfers/zem_file_data.hpp"
#include "platform/core/log.hpp"
#include "platform/core/temp_dir.hpp"
#include "platform/files/peer_path.hpp"
#include "platform/files/user_folders.hpp"
#include "protocol/session_commands.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem {

namespace fs = std::filesystem;

DomainFolders localDomainFolders() {
    using plat::files::UserFolder;
    // Each folder is paired with the setter that stores it, so one loop applies the same checks to
    // all four. A folder that fails a check is skipped without affecting the others.
    const struct {
        UserFolder which;
        void (DomainFolders::*set)(std::string);
    } folders[] = {
        {UserFolder::Desktop, &DomainFolders::setDesktop},
        {UserFolder::Documents, &DomainFolders::setDocument},
        {UserFolder::Music, &DomainFolders::setMusic},
        {UserFolder::Pictures, &DomainFolders::setPicture},
    };
    DomainFolders result;
    for (const auto& f : folders) {
        const auto path = plat::files::userFolder(f.which);
        if (!path) continue;
        std::error_code ec;
        fs::create_directories(*path, ec);
        if (ec || !fs::is_directory(*path, ec)) continue;
        (result.*f.set)(path->string());
    }
    return result;
}

MiscInfoExchange::MiscInfoExchange(ZEMFileManager& core, std::unique_ptr<ZEMTransferService> inner,
                                   MiscInfoExchangeOptions options)
    : core_(core), inner_(std::move(inner)), options_(std::move(options)) {
    // The base folder is settled once here, because the outgoing misc-info file and the receiving
    // folder are both built from it later.
    if (options_.tempFolder.empty()) {
        if (auto dir = plat::privateTempDir("linkdesk"))
            options_.tempFolder = *dir;
        else
            options_.tempFolder = fs::temp_directory_path();
    }
}

// The worker uses this object's members, so it has to be joined before they go. After an earlier
// stopAll there is no worker left to join, but inner_ is told to stop again.
MiscInfoExchange::~MiscInfoExchange() { stopAll(); }

fs::path MiscInfoExchange::receivingFolder() const { return options_.tempFolder / kMiscInfoFromRemoteFolder; }

std::optional<QorMiscInfo> MiscInfoExchange::remoteMiscInfo() const {
    std::lock_guard lock(mutex_);
    return remoteInfo_;
}

void MiscInfoExchange::setRemoteMiscInfo(const QorMiscInfo& info) {
    std::lock_guard lock(mutex_);
    remoteInfo_ = info;
}

std::string MiscInfoExchange::remoteScrollDirection() const {
    std::lock_guard lock(mutex_);
    // The direction lives in one of two places. Once remoteInfo_ is set, scrollDirection_ is no
    // longer read or written, so a value stored there earlier gives way to the one in the misc
    // information.
    return remoteInfo_ ? remoteInfo_->remoteScrollDirection() : scrollDirection_;
}

void MiscInfoExchange::setRemoteScrollDirection(const std::string& direction) {
    std::lock_guard lock(mutex_);
    if (remoteInfo_)
        remoteInfo_->setRemoteScrollDirection(direction);
    else
        scrollDirection_ = direction;
}

std::optional<std::string> MiscInfoExchange::remoteWallPaperPath() const {
    std::lock_guard lock(mutex_);
    return remoteWallpaper_;
}

// True only between fetch() entering the session in the map and erasing it. This is the test by
// which the handlers choose between handling a message here and passing it to inner_.
bool MiscInfoExchange::ours(uint32_t session) const {
    std::lock_guard lock(mutex_);
    return fetches_.count(session) != 0;
}

// Called by the receive handlers to wake the waiting fetch(). The flags are only ever set, so a
// finish that follows a failure does not undo it. The session may have timed out and been erased
// since the caller checked it, hence the quiet return.
void MiscInfoExchange::endFetch(uint32_t session, bool failed) {
    std::lock_guard lock(mutex_);
    auto it = fetches_.find(session);
    if (it == fetches_.end()) return;
    (failed ? it->second.failed : it->second.finished) = true;
    cv_.notify_all();
}

// ---- Sending ----

void MiscInfoExchange::forwardDomainFoldersInfoToRemote() {
    plat::log("forwardDomainFoldersInfoToRemote");
    DomainFolders folders = localDomainFolders();
    const QorMiscInfo info = options_.localInfo ? options_.localInfo() : localMiscInfo(core_.hostName(), core_.localOSVersion());
    const fs::path path = options_.tempFolder / kMiscInfoFileName;
    // The file is written before the command goes out, because the peer downloads it by the path
    // named there. If writing fails, the folders are still sent, without that path.
    if (writeMiscInfo(&info, path.string())) folders.setMiscInfoFile(path.string());
    if (auto sent = folders.doCommand(core_.commandSender(), core_.remoteOSVersion()); !sent)
        plat::logf("forwardDomainFoldersInfoToRemote: not sent: %s", sent.error().message.c_str());
}

// ---- Receiving ----

void MiscInfoExchange::miscInfoFilePathDidArrive(const std::string& peerPath) { setMiscInfoFilePath(peerPath); }

// The member pointer selects which of the two session slots to read, so both share one locked
// accessor; setSessionIn is its counterpart for writing.
std::optional<uint32_t> MiscInfoExchange::sessionIn(std::optional<uint32_t> MiscInfoExchange::*slot) const {
    std::lock_guard lock(mutex_);
    return this->*slot;
}

void MiscInfoExchange::setSessionIn(std::optional<uint32_t> MiscInfoExchange::*slot, std::optional<uint32_t> session) {
    std::lock_guard lock(mutex_);
    this->*slot = session;
}

void MiscInfoExchange::setMiscInfoSessionID(std::optional<uint32_t> s) { setSessionIn(&MiscInfoExchange::miscInfoSession_, s); }
std::optional<uint32_t> MiscInfoExchange::miscInfoSessionID() const { return sessionIn(&MiscInfoExchange::miscInfoSession_); }
// Two empty optionals compare equal, so without the first test "no session" would match before any
// fetch had started.
bool MiscInfoExchange::isMiscInfoSession(std::optional<uint32_t> s) const { return s && miscInfoSessionID() == s; }
void MiscInfoExchange::setWallpaperSessionID(std::optional<uint32_t> s) { setSessionIn(&MiscInfoExchange::wallpaperSession_, s); }
std::optional<uint32_t> MiscInfoExchange::wallpaperSessionID() const { return sessionIn(&MiscInfoExchange::wallpaperSession_); }
bool MiscInfoExchange::isWallpaperSession(std::optional<uint32_t> s) const { return s && wallpaperSessionID() == s; }

// Replaces a running exchange with a new one. It joins the old worker, so it must not be called
// from that worker's thread, which is where the two application callbacks run.
void MiscInfoExchange::setMiscInfoFilePath(const std::string& peerPath) {
    uint64_t generation;
    std::thread previous;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        generation = ++generation_;  // a waiting exchange gives up
        cv_.notify_all();
        previous = std::move(worker_);
    }
    // The join happens with the mutex released, since the old worker needs that mutex to wake, see
    // the new generation and leave. Joining under the lock would deadlock.
    if (previous.joinable()) previous.join();
    std::lock_guard lock(mutex_);
    worker_ = std::thread([this, peerPath, generation] { exchange(peerPath, generation); });
}

void MiscInfoExchange::exchange(std::string peerPath, uint64_t generation) {
    // Reads stopping_ and generation_, so it is to be called with the mutex held.
    auto current = [&] { return !stopping_ && generation_ == generation; };
    if (peerPath.empty()) {
        plat::log("miscInfoPath error!!!!");
        core_.setCanSendLoginCommand(true);
        return;
    }
    // This side's own login must be answered first; the wait is bounded.
    {
        std::unique_lock lock(mutex_);
        const auto until = std::chrono::steady_clock::now() + options_.loginWait;
        // Nothing here signals cv_ when the login completes, so the condition is polled every 20
        // ms, while a stop or a newer path wakes it at once. When the deadline passes (30 seconds
        // by default), the exchange goes on to the fetch anyway.
        while (current() && !core_.didLoginToRemote() && std::chrono::steady_clock::now() < until)
            cv_.wait_for(lock, std::chrono::milliseconds(20));
        // A replaced exchange returns without enabling the login command; its successor does that
        // when it ends.
        if (!current()) return;
    }
    auto local = fetch(Kind::miscInfo, peerPath, generation);
    if (!local) {
        plat::logf("download misc info error: %s", peerPath.c_str());
        core_.setCanSendLoginCommand(true);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        remoteMiscInfoPath_ = *local;
    }
    parseMiscInfo();
    downloadRemoteWallpaper(generation);
}

std::optional<QorMiscInfo> MiscInfoExchange::parseMiscInfo() {
    std::optional<std::string> path;
    {
        std::lock_guard lock(mutex_);
        path = remoteMiscInfoPath_;
    }
    if (!path) return std::nullopt;
    plat::logf("Misc Info File Path: %s", path->c_str());
    std::string text;
    {
        std::ifstream in(*path, std::ios::binary);
        // The buffer is sized to the cap and then cut to what was read: a 2,000-byte file ends as
        // 2,000 characters. A file that cannot be opened gives empty text.
        text.resize(options_.miscInfoCap);
        in.read(text.data(), std::streamsize(text.size()));
        text.resize(size_t(in.gcount()));
    }
    MiscInfoParser parser(text);
    parser.parse();
    // Reading and parsing ran unlocked; only the result is stored under the mutex. The parser's
    // verdict is not consulted, so whatever it could read from a damaged file replaces the
    // previous information.
    std::lock_guard lock(mutex_);
    remoteInfo_ = parser.miscInfo();
    return remoteInfo_;
}

void MiscInfoExchange::didUpdateRemoteMiscInfo() {
    // Works on a copy taken under the lock, so the callback runs unlocked and may itself call the
    // getters here.
    const auto info = remoteMiscInfo();
    if (!options_.didUpdateRemoteMiscInfo) {
        plat::log("dirHandleDelegate is nil");
        return;
    }
    if (!info) return;
    plat::log("ZEMFileManager:parseMiscInfo: Call back to delegate");
    options_.didUpdateRemoteMiscInfo(*info);
}

void MiscInfoExchange::downloadRemoteWallpaper(uint64_t generation) {
    // The information is reported before the wallpaper is fetched, so the application does not
    // wait for a possibly large download.
    didUpdateRemoteMiscInfo();
    const auto info = remoteMiscInfo();
    std::optional<std::string> wallpaper;
    // The Unicode form of the path is preferred; the plain one serves when the peer gave no
    // Unicode form or it could not be decoded.
    if (info) wallpaper = info->wallpaperPathUnicode() ? info->wallpaperPathUnicode() : info->wallpaperPath();
    bool current;
    {
        std::lock_guard lock(mutex_);
        current = !stopping_ && generation_ == generation;
    }
    if (!wallpaper || wallpaper->empty() || !current) {
        core_.setCanSendLoginCommand(true);
        return;
    }
    auto copy = fetch(Kind::wallpaper, *wallpaper, generation);
    if (!copy) {
        core_.setCanSendLoginCommand(true);
        plat::logf("Downloadd remote wallpaper error:%s", wallpaper->c_str());
        return;
    }
    {
        std::lock_guard lock(mutex_);
        remoteWallpaper_ = *copy;
    }
    updateWallpaper();
}

void MiscInfoExchange::updateWallpaper() {
    // Enabled before the callback, so a slow listener does not hold up the login command.
    core_.setCanSendLoginCommand(true);
    const auto path = remoteWallPaperPath();
    if (path && options_.didUpdateRemoteWallpaper) options_.didUpdateRemoteWallpaper(*path);
}

// Downloads one file and blocks the worker until it has ended, returning the local path or
// nullopt. Both kinds of fetch take this route and differ only in the session slot and the cap.
std::optional<std::string> MiscInfoExchange::fetch(Kind kind, const std::string& peerPath, uint64_t generation) {
    // Which separator splits the path depends on the peer's system, so a Windows path such as
    // C:\Pictures\a.jpg yields a.jpg.
    const std::string name = peerLastComponent(peerPath, core_.remoteIsWindows());
    if (!plat::files::gatePeerName(name)) {
        plat::logf("misc info: refused name from the peer: %s", peerPath.c_str());
        return std::nullopt;
    }
    std::error_code ec;
    fs::create_directory(receivingFolder(), ec);
    if (ec) plat::logf("WLTemporaryDirectory create directory %s failed %s", receivingFolder().c_str(), ec.message().c_str());
    const fs::path local = receivingFolder() / name;
    fs::remove(local, ec);  // unlinks a planted link, never follows it
    const uint32_t session = core_.multiFileSessionID();
    const uint32_t fileID = core_.fileSessionID();
    if (kind == Kind::wallpaper) {
        plat::logf("wallpaper session id: %u", session);
        setWallpaperSessionID(session);
    } else {
        setMiscInfoSessionID(session);
    }
    // The session is entered in writer_ and in fetches_ before the request is sent. The first
    // chunk can arrive on the receive thread at once, and without both entries it would not be
    // recognised as belonging here.
    writer_.addSession(session, {DownloadEntry{fileID, local.string(), peerPath, std::nullopt, false}});
    {
        std::lock_guard lock(mutex_);
        fetches_[session] = Fetch{kind, fileID, local.string(),
                                  kind == Kind::miscInfo ? options_.miscInfoCap : options_.wallpaperCap};
    }
    DownloadMultipleFile request;
    request.setMultiSessionID(session);
    request.addFile(peerPath, fileID, local.string());
    bool ok = request.doCommand(core_.commandSender(), core_.remoteOSVersion()).ok();
    if (ok) {
        std::unique_lock lock(mutex_);
        // A std::map reference stays valid while other entries come and go, and this entry is
        // erased only further down, so holding it across the wait is sound.
        const Fetch& f = fetches_[session];
        // The limit covers the whole download, not the gap between chunks: 60 seconds by default.
        // A timeout, a failure, a stop or a newer path leaves ok false unless the finish had
        // already been recorded.
        cv_.wait_for(lock, options_.sessionWait,
                     [&] { return f.finished || f.failed || stopping_ || generation_ != generation; });
        ok = f.finished && !f.failed;
    }
    const auto left = writer_.endSession(session, !ok, ok);
    {
        std::lock_guard lock(mutex_);
        // From here on ours() answers false, so a late finish or error for this session goes to
        // inner_.
        fetches_.erase(session);
    }
    if (!ok || !left.empty()) {
        if (ok && core_.isConnected()) {
            DownloadMultipleFileAbort abort;
            abort.setSessionID(session);
            (void)abort.doCommand(core_.commandSender(), core_.remoteOSVersion());
        }
        return std::nullopt;
    }
    return local.string();
}

// ---- The receive thread ----

int MiscInfoExchange::receiveDownloadFileData(DownloadFileData& chunk) {
    // A chunk carries its file's id, whereas fetches_ is keyed by the multi-file session, so
    // writer_ translates one into the other first.
    const auto session = writer_.rxMultiSessionIDfromSessionID(chunk.sessionFileID());
    if (!session || !ours(*session)) return inner_->receiveDownloadFileData(chunk);
    uint64_t cap = 0;
    {
        std::lock_guard lock(mutex_);
        cap = fetches_[*session].cap;
    }
    // The size is judged from the announced chunk count, so an oversized file is refused at its
    // first chunk, before anything of it is written. A count of 5 with 100 bytes in this chunk
    // gives four full chunks plus 100. Raising a count of 0 to 1 keeps the subtraction from
    // wrapping round.
    const uint64_t reach = uint64_t(std::max<uint32_t>(chunk.totalCount(), 1) - 1) * kFileDataChunkSize + chunk.dataLength();
    if (reach > cap) {
        plat::logf("misc info: the peer's file is larger than %llu bytes; aborted", static_cast<unsigned long long>(cap));
        endFetch(*session, true);
        return 0;
    }
    const ChunkOutcome out = writer_.receive(chunk.sessionFileID(), chunk.totalCount(), chunk.currentCountIndex(), chunk.fileData());
    bool failed = out.kind == ChunkOutcome::Kind::failed;
    // One call can also report outcomes for earlier chunks, and a failure among those ends the
    // fetch just the same. Success is not signalled here; the finish message does that.
    for (const auto& placed : out.earlier) failed = failed || placed.kind == ChunkOutcome::Kind::failed;
    if (failed) endFetch(*session, true);
    return 0;
}

void MiscInfoExchange::downloadZeroLengthFiles(const ResponseDownloadMultiFileZeroLength& files) {
    if (!ours(files.sessionID())) return inner_->downloadZeroLengthFiles(files);
    // An empty file that was created successfully still waits for the finish message; only a
    // failure ends the fetch here.
    for (const auto& out : writer_.zeroLength(files.sessionID(), files.fileIDs()))
        if (out.kind == ChunkOutcome::Kind::failed) endFetch(files.sessionID(), true);
}

void MiscInfoExchange::handleUploadDownloadFinish(uint32_t session) {
    if (!ours(session)) return inner_->handleUploadDownloadFinish(session);
    // This records only that the peer has finished sending. Whether files are still outstanding is
    // decided in fetch(), from what writer_.endSession returns.
    endFetch(session, false);
}

void MiscInfoExchange::handleTransferFailed(const DownloadFileDataFailed& failure) {
    uint32_t session = failure.sessionFileID();
    // The id may be a file's or a session's: one that writer_ knows as a file is translated, and
    // any other is taken as the session itself.
    if (auto s = writer_.rxMultiSessionIDfromSessionID(session)) session = *s;
    if (!ours(session)) return inner_->handleTransferFailed(failure);
    plat::log("download miscInfoSession / wallpapgersession error!!!!");
    endFetch(session, true);
}

void MiscInfoExchange::handleUploadMultiFileError(const UploadMultiFileError& error) {
    if (!ours(error.sessionID())) return inner_->handleUploadMultiFileError(error);
    plat::log("download miscInfoSession / wallpapgersession error!!!!");
    endFetch(error.sessionID(), true);
}

// These three go straight through without a session test, so a result for one of the fetches here
// does not wake its waiting worker.
void MiscInfoExchange::uploadFilesDidConfirm(const UploadMultiFileConfirmation& c) { inner_->uploadFilesDidConfirm(c); }
void MiscInfoExchange::handleResultDownloadMulti(const ResponseResult& r) { inner_->handleResultDownloadMulti(r); }
void MiscInfoExchange::handleResultUploadMulti(const ResponseResult& r) { inner_->handleResultUploadMulti(r); }

void MiscInfoExchange::linkLost() {
    {
        std::lock_guard lock(mutex_);
        // Fails the running fetches so that the worker does not sit out its timeout. stopping_
        // stays false, so a new path can start another exchange later.
        for (auto& [session, f] : fetches_) f.failed = true;
        cv_.notify_all();
    }
    inner_->linkLost();
}

void MiscInfoExchange::stopAll() {
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        // Never cleared again, so later paths are ignored. The worker is joined outside the lock,
        // which it needs in order to leave, and inner_ is stopped only after it has ended.
        stopping_ = true;
        cv_.notify_all();
        worker = std::move(worker_);
    }
    if (worker.joinable()) worker.join();
    inner_->stopAll();
}

}  // namespace zem
