#include "archive/block_codec.hpp"

#include <algorithm>
#include <cstring>

#include "archive/compressor/block_sort.hpp"
#include "archive/compressor/filters.hpp"
#include "archive/compressor/literal_coder.hpp"
#include "archive/compressor/literal_model.hpp"
#include "archive/compressor/literal_reader.hpp"
#include "archive/compressor/move_to_front.hpp"
#include "archive/compressor/rank_coder.hpp"
#include "archive/compressor/rank_model.hpp"
#include "archive/compressor/work_area.hpp"

namespace packvault {

namespace {

constexpr size_t kRawThreshold = 64;  // blocks this small are never worth coding

CodedBlock rawRecord(std::span<const uint8_t> block) {
    CodedBlock record;
    record.status = kStatusRaw;
    record.raw.assign(block.begin(), block.end());
    return record;
}

uint16_t classBits(uint16_t blockClass) { return uint16_t(blockClass << kStatusClassShift); }
uint16_t filterBits(unsigned filter) { return uint16_t(filter << kStatusFilterShift); }

// The multimedia detector reads smooth sampled data well but also fires on text, where a
// delta scatters the bytes; keep its choice only when the histogram really gets steeper.
uint16_t tryMultimedia(std::vector<uint8_t>& work) {
    const int type = codec::detectMultimedia(work);
    if (type == 0) return 0;
    std::vector<uint8_t> filtered = work;
    codec::applyMultimediaDelta(filtered, type);
    if (!(codec::histogramWeight(filtered) > codec::histogramWeight(work))) return 0;
    work.swap(filtered);
    return uint16_t(classBits(kClassMultimedia) | filterBits(unsigned(type)));
}

// The reader's work areas, kept per thread from block to block.
struct DecodeArea {
    codec::WorkBuffer<uint8_t> symbols;   // the move-to-front's output, the block-sorted column
    codec::WorkBuffer<uint8_t> values;    // the literals
    codec::WorkBuffer<uint8_t> restored;  // the block before the run-length filter is undone
    std::vector<uint8_t> rankBits, literalBits;  // the coders' copies of the streams
};

// The rank and literal streams read side by side and the move-to-front undone on the way.
// Each turn reads one rank and, while any are left, one literal, whatever the rank was: the
// two arithmetic decoders never wait for each other, so their steps overlap. The literal a
// rank of 2 needs is always read by then, since there are never more 2s among the first i
// ranks than i.
PACKVAULT_BUILT_TWICE
bool decodeSymbols(const CodedBlock& record, DecodeArea& area) {
    const size_t count = record.symbolCount, literals = record.literalCount;
    area.symbols.reserve(count);
    area.values.reserve(literals);
    codec::RankReader ranks(record.rankStream, area.rankBits);
    codec::LiteralReader reader(record.literalStream, record.topRank, area.literalBits);
    codec::MoveToFrontList list;
    size_t read = 0, used = 0;
    bool damaged = false;
    uint8_t* const to = area.symbols.get();
    uint8_t* const value = area.values.get();
    for (size_t i = 0; i < count; ++i) {
        if (read < literals) {
            const unsigned v = reader.next();
            damaged |= v == 0;
            value[read++] = uint8_t(v);
        }
        unsigned rank = ranks.next();
        if (rank >= 2) {
            if (rank > 2 || used == read) return false;
            rank = value[used++];
            if (rank < 2) return false;  // a damaged literal
        }
        to[i] = list.take(rank);
    }
    return !damaged && used == literals && ranks.complete() && reader.complete();
}

// The writer's counterpart: the rank stream, then the literal stream. Each loop keeps one
// coder and its model in registers; side by side in one loop they would not fit and would
// wait on memory instead.
void encodeSymbols(const codec::RankSplit& ranks, CodedBlock& record) {
    record.rankStream = codec::encodeRanks(ranks.symbols);
    record.literalStream = codec::encodeLiterals(ranks.literals, ranks.topRank);
}

}  // namespace

CodedBlock encodeBlock(std::span<const uint8_t> block) { return encodeBlock(block, EncodeOptions{}); }

CodedBlock encodeBlock(std::span<const uint8_t> block, const EncodeOptions& options) {
    if (block.size() <= kRawThreshold) return rawRecord(block);

    uint16_t status = 0;
    bool runLength = codec::hasLongRun(block);
    std::vector<uint8_t> work(block.begin(), block.end());
    const bool recordDelta = codec::hasRecordSignature(block);
    if (recordDelta) {
        codec::applyRecordDelta(work);
        status |= filterBits(kFilterRecordDelta);
        runLength = true;
    }
    if (runLength) {
        work = codec::runLengthEncode(work);
        status |= kStatusRunLength;
    }
    if (!recordDelta && options.detectMultimedia && work.size() > codec::kMultimediaMinimum)
        status |= tryMultimedia(work);
    if (codec::adjustLastByte(work)) status |= kStatusLastByte;

    CodedBlock record;
    record.status = status;
    record.symbolCount = uint32_t(work.size());
    codec::RankSplit ranks;
    if (options.blockSort) {
        codec::SortedBlock sorted = codec::blockSort(work);
        record.transformIndex = sorted.index;
        ranks = codec::moveToFront(sorted.lastColumn);
    } else {
        record.transformIndex = kNoTransform;
        ranks = codec::moveToFront(work);
    }
    record.literalCount = uint32_t(ranks.literals.size());
    record.topRank = ranks.topRank;
    encodeSymbols(ranks, record);
    if (record.literalStream.size() + record.rankStream.size() > block.size()) return rawRecord(block);
    return record;
}

std::optional<std::vector<uint8_t>> decodeBlock(const CodedBlock& record, size_t maxLength) {
    maxLength = std::min(maxLength, kMaxBlockSize);
    if (record.isRaw()) {
        if (record.raw.size() > maxLength) return std::nullopt;
        return record.raw;
    }

    // Only what this writer produces is restorable: plain or multimedia class, a filter type
    // that belongs to the class, no trigram substitution, reserved bits clear.
    const uint16_t status = record.status;
    const unsigned blockClass = (status & kStatusClassMask) >> kStatusClassShift;
    const unsigned filter = (status & kStatusFilterMask) >> kStatusFilterShift;
    if (status & (kStatusTrigram | kStatusReserved)) return std::nullopt;
    if (blockClass == kClassPlain) {
        if (filter != 0 && filter != kFilterRecordDelta) return std::nullopt;
    } else if (blockClass == kClassMultimedia) {
        if (filter < 1 || filter > 5) return std::nullopt;
    } else {
        return std::nullopt;
    }

    // The run-length filter can lengthen a block by one terminator per eight bytes at most.
    const bool runLength = (status & kStatusRunLength) != 0;
    const size_t u = record.symbolCount;
    const size_t maxSymbols = runLength ? maxLength + maxLength / 7 + 1 : maxLength;
    if (u > maxSymbols || record.literalCount > u) return std::nullopt;
    if (record.transformIndex != kNoTransform && record.transformIndex >= u) return std::nullopt;
    if ((status & kStatusLastByte) && u < 2) return std::nullopt;

    static thread_local DecodeArea area;
    if (!decodeSymbols(record, area)) return std::nullopt;

    // Until the run-length filter is undone the block has u bytes; without that filter they
    // go straight into the block handed back, otherwise into a work area.
    std::vector<uint8_t> block;
    uint8_t* restored;
    if (runLength) {
        area.restored.reserve(u);
        restored = area.restored.get();
    } else {
        block.resize(u);
        restored = block.data();
    }
    if (record.transformIndex == kNoTransform) {
        if (u != 0) std::memcpy(restored, area.symbols.get(), u);
    } else {
        codec::undoBlockSortInto(std::span(area.symbols.get(), u), record.transformIndex, restored);
    }
    const std::span<uint8_t> unfiltered(restored, u);
    if (status & kStatusLastByte) codec::undoLastByte(unfiltered);
    if (blockClass == kClassMultimedia) codec::undoMultimediaDelta(unfiltered, int(filter));
    if (runLength) {
        auto expanded = codec::runLengthDecode(unfiltered, maxLength);
        if (!expanded) return std::nullopt;
        block.swap(*expanded);
    }
    if (filter == kFilterRecordDelta) codec::undoRecordDelta(block);
    return block;
}

}  // namespace packvault
