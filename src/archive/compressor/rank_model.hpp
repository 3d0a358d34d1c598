#pragma once
// The rank stream's model and a reader that decodes it one symbol at a time (used where the
// symbols are taken as they come, see block_codec.cpp).

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "archive/compressor/arith_coder.hpp"

namespace packvault::codec {

inline constexpr uint8_t kModelOfContext[27] = {0, 1, 7, 2, 3, 8, 4, 10, 9, 2, 12, 11, 2, 3, 8,
                                         5, 5, 9, 4, 7, 8, 4, 10, 9, 6, 6, 13};
inline constexpr uint32_t kRescaleLimit[14] = {256, 96, 128, 128, 144, 144, 144, 144, 144, 144, 144, 128, 128, 256};
inline constexpr uint32_t kZeroRunLimit = 8192;

// Context index 9 * s3 + 3 * s2 + s1 after symbol s: the oldest of the three drops out.
inline constexpr auto kNextContext = [] {
    std::array<std::array<uint8_t, 3>, 27> next{};
    for (unsigned c = 0; c < 27; ++c)
        for (unsigned s = 0; s < 3; ++s) next[c][s] = uint8_t((c * 3 + s) % 27);
    return next;
}();

// One model's counts after symbol s, coded under `total` (the layout's sum).
[[gnu::always_inline]] inline void updateRankCounts(uint32_t* counts, unsigned model, bool& zeroRun, unsigned s,
                                                    uint32_t total) {
    if (s == 0 && model == 0 && !zeroRun) [[unlikely]] {
        counts[0] = counts[0] / 2 + 3;
        counts[1] /= 2;
        counts[2] /= 2;
        zeroRun = true;
    } else {
        if (s != 0) zeroRun = false;
        const uint32_t limit = (s == 0 && zeroRun) ? kZeroRunLimit : kRescaleLimit[model];
        if (total > limit) [[unlikely]] {
            counts[0] /= 2;
            counts[1] /= 2;
            counts[2] /= 2;
        }
        counts[s] += 2;
    }
}

// The three symbols from the least to the most frequent, as RankModel::layout orders them,
// from their sizes c0, c1 and c2 (counts plus one): first[0] at the bottom of the total,
// then first[1] and then `top`, with the sizes z0 and z1 of the first two. Branches, not
// selects: the counts move slowly, so the same order comes step after step and is guessed
// right nearly always.
struct RankOrder {
    unsigned first[2], top;
    uint32_t z0, z1;
};
[[gnu::always_inline]] inline RankOrder rankOrder(uint32_t c0, uint32_t c1, uint32_t c2) {
    if (c0 >= c1) {
        if (c1 >= c2) return {{2, 1}, 0, c2, c1};
        if (c2 < c0) return {{1, 2}, 0, c1, c2};
        return {{1, 0}, 2, c1, c0};
    }
    if (c0 >= c2) return {{2, 0}, 1, c2, c0};
    if (c1 < c2) return {{0, 1}, 2, c0, c1};
    return {{0, 2}, 1, c0, c2};
}

// The state both sides keep in step: the models, the context and the zero-run flag.
class RankModel {
public:
    // The three symbols share [0, total) from the least to the most frequent: order[0] at
    // the bottom. Gives the total.
    uint32_t layout(uint8_t (&order)[3], uint32_t (&size)[3]) const {
        const uint32_t* counts = counts_[model_];
        size[0] = counts[0] + 1;
        size[1] = counts[1] + 1;
        size[2] = counts[2] + 1;
        const RankOrder o = rankOrder(size[0], size[1], size[2]);
        order[0] = uint8_t(o.first[0]), order[1] = uint8_t(o.first[1]), order[2] = uint8_t(o.top);
        return size[0] + size[1] + size[2];
    }

    void update(unsigned s, uint32_t total) {
        updateRankCounts(counts_[model_], model_, zeroRun_, s, total);
        context_ = kNextContext[context_][s];
        model_ = kModelOfContext[context_];
    }

private:
    uint32_t counts_[14][3] = {};
    unsigned context_ = 0;  // 9 * s3 + 3 * s2 + s1
    unsigned model_ = 0;
    bool zeroRun_ = true;
};

// A word of four 16-bit lanes times a gatherer, 2^(48 - 16 i) for each lane i below 3 to
// add up, holds their sum in lane 3: every other product of lanes 0 to 2 lands in a lower
// lane or past bit 63, and every product of lane 3 past bit 63. (The sums in the lower lanes
// are of distinct lanes too, so when three lanes sum to less than 2^16 nothing carries.)
inline constexpr uint64_t rankLaneGatherer(unsigned lane) { return uint64_t(1) << (48 - 16 * lane); }

// The encoder's copy of RankModel, step for step the same, kept for speed:
// - each model is one word of four 16-bit lanes: the three symbols' sizes (counts plus one)
//   and their total, so that a step reads and writes its model whole and the total is one
//   shift (the limits keep every total far below 2^15);
// - a symbol's bounds are sums of the lanes below it and up to it, each gathered by one
//   multiplication from a table, so that no branch depends on the symbol (the order the
//   counts give changes slowly and is guessed right nearly always; the symbol is not);
// - the current model's word is also kept aside, so that a run of steps under one model
//   never waits for its own write to be read back;
// - the context, the zero-run flag and the model they select are one state, and one table
//   gives what a symbol does in it;
// - the words live apart from the object, which then holds only plain values that the
//   compiler keeps in registers.
class RankEncoderModel {
public:
    RankEncoderModel() : sizes_(new uint64_t[kModels]) { std::fill_n(sizes_.get(), kModels, kFreshSizes); }

    // Where symbol s lies under the current model: [bottom, bottom + size) of the total,
    // which it returns. The three symbols lie from the least to the most frequent, in the
    // order RankModel::layout gives.
    [[gnu::always_inline]] uint32_t interval(unsigned s, uint32_t& bottom, uint32_t& size) const {
        const uint64_t sizes = current_;
        const RankOrder order = rankOrder(uint32_t(sizes & 0xFFFF), uint32_t((sizes >> 16) & 0xFFFF),
                                          uint32_t((sizes >> 32) & 0xFFFF));
        const Lanes& lanes = kLanes[3 * order.first[0] + order.first[1]][s];
        bottom = uint32_t((sizes * lanes.below) >> 48);
        size = uint32_t((sizes * lanes.upTo) >> 48) - bottom;
        return uint32_t(sizes >> 48);
    }

    // RankModel::update: a zero entering a run of zeros halves the counts and adds 3 to the
    // zeros' count, any other symbol halves them past the limit and adds 2 to its own.
    [[gnu::always_inline]] void update(unsigned s, uint32_t total) {
        const Step& step = kSteps[state_ + s];
        uint64_t sizes = current_;
        if (total > step.limit) [[unlikely]] sizes = halved(sizes);
        sizes += step.added;
        // The next model's word is read before this one is written: when they are the same
        // word, the fresh sizes are taken instead.
        const uint64_t stored = sizes_[step.nextModel];
        sizes_[step.model] = sizes;
        current_ = step.nextModel == step.model ? sizes : stored;
        state_ = step.next;
    }

private:
    static constexpr unsigned kModels = 14;
    static constexpr uint64_t kTotalLane = uint64_t(0xFFFF) << 48;
    static constexpr uint64_t kFreshSizes = 0x0003000100010001;  // counts 0, sizes 1, total 3

    // The counts halved, c / 2 of each: a size c + 1 becomes (c + 2) / 2; the total afresh.
    static uint64_t halved(uint64_t sizes) {
        const uint64_t half = ((sizes + 0x0000000100010001) >> 1) & 0x00007FFF7FFF7FFF;
        return half + ((half * (rankLaneGatherer(0) | rankLaneGatherer(1) | rankLaneGatherer(2))) & kTotalLane);
    }

    // The gatherers of the lanes below symbol s and up to it, for each order:
    // [3 * first[0] + first[1]][s].
    struct Lanes {
        uint64_t below, upTo;
    };
    static constexpr auto kLanes = [] {
        std::array<std::array<Lanes, 3>, 9> lanes{};
        for (unsigned first = 0; first < 3; ++first)
            for (unsigned second = 0; second < 3; ++second) {
                if (first == second) continue;
                const unsigned order[3] = {first, second, 3 - first - second};
                uint64_t below = 0;
                for (unsigned k = 0; k < 3; ++k) {
                    const uint64_t own = rankLaneGatherer(order[k]);
                    lanes[3 * first + second][order[k]] = {below, below | own};
                    below |= own;
                }
            }
        return lanes;
    }();

    // The state is 3 * (context + 27 * zero-run flag); what symbol s does in it, at [state + s]:
    struct Step {
        uint64_t added;   // what the symbol adds to the word: 2 to its own size, or 3 to the
                          // zeros' for a zero that starts a run of zeros, and the same to the total
        uint32_t limit;   // the total past which the counts are halved; 0 when they always are
        uint8_t model;      // the model of this state
        uint8_t next;       // the state after it
        uint8_t nextModel;  // the model of that state
    };
    static constexpr auto kSteps = [] {
        std::array<Step, 3 * 54> steps{};
        for (unsigned state = 0; state < 54; ++state) {
            const unsigned context = state % 27, model = kModelOfContext[context];
            const bool zeroRun = state >= 27;
            for (unsigned s = 0; s < 3; ++s) {
                const bool entersRun = s == 0 && model == 0 && !zeroRun;
                const unsigned next = kNextContext[context][s] + 27 * unsigned(entersRun || (zeroRun && s == 0));
                const uint64_t add = entersRun ? 3 : 2;
                steps[3 * state + s] = {add << (16 * s) | add << 48,
                                        entersRun ? 0 : s == 0 && zeroRun ? kZeroRunLimit : kRescaleLimit[model],
                                        uint8_t(model), uint8_t(3 * next), kModelOfContext[next % 27]};
            }
        }
        return steps;
    }();

    std::unique_ptr<uint64_t[]> sizes_;  // sizes 0, 1 and 2 in lanes 0, 1 and 2, their total in lane 3
    uint64_t current_ = kFreshSizes;  // the current model's word; its place in sizes_ may be behind
    unsigned state_ = 3 * 27;         // context 0, in a run of zeros
};

// One rank symbol through the encoder's model and the coder.
[[gnu::always_inline]] inline void encodeRank(ArithEncoder& coder, RankEncoderModel& model, unsigned s) {
    uint32_t bottom, size;
    const uint32_t total = model.interval(s, bottom, size);
    coder.encode(bottom, bottom + size, total);
    model.update(s, total);
}

// The reader's step: the context and the model it selects, packed as context | model << 8,
// after symbol s in context c, so one load moves both.
inline constexpr auto kNextState = [] {
    std::array<uint16_t, 27 * 3> next{};
    for (unsigned c = 0; c < 27; ++c)
        for (unsigned s = 0; s < 3; ++s) {
            const unsigned to = kNextContext[c][s];
            next[3 * c + s] = uint16_t(to | kModelOfContext[to] << 8);
        }
    return next;
}();

// One symbol at a time: next() gives 0, 1 or 2, or 3 once the stream is damaged. It keeps
// the same counts as RankModel, laid out for the reader: the step from one symbol to the
// next is the reader's longest chain, so the symbol order is worked out in registers and the
// next context and model come from one table.
class RankReader {
public:
    explicit RankReader(std::span<const uint8_t> stream) : coder_(stream) {}
    RankReader(std::span<const uint8_t> stream, std::vector<uint8_t>& scratch) : coder_(stream, scratch) {}

    [[gnu::always_inline]] unsigned next() {
        uint32_t* const counts = counts_[model_];
        const uint32_t c0 = counts[0] + 1, c1 = counts[1] + 1, c2 = counts[2] + 1;
        const uint32_t total = c0 + c1 + c2;
        if (!coder_.inRange()) return 3;
        const RankOrder order = rankOrder(c0, c1, c2);
        const unsigned s0 = order.first[0], s1 = order.first[1], s2 = order.top;
        const uint32_t z0 = order.z0, z1 = order.z1;
        // Two comparisons against the interval bounds find the symbol. Branches, not
        // selects: the likely symbol is guessed right most of the time, and the next step
        // starts on the guess before the comparison is done.
        const uint32_t second = z0 + z1;
        unsigned s;
        uint32_t bottom, top;
        if (coder_.targetBelow(z0, total)) s = s0, bottom = 0, top = z0;
        else if (coder_.targetBelow(second, total)) s = s1, bottom = z0, top = second;
        else s = s2, bottom = second, top = total;
        coder_.consume(bottom, top, total);
        update(counts, s, total);
        return s;
    }
    // Whether the stream had exactly the length of the symbols read.
    bool complete() const { return coder_.lengthMatches(); }

private:
    // RankModel::update on this layout.
    [[gnu::always_inline]] void update(uint32_t* counts, unsigned s, uint32_t total) {
        updateRankCounts(counts, model_, zeroRun_, s, total);
        const unsigned state = kNextState[3 * context_ + s];
        context_ = state & 0xFF;
        model_ = state >> 8;
    }

    ArithDecoder coder_;
    uint32_t counts_[14][3] = {};
    unsigned context_ = 0;  // 9 * s3 + 3 * s2 + s1
    unsigned model_ = 0;
    bool zeroRun_ = true;
};

}  // namespace packvault::codec
