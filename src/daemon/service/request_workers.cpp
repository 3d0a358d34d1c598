/*
 * Moves requests off the thread that receives them, in two ways. SerialWorker is a queue with one
 * consumer thread; its mutex guards the queue and the stop flag, and tasks run with the mutex
 * released. RequestWorkers keeps a list of threads that mark themselves done, and the next start()
 * takes the done ones out and joins them. In both, an exception derived from std::exception is
 * logged and ends only its own task.
 */
#include "daemon/service/request_workers.hpp"

#include "platform/core/log.hpp"

namespace zem::service {

// The thread may enter run() at once, so thread_ has to stay the last member declared: the mutex,
// queue and flag are then built before it.
SerialWorker::SerialWorker() : thread_([this] { run(); }) {}
SerialWorker::~SerialWorker() { stop(); }

bool SerialWorker::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    cv_.notify_one();
    return true;
}

void SerialWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        cv_.notify_all();
    }
    // A task may call stop() on the worker's own thread, and a thread can't join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SerialWorker::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            // The wait ends with an empty queue only when stopping, so tasks queued before stop()
            // still run first.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            plat::logf("object service: oneway request failed: %s", e.what());
        }
    }
}

RequestWorkers::~RequestWorkers() { stop(); }

void RequestWorkers::reapLocked(std::list<std::thread>& finished) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->done) {
            finished.push_back(std::move((*it)->thread));
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

bool RequestWorkers::start(std::function<void()> task) {
    std::list<std::thread> finished;
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        reapLocked(finished);
        // Reaping comes first, so done workers don't count towards the cap. With a cap of 64, the
        // 65th live worker is refused.
        if (!stopping_ && workers_.size() < maxRunning_) {
            auto worker = std::make_shared<Worker>();
            worker->thread = std::thread([this, worker, task = std::move(task)]() mutable {
                {
                    // The task and what it holds (a request's reply, a delegate's proxy) go
                    // before the worker counts as done: releasing them takes the bus
                    // connection's lock, which the bus thread holds while it joins done
                    // workers in start().
                    auto body = std::move(task);
                    try {
                        body();
                    } catch (const std::exception& e) {
                        plat::logf("object service: request failed: %s", e.what());
                    }
                }
                // start() holds this mutex until the worker is in the list, so even a very short
                // task can't be marked done before its thread handle is stored.
                std::lock_guard lock(mutex_);
                worker->done = true;
                cv_.notify_all();
            });
            workers_.push_back(std::move(worker));
            started = true;
        }
    }
    for (auto& t : finished) t.join();
    return started;
}

size_t RequestWorkers::running() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& w : workers_) n += w->done ? 0 : 1;
    return n;
}

void RequestWorkers::stop() {
    std::list<std::shared_ptr<Worker>> all;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        // The list is taken out so that the joins run without the mutex. Each worker needs it to
        // mark itself done, and joining under it would deadlock.
        all.swap(workers_);
    }
    for (auto& w : all)
        if (w->thread.joinable()) w->thread.join();
}

}  // namespace zem::service
