#pragma once
// PasteWatch: notices where the user pasted files that live on the peer. The host offers the
// peer's files on the clipboard as a dummy file ".SRVClipboardFileOfPaste" and arms the
// monitor; when a file manager pastes it, the dummy lands in the target folder. The monitor
// watches folders for changes (batched, 1 s latency); when armed and a changed folder holds
// the dummy, it tells its delegate to download into that folder, waits (bounded) for the
// dummy to be written, and deletes it.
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
    std::vector<std::filesystem::path> roots;  // watched with every folder below them
    size_t maxWatches = 8192;                  // folders beyond this are not watched (logged once)
    std::chrono::milliseconds latency{1000};
};
// nullptr when inotify is not available.
std::unique_ptr<FolderWatch> makeInotifyFolderWatch(InotifyWatchOptions options);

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
    // Starts the watch.
    explicit MonitorPasteFileInFinder(PasteWatchOptions options);
    ~MonitorPasteFileInFinder();
    MonitorPasteFileInFinder(const MonitorPasteFileInFinder&) = delete;
    MonitorPasteFileInFinder& operator=(const MonitorPasteFileInFinder&) = delete;

    void SetDelegate(std::shared_ptr<PasteDelegate> delegate);
    std::shared_ptr<PasteDelegate> GetDelagate() const;

    // A regular file (never followed through a link, never opened) with content.
    static bool checkIfTheDummyWithContent(const std::string& path);

    // The event callback: what one batch of changed folders does (on the watch thread).
    void handleChangedFolders(const std::vector<std::string>& folders);
    bool running() const { return running_.load(); }

private:
    void watchThread();

    PasteWatchOptions options_;
    plat::Clock& clock_;
    std::filesystem::path temporaryCanonical_;
    mutable std::mutex mutex_;
    std::shared_ptr<PasteDelegate> delegate_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace pw
