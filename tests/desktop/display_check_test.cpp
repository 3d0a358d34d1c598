// Whether the application can reach a display before Qt is started (Qt aborts without one).

#include <gtest/gtest.h>

#include "desktop/display_check.hpp"

using namespace macsorvel;

// The lambda stands in for opening the display: it notes that it was called and answers with the
// row's xOpens, so no real X server is needed.
TEST(DisplayCheck, OnlyAnX11ChoiceIsProbed) {
    struct Case {
        const char* name;
        // In order: the platform asked for, DISPLAY, the Wayland display, and whether -platform
        // was given.
        DisplayEnvironment env;
        bool xOpens;
        bool probed;
        const char* problem;  // a part of the text, or nullptr for none
    };
    // Empty strings count as unset. A Wayland display normally skips the probe, but an explicit
    // xcb overrides it. Rows that are not probed set xOpens against the expected outcome, so an
    // answer taken from it would show.
    const Case cases[] = {
        {"nothing set", {nullptr, nullptr, nullptr, false}, true, false, "DISPLAY is not set"},
        {"empty DISPLAY", {"", "", "", false}, true, false, "DISPLAY is not set"},
        {"offscreen", {"offscreen", nullptr, nullptr, false}, false, false, nullptr},
        {"wayland session", {nullptr, nullptr, "wayland-0", false}, false, false, nullptr},
        {"-platform given", {nullptr, nullptr, nullptr, true}, false, false, nullptr},
        {"X display there", {nullptr, ":5", nullptr, false}, true, true, nullptr},
        {"X display gone", {nullptr, ":5", nullptr, false}, false, true, "cannot open display :5"},
        {"xcb asked, gone", {"xcb", ":5", "wayland-0", false}, false, true, "cannot open display :5"},
        {"xcb asked, no DISPLAY", {"xcb", nullptr, nullptr, false}, true, false, "DISPLAY is not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool probed = false;
        const auto problem = displayProblem(c.env, [&](const char* display) {
            probed = true;
            EXPECT_STREQ(display, ":5");
            return c.xOpens;
        });
        EXPECT_EQ(probed, c.probed);
        if (c.problem) {
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
        } else {
            // The message is streamed only on failure, so an empty optional is not dereferenced
            // here.
            EXPECT_FALSE(problem) << *problem;
        }
    }
}
