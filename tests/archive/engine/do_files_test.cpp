// The dispatcher the exports go through: each command type reaches its operation, and any
// other type is refused with -4 before anything is touched.
#include "archive/engine/do_files.hpp"
#include "engine_fixture.hpp"

using namespace packvault;

namespace {

class DoFilesTest : public EngineTest {
protected:
    FileCommand command(std::vector<std::string> names = {}) {
        FileCommand c;
        c.arguments = {archive.string()};
        c.arguments.insert(c.arguments.end(), names.begin(), names.end());
        c.password = "pw";
        return c;
    }
    int run(int type, FileCommand& c) { return DoFiles(engine, type, c); }
};

}  // namespace

TEST_F(DoFilesTest, EachCommandTypeRunsItsOperation) {
    // 5: adding to an archive that does not exist fails to open it.
    FileCommand add = command({"a"});
    add.source = source("a", bytesOf("alpha"), 1234);
    EXPECT_EQ(run(kCommandAddExisting, add), rc::kOpenOutput);
    EXPECT_FALSE(fs::exists(archive));
    // 1: creates it.
    EXPECT_EQ(run(kCommandAdd, add), 0);
    EXPECT_EQ(add.added.originalSize, 5u);
    EXPECT_EQ(add.added.modificationTime, 1234u);
    // 5: now it exists.
    FileCommand second = command({"b"});
    second.source = source("b", bytesOf("beta"));
    EXPECT_EQ(run(kCommandAddExisting, second), 0);

    // 2: extract.
    FileCommand extract = command({"b"});
    extract.target = dir.path() / "out" / "b";
    EXPECT_EQ(run(kCommandExtract, extract), 0);
    EXPECT_EQ(readBytes(extract.target), bytesOf("beta"));

    // 4: list.
    FileCommand list = command();
    EXPECT_EQ(run(kCommandList, list), 0);
    EXPECT_NE(list.list.find("<FN>a</FN>"), std::string::npos) << list.list;
    EXPECT_NE(list.list.find("<FN>b</FN>"), std::string::npos) << list.list;

    // 6 and 10: delete both, the deleted bytes grow.
    FileCommand remove = command({"a", "b"});
    EXPECT_EQ(run(kCommandDelete, remove), 0);
    FileCommand size = command();
    EXPECT_EQ(run(kCommandDeletedSize, size), 0);
    EXPECT_GT(size.deletedBytes, 0u);

    // 11: check counts both entries.
    FileCommand check = command();
    check.test = true;
    EXPECT_EQ(run(kCommandCheck, check), 0);
    EXPECT_EQ(check.counts.scanned, 2u);
    EXPECT_EQ(check.counts.testFailures, 0u);

    // 8: compact leaves no deleted bytes and no entries.
    FileCommand compact = command();
    EXPECT_EQ(run(kCommandCompact, compact), 0);
    EXPECT_EQ(run(kCommandDeletedSize, size), 0);
    EXPECT_EQ(size.deletedBytes, 0u);
    EXPECT_EQ(fs::file_size(archive), 129u);

    // 9: set the texts.
    FileCommand texts = command();
    texts.ptSource = "1234";
    texts.etSource = "new";
    EXPECT_EQ(run(kCommandSetTexts, texts), 0);
    EXPECT_EQ(run(kCommandList, list), 0);
    EXPECT_EQ(list.list.find("<PT></PT>"), std::string::npos) << list.list;
}

TEST_F(DoFilesTest, OtherTypesAreRefusedUntouched) {
    ASSERT_EQ(add(source("a", bytesOf("alpha")), "a"), 0);
    const auto before = readBytes(archive);
    for (int type : {0, 3, 7, 12, -1, 100}) {
        FileCommand c = command({"a"});
        c.source = source("a", bytesOf("alpha"));
        c.target = dir.path() / "out" / "a";
        EXPECT_EQ(run(type, c), rc::kBadCommand) << type;
    }
    EXPECT_EQ(readBytes(archive), before);
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "a"));
}
