// The block pipeline: results leave in order whatever order the threads finish in, and the
// first failure stops the call with its code.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "archive/engine/parallel_for.hpp"

using packvault::orderedPipeline;

namespace {

struct Slot {
    int item = -1;
    int result = 0;
};

// Runs `count` items; item i's work sleeps longer for small i so that later items finish
// first. Stops with the given codes at the given items (-1: never).
std::vector<int> run(unsigned threads, int count, int& rc, int produceFailsAt = -1, int consumeFailsAt = -1) {
    std::vector<int> seen;
    int next = 0;
    rc = orderedPipeline<Slot>(
        threads,
        [&](Slot& slot) -> std::optional<int> {
            if (next == count) return std::nullopt;
            if (next == produceFailsAt) return -7;
            slot.item = next++;
            return 0;
        },
        [&](Slot& slot) {
            std::this_thread::sleep_for(std::chrono::microseconds(slot.item % 5 == 0 ? 3000 : 100));
            slot.result = slot.item * slot.item;
        },
        [&](Slot& slot) -> int {
            if (slot.item == consumeFailsAt) return -9;
            EXPECT_EQ(slot.result, slot.item * slot.item);
            seen.push_back(slot.item);
            return 0;
        });
    return seen;
}

std::vector<int> upTo(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
}

}  // namespace

TEST(OrderedPipeline, KeepsTheOrderOnAnyNumberOfThreads) {
    for (unsigned threads : {1u, 2u, 3u, 8u})
        for (int count : {0, 1, 2, 5, 17, 40}) {
            int rc = 1;
            EXPECT_EQ(run(threads, count, rc), upTo(count)) << threads << " threads, " << count << " items";
            EXPECT_EQ(rc, 0);
        }
}

TEST(OrderedPipeline, StopsAtTheFirstFailure) {
    for (unsigned threads : {1u, 4u}) {
        int rc = 0;
        // A failure to produce item 9 comes before it is consumed: items 0-8 may or may not
        // have been consumed, none after.
        auto seen = run(threads, 30, rc, 9);
        EXPECT_EQ(rc, -7);
        EXPECT_LE(seen.size(), 9u);
        EXPECT_EQ(seen, upTo(int(seen.size())));
        seen = run(threads, 30, rc, -1, 12);
        EXPECT_EQ(rc, -9);
        EXPECT_EQ(seen, upTo(12));
    }
}
