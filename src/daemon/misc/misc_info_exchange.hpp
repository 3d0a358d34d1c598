#pragma once
// The misc-info exchange, installed in front of the core's transfer component: after the
// peer's login this side sends its folders and its misc-info file's path (DomainFolders);
// when the peer's path arrives the file is fetched as a download session of its own (no
// callbacks to the application, no overwrite question), parsed, reported, and the wallpaper
// it names is fetched the same way. Everything else passes to the wrapped component.
//
// The peer chooses the names: only a last component that passes the name gate is used, in
// the private receiving folder. The fetched files are capped (misc info 1 MiB, wallpaper
// 64 MiB); a session beyond its cap is aborted. The wait for this side's own login is
// bounded and a newer request replaces a waiting one. Any failure re-enables the login
// command, as the end of the exchange does.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "daemon/misc/qor_misc_info.hpp"
#include "daemon/transfers/download_writer.hpp"
#include "daemon/transfers/zem_transfer_service.hpp"

namespace zem {

class ZEMFileManager;
class DomainFolders;

// This computer's desktop, documents, music and pictures folders as the desktop names them
// (plat::files::userFolder), each created when missing; one that cannot be made is left out.
// The misc-info file's path is not set.
DomainFolders localDomainFolders();

struct MiscInfoExchangeOptions {
    std::filesystem::path tempFolder;  // empty: the private temporary folder
    uint64_t miscInfoCap = 1u << 20;
    uint64_t wallpaperCap = 64u << 20;
    std::chrono::milliseconds loginWait{30'000};
    std::chrono::milliseconds sessionWait{60'000};
    // This side's information (tests fix it); empty: localMiscInfo of the core.
    std::function<QorMiscInfo()> localInfo;
    // Reports to the application (from the exchange's own thread).
    std::function<void(const QorMiscInfo&)> didUpdateRemoteMiscInfo;
    std::function<void(const std::string& path)> didUpdateRemoteWallpaper;
};

class MiscInfoExchange final : public ZEMTransferService {
public:
    MiscInfoExchange(ZEMFileManager& core, std::unique_ptr<ZEMTransferService> inner, MiscInfoExchangeOptions options);
    ~MiscInfoExchange() override;

    ZEMTransferService& inner() { return *inner_; }
    std::optional<QorMiscInfo> remoteMiscInfo() const;
    // Keeps the peer's misc information that came another way (a Linux peer's drive list);
    // the caller reports it.
    void setRemoteMiscInfo(const QorMiscInfo& info);
    // The peer's scroll direction, kept in its misc information: what the last file said
    // or, when set later, what the peer's switch acknowledgment said ("Normal" until known).
    std::string remoteScrollDirection() const;
    void setRemoteScrollDirection(const std::string& direction);
    std::optional<std::string> remoteWallPaperPath() const;
    // The receiving folder (WLTemporaryDirectory).
    std::filesystem::path receivingFolder() const;

    // The peer's misc-info file: fetched on the exchange's own thread (a newer path replaces
    // one still waiting), parsed, reported, then the wallpaper it names is fetched.
    void setMiscInfoFilePath(const std::string& peerPath);
    // Parses the local copy of the peer's file and keeps the result as the peer's
    // information; nullopt when there is no copy yet.
    std::optional<QorMiscInfo> parseMiscInfo();
    // Reports the peer's information to the application (logged when nobody listens).
    void didUpdateRemoteMiscInfo();
    // The misc-info and wallpaper sessions (the last of each; nullopt before the first). A
    // test for no session answers false.
    void setMiscInfoSessionID(std::optional<uint32_t> session);
    std::optional<uint32_t> miscInfoSessionID() const;
    bool isMiscInfoSession(std::optional<uint32_t> session) const;
    void setWallpaperSessionID(std::optional<uint32_t> session);
    std::optional<uint32_t> wallpaperSessionID() const;
    bool isWallpaperSession(std::optional<uint32_t> session) const;

    // ---- ZEMTransferService ----
    int receiveDownloadFileData(DownloadFileData& chunk) override;
    void handleTransferFailed(const DownloadFileDataFailed& failure) override;
    void downloadZeroLengthFiles(const ResponseDownloadMultiFileZeroLength& files) override;
    void handleUploadDownloadFinish(uint32_t session) override;
    void uploadFilesDidConfirm(const UploadMultiFileConfirmation& confirmation) override;
    void handleUploadMultiFileError(const UploadMultiFileError& error) override;
    void handleResultDownloadMulti(const ResponseResult& result) override;
    void handleResultUploadMulti(const ResponseResult& result) override;
    void miscInfoFilePathDidArrive(const std::string& peerPath) override;
    void forwardDomainFoldersInfoToRemote() override;
    void linkLost() override;
    void stopAll() override;

private:
    enum class Kind { miscInfo, wallpaper };
    struct Fetch {
        Kind kind;
        uint32_t fileID = 0;
        std::string local;
        uint64_t cap = 0;
        bool finished = false, failed = false;
    };
    // Runs on the exchange's thread: fetch `peerPath` into the receiving folder.
    std::optional<std::string> fetch(Kind kind, const std::string& peerPath, uint64_t generation);
    void exchange(std::string peerPath, uint64_t generation);
    // Reports the information, then fetches the wallpaper it names (when it names one).
    void downloadRemoteWallpaper(uint64_t generation);
    // The wallpaper is here: the login command may go again, and the application is told.
    void updateWallpaper();
    void endFetch(uint32_t session, bool failed);
    std::optional<uint32_t> sessionIn(std::optional<uint32_t> MiscInfoExchange::*slot) const;
    void setSessionIn(std::optional<uint32_t> MiscInfoExchange::*slot, std::optional<uint32_t> session);
    bool ours(uint32_t session) const;

    ZEMFileManager& core_;
    std::unique_ptr<ZEMTransferService> inner_;
    MiscInfoExchangeOptions options_;
    DownloadWriter writer_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::map<uint32_t, Fetch> fetches_;  // session -> fetch
    std::optional<QorMiscInfo> remoteInfo_;
    // The scroll direction told before any misc information arrived.
    std::string scrollDirection_ = "Normal";
    std::optional<std::string> remoteWallpaper_;
    std::optional<std::string> remoteMiscInfoPath_;  // the local copy of the peer's file
    std::optional<uint32_t> miscInfoSession_, wallpaperSession_;
    uint64_t generation_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace zem
