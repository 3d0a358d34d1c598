// The texts a file list is offered with on the X clipboard. (The offer itself, read by xclip
// and pasted, is the system test paste_remote_files.sh.)

#include <gtest/gtest.h>

#include "platform/input/x11_file_clipboard.hpp"

namespace plat::input {
namespace {

TEST(FileClipboardTexts, UrisEncodeEveryByteButTheUnreservedOnes) {
    struct Case {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/home/a/.SRVClipboardFileOfPaste", "file:///home/a/.SRVClipboardFileOfPaste"},
        {"/tmp/My Files/a~b_c-d.txt", "file:///tmp/My%20Files/a~b_c-d.txt"},
        {"/tmp/100%/#?&=+", "file:///tmp/100%25/%23%3F%26%3D%2B"},
        {"/tmp/\xC3\xA9t\xC3\xA9", "file:///tmp/%C3%A9t%C3%A9"},
        {"/tmp/line\nbreak", "file:///tmp/line%0Abreak"},
    };
    for (const auto& c : cases) EXPECT_EQ(fileUri(c.path), c.uri) << c.path;
}

TEST(FileClipboardTexts, ListsAsFileManagersOfferThem) {
    const std::vector<std::string> uris{"file:///a", "file:///b%20c"};
    EXPECT_EQ(uriListText(uris), "file:///a\r\nfile:///b%20c\r\n");
    EXPECT_EQ(gnomeCopiedFilesText(uris), "copy\nfile:///a\nfile:///b%20c");
}

}  // namespace
}  // namespace plat::input
