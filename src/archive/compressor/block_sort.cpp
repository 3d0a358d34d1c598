#include "archive/compressor/block_sort.hpp"

#include <divsufsort.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace packvault::codec {

namespace {

// How many walks restore a large block side by side, and the size of their output chunks.
constexpr size_t kInverseWalks = 64;
constexpr size_t kInverseChunk = 4096;

// The forward sort's work areas, kept per thread from block to block like the inverse's:
// both are written whole before they are read, so a thread sorting block after block
// allocates them once and never clears them.
struct SortWorkArea {
    std::unique_ptr<uint8_t[]> complement;
    std::unique_ptr<int32_t[]> order;
    size_t size = 0;

    void reserve(size_t n) {
        if (n > size) {
            complement.reset(new uint8_t[n]);
            order.reset(new int32_t[n]);
            size = n;
        }
    }
};

// The suffixes in the reverse of our order (see sortSuffixes), in this thread's work area.
const int32_t* libraryOrder(std::span<const uint8_t> block) {
    // The library orders a suffix that runs out below every byte; ours reads 0xFF past the
    // end, i.e. above every byte. Complementing the bytes turns 0xFF padding into 0x00
    // padding and reverses the byte order; with no ties, 0x00 padding orders exactly like
    // running out. So the library's order on the complement, read backwards, is ours.
    const size_t n = block.size();
    static thread_local SortWorkArea area;
    area.reserve(n);
    std::transform(block.begin(), block.end(), area.complement.get(), [](uint8_t b) { return uint8_t(~b); });
    if (n != 0 && divsufsort(area.complement.get(), area.order.get(), saidx_t(n)) != 0)
        throw std::bad_alloc();  // the library only fails when its work area cannot be had
    return area.order.get();
}

}  // namespace

std::vector<int32_t> sortSuffixes(std::span<const uint8_t> block) {
    const int32_t* order = libraryOrder(block);
    return std::vector<int32_t>(std::reverse_iterator(order + block.size()), std::reverse_iterator(order));
}

SortedBlock blockSort(std::span<const uint8_t> block) {
    SortedBlock out;
    // Row r is the library's row n - 1 - r: reading its order backwards saves reversing it.
    const int32_t* order = libraryOrder(block);
    const size_t n = block.size();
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

// The inverse's work areas, kept per thread from block to block: each is written before it
// is read, so none is ever cleared, and a thread restoring block after block allocates them
// once.
struct InverseWorkArea {
    std::unique_ptr<uint32_t[]> next;     // one entry per row, see undoBlockSort
    std::unique_ptr<uint8_t[]> pool;      // the walks' output, in chunks
    std::unique_ptr<uint32_t[]> chained;  // per chunk: the walk's following chunk
    size_t rows = 0, chunks = 0;

    void reserve(size_t n, size_t chunkCount, size_t chunkSize) {
        if (n > rows) {
            next.reset(new uint32_t[n]);
            rows = n;
        }
        if (chunkCount > chunks) {
            pool.reset(new uint8_t[chunkCount * chunkSize]);
            chained.reset(new uint32_t[chunkCount]);
            chunks = chunkCount;
        }
    }
};

// One walk along the block: it starts at a chosen row and follows the rows of the suffixes
// one byte further on, writing their first bytes, until it reaches another walk's start.
struct Walk {
    uint32_t row = 0;          // the row whose first byte comes next
    uint8_t* at = nullptr;     // where that byte goes
    uint8_t* end = nullptr;    // the end of the chunk being filled
    uint32_t firstChunk = 0;   // where its bytes begin
    uint32_t chunk = 0;        // the chunk being filled
    uint32_t full = 0;         // chunks filled before it
    uint32_t length = 0;       // bytes written in all, once it has ended
    uint32_t following = 0;    // the walk whose start it reached
};

}  // namespace

std::vector<uint8_t> undoBlockSort(std::span<const uint8_t> lastColumn, uint32_t index) {
    const size_t n = lastColumn.size();
    std::vector<uint8_t> out(n);
    if (n == 0 || index >= n || n >= (size_t(1) << 23)) return out;

    // next[j] = the row of the suffix that starts one byte later than row j's suffix (high
    // 24 bits) and the first byte of row j's suffix (low 8 bits), so a step touches one
    // entry. Among equal bytes the rows count in order, except the row at `index`: its byte
    // stands for the block's last suffix, which sorts above every other suffix starting with
    // it. From the last suffix's row the links lead back to `index`, the whole block.
    uint32_t start[256] = {};
    for (uint8_t c : lastColumn) ++start[c];
    uint32_t sum = 0;
    for (uint32_t& s : start) {
        const uint32_t count = s;
        s = sum;
        sum += count;
    }

    // One walk alone waits for a cache miss at every byte, since each step needs the row the
    // one before found. So the block is cut into pieces that are restored side by side: a
    // walk starts at `index` (the block's first byte) and at every row that is a multiple of
    // a power of two, each running until it meets another start. Their bytes go into chunks
    // and are joined in block order afterwards.
    const unsigned shift = std::max(10, int(std::bit_width(n / kInverseWalks)) - 1);
    const uint32_t mask = (uint32_t(1) << shift) - 1;
    const size_t regular = ((n - 1) >> shift) + 1;
    const bool extra = (index & mask) != 0;
    const size_t walkCount = regular + (extra ? 1 : 0);
    const uint32_t extraWalk = uint32_t(regular);
    const size_t chunkCount = n / kInverseChunk + walkCount + 1;

    static thread_local InverseWorkArea area;
    area.reserve(n, chunkCount, kInverseChunk);
    uint32_t* const next = area.next.get();
    uint8_t* const pool = area.pool.get();
    uint32_t* const chained = area.chained.get();

    auto walkAt = [&](uint32_t row) -> uint32_t { return (row & mask) == 0 ? row >> shift : extraWalk; };
    auto isStart = [&](size_t row) { return (row & mask) == 0 || row == index; };
    // Bit 31 of an entry marks a link to a start, where a walk ends (rows fit 23 bits).
    constexpr uint32_t kToStart = 0x80000000u, kRowMask = 0x7FFFFFu;
    const uint8_t last = lastColumn[index];
    for (size_t r = 0; r < n; ++r) {
        if (r == index) continue;
        const uint32_t c = lastColumn[r];
        next[start[c]++] = uint32_t(r) << 8 | c | (isStart(r) ? kToStart : 0);
    }
    next[start[last]] = index << 8 | last | kToStart;

    std::vector<Walk> walks(walkCount);
    std::vector<uint32_t> active(walkCount);
    uint32_t freeChunk = 0;
    auto startChunk = [&](Walk& w) {
        w.chunk = freeChunk++;
        w.at = pool + size_t(w.chunk) * kInverseChunk;
        w.end = w.at + kInverseChunk;
    };
    for (uint32_t w = 0; w < walkCount; ++w) {
        walks[w].row = w == extraWalk && extra ? index : w << shift;
        startChunk(walks[w]);
        walks[w].firstChunk = walks[w].chunk;
        active[w] = w;
    }
    // A damaged column can make rings of rows that hold no start; those are never visited,
    // and every walk ends after at most n steps in all, so the chunks suffice.
    size_t running = walkCount;
    while (running != 0) {
        for (size_t a = 0; a < running;) {
            Walk& w = walks[active[a]];
            const uint32_t e = next[w.row];
            *w.at++ = uint8_t(e);
            w.row = (e >> 8) & kRowMask;
            if (w.at == w.end) [[unlikely]] {
                const uint32_t filled = w.chunk;
                startChunk(w);
                chained[filled] = w.chunk;
                ++w.full;
            }
            if (e & kToStart) {
                w.length = uint32_t(w.full * kInverseChunk + size_t(w.at - (w.end - kInverseChunk)));
                w.following = walkAt(w.row);
                active[a] = active[--running];
            } else {
                ++a;
            }
        }
    }

    // The pieces in block order, from the walk that began at the block's first byte. On a
    // damaged column the chain may close early; the rest of the output then stays zero.
    size_t written = 0;
    uint32_t w = walkAt(index);
    for (size_t piece = 0; piece < walkCount && written < n; ++piece) {
        const Walk& walk = walks[w];
        size_t left = std::min<size_t>(walk.length, n - written);
        for (uint32_t c = walk.firstChunk; left != 0; c = chained[c]) {
            const size_t take = std::min(left, kInverseChunk);
            std::memcpy(out.data() + written, pool + size_t(c) * kInverseChunk, take);
            written += take;
            left -= take;
        }
        w = walk.following;
        if (w == walkAt(index)) break;
    }
    return out;
}

}  // namespace packvault::codec
