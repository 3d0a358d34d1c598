#pragma once
// The two kinds of worker behind the object service's bus thread.
//
// SerialWorker runs posted tasks one after another on one thread, in the order posted: the
// oneway requests (UPipe messages and HID reports keep their order).
// RequestWorkers runs each synchronous request on a thread of its own, so a request that
// calls back into the application may be re-entered by the application's nested request
// while it waits. Their number is capped; a request beyond the cap is refused at once.
// start() is called on the bus thread, inside the bus library's lock, and joins the workers
// that are done: a worker is done only once its task and everything the task held are gone,
// so such a join never waits on that lock.
//
// Both stop cooperatively: stop() refuses new work, lets running tasks end and joins.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zem::service {

class SerialWorker {
public:
    SerialWorker();
    ~SerialWorker();
    // False once stopped.
    bool post(std::function<void()> task);
    // Runs what is queued, then ends the thread.
    void stop();

private:
    void run();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

class RequestWorkers {
public:
    explicit RequestWorkers(size_t maxRunning = 64) : maxRunning_(maxRunning) {}
    ~RequestWorkers();
    // Starts `task` on a new thread; false when stopped or at the cap.
    bool start(std::function<void()> task);
    size_t running() const;
    void stop();

private:
    struct Worker {
        std::thread thread;
        bool done = false;
    };
    void reapLocked(std::list<std::thread>& finished);
    const size_t maxRunning_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::list<std::shared_ptr<Worker>> workers_;
    bool stopping_ = false;
};

}  // namespace zem::service
