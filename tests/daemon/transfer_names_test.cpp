// Names between two cores: names travel composed (NFC), so twins that differ only in
// composition meet at one destination, a peer's decomposed name must still be found, and a
// name that is not UTF-8 cannot travel at all.

#include "transfer_fixture.hpp"

namespace zem::test {
namespace {

// Both spellings read as the same word, but one uses U+00E9 and the other a plain e followed by
// U+0301, 8 bytes against 10. The source folder must sit on a filesystem that keeps the two byte
// strings apart; one that folds them would leave a single file and nothing to collide.
TEST_F(TwoTransferCores, TwinsThatDifferOnlyInCompositionArriveOnceAndTheOtherFailsAlone) {
    const std::string composed = "r\u00e9sum\u00e9", decomposed = "re\u0301sume\u0301";
    const fs::path src = a->files() / "twins";
    writeFile(src / composed, patternBytes(100, 1));
    writeFile(src / decomposed, patternBytes(200, 2));
    // An unrelated third file, listed after the twins, shows that the collision does not stop the
    // rest of the upload.
    writeFile(src / "other", patternBytes(300, 3));
    const fs::path dest = b->files() / "dest";
    // The order matters: the composed twin goes first, so it is the one expected to hold the name
    // at the destination.
    ASSERT_TRUE(a->uploadAndWait({(src / composed).string(), (src / decomposed).string(), (src / "other").string()},
                                 dest.string()));
    const auto errors = a->recorder->get(a->recorder->uploadErrors);
    // 183 is the code for a name that already exists, and here it is reported for one file only.
    EXPECT_EQ(errorCodes(errors), (std::vector<int64_t>{183}));
    ASSERT_EQ(errors.size(), 1u);
    // The search is for the decomposed bytes, so the error has to keep the local spelling and not
    // the composed one that travels.
    EXPECT_NE(plat::plist::toXml(plat::plist::Value(errors[0].userInfo)).find(decomposed), std::string::npos)
        << "the error names the item left out";
    // The twins differ in length and pattern, 100 bytes against 200, so an overwrite by the second
    // would show here.
    EXPECT_EQ(readFile(dest / composed), readFile(src / composed)) << "the first keeps the name, not overwritten";
    EXPECT_EQ(readFile(dest / "other"), readFile(src / "other"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 2);
}

TEST_F(TwoTransferCores, AFileThePeerStoresDecomposedIsDownloadedRenamedAndDeleted) {
    const std::string composed = "caf\u00e9", decomposed = "cafe\u0301";
    const fs::path folder = b->files() / ("d" + decomposed);  // a folder on the way, too
    writeFile(folder / decomposed, patternBytes(1000, 4));
    writeFile(folder / "after", patternBytes(10, 5));
    // No entry with these exact bytes exists on the peer's disk; both the folder and the file have
    // to be matched to their decomposed forms.
    const fs::path asListed = b->files() / ("d" + composed) / composed;

    RemoteItemRef item = a->remoteItem(asListed);
    ASSERT_TRUE(item) << "listed under its composed name";
    const fs::path dest = a->files() / "dest";
    ASSERT_TRUE(a->downloadAndWait({item, a->remoteItem(asListed.parent_path() / "after")}, dest.string()));
    EXPECT_TRUE(a->recorder->get(a->recorder->downloadErrors).empty());
    // The local copy takes the composed name, although the peer's file keeps its own.
    EXPECT_EQ(readFile(dest / composed), readFile(folder / decomposed));
    EXPECT_EQ(readFile(dest / "after"), readFile(folder / "after")) << "the rest of the command is served";

    EXPECT_EQ(a->core().renameRemotePath(asListed.string(), "renamed"), std::nullopt);
    // Looked up through the decomposed folder: the rename must happen in the existing folder, not
    // in a new one with the composed name.
    EXPECT_TRUE(fs::exists(folder / "renamed"));
    EXPECT_FALSE(fs::exists(folder / decomposed));
    // The rename used up the file, so it is written again to give the delete a decomposed name to
    // find.
    writeFile(folder / decomposed, patternBytes(10, 6));
    EXPECT_EQ(a->core().removeRemoteFileAtPath(asListed.string()), std::nullopt);
    EXPECT_FALSE(fs::exists(folder / decomposed));
}

TEST_F(TwoTransferCores, ANameThatIsNotUtf8IsRefusedAloneAndItsSiblingsArrive) {
    const fs::path src = a->files() / "mixed";
    // The byte 0xFF never occurs in valid UTF-8. The space after it also ends the hex escape.
    const std::string bad = "bad\xff name";
    writeFile(src / bad, patternBytes(10, 7));
    writeFile(src / "good", patternBytes(20, 8));
    writeFile(src / "sub" / "inner", patternBytes(30, 9));
    const fs::path dest = b->files() / "dest";
    // Only the parent folder is named, so the bad name is met while its contents are gathered.
    ASSERT_TRUE(a->uploadAndWait({src.string()}, dest.string()));
    const auto errors = a->recorder->get(a->recorder->uploadErrors);
    EXPECT_EQ(errorCodes(errors), (std::vector<int64_t>{123}));
    ASSERT_EQ(errors.size(), 1u);
    // The expected text holds a literal backslash, x and FF in place of the raw byte.
    EXPECT_NE(plat::plist::toXml(plat::plist::Value(errors[0].userInfo)).find("bad\\xFF name"), std::string::npos)
        << "the error names it in a readable form";
    EXPECT_EQ(readFile(dest / "mixed" / "good"), readFile(src / "good"));
    EXPECT_EQ(readFile(dest / "mixed" / "sub" / "inner"), readFile(src / "sub" / "inner"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dest / "mixed"), fs::directory_iterator()), 2);
}

// The other direction: the serving side cannot send such a name, so it says that it left
// it out, and which it is; neither the listing nor the download of its folder looks whole.
TEST_F(TwoTransferCores, APeerFolderHoldingANameThatIsNotUtf8IsListedAndCopiedAsIncomplete) {
    const fs::path src = b->files() / "odd";
    writeFile(src / "odd\xffx.txt", patternBytes(10, 1));
    writeFile(src / "one", patternBytes(20, 2));
    writeFile(src / "two", patternBytes(30, 3));
    // Shared by the listing and the download checks below, which put different text in front of
    // it.
    const std::string named = "1 entry was left out; the name that cannot be sent is odd\\xFFx.txt";

    RemoteListing listing = a->core().fetchRemoteDirectoryContentsAtPathSync(src.string());
    ASSERT_TRUE(listing.items);
    // Three files were written: two are listed and the third appears only in the count.
    EXPECT_EQ(listing.items->size(), 2u);
    EXPECT_EQ(listing.leftOut, 1u);
    EXPECT_EQ(listingOutcomeMessage(src.string(), listing), src.string() + ":" + named)
        << "the browser shows this as it shows a cut listing";

    const fs::path dest = a->files() / "dest";
    // A missing result becomes an empty list, so the size check fails cleanly instead of reading
    // an empty optional.
    const auto errors = a->downloadErrors(src, dest).value_or(std::vector<FoldedError>{});
    ASSERT_EQ(errors.size(), 1u) << "the copy does not look whole";
    EXPECT_EQ(errors[0].code, 234);
    EXPECT_EQ(errors[0].userInfo.at(kErrorDescriptionKey), plat::plist::Value(src.string() + ": incomplete, " + named));
    EXPECT_EQ(readFile(dest / "odd" / "one"), readFile(src / "one"));
    EXPECT_EQ(readFile(dest / "odd" / "two"), readFile(src / "two"));
    // Nothing is created locally in place of the entry left out.
    EXPECT_EQ(std::distance(fs::directory_iterator(dest / "odd"), fs::directory_iterator()), 2);
}

TEST_F(TwoTransferCores, AServedDownloadNamingAMissingFileEndsAtOnceWithItsError) {
    const fs::path src = b->files() / "src";
    writeFile(src / "there", patternBytes(10, 10));
    RemoteItemRef present = a->remoteItem(src / "there");
    ASSERT_TRUE(present);
    // Copied from an item the peer really listed, then pointed at a path that does not exist, so
    // the request goes out for a file the peer cannot find.
    auto missing = std::make_shared<ZEMRemoteFileWrapper>(*present);
    missing->setFullPath((src / "gone").string());
    missing->setFilenameLocally("gone");
    const fs::path dest = a->files() / "dest";
    const auto start = std::chrono::steady_clock::now();
    // True although the file fails: the failure is read from the recorder.
    ASSERT_TRUE(a->downloadAndWait({missing}, dest.string()));
    const auto codes = errorCodes(a->recorder->get(a->recorder->downloadErrors));
    ASSERT_EQ(codes.size(), 1u);
    // The exact code is left open; it only must not be the one for a silent peer.
    EXPECT_NE(codes[0], kPeerTimeoutCode) << "answered by the peer, not given up on";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(fs::exists(dest / "gone"));
}

}  // namespace
}  // namespace zem::test
