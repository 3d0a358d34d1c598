// What a client of the daemon makes of its answers: the text of a folded transfer error and
// a listing result as the delegate received it.

#include <gtest/gtest.h>

#include "service/file_manager_client.hpp"

namespace zem::service {
namespace {

// Checks how a client turns the daemon's answers into something to show: errorText makes one line
// out of a folded error, and listingFromCallback makes a result or an error out of a listing
// callback. This helper builds the dictionary errorText reads, and leaves the path key out
// altogether when the path is empty.
plat::plist::Dict details(const std::string& text, const std::string& path = {}) {
    plat::plist::Dict d;
    d[kLocalizedDescriptionKey] = text;
    if (!path.empty()) d[kErrorFilePathKey] = path;
    return d;
}

TEST(ClientResults, ErrorTextNamesEveryItemAndItsReason) {
    FoldedError one{kUploadErrorDomain, 63, details("The item could not be read: File name too long", "/t/deep/x")};
    FoldedError several{kUploadErrorDomain, kSeveralFilesErrorCode, {}};
    // An error for several files carries no description of its own. Each entry is a nested
    // dictionary with its own text and path, and the expected line joins them with "; ", entry 7
    // before entry 9.
    several.userInfo["7"] = plat::plist::Value(details("The folder could not be read: Permission denied", "/t/locked"));
    several.userInfo["9"] = plat::plist::Value(details("Only files, folders and links can be copied", "/t/fifo"));
    // The description already starts with the path, so errorText must not put it in front a second
    // time.
    FoldedError pathInText{kDownloadErrorDomain, 234, details("/p/big: incomplete, 3 entries were left out", "/p/big")};
    FoldedError bare{kUploadErrorDomain, 5, {}};
    const struct {
        FoldedError error;
        std::string text;
    } cases[] = {
        {one, "/t/deep/x: The item could not be read: File name too long"},
        {several, "/t/locked: The folder could not be read: Permission denied; "
                  "/t/fifo: Only files, folders and links can be copied"},
        {pathInText, "/p/big: incomplete, 3 entries were left out"},
        {FoldedError{kRemoteOperationErrorDomain, 2, details("Device disconnected")}, "Device disconnected"},
        // Without a description: the registry's text for the code, else the system's, and the
        // bare number only for a code neither knows.
        {bare, "Access is denied."},
        {FoldedError{kRemoteOperationErrorDomain, 3, {}}, "The specified path is not exist."},
        {FoldedError{kRemoteOperationErrorDomain, 123, {}}, "The filename, directory name, or volume label syntax is incorrect."},
        {FoldedError{kRemoteOperationErrorDomain, 99999, {}}, "RemoteOperationError error 99999"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the printed texts tell which row
    // failed.
    for (const auto& c : cases) EXPECT_EQ(errorText(c.error), c.text);
}

TEST(ClientResults, AListingWithItemsAndAMessageIsIncompleteNotFailed) {
    std::vector<ZEMRemoteFileWrapper> items{ZEMRemoteFileWrapper::fromPath("/p/a", false, false)};
    // Items without a message make a complete listing, with incomplete left empty.
    auto whole = listingFromCallback(items, 10, std::nullopt);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->items.size(), 1u);
    EXPECT_EQ(whole->incomplete, std::nullopt);

    // The same items with a message still succeed, and the message is kept unchanged in
    // incomplete, so the caller can show both.
    auto cut = listingFromCallback(items, 10, "/p:3 entries were left out");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->items.size(), 1u);
    EXPECT_EQ(cut->incomplete, "/p:3 entries were left out");

    // Here the message comes with no items, so the result is an error that carries the same text.
    auto failed = listingFromCallback({}, 0, "/p:Query remote directory failed");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "/p:Query remote directory failed");
}

}  // namespace
}  // namespace zem::service
