#pragma once
// What the block compressor's hot loops share: the attribute that builds a function twice,
// and the per-thread work buffers kept from block to block.

#include <cstddef>
#include <memory>

// Builds a function twice where the compiler can: once for any x86-64 and once for
// processors with the bit-counting, shift and byte-shuffle instructions the coders lean on;
// the loader picks one at start-up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define PACKVAULT_BUILT_TWICE [[gnu::target_clones("default", "arch=x86-64-v3")]]
#else
#define PACKVAULT_BUILT_TWICE
#endif

namespace packvault::codec {

// A buffer that only grows and is never cleared: every element used is written first, so a
// thread working block after block allocates it once and never pays for fresh memory again.
template <class T>
class WorkBuffer {
public:
    void reserve(size_t n) {
        if (n <= size_) return;
        data_.reset(new T[n]);
        size_ = n;
    }
    T* get() const { return data_.get(); }

private:
    std::unique_ptr<T[]> data_;
    size_t size_ = 0;
};

}  // namespace packvault::codec
