// The block compressor's reader, on records a damaged or hostile archive hands over, and
// the writer and reader together on any block. Input: a mode byte, then
//   mode even: a coded record's fields as stored (little-endian, no check value, no
//              password): limit u32, status u16, symbol count u32, literal count u32,
//              transform index u32, top rank u8, literal stream length u32 and bytes, the
//              rank stream as the rest; a raw record (status bit 15) has the rest as bytes
//   mode odd:  a block, which must come back from encodeBlock and decodeBlock unchanged.

#include "archive/block_codec.hpp"
#include "fuzz_support.hpp"

namespace {

// Decoding may take a small multiple of the limit; a smaller cap keeps runs quick while
// still crossing every size class the coder has.
constexpr size_t kLimitCap = 256 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    fuzz::Input in(data, size);
    const uint8_t mode = in.u8();
    if (mode & 1) {
        const auto block = in.rest();
        if (block.size() > kLimitCap) return 0;
        packvault::EncodeOptions options;
        options.blockSort = (mode & 2) == 0;
        options.detectMultimedia = (mode & 4) == 0;
        const auto record = packvault::encodeBlock(block, options);
        if (record.isRaw()) {
            FUZZ_CHECK(record.raw.size() == block.size());
            return 0;
        }
        FUZZ_CHECK(record.literalStream.size() + record.rankStream.size() <= block.size());
        const auto back = packvault::decodeBlock(record, block.size());
        FUZZ_CHECK(back.has_value());
        FUZZ_CHECK(std::equal(back->begin(), back->end(), block.begin(), block.end()));
        return 0;
    }

    const size_t limit = in.u32() % (kLimitCap + 1);
    packvault::CodedBlock record;
    record.status = in.u16();
    if (record.isRaw()) {
        const auto rest = in.rest();
        record.raw.assign(rest.begin(), rest.end());
    } else {
        record.symbolCount = in.u32();
        record.literalCount = in.u32();
        record.transformIndex = in.u32();
        record.topRank = in.u8();
        const auto literals = in.bytes(in.u32());
        record.literalStream.assign(literals.begin(), literals.end());
        const auto ranks = in.rest();
        record.rankStream.assign(ranks.begin(), ranks.end());
    }
    if (const auto out = packvault::decodeBlock(record, limit)) FUZZ_CHECK(out->size() <= limit);
    return 0;
}
