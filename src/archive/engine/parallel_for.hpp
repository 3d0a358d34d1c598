#pragma once
// Runs independent pieces of work (the blocks of one file) on a few short-lived threads.

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace packvault {

// Calls f(0) .. f(n - 1) on up to `threads` threads, the caller's included, and returns when
// all are done. f must not throw. When no thread can be started the caller does the rest.
template <class F>
void parallelFor(size_t n, unsigned threads, F&& f) {
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;) f(i);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads && t < n; ++t) {
        try {
            pool.emplace_back(worker);
        } catch (...) {
            break;
        }
    }
    worker();
    for (auto& t : pool) t.join();
}

}  // namespace packvault
