#pragma once
// A run loop: tasks posted from any thread and timers, run on the thread that calls run().
// Runs nest: a task may call runUntil() for a modal wait and the outer loop resumes after it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/clock.hpp"

namespace plat {

class RunLoop;

// Handle to a scheduled timer. Copies share the timer; invalidate() stops it for good,
// also from another thread or from inside its own callback.
class Timer {
public:
    Timer() = default;
    void invalidate();
    bool valid() const;

private:
    friend class RunLoop;
    struct State {
        std::atomic<bool> valid{true};
        Clock::duration interval{};
        bool repeats = false;
        std::function<void()> fire;
    };
    explicit Timer(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

class RunLoop {
public:
    explicit RunLoop(Clock& clock = Clock::real());
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The loop running on the calling thread, or nullptr.
    static RunLoop* current();

    Clock& clock() const { return clock_; }

    // Thread-safe. The task runs on the loop's thread, in posting order.
    void post(std::function<void()> task);

    // Thread-safe. First fire after `interval`; a repeating timer fires every `interval` after that.
    Timer addTimer(Clock::duration interval, bool repeats, std::function<void()> fire);

    // Runs until stop() is called.
    void run();

    // Runs until `done` holds, stop() is called or `deadline` passes. Returns done().
    bool runUntil(const std::function<bool()>& done, Clock::time_point deadline = Clock::time_point::max());

    // Ends the innermost run() or runUntil() of this loop. Thread-safe.
    void stop();

private:
    bool runOne(Clock::time_point deadline);

    Clock& clock_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::multimap<std::pair<Clock::time_point, uint64_t>, std::shared_ptr<Timer::State>> timers_;
    uint64_t timerSeq_ = 0;
    bool stopRequested_ = false;
};

}  // namespace plat
