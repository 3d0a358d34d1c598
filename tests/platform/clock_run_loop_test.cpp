#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/run_loop.hpp"

using namespace std::chrono_literals;
using plat::FakeClock;
using plat::RunLoop;

TEST(FakeClock, SleepAndTimedWaitAdvanceItWithoutRealDelay) {
    FakeClock clock;
    const auto start = clock.now();
    const auto wallStart = clock.wallNow();
    const auto realStart = std::chrono::steady_clock::now();

    clock.sleepFor(20s);
    EXPECT_EQ(clock.now() - start, 20s);
    EXPECT_EQ(clock.wallNow() - wallStart, 20s);

    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    EXPECT_FALSE(clock.waitFor(lock, cv, 10s, [] { return false; }));
    EXPECT_GE(clock.now() - start, 30s);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 1s);
}

TEST(FakeClock, TimedWaitSeesAnotherThreadsSignal) {
    FakeClock clock(plat::Clock::wall_time{}, 500ms);  // generous grace: the signal comes first
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    std::thread t([&] {
        std::lock_guard g(m);
        ready = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    const auto start = clock.now();
    EXPECT_TRUE(clock.waitFor(lock, cv, 20s, [&] { return ready; }));
    EXPECT_LT(clock.now() - start, 20s);
    lock.unlock();
    t.join();
}

TEST(RealClock, DeadlineAfterHugeDurationDoesNotOverflow) {
    auto& clock = plat::Clock::real();
    EXPECT_EQ(clock.deadlineAfter(plat::Clock::duration::max()), plat::Clock::time_point::max());
}

TEST(RunLoop, TimersFireInOrderOnTheFakeClock) {
    FakeClock clock;
    RunLoop loop(clock);
    std::vector<std::string> fired;
    const auto start = clock.now();
    loop.addTimer(2s, false, [&] { fired.push_back("2s"); });
    loop.addTimer(500ms, false, [&] { fired.push_back("0.5s"); });
    auto dropped = loop.addTimer(1s, false, [&] { fired.push_back("dropped"); });
    int ticks = 0;
    plat::Timer repeating;
    repeating = loop.addTimer(300ms, true, [&] {
        if (++ticks == 4) repeating.invalidate();  // invalidation from inside its own callback
    });
    dropped.invalidate();

    EXPECT_FALSE(loop.runUntil([] { return false; }, clock.now() + 3s));
    EXPECT_EQ(fired, (std::vector<std::string>{"0.5s", "2s"}));
    EXPECT_EQ(ticks, 4);
    EXPECT_FALSE(repeating.valid());
    EXPECT_GE(clock.now() - start, 3s);
}

TEST(RunLoop, TasksPostedFromManyThreadsAllRunOnTheLoopThread) {
    RunLoop loop;
    constexpr int kThreads = 4, kPerThread = 250;
    std::atomic<int> count{0};
    std::atomic<bool> wrongThread{false};
    std::thread::id loopThread = std::this_thread::get_id();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i)
                loop.post([&] {
                    if (std::this_thread::get_id() != loopThread) wrongThread = true;
                    ++count;
                });
        });
    EXPECT_TRUE(loop.runUntil([&] { return count == kThreads * kPerThread; },
                              plat::Clock::real().now() + 10s));
    for (auto& t : threads) t.join();
    EXPECT_FALSE(wrongThread);
}

TEST(RunLoop, NestedRunUntilAndStopFromAnotherThread) {
    RunLoop loop;
    std::vector<int> order;
    // A stop ends the innermost run, so the stopper waits until the nested run is over: a stop
    // sent on a timer could land inside it on a slow machine and leave the outer run going.
    std::mutex m;
    std::condition_variable cv;
    bool nestedDone = false;
    loop.post([&] {
        EXPECT_EQ(RunLoop::current(), &loop);
        bool inner = false;
        loop.post([&] { inner = true; order.push_back(2); });
        loop.runUntil([&] { return inner; });  // a modal wait inside a task
        order.push_back(3);
        std::lock_guard g(m);
        nestedDone = true;
        cv.notify_all();
    });
    loop.post([&] { order.push_back(4); });
    order.push_back(1);
    std::thread stopper([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return nestedDone; });
        lock.unlock();
        loop.stop();
    });
    loop.run();
    stopper.join();
    // The nested wait keeps FIFO order: the task posted earlier (4) runs before the inner one (2).
    EXPECT_EQ(order, (std::vector<int>{1, 4, 2, 3}));
    EXPECT_EQ(RunLoop::current(), nullptr);
}

TEST(RunLoop, StopFromAnotherThreadEndsOnlyTheNestedRun) {
    RunLoop loop;
    bool nestedEnded = false, laterTaskRan = false;
    std::thread stopper;
    loop.post([&] {
        // Sent from here, the stop lands before or during the nested run: either way it is the
        // nested run's, never the outer one's.
        stopper = std::thread([&] { loop.stop(); });
        EXPECT_FALSE(loop.runUntil([] { return false; }));
        nestedEnded = true;
        loop.post([&] { laterTaskRan = true; });  // the outer run goes on
    });
    EXPECT_TRUE(loop.runUntil([&] { return laterTaskRan; }, plat::Clock::real().now() + 30s));
    stopper.join();
    EXPECT_TRUE(nestedEnded);
}
