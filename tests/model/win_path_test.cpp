/*
 * Checks path handling for Windows and slash-separated paths, chosen by a flag and not by the
 * host. Appending and deleting work on text alone, while pathComponents and lastPathComponent
 * split it; both styles go through the same functions but differ at their roots. Deleting must
 * also shorten Windows paths each time, so that a walk to the parent can end.
 */
#include "model/win_path.hpp"

#include <gtest/gtest.h>

namespace zem {
namespace {

struct AppendCase {
    const char* path;
    const char* component;
    bool windows;
    const char* expected;
};

TEST(WinPath, AppendsAComponent) {
    // A separator is added just where none is there yet. A path with a single leading backslash
    // gains a second one, so \x with a becomes \\x\a.
    const AppendCase cases[] = {
        {"D:", "a", true, "D:\\a"},
        {"D:\\", "a", true, "D:\\a"},
        {"D:\\x\\", "a", true, "D:\\x\\a"},
        {"\\x", "a", true, "\\\\x\\a"},
        {"\\\\srv\\share", "a", true, "\\\\srv\\share\\a"},
        {"/tmp", "a", false, "/tmp/a"},
        {"/tmp/", "a", false, "/tmp/a"},
        {"/", "a", false, "/a"},
        {"", "a", false, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(stringByAppendingPathComponent(c.path, c.component, c.windows), c.expected);
    }
}

struct DeleteCase {
    const char* path;
    bool windows;
    const char* expected;
};

TEST(WinPath, DeletesTheLastComponent) {
    const DeleteCase cases[] = {
        {"D:\\a\\b", true, "D:\\a"},   {"D:\\a\\", true, "D:\\a"},   {"D:\\a", true, "D:"},
        {"D:", true, ""},              {"\\\\srv\\share", true, "\\\\srv"}, {"\\\\srv", true, "\\"},
        {"\\", true, ""},              {"/tmp/x", false, "/tmp"},    {"/tmp/x/", false, "/tmp"},
        {"/tmp", false, "/"},          {"/", false, "/"},            {"x", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(stringByDeletingLastPathComponent(c.path, c.windows), c.expected);
    }
}

TEST(WinPath, RepeatedParentWalkAlwaysEnds) {
    for (const char* start : {"\\\\srv\\share\\a\\b", "D:\\a\\\\b\\", "\\x\\y", "C:\\Users\\jo\\file.txt"}) {
        SCOPED_TRACE(start);
        std::string p = start;
        int steps = 0;
        while (p.size() >= 2 && steps < 50) {
            const std::string parent = stringByDeletingLastPathComponent(p, true);
            // Each parent must be strictly shorter; a root that returned itself would keep such a
            // loop running.
            ASSERT_LT(parent.size(), p.size());
            p = parent;
            ++steps;
        }
        EXPECT_LT(steps, 50);
    }
}

TEST(WinPath, ComponentsAndLastComponent) {
    // Repeated and trailing separators give no empty components, and the two leading backslashes
    // of a network path count as one component.
    EXPECT_EQ(pathComponents("D:\\a\\\\b\\", true), (std::vector<std::string>{"D:", "a", "b"}));
    EXPECT_EQ(pathComponents("\\\\srv\\s", true), (std::vector<std::string>{"\\", "srv", "s"}));
    EXPECT_EQ(pathComponents("/tmp//x", false), (std::vector<std::string>{"/", "tmp", "x"}));
    EXPECT_EQ(lastPathComponent("D:\\", true), "D:");
    EXPECT_EQ(lastPathComponent("D:\\a\\b.txt", true), "b.txt");
    // A lone backslash has no last component, but a lone slash below is its own.
    EXPECT_EQ(lastPathComponent("\\", true), std::nullopt);
    EXPECT_EQ(lastPathComponent("", true), std::nullopt);
    EXPECT_EQ(lastPathComponent("/tmp/x/", false), "x");
    EXPECT_EQ(lastPathComponent("/", false), "/");
    EXPECT_EQ(pathWithWindowsStyle("a/b/c"), "a\\b\\c");
}

TEST(WinPath, RootPaths) {
    EXPECT_TRUE(isWindowsStyleRootPath("D:"));
    EXPECT_TRUE(isWindowsStyleRootPath("D:\\"));
    EXPECT_FALSE(isWindowsStyleRootPath("D:\\Users"));
    EXPECT_FALSE(isWindowsStyleRootPath(""));
}

}  // namespace
}  // namespace zem
