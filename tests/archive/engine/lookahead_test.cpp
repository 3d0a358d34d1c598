// Records made ahead of an add: used only for the very file they were made from, in the
// mode and with the password they were made with; else the engine reads the file itself.
#include <optional>
#include <sys/stat.h>

#include "archive/engine/add_lookahead.hpp"
#include "engine_fixture.hpp"

using namespace packvault;

namespace {

struct stat statOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st;
}

}  // namespace

TEST_F(EngineTest, LookaheadHandsOutOnlyTheFileItMade) {
    const auto bytesA = patternBytes(3000, 1), bytesB = patternBytes(70000, 2), bytesC = patternBytes(100, 3);
    const fs::path a = source("a", bytesA), b = source("b", bytesB), c = source("c", bytesC);
    AddLookahead lookahead(3, true, "pw");
    for (const auto& path : {a, b, c}) lookahead.expect(path);

    EXPECT_EQ(lookahead.take(dir.path() / "src" / "other"), nullptr);
    auto prepared = lookahead.take(b);  // a is passed over
    ASSERT_NE(prepared, nullptr);
    ASSERT_EQ(prepared->blockCount(), 1u);
    std::span<const uint8_t> record;
    ASSERT_EQ(prepared->record(0, record), 0);
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end()), makeCompressedRecord(bytesB, "pw"));
    EXPECT_TRUE(prepared->matches(statOf(b), true, "pw"));
    EXPECT_FALSE(prepared->matches(statOf(b), false, "pw"));
    EXPECT_FALSE(prepared->matches(statOf(b), true, "px"));
    EXPECT_FALSE(prepared->matches(statOf(c), true, "pw"));
    EXPECT_EQ(lookahead.take(a), nullptr);

    // Rewritten after its records were made: the engine reads the new bytes itself.
    const auto newB = patternBytes(70000, 9);
    source("b", newB, 1000000001);
    EXPECT_FALSE(prepared->matches(statOf(b), true, "pw"));
    setCompress(true);
    AddRequest request{archive, b, "b", "pw", {}};
    request.lookahead = &lookahead;
    ASSERT_EQ(engine.addFile(request, nullptr), 0);
    EXPECT_EQ(extracted("b"), newB);

    request = AddRequest{archive, c, "c", "pw", {}};
    request.lookahead = &lookahead;
    ASSERT_EQ(engine.addFile(request, nullptr), 0);
    EXPECT_EQ(extracted("c"), bytesC);
}

// Whatever the budget and the thread count, records made ahead give the archive the engine
// makes alone, in both block modes.
TEST_F(EngineTest, LookaheadGivesTheSameArchive) {
    std::vector<fs::path> sources;
    for (size_t size : {0u, 10u, 5000u, (1u << 20) + 333u, 64u, 65u})
        sources.push_back(source("f" + std::to_string(sources.size()), patternBytes(size, uint32_t(size))));
    for (bool compress : {true, false}) {
        setCompress(compress);
        std::vector<uint8_t> alone;
        int run = 0;
        for (size_t budget : {size_t(0), size_t(0), size_t(1)}) {
            const bool withLookahead = run > 0;
            const fs::path store = dir.path() / ("s" + std::to_string(run++) + (compress ? "c" : "s") + ".qrz");
            std::optional<AddLookahead> lookahead;
            if (withLookahead) {
                lookahead.emplace(3, compress, "pw", budget);
                for (const auto& path : sources) lookahead->expect(path);
            }
            for (const auto& path : sources) {
                AddRequest request{store, path, path.filename().string(), "pw", {}};
                request.lookahead = lookahead ? &*lookahead : nullptr;
                ASSERT_EQ(engine.addFile(request, nullptr), 0) << path;
            }
            if (!withLookahead) alone = readBytes(store);
            else EXPECT_EQ(readBytes(store), alone) << "budget " << budget << (compress ? " compress" : " store");
        }
    }
}
