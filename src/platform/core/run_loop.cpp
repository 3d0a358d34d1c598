/*
 * Runs posted tasks and due timers one at a time on the thread that called run(). Other threads
 * change the queues under the mutex and then signal the condition variable; runOne wakes, takes
 * one item, unlocks and calls it. runUntil repeats that until its condition, a stop or the
 * deadline ends it. Callbacks run without the lock held, so they may post, add timers, stop the
 * loop or start a nested run.
 */
#include "platform/core/run_loop.hpp"

namespace plat {

namespace {
thread_local RunLoop* tCurrent = nullptr;

// Restores the thread's current loop when a (possibly nested) run ends.
struct CurrentScope {
    RunLoop* previous;
    explicit CurrentScope(RunLoop* loop) : previous(tCurrent) { tCurrent = loop; }
    ~CurrentScope() { tCurrent = previous; }
};
}  // namespace

void Timer::invalidate() {
    if (state_) state_->valid = false;
}

bool Timer::valid() const { return state_ && state_->valid; }

RunLoop::RunLoop(Clock& clock) : clock_(clock) {}

RunLoop::~RunLoop() {
    std::lock_guard guard(mutex_);
    // Timer handles share this state and can outlive the loop; from here on their valid() gives
    // false.
    for (auto& [key, timer] : timers_) timer->valid = false;
}

RunLoop* RunLoop::current() { return tCurrent; }

void RunLoop::post(std::function<void()> task) {
    {
        std::lock_guard guard(mutex_);
        tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
}

Timer RunLoop::addTimer(Clock::duration interval, bool repeats, std::function<void()> fire) {
    auto state = std::make_shared<Timer::State>();
    state->interval = interval;
    state->repeats = repeats;
    state->fire = std::move(fire);
    {
        std::lock_guard guard(mutex_);
        // The sequence number settles equal deadlines: the timer added first fires first.
        timers_.emplace(std::make_pair(clock_.deadlineAfter(interval), timerSeq_++), state);
    }
    cv_.notify_all();
    return Timer(state);
}

void RunLoop::run() { runUntil([] { return false; }); }

bool RunLoop::runUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    CurrentScope scope(this);
    while (!done()) {
        {
            std::lock_guard guard(mutex_);
            if (stopRequested_) {
                // Clearing the flag makes one stop() end one run: the innermost run consumes it
                // and the outer one goes on.
                stopRequested_ = false;
                break;
            }
        }
        if (clock_.now() >= deadline) break;
        runOne(deadline);
    }
    return done();
}

void RunLoop::stop() {
    {
        std::lock_guard guard(mutex_);
        stopRequested_ = true;
    }
    cv_.notify_all();
}

// Waits for one task or due timer (or the deadline) and runs it outside the lock.
bool RunLoop::runOne(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The flag stays set here; runUntil clears it on its next pass.
        if (stopRequested_) return false;
        if (!tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            return true;
        }
        // Drop timers invalidated while waiting.
        while (!timers_.empty() && !timers_.begin()->second->valid) timers_.erase(timers_.begin());

        const Clock::time_point now = clock_.now();
        if (!timers_.empty() && timers_.begin()->first.first <= now) {
            auto node = timers_.extract(timers_.begin());
            auto state = node.mapped();
            // A repeating timer is queued again before it fires. If its callback invalidates it,
            // the queued entry is dropped once it reaches the front.
            if (state->repeats) {
                // A late loop does not fire a burst of catch-up calls.
                Clock::time_point next = node.key().first + state->interval;
                // With an interval of 10, a timer due at 100 and handled at 103 is next due at
                // 110. Handled at 135, 110 has already passed, so it becomes 145.
                if (next <= now) next = now + state->interval;
                timers_.emplace(std::make_pair(next, timerSeq_++), state);
            }
            lock.unlock();
            if (state->valid) {
                // Cleared before the call, so a one-shot timer already reads as invalid inside its
                // own callback.
                if (!state->repeats) state->valid = false;
                state->fire();
            }
            return true;
        }
        if (now >= deadline) return false;

        Clock::time_point wake = deadline;
        if (!timers_.empty() && timers_.begin()->first.first < wake) wake = timers_.begin()->first.first;
        const size_t timerCount = timers_.size();
        const auto firstTimer = timers_.empty() ? std::pair<Clock::time_point, uint64_t>{} : timers_.begin()->first;
        // A new timer changes the count or the first key, which ends the wait so that the wake
        // time is worked out again.
        clock_.waitUntil(lock, cv_, wake, [&] {
            return stopRequested_ || !tasks_.empty() || timers_.size() != timerCount ||
                   (!timers_.empty() && timers_.begin()->first != firstTimer);
        });
    }
}

}  // namespace plat
