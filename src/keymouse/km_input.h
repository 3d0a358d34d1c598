#pragma once
// KMInput, the keyboard/mouse switching library: its public interface.
//
// The daemon sees the library through `KMHandler` (a message handler of its bridge, plus the
// input entry points) and gives it a `KMDelegate` (its file manager) to call back. The flat
// functions act on a default library instance; tests and programs that need several make their
// own `KMLibrary`.
//
// Strand: every engine entry point runs on one run loop (the daemon's main run loop). Messages
// and setting codes may arrive on other threads; the handler posts them to that loop. The handler
// and the library are created and destroyed on that loop's thread.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "keymouse/ckm_event.hpp"
#include "keymouse/handler_protocol.hpp"
#include "keymouse/km_delegate.hpp"
#include "keymouse/upipe_cmd.hpp"
#include "platform/core/run_loop.hpp"
#include "platform/input/input_source.hpp"

extern "C" {
// `delegate` is a km::KMDelegate*. A second start stops the first library instance first.
void startKMInput(void* delegate);
void stopKMInput(void);
int setKeyMouse(void);
// 1 when `*p` is not null, else 0 (also for a null `p`).
int getKeyMouse(void** p);
}

namespace km {

// What the library runs on.
struct KMEnvironment {
    plat::input::InputSource* input = nullptr;  // without one the library does not start
    plat::Clock* clock = nullptr;               // the real clock when null
    plat::RunLoop* strand = nullptr;            // posts and timers; inline when null
    std::filesystem::path tempDir;              // the private temporary folder when empty
    std::function<std::string()> preferredLanguage;
};

// Owns the engine of one started library and forwards reports to the delegate.
class KMMainLoop {
public:
    KMMainLoop(const KMEnvironment& env, UPipeShared& upipe, std::function<void(bool)> onSwitchChanged = {});
    ~KMMainLoop();
    KMMainLoop(const KMMainLoop&) = delete;
    KMMainLoop& operator=(const KMMainLoop&) = delete;

    void setDelegate(KMDelegate* delegate);
    KMDelegate* getDelegate() const { return fileManagerDelegate; }
    CKMEvent& kmEvent() { return *kmEvent_; }

    void sendMouseData(const HidReport& r) { if (fileManagerDelegate) fileManagerDelegate->postMouseHIDEventToRemote(r); }
    void sendKeyData(const HidReport& r) { if (fileManagerDelegate) fileManagerDelegate->postKeyboardHIDEventToRemote(r); }
    void sendMultimediaKeyData(const HidReport& r) { if (fileManagerDelegate) fileManagerDelegate->postMultimediaHIDEventToRemote(r); }

    // The key/mouse check thread of an earlier design. Nothing starts it: events reach the
    // engine from the Input layer on the strand. Its flags keep their meaning so that a stop
    // still waits, bounded, for one that runs.
    // Clears the stop flag, unless a check thread runs.
    void startCheckKeyMouseThreading();
    // Asks a running check thread to stop and waits for it at most 1.2 s (no wait when none runs).
    void stopThreading();
    // The check thread's body: it ends at once, clearing its running flag.
    void checkKeyMouseThread();
    // Without effect: grabbed data goes through the report senders above.
    uint32_t convertUnicharToUInt32(const std::u16string&) const { return 0; }
    void sendGrabedKeyMouseData(const HidReport&) {}

    std::string data;  // unused
    std::atomic<bool> bCheckKeyMouseThreadIsRunning{false};
    std::atomic<bool> nStopheckKeyMouseThread{false};
    int lastX = 0, lastY = 0;  // unused

private:
    plat::input::InputSource& input_;
    plat::Clock& clock_;
    std::mutex checkMutex_;
    std::condition_variable checkStopped_;
    KMDelegate* fileManagerDelegate = nullptr;
    std::unique_ptr<CKMEvent> kmEvent_;
};

// One instance of the library: its engine, settings and delegate, several per process if need be.
class KMLibrary {
public:
    explicit KMLibrary(KMEnvironment env = {}) : env_(std::move(env)) {}
    ~KMLibrary() { stopKMInput(); }

    void setEnvironment(KMEnvironment env) { env_ = std::move(env); }
    const KMEnvironment& environment() const { return env_; }

    void startKMInput(KMDelegate* delegate);
    void stopKMInput();
    // The running main loop, null before start and after stop.
    KMMainLoop* mainLoop() const { return mainLoop_.get(); }
    UPipeShared& upipe() { return upipe_; }
    // Whether the peer is driven now; readable from any thread.
    bool switched() const { return switched_.load(); }

private:
    KMEnvironment env_;
    UPipeShared upipe_;
    std::atomic<bool> switched_{false};
    std::unique_ptr<KMMainLoop> mainLoop_;
};

KMLibrary& defaultKMLibrary();

// The five switch messages a KMHandler claims, in this order.
std::vector<std::string> switchCommandNames();

// What the message bridge asks of the handler that takes the daemon's input events.
class CarbonEventHandlerProtocol {
public:
    virtual ~CarbonEventHandlerProtocol() = default;
    // On the strand.
    virtual int handleCarbonEvent(const plat::input::InputEvent& event) = 0;
    virtual void setHotkeySwitchBack() = 0;
    virtual void resetTempHotkeySwitchOnFlag() = 0;
    virtual void setHotkeyToSwitchOnly(bool on) = 0;
    // Any thread.
    virtual bool isSwitchToRemote() const = 0;
    virtual void resetMouseMoveToButtonFlag() = 0;
    virtual void SendSwitchToRemoteCmd(int direction, int x, int y, int width, int height) = 0;
};

class KMHandler final : public zem::HandlerProtocol, public CarbonEventHandlerProtocol {
public:
    // Turns the file manager the bridge hands over into the library's delegate (the daemon
    // knows that its file manager is one; the library includes no daemon header).
    using DelegateResolver = std::function<KMDelegate*(zem::ZEMFileManager*)>;

    explicit KMHandler(KMLibrary& library = defaultKMLibrary(), DelegateResolver resolve = {});
    ~KMHandler() override;

    // HandlerProtocol
    std::string getHandlerName() const override { return "KM Handler"; }
    std::vector<std::string> getHandlCmd() const override { return switchCommandNames(); }
    void Dispatch(const std::string& message, const std::string& command) override;
    void SettingDidChange(int code) override;
    void setDelegate(zem::ZEMFileManager* fileManager, zem::SRVBridge* bridge) override;
    // The same, given the delegate itself.
    void setKMDelegate(KMDelegate* delegate);

    // CarbonEventHandlerProtocol
    int handleCarbonEvent(const plat::input::InputEvent& event) override;
    void setHotkeySwitchBack() override;
    void resetTempHotkeySwitchOnFlag() override;
    void setHotkeyToSwitchOnly(bool on) override;
    bool isSwitchToRemote() const override { return library_.switched(); }
    void resetMouseMoveToButtonFlag() override;
    void SendSwitchToRemoteCmd(int direction, int x, int y, int width, int height) override;
    void didChangeScreenParameters();

    // Reads one switch message and calls the engine, on the calling thread (the strand).
    void dispatchNow(const std::string& message, const std::string& command);

private:
    void onStrand(std::function<void()> task);
    CKMEvent* engine() const;

    KMLibrary& library_;
    DelegateResolver resolve_;
    // The daemon's file manager and the message bridge that made this handler.
    zem::ZEMFileManager* delegate = nullptr;
    zem::SRVBridge* delegateForSRVBridge = nullptr;
    // Tasks posted to the strand check this, so none runs on a destroyed handler.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace km
