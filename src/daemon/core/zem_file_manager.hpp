#pragma once
// ZEMFileManager: the daemon's central object. It owns one link endpoint and everything
// that talks over it: the link session (opening the cable, the link notifications, login
// and logout both ways), the receive thread that reassembles the peer's commands and hands
// them to the request handler (ZEMWLServer) or the answer handler (ZEMWLClient), the
// operations on the peer's files that the application asks for, and the service this
// computer gives the peer (LocalFileService).
//
// Every instance is self-contained: two cores in one process are two computers.
//
// Threads:
//   - the event thread handles the link notifications in order and makes the link-session
//     callbacks of the delegate;
//   - the receive thread runs while the peer's application is active; every command from
//     the peer is handled there, one after another;
//   - listings and removals asked for with a callback run on worker threads of their own;
//   - any thread may call the public methods. The blocking ones (create, delete, rename,
//     the synchronous listing) end with the peer's answer, a lost link (error code 2,
//     "Device disconnected"), or their deadline on the injected clock.
// The destructor stops and joins every thread before it closes the link.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "contracts/zem_dir_handle_delegate.hpp"
#include "daemon/files/local_file_service.hpp"
#include "daemon/files/pending_placements.hpp"
#include "daemon/remote/remote_request_slots.hpp"
#include "daemon/transfers/zem_transfer_service.hpp"
#include "link/link_context.hpp"
#include "model/error_registry.hpp"
#include "model/peer_identity.hpp"
#include "model/remote_item.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/notification_center.hpp"
#include "platform/core/run_loop.hpp"
#include "protocol/command_handler.hpp"
#include "protocol/command_receiver.hpp"
#include "protocol/command_sender.hpp"

namespace zem {

class LocalFileCommandSink;
class LinkActivityRelay;
class LinkContextPort;
class ZEMWLServer;
class ZEMWLClient;

// The key of the daemon's Info.plist that holds the OS byte this side announces.
inline constexpr const char* kLocalOSVersionKey = "LocalOSVersion";
// The OS byte announced by the daemon whose Info.plist is at `path`: its "LocalOSVersion"
// when that lies in the Mac family, else 0x10 (logged when the file or the value is off).
uint8_t localOSVersionFromInfoPlist(const std::string& path);

// This computer's name as sent at login: the system's host name, or, when there is none, the
// text the peer shows for a computer without a name.
std::string localComputerName(const std::string& systemHostName);

// Error code of a remote operation that lost its link, was refused for lack of one, or got
// no answer in time.
inline constexpr int64_t kDeviceDisconnectedCode = 2;
// Its text when the peer did not answer before the deadline (the link's loss is told by
// kDeviceDisconnected).
inline constexpr const char* kRemoteTimedOutText = "The other computer did not answer in time";
// Why a remote operation ended without the peer's answer: the link was lost (or was not
// there), or the peer stayed silent until the deadline. nullopt for the peer's own refusal
// and every other error.
enum class UnansweredCause { linkLost, peerSilent };
std::optional<UnansweredCause> unansweredCause(const FoldedError& error);

struct FileManagerOptions {
    // The link endpoint this core opens (discovery, notification centre, link clock).
    qor::LinkContextOptions link;
    // Deadlines and the pause between open attempts. Null: the real clock.
    plat::Clock* clock = nullptr;
    // The OS byte this side announces (see localOSVersionFromInfoPlist).
    uint8_t localOSVersion = kDefaultLocalOSVersion;
    // This computer's name as sent at login; empty: the host name.
    std::string hostName;
    LocalFileServiceOptions localFiles;
    // The longest wait for one answer of the peer; a listing of the peer's desktop gives
    // up sooner, with an empty list.
    std::chrono::seconds answerBackstop{60};
    std::chrono::seconds desktopListingWait{40};
    std::chrono::milliseconds openRetryDelay{500};
    int openAttempts = 3;
    // Listings started for the application and not yet answered; one more is refused. They
    // wait for the peer one at a time, so a bound keeps a flood of requests from holding a
    // thread each.
    size_t maxWaitingListings = 64;
    // Whether the left or the right mouse button is down (the watchdog leaves the cable
    // alone then); empty: never.
    std::function<bool()> mouseButtonDown;
};

// A listing of a folder of the peer.
struct RemoteListing {
    // nullopt: no listing (refused by the peer, link lost, no answer in time).
    std::optional<std::vector<ZEMRemoteFileWrapper>> items;
    // The attribute word of each record as the peer sent it (same order as items).
    std::vector<uint32_t> rawAttributes;
    int64_t freeSpace = 0;
    // Entries of the folder the peer left out of `items` (its listing was cut), and the
    // peer's words for them (which names it could not send); empty when it gave none.
    uint64_t leftOut = 0;
    std::string leftOutText;
    // Why there is no listing.
    std::optional<FoldedError> error;
};

// The message a listing's delegate gets with it: nullopt only for the peer's whole listing.
// A listing cut by the peer keeps its items and says how many entries are missing; a listing
// that did not happen (refused, not sent, link lost, no answer in time) says why. Each is
// "<path>:<text>", the form the application splits to show it.
std::optional<std::string> listingOutcomeMessage(const std::string& path, const RemoteListing& listing);
// What a cut listing lacks, in words fit to show: the peer's text (control characters replaced,
// its length bounded), else how many entries are missing.
std::string listingCutMessage(uint64_t leftOut, const std::string& peerText);

// Who asked for a selection's deletion, for its stop: a bus name ("" in this process) and
// whether its reports go to the application.
struct RemovalOwner {
    std::string caller;
    bool toApplication = true;
};

class ZEMFileManager final : public CommandHandler {
public:
    // Opens the cable (several attempts) and starts the event thread. A core that could
    // not find or open the cable still exists, with isTerminateDemon() true; every
    // operation then answers its failure value.
    explicit ZEMFileManager(FileManagerOptions options);
    ~ZEMFileManager() override;
    ZEMFileManager(const ZEMFileManager&) = delete;
    ZEMFileManager& operator=(const ZEMFileManager&) = delete;

    // ---- Session numbers (never 0) ----
    uint32_t fileSessionID();
    uint32_t multiFileSessionID();

    // ---- The peer and the link ----
    uint8_t localOSVersion() const { return localOS_; }
    uint8_t remoteOSVersion() const { return peer_.remoteOSVersion(); }
    std::optional<std::string> remoteLoginName() const { return peer_.remoteLoginName(); }
    bool remoteIsWindows() const { return peer_.remoteIsWindows(); }
    bool remoteIsLinux() const { return peer_.remoteIsLinux(); }
    bool IsVantrelDevice() const { return false; }
    bool isConnected() const { return devicePlugIn_ && remoteEngActivity_; }
    bool isRemoteDevOn() const { return remoteDevPlug_; }
    // Logs "deviceIn=%d".
    bool isDeviceIn() const;
    bool remoteDidLogin() const { return remoteDidLogin_; }
    bool didLoginToRemote() const { return didLoginToRemote_; }
    int getFunctionType() const { return functionType_; }
    int getSideType() const { return sideType_; }
    bool supportMultimediaKeyboard() const { return multimediaKeyboard_; }
    bool isTerminateDemon() const { return terminateDemon_; }
    bool isReceiveThreadRunning() const;
    // A stop of the receive thread was asked for (and not yet taken back by a start).
    bool shouldStopReceiveThread() const;
    std::string hostName() const { return hostName_; }
    ZEMGlobalVariableManager& peerIdentity() { return peer_; }

    // ---- Login and logout (the peer answers later) ----
    // nullopt: this computer's name.
    void loginToRemoteWithName(const std::optional<std::string>& name);
    void logoutFromRemoteWithName(const std::optional<std::string>& name);
    void setCanSendLoginCommand(bool on);

    // ---- The application ----
    void setDirHandleDelegate(std::shared_ptr<ZEMDirHandleDelegate> delegate);
    std::shared_ptr<ZEMDirHandleDelegate> dirHandleDelegate() const;
    void echo(const std::string& text, ZEMDirHandleDelegate* sender);
    // Hands control back first when this computer's keyboard and mouse drive the peer (the
    // switch hooks), stops transfers and removals, logs out of the peer (the logout leaves
    // before the link closes), stops the receive thread and closes the link. The object stays
    // usable for queries.
    void terminateDemon();
    // The keyboard/mouse side, installed by the daemon once its bridge exists: whether the
    // peer is driven now, and a switch back that returns once control is local again (the
    // switch-to-local message and the all-keys-released report sent, the grabs released).
    // `wait` false: the switch back is only started (link events must not wait for it).
    void setSwitchHooks(std::function<bool()> isSwitchToRemote, std::function<void(bool wait)> switchBack);
    // The switch back of the hooks when the peer is driven; logged with `why`.
    void switchBackIfDriving(const char* why, bool wait = false);

    // ---- The cable's registers and the link watchdog ----
    // Qor_SetDeviceMode's result as a signed byte.
    int setDeviceMode(int mode);
    // The register's byte, 255 whenever the link could not read it.
    int getDeviceMode();
    int getGenderStatus();
    int getIOSGenderStatus();
    // One watchdog step: a probe goes to the far end; when the previous step's probe moved
    // neither the PHY1 counter nor the packet counter, the cable's USB side is restarted
    // and the restart's result answered. 0 otherwise, and always while a mouse button is
    // held or the far end is unplugged.
    int detectPhy1Alive();
    void increaseSendAndRecvPkgCounter() { ++packetCounter_; }
    // One HID report (at least 14 bytes read) of packet type 1-3 to the cable; 1 when sent.
    int sendHIDPacket(int type, const uint8_t* report);
    // The link export's answer whether the cable is the edition with settings messages.
    long isVanTrelDevice();
    // The peer's screen-reader state byte as the link reads it; 0 when it cannot.
    int voiceOverState();

    // ---- The peer's files (the application's operations) ----
    // Lists on a worker thread and calls the target's fileManagerRemoteDidQueryDirectory.
    // False, with no call to the target, when maxWaitingListings listings wait already.
    bool fetchRemoteDirectoryContentsAtPath(const std::string& path, std::shared_ptr<ZEMDirHandleDelegate> target);
    // Whether a listing may start now (a request can be refused before anything is made for it).
    bool hasRoomForListing() const { return waitingListings_.load() < options_.maxWaitingListings; }
    RemoteListing fetchRemoteDirectoryContentsAtPathSync(const std::string& path);
    // The children of `folder` with their full paths and parent set; nullopt on failure.
    // `leftOut` and `leftOutText`, when given, receive how many entries the peer left out of a
    // cut listing and its words for them; `failure`, why there is no listing.
    std::optional<std::vector<RemoteItemRef>> fetchRemoteDirectoryContentsSync(const RemoteItemRef& folder,
                                                                               uint64_t* leftOut = nullptr,
                                                                               std::string* leftOutText = nullptr,
                                                                               std::optional<FoldedError>* failure = nullptr);
    bool isQueryingDirInfo() const;
    std::optional<FoldedError> createRemoteDirectoryAtPath(const std::string& path);
    std::optional<FoldedError> createRemoteDirectoryAtPath(const std::string& path, uint32_t fileID);
    std::optional<FoldedError> removeRemoteFileAtPath(const std::string& path);
    std::optional<FoldedError> removeRemoteDirectoryAtPath(const std::string& path);
    std::optional<FoldedError> renameRemotePath(const std::string& path, const std::string& newName);
    using RemovalOwner = zem::RemovalOwner;
    // Deletes the items on a worker thread with progress callbacks. `reportTo` hears of each
    // item and of the end; null: the core's delegate of the moment. Each selection has a stop
    // of its own: a selection asked for later never clears the stop of one under way.
    void removeRemotePaths(std::vector<ZEMRemoteFileWrapper> items,
                           std::shared_ptr<ZEMDirHandleDelegate> reportTo = nullptr, RemovalOwner owner = {});
    // Stops every selection's deletion after its current item.
    void stopRemoveItems();
    // Stops the selections `which` picks by who asked for them; the others go on.
    void stopRemoveItems(const std::function<bool(const RemovalOwner&)>& which);

    // The peer's special folders (from its DomainFolders).
    std::optional<std::string> remoteDesktopPath() const;
    std::optional<std::string> remoteDocumentPath() const;
    std::optional<std::string> remoteMusicPath() const;
    std::optional<std::string> remotePicturePath() const;
    // Kept as the peer's DomainFolders gives them (none for a Linux peer).
    void setRemoteDesktopPath(std::optional<std::string> path);
    void setRemoteDocumentPath(std::optional<std::string> path);
    void setRemoteMusicPath(std::optional<std::string> path);
    void setRemotePicturePath(std::optional<std::string> path);

    // ---- Hooks for the parts that come later ----
    // Installs the upload/download/misc-info component (the base class until then). Call it
    // before the peer becomes active: the receive thread uses the component unlocked.
    void setTransferService(std::unique_ptr<ZEMTransferService> service);
    ZEMTransferService& transferService();
    // UPipe XML messages from the peer (the message bridge); without one they are logged.
    void setUPipeMessageHandler(std::function<void(const std::string& xml)> handler);
    // The keyboard/mouse side's part in the core's own steps (the message bridge installs
    // them; empty members do nothing): setDeviceMode resets the mouse-move-to-button flag,
    // and a Linux peer's drive list is asked for by a UPipe message.
    struct KeyMouseHooks {
        std::function<void()> resetMouseMoveToButtonFlag;
        std::function<void()> getDriveInfo;
    };
    // Both setters wait for a hook call still running on another thread, so the owner of the
    // old hooks may go away once the setter returns.
    void setKeyMouseHooks(KeyMouseHooks hooks);
    TransferErrorRegistries& errorRegistries() { return registries_; }
    LocalFileService& localFileService() { return *localFiles_; }
    // Received files that wait to be named; the peer's attributes for them wait too.
    PendingPlacements& pendingPlacements() { return placements_; }
    CommandSender& commandSender() { return *sender_; }
    plat::Clock& clock() const { return clock_; }

    // ---- CommandHandler: what arrived commands do to this core (receive thread) ----
    int receiveUploadFileData(UploadFileData& chunk) override;
    int receiveDownloadFileData(DownloadFileData& chunk) override;
    plat::Result<void> applyFileAttributes(ChangeFileAttribute& command) override;
    // The attributes applied to the local item `at` (the command's path, gated).
    plat::Result<void> applyFileAttributesAt(ChangeFileAttribute& command, const std::string& at);

private:
    friend class ZEMWLServer;
    friend class ZEMWLClient;

    // Link session (zem_file_manager_link_session.cpp).
    void openLink();
    void registerQORNotifications(const std::string& object);
    void unregisterQORNotifications();
    void dataIn();
    void localHighSpeed();
    void localFullSpeed();
    void remoteHighSpeed();
    void remoteFullSpeed();
    void setRemoteDidLogin(bool on);
    void onLinkNotification(const std::string& name);
    void devicePlugIn();
    void deviceUnPlugIn();
    void remoteDevOn();
    void remoteDevOff();
    void remoteAppActive();
    void remoteAppOffline();
    void forgetPeerSession();
    void linkLost();
    void setDidLoginToRemote(bool on);
    void remoteDidLoginWithName(const std::string& name);
    void remoteDidLogoutWithName(const std::string& name);
    plat::Result<void> send(const Command& command);
    // Calls the delegate, when one is set, outside every lock of the core.
    template <class F>
    void callDelegate(F&& f) {
        std::shared_ptr<ZEMDirHandleDelegate> d = dirHandleDelegate();
        if (d) f(*d);
    }

    // Receive loop (zem_file_manager_receive_loop.cpp).
    void startReceiveThread();
    // `drain`: the commands already received are handled before the thread ends (the peer
    // went offline right after sending them: its logout above all).
    void stopReceiveThread(bool join, bool drain = false);
    void receiveThread();
    // One step: the next complete command, when one has arrived, handed to its handler (an
    // exception is logged with the stack). Answers whether a command was handled.
    bool process1Command();
    void drainReceived();
    void dispatch(CommandPtr command);
    void handleMultipleFilePackage(Command& package);

    // Remote operations (remote/zem_file_manager_remote_operations.cpp), answers from the receive thread.
    void didQueryDirectoryInfo(DirectoryInfo& info);
    void queryDirDidFailedWithError(uint32_t errorCode);
    // The peer marked the listing it is about to send as cut: `leftOut` entries are missing,
    // `text` says which.
    void queryDirWillBeCut(uint64_t leftOut, const std::string& text = {});
    void handleResultCreateRemoteDir(const ResponseResult& result);
    void handleResultDeleteRemoteDir(const ResponseResult& result);
    void handleResultDeleteRemoteFile(const ResponseResult& result);
    void handleResultRenameRemotePath(const ResponseResult& result);
    // The listing worker's body: lists `path` and hands the outcome to `answer`.
    void fetchRemoteDirectoryContentsAtPathThread(const std::string& path,
                                                  const std::function<void(const RemoteListing&)>& answer);
    // A listing's worker is done with the peer: its place is free again.
    void listingEnded();
    void didUpdateDrivesInfo(const std::vector<ZEMVolumeInfo>& volumes);
    void didUpdateDomainFolders(const DomainFolders& folders);
    // A selection being deleted: who asked for it, who hears of its items and its end (null:
    // the core's delegate of the moment), and its own stop (set: its deletion was asked to stop).
    struct RemovalSelection {
        RemovalOwner owner;
        std::shared_ptr<ZEMDirHandleDelegate> reportTo;
        std::atomic<bool> stopRemoveItems{false};
    };
    // `selectionStop`: the stop of the selection the item belongs to, which ends the wait
    // (null: a deletion asked for alone waits for its answer).
    std::optional<FoldedError> removeRemoteItem(uint8_t command, RemoteRequestKind kind, const std::string& path,
                                                const std::atomic<bool>* selectionStop);
    std::optional<FoldedError> removeSelectedItem(const ZEMRemoteFileWrapper& item, bool folder,
                                                  const RemovalSelection& selection);
    // The kind's turn for a request (nullopt without a link or after `turnWait`); the wait for
    // the answer is counted from the send.
    std::optional<RemoteRequestSlots::Ticket> openRequest(RemoteRequestKind kind, std::chrono::seconds turnWait);
    bool linkReady() const;
    std::optional<FoldedError> removeRemoteAndroidItem(const ZEMRemoteFileWrapper& item, uint32_t rawAttributes,
                                                       int depth, const RemovalSelection& selection);
    void removeRemoteItemsThread(std::vector<ZEMRemoteFileWrapper> items, const RemovalSelection& selection);
    // Calls the selection's own listener, or the delegate when it has none.
    template <class F>
    void tellRemoval(const RemovalSelection& selection, F&& f) {
        if (selection.reportTo)
            f(*selection.reportTo);
        else
            callDelegate(std::forward<F>(f));
    }
    plat::Clock::time_point deadline(std::chrono::seconds wait) const;
    void runWorker(std::function<void()> body);
    void joinWorkers();

    FileManagerOptions options_;
    plat::Clock& clock_;
    plat::NotificationCenter& center_;
    const uint8_t localOS_;
    std::string hostName_;

    ZEMGlobalVariableManager peer_;
    TransferErrorRegistries registries_;
    WLServerErrorHandler serverErrorTexts_;

    std::unique_ptr<qor::LinkContext> link_;
    std::unique_ptr<LinkContextPort> port_;
    std::unique_ptr<CommandSender> sender_;
    std::unique_ptr<LinkActivityRelay> relay_;
    std::unique_ptr<LocalFileCommandSink> localSink_;
    // Received files waiting for their batch; outlives the services that report to it.
    PendingPlacements placements_;
    std::unique_ptr<LocalFileService> localFiles_;
    std::unique_ptr<ZEMWLServer> server_;
    std::unique_ptr<ZEMWLClient> client_;
    std::unique_ptr<ZEMTransferService> transfers_;
    mutable std::mutex hooksMutex_;
    std::condition_variable hooksIdle_;
    int hookCallsRunning_ = 0;
    std::function<void(const std::string&)> upipeHandler_;
    KeyMouseHooks keyMouseHooks_;
    // Runs one hook (a copy taken under the lock), counted while it runs.
    void callKeyMouseHook(std::function<void()> KeyMouseHooks::*hook);
    void callUPipeMessageHandler(const std::string& xml);
    void runCountedHook(const std::function<void()>& call);
    void waitForOtherHookCalls(std::unique_lock<std::mutex>& lock);

    // Session counters.
    std::mutex counterMutex_;
    uint32_t fileSession_ = 100;
    uint32_t multiFileSession_ = 100;

    // Session flags.
    std::mutex connectStatus_;  // writers of the flags below
    std::atomic<bool> devicePlugIn_{false};
    std::atomic<bool> remoteDevPlug_{false};
    std::atomic<bool> remoteEngActivity_{false};
    std::atomic<bool> didLoginToRemote_{false};
    std::atomic<bool> remoteDidLogin_{false};
    std::atomic<bool> canSendLoginCommand_{true};
    std::atomic<bool> terminateDemon_{false};
    std::atomic<int> functionType_{0};
    std::atomic<bool> multimediaKeyboard_{false};
    std::atomic<int> sideType_{0};
    std::atomic<uint32_t> packetCounter_{0};

    // Link watchdog memory (detectPhy1Alive callers are serialised by its mutex).
    std::mutex watchdogMutex_;
    bool probeSent_ = false;
    uint32_t lastPhy1_ = 0;
    uint32_t lastPacketCount_ = 0;

    mutable std::mutex switchHooksMutex_;
    std::function<bool()> isSwitchToRemote_;
    std::function<void(bool wait)> switchBack_;

    mutable std::mutex delegateMutex_;
    std::shared_ptr<ZEMDirHandleDelegate> delegate_;

    mutable std::mutex foldersMutex_;
    std::optional<std::string> remoteDesktop_, remoteDocuments_, remoteMusic_, remotePictures_;
    std::optional<std::string> folderIn(std::optional<std::string> ZEMFileManager::*slot) const;
    void setFolderIn(std::optional<std::string> ZEMFileManager::*slot, std::optional<std::string> path);

    // Event thread.
    std::unique_ptr<plat::RunLoop> events_;
    std::thread eventThread_;
    // After the cable left, retries opening it until it is back (event thread only).
    plat::Timer reopenTimer_;
    std::vector<plat::Observation> observations_;

    // Receive thread: started and stopped under receiveMutex_ only.
    mutable std::mutex receiveMutex_;
    std::condition_variable receiveCv_;
    std::thread receiveThread_;
    bool receiveRunning_ = false;
    bool receiveStop_ = true;
    bool receiveDrain_ = false;
    uint64_t dataInSeen_ = 0;
    // Peer sessions ended (forgetPeerSession); the receive thread drops a command it was
    // still assembling when this moves.
    std::atomic<uint64_t> peerSessionsEnded_{0};
    uint64_t peerSessionsSeen_ = 0;  // receive thread only
    std::unique_ptr<CommandReceiver> receiver_;

    // Remote operations.
    RemoteRequestSlots slots_;
    // The selections being deleted.
    std::mutex removalsMutex_;
    std::vector<std::shared_ptr<RemovalSelection>> removals_;
    std::atomic<bool> shuttingDown_{false};
    std::atomic<size_t> waitingListings_{0};
    // The most listings that waited at once since the memory they used was last given back.
    std::atomic<size_t> listingBurst_{0};
    std::atomic<size_t> refusedListings_{0};
    std::mutex workersMutex_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> workers_;
};

}  // namespace zem
