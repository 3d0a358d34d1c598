// The misc-info exchange between two cores: the peer's file fetched, parsed and kept, then the
// wallpaper it names, each in a session of its own.

#include <gtest/gtest.h>

#include "daemon/misc/misc_info_exchange.hpp"
#include "transfer_fixture.hpp"

namespace zem::test {
namespace {

TEST_F(TwoTransferCores, TheExchangeFetchesThePeersFileThenItsWallpaperInSessionsOfTheirOwn) {
    // The right computer's file names a wallpaper of its own.
    const fs::path wallpaper = b->files() / "w.jpg";
    writeFile(wallpaper, patternBytes(3000, 1));
    QorMiscInfo theirs;
    theirs.setRemoteComputerName("right");
    theirs.setWallpaperPath(wallpaper.string());
    const fs::path file = b->files() / "WLMiscInfoFile.xml";
    ASSERT_TRUE(writeMiscInfo(&theirs, file.string()));

    // The left side listens for the wallpaper only: nobody is told of the information itself.
    LogLines log;
    std::mutex m;
    std::optional<std::string> copied;
    MiscInfoExchangeOptions options;
    options.tempFolder = a->computer->top / "tmp";
    options.didUpdateRemoteWallpaper = [&](const std::string& path) {
        std::lock_guard lock(m);
        copied = path;
    };
    auto owned = std::make_unique<MiscInfoExchange>(a->core(), std::make_unique<ZEMTransferService>(), options);
    MiscInfoExchange& exchange = *owned;
    a->core().setTransferService(std::move(owned));
    EXPECT_FALSE(exchange.isMiscInfoSession(std::nullopt));
    EXPECT_FALSE(exchange.miscInfoSessionID());

    exchange.setMiscInfoFilePath(file.string());
    ASSERT_TRUE(pollFor([&] {
        std::lock_guard lock(m);
        return copied.has_value();
    }));
    EXPECT_EQ(*copied, (options.tempFolder / kMiscInfoFromRemoteFolder / "w.jpg").string());
    EXPECT_EQ(readFile(*copied), readFile(wallpaper));
    ASSERT_TRUE(exchange.remoteMiscInfo());
    EXPECT_EQ(exchange.remoteMiscInfo()->remoteComputerName(), "right");
    EXPECT_EQ(log.count("dirHandleDelegate is nil"), 1u);

    const auto misc = exchange.miscInfoSessionID(), paper = exchange.wallpaperSessionID();
    ASSERT_TRUE(misc && paper);
    EXPECT_NE(*misc, *paper);
    EXPECT_TRUE(exchange.isMiscInfoSession(misc));
    EXPECT_FALSE(exchange.isMiscInfoSession(paper));
    EXPECT_TRUE(exchange.isWallpaperSession(paper));
    EXPECT_FALSE(exchange.isWallpaperSession(std::nullopt));

    // Parsing again reads the same local copy.
    EXPECT_EQ(exchange.parseMiscInfo(), exchange.remoteMiscInfo());
}

}  // namespace
}  // namespace zem::test
