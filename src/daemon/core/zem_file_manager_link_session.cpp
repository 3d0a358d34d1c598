// The core's life and its link session: opening the cable, the link notifications, login
// and logout, terminating.

#include <unistd.h>

#include <climits>
#include <map>
#include <utility>

#include "daemon/core/zem_file_manager.hpp"
#include "daemon/files/file_attributes.hpp"
#include "daemon/files/local_file_command_sink.hpp"
#include "daemon/core/zem_wl_command_handler.hpp"
#include "link/link_notifications.hpp"
#include "platform/core/log.hpp"
#include "platform/core/plist.hpp"
#include "protocol/qor_link_port.hpp"
#include "protocol/session_commands.hpp"

namespace zem {

namespace {

// How long an orderly end waits for the peer to answer its logout before closing the link.
constexpr auto kLogoutAnswerWait = std::chrono::seconds(3);

std::string systemHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name) != 0) return {};
    name[HOST_NAME_MAX] = '\0';
    return name;
}

}  // namespace

std::string localComputerName(const std::string& systemHostName) {
    if (!systemHostName.empty()) return systemHostName;
    return "The other computer \"\"";
}

uint8_t localOSVersionFromInfoPlist(const std::string& path) {
    auto plist = plat::plist::readFile(path);
    if (!plist) {
        plat::logf("Info.plist %s unreadable: %s; announcing 0x%02X", path.c_str(), plist.error().message.c_str(),
                   kDefaultLocalOSVersion);
        return kDefaultLocalOSVersion;
    }
    std::optional<int64_t> configured;
    if (const auto* v = plist->find(kLocalOSVersionKey)) configured = v->asInt();
    const uint8_t os = localOSVersionFromSetting(configured);
    if (configured && *configured != os) plat::logf("LocalOSVersion %lld is not a Mac-family byte; announcing 0x%02X",
                                                    static_cast<long long>(*configured), os);
    return os;
}

ZEMFileManager::ZEMFileManager(FileManagerOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : plat::Clock::real()),
      center_(plat::NotificationCenter::required(options_.link.center, "ZEMFileManager")),
      localOS_(localOSVersionFromSetting(options_.localOSVersion)),
      hostName_(options_.hostName.empty() ? localComputerName(systemHostName()) : options_.hostName),
      slots_(clock_) {
    // Everything is built whatever happens to the cable, so that every operation can
    // answer its failure value instead of touching something that is not there.
    link_ = std::make_unique<qor::LinkContext>(options_.link);
    port_ = std::make_unique<LinkContextPort>(*link_);
    // Flow-control waits are pauses of the send path, not behaviours: real time.
    sender_ = std::make_unique<CommandSender>(*port_, plat::Clock::real(), [this] { return isConnected(); });
    receiver_ = std::make_unique<CommandReceiver>(*port_);
    localSink_ = std::make_unique<LocalFileCommandSink>(
        *sender_, peer_, [this] { return isConnected(); },
        [this](const std::string& localSource, const std::string& peerPath) -> plat::Result<void> {
            auto command = changeFileAttributeForItem(localSource, clock_);
            command->setFilePath(peerPath);
            return send(*command);
        });
    if (!options_.localFiles.placements) options_.localFiles.placements = &placements_;
    localFiles_ = std::make_unique<LocalFileService>(*localSink_, peer_, serverErrorTexts_, options_.localFiles);
    server_ = std::make_unique<ZEMWLServer>(*this);
    client_ = std::make_unique<ZEMWLClient>(*this);
    transfers_ = std::make_unique<ZEMTransferService>();

    events_ = std::make_unique<plat::RunLoop>();
    eventThread_ = std::thread([this] { events_->run(); });

    openLink();
}

ZEMFileManager::~ZEMFileManager() {
    plat::log("ZEMFileManager dealloc");
    shuttingDown_ = true;
    stopRemoveItems();
    unregisterQORNotifications();
    relay_.reset();
    events_->stop();
    if (eventThread_.joinable()) eventThread_.join();
    slots_.setLinkUp(false);
    sender_->notifyLinkLost();
    transfers_->stopAll();
    joinWorkers();
    stopReceiveThread(true);
    localFiles_->stopServing();
    link_->close();
}

uint32_t ZEMFileManager::fileSessionID() {
    std::lock_guard lock(counterMutex_);
    if (++fileSession_ == 0) ++fileSession_;
    return fileSession_;
}

uint32_t ZEMFileManager::multiFileSessionID() {
    std::lock_guard lock(counterMutex_);
    if (++multiFileSession_ == 0) ++multiFileSession_;
    return multiFileSession_;
}

void ZEMFileManager::openLink() {
    plat::plist::Array devices;
    plat::plist::Array* list = &devices;
    const int found = link_->readDevicesInfo(&list);
    if (found < 1 || devices.empty()) {
        plat::log("ZEMFileManager init: Can't find device");
        terminateDemon_ = true;
        return;
    }
    auto idOf = [&](const char* key) -> int64_t {
        const auto* v = devices[0].find(key);
        return v ? v->asInt().value_or(0) : 0;
    };
    const std::string object = std::to_string(idOf(qor::kDeviceVendorId)) + "/" + std::to_string(idOf(qor::kDeviceProductId));
    plat::logf("Demon notification obj: %s", object.c_str());
    registerQORNotifications(object);

    bool opened = false;
    for (int attempt = 0; attempt < options_.openAttempts; ++attempt) {
        if (link_->open() == 1) {
            opened = true;
            break;
        }
        clock_.sleepFor(options_.openRetryDelay);
    }
    if (!opened) {
        terminateDemon_ = true;
        plat::log("Open device failed!");
        return;
    }
    uint8_t function = 0;
    if (link_->getFunctionType(&function) == 1) {
        functionType_ = ((function & 0x80) && (function & 0x08)) ? 1 : 0;
        plat::log(functionType_ ? "Using Relative" : "Using Absolute");
        if (function & 0x01) {
            multimediaKeyboard_ = true;
            plat::log("Support multimedia keyboard");
        }
    } else {
        plat::log("Get Function Type failed!!!");
    }
    uint8_t side = 0;
    if (link_->getSideType(&side) == 1)
        sideType_ = side;
    else
        plat::log("Get device side type failed!!!");
}

void ZEMFileManager::registerQORNotifications(const std::string& object) {
    relay_ = std::make_unique<LinkActivityRelay>(center_, object, *sender_);
    // Packet traffic is counted where it happens (it comes for every packet); every other
    // notification is handled in order on the event thread, so that no handler runs on the
    // transport's poll thread.
    observations_.emplace_back(center_, center_.addObserver(qor::Qor_NotifyDataIn, object, [this](const auto&) {
        ++packetCounter_;
        std::lock_guard lock(receiveMutex_);
        ++dataInSeen_;
        receiveCv_.notify_all();
        dataIn();
    }));
    observations_.emplace_back(center_, center_.addObserver(qor::Qor_NotifyDataOut, object,
                                                            [this](const auto&) { ++packetCounter_; }));
    // The peer's going is also taken where it is seen, for what must stay in link order with
    // the commands (see forgetPeerSession).
    observations_.emplace_back(center_, center_.addObserver(qor::Qor_NotifyRemoteAppOffline, object,
                                                            [this](const auto&) { forgetPeerSession(); }));
    observations_.emplace_back(center_, center_.addObserver("", object, [this](const plat::Notification& n) {
        if (n.name == qor::Qor_NotifyDataIn || n.name == qor::Qor_NotifyDataOut) return;
        events_->post([this, name = n.name] { onLinkNotification(name); });
    }));
}

void ZEMFileManager::onLinkNotification(const std::string& name) {
    if (shuttingDown_) return;
    if (name == qor::Qor_NotifyRemoteAppActive) {
        setCanSendLoginCommand(true);
        remoteAppActive();
    } else if (name == qor::Qor_NotifyRemoteAppOffline) {
        setCanSendLoginCommand(true);
        remoteAppOffline();
    } else if (name == qor::Qor_NotifyDeviceUnplug) {
        setCanSendLoginCommand(true);
        deviceUnPlugIn();
    } else if (name == qor::Qor_NotifyDevicePlugin) {
        setCanSendLoginCommand(true);
        devicePlugIn();
    } else if (name == qor::Qor_NotifyRemoteDevPlug) {
        remoteDevOn();
    } else if (name == qor::Qor_NotifyRemoteDevUnplug) {
        setCanSendLoginCommand(true);
        remoteDevOff();
    } else if (name == qor::Qor_NotifyLocalHighSpeed) {
        localHighSpeed();
    } else if (name == qor::Qor_NotifyLocalFullSpeed) {
        localFullSpeed();
    } else if (name == qor::Qor_NotifyRemoteHighSpeed) {
        remoteHighSpeed();
    } else if (name == qor::Qor_NotifyRemoteFullSpeed) {
        remoteFullSpeed();
    }
}

void ZEMFileManager::unregisterQORNotifications() { observations_.clear(); }

// Data and speed notifications change nothing here (the packet counter is kept where
// the data-in notification arrives).
void ZEMFileManager::dataIn() {}
void ZEMFileManager::localHighSpeed() {}
void ZEMFileManager::localFullSpeed() {}
void ZEMFileManager::remoteHighSpeed() {}
void ZEMFileManager::remoteFullSpeed() {}

void ZEMFileManager::devicePlugIn() {
    plat::log("device did plug in");
    reopenTimer_.invalidate();
    {
        std::lock_guard lock(connectStatus_);
        devicePlugIn_ = true;
        didLoginToRemote_ = false;
        remoteDidLogin_ = false;
    }
    callDelegate([](ZEMDirHandleDelegate& d) { d.fileManagerDeviceDidAdd(); });
}

void ZEMFileManager::linkLost() {
    slots_.setLinkUp(false);
    sender_->notifyLinkLost();
    localFiles_->linkLost();
    transfers_->linkLost();
}

void ZEMFileManager::deviceUnPlugIn() {
    if (!devicePlugIn_) return;
    {
        std::lock_guard lock(connectStatus_);
        devicePlugIn_ = false;
        didLoginToRemote_ = false;
        remoteDidLogin_ = false;
        remoteEngActivity_ = false;
        peer_.clearRemoteOSVersion();
    }
    linkLost();
    switchBackIfDriving("the cable was unplugged");
    callDelegate([](ZEMDirHandleDelegate& d) { d.fileManagerDeviceDidRemove(); });
    // The cable may come back: open it again as soon as it is there, so that the peer's
    // software is seen and the session starts again as after the first plug-in.
    reopenTimer_.invalidate();
    reopenTimer_ = events_->addTimer(options_.openRetryDelay, true, [this] {
        if (shuttingDown_ || devicePlugIn_) {
            reopenTimer_.invalidate();
            return;
        }
        if (link_->open() == 1) {
            plat::log("device opened again");
            reopenTimer_.invalidate();
        }
    });
}

void ZEMFileManager::remoteDevOn() {
    // Requests are taken again before the far end counts as back (see remoteAppActive).
    if (isConnected()) slots_.setLinkUp(true);
    remoteDevPlug_ = true;
    if (auto d = dirHandleDelegate()) {
        plat::logf("fileManagerRemoteDevPlugin(): before self dirHandleDelegate %x",
                   unsigned(reinterpret_cast<uintptr_t>(d.get())));
        d->fileManagerRemoteDevPlugin();
    } else {
        plat::log("fileManagerRemoteDevPlugin(): no delegate");
    }
}

void ZEMFileManager::remoteDevOff() {
    remoteDevPlug_ = false;
    // The far end's cable is gone: nothing the peer was asked will be answered, and no
    // transfer in either direction can go on.
    linkLost();
    switchBackIfDriving("the peer's end of the cable was unplugged");
    callDelegate([](ZEMDirHandleDelegate& d) { d.fileManagerRemoteDevUnplug(); });
}

void ZEMFileManager::remoteAppActive() {
    plat::log("Get remote app active info");
    if (devicePlugIn_ && !terminateDemon_) startReceiveThread();
    // The requests to the peer are taken before the core counts as connected: whoever sees it
    // connected may ask the peer at once, and a request refused in between would be told the
    // link was lost, a loss that never happened, without waiting for any answer.
    if (devicePlugIn_) slots_.setLinkUp(true);
    {
        std::lock_guard lock(connectStatus_);
        remoteEngActivity_ = true;
    }
    callDelegate([](ZEMDirHandleDelegate& d) { d.fileManagerRemoteAppDidActive(); });
}

// On the transport's poll thread, as the peer's going is posted: the transport has just
// thrown away what the peer had sent, and nothing the peer sends next is queued before this
// returns. So the session the peer had (its OS byte, which gives the byte order of every
// later command, the logins both ways, a command half received) ends before its next
// session's first command, whenever the event thread gets to remoteAppOffline. Ended there
// instead, it could wipe what a peer back at once had said in its new login (handled
// meanwhile on the receive thread), and every later request of that peer would be read in
// the wrong byte order and refused until both sides logged in again.
void ZEMFileManager::forgetPeerSession() {
    {
        std::lock_guard lock(connectStatus_);
        // Not connected from here on either: a request made now (a login above all) would go
        // before the peer's next session has begun, and be lost.
        remoteEngActivity_ = false;
        didLoginToRemote_ = false;
        remoteDidLogin_ = false;
        peer_.clearRemoteOSVersion();
    }
    ++peerSessionsEnded_;
}

void ZEMFileManager::remoteAppOffline() {
    plat::log("Get remote app offline info");
    stopReceiveThread(false, true);
    switchBackIfDriving("the peer's application went offline");
    {
        // The peer's identity and the logins went with forgetPeerSession, in link order.
        std::lock_guard lock(connectStatus_);
        remoteEngActivity_ = false;
    }
    linkLost();
    callDelegate([](ZEMDirHandleDelegate& d) { d.fileManagerRemoteAppDidOffline(); });
}

void ZEMFileManager::setCanSendLoginCommand(bool on) {
    canSendLoginCommand_ = on;
    plat::logf("setCanSendLoginCommand %d", int(on));
}

bool ZEMFileManager::isDeviceIn() const {
    const bool in = devicePlugIn_;
    plat::logf("deviceIn=%d", int(in));
    return in;
}

plat::Result<void> ZEMFileManager::send(const Command& command) {
    auto sent = command.doCommand(*sender_, peer_.remoteOSVersion());
    if (!sent) plat::logf("%s not sent: %s", command.className(), sent.error().message.c_str());
    return sent;
}

void ZEMFileManager::loginToRemoteWithName(const std::optional<std::string>& name) {
    if (terminateDemon_) return;
    LoginCommand login;
    login.setOSVersion(localOS_);
    login.setLoginSiteCodePage(0);
    login.setLoginName(name.value_or(hostName_));
    // The name as sent: a caller's name longer than the command holds is cut there.
    plat::logf("login to remote with name: %s", login.loginName().c_str());
    (void)send(login);
}

void ZEMFileManager::logoutFromRemoteWithName(const std::optional<std::string>& name) {
    if (terminateDemon_) return;
    LogoutCommand logout;
    logout.setLogoutName(name.value_or(hostName_));
    (void)send(logout);
}

void ZEMFileManager::setDidLoginToRemote(bool on) {
    {
        std::lock_guard lock(connectStatus_);
        didLoginToRemote_ = on;
    }
    if (on && dirHandleDelegate())
        callDelegate([](ZEMDirHandleDelegate& d) { d.fileManagerDidLoginToRemote(); });
    else
        plat::logf("setDidLoginToRemote %d %d", on ? 1 : 0, dirHandleDelegate() ? 1 : 0);
}

void ZEMFileManager::remoteDidLoginWithName(const std::string& name) {
    // A peer that logs in anew has started again: whatever it was being driven from is gone.
    switchBackIfDriving("the peer logged in anew");
    setRemoteDidLogin(true);
    peer_.setRemoteLoginName(name);
    callDelegate([&](ZEMDirHandleDelegate& d) { d.fileManagerRemoteDidLoginWithName(name); });
    plat::log("remote has login");
    if (peer_.remoteIsLinux()) {
        plat::log("remote is linux");
        return;
    }
    transfers_->forwardDomainFoldersInfoToRemote();
    localFiles_->forwardLocalDrivesInfoToRemote();
}

void ZEMFileManager::setRemoteDidLogin(bool on) {
    std::lock_guard lock(connectStatus_);
    remoteDidLogin_ = on;
}

void ZEMFileManager::remoteDidLogoutWithName(const std::string& name) {
    plat::log("remoteDidLogoutWithName");
    switchBackIfDriving("the peer logged out");
    setCanSendLoginCommand(true);
    {
        std::lock_guard lock(connectStatus_);
        remoteDidLogin_ = false;
        didLoginToRemote_ = false;
    }
    if (dirHandleDelegate())
        callDelegate([&](ZEMDirHandleDelegate& d) { d.fileManagerRemoteDidLogoutWithName(name); });
    else
        plat::log("remoteDidLogoutWithName dirHandleDelegate is null");
}

void ZEMFileManager::setDirHandleDelegate(std::shared_ptr<ZEMDirHandleDelegate> delegate) {
    plat::logf("setDirHandleDelegate:%p", static_cast<void*>(delegate.get()));
    if (!delegate) return;
    bool first = false;
    {
        std::lock_guard lock(delegateMutex_);
        first = !delegate_;
        delegate_ = std::move(delegate);
    }
    if (first && remoteDevPlug_) {
        plat::log("setDirHandleDelegate: fileManagerRemoteDevPlugin()");
        callDelegate([](ZEMDirHandleDelegate& d) { d.fileManagerRemoteDevPlugin(); });
    }
}

std::shared_ptr<ZEMDirHandleDelegate> ZEMFileManager::dirHandleDelegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_;
}

void ZEMFileManager::echo(const std::string& text, ZEMDirHandleDelegate* sender) {
    if (sender)
        sender->fileManagerEcho(text);
    else
        plat::logf("echo:%s", text.c_str());
}

void ZEMFileManager::setSwitchHooks(std::function<bool()> isSwitchToRemote, std::function<void(bool)> switchBack) {
    std::lock_guard lock(switchHooksMutex_);
    isSwitchToRemote_ = std::move(isSwitchToRemote);
    switchBack_ = std::move(switchBack);
}

void ZEMFileManager::switchBackIfDriving(const char* why, bool wait) {
    std::function<bool()> driving;
    std::function<void(bool)> back;
    {
        std::lock_guard lock(switchHooksMutex_);
        driving = isSwitchToRemote_;
        back = switchBack_;
    }
    if (!driving || !back || !driving()) return;
    plat::logf("Keyboard and mouse drive the peer and %s: switching back", why);
    back(wait);
}

void ZEMFileManager::terminateDemon() {
    // First give this computer its keyboard and mouse back: nothing may stay grabbed for a
    // peer that is about to lose its link.
    switchBackIfDriving("the daemon is told to end", true);
    transfers_->stopAll();
    stopRemoveItems();
    if (didLoginToRemote_) {
        logoutFromRemoteWithName(std::nullopt);
        // Closing drops whatever has not reached the peer's handlers: the chip discards its
        // queue toward the peer, and the peer clears what it has read but not yet handled
        // once it sees this end go offline. An empty send queue here only means the packet
        // left this computer, so wait for the peer's answer to the logout instead (it comes
        // after the peer has handled the logout and clears the logged-in flag), or for the
        // peer to go away; bounded, so an unresponsive peer cannot hold the shut-down.
        const auto until = std::chrono::steady_clock::now() + kLogoutAnswerWait;
        while (didLoginToRemote_ && remoteEngActivity_ && devicePlugIn_ &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (didLoginToRemote_) plat::log("terminateDemon: the peer did not answer the logout");
    }
    terminateDemon_ = true;
    slots_.setLinkUp(false);
    sender_->notifyLinkLost();
    stopReceiveThread(true);
    localFiles_->stopServing();
    link_->close();
}

void ZEMFileManager::setTransferService(std::unique_ptr<ZEMTransferService> service) {
    std::lock_guard lock(hooksMutex_);
    if (service) transfers_ = std::move(service);
}

ZEMTransferService& ZEMFileManager::transferService() { return *transfers_; }

namespace {
// How many hook calls of each core this thread is inside: a hook that replaces the hooks
// must not wait for itself.
thread_local std::map<const ZEMFileManager*, int> tHookCallsHere;
}  // namespace

void ZEMFileManager::waitForOtherHookCalls(std::unique_lock<std::mutex>& lock) {
    const int mine = tHookCallsHere.contains(this) ? tHookCallsHere[this] : 0;
    hooksIdle_.wait(lock, [&] { return hookCallsRunning_ <= mine; });
}

// In both setters the old hooks are kept until the lock is let go: what they hold goes
// only after the wait, outside the lock.
void ZEMFileManager::setUPipeMessageHandler(std::function<void(const std::string&)> handler) {
    std::function<void(const std::string&)> old;
    std::unique_lock lock(hooksMutex_);
    old = std::exchange(upipeHandler_, std::move(handler));
    waitForOtherHookCalls(lock);
}

void ZEMFileManager::setKeyMouseHooks(KeyMouseHooks hooks) {
    KeyMouseHooks old;
    std::unique_lock lock(hooksMutex_);
    old = std::exchange(keyMouseHooks_, std::move(hooks));
    waitForOtherHookCalls(lock);
}

void ZEMFileManager::runCountedHook(const std::function<void()>& call) {
    ++tHookCallsHere[this];
    struct Leave {
        ZEMFileManager& fm;
        ~Leave() {
            if (--tHookCallsHere[&fm] == 0) tHookCallsHere.erase(&fm);
            {
                std::lock_guard lock(fm.hooksMutex_);
                --fm.hookCallsRunning_;
            }
            fm.hooksIdle_.notify_all();
        }
    } leave{*this};
    call();
}

void ZEMFileManager::callKeyMouseHook(std::function<void()> KeyMouseHooks::*hook) {
    std::function<void()> call;
    {
        std::lock_guard lock(hooksMutex_);
        call = keyMouseHooks_.*hook;
        if (!call) return;
        ++hookCallsRunning_;
    }
    runCountedHook(call);
}

void ZEMFileManager::callUPipeMessageHandler(const std::string& xml) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(hooksMutex_);
        handler = upipeHandler_;
        if (handler) ++hookCallsRunning_;
    }
    if (!handler) {
        plat::log("upNotifyUpipeMessage(): no message handler");
        return;
    }
    runCountedHook([&] { handler(xml); });
}

std::optional<std::string> ZEMFileManager::folderIn(std::optional<std::string> ZEMFileManager::*slot) const {
    std::lock_guard lock(foldersMutex_);
    return this->*slot;
}
void ZEMFileManager::setFolderIn(std::optional<std::string> ZEMFileManager::*slot, std::optional<std::string> path) {
    std::lock_guard lock(foldersMutex_);
    this->*slot = std::move(path);
}
std::optional<std::string> ZEMFileManager::remoteDesktopPath() const { return folderIn(&ZEMFileManager::remoteDesktop_); }
std::optional<std::string> ZEMFileManager::remoteDocumentPath() const { return folderIn(&ZEMFileManager::remoteDocuments_); }
std::optional<std::string> ZEMFileManager::remoteMusicPath() const { return folderIn(&ZEMFileManager::remoteMusic_); }
std::optional<std::string> ZEMFileManager::remotePicturePath() const { return folderIn(&ZEMFileManager::remotePictures_); }
void ZEMFileManager::setRemoteDesktopPath(std::optional<std::string> p) { setFolderIn(&ZEMFileManager::remoteDesktop_, std::move(p)); }
void ZEMFileManager::setRemoteDocumentPath(std::optional<std::string> p) { setFolderIn(&ZEMFileManager::remoteDocuments_, std::move(p)); }
void ZEMFileManager::setRemoteMusicPath(std::optional<std::string> p) { setFolderIn(&ZEMFileManager::remoteMusic_, std::move(p)); }
void ZEMFileManager::setRemotePicturePath(std::optional<std::string> p) { setFolderIn(&ZEMFileManager::remotePictures_, std::move(p)); }

}  // namespace zem
