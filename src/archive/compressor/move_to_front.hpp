#pragma once
// The move-to-front variant and the rank split. A byte at rank 2 or more moves to position 1,
// not to the front; rank 1 swaps the first two values only after a non-zero rank. The ranks
// then split into a ternary stream (0, 1, and 2 for "look in the literal list") and the list
// of the ranks of 2 and more.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__clang__) && defined(__SSSE3__)
#include <tmmintrin.h>
#endif

namespace packvault::codec {

struct RankSplit {
    std::vector<uint8_t> symbols;   // 0, 1 or 2, one per input byte
    std::vector<uint8_t> literals;  // every rank of 2 or more, in order
    uint8_t topRank = 1;            // largest rank, 1 when no rank is 2 or more
};

// The list both directions keep. The reader calls take(rank), which gives the value at that
// rank and moves it; the writer hands a whole block to rankEach, which finds each value's
// rank and moves it the same way.
//
// The first sixteen places, where most ranks fall, are one 16-byte vector; the other 240
// follow in memory. A value from the far part moves to place 1, so the vector moves up one
// behind place 0 and its last byte becomes the far part's first.
class MoveToFrontList {
public:
    MoveToFrontList() {
        for (unsigned i = 0; i < 16; ++i) front_[i] = uint8_t(i);
        for (unsigned i = 0; i < 256; ++i) far_[i] = uint8_t(i + 16);
    }

    [[gnu::always_inline]] uint8_t take(unsigned rank) {
        // Rank 0, over half of all in a typical block, leaves the list as it is; the reader
        // decodes faster skipping the store than with the shuffle that keeps all.
        if (rank == 0) {
            previous_ = 0;
            return front_[0];
        }
        if (rank < 16) {
            // Rank 1 after rank 0 has an order that keeps all.
            const uint8_t value = front_[rank];
            front_ = shuffle(front_, kOrder[previous_][rank]);
            previous_ = 1;
            return value;
        }
        const uint8_t value = far_[rank - 16];
        moveFar(rank - 16, front_[15]);
        front_ = behindFirst(front_, splat(value));
        previous_ = 1;
        return value;
    }

    // Calls use(rank) for each value in turn, the list moved after each as take moves it.
    //
    // The first sixteen places stay in a register from one value to the next, and their new
    // order is worked out from the compare that finds the value, with no lookup by rank:
    // the places 0 .. rank are marked, and there the list takes itself moved up one behind
    // place 0 with the value at place 1. That is the move for every rank from 2, keeps all
    // for rank 0 and for rank 1 after rank 0, and gives the new first sixteen places when the
    // value is in the far part (where every place counts as marked). Rank 1 after a non-zero
    // rank takes the list moved up one behind the value instead, which swaps the first two.
    // The rank itself only feeds the output and the branch that moves the far part.
    template <class Use>
    [[gnu::always_inline]] void rankEach(std::span<const uint8_t> values, Use&& use) {
        Bytes16 front = front_;
        Bytes16 afterZero = splat(previous_ ? 0 : 0xFF);  // all set after rank 0
        unsigned rank = previous_;
        for (const uint8_t value : values) {
            const Bytes16 wanted = splat(value);
            const Bytes16 equal = Bytes16(front == wanted);
            const Bytes16 swap = pick<1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1>(equal) & ~afterZero;
            const Bytes16 toFront = behindValue(front, wanted);
            const Bytes16 moved =
                select(swap, toFront, pick<1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>(toFront));
            const uint8_t last = front[15];
            front = select(upToMarked(equal), moved, front);
            rank = frontRank(equal);
            if (rank >= 16) [[unlikely]] rank = 16 + takeFar(wanted, last);
            afterZero = pick<0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0>(equal);
            use(rank);
        }
        front_ = front;
        previous_ = rank != 0;
    }

private:
    typedef uint8_t Bytes16 __attribute__((vector_size(16)));
    typedef uint64_t Words2 __attribute__((vector_size(16)));
    typedef uint8_t Bytes32 __attribute__((vector_size(32)));
    using Order = std::array<uint8_t, 16>;

    // kOrder[p][r], for a rank r below 16 after a previous rank p (0 or 1 for any non-zero):
    // from r = 2 it moves place r to place 1 and places 1 .. r - 1 up one; rank 1 swaps the
    // first two after a non-zero rank and keeps all after rank 0, as rank 0 always does.
    static constexpr auto kOrder = [] {
        std::array<std::array<Order, 16>, 2> orders{};
        for (unsigned p = 0; p < 2; ++p)
            for (unsigned r = 0; r < 16; ++r)
                for (unsigned j = 0; j < 16; ++j) {
                    unsigned from = j;
                    if (r == 1 && p == 1 && j < 2) from = 1 - j;
                    else if (r >= 2 && j == 1) from = r;
                    else if (r >= 2 && j >= 2 && j <= r) from = j - 1;
                    orders[p][r][j] = uint8_t(from);
                }
        return orders;
    }();
    // The number of each far place with its top bit flipped, so that signed compares order
    // them. The padding past the far part is numbered 0: above every flipped place, and
    // adding nothing to a sum of places when a byte there equals the value.
    // A piece moved up one, behind the last byte of a second piece.
    static constexpr Bytes32 kBehind = {63, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                        15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
    static constexpr auto kFarPlaces = [] {
        std::array<uint8_t, 256> places{};
        for (unsigned i = 0; i < 240; ++i) places[i] = uint8_t(i ^ 0x80);
        return places;
    }();

    static Bytes16 splat(uint8_t value) { return Bytes16{} + value; }

    // Vector shuffles both compilers take. With places fixed at compile time GCC and clang
    // each have their own builtin; `Pick` lists the places, those of `b` counted on from
    // the last of `a`.
    template <unsigned... Pick, class Vector>
    [[gnu::always_inline]] static Vector pick(Vector a, Vector b) {
#if defined(__clang__)
        return __builtin_shufflevector(a, b, Pick...);
#else
        return __builtin_shuffle(a, b, Vector{Pick...});
#endif
    }
    template <unsigned... Pick, class Vector>
    [[gnu::always_inline]] static Vector pick(Vector a) {
#if defined(__clang__)
        return __builtin_shufflevector(a, a, Pick...);
#else
        return __builtin_shuffle(a, Vector{Pick...});
#endif
    }
    // With places known only at run time (every one below 16): clang has no builtin for
    // it, so it takes the byte shuffle instruction where there is one, or byte by byte.
    static Bytes16 shuffle(Bytes16 front, const Order& order) {
        Bytes16 mask;
        std::memcpy(&mask, order.data(), 16);
#if !defined(__clang__)
        return __builtin_shuffle(front, mask);
#elif defined(__SSSE3__)
        return Bytes16(_mm_shuffle_epi8(__m128i(front), __m128i(mask)));
#else
        Bytes16 out;
        for (unsigned j = 0; j < 16; ++j) out[j] = front[mask[j] & 15];
        return out;
#endif
    }

    // Bytes of `moved` where `mask` is set (bytes of all or no bits), of `kept` elsewhere.
    static Bytes16 select(Bytes16 mask, Bytes16 moved, Bytes16 kept) {
        typedef int8_t Signed16 __attribute__((vector_size(16)));
        return Signed16(mask) < 0 ? moved : kept;
    }

    // The sixteen places moved up one behind the value (in every byte of `value`; taking its
    // last one makes this a single byte-align instruction).
    static Bytes16 behindValue(Bytes16 front, Bytes16 value) {
        return pick<31, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14>(front, value);
    }

    // The sixteen places moved up one behind place 0, the value (in every byte of `value`)
    // at place 1 and place 15 dropped.
    static Bytes16 behindFirst(Bytes16 front, Bytes16 value) {
        return pick<0, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14>(front, value);
    }

    // Given one marked byte (all bits set), marks it and every byte below it: the 128 bits
    // as one number m, that is m | (m - 1), done as two 64-bit halves where the upper half
    // only counts when the lower one is empty. With no byte marked, all are.
    static Bytes16 upToMarked(Bytes16 equal) {
        const Words2 halves = Words2(equal);
        const Words2 lowEmpty = Words2(halves == 0);
        const Words2 keep = pick<0, 2>(~Words2{}, lowEmpty);
        return Bytes16((halves | (halves - 1)) & keep);
    }

    // The place of the one marked byte, or 16 when none is.
    static unsigned frontRank(Bytes16 equal) {
#if defined(__SSE2__)
        return unsigned(std::countr_zero(unsigned(_mm_movemask_epi8(__m128i(equal))) | 0x10000u));
#else
        unsigned j = 0;
        while (j < 16 && equal[j] == 0) ++j;
        return j;
#endif
    }

    // The far part is handled whole, in eight 32-byte pieces, without a branch on where the
    // value lies: ranks from 16 up are spread thinly over all 240 places, and a loop that
    // stops at the value would mostly guess its end wrong. Places are compared as signed
    // bytes with their top bit flipped (see kFarPlaces).

    // Finds the value (in every byte of `value`) in the far part, which must hold it, moves
    // it out (see moveFar) and gives its far place. Every piece is compared, the place
    // numbers of the one equal byte are kept, and the pieces are summed into one byte.
    [[gnu::always_inline]] unsigned takeFar(Bytes16 value, uint8_t last) {
        const Bytes32 wanted = Bytes32{} + value[0];
        Bytes32 found = {};
#pragma GCC unroll 8
        for (unsigned i = 0; i < 256; i += 32) {
            Bytes32 here, place;
            load(here, far_ + i);
            load(place, kFarPlaces.data() + i);
            found |= Bytes32(here == wanted) & place;
        }
        Bytes16 half, upper;
        std::memcpy(&half, &found, 16);
        std::memcpy(&upper, reinterpret_cast<const uint8_t*>(&found) + 16, 16);
        half |= upper;
#if defined(__SSE2__)
        // Both sums of eight bytes, then the sum of the two in the first byte.
        Words2 sums = Words2(_mm_sad_epu8(__m128i(half), __m128i{}));
        sums += pick<1, 0>(sums);
        half = Bytes16(sums);
#else
        for (unsigned j = 1; j < 16; ++j) half[0] |= half[j];
#endif
        moveFarUpTo(Bytes32{} + half[0], last);
        return half[0] ^ 0x80u;
    }

    // Takes the value at far place `at` out: far places 0 .. at - 1 move up one and `last`,
    // the byte that left the first sixteen, comes in at 0.
    [[gnu::always_inline]] void moveFar(unsigned at, uint8_t last) {
        moveFarUpTo(Bytes32{} + uint8_t(at ^ 0x80), last);
    }

    // moveFar for the places whose flipped numbers are at most those in `limit`. Each piece,
    // from the top down, takes there itself moved up one behind the last byte of the piece
    // below. The padding past the far part, numbered above every place, stays as it is.
    [[gnu::always_inline]] void moveFarUpTo(const Bytes32& limit, uint8_t last) {
        typedef int8_t Signed32 __attribute__((vector_size(32)));
        Bytes32 below;
        load(below, far_ + 224);
#pragma GCC unroll 8
        for (int i = 224; i >= 0; i -= 32) {
            const Bytes32 here = below;
            if (i > 0) load(below, far_ + i - 32);
            else below = Bytes32{} + last;
            Bytes32 place;
            load(place, kFarPlaces.data() + i);
            // Not through pick: a function taking or giving a 32-byte vector makes the compilers
            // note that it would pass differently with AVX.
#if defined(__clang__)
            const Bytes32 behind = __builtin_shufflevector(here, below, 63, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                           13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                                                           28, 29, 30);
            const Bytes32 result = Signed32(place) > Signed32(limit) ? here : behind;
#else
            const Bytes32 result = Signed32(place) > Signed32(limit) ? here : __builtin_shuffle(here, below, kBehind);
#endif
            std::memcpy(far_ + i, &result, 32);
        }
    }

    static void load(Bytes32& to, const uint8_t* from) { std::memcpy(&to, from, 32); }

    Bytes16 front_;
    alignas(32) uint8_t far_[256];  // places 16 .. 255, then padding
    unsigned previous_ = 0;  // the rank before, as 0 or 1
};

RankSplit moveToFront(std::span<const uint8_t> block);

// Joins the ternary symbols with the literal list (every 2 takes the next literal) and undoes
// the move-to-front. Gives nullopt when the number of 2s differs from the number of literals.
std::optional<std::vector<uint8_t>> undoMoveToFront(std::span<const uint8_t> symbols,
                                                    std::span<const uint8_t> literals);

}  // namespace packvault::codec
