// The line that ends a failed copy of linkdesk-ctl counts what arrived against what the copy
// knew of: it never reads as complete when a download did not reach every folder, and it
// counts the files of a folder that could not be made as not arrived.

#include <gtest/gtest.h>

#include "service/ctl/copy_client.hpp"

namespace linkdesk_ctl {
namespace {

struct Case {
    const char* what;
    CopyCount count;
    const char* line;
};

TEST(CopySummary, CountsWhatArrivedAgainstWhatTheCopyKnewOf) {
    const Case cases[] = {
        {"a download that reached every folder", {false, 354, 421}, "354 of 421 files arrived, the other 67 did not"},
        {"every file arrived", {false, 8, 8}, "8 of 8 files arrived"},
        {"cut before it listed every folder", {false, 70, 70, 0, 0, 12},
         "70 files arrived; the rest of the request was not reached"},
        {"cut with files of the last session missing", {false, 354, 421, 0, 0, 3},
         "354 of the 421 files reached arrived, the other 67 did not; the rest of the request was not reached"},
        {"refused for space: its files counted, folders after it not reached", {false, 280, 280, 0, 100, 5},
         "280 of the 380 files reached arrived, the other 100 did not; the rest of the request was not reached"},
        {"a folder that could not be made here", {false, 390, 390, 0, 10, 0}, "390 of 400 files arrived, the other 10 did not"},
        {"nothing taken by the other computer yet", {false, 0, std::nullopt, 0, 0, 4},
         "0 files arrived; the rest of the request was not reached"},
        {"an upload knows its whole tree", {true, 4, 5}, "4 of 5 files arrived on the other computer, the other 1 did not"},
        {"an upload cut before confirmations", {true, 10, 30, 4},
         "10 of 30 files confirmed on the other computer, the other 20 not confirmed (up to 4 of them may be there)"},
        {"no total", {false, 1, std::nullopt}, "1 file arrived, the others did not"},
    };
    for (const auto& c : cases) EXPECT_EQ(arrivalsText(c.count), c.line) << c.what;
}

}  // namespace
}  // namespace linkdesk_ctl
