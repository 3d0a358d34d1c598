/*
 * Holds posted tasks and a deadline-ordered timer map behind one mutex, and runs both from pump().
 * Adding work calls the wake hook, after which the hook's owner is expected to pump. Callbacks and
 * the hook run with the mutex released, so they may schedule, post or invalidate. Invalidated
 * timers stay in the map until they reach its front.
 */
#include "desktop/scheduler.hpp"

namespace macsorvel {

Scheduler::~Scheduler() {
    std::lock_guard guard(mutex_);
    // AppTimer copies can outlive the scheduler; this makes their valid() turn false.
    for (auto& [key, state] : timers_) state->valid = false;
}

AppTimer Scheduler::schedule(plat::Clock::duration interval, bool repeats, std::function<void()> fire) {
    auto state = std::make_shared<AppTimer::State>();
    state->interval = interval;
    state->repeats = repeats;
    state->fire = std::move(fire);
    {
        std::lock_guard guard(mutex_);
        // The sequence number lets timers with equal deadlines fire in the order they were
        // scheduled.
        timers_.emplace(std::make_pair(clock_.deadlineAfter(interval), seq_++), state);
    }
    wake();
    return AppTimer(state);
}

void Scheduler::post(std::function<void()> task) {
    {
        std::lock_guard guard(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake();
}

void Scheduler::setWakeHook(std::function<void()> hook) {
    std::lock_guard guard(mutex_);
    wakeHook_ = std::move(hook);
}

void Scheduler::wake() {
    std::function<void()> hook;
    {
        std::lock_guard guard(mutex_);
        hook = wakeHook_;
    }
    if (hook) hook();
}

int Scheduler::pump() {
    int ran = 0;
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard guard(mutex_);
        // Tasks posted while these run wait for the next pump, so a task that reposts itself
        // cannot keep this one going.
        tasks.swap(tasks_);
    }
    for (auto& task : tasks) {
        task();
        ++ran;
    }
    // Timers due now, each once; a repeating timer re-armed here fires again on a later pump.
    const auto now = clock_.now();
    for (;;) {
        std::shared_ptr<AppTimer::State> state;
        {
            std::lock_guard guard(mutex_);
            while (!timers_.empty() && !timers_.begin()->second->valid) timers_.erase(timers_.begin());
            if (timers_.empty() || timers_.begin()->first.first > now) break;
            auto node = timers_.extract(timers_.begin());
            state = node.mapped();
            if (state->repeats) {
                // Counting from the old deadline avoids drift: with a 1 s interval, due at 10.0
                // and pumped at 10.3 gives 11.0, while pumped at 12.5 gives 13.5.
                auto next = node.key().first + state->interval;
                if (next <= now) next = now + state->interval;  // a late loop fires no burst
                timers_.emplace(std::make_pair(next, seq_++), state);
            }
        }
        if (!state->valid) continue;
        if (!state->repeats) state->valid = false;
        auto fire = state->fire;  // the callback may invalidate its own timer
        fire();
        ++ran;
    }
    return ran;
}

std::optional<plat::Clock::time_point> Scheduler::nextDeadline() {
    std::lock_guard guard(mutex_);
    while (!timers_.empty() && !timers_.begin()->second->valid) timers_.erase(timers_.begin());
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
}

void Scheduler::advance(plat::FakeClock& fake, plat::Clock::duration d) {
    const auto target = fake.now() + d;
    pump();
    for (;;) {
        auto next = nextDeadline();
        // Stepping deadline by deadline lets a repeating 1 s timer fire three times over 3 s
        // instead of once.
        if (!next || *next > target) break;
        fake.advanceTo(*next);
        pump();
    }
    fake.advanceTo(target);
    pump();
}

}  // namespace macsorvel
