#pragma once
// The progress dialog of the tree operations and the user-interface thread it runs on.
//
// The operation and the dialog never call each other. The operation posts thread message
// 7024 (code 10: show the next file, text travelling as a copy in the message; 11: hide;
// 12: show and activate) and the quit message; the dialog answers Cancel by setting the
// shared cancel flag and writing "NN" into the cancel marker file, which the engine looks
// for before each block. The dialog paints into memory; it never needs a screen.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "archive/library/skin_controls.hpp"
#include "platform/core/clock.hpp"
#include "platform/w32/message_thread.hpp"

namespace plat::w32 {
class Registry;
}

namespace packvault {

inline constexpr uint32_t kProgressMessage = 7024;
inline constexpr uintptr_t kProgressUpdate = 10;
inline constexpr uintptr_t kProgressHide = 11;
inline constexpr uintptr_t kProgressShow = 12;
inline constexpr const char* kCancelMarkerName = "QOR_SSSppp";
inline constexpr uintptr_t kMarqueeTimer = 4;
inline constexpr int kScreenWidth = 1024;
inline constexpr int kScreenHeight = 768;

// Control IDs of dialog template 131.
inline constexpr int kIdOk = 1, kIdCancelHidden = 2, kIdCancelButton = 3, kIdStatusLine = 1007, kIdFileLine = 1008,
                     kIdEmptyLine = 1009, kIdProgressBar = 1011, kIdHiddenStatic = 1195;

// What the operation's thread and the dialog's thread share. Owned through a shared_ptr so
// that a dialog thread which outlives a bounded join still has it.
struct ProgressShared {
    std::atomic<int> g_bUserCancel{0};
    std::string markerPath;   // fixed before a dialog starts
    std::string skinFolder;   // empty: the executable's folder
    const plat::w32::Registry* registry = nullptr;  // caption colour
    int langId = 0;           // 0: the user's language
};

class CProgressDlg : public CSkinDialog {
public:
    // Building a dialog clears the cancel flag.
    CProgressDlg(std::shared_ptr<ProgressShared> shared, std::optional<Surface> skin);

    // Range 0-10, step 1, the 500 ms marquee timer on `queue`, topmost, shown, centred.
    int OnInitDialog(plat::w32::MessageQueue* queue);
    void OnTimer(uintptr_t id);
    void OnCancel();
    void OnOK() {}  // Enter does not close the dialog
    // One message of the dialog's loop (progress codes, commands, keys, timers).
    void Dispatch(const plat::w32::ThreadMessage& message);

    // The whole dialog (frame and controls) into a window-sized surface.
    Surface Paint();

    CSkinButton& CancelButton() { return cancel_; }
    CSkinProgressCtrl& ProgressBar() { return progress_; }
    CLinkStatic& FileLine() { return fileLine_; }
    CLinkStatic& StatusLine() { return status_; }
    const CSkinButton& CancelButton() const { return cancel_; }
    const CSkinProgressCtrl& ProgressBar() const { return progress_; }
    const CLinkStatic& FileLine() const { return fileLine_; }
    // The template's control of that ID, or nullptr (GetDlgItem).
    const plat::w32::Window* GetDlgItem(int id) const;
    bool WaitCursor() const { return waitCursor_; }
    bool Active() const { return active_; }
    int Hides() const { return hides_; }
    int Shows() const { return shows_; }

private:
    std::shared_ptr<ProgressShared> shared_;
    CSkinButton ok_, cancelHidden_, cancel_;
    CLinkStatic status_, fileLine_, emptyLine_;
    CSkinProgressCtrl progress_;
    // A hidden static of the template that no code uses: plain, not skinned.
    plat::w32::Window hiddenStatic_;
    plat::w32::MessageQueue* queue_ = nullptr;
    bool waitCursor_ = false;
    bool active_ = false;
    int hides_ = 0, shows_ = 0;
};

struct ProgressSnapshot {
    bool visible = false;
    bool topmost = false;
    bool active = false;
    bool cancelEnabled = true;
    std::string fileLine;
    int position = 0;
    int hides = 0;
    int shows = 0;
    uint64_t processed = 0;  // messages handled by the dialog
    bool ended = false;      // the thread has left its loops
};

// The progress dialog's user-interface thread: InitInstance deletes the cancel marker,
// builds the dialog and runs it modally until the quit message; ExitInstance deletes it.
// `publish` shows the dialog's state to the operation's side after each message (`counted`
// false for the start and for timer ticks).
class CPrgMsgThread {
public:
    using Publish = std::function<void(const CProgressDlg& dialog, bool counted)>;
    CPrgMsgThread(std::shared_ptr<ProgressShared> shared, Publish publish);
    bool InitInstance(plat::w32::MessageQueue& queue);
    void ExitInstance(plat::w32::MessageQueue& queue);

private:
    std::shared_ptr<ProgressShared> shared_;
    Publish publish_;
    std::unique_ptr<CProgressDlg> dialog_;
};

// StartProgressThread / StopProgressThread of one library context: the thread running a
// CPrgMsgThread, with the messages the operation posts to it.
class ProgressThread {
public:
    ProgressThread(std::shared_ptr<ProgressShared> shared, plat::Clock& clock = plat::Clock::real());
    ~ProgressThread();
    ProgressThread(const ProgressThread&) = delete;
    ProgressThread& operator=(const ProgressThread&) = delete;

    // Returns when the thread can take messages; false when no thread could be made.
    bool StartProgressThread();
    // Posts the quit message and waits (bounded) for the thread to end.
    void StopProgressThread();
    bool Running() const { return thread_ != nullptr; }
    int Starts() const { return starts_; }

    // Thread message 7024 with `code`; nothing is sent without a running thread.
    bool Post(uintptr_t code, std::string text = {});
    // User input for the dialog (a command or a key), as the window system would deliver it.
    bool PostInput(plat::w32::ThreadMessage message);

    ProgressSnapshot Snapshot() const;
    // Waits (real time, generous bound) until the dialog has handled `count` messages.
    bool WaitProcessed(uint64_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

private:
    struct Observed {
        mutable std::mutex mutex;
        mutable std::condition_variable cv;
        ProgressSnapshot snapshot;
    };
    std::shared_ptr<ProgressShared> shared_;
    plat::Clock& clock_;
    std::shared_ptr<plat::w32::MessageThread> thread_;
    std::shared_ptr<Observed> observed_;
    int starts_ = 0;
};

}  // namespace packvault
