/*
 * A message queue with timers in the manner of a Win32 message loop, and a thread that runs a body
 * on such a queue. Posting a message or setting a timer changes the queue under its mutex and
 * wakes get(), which hands out posted messages before due timers. Once the quit message is taken,
 * the queue delivers nothing more. Thread and owner share the State, so a body that outlives its
 * MessageThread still has a valid queue.
 */
#include "platform/w32/message_thread.hpp"

namespace plat::w32 {

bool MessageQueue::post(ThreadMessage message) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        messages_.push_back(std::move(message));
    }
    cv_.notify_all();
    return true;
}

bool MessageQueue::quitSeen() const {
    std::lock_guard lock(mutex_);
    return quit_;
}

// The caller must hold the mutex; the unnamed lock parameter is there to show it.
bool MessageQueue::takeReady(ThreadMessage& out, std::unique_lock<std::mutex>&) {
    if (!messages_.empty()) {
        out = std::move(messages_.front());
        messages_.pop_front();
        if (out.message == kWmQuit) quit_ = true;
        return true;
    }
    if (timers_.empty()) return false;
    const auto now = clock_.now();
    auto due = timers_.end();
    // Of several due timers the one that has waited longest goes first.
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= now && (due == timers_.end() || it->second.due < due->second.due)) due = it;
    if (due == timers_.end()) return false;
    // With a 100 ms interval, a tick due at 1000 and taken at 1350 is next due at 1450; the missed
    // ticks are not made up.
    due->second.due = now + due->second.interval;  // late ticks coalesce, as WM_TIMER does
    out = ThreadMessage{kWmTimer, due->first, 0, {}};
    return true;
}

bool MessageQueue::get(ThreadMessage& out) {
    std::unique_lock lock(mutex_);
    while (true) {
        if (quit_) return false;
        // The quit message ends get() with false, whereas peek() returns true for it once.
        if (takeReady(out, lock)) return out.message != kWmQuit;
        auto deadline = Clock::time_point::max();
        for (const auto& [id, t] : timers_) deadline = std::min(deadline, t.due);
        // A timer set from another thread meanwhile changes the deadline: look again.
        const uint64_t generation = timerGeneration_;
        clock_.waitUntil(lock, cv_, deadline,
                         [&] { return !messages_.empty() || quit_ || timerGeneration_ != generation; });
    }
}

bool MessageQueue::peek(ThreadMessage& out) {
    std::unique_lock lock(mutex_);
    if (quit_) return false;
    return takeReady(out, lock);
}

void MessageQueue::setTimer(uintptr_t id, Clock::duration interval) {
    {
        std::lock_guard lock(mutex_);
        timers_[id] = TimerEntry{interval, clock_.now() + interval};
        ++timerGeneration_;
    }
    cv_.notify_all();
}

// No wake-up is needed: a waiting get() at worst wakes at the old deadline, finds nothing due and
// waits again.
void MessageQueue::killTimer(uintptr_t id) {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
}

void MessageQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

std::shared_ptr<MessageThread> MessageThread::start(std::function<void(MessageQueue&)> body, Clock& clock) {
    std::shared_ptr<MessageThread> t(new MessageThread());
    t->state_ = std::make_shared<State>(clock);
    try {
        t->thread_ = std::thread([state = t->state_, body = std::move(body)] {
            try {
                body(state->queue);
            } catch (...) {
                // Nothing may cross the thread's edge; the owner sees the thread end.
            }
            // Closed before `finished` is set, so whoever sees the thread finished can no longer
            // post successfully.
            state->queue.close();
            {
                std::lock_guard lock(state->mutex);
                state->finished = true;
            }
            state->cv.notify_all();
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return t;
}

// join() leaves the thread either joined or detached; destroying a std::thread that is still
// joinable would terminate the process.
MessageThread::~MessageThread() {
    if (thread_.joinable()) {
        if (!join()) return;
    }
}

bool MessageThread::finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

bool MessageThread::join(std::chrono::milliseconds bound) {
    if (!thread_.joinable()) return true;
    std::unique_lock lock(state_->mutex);
    const bool done = state_->cv.wait_for(lock, bound, [&] { return state_->finished; });
    lock.unlock();
    if (done) thread_.join();
    else thread_.detach();
    return done;
}

}  // namespace plat::w32
