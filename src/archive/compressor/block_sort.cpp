#include "archive/compressor/block_sort.hpp"

#include <divsufsort.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace packvault::codec {

namespace {

// The suffixes in the reverse of our order (see sortSuffixes).
std::vector<int32_t> libraryOrder(std::span<const uint8_t> block) {
    // The library orders a suffix that runs out below every byte; ours reads 0xFF past the
    // end, i.e. above every byte. Complementing the bytes turns 0xFF padding into 0x00
    // padding and reverses the byte order; with no ties, 0x00 padding orders exactly like
    // running out. So the library's order on the complement, read backwards, is ours.
    const size_t n = block.size();
    // Filled right away: no need to clear it first.
    std::unique_ptr<uint8_t[]> complement(new uint8_t[n]);
    std::transform(block.begin(), block.end(), complement.get(), [](uint8_t b) { return uint8_t(~b); });
    std::vector<int32_t> order(n);
    if (n != 0 && divsufsort(complement.get(), order.data(), saidx_t(n)) != 0)
        throw std::bad_alloc();  // the library only fails when its work area cannot be had
    return order;
}

}  // namespace

std::vector<int32_t> sortSuffixes(std::span<const uint8_t> block) {
    std::vector<int32_t> order = libraryOrder(block);
    std::reverse(order.begin(), order.end());
    return order;
}

SortedBlock blockSort(std::span<const uint8_t> block) {
    SortedBlock out;
    // Row r is the library's row n - 1 - r: reading its order backwards saves reversing it.
    const std::vector<int32_t> order = libraryOrder(block);
    const size_t n = order.size();
    out.lastColumn.resize(n);
    for (size_t r = 0; r < n; ++r) {
        const size_t k = size_t(order[n - 1 - r]);
        if (k == 0) {
            out.index = uint32_t(r);
            out.lastColumn[r] = block.back();
        } else {
            out.lastColumn[r] = block[k - 1];
        }
    }
    return out;
}

namespace {

// The inverse's two link arrays, kept per thread from block to block: they are written in
// full before they are read, so they are never cleared, and a thread restoring block after
// block allocates them once.
struct InverseWorkArea {
    std::unique_ptr<uint32_t[]> back;
    std::unique_ptr<uint32_t[]> forward;
    size_t capacity = 0;

    void reserve(size_t n) {
        if (n <= capacity) return;
        back.reset(new uint32_t[n]);
        forward.reset(new uint32_t[n]);
        capacity = n;
    }
};

}  // namespace

std::vector<uint8_t> undoBlockSort(std::span<const uint8_t> lastColumn, uint32_t index) {
    const size_t n = lastColumn.size();
    std::vector<uint8_t> out(n);
    if (n == 0 || index >= n || n >= (size_t(1) << 24)) return out;

    // back[r] = the row of the suffix that starts one byte earlier than row r's suffix, and
    // forward[] the other way round. Among equal bytes the rows count in order, except the
    // row at `index`: its byte stands for the block's last suffix, which sorts above every
    // other suffix starting with it.
    uint32_t start[256] = {};
    for (uint8_t c : lastColumn) ++start[c];
    uint32_t sum = 0;
    for (uint32_t& s : start) {
        const uint32_t count = s;
        s = sum;
        sum += count;
    }
    static thread_local InverseWorkArea area;
    area.reserve(n);
    // Each entry packs a byte (low 8 bits) with the row to go to next, so a step of a walk
    // touches one cache line. back[r] carries the byte before row r's suffix, forward[j]
    // the first byte of row j's suffix.
    uint32_t* const back = area.back.get();
    uint32_t* const forward = area.forward.get();
    const uint8_t last = lastColumn[index];
    for (size_t r = 0; r < n; ++r) {
        if (r == index) continue;
        const uint32_t c = lastColumn[r];
        const uint32_t j = start[c]++;
        back[r] = j << 8 | c;
        forward[j] = uint32_t(r) << 8 | c;
    }
    back[index] = start[last] << 8 | last;
    forward[start[last]] = index << 8 | last;

    // Row `index` is the whole block. Two independent walks from it, one backwards from the
    // block's end and one forwards from its start, meet in the middle; their cache misses
    // overlap instead of queueing behind each other.
    uint32_t tail = back[index];
    uint32_t head = forward[index];
    const size_t half = n / 2;
    size_t i = n, k = 0;
    while (k < half) {
        out[--i] = uint8_t(tail);
        out[k++] = uint8_t(head);
        tail = back[tail >> 8];
        head = forward[head >> 8];
    }
    while (i > k) {
        out[--i] = uint8_t(tail);
        tail = back[tail >> 8];
    }
    return out;
}

}  // namespace packvault::codec
