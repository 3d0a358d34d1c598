// A file larger than 4 GiB travels both ways. Slow (minutes on a loaded machine, 8 GiB of
// disk): it runs only when LINKDESK_SLOW_TESTS is set, which the benchmark run does and CI
// does not.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "transfer_fixture.hpp"

namespace zem::test {
namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kSize = 4 * kGiB + 4097;
// Marks at the places a 32-bit offset would get wrong.
constexpr uint64_t kMarks[] = {0, 4 * kGiB - 1, 4 * kGiB, 4 * kGiB + 4096};

void makeSparse(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(kSize)), 0);
    for (uint64_t at : kMarks) {
        const uint8_t mark = uint8_t(at % 251 + 1);
        ASSERT_EQ(::pwrite(fd, &mark, 1, off_t(at)), 1);
    }
    ::close(fd);
}

bool sameContent(const fs::path& x, const fs::path& y) {
    std::ifstream a(x, std::ios::binary), b(y, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (a && b) {
        a.read(p.data(), std::streamsize(p.size()));
        b.read(q.data(), std::streamsize(q.size()));
        if (a.gcount() != b.gcount() || std::memcmp(p.data(), q.data(), size_t(a.gcount())) != 0) return false;
    }
    return a.eof() && b.eof();
}

TEST_F(TwoTransferCores, SlowAFileOverFourGiBTravelsBothWays) {
    if (!std::getenv("LINKDESK_SLOW_TESTS")) GTEST_SKIP() << "set LINKDESK_SLOW_TESTS to run";
    const fs::path source = a->files() / "huge";
    makeSparse(source);
    // Longer than the fixture's usual bound: wait for the run itself.
    a->transfers->uploadFiles({source.string()}, (b->files() / "up").string());
    ASSERT_TRUE(a->transfers->waitUntilIdle(std::chrono::minutes(20)));
    EXPECT_TRUE(a->recorder->get(a->recorder->uploadErrors).empty());
    const fs::path there = b->files() / "up" / "huge";
    ASSERT_EQ(fs::file_size(there), kSize);
    EXPECT_TRUE(sameContent(source, there));

    RemoteItemRef item = a->remoteItem(there);
    ASSERT_TRUE(item);
    fs::create_directories(a->files() / "down");
    a->transfers->downloadPaths({item}, (a->files() / "down").string());
    ASSERT_TRUE(a->transfers->waitUntilIdle(std::chrono::minutes(20)));
    EXPECT_TRUE(a->recorder->get(a->recorder->downloadErrors).empty());
    ASSERT_EQ(fs::file_size(a->files() / "down" / "huge"), kSize);
    EXPECT_TRUE(sameContent(source, a->files() / "down" / "huge"));
}

}  // namespace
}  // namespace zem::test
