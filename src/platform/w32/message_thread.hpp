#pragma once
// A user-interface thread as the archive library's progress dialog needs it: a message
// queue that other threads post to (PostThreadMessage), a quit message that ends the
// innermost loop and every loop after it, and timers (SetTimer) on an injected clock.
//
// The queue exists before the thread runs, so nothing posted right after start() is lost,
// not even a quit posted before the thread's first look at its queue. Threads are never
// killed: join() waits a bounded time and leaves a thread that has not ended detached.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/clock.hpp"

namespace plat::w32 {

inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmQuit = 0x0012;
inline constexpr uint32_t kWmKeyDown = 0x0100;
inline constexpr uint32_t kWmCommand = 0x0111;
inline constexpr uint32_t kWmTimer = 0x0113;
inline constexpr uint32_t kWmMouseMove = 0x0200;
inline constexpr uint32_t kWmLButtonDown = 0x0201;
inline constexpr uint32_t kWmLButtonUp = 0x0202;

// MAKELPARAM of a client point, and its halves.
inline constexpr intptr_t makePointParam(int x, int y) {
    return static_cast<intptr_t>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}
inline constexpr int pointParamX(intptr_t p) { return static_cast<int16_t>(p & 0xFFFF); }
inline constexpr int pointParamY(intptr_t p) { return static_cast<int16_t>((p >> 16) & 0xFFFF); }
inline constexpr uint32_t kWmApp = 0x8000;
inline constexpr uintptr_t kVkReturn = 0x0D;
inline constexpr uintptr_t kVkEscape = 0x1B;

struct ThreadMessage {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::string text;  // a payload that travels with the message (a copy, never shared)
};

class MessageQueue {
public:
    explicit MessageQueue(Clock& clock = Clock::real()) : clock_(clock) {}

    Clock& clock() const { return clock_; }

    // Thread-safe. False once the queue has been closed.
    bool post(ThreadMessage message);
    bool postQuit() { return post({kWmQuit, 0, 0, {}}); }

    // GetMessage: the next posted message, else a due timer (as kWmTimer with the timer's
    // id), else waits. False for the quit message; once a quit was taken every later call
    // is false at once, so nested loops all end.
    bool get(ThreadMessage& out);
    // PeekMessage with PM_REMOVE: like get() without waiting; false when nothing is ready.
    bool peek(ThreadMessage& out);
    bool quitSeen() const;

    void setTimer(uintptr_t id, Clock::duration interval);
    void killTimer(uintptr_t id);

    void close();

private:
    bool takeReady(ThreadMessage& out, std::unique_lock<std::mutex>& lock);

    Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<ThreadMessage> messages_;
    struct TimerEntry {
        Clock::duration interval;
        Clock::time_point due;
    };
    std::map<uintptr_t, TimerEntry> timers_;
    uint64_t timerGeneration_ = 0;
    bool quit_ = false;
    bool closed_ = false;
};

class MessageThread {
public:
    // Runs `body` on a new thread with this object's queue; returns when the thread can
    // take messages. The body returns when it has seen the quit message.
    static std::shared_ptr<MessageThread> start(std::function<void(MessageQueue&)> body,
                                                Clock& clock = Clock::real());
    ~MessageThread();

    MessageQueue& queue() { return state_->queue; }
    bool post(ThreadMessage m) { return state_->queue.post(std::move(m)); }
    bool postQuit() { return state_->queue.postQuit(); }

    // Waits up to `bound` (real time, a safety net) for the body to return. False: the
    // thread is still running and is left detached.
    bool join(std::chrono::milliseconds bound = std::chrono::seconds(10));
    bool finished() const;

private:
    struct State {
        explicit State(Clock& c) : queue(c) {}
        MessageQueue queue;
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
    };
    MessageThread() = default;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace plat::w32
