#pragma once
// Every wait, timeout and timer goes through a Clock, so tests can run the
// half-second, two-second and twenty-second behaviours on a FakeClock in microseconds.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace plat {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;
    using wall_time = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    // Monotonic time for timeouts and timers.
    virtual time_point now() const = 0;
    // Calendar time for dates shown or stored.
    virtual wall_time wallNow() const = 0;
    virtual void sleepFor(duration d) = 0;

    // Waits on `cv` (with `lock` held) until `pred` holds or `deadline` passes.
    // Returns pred() at the end. time_point::max() waits without a deadline.
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           time_point deadline, const std::function<bool()>& pred) = 0;

    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration d,
                 const std::function<bool()>& pred) {
        return waitUntil(lock, cv, deadlineAfter(d), pred);
    }

    // now() + d without overflowing for very long durations.
    time_point deadlineAfter(duration d) const;

    // The process's real clock.
    static Clock& real();
};

class RealClock final : public Clock {
public:
    time_point now() const override;
    wall_time wallNow() const override;
    void sleepFor(duration d) override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                   const std::function<bool()>& pred) override;
};

// A clock that moves only when told to, or when somebody sleeps or times out on it.
// Sleeping advances it by the sleep; a timed wait whose predicate is still false after a
// real grace period (other threads get to run) jumps it to the deadline.
// The default grace suits waits that nobody answers. A loaded machine may deschedule a thread
// for far longer than that, so a test in which another thread must answer while such a wait
// runs passes a grace of its own, in seconds, that it states as the margin it needs.
class FakeClock final : public Clock {
public:
    explicit FakeClock(wall_time wallStart = wall_time{std::chrono::seconds{1'800'000'000}},
                       std::chrono::milliseconds grace = std::chrono::milliseconds{2});

    time_point now() const override;
    wall_time wallNow() const override;
    void sleepFor(duration d) override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                   const std::function<bool()>& pred) override;

    void advance(duration d);
    void advanceTo(time_point t);  // never moves backwards

private:
    mutable std::mutex mutex_;
    time_point now_;
    wall_time wallStart_;
    std::chrono::milliseconds grace_;
};

}  // namespace plat
