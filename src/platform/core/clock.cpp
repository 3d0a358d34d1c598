/*
 * Supplies time and timed waits either from the system's clocks or from a simulated one. Timed
 * waits turn a duration into a deadline through `deadlineAfter` and then go to the clock's
 * `waitUntil`. In the simulated clock, sleeps, expired waits and explicit advances all move one
 * `now_` under `mutex_`, and the wall time is derived from it.
 */
#include "platform/core/clock.hpp"

#include <thread>

namespace plat {

Clock::time_point Clock::deadlineAfter(duration d) const {
    const time_point start = now();
    // Comparing with the room left before the maximum avoids computing a sum that overflows; the
    // result then means no deadline.
    if (d >= time_point::max() - start) return time_point::max();
    return start + d;
}

Clock& Clock::real() {
    static RealClock clock;
    return clock;
}

Clock::time_point RealClock::now() const { return std::chrono::steady_clock::now(); }

Clock::wall_time RealClock::wallNow() const { return std::chrono::system_clock::now(); }

void RealClock::sleepFor(duration d) { std::this_thread::sleep_for(d); }

bool RealClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                          const std::function<bool()>& pred) {
    if (deadline == time_point::max()) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_until(lock, deadline, pred);
}

FakeClock::FakeClock(wall_time wallStart, std::chrono::milliseconds grace)
    : now_(time_point{} + std::chrono::hours{1}), wallStart_(wallStart), grace_(grace) {}

Clock::time_point FakeClock::now() const {
    std::lock_guard guard(mutex_);
    return now_;
}

Clock::wall_time FakeClock::wallNow() const {
    std::lock_guard guard(mutex_);
    // The constructor starts `now_` at one hour, so the same hour is taken off here: a fresh clock
    // reads exactly `wallStart_`.
    return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            now_ - (time_point{} + std::chrono::hours{1}));
}

void FakeClock::sleepFor(duration d) {
    advance(d);
    std::this_thread::yield();
}

bool FakeClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                          const std::function<bool()>& pred) {
    if (deadline == time_point::max()) {
        cv.wait(lock, pred);
        return true;
    }
    // The caller's `lock` is released during the grace wait, so another thread can make `pred`
    // true. After the jump `pred` is tested once more before the passed deadline returns false.
    while (!pred()) {
        if (now() >= deadline) return false;
        // Let other threads make progress in real time before time jumps.
        if (cv.wait_for(lock, grace_, pred)) return true;
        advanceTo(deadline);
    }
    return true;
}

void FakeClock::advance(duration d) {
    std::lock_guard guard(mutex_);
    now_ += d;
}

void FakeClock::advanceTo(time_point t) {
    std::lock_guard guard(mutex_);
    if (t > now_) now_ = t;
}

}  // namespace plat
