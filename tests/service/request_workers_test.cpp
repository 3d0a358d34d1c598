// The request workers behind the object service's bus thread. The bus thread starts each
// request inside the bus library's lock and joins the workers that are done; a request's
// reply and proxies take that same lock when they are released.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "daemon/service/request_workers.hpp"

namespace zem::service {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `done` holds; checked every millisecond.
template <class F>
bool within(std::chrono::milliseconds bound, F done) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Held by a task; its release takes `lock`, as releasing a bus message takes the bus
// library's lock. Gives up after a bound and says so, so that a deadlock fails the test
// instead of hanging it.
struct ReleaseTakesTheLock {
    std::timed_mutex& lock;
    std::atomic<bool>& released;
    std::atomic<bool>& gaveUp;
    ~ReleaseTakesTheLock() {
        if (lock.try_lock_for(10s)) {
            lock.unlock();
            released = true;
        } else {
            gaveUp = true;
        }
    }
};

TEST(RequestWorkers, StartingUnderTheBusLockNeverWaitsOnAWorkerReleasingItsRequest) {
    std::timed_mutex lock;
    std::atomic<bool> released{false}, gaveUp{false};
    RequestWorkers workers;
    std::promise<void> ran;
    {
        // The bus thread holds the lock while a request ends on its worker...
        std::lock_guard busThread(lock);
        // The worker holds the only reference: the release happens there.
        ASSERT_TRUE(workers.start(
            [held = std::make_shared<ReleaseTakesTheLock>(lock, released, gaveUp), &ran] { ran.set_value(); }));
        ran.get_future().wait();
        // ...which is not done while its request is still being released (a done worker
        // would be joined below, while it waits for the lock)...
        EXPECT_FALSE(within(300ms, [&] { return workers.running() == 0; }));
        // ...and starts the next request, still inside the lock.
        ASSERT_TRUE(workers.start([] {}));
    }
    ASSERT_TRUE(within(20s, [&] { return released || gaveUp; }));
    EXPECT_FALSE(gaveUp) << "the next request's start waited on a worker that needed the bus lock";
    workers.stop();
}

}  // namespace
}  // namespace zem::service
