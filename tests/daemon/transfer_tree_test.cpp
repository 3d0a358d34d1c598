// Two cores copy a tree to each other and back: every kind of item arrives as itself.

#include "transfer_fixture.hpp"

namespace zem::test {
namespace {

constexpr uint64_t kChunk = kFileDataChunkSize;

void makeTree(const fs::path& root) {
    fs::create_directories(root / "empty");
    fs::create_directories(root / "a" / "b" / "empty too");
    writeFile(root / "zero", {});
    writeFile(root / "a" / "zero", {});
    writeFile(root / "a" / "b" / "zero", {});
    const std::pair<const char*, uint64_t> sizes[] = {
        {"one", 1}, {"chunk-1", kChunk - 1}, {"chunk", kChunk}, {"chunk+1", kChunk + 1}, {"a/two chunks+1", 2 * kChunk + 1},
    };
    uint32_t seed = 1;
    for (const auto& [name, size] : sizes) writeFile(root / name, patternBytes(size, seed++));
    writeFile(root / "a" / kNfcName, patternBytes(100, seed++));
    writeFile(root / "a" / kNfdName, patternBytes(200, seed++));
    fs::create_symlink("one", root / "relative link");
    fs::create_symlink("../nowhere/at all", root / "a" / "dangling link");
}

TEST_F(TwoTransferCores, ATreeTravelsBothWaysUnchanged) {
    const fs::path tree = a->files() / "tree";
    makeTree(tree);
    // Names travel as NFC link strings: a decomposed name arrives composed.
    auto original = describeTree(tree);
    original["a/r\u00e9sum\u00e9"] = original.at(std::string("a/") + kNfdName);
    original.erase(std::string("a/") + kNfdName);

    // Up from a into b's folder "up" (made on the way).
    ASSERT_TRUE(a->uploadAndWait({tree.string()}, (b->files() / "up").string()));
    EXPECT_TRUE(a->recorder->get(a->recorder->uploadErrors).empty())
        << a->recorder->get(a->recorder->uploadErrors).front().code;
    EXPECT_EQ(describeTree(b->files() / "up" / "tree"), original);

    // Down again from b into a's folder "down".
    RemoteItemRef item = a->remoteItem(b->files() / "up" / "tree");
    ASSERT_TRUE(item);
    fs::create_directories(a->files() / "down");
    ASSERT_TRUE(a->downloadAndWait({item}, (a->files() / "down").string()));
    EXPECT_TRUE(a->recorder->get(a->recorder->downloadErrors).empty())
        << a->recorder->get(a->recorder->downloadErrors).front().code;
    EXPECT_EQ(describeTree(a->files() / "down" / "tree"), original);

    // Nothing temporary is left on either side.
    for (const fs::path& root : {b->files(), a->files() / "down"})
        for (const auto& e : fs::recursive_directory_iterator(root))
            EXPECT_EQ(e.path().filename().string().rfind(".", 0), std::string::npos) << e.path();
}

}  // namespace
}  // namespace zem::test
