#pragma once
// PasteWatch: notices where the user pasted files that live on the peer. The host offers the
// peer's files on the clipboard as a dummy file ".SRVClipboardFileOfPaste" and arms the
// monitor; when a file manager pastes it, the dummy lands in the target folder. The monitor
// watches folders for changes (batched, 1 s latency); when armed and a changed folder holds
// a copy of the dummy (waited for, bounded, while it is still being written), it tells its
// delegate to download into that folder and deletes the copy. Folders no watch reaches (past the system's watch
// limit, or not walked yet) are found through the dummy's read: a copy being made of it sends
// the watch looking for where the copy landed.
//
// Every offer writes a dummy of its own: a line a person can read and a random token. Only a
// copy holding exactly the current offer's content is this monitor's to act on: a file of the
// same name that another program (another daemon of the same user, a stranger) wrote starts
// no download and is never deleted.
//
// Threads: one watch thread per monitor, which also calls the delegate. The destructor stops
// the watch cooperatively and joins the thread.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/clock.hpp"

namespace pw {

inline constexpr const char* kDummyFileName = ".SRVClipboardFileOfPaste";
inline constexpr const char* kArmedPasteboardType = "NSPboardTypeSRVFile";

// A fresh random token for one offer (32 hex digits).
std::string newOfferToken();
// The dummy file's content for the offer of this token.
std::string dummyContentFor(std::string_view token);

// How a file of the dummy's name stands against the content offered now.
enum class DummyMatch {
    Missing,  // no such file
    Ours,     // a regular file holding exactly the offered content
    Pending,  // a regular file holding a beginning of it (nothing, say): a copy still written
    Foreign,  // anything else: other content, a link, a FIFO, a folder, or nothing offered
};
// The file a match was made on, kept open: while it is, its inode cannot go to another file,
// so the name still names it exactly when their identities agree.
class HeldDummy {
public:
    HeldDummy() = default;
    ~HeldDummy();
    HeldDummy(HeldDummy&& other) noexcept;
    HeldDummy& operator=(HeldDummy&& other) noexcept;
    bool names(const std::filesystem::path& file) const;

private:
    friend DummyMatch matchDummyAt(int, const std::string&, std::string_view, HeldDummy*);
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
// Reads at most one byte more than `offered`; never follows a link, never opens what is not a
// regular file, never blocks. `held` receives the file when it is Ours or Pending. `folderFd`
// may be AT_FDCWD.
DummyMatch matchDummyAt(int folderFd, const std::string& name, std::string_view offered, HeldDummy* held = nullptr);
DummyMatch matchDummy(const std::filesystem::path& file, std::string_view offered, HeldDummy* held = nullptr);

class PasteDelegate {
public:
    virtual ~PasteDelegate() = default;
    // On the watch thread: the folder that received the dummy file.
    virtual void StartDownloadForPasteOperation(const std::string& folder) = 0;
};

// Batches of changed folders.
class FolderWatch {
public:
    virtual ~FolderWatch() = default;
    // Blocks until a batch is ready (the folders changed within one latency period, each once,
    // in the order of their first change) or stop(); empty after stop().
    virtual std::vector<std::string> nextBatch() = 0;
    // Any thread; wakes nextBatch.
    virtual void stop() = 0;
};

struct InotifyWatchOptions {
    // Walked first, in this order, with every folder below them (the home folder).
    std::vector<std::filesystem::path> roots;
    // The mount table to follow ("/proc/self/mountinfo"): every local, writable volume in it is
    // walked after the roots, the root file system last, and volumes mounted later are walked
    // as they appear. Empty: the roots alone.
    std::filesystem::path mountTable;
    // At most this many folders get a watch; 0: what the system allows this user
    // (fs.inotify.max_user_watches), less a share left to the user's other programs.
    size_t maxWatches = 0;
    std::chrono::milliseconds latency{1000};
    // The file offered on the clipboard. A read of it is a paste under way: when no watched
    // folder received a copy of it by the end of that batch, every folder under the roots and
    // volumes is searched for a fresh copy, which reaches folders no watch covers.
    std::filesystem::path placeholder;
    // The placeholder's content now (empty: nothing offered): only a copy holding it, or a
    // beginning of it, is taken for the placeholder's. Never read from the placeholder itself,
    // whose read would count as a paste.
    std::function<std::string()> placeholderContent;
};
// nullptr when inotify is not available.
std::unique_ptr<FolderWatch> makeInotifyFolderWatch(InotifyWatchOptions options);

// The mount points of a mount table (/proc/self/mountinfo text) that can receive a paste:
// mounted read-write, of a local file system (no kernel, pseudo or network file systems), each
// once, in the table's order with "/" last.
std::vector<std::filesystem::path> pasteableMountPoints(const std::string& mountTable);

// How many folder watches to take of a user's system-wide limit when `inUse` are taken
// already: a quarter of the limit, and at least 2,048, stays free for the user's other
// programs (file managers need watches of their own), besides what they hold now.
size_t folderWatchBudget(size_t systemLimit, size_t inUse = 0);
// The inotify watches this user's processes hold now (read from /proc; what cannot be read,
// another user's process, counts nothing). `processes` is the folder of process folders.
size_t inotifyWatchesInUse(const std::filesystem::path& processes = "/proc");

struct PasteWatchOptions {
    std::unique_ptr<FolderWatch> watch;
    // Whether the general clipboard offers one of these types (the armed type list: the
    // peer's files as the dummy).
    std::function<bool(const std::vector<std::string>& types)> pasteboardArmed;
    // The content of the dummy file offered now (dummyContentFor the offer's token); empty when
    // none is. A dummy is acted on only when it holds exactly this.
    std::function<std::string()> offeredDummy;
    // The temporary folder, recognised by canonical path and skipped.
    std::filesystem::path temporaryFolder;
    plat::Clock* clock = nullptr;  // null: the real clock
    // Removes a file; null: std::filesystem::remove.
    std::function<void(const std::filesystem::path&)> removeFile;
};

class MonitorPasteFileInFinder {
public:
    // Starts the watch (startMonitorPasteFileInFinderThreading).
    explicit MonitorPasteFileInFinder(PasteWatchOptions options);
    // Ends the watch: the thread is woken and joined before its watch goes.
    ~MonitorPasteFileInFinder();
    MonitorPasteFileInFinder(const MonitorPasteFileInFinder&) = delete;
    MonitorPasteFileInFinder& operator=(const MonitorPasteFileInFinder&) = delete;

    // Process-wide: the host sets one delegate, which every monitor's callback tells.
    static void SetDelegate(std::shared_ptr<PasteDelegate> delegate);
    static std::shared_ptr<PasteDelegate> GetDelagate();
    // The pasteboard types that arm the monitor: the one kArmedPasteboardType.
    static const std::vector<std::string>& armedTypes();

    // Starts the watch thread when none runs (and there is a watch to run it on).
    void startMonitorPasteFileInFinderThreading();

    // A regular file (never followed through a link, never opened) with content.
    static bool checkIfTheDummyWithContent(const std::string& path);

    // The event callback: what one batch of changed folders does (on the watch thread).
    void feCallback(const std::vector<std::string>& folders);
    // Whether the watch thread runs.
    bool running() const { return bCheckClipboardThreadIsRunning.load(); }

private:
    void checkCreateFileInFinderThread();
    // Tells the delegate, then deletes the dummy in `folder` if it is still the file checked.
    void takeDummy(const std::string& folder, HeldDummy held, bool waited);

    PasteWatchOptions options_;
    plat::Clock& clock_;
    std::filesystem::path temporaryCanonical_;
    std::atomic<bool> bCheckClipboardThreadIsRunning{false};
    std::atomic<bool> running_{false};  // the watch was started on the thread
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Kept from the desktop version of this monitor, where they were never set or read.
    void* ctrl = nullptr;
    std::shared_ptr<PasteDelegate> delegate;
};

}  // namespace pw
