/*
 * Tests small file and logging helpers of the platform core: private directories, atomic file
 * replacement, the mapping from errno to Windows error numbers, and the replaceable log sink. The
 * file tests work on real directories and check modes and contents on disk. Helpers that can fail
 * return a result holding either a value or an error code, and the tests read both sides.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/atomic_file.hpp"
#include "platform/core/log.hpp"
#include "platform/core/temp_dir.hpp"
#include "platform/core/win_error.hpp"
#include "support/scoped_env.hpp"
#include "test_dir.hpp"
#include "support/desktop_rights.hpp"

TEST(PrivateTempDir, CreatedPrivateAndReusable) {
    TestDir dir;
    const auto target = dir.path() / "priv";
    auto first = plat::ensurePrivateDir(target);
    ASSERT_TRUE(first) << first.error().message;
    struct stat st {};
    // lstat looks at the entry itself, so a link put there instead of a directory would not pass
    // for one.
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(plat::ensurePrivateDir(target));
    ::chmod(target.c_str(), 0755);  // widened by someone: narrowed again
    ASSERT_TRUE(plat::ensurePrivateDir(target));
    ::lstat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PrivateTempDir, SymbolicLinkOrFileInItsPlaceIsRefused) {
    TestDir dir;
    const auto elsewhere = dir.path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    // The link leads to a real directory, so following it would succeed; ELOOP shows that it was
    // not followed.
    std::filesystem::create_directory_symlink(elsewhere, dir.path() / "link");
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_EQ(plat::ensurePrivateDir(dir.path() / "link").error().code, ELOOP);
    EXPECT_EQ(plat::ensurePrivateDir(dir.path() / "file").error().code, ENOTDIR);
}

TEST(PrivateTempDir, UsesRuntimeDirWhenSet) {
    TestDir dir;
    // The lambda limits the changed environment to this one call, so the checks below run without
    // it.
    auto p = [&] {
        ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
        return plat::privateTempDir("linkdesk");
    }();
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, dir.path() / "linkdesk");
}

TEST(AtomicFile, ReplacesWholeOrLeavesOldContent) {
    // The failing write further down depends on permission bits being enforced, which does not
    // hold for a process with rights to bypass them.
    if (linkdesk::testing::ranWithDesktopRights()) return;
    TestDir dir;
    const auto file = dir.path() / "f.txt";
    ASSERT_TRUE(plat::writeFileAtomic(file, "first", 0600));
    ASSERT_TRUE(plat::writeFileAtomic(file, "second"));
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "second");

    // A folder that cannot be written keeps the old file and leaves no temporary behind.
    ::chmod(dir.path().c_str(), 0500);
    // Mode 0500 allows listing but not creating entries, so no temporary can be made beside the
    // file. Mode 0700 is restored afterwards so that the directory can be cleaned up.
    EXPECT_FALSE(plat::writeFileAtomic(file, "third"));
    ::chmod(dir.path().c_str(), 0700);
    size_t files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    // Just f.txt: neither the two good writes nor the failed one left a temporary.
    EXPECT_EQ(files, 1u);
}

TEST(WindowsError, ErrnoMapping) {
    // Several errno values may share one number, such as ENOSPC and EDQUOT with 112. EIO and
    // EISDIR have no mapping and come back unchanged.
    const std::vector<std::pair<int, int>> cases = {
        {EACCES, 5}, {EPERM, 5}, {EROFS, 5}, {ENOSPC, 112}, {EDQUOT, 112}, {EEXIST, 183},
        {ENOMEDIUM, 15}, {ENOENT, 2}, {ENOTDIR, 3}, {EIO, EIO}, {EISDIR, EISDIR},
    };
    for (auto [err, expected] : cases) EXPECT_EQ(plat::windowsErrorFromErrno(err), expected) << err;
}

TEST(Log, SinkCapturesFormattedLines) {
    std::vector<std::string> lines;
    auto previous = plat::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
    plat::logf("Open device %d/%d", 1, 2);
    plat::log("plain");
    // The old sink goes back before the check because the lambda refers to the local vector, which
    // dies with this test.
    plat::setLogSink(std::move(previous));
    EXPECT_EQ(lines, (std::vector<std::string>{"Open device 1/2", "plain"}));
}
