#include "archive/compressor/block_sort.hpp"

#include <divsufsort.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "archive/compressor/work_area.hpp"

namespace packvault::codec {

namespace {

// The inverse restores a large block in about this many pieces, kInverseLanes of them at a
// time, writing into output chunks of kInverseChunk bytes.
constexpr size_t kInverseWalks = 256;
constexpr unsigned kInverseLanes = 16;
constexpr size_t kInverseChunk = 4096;

// The forward sort's work areas, kept per thread from block to block like the inverse's:
// both are written whole before they are read, so a thread sorting block after block
// allocates them once and never clears them.
struct SortWorkArea {
    WorkBuffer<uint8_t> complement;
    WorkBuffer<int32_t> order;

    void reserve(size_t n) {
        complement.reserve(n);
        order.reserve(n);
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
    uint8_t* const complement = area.complement.get();
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi8(-1);
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.data() + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(complement + i), _mm_xor_si128(bytes, ones));
    }
#endif
    for (; i < n; ++i) complement[i] = uint8_t(~block[i]);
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

// The large areas sit in 2 MiB pages where the system grants them: the walks jump all over
// the links, and with small pages nearly every step would also miss the address cache.
struct HugeFree {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using HugeArray = std::unique_ptr<T[], HugeFree>;

// At least `count` elements; `capacity` receives how many fit in the whole 2 MiB pages taken.
template <class T>
HugeArray<T> hugeArray(size_t count, size_t& capacity) {
    constexpr size_t kHuge = size_t(2) << 20;
    const size_t bytes = (count * sizeof(T) + kHuge - 1) / kHuge * kHuge;
    capacity = bytes / sizeof(T);
    void* p = std::aligned_alloc(kHuge, bytes);
    if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(p, bytes, MADV_HUGEPAGE);  // only a hint: small pages work as well, slower
#endif
    return HugeArray<T>(static_cast<T*>(p));
}

// The inverse's work areas, kept per thread from block to block: each is written before it
// is read, so none is ever cleared, and a thread restoring block after block allocates them
// once.
struct InverseWorkArea {
    HugeArray<uint32_t> next;             // one entry per row and one more, see undoBlockSort
    HugeArray<uint8_t> pool;              // the walks' output, in chunks
    std::unique_ptr<uint32_t[]> chained;  // per chunk: the lane's following chunk
    size_t rows = 0, chunks = 0;

    // Each area is replaced only when it is too small for the block, not whenever a block is
    // larger than the last: a fresh area costs its pages cleared again, 2 MiB at a time.
    void reserve(size_t n, size_t chunkCount) {
        // The sizes change only once the areas are in place, so a failed allocation leaves
        // them as they were.
        if (n > rows) {
            size_t capacity = 0;
            next = hugeArray<uint32_t>(n, capacity);
            rows = capacity;
        }
        if (chunkCount > chunks) {
            size_t bytes = 0;
            pool = hugeArray<uint8_t>(chunkCount * kInverseChunk, bytes);
            chunks = 0;
            chained.reset(new uint32_t[bytes / kInverseChunk]);
            chunks = bytes / kInverseChunk;
        }
    }
};

// One walk along the block: it starts at a chosen row and follows the rows of the suffixes
// one byte further on, writing their first bytes, until it reaches another walk's start.
struct Walk {
    uint32_t firstChunk = 0;   // where its bytes begin: a chunk and an offset in it
    uint32_t firstOffset = 0;
    uint64_t startCount = 0;   // its lane's byte count when it began
    uint32_t length = 0;       // bytes written in all, once it has ended
    uint32_t following = 0;    // the walk whose start it reached
};

// Byte counts by value in four quarters of the column: four tables, so that a run of one
// byte value does not make every increment wait for the one before.
void countQuarters(const uint8_t* column, size_t quarter, uint32_t (&count)[4][256]) {
    std::memset(count, 0, sizeof count);
    for (size_t i = 0; i < quarter; ++i) {
        ++count[0][column[i]];
        ++count[1][column[quarter + i]];
        ++count[2][column[2 * quarter + i]];
        ++count[3][column[3 * quarter + i]];
    }
}

}  // namespace

std::vector<uint8_t> undoBlockSort(std::span<const uint8_t> lastColumn, uint32_t index) {
    std::vector<uint8_t> out(lastColumn.size());
    undoBlockSortInto(lastColumn, index, out.data());
    return out;
}

void undoBlockSortInto(std::span<const uint8_t> lastColumn, uint32_t index, uint8_t* const out) {
    const size_t n = lastColumn.size();
    if (n == 0 || index >= n || n >= (size_t(1) << 23)) {
        if (n != 0) std::memset(out, 0, n);
        return;
    }
    const uint8_t* const column = lastColumn.data();

    // next[j] = the row of the suffix that starts one byte later than row j's suffix (high
    // 24 bits) and the first byte of row j's suffix (low 8 bits), so a step touches one
    // entry. Among equal bytes the rows count in order, except the row at `index`: its byte
    // stands for the block's last suffix, which sorts above every other suffix starting with
    // it. From the last suffix's row the links lead back to `index`, the whole block.
    //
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
    // Every lane may leave one chunk partly filled, and one more is its first.
    const size_t chunkCount = n / kInverseChunk + 2 * kInverseLanes + 1;

    static thread_local InverseWorkArea area;
    area.reserve(n + 1, chunkCount);
    uint32_t* const next = area.next.get();
    uint8_t* const pool = area.pool.get();
    uint32_t* const chained = area.chained.get();

    auto walkAt = [&](uint32_t row) -> uint32_t { return (row & mask) == 0 ? row >> shift : extraWalk; };
    // Bit 31 of an entry marks a link to a start, where a walk ends (rows fit 23 bits).
    constexpr uint32_t kToStart = 0x80000000u, kRowMask = 0x7FFFFFu;
    auto link = [&](size_t r, uint32_t c) {
        const bool toStart = (r & mask) == 0 || r == index;
        return uint32_t(r) << 8 | c | (toStart ? kToStart : 0);
    };

    // The links are filled in four quarters side by side, each from its own counters.
    const size_t quarter = n / 4;
    uint32_t count[4][256];
    countQuarters(column, quarter, count);
    uint32_t at[4][256];
    {
        uint32_t sum = 0;
        uint32_t rest[256] = {};
        for (size_t r = 4 * quarter; r < n; ++r) ++rest[column[r]];
        for (unsigned c = 0; c < 256; ++c) {
            for (unsigned q = 0; q < 4; ++q) {
                at[q][c] = sum;
                sum += count[q][c];
            }
            sum += rest[c];
        }
    }
    // The row at `index` takes no place of its own in its quarter's order: the rows after
    // it move down one, and the last of its byte's places goes to the link back to it.
    const uint8_t last = column[index];
    const unsigned indexQuarter = index < 4 * quarter ? unsigned(index / quarter) : 4;
    // The tail past the four quarters continues from the last quarter's places.
    uint32_t tailAt[256];
    for (unsigned c = 0; c < 256; ++c) tailAt[c] = at[3][c] + count[3][c];
    if (indexQuarter < 4) --tailAt[last];
    for (unsigned q = indexQuarter + 1; q < 4; ++q) --at[q][last];
    // The row at `index` writes its link into the spare entry at n, filled at the end.
    const size_t spare = n;
    for (size_t i = 0; i < quarter; ++i) {
        const size_t r0 = i, r1 = quarter + i, r2 = 2 * quarter + i, r3 = 3 * quarter + i;
        const uint8_t c0 = column[r0], c1 = column[r1], c2 = column[r2], c3 = column[r3];
        next[r0 != index ? at[0][c0] : spare] = link(r0, c0);
        at[0][c0] += r0 != index;
        next[r1 != index ? at[1][c1] : spare] = link(r1, c1);
        at[1][c1] += r1 != index;
        next[r2 != index ? at[2][c2] : spare] = link(r2, c2);
        at[2][c2] += r2 != index;
        next[r3 != index ? at[3][c3] : spare] = link(r3, c3);
        at[3][c3] += r3 != index;
    }
    for (size_t r = 4 * quarter; r < n; ++r) {
        const uint8_t c = column[r];
        if (r == index) continue;
        next[tailAt[c]++] = link(r, c);
    }
    // The last place of the index's byte: every other row of that byte sits below it.
    {
        uint32_t place = 0;
        for (unsigned c = 0; c <= last; ++c)
            for (unsigned q = 0; q < 4; ++q) place += count[q][c];
        for (size_t r = 4 * quarter; r < n; ++r) place += column[r] <= last;
        next[place - 1] = index << 8 | last | kToStart;
    }
    // A lane without a walk steps round row n, which leads to itself.
    const uint32_t idle = uint32_t(n);
    next[idle] = idle << 8;

    // The walks advance kInverseLanes at a time, one step each per round, with their rows in
    // registers; a walk that ends hands its lane to the next walk not yet begun. All write
    // at the same offset of their own chunks in a round, so a run of rounds needs no bounds
    // check until the fullest chunk fills.
    std::vector<Walk> walks(walkCount);
    uint32_t row[kInverseLanes], walkOf[kInverseLanes], chunkOf[kInverseLanes];
    uint8_t* atOf[kInverseLanes];
    uint64_t written[kInverseLanes] = {};
    uint8_t scratch[kInverseChunk];
    uint32_t freeChunk = 0, pending = 0;
    size_t running = 0;
    auto begin = [&](unsigned k) {
        if (pending == walkCount) {
            row[k] = idle;
            atOf[k] = scratch;
            return;
        }
        const uint32_t w = pending++;
        row[k] = w == extraWalk && extra ? index : w << shift;
        walkOf[k] = w;
        walks[w].firstChunk = chunkOf[k];
        walks[w].firstOffset = uint32_t(atOf[k] - (pool + size_t(chunkOf[k]) * kInverseChunk));
        walks[w].startCount = written[k];
        ++running;
    };
    for (unsigned k = 0; k < kInverseLanes; ++k) {
        chunkOf[k] = freeChunk++;
        atOf[k] = pool + size_t(chunkOf[k]) * kInverseChunk;
        begin(k);
    }
    // A damaged column can make rings of rows that hold no start; those are never visited,
    // and the walks take at most n steps in all, so the chunks suffice.
    while (running != 0) {
        size_t room = kInverseChunk;
        for (unsigned k = 0; k < kInverseLanes; ++k) {
            if (row[k] == idle) {
                atOf[k] = scratch;
                continue;
            }
            const uint8_t* end = pool + size_t(chunkOf[k] + 1) * kInverseChunk;
            if (atOf[k] == end) {
                const uint32_t c = freeChunk++;
                chained[chunkOf[k]] = c;
                chunkOf[k] = c;
                atOf[k] = pool + size_t(c) * kInverseChunk;
                end = atOf[k] + kInverseChunk;
            }
            room = std::min(room, size_t(end - atOf[k]));
        }
        size_t steps = 0;
        uint32_t ended = 0;
        while (steps < room) {
#pragma GCC unroll 16
            for (unsigned k = 0; k < kInverseLanes; ++k) {
                const uint32_t e = next[row[k]];
                atOf[k][steps] = uint8_t(e);
                row[k] = (e >> 8) & kRowMask;
                ended |= e;
            }
            ++steps;
            if (ended & kToStart) break;
        }
        for (unsigned k = 0; k < kInverseLanes; ++k) {
            if (row[k] == idle) continue;
            atOf[k] += steps;
            written[k] += steps;
        }
        if (!(ended & kToStart)) continue;
        // The lanes whose walk ended now stand on a start.
        for (unsigned k = 0; k < kInverseLanes; ++k) {
            const uint32_t r = row[k];
            if (r == idle || ((r & mask) != 0 && r != index)) continue;
            Walk& walk = walks[walkOf[k]];
            walk.length = uint32_t(written[k] - walk.startCount);
            walk.following = walkAt(r);
            --running;
            begin(k);
        }
    }

    // The pieces in block order, from the walk that began at the block's first byte. On a
    // damaged column the chain may close early; the rest of the output is then zero.
    size_t done = 0;
    uint32_t w = walkAt(index);
    for (size_t piece = 0; piece < walkCount && done < n; ++piece) {
        const Walk& walk = walks[w];
        size_t left = std::min<size_t>(walk.length, n - done);
        uint32_t c = walk.firstChunk;
        size_t offset = walk.firstOffset;
        while (left != 0) {
            const size_t take = std::min(left, kInverseChunk - offset);
            std::memcpy(out + done, pool + size_t(c) * kInverseChunk + offset, take);
            done += take;
            left -= take;
            offset += take;
            if (offset == kInverseChunk) {
                c = chained[c];
                offset = 0;
            }
        }
        w = walk.following;
        if (w == walkAt(index)) break;
    }
    if (done < n) std::memset(out + done, 0, n - done);
}

}  // namespace packvault::codec
