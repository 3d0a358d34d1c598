#pragma once
// The daemon's end of the application's callback interfaces: a C++ delegate that forwards
// each callback over the bus to one object path of one client (its unique bus name).
//
// Errors are values: a failed, refused or timed-out call is logged and answered as if no
// delegate were set (nothing, 0, NO, nil; a confirmation answers nil, that is cancel). No
// sdbus-c++ exception leaves these classes. Once the client has left the bus (markGone) no
// further call is made.
//
// Timeouts come from the interface files: 10 s by default, 60 min for a callback that waits
// for the user, 1 s on the keyboard/mouse switching path.
//
// A copy's progress reports (the percentages of a file) are paced by the client: each goes
// out asking for the client's reply, which the client gives when it has served the report
// in its turn, and while one is unanswered the next ones are left out (for at most
// kPacedReportBound, in case a client never answers). A client that cannot keep up with a copy
// of thousands of files (its window slow to draw) never has a backlog of percentages behind
// which the copy's end and its questions wait, and its Stop is served at once; the reports
// that tell what happened (a file started, arrived, the end, the errors) are all sent.
//
// Threads: any daemon thread may call; each call blocks only that thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <sdbus-c++/IConnection.h>

#include "service/application_callbacks.hpp"

namespace zem::service {

// The longest a paced report waits for its answer before the next one goes out anyway.
inline constexpr std::chrono::milliseconds kPacedReportBound{1000};

class DelegateTarget {
public:
    DelegateTarget(std::string busName, std::string path) : busName_(std::move(busName)), path_(std::move(path)) {}
    const std::string& busName() const { return busName_; }
    const std::string& path() const { return path_; }
    void markGone() { gone_ = true; }
    bool gone() const { return gone_; }

protected:
    // Runs `call`; on an sdbus error logs it (with the member) and answers `fallback`.
    template <class T, class F>
    T guarded(const char* member, T fallback, F&& call);
    template <class F>
    void guarded(const char* member, F&& call);

private:
    void logFailure(const char* member, const std::string& what);
    std::string busName_;
    std::string path_;
    std::atomic<bool> gone_{false};
};

class BusDirHandleDelegate final : public DirHandleCallbacks, public DelegateTarget {
public:
    BusDirHandleDelegate(sdbus::IConnection& connection, std::string busName, std::string path);
    ~BusDirHandleDelegate() override;

    void fileManagerDeviceDidAdd() override;
    void fileManagerDeviceDidRemove() override;
    void fileManagerRemoteAppDidActive() override;
    void fileManagerRemoteAppDidOffline() override;
    void fileManagerRemoteDevPlugin() override;
    void fileManagerRemoteDevUnplug() override;
    void fileManagerDidLoginToRemote() override;
    void fileManagerRemoteDidLoginWithName(const std::string& name) override;
    void fileManagerRemoteDidLogoutWithName(const std::string& name) override;
    void fileManagerEcho(const std::string& text) override;
    void fileManagerRemoteDidQueryDirectory(const std::vector<ZEMRemoteFileWrapper>& items, int64_t freeSpace,
                                            const std::optional<std::string>& message) override;
    void fileManagerDidRenamePath(const std::string& oldPath) override;
    void fileManagerRemoveRemoteItem(const std::string& filename) override;
    void fileManagerFinishRemoveRemoteItems(const std::optional<FoldedError>& error) override;
    void fileManagerRemoteDidUpdateDrivesInfo(const std::vector<ZEMVolumeInfo>& volumes) override;
    void fileManagerDidUpdateDomainFolders() override;

    void fileManagerMultipleUploaWillStart() override;
    std::optional<std::vector<uint32_t>> confirmUploadExistFiles(const std::vector<MultipleFileData>& existing,
                                                                 uint32_t session) override;
    void multipleUploadWillStart(size_t files, uint32_t session) override;
    void uploadWillStart(const std::string& source, uint32_t fileID) override;
    void uploadFilePercentage(const std::string& source, double fraction, uint32_t session) override;
    void uploadFileDidFinish(const std::string& source, uint32_t session) override;
    void multipleUploadDidFinishSession(uint32_t session, const std::optional<FoldedError>& error) override;
    void fileManagerMultipleUploadDidFinish() override;
    void fileManagerStartDownload() override;
    void startDownloadSession(uint32_t session) override;
    std::optional<std::vector<MultipleFileData>> confirmDownloadExistFiles(const std::vector<MultipleFileData>& existing,
                                                                           uint32_t session) override;
    void didPreparedDownload(uint32_t session) override;
    void multipleDownloadWillStart(size_t files, uint32_t session) override;
    void downloadWillStartSession(uint32_t fileID) override;
    void downloadFilePercentage(const std::string& local, double fraction, uint32_t fileID) override;
    void downloadFileDidFinish(const std::string& local, uint32_t fileID) override;
    void multipleDownloadDidFinishSession(uint32_t session, const std::optional<FoldedError>& error) override;
    void fileManagerFinishDownload(const std::vector<FoldedError>& errors) override;

    void fileManagerDidUpdateRemoteMiscInfo(const plat::plist::Dict& info) override;
    void fileManagerDidUpdateRemoteWallpaper(const std::string& path) override;
    void fileManagerRemoteReplyBlockBridgeStatus(uint8_t flag) override;
    void handleDownloadError(const std::optional<FoldedError>& error) override;

    // Paced progress reports left out so far (their client had not served the one before).
    size_t reportsLeftOut() const { return pace_->leftOut; }
    // Whether a paced report still waits for its client's answer.
    bool reportUnanswered() const {
        std::lock_guard lock(pace_->mutex);
        return pace_->unanswered;
    }

private:
    struct Pace {
        std::mutex mutex;
        bool unanswered = false;
        std::chrono::steady_clock::time_point sentAt;
        std::atomic<size_t> leftOut{0};
    };
    template <class... A>
    void paced(const char* member, const A&... args);

    class Proxy;
    std::unique_ptr<Proxy> proxy_;
    // Shared with the answer of the report in flight, which may come after this delegate went.
    const std::shared_ptr<Pace> pace_ = std::make_shared<Pace>();
};

class BusSorvelHandleDelegate final : public SorvelHandleCallbacks, public DelegateTarget {
public:
    BusSorvelHandleDelegate(sdbus::IConnection& connection, std::string busName, std::string path);
    ~BusSorvelHandleDelegate() override;

    void setKMSwitch(bool on) override;
    void setPCPosition(int position) override;
    void setHotkey(const std::string& hotkey) override;
    void setClipboard(bool on) override;
    void setResident(bool on) override;
    void setUseHotkeySwitchOnly(bool on) override;
    bool getKMSwitch() override;
    int getPCPosition() override;
    std::optional<std::string> getHotkey() override;
    bool getClipboard() override;
    bool getResident() override;
    bool getUseHotkeySwitchOnly() override;
    uint16_t getKey(const std::string& hotkey) override;
    uint32_t getVKCode(const std::string& hotkey) override;
    uint64_t getModifier(const std::string& hotkey) override;
    std::string getKeyString(uint16_t key) override;
    std::pair<std::string, bool> getModifierString(uint64_t modifier) override;
    void updateState(int state) override;
    int onHotkeySwitch(uint8_t flag) override;
    void receiveSwitchToRemoteXML(int direction) override;
    bool isDownloadInProgress() override;
    void requireKeyboardSetup() override;
    void updateKMSetting(int option, int direction, bool hotkeyOnly) override;

private:
    class Proxy;
    std::unique_ptr<Proxy> proxy_;
};

}  // namespace zem::service
