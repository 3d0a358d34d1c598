#include "daemon/program/daemon_program.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

#include "daemon/bridge/message_bridge.hpp"
#include "daemon/core/zem_file_manager.hpp"
#include "daemon/clipboard/clipboard_handlers.hpp"
#include "daemon/program/input_capture.hpp"
#include "daemon/misc/misc_info_exchange.hpp"
#include "daemon/service/file_manager_service.hpp"
#include "daemon/transfers/zem_transfer_manager.hpp"
#include "link/link_config.hpp"
#include "platform/core/log.hpp"
#include "platform/core/plist.hpp"
#include "platform/core/temp_dir.hpp"
#include "platform/core/user_defaults.hpp"
#include "platform/input/x11_file_clipboard.hpp"
#include "platform/input/x11_input.hpp"
#include "service/bus_records.hpp"
#include "platform/scsi/cable_ids.hpp"
#include "service/service_names.hpp"

namespace zem::program {

namespace fs = std::filesystem;

// Waits on the signal descriptor and ends the main run loop at the first SIGTERM or SIGINT.
class SignalThread {
public:
    SignalThread(int signalFd, int wakeFd, plat::RunLoop& loop)
        : thread_([=, &loop] {
              pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
              for (;;) {
                  if (::poll(fds, 2, -1) < 0) {
                      if (errno == EINTR) continue;
                      break;
                  }
                  if (fds[1].revents) return;
                  if (fds[0].revents & POLLIN) {
                      signalfd_siginfo info{};
                      if (::read(signalFd, &info, sizeof info) == sizeof info) {
                          plat::logf("signal %u: ending", info.ssi_signo);
                          loop.post([&loop] { loop.stop(); });
                          return;
                      }
                  }
              }
          }) {}
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

WendlarkDemonProgram::WendlarkDemonProgram(DaemonSettings settings) : settings_(std::move(settings)) {}

WendlarkDemonProgram::~WendlarkDemonProgram() {
    shutDown();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (signalFd_ >= 0) ::close(signalFd_);
}

bool WendlarkDemonProgram::watchSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Blocked before any other thread starts, so every thread inherits the mask and the
    // signals reach only the descriptor.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (signalFd_ < 0 || wakeFd_ < 0) return false;
    signals_ = std::make_unique<SignalThread>(signalFd_, wakeFd_, loop_);
    return true;
}

int WendlarkDemonProgram::claimBusName() {
    try {
        connection_ = sdbus::createSessionBusConnection();
    } catch (const sdbus::Error& e) {
        plat::logfAt(plat::LogPriority::Error, "no session bus: %s", e.getMessage().c_str());
        return kExitNoBus;
    }
    if (auto failed = service::requestBusName(*connection_, service::kBusName)) {
        plat::logfAt(plat::LogPriority::Error, "the name %s is not ours (%s): another daemon runs; exiting", service::kBusName, failed->c_str());
        return kExitNameOwned;
    }
    return kExitOk;
}

void WendlarkDemonProgram::createFileManager() {
    FileManagerOptions o;
    o.localOSVersion = localOSVersionFromInfoPlist(settings_.infoPlistPath);
    o.hostName = settings_.hostName;
    // The link library's Info.plist (cable IDs, an emulated cable's socket) when installed
    // beside us (in the daemon bundle's Frameworks when it sits in the application's PlugIns),
    // else the built-in cable IDs.
    const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
    std::optional<plat::plist::Value> linkInfo;
    for (const fs::path& dir : {exeDir / "Frameworks", exeDir.parent_path() / "lib", exeDir})
        if (!linkInfo) linkInfo = qor::readInfoPlist(qor::infoPlistPath(dir));
    if (!linkInfo) {
        plat::plist::Dict info;
        info["idVendor"] = int64_t(plat::kDefaultCableVendorId);
        info["idProduct"] = int64_t(plat::kDefaultCableProductId);
        linkInfo = plat::plist::Value(std::move(info));
    }
    const qor::BackendChoice choice =
        qor::chooseBackend(linkInfo, std::getenv(qor::kCableSocketVariable), std::getenv(qor::kCableEndVariable));
    o.link.center = &center_;
    o.link.infoPlist = linkInfo;
    o.link.discovery = [choice] { return qor::makeDiscovery(choice); };
    // The link watchdog leaves the cable alone while a button is held (a drag may be going on).
    o.mouseButtonDown = [this] { return input_ && input_->mouseButtonDown(); };
    core_ = std::make_unique<ZEMFileManager>(std::move(o));
    // Transfers, with the misc-info exchange in front of them.
    TransferOptions transfer;
    transfer.isDownloadInProgress = [this] {
        auto application = service_ ? service_->sorvelHandleDelegate() : nullptr;
        return application && application->isDownloadInProgress();
    };
    auto manager = std::make_unique<ZEMTransferManager>(*core_, std::move(transfer));
    transfers_ = manager.get();
    MiscInfoExchangeOptions misc;
    // Two daemons of one user (the tests' two computers) keep their files apart.
    if (auto dir = plat::privateTempDir(settings_.hostName.empty() ? "WendlarkDemon" : "WendlarkDemon-" + settings_.hostName)) {
        misc.tempFolder = miscFolder_ = *dir;
        if (auto paste = plat::ensurePrivateDir(*dir / "Paste")) pasteFolder_ = *paste;
    }
    // This side's information, with the scrolling direction the desktop's pointer devices use.
    misc.localInfo = [this] {
        LocalMiscInfoSources sources;
        sources.naturalScrolling = [this]() -> std::optional<bool> {
            return input_ ? input_->naturalScrolling() : std::nullopt;
        };
        return localMiscInfo(core_->hostName(), core_->localOSVersion(), sources);
    };
    misc.didUpdateRemoteMiscInfo = [this](const QorMiscInfo& info) {
        if (auto d = service_ ? service_->dirHandleDelegate() : nullptr) d->fileManagerDidUpdateRemoteMiscInfo(info.fields());
    };
    misc.didUpdateRemoteWallpaper = [this](const std::string& path) {
        if (auto d = service_ ? service_->dirHandleDelegate() : nullptr) d->fileManagerDidUpdateRemoteWallpaper(path);
    };
    auto exchange = std::make_unique<MiscInfoExchange>(*core_, std::move(manager), std::move(misc));
    exchange_ = exchange.get();
    core_->setTransferService(std::move(exchange));
}

namespace {
// What the object service answers about the peer's misc information.
class ExchangedMiscInfo final : public service::MiscInfoSource {
public:
    explicit ExchangedMiscInfo(const MiscInfoExchange& exchange) : exchange_(exchange) {}
    plat::plist::Dict remoteMiscInfoFields() const override {
        auto info = exchange_.remoteMiscInfo();
        return info ? info->fields() : plat::plist::Dict{};
    }
    std::optional<std::string> remoteWallPaperPath() const override { return exchange_.remoteWallPaperPath(); }

private:
    const MiscInfoExchange& exchange_;
};
}  // namespace

void WendlarkDemonProgram::publishService() {
    service::FileManagerServiceParts parts;
    parts.core = core_.get();
    parts.transfers = transfers_;
    parts.miscInfo = std::make_shared<ExchangedMiscInfo>(*exchange_);
    parts.watchConnection = [] { return sdbus::createSessionBusConnection(); };
    MessageBridgeOptions bridge;
    bridge.sorvelDelegate = [this]() -> std::shared_ptr<service::SorvelHandleCallbacks> {
        return service_ ? service_->sorvelHandleDelegate() : nullptr;
    };
    bridge.dirDelegate = [this]() -> std::shared_ptr<service::DirHandleCallbacks> {
        return service_ ? service_->dirHandleDelegate() : nullptr;
    };
    bridge.miscInfoFolder = miscFolder_;
    bridge.peerMiscInfo = exchange_;
    bridge.library = &kmLibrary_;
    bridge.showUserInputWindow = [this] {
        if (window_) window_->show();
    };
    bridge.hideUserInputWindow = [this] {
        if (window_) window_->hide();
    };
    bridge.remoteFilesOffered = [this] { offerRemoteFilesForPaste(); };
    bridge_ = std::make_shared<MessageBridge>(*core_, std::move(bridge));
    bridge_->attach();
    parts.bridge = bridge_;
    service_ = std::make_unique<service::FileManagerService>(*connection_, std::move(parts));
    startBusLoop();
}

void WendlarkDemonProgram::startBusLoop() {
    busThread_ = std::thread([this] {
        try {
            connection_->enterEventLoop();
        } catch (const std::exception& e) {
            plat::logfAt(plat::LogPriority::Error, "session bus lost: %s; ending", e.what());
            busLost_.store(true);
            loop_.post([this] { loop_.stop(); });
        }
    });
}

void WendlarkDemonProgram::stopBusLoop() {
    if (!busThread_.joinable()) return;
    if (!busLost_.load()) {
        try {
            connection_->leaveEventLoop();
        } catch (const std::exception& e) {
            plat::logf("bus loop: %s", e.what());
        }
    }
    busThread_.join();
}

void WendlarkDemonProgram::announceAlive(bool enableAccessibility) {
    plat::logf("%s (enableAccessibility %s)", service::kAliveName, enableAccessibility ? "YES" : "NO");
    service_->announceAlive(enableAccessibility);
}

bool WendlarkDemonProgram::probeCapture() {
    auto opened = plat::input::X11Input::open(nullptr, loop_);
    if (auto* unavailable = std::get_if<plat::input::CaptureUnavailable>(&opened)) {
        plat::logfAt(plat::LogPriority::Warning, "input capture unavailable: %s", unavailable->reason.c_str());
        return false;
    }
    x11_ = std::get<0>(opened).get();
    input_ = std::move(std::get<0>(opened));
    // A server that goes away must not take the daemon with it halfway through a session.
    x11_->setDisplayLostHandler([this] { displayLost(); });
    // The same display's clipboard, where the peer's copied files are offered for a paste.
    clipboard_ = plat::input::X11FileClipboard::open(nullptr, [this] { loop_.post([this] { displayLost(); }); });
    if (!clipboard_) plat::logAt(plat::LogPriority::Warning, "no desktop clipboard: the peer's files cannot be offered for a paste");
    km::KMEnvironment env;
    env.input = input_.get();
    env.strand = &loop_;
    kmLibrary_.setEnvironment(std::move(env));
    return true;
}

void WendlarkDemonProgram::publishEmptyRoot() {
    emptyRoot_ = sdbus::createObject(*connection_, service::kRootPath);
    emptyRoot_->registerSignal(service::kAliveInterface, service::kAliveSignal, "sa{sv}");
    emptyRoot_->finishRegistration();
    plat::logf("object service %s published with an empty root", service::kBusName);
}

void WendlarkDemonProgram::announceWithoutCapture() {
    plat::logf("%s (enableAccessibility NO)", service::kAliveName);
    service::WireDict info{{"enableAccessibility", sdbus::Variant(false)}};
    emptyRoot_->emitSignal(service::kAliveSignal)
        .onInterface(service::kAliveInterface)
        .withArguments(std::string(service::kDaemonBundleIdentifier), info);
    startBusLoop();
}

void WendlarkDemonProgram::startInputCapture() {
    window_ = std::make_unique<CustomWindow>(*input_, loop_, section_);
    EventTapsHost host;
    host.handleSystemEvent = [this](const plat::input::InputEvent& e) {
        std::lock_guard lock(section_);
        return bridge_ ? bridge_->bridge().handleCarbonEvent(e) : 0;
    };
    host.isSwitchToRemote = [this] { return bridge_ && bridge_->bridge().isSwitchToRemote(); };
    host.isAccessOn = [this] { return input_ != nullptr; };
    // One event stream feeds every tap of this Input layer: each can always be made.
    host.makeTap = [](Tap) { return true; };
    taps_ = std::make_unique<EventTaps>(std::move(host), *window_, loop_, section_);
    // One screen-change handler on the Input layer: the capture window follows, then the engine.
    input_->setScreenChangeHandler([this] {
        if (taps_) taps_->screenChanged();
        if (bridge_) bridge_->bridge().didChangeScreenParameters();
    });
    core_->setSwitchHooks([this] { return bridge_ && bridge_->bridge().isSwitchToRemote(); },
                          [this](bool wait) { switchBack(wait); });
    // The engine installed itself as the Input layer's handler when it started; the taps go in front.
    input_->setEventHandler([this](const plat::input::InputEvent& e) { return taps_->deliver(e); });
    taps_->start();
}

namespace {
// A paste of the dummy file downloads the peer's offered files into the folder it landed in.
// The daemon asks for that copy itself: it answers to the application, or to nobody.
class PasteDownload final : public pw::PasteDelegate {
public:
    using Route = std::function<std::shared_ptr<ZEMTransferDelegate>()>;
    PasteDownload(MessageBridge& bridge, ZEMTransferManager* transfers, ZEMFileManager& core, Route route)
        : bridge_(bridge), transfers_(transfers), core_(core), route_(std::move(route)) {}
    void StartDownloadForPasteOperation(const std::string& folder) override {
        const auto files = bridge_.bridge().clipboardHandler().lastRemoteFiles();
        const bool macPeer = core_.remoteOSVersion() >= 0x10 && core_.remoteOSVersion() <= 0x1F;
        std::vector<RemoteItemRef> items;
        for (const auto& f : files) {
            std::string path = f.path;
            // The record holds a Mac peer's path with backslashes.
            if (macPeer) std::replace(path.begin(), path.end(), '\\', '/');
            items.push_back(std::make_shared<ZEMRemoteFileWrapper>(ZEMRemoteFileWrapper::fromPath(path, f.directory, !macPeer)));
        }
        plat::logf("paste: %zu item(s) of the peer into %s", items.size(), folder.c_str());
        if (transfers_ && !items.empty()) transfers_->downloadPaths(std::move(items), folder, route_ ? route_() : nullptr);
    }

private:
    MessageBridge& bridge_;
    ZEMTransferManager* transfers_;
    ZEMFileManager& core_;
    const Route route_;
};
}  // namespace

void WendlarkDemonProgram::offerRemoteFilesForPaste() {
    armPasteWatch();
    std::lock_guard lock(pasteMutex_);
    if (pasteClosed_) return;
    if (!clipboard_ || pasteFolder_.empty()) {
        plat::log("paste: no desktop clipboard, the peer's files are not offered");
        return;
    }
    // Written beside and renamed into place: a paste never copies half a file. Each offer's
    // dummy holds a token of its own, so that the monitor acts only on copies of this one.
    const fs::path dummy = pasteFolder_ / pw::kDummyFileName;
    const fs::path part = pasteFolder_ / (std::string(pw::kDummyFileName) + ".part");
    const std::string content = pw::dummyContentFor(pw::newOfferToken());
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush()) {
            plat::logf("paste: cannot write %s", part.c_str());
            return;
        }
    }
    setOfferedDummy(content);
    std::error_code ec;
    fs::rename(part, dummy, ec);
    if (ec) {
        plat::logf("paste: cannot write %s: %s", dummy.c_str(), ec.message().c_str());
        setOfferedDummy({});
        fs::remove(part, ec);
        return;
    }
    if (clipboard_->offer({dummy}))
        plat::log("paste: the peer's files are offered on the clipboard");
    else
        plat::log("paste: the clipboard refused the peer's files");
}

void WendlarkDemonProgram::setOfferedDummy(std::string content) {
    std::lock_guard lock(offerMutex_);
    offeredDummy_ = std::move(content);
}

std::string WendlarkDemonProgram::offeredDummy() const {
    std::lock_guard lock(offerMutex_);
    return offeredDummy_;
}

void WendlarkDemonProgram::armPasteWatch() {
    std::lock_guard lock(pasteMutex_);
    // A list offered while the daemon closes down (the link still delivers) arms nothing.
    if (pasteWatch_ || !bridge_ || pasteClosed_) return;
    const char* home = std::getenv("HOME");
    pw::InotifyWatchOptions watch;
    // A paste can land in any folder the user can write: the home folder first, then every
    // volume, the ones mounted later included; where no watch reaches, the placeholder's read
    // sends the watch looking for its copy.
    if (home && *home) watch.roots.push_back(home);
    watch.mountTable = "/proc/self/mountinfo";
    if (!pasteFolder_.empty()) watch.placeholder = pasteFolder_ / pw::kDummyFileName;
    watch.placeholderContent = [this] { return offeredDummy(); };
    pw::PasteWatchOptions o;
    o.watch = pw::makeInotifyFolderWatch(std::move(watch));
    if (!o.watch) {
        plat::log("paste monitor: no folder watch");
        return;
    }
    // The clipboard offers the armed type while it still holds the dummy for the peer's files.
    o.pasteboardArmed = [this](const std::vector<std::string>& types) {
        const bool asked = std::find(types.begin(), types.end(), pw::kArmedPasteboardType) != types.end();
        return asked && clipboard_ && clipboard_->offered() && bridge_ && !bridge_->bridge().clipboardHandler().lastRemoteFiles().empty();
    };
    o.offeredDummy = [this] { return offeredDummy(); };
    o.temporaryFolder = pasteFolder_;
    pasteWatch_ = std::make_unique<pw::MonitorPasteFileInFinder>(std::move(o));
    pasteDelegate_ = std::make_shared<PasteDownload>(*bridge_, transfers_, *core_, [this]() -> std::shared_ptr<ZEMTransferDelegate> {
        return service_ ? service_->routeCopyFor("") : nullptr;
    });
    pw::MonitorPasteFileInFinder::SetDelegate(pasteDelegate_);
    plat::log("paste monitor armed");
}

void WendlarkDemonProgram::switchBack(bool wait) {
    auto back = [this] {
        if (bridge_ && bridge_->bridge().isSwitchToRemote()) bridge_->bridge().setHotkeySwitchBack();
        if (window_) window_->hide();
    };
    if (plat::RunLoop::current() == &loop_) {
        back();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    loop_.post([back, done] {
        back();
        done->set_value();
    });
    // Bounded: a main loop that no longer runs (closing down) must not hold the caller.
    if (wait && finished.wait_for(std::chrono::seconds(3)) != std::future_status::ready)
        plat::log("switch back: the main loop did not answer in time");
}

void WendlarkDemonProgram::displayLost() {
    if (displayLost_.exchange(true)) return;
    plat::log("X display lost: handing control back, closing the session and ending");
    // The grabs went with the server; the peer still has to hear that control came back
    // (switch-to-local message, all keys released) and that this side logs out.
    switchBack(false);
    if (core_) core_->terminateDemon();
    loop_.stop();
}

void WendlarkDemonProgram::runLoop() { loop_.run(); }

void WendlarkDemonProgram::shutDown() {
    if (signals_) {
        const uint64_t one = 1;
        if (::write(wakeFd_, &one, sizeof one) < 0) plat::log("signal thread: wake failed");
        signals_->join();
        signals_.reset();
    }
    // Requests still running end first; then the link, then the bus.
    {
        std::lock_guard lock(pasteMutex_);
        pasteClosed_ = true;
        pasteWatch_.reset();
        // The delegate is process-wide: it goes with what it downloads through.
        if (pasteDelegate_) pw::MonitorPasteFileInFinder::SetDelegate(nullptr);
        clipboard_.reset();
    }
    if (service_) service_->stop();
    if (connection_) stopBusLoop();
    service_.reset();
    emptyRoot_.reset();
    if (input_) {
        input_->setEventHandler(nullptr);
        input_->setScreenChangeHandler(nullptr);
    }
    if (x11_) x11_->setDisplayLostHandler(nullptr);
    if (core_) core_->setSwitchHooks(nullptr, nullptr);
    taps_.reset();
    window_.reset();
    bridge_.reset();
    core_.reset();
    transfers_ = nullptr;
    exchange_ = nullptr;
    connection_.reset();
    input_.reset();
    x11_ = nullptr;  // it was input_: a second shut-down (the destructor's) must not reach it
}

void WendlarkDemonProgram::removeTemporaryFolder() {
    // Only the folder this run made for itself (private, ours): the peer's misc files and
    // the paste placeholders have no use once the daemon is gone.
    if (miscFolder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(miscFolder_, ec);
    if (ec) plat::logf("Temporary folder %s not removed: %s", miscFolder_.c_str(), ec.message().c_str());
    miscFolder_.clear();
}

int WendlarkDemonProgram::run() {
    if (!watchSignals()) {
        plat::logAt(plat::LogPriority::Error, "cannot watch SIGTERM and SIGINT");
        return kExitNoBus;
    }
    if (int code = claimBusName(); code != kExitOk) return code;
    plat::UserDefaults defaults(service::kDaemonBundleIdentifier);
    if (!probeCapture()) {
        // The application shows its guidance and starts the daemon again later: a normal end.
        defaults.set("requestAccessibility", plat::plist::Value(true));
        (void)defaults.synchronize();
        publishEmptyRoot();
        plat::log("Create gesture event tap failed!!");
        announceWithoutCapture();
        shutDown();
        return kExitOk;
    }
    createFileManager();
    publishService();
    if (defaults.boolean("requestAccessibility", true)) {
        // Stored NO when absent, and set back to NO once the taps can be made.
        defaults.set("requestAccessibility", plat::plist::Value(false));
        (void)defaults.synchronize();
    }
    announceAlive(true);
    startInputCapture();
    runLoop();
    shutDown();
    removeTemporaryFolder();
    plat::log("Wendlark Demon terminated!!!");
    if (displayLost_.load()) return kExitDisplayLost;
    return busLost() ? kExitBusLost : kExitOk;
}

}  // namespace zem::program
