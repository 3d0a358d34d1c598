/*
 * Deferred work is keyed by the exact path string: an entry lives from waiting to done, and one
 * mutex makes deferring and finishing exclusive, so work is either queued in time or handed back
 * to its caller.
 */
#include "daemon/files/pending_placements.hpp"

namespace zem {

void PendingPlacements::waiting(const std::string& path) {
    std::lock_guard lock(mutex_);
    // A path reported again keeps the work already queued for it.
    waiting_.try_emplace(path);
}

bool PendingPlacements::deferIfWaiting(const std::string& path, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(path);
    if (it == waiting_.end()) return false;
    it->second.push_back(std::move(work));
    return true;
}

bool PendingPlacements::hasWork(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(path);
    return it != waiting_.end() && !it->second.empty();
}

void PendingPlacements::done(const std::string& path, bool placed) {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        auto it = waiting_.find(path);
        if (it == waiting_.end()) return;
        // Taken out and erased before the lock is released, so work that calls back into this
        // object cannot deadlock.
        work = std::move(it->second);
        waiting_.erase(it);
    }
    if (placed)
        for (auto& w : work) w();
}

size_t PendingPlacements::waitingCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

}  // namespace zem
