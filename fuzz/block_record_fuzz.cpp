// Block records as the engine reads them out of an entry's extent: store records (the
// cipher) and compressed records (raw and coded, XOR-ed with the password), each restored
// and checked against its check value. Input: the extent's bytes; the password is "pw",
// as in the seed archives.

#include <string>
#include <vector>

#include "archive/engine/block_records.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    const std::string password = "pw";
    packvault::KeyContext key(password);
    packvault::ExtentReader reader(std::span<const uint8_t>(data, size));
    for (int records = 0; records < 16 && reader.remaining() > 0; ++records) {
        const uint64_t before = reader.remaining();
        packvault::RecordFields record;
        if (packvault::readBlockRecord(reader, record) != 0) break;
        FUZZ_CHECK(reader.remaining() < before);
        if (record.kind == packvault::RecordFields::Kind::Store && !key.prepare()) break;
        std::vector<uint8_t> out;
        if (packvault::restoreBlock(record, key, password, out) != 0) break;
        FUZZ_CHECK(out.size() <= packvault::kMaxBlockSize);
    }
    return 0;
}
