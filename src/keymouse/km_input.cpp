/*
 * Owns the lifetime of the keyboard and mouse engine and carries the daemon's calls to it.
 * KMLibrary creates and destroys a KMMainLoop, which holds the CKMEvent engine and feeds it input
 * events. KMHandler turns messages and setting changes into engine calls, moving them to the
 * strand when one is set. The engine exists only between a start and a stop, so handler calls look
 * it up when they run and do nothing if it is gone. The C exports for starting and stopping work
 * on one process-wide library.
 */
#include "keymouse/km_input.h"

#include "clipboard/simple_xml.hpp"
#include "platform/core/log.hpp"

namespace km {

// env.input is dereferenced in the initializer list, so it must not be null; startKMInput checks
// that first. A missing clock falls back to the real one.
KMMainLoop::KMMainLoop(const KMEnvironment& env, UPipeShared& upipe, std::function<void(bool)> onSwitchChanged)
    : input_(*env.input), clock_(env.clock ? *env.clock : plat::Clock::real()) {
    CKMEventOptions o;
    o.input = env.input;
    o.clock = env.clock;
    o.upipe = &upipe;
    o.tempDir = env.tempDir;
    o.preferredLanguage = env.preferredLanguage;
    o.onSwitchChanged = std::move(onSwitchChanged);
    // The loop is captured as a plain pointer, so the strand must outlive the engine that
    // schedules on it. Without a strand no schedule function is set here.
    if (plat::RunLoop* loop = env.strand) {
        o.schedule = [loop](plat::Clock::duration delay, std::function<void()> task) {
            loop->addTimer(delay, false, std::move(task));
        };
    }
    kmEvent_ = std::make_unique<CKMEvent>(std::move(o));
    // Installed last, because the handler calls through kmEvent_, which must exist by then.
    input_.setEventHandler([this](const plat::input::InputEvent& e) { return kmEvent_->KMEventHandler(e); });
}

KMMainLoop::~KMMainLoop() {
    // The handler captures this, so it is removed before the engine it calls is destroyed.
    input_.setEventHandler(nullptr);
}

void KMMainLoop::startCheckKeyMouseThreading() {
    // Only withdraws an earlier stop request; no thread is created here. While the check is marked
    // as running, the request stays in force.
    if (!bCheckKeyMouseThreadIsRunning) nStopheckKeyMouseThread = false;
}

void KMMainLoop::stopThreading() {
    // The request is raised before the wait, so a running check can see it. If none is running,
    // the condition already holds and the wait ends at once. After 1.2 s without an answer the
    // shutdown goes on with only a log line.
    nStopheckKeyMouseThread = true;
    std::unique_lock lock(checkMutex_);
    if (!clock_.waitFor(lock, checkStopped_, std::chrono::milliseconds(1200), [this] { return !bCheckKeyMouseThreadIsRunning; }))
        plat::log("stopThreading: the check thread did not stop within 1.2 s");
}

void KMMainLoop::checkKeyMouseThread() {
    // The flag changes under the mutex that stopThreading waits with, so the notification cannot
    // slip in between its test of the flag and its sleep.
    std::lock_guard lock(checkMutex_);
    bCheckKeyMouseThreadIsRunning = false;
    checkStopped_.notify_all();
}

void KMMainLoop::setDelegate(KMDelegate* delegate) {
    fileManagerDelegate = delegate;
    kmEvent_->setDelegate(delegate);
}

void KMLibrary::startKMInput(KMDelegate* delegate) {
    // A second start replaces the first engine: stop it, so its hotkey and speeds are undone.
    stopKMInput();
    // The previous engine is already gone here, so a start without an input source leaves the
    // library with no engine.
    if (!env_.input) {
        plat::log("startKMInput: no input source, keyboard and mouse sharing is off");
        return;
    }
    // The callback keeps switched_ in step with the engine. It captures the library, which owns
    // the main loop and so outlives it.
    mainLoop_ = std::make_unique<KMMainLoop>(env_, upipe_, [this](bool on) { switched_.store(on); });
    mainLoop_->setDelegate(delegate);
    mainLoop_->nStopheckKeyMouseThread = false;
}

void KMLibrary::stopKMInput() {
    if (mainLoop_) mainLoop_->stopThreading();
    mainLoop_.reset();
    // Cleared last, so the flag ends false whatever the engine reports while it is torn down. With
    // no main loop this is all that happens, which makes a repeated stop harmless.
    switched_.store(false);
}

KMLibrary& defaultKMLibrary() {
    // Created on first use; the language makes this initialization happen once even with several
    // threads calling.
    static KMLibrary library;
    return library;
}

std::vector<std::string> switchCommandNames() {
    // These strings must match the ones compared in dispatchNow, where a command without a branch
    // is ignored.
    return {"Cmd_Notify_KM_Switch_To_Remote", "Cmd_Notify_KM_Switch_To_Local", "Cmd_Force_Remote_To_Switch_Local",
            "Cmd_Get_KM_Switch_Acknowlege", "Cmd_Notify_Remote_To_Switch_Back"};
}

// --- KMHandler -----------------------------------------------------------------------------

KMHandler::KMHandler(KMLibrary& library, DelegateResolver resolve) : library_(library), resolve_(std::move(resolve)) {
    if (auto* input = library_.environment().input)
        input->setScreenChangeHandler([this] { didChangeScreenParameters(); });
}

KMHandler::~KMHandler() {
    // Queued tasks share this flag. It is cleared before anything else, so a task that runs after
    // the handler is gone returns without touching it.
    alive_->store(false);
    // The screen-change callback captures this as well and must not outlast the handler.
    if (auto* input = library_.environment().input) input->setScreenChangeHandler(nullptr);
    library_.stopKMInput();
}

CKMEvent* KMHandler::engine() const {
    KMMainLoop* loop = library_.mainLoop();
    return loop ? &loop->kmEvent() : nullptr;
}

void KMHandler::onStrand(std::function<void()> task) {
    plat::RunLoop* loop = library_.environment().strand;
    // Without a strand, or when already on it, the task runs before this returns. Otherwise it is
    // only queued, so callers must not count on its effect yet.
    if (!loop || plat::RunLoop::current() == loop) {
        task();
        return;
    }
    // alive is captured by value because the flag must stay readable after the handler itself is
    // destroyed.
    loop->post([alive = alive_, this, task = std::move(task)] {
        if (!alive->load()) return;
        task();
    });
}

void KMHandler::setDelegate(zem::ZEMFileManager* fileManager, zem::SRVBridge* bridge) {
    delegate = fileManager;
    delegateForSRVBridge = bridge;
    // Without a resolver the engine still starts, but with a null delegate, and its reports stay
    // gated.
    setKMDelegate(resolve_ ? resolve_(fileManager) : nullptr);
}

void KMHandler::setKMDelegate(KMDelegate* delegate) {
    // The pipe gets its delegate first, because the engine started on the next line is built
    // around that pipe.
    library_.upipe().setDelegate(delegate);
    library_.startKMInput(delegate);
}

void KMHandler::Dispatch(const std::string& message, const std::string& command) {
    plat::logf("Dispatch(): Get UPipe message from Daemon and create a threading to handle it...: (size: %zu)",
               message.size());
    // Both strings are copied, since the caller's references may no longer be valid when a queued
    // task runs.
    onStrand([this, message, command] { dispatchNow(message, command); });
}

void KMHandler::dispatchNow(const std::string& message, const std::string& command) {
    CKMEvent* e = engine();
    if (!e) return;
    zem::SimpleXML xml;
    xml.LoadXML(message);
    const auto number = [&](const char* key) { return intValue(xml.QueryString(key).value_or("")); };
    if (command == "Cmd_Notify_KM_Switch_To_Remote") {
        int option = number("Param_Move_Out_KM_Switch_Option");
        // The hotkey-only flag overrides the option in the message: option 0 with the flag at "1"
        // becomes 1.
        if (xml.QueryString("Param_Move_Out_Use_Hotkey_Switch_Only").value_or("") == "1") option = 1;
        e->ProcessSwitchToRemoteCmd(option, number("Param_Move_Out_Direction"), number("Param_Other_PC_Position_Option"),
                                    number("Param_Move_Out_X"), number("Param_Move_Out_Y"),
                                    number("Param_Remote_Screen_Width"), number("Param_Remote_Screen_Height"));
    } else if (command == "Cmd_Force_Remote_To_Switch_Local") {
        plat::log(command);
        e->ProcessForceSwitchBack(number("Param_Move_In_Direction"), number("Param_Move_In_X"), number("Param_Move_In_Y"));
    } else if (command == "Cmd_Notify_KM_Switch_To_Local") {
        plat::log(command);
        e->ProcessSwitchToLocalCmd();
    } else if (command == "Cmd_Get_KM_Switch_Acknowlege") {
        const std::string caps = xml.QueryString("Param_CapsLock").value_or("");
        // A message without a scroll direction counts as "Normal". Caps lock, by contrast, counts
        // as on only for exactly "1".
        const std::string scroll = xml.QueryString("Param_ScrollDirection").value_or("Normal");
        plat::logf("Param_CapsLock:%s", caps.c_str());
        plat::logf("Param_ScrollDirection:%s", scroll.c_str());
        e->ProcessGetKMSwitchAcknowlege(caps == "1", scroll);
    } else if (command == "Cmd_Notify_Remote_To_Switch_Back") {
        plat::log(command);
        e->SwitchBackKMControlByRemoteRequset();
    }
}

void KMHandler::SettingDidChange(int code) {
    onStrand([this, code] {
        if (CKMEvent* e = engine()) e->SettingChanged(code);
    });
}

// Calls the engine directly instead of through onStrand, because the caller needs the result at
// once; call it on the strand. Without an engine the answer is 0.
int KMHandler::handleCarbonEvent(const plat::input::InputEvent& event) {
    CKMEvent* e = engine();
    return e ? e->KMEventHandler(event) : 0;
}

void KMHandler::setHotkeySwitchBack() {
    onStrand([this] {
        if (CKMEvent* e = engine()) e->HotKeySwitchBack();
    });
}

void KMHandler::resetTempHotkeySwitchOnFlag() {
    onStrand([this] {
        if (CKMEvent* e = engine()) e->clearTempHotkeySwitchOn();
    });
}

void KMHandler::setHotkeyToSwitchOnly(bool on) {
    onStrand([this, on] {
        if (CKMEvent* e = engine()) e->setHotKeySwitchOnly(on);
    });
}

void KMHandler::resetMouseMoveToButtonFlag() {
    onStrand([this] {
        if (CKMEvent* e = engine()) e->clearMouseToButtom();
    });
}

void KMHandler::SendSwitchToRemoteCmd(int direction, int x, int y, int width, int height) {
    onStrand([=, this] {
        if (CKMEvent* e = engine()) e->SendSwitchToRemoteCmd(direction, x, y, width, height);
    });
}

void KMHandler::didChangeScreenParameters() {
    // The new frame is read on the strand, where the engine's other work runs, and not on the
    // thread that reported the change.
    onStrand([this] {
        if (CKMEvent* e = engine()) e->GetScreenFrame();
    });
}

}  // namespace km

// --- the flat exports, on the default instance ----------------------------------------------

extern "C" void startKMInput(void* delegate) {
    // The pointer must have been converted from a KMDelegate*. A cast from void* adjusts no
    // address, so a derived object's own pointer may not point at its KMDelegate part.
    km::defaultKMLibrary().startKMInput(static_cast<km::KMDelegate*>(delegate));
}

extern "C" void stopKMInput(void) {
    km::defaultKMLibrary().stopKMInput();
}

extern "C" int setKeyMouse(void) {
    return 0;
}

extern "C" int getKeyMouse(void** p) {
    // p is tested before it is read, so a null p gives 0, as does a null pointer stored in it.
    return p && *p ? 1 : 0;
}
