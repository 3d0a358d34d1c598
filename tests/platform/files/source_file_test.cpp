/*
 * Checks how SourceFile treats a file that changes while it is open, and what it refuses to open.
 * open() takes the size, readAt() is held to that size, and checkUnchanged() compares the file as
 * it is now with what was opened.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "../test_dir.hpp"
#include "files_test_util.hpp"
#include "platform/files/source_file.hpp"

using namespace plat::files;
namespace fs = std::filesystem;

TEST(SourceFile, ReadsExactlyWhatWasThereAtOpen) {
    TestDir dir;
    const auto path = dir.path() / "src";
    writeText(path, "0123456789");
    auto file = SourceFile::open(path);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->size(), 10u);
    char buf[4] = {};
    ASSERT_TRUE(file->readAt(6, buf, 4));
    EXPECT_EQ(std::string(buf, 4), "6789");
    // 8 + 4 = 12 exceeds 10, and the read fails as a whole instead of giving the 2 bytes that
    // exist.
    EXPECT_EQ(file->readAt(8, buf, 4).error().code, 6);  // past the size taken at open
    EXPECT_TRUE(file->checkUnchanged());

    writeText(path, "0123456789AB");  // grew
    EXPECT_EQ(file->checkUnchanged().error().code, 6);
    ASSERT_EQ(::truncate(path.c_str(), 5), 0);  // shrank under the reader
    // 4 + 4 = 8 is within the 10 taken at open, so the failure has to come from the file now
    // ending at 5.
    EXPECT_EQ(file->readAt(4, buf, 4).error().code, 6);
}

TEST(SourceFile, RefusesWhatIsNotARegularFile) {
    TestDir dir;
    writeText(dir.path() / "real", "x");
    // The link leads to a regular file, so the refusal is about the link itself.
    fs::create_symlink(dir.path() / "real", dir.path() / "link");
    fs::create_directory(dir.path() / "folder");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);  // must not hang waiting for a writer

    const std::vector<std::pair<fs::path, int>> cases = {
        {dir.path() / "link", 6},   {dir.path() / "folder", 6},       {dir.path() / "fifo", 6},
        {dir.path() / "missing", 2}, {dir.path() / "no" / "file", 3},
    };
    for (const auto& [path, code] : cases) {
        auto file = SourceFile::open(path);
        ASSERT_FALSE(file) << path;
        EXPECT_EQ(file.error().code, code) << path;
    }
}
