// A cancel that arrives while a file's blocks are being written. The engine looks for the
// cancel marker before each block; to place the marker exactly between two blocks this
// program wraps pwrite (the engine's only way of writing the archive) and writes the marker
// right after the first block record has gone out. It is a program of its own so that the
// wrapper touches no other test.
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

#include "archive/library/file_util.hpp"
#include "tree_test_support.hpp"

namespace {
std::function<void(size_t)> g_afterWrite;
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    using Fn = ssize_t (*)(int, const void*, size_t, off_t);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pwrite"));
    const ssize_t r = real(fd, buf, n, offset);
    if (r > 0 && g_afterWrite) g_afterWrite(static_cast<size_t>(r));
    return r;
}

namespace packvault::testing {
namespace {

TEST(TreeCancel, DuringTheBlocksOfAFile) {
    for (const auto& [compress, threads] : {std::pair{false, 1u}, {true, 1u}, {false, 4u}, {true, 4u}}) {
        SCOPED_TRACE(std::to_string(compress) + " " + std::to_string(threads));
        TreeSandbox box(nullptr, threads);
        const fs::path source = box.path("src/Docs");
        writeFile(source / "small.txt", "first");
        std::string big(3u << 20, '\0');
        uint32_t seed = 99;
        for (auto& c : big) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
        ASSERT_EQ(box.add(box.addParams(source, compress, false)), 1);
        writeFile(source / "big.bin", big);

        int blocksSeen = 0;
        g_afterWrite = [&](size_t n) {
            if (n >= 1000000 && ++blocksSeen == 1)  // the first block record of big.bin
                CFileUtil::WriteTextFile(box.context->CancelMarkerPath(), "NN");
        };
        std::string error;
        EXPECT_EQ(box.add(box.addParams(source, compress, true), &error), 0);
        g_afterWrite = nullptr;
        EXPECT_EQ(error, "UsrPressCancel");
        EXPECT_EQ(blocksSeen, 1);  // no block after the cancel
        EXPECT_FALSE(fs::exists(box.context->CancelMarkerPath()));

        // The archive holds what it held before; the list knows nothing of the big file.
        bool exists = true;
        ASSERT_EQ(box.context->engine().checkFileExisted(box.store(), TreeContext::ScrambleEntryName("\\Docs\\big.bin"),
                                                         exists),
                  0);
        EXPECT_FALSE(exists);
        EXPECT_EQ(box.context->ListDocument().FindChildByAttribute("D1", "ON", "big.bin"), "");
        fs::remove(source / "big.bin");
        ASSERT_EQ(box.extract(box.extractParams(box.path("out"), "Docs")), 1);
        EXPECT_EQ(snapshot(box.path("out/Docs")), snapshot(source));
    }
}

}  // namespace
}  // namespace packvault::testing
