/*
 * Turns events from other threads into state that a session's thread can wait on. Deliveries,
 * stops and link loss change a slot under one mutex and notify a shared condition variable;
 * waitUntil tests the slot again at each wake and hands back a copy. A session must be opened
 * before its request goes out, since deliveries to an absent slot are dropped.
 */
#include "daemon/transfers/transfer_handshakes.hpp"

namespace zem {

void TransferHandshakes::open(uint32_t session) {
    std::lock_guard lock(mutex_);
    // Assignment also resets a slot left under this number, so old answers or a stop flag cannot
    // end the new wait.
    slots_[session] = SessionSlot{};
}

void TransferHandshakes::close(uint32_t session) {
    std::lock_guard lock(mutex_);
    slots_.erase(session);
}

bool TransferHandshakes::isOpen(uint32_t session) const {
    std::lock_guard lock(mutex_);
    return slots_.count(session) != 0;
}

namespace {
// Every session's waiter shares the one condition variable, so notify_one could wake the wrong
// thread and leave the right one asleep.
template <class F>
bool update(std::mutex& m, std::condition_variable& cv, std::map<uint32_t, SessionSlot>& slots, uint32_t session,
            F&& change) {
    std::lock_guard lock(m);
    auto it = slots.find(session);
    if (it == slots.end()) return false;
    change(it->second);
    cv.notify_all();
    return true;
}
}  // namespace

bool TransferHandshakes::deliverConfirmation(uint32_t session, UploadConfirmReply reply) {
    return update(mutex_, cv_, slots_, session, [&](SessionSlot& s) {
        if (!s.confirmation) s.confirmation = std::move(reply);  // a repeat is not a second answer
    });
}

bool TransferHandshakes::deliverFinished(uint32_t session) {
    return update(mutex_, cv_, slots_, session, [](SessionSlot& s) { s.finished = true; });
}

bool TransferHandshakes::deliverAccepted(uint32_t session) {
    return update(mutex_, cv_, slots_, session, [](SessionSlot& s) { s.accepted = true; });
}

bool TransferHandshakes::deliverFailure(uint32_t session, PeerFailure failure) {
    return update(mutex_, cv_, slots_, session, [&](SessionSlot& s) { s.failures.push_back(std::move(failure)); });
}

bool TransferHandshakes::markEnded(uint32_t session) {
    return update(mutex_, cv_, slots_, session, [](SessionSlot& s) { s.ended = true; });
}

void TransferHandshakes::bumpActivity(uint32_t session) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(session);
    if (it != slots_.end()) ++it->second.activity;  // no wake: only the silence watch reads it
}

void TransferHandshakes::linkLost() {
    std::lock_guard lock(mutex_);
    // Marks just the slots open now; one opened later starts with linkLost false.
    for (auto& [n, s] : slots_) s.linkLost = true;
    cv_.notify_all();
}

void TransferHandshakes::stop(uint32_t session) {
    update(mutex_, cv_, slots_, session, [](SessionSlot& s) { s.stopped = true; });
}

void TransferHandshakes::stopAll() {
    std::lock_guard lock(mutex_);
    for (auto& [n, s] : slots_) s.stopped = true;
    cv_.notify_all();
}

SessionSlot TransferHandshakes::waitUntil(uint32_t session, plat::Clock::time_point deadline,
                                          const std::function<bool(const SessionSlot&)>& done) {
    std::unique_lock lock(mutex_);
    // The wait releases the mutex, so the slot may be erased meanwhile: each test looks it up
    // afresh. `done` runs with the mutex held and must not call back into this object. `ended` and
    // `finished` end the wait only if `done` checks them.
    auto ended = [&] {
        auto it = slots_.find(session);
        return it == slots_.end() || it->second.linkLost || it->second.stopped || done(it->second);
    };
    clock_.waitUntil(lock, cv_, deadline, ended);
    auto it = slots_.find(session);
    if (it == slots_.end()) {
        SessionSlot gone;
        gone.linkLost = true;
        return gone;
    }
    // A passed deadline sets no flag; the caller recognises it by what the copy lacks.
    return it->second;
}

std::optional<SessionSlot> TransferHandshakes::snapshot(uint32_t session) const {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(session);
    if (it == slots_.end()) return std::nullopt;
    return it->second;
}

}  // namespace zem
