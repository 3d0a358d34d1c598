// The cable pulled and plugged in again at either end: both cores carry on without a restart,
// as after the first plug-in.

#include "transfer_fixture.hpp"

namespace zem::test {
namespace {

// Pulls the cable at one end and then at the other, and after each replug takes the cores through
// login, listing, download and upload. The loop waits for the loss to be noticed before plugging
// in again; otherwise the old connection could satisfy the waits that follow. File f goes from b
// to a and back to b, and both copies are compared with the source.
TEST_F(TwoTransferCores, AfterAReplugAtEitherEndTheCoresLogInAgainListAndCopy) {
    for (const int end : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "replugged end " << end);
        TransferSide& replugged = end == 0 ? *a : *b;
        cable->unplug(end);
        ASSERT_TRUE(replugged.computer->recorder->waitFor([&] { return !replugged.core().isConnected(); }));
        ASSERT_TRUE(a->computer->recorder->waitFor([&] { return !a->core().didLoginToRemote(); }));
        cable->plug(end);
        ASSERT_TRUE(a->computer->waitConnected());
        ASSERT_TRUE(b->computer->waitConnected());
        login(*a, *b);
        login(*b, *a);

        // The end number in the folder names keeps the second round off the first round's files,
        // so the listing holds exactly one item.
        const fs::path src = b->files() / ("src" + std::to_string(end));
        writeFile(src / "f", patternBytes(1000, uint32_t(end)));
        RemoteListing listing = a->core().fetchRemoteDirectoryContentsAtPathSync(src.string());
        ASSERT_TRUE(listing.items);
        EXPECT_EQ(listing.items->size(), 1u);
        const fs::path dest = a->files() / ("dest" + std::to_string(end));
        ASSERT_TRUE(a->downloadAndWait({a->remoteItem(src / "f")}, dest.string()));
        EXPECT_EQ(readFile(dest / "f"), readFile(src / "f"));
        ASSERT_TRUE(a->uploadAndWait({(dest / "f").string()}, (b->files() / ("back" + std::to_string(end))).string()));
        EXPECT_EQ(readFile(b->files() / ("back" + std::to_string(end)) / "f"), readFile(src / "f"));
    }
    // Checked after both rounds, so an error recorded in either one fails the test.
    EXPECT_TRUE(a->recorder->get(a->recorder->uploadErrors).empty());
    EXPECT_TRUE(a->recorder->get(a->recorder->downloadErrors).empty());
}

}  // namespace
}  // namespace zem::test
