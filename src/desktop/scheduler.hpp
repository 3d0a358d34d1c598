#pragma once
// The application's one clock: every timer of the controllers (the 1 s device poll, the
// 2 s watch period, the 3 s update prompt, the 5 s sleep delay, the splash timer) is
// scheduled here on the injected plat::Clock, and tasks posted from other threads run
// here too. In the program QtSchedulerDriver fires them from Qt's event loop; tests use a
// FakeClock and advance() without any real waiting.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/clock.hpp"

namespace macsorvel {

class Scheduler;

// Copies share one timer; invalidate() ends it, also from inside its own callback.
class AppTimer {
public:
    AppTimer() = default;
    void invalidate() { if (state_) state_->valid = false; }
    bool valid() const { return state_ && state_->valid; }

private:
    friend class Scheduler;
    struct State {
        std::atomic<bool> valid{true};
        plat::Clock::duration interval{};
        bool repeats = false;
        std::function<void()> fire;
    };
    explicit AppTimer(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

class Scheduler {
public:
    explicit Scheduler(plat::Clock& clock) : clock_(clock) {}
    ~Scheduler();

    plat::Clock& clock() const { return clock_; }

    // Main thread. First fire after `interval`, then every `interval` when repeating.
    AppTimer schedule(plat::Clock::duration interval, bool repeats, std::function<void()> fire);
    AppTimer after(plat::Clock::duration interval, std::function<void()> fire) {
        return schedule(interval, false, std::move(fire));
    }

    // Any thread: runs `task` on the main thread at the next pump.
    void post(std::function<void()> task);

    // Main thread: runs the posted tasks, then every timer that is due now. Returns how
    // many callbacks ran.
    int pump();

    // The earliest valid timer's deadline.
    std::optional<plat::Clock::time_point> nextDeadline();

    // Called (from any thread) whenever the next deadline may have moved earlier or a task
    // was posted: the driver re-arms its wake-up.
    void setWakeHook(std::function<void()> hook);

    // Tests on a FakeClock: moves time forward `d`, firing each timer at its own instant.
    void advance(plat::FakeClock& fake, plat::Clock::duration d);

private:
    void wake();

    plat::Clock& clock_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::multimap<std::pair<plat::Clock::time_point, uint64_t>, std::shared_ptr<AppTimer::State>> timers_;
    uint64_t seq_ = 0;
    std::function<void()> wakeHook_;
};

}  // namespace macsorvel
