/*
 * Checks how NotificationCenter delivers posts to observers. An observer added without a run loop
 * is called inside post(); one added with a loop is queued and called when that loop runs, on the
 * thread running it. Filters on name and object decide who is called, and the id from
 * addObserver() is what removes an observer again.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/core/notification_center.hpp"
#include "platform/core/run_loop.hpp"

using plat::Notification;
using plat::NotificationCenter;

TEST(NotificationCenter, ObserversFilterByNameAndObject) {
    struct Case {
        std::string name, object;
        std::vector<std::string> expected;  // which posts reach the observer
    };
    // Name and object are matched separately and both have to fit: "A" with "3/4" gets one post of
    // the three, although "A" alone gets two.
    const std::vector<Case> cases = {
        {"", "", {"A 1/2", "A 3/4", "B 1/2"}},
        {"A", "", {"A 1/2", "A 3/4"}},
        {"", "1/2", {"A 1/2", "B 1/2"}},
        {"A", "3/4", {"A 3/4"}},
        {"C", "", {}},
    };
    for (const auto& c : cases) {
        NotificationCenter center;
        std::vector<std::string> seen;
        center.addObserver(c.name, c.object, [&](const Notification& n) { seen.push_back(n.name + " " + n.object); });
        center.post("A", "1/2");
        center.post("A", "3/4");
        center.post("B", "1/2");
        EXPECT_EQ(seen, c.expected) << "filter '" << c.name << "' '" << c.object << "'";
    }
}

TEST(NotificationCenter, LoopObserverRunsOnItsLoopWithUserInfo) {
    NotificationCenter center;
    plat::RunLoop loop;
    std::thread::id handlerThread;
    int64_t speed = 0;
    bool got = false;
    center.addObserver("Speed", "", [&](const Notification& n) {
        handlerThread = std::this_thread::get_id();
        speed = n.userInfo.at("speed").asInt().value_or(-1);
        got = true;
    }, &loop);
    std::thread poster([&] { center.post("Speed", "7/8", {{"speed", plat::plist::Value(3)}}); });
    // After the join the post has certainly happened, so got being false shows that it was queued
    // and not run on the posting thread.
    poster.join();
    EXPECT_FALSE(got);  // not synchronous
    // The predicate ends the wait as soon as the handler has run; 5 seconds is only the limit for
    // a failing run. The handler runs on this thread, so plain variables are enough.
    loop.runUntil([&] { return got; }, plat::Clock::real().now() + std::chrono::seconds(5));
    EXPECT_TRUE(got);
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_EQ(speed, 3);
}

TEST(NotificationCenter, RemovedObserverGetsNothingEvenIfAlreadyQueued) {
    NotificationCenter center;
    plat::RunLoop loop;
    int calls = 0;
    auto id = center.addObserver("X", "", [&](const Notification&) { ++calls; }, &loop);
    center.post("X", "");
    center.removeObserver(id);
    center.post("X", "");
    // The predicate never holds, so the loop runs the full 20 ms and gives the post queued before
    // the removal every chance to appear.
    loop.runUntil([] { return false; }, plat::Clock::real().now() + std::chrono::milliseconds(20));
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenter, HandlerMayRemoveItselfAndPostAgain) {
    NotificationCenter center;
    int first = 0, second = 0;
    // Declared before the call and captured by reference, because the id is known only once
    // addObserver() has returned.
    NotificationCenter::ObserverId self = 0;
    self = center.addObserver("A", "", [&](const Notification&) {
        ++first;
        center.removeObserver(self);
        // Removing and posting from inside a handler would hang if post() held a plain mutex while
        // calling handlers.
        center.post("B", "");
    });
    center.addObserver("B", "", [&](const Notification&) { ++second; });
    center.post("A", "");
    center.post("A", "");
    // The first post runs the handler, which removes itself and posts B; the second finds no
    // observer for A, so both counts stay at 1.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}
