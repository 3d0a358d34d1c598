#pragma once
// Runs independent pieces of work (the blocks of one file) on a few threads that live for the
// whole call, keeping their results in order.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace packvault {

// A stream of items taken in order, worked on by `threads` threads that live for the whole
// call, and handed back in the same order:
//   produce(Slot&) -> std::optional<int>: fills the slot; nullopt when there is nothing more,
//                     0 for an item, any other value stops the call and is returned;
//   work(Slot&)    -> void, must not throw; runs on a pool thread;
//   consume(Slot&) -> int: 0 to go on, any other value stops the call and is returned.
// produce and consume run on the caller's thread. A thread comes free as soon as its item is
// done and takes the next one, while at most 2 * threads items are between produce and
// consume: one slow item no longer holds up the others. A slot is reused for a later item,
// so buffers kept in it can be reused too. Gives 0 once every item is consumed. With one
// thread, or when no thread can be started, the caller's thread does the work in turn.
template <class Slot, class Produce, class Work, class Consume>
int orderedPipeline(unsigned threads, Produce&& produce, Work&& work, Consume&& consume) {
    auto serial = [&](Slot& slot) -> int {
        for (;;) {
            const std::optional<int> produced = produce(slot);
            if (!produced) return 0;
            if (*produced) return *produced;
            work(slot);
            if (const int r = consume(slot)) return r;
        }
    };
    if (threads <= 1) {
        Slot slot;
        return serial(slot);
    }

    const size_t window = 2 * size_t(threads);
    std::vector<Slot> slots(window);
    std::vector<char> done(window, 0);
    std::mutex mutex;
    std::condition_variable itemReady, itemDone;
    size_t produced = 0, taken = 0, consumed = 0;
    bool stop = false;

    auto worker = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            itemReady.wait(lock, [&] { return stop || taken < produced; });
            if (stop) return;
            const size_t i = taken++;
            lock.unlock();
            work(slots[i % window]);
            lock.lock();
            done[i % window] = 1;
            itemDone.notify_all();
        }
    };
    // Stops and joins the pool on every way out, exceptions from produce or consume included.
    struct Pool {
        std::vector<std::thread> threads;
        std::mutex& mutex;
        std::condition_variable& itemReady;
        bool& stop;
        ~Pool() {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            itemReady.notify_all();
            for (auto& t : threads) t.join();
        }
    } pool{{}, mutex, itemReady, stop};
    for (unsigned t = 0; t < threads; ++t) {
        try {
            pool.threads.emplace_back(worker);
        } catch (...) {
            break;
        }
    }
    if (pool.threads.empty()) return serial(slots[0]);

    bool more = true;
    for (;;) {
        while (more && produced - consumed < window) {
            Slot& slot = slots[produced % window];
            const std::optional<int> item = produce(slot);
            if (!item) {
                more = false;
                break;
            }
            if (*item) return *item;
            {
                std::lock_guard lock(mutex);
                done[produced % window] = 0;
                ++produced;
            }
            itemReady.notify_one();
        }
        if (consumed == produced) return 0;
        {
            std::unique_lock lock(mutex);
            itemDone.wait(lock, [&] { return done[consumed % window] != 0; });
        }
        if (const int r = consume(slots[consumed % window])) return r;
        ++consumed;
    }
}

}  // namespace packvault
