#pragma once
// PasteWatch: notices where the user pasted files that live on the peer. The host offers the
// peer's files on the clipboard as a dummy file ".SRVClipboardFileOfPaste" and arms the
// monitor; when a file manager pastes it, the dummy lands in the target folder. The monitor
// watches folders for changes (batched, 1 s latency); when armed and a changed folder holds
// the dummy, it tells its delegate to download into that folder, waits (bounded) for the
// dummy to be written, and deletes it. Folders no watch reaches (past the system's watch
// limit, or not walked yet) are found through the dummy's read: a copy being made of it sends
// the watch looking for where the copy landed.
//
// Threads: one watch thread per monitor, which also calls the delegate. The destructor stops
// the watch cooperatively and joins the thread.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.hpp"

namespace pw {

inline constexpr const char* kDummyFileName = ".SRVClipboardFileOfPaste";
inline constexpr const char* kArmedPasteboardType = "NSPboardTypeSRVFile";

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
    // Whether the clipboard offers the armed type (the peer's files as the dummy).
    std::function<bool()> pasteboardArmed;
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

    void SetDelegate(std::shared_ptr<PasteDelegate> delegate);
    std::shared_ptr<PasteDelegate> GetDelagate() const;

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

    PasteWatchOptions options_;
    plat::Clock& clock_;
    std::filesystem::path temporaryCanonical_;
    mutable std::mutex mutex_;
    std::shared_ptr<PasteDelegate> delegate_;  // what SetDelegate set: the one the callback tells
    std::atomic<bool> bCheckClipboardThreadIsRunning{false};
    std::atomic<bool> running_{false};  // the watch was started on the thread
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Kept from the desktop version of this monitor, where they were never set or read.
    void* ctrl = nullptr;
    std::shared_ptr<PasteDelegate> delegate;
};

}  // namespace pw
