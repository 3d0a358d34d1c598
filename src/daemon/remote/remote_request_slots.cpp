/*
 * Pairs asking threads with the peer's answers through one slot per request kind, all under one
 * mutex and one condition variable. open() takes a turn and returns a Ticket, wait() blocks on it
 * while a deliver call fills the slot, and destroying the ticket resets the slot for the next in
 * line. Waiters of all kinds share the condition variable, so changes that can end a wait notify
 * all of them and each rechecks its own condition. The link starts down, so open() refuses until
 * setLinkUp(true).
 */
#include "daemon/remote/remote_request_slots.hpp"

#include <algorithm>

#include "platform/core/log.hpp"

namespace zem {

namespace {
const char* kindName(RemoteRequestKind kind) {
    switch (kind) {
    case RemoteRequestKind::listing: return "directory listing";
    case RemoteRequestKind::createFolder: return "create folder";
    case RemoteRequestKind::deleteFolder: return "delete folder";
    case RemoteRequestKind::deleteFile: return "delete file";
    case RemoteRequestKind::rename: return "rename";
    }
    return "request";
}
}  // namespace

RemoteRequestSlots::Ticket::~Ticket() {
    // A moved-from ticket has null slots_, so the kind is closed once.
    if (slots_) slots_->close(kind_);
}

std::optional<RemoteRequestSlots::Ticket> RemoteRequestSlots::open(RemoteRequestKind kind,
                                                                   plat::Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    Slot& s = slot(kind);
    // Catches a link that drops and returns before this thread wakes: linkUp_ is true again, but
    // losses_ went from 4 to 5.
    const uint64_t lossesAtStart = losses_;
    const uint64_t turn = s.nextTurn++;
    // The queue now includes this request: with one in flight and one queued earlier, the log
    // counts 2 - 1 + 1 = 2 ahead.
    s.queue.push_back(turn);
    auto myTurn = [&] { return !s.busy && s.queue.front() == turn; };
    // Held up behind requests of its kind that the peer has not answered yet: worth a line
    // when a slow peer makes a request look like it was never made.
    if (linkUp_ && !myTurn())
        plat::logf("%s request waits for its turn: %zu ahead of it", kindName(kind),
                   s.queue.size() - 1 + (s.busy ? 1 : 0));
    clock_.waitUntil(lock, cv_, deadline, [&] { return myTurn() || !linkUp_ || losses_ != lossesAtStart; });
    const bool opened = myTurn() && linkUp_ && losses_ == lossesAtStart;
    // A request that gives up may leave from the middle of the queue, hence the search.
    s.queue.erase(std::find(s.queue.begin(), s.queue.end(), turn));
    // Whoever leaves the queue, the next in line may now be at its front.
    cv_.notify_all();
    if (!opened) return std::nullopt;
    // The lock is held since the check, so the next in line wakes to a busy slot.
    s.busy = true;
    s.done = false;
    s.answer = RemoteAnswer{};
    return Ticket(this, kind);
}

RemoteAnswer RemoteRequestSlots::wait(const Ticket& ticket, plat::Clock::time_point deadline,
                                      const std::function<bool()>& stop) {
    std::unique_lock lock(mutex_);
    Slot& s = slot(ticket.kind_);
    const uint64_t lossesAtStart = losses_;
    // Runs with mutex_ held, so stop must not call back into this object.
    auto stopped = [&] { return stop && stop(); };
    clock_.waitUntil(lock, cv_, deadline, [&] { return s.done || losses_ != lossesAtStart || !linkUp_ || stopped(); });
    // An answer already delivered wins over a lost link, a stop or the deadline.
    if (s.done) return std::move(s.answer);
    RemoteAnswer ended;
    if (losses_ != lossesAtStart || !linkUp_)
        ended.end = RemoteAnswer::End::linkLost;
    else if (stopped())
        ended.end = RemoteAnswer::End::stopped;
    else
        ended.end = RemoteAnswer::End::timedOut;
    return ended;
}

void RemoteRequestSlots::close(RemoteRequestKind kind) {
    std::lock_guard lock(mutex_);
    Slot& s = slot(kind);
    s.busy = false;
    s.done = false;
    s.answer = RemoteAnswer{};
    cv_.notify_all();
}

bool RemoteRequestSlots::deliverResult(RemoteRequestKind kind, uint8_t result, uint32_t errorCode) {
    std::lock_guard lock(mutex_);
    Slot& s = slot(kind);
    // Not busy means a late or unsolicited answer, done a duplicate. An answer arriving between
    // open() and wait() is kept, and wait() then returns at once.
    if (!s.busy || s.done) {
        plat::logf("Drop %s answer: no request waits for it", kindName(kind));
        return false;
    }
    s.answer.end = RemoteAnswer::End::answered;
    s.answer.result = result;
    s.answer.errorCode = errorCode;
    s.done = true;
    cv_.notify_all();
    return true;
}

bool RemoteRequestSlots::deliverListing(std::vector<ZEMRemoteFileWrapper> items, std::vector<uint32_t> rawAttributes,
                                        uint64_t freeSpace) {
    std::lock_guard lock(mutex_);
    Slot& s = slot(RemoteRequestKind::listing);
    if (!s.busy || s.done) {
        plat::log("Drop directory records: no listing waits for them");
        return false;
    }
    s.answer.end = RemoteAnswer::End::answered;
    // Tells records apart from a plain result, which deliverResult can also give a listing.
    s.answer.listed = true;
    s.answer.items = std::move(items);
    s.answer.rawAttributes = std::move(rawAttributes);
    s.answer.freeSpace = freeSpace;
    s.done = true;
    cv_.notify_all();
    return true;
}

bool RemoteRequestSlots::markListingCut(uint64_t leftOut, std::string text) {
    std::lock_guard lock(mutex_);
    Slot& s = slot(RemoteRequestKind::listing);
    if (!s.busy || s.done) {
        plat::log("Drop the mark of a cut listing: no listing waits for it");
        return false;
    }
    // done stays false so the wait goes on; deliverListing leaves these two fields untouched.
    s.answer.leftOut = leftOut;
    s.answer.leftOutText = std::move(text);
    return true;
}

void RemoteRequestSlots::setLinkUp(bool up) {
    std::lock_guard lock(mutex_);
    // Only a change from up to down counts; repeated false calls add no loss.
    if (linkUp_ && !up) ++losses_;
    linkUp_ = up;
    cv_.notify_all();
}

bool RemoteRequestSlots::linkUp() const {
    std::lock_guard lock(mutex_);
    return linkUp_;
}

void RemoteRequestSlots::wakeAll() {
    // Locking keeps the wake-up from falling between a waiter's check and its sleep.
    std::lock_guard lock(mutex_);
    cv_.notify_all();
}

bool RemoteRequestSlots::isWaiting(RemoteRequestKind kind) const {
    std::lock_guard lock(mutex_);
    // True from open() until the ticket is destroyed, even once the answer has arrived.
    return slots_[static_cast<size_t>(kind)].busy;
}

}  // namespace zem
