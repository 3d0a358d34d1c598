#pragma once
// Complete files that wait for their batch to be flushed and named (see CommitBatch), and the
// work that must wait for them: the peer sends a file's attributes (ChangeFileAttribute) right
// after its data, while the file may still wait for the rest of its batch. That work runs once
// the file has its name, or is dropped when the file could not be placed.
//
// Thread-safe. The work runs on the thread that reports the placement, or at once on the
// caller's when nothing waits; never under the lock.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zem {

class PendingPlacements {
public:
    // `path` is complete and waits for its batch.
    void waiting(const std::string& path);
    // When `path` waits: keeps `work` for its placement and answers true; else false (the
    // caller does the work itself).
    bool deferIfWaiting(const std::string& path, std::function<void()> work);
    // Whether work waits for `path` (the peer's attributes for it have come).
    bool hasWork(const std::string& path) const;
    // `path` has its name (`placed`) or never will: the work that waited runs or is dropped.
    void done(const std::string& path, bool placed);
    size_t waitingCount() const;

private:
    mutable std::mutex mutex_;
    // Each waiting path with its deferred work, in arrival order.
    std::map<std::string, std::vector<std::function<void()>>> waiting_;
};

}  // namespace zem
