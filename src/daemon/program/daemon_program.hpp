#pragma once
// The daemon program's life: settings from its Info.plist, the bus name (refused when
// another daemon owns it, before anything is announced), one file-manager core on the
// cable the link library would choose, the object service, the "WLDaemon is alive"
// announcement, and a run loop on the main thread until SIGTERM or SIGINT.
//
// The steps are separate members so that the input-capture start-up (event sources, the
// capture window) slots in between the service and the announcement.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "keymouse/km_input.h"
#include "pastewatch/paste_watch.hpp"
#include "platform/core/notification_center.hpp"
#include "platform/core/run_loop.hpp"
#include "platform/input/input_source.hpp"

namespace plat::input {
class X11FileClipboard;
class X11Input;
}

namespace sdbus {
class IConnection;
class IObject;
}

namespace zem {
class ZEMFileManager;
class ZEMTransferManager;
class MiscInfoExchange;
class MessageBridge;
}  // namespace zem

namespace zem::service {
class FileManagerService;
}

namespace zem::program {

class CustomWindow;
class EventTaps;

struct DaemonSettings {
    std::string infoPlistPath;  // the daemon's Info.plist
    std::string hostName;       // empty: the machine's
};

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNoBus = 1;
inline constexpr int kExitNameOwned = 2;
// The session bus went away under the running daemon.
inline constexpr int kExitBusLost = 3;
// The X display (the session's keyboard, pointer and screens) went away under the daemon: it
// handed control back, logged out, closed the link and ended in order.
inline constexpr int kExitDisplayLost = 4;

class WendlarkDemonProgram {
public:
    explicit WendlarkDemonProgram(DaemonSettings settings);
    ~WendlarkDemonProgram();

    // Runs every step; answers the exit code.
    int run();

    // ---- The steps ----
    // Blocks SIGTERM and SIGINT and starts the thread that ends the run loop on either.
    bool watchSignals();
    // Connects to the session bus and asks for the service name without queueing.
    int claimBusName();
    void createFileManager();
    void publishService();
    void announceAlive(bool enableAccessibility);
    // The accessibility probe: whether this session's input can be captured (an X display
    // with the extensions capture needs). Keeps the Input layer when it can.
    bool probeCapture();
    // Without capture there is no file manager: the service is published with an empty
    // root (the root object carries the announcement and nothing else), then announced.
    void publishEmptyRoot();
    void announceWithoutCapture();
    // The taps on the Input layer, the capture window and the tap timer.
    void startInputCapture();
    // The peer's files were put on offer (its copied file list): the dummy file goes onto the
    // desktop clipboard and the paste monitor is armed, so that a paste downloads them.
    void offerRemoteFilesForPaste();
    // The paste monitor, made when the peer's files are first offered for a paste.
    void armPasteWatch();
    // The content of the dummy file offered now (its token tells its copies from any other
    // file of the name); empty when none is.
    void setOfferedDummy(std::string content);
    std::string offeredDummy() const;
    void runLoop();
    void shutDown();
    // Whether the session bus was lost (the run loop then ends).
    bool busLost() const { return busLost_.load(); }
    // The X display went away: on the main loop, the switched state ends, the session closes
    // in order and the run loop ends.
    void displayLost();
    // Hands control back to this computer when it drives the peer (engine and capture
    // window); with `wait` it returns once that is done (bounded), else it only starts it.
    void switchBack(bool wait);

    plat::RunLoop& mainLoop() { return loop_; }

private:
    // Serves the bus on a thread of our own, so that a lost bus (the library throws from its
    // loop) ends the daemon through its run loop instead of aborting the process.
    void startBusLoop();
    void stopBusLoop();

    DaemonSettings settings_;
    std::string bundleIdentifier_;
    plat::RunLoop loop_;
    int signalFd_ = -1;
    int wakeFd_ = -1;
    std::unique_ptr<class SignalThread> signals_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> emptyRoot_;
    // The daemon's own centre for the link's and the core's notifications; declared
    // before the core, which posts to it until it is destroyed.
    plat::NotificationCenter center_;
    // Runs the connection's event loop; see startBusLoop.
    std::thread busThread_;
    std::atomic<bool> busLost_{false};
    std::atomic<bool> displayLost_{false};
    std::unique_ptr<ZEMFileManager> core_;
    ZEMTransferManager* transfers_ = nullptr;
    MiscInfoExchange* exchange_ = nullptr;
    std::recursive_mutex section_;  // the synchronized section of the file manager
    std::unique_ptr<plat::input::InputSource> input_;
    plat::input::X11Input* x11_ = nullptr;  // input_ as the X11 backend
    km::KMLibrary kmLibrary_;
    std::unique_ptr<CustomWindow> window_;
    std::unique_ptr<EventTaps> taps_;
    std::filesystem::path miscFolder_;
    void removeTemporaryFolder();
    std::mutex pasteMutex_;
    std::shared_ptr<pw::PasteDelegate> pasteDelegate_;
    std::unique_ptr<plat::input::X11FileClipboard> clipboard_;
    std::filesystem::path pasteFolder_;  // holds the dummy file offered on the clipboard
    bool pasteClosed_ = false;           // set by shutDown: no offer or monitor any more
    std::unique_ptr<pw::MonitorPasteFileInFinder> pasteWatch_;
    // Apart from pasteMutex_: read on the monitor's thread, which shutDown joins holding that.
    mutable std::mutex offerMutex_;
    std::string offeredDummy_;
    std::shared_ptr<MessageBridge> bridge_;
    std::unique_ptr<service::FileManagerService> service_;
};

}  // namespace zem::program
