/*
 * Checks the gates that paths and names from the peer must pass before use. The first two tests
 * work on text alone: form, length and encoding. The last builds a root folder with links leading
 * out of it and checks that a path, or a folder opened by relative name, stays beneath that root.
 * A refusal on form gives kInvalidName, while one on location or a link gives 5.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../test_dir.hpp"
#include "files_test_util.hpp"
#include "platform/files/peer_error.hpp"
#include "platform/files/peer_path.hpp"

using namespace plat::files;

namespace {
// Makes a path of exactly the given length from blocks of a slash and 200 letters. For 202 bytes
// the cut leaves a slash at the end, which becomes "n", so the longest component is 201 and only
// the total length is put to the test. The length must be at least 2, or the leading slash itself
// is lost.
std::string longPath(size_t bytes) {
    std::string p;
    while (p.size() < bytes) p += "/" + std::string(200, 'n');
    p.resize(bytes);
    if (p.back() == '/') p.back() = 'n';  // no trailing slash: keep the length exact
    return p;
}
}  // namespace

TEST(PeerPathGate, GoodAndHostilePaths) {
    struct Case {
        std::string raw;
        bool ok;
        std::string normalised;
    };
    const std::string name255(255, 'x');
    // One trailing slash is dropped, but two are refused. Strings holding a zero byte are built
    // with an explicit length; without it "/a\0b" would shrink to the valid "/a". The bytes c0 af
    // are an overlong UTF-8 form of a slash, and ff cannot occur in UTF-8.
    const std::vector<Case> cases = {
        {"/", true, "/"},
        {"/a", true, "/a"},
        {"/a/b/", true, "/a/b"},
        {"/home/~user/x~", true, "/home/~user/x~"},  // "~" inside a name is just a character
        {"/caf\xc3\xa9/x y", true, "/caf\xc3\xa9/x y"},
        {"/" + name255, true, "/" + name255},
        {"/..a/b..", true, "/..a/b.."},
        {longPath(kMaxPeerPathBytes), true, longPath(kMaxPeerPathBytes)},
        {"", false, ""},
        {"relative", false, ""},
        {"a/b", false, ""},
        {"~/x", false, ""},
        {"~", false, ""},
        {"/a/../b", false, ""},
        {"/a/./b", false, ""},
        {"/..", false, ""},
        {"/a/.", false, ""},
        {"/a//b", false, ""},
        {"//", false, ""},
        {"//a", false, ""},
        {"/a/b//", false, ""},
        {std::string("/a\0b", 4), false, ""},
        {std::string("/a\0", 3), false, ""},
        {longPath(kMaxPeerPathBytes + 1), false, ""},
        {longPath(kMaxPeerPathBytes + 2), false, ""},
        {"/" + name255 + "x", false, ""},
        {"/bad\xff", false, ""},
        {"/over\xc0\xaflong", false, ""},
    };
    for (const auto& c : cases) {
        auto gated = gatePeerPath(c.raw);
        // An ASSERT, because the lines below read the value or the error according to c.ok.
        ASSERT_EQ(gated.ok(), c.ok) << "[" << c.raw << "] size " << c.raw.size();
        if (c.ok) EXPECT_EQ(*gated, c.normalised);
        else EXPECT_EQ(gated.error().code, peererr::kInvalidName) << c.raw;
    }
}

TEST(PeerPathGate, Names) {
    // The length limit is 255 bytes. The bytes ed a0 80 encode a surrogate, which UTF-8 does not
    // allow.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.txt", true}, {".hidden", true}, {std::string(255, 'n'), true},
        {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"/", false},
        {std::string("a\0b", 3), false}, {std::string(256, 'n'), false}, {"\xed\xa0\x80", false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(gatePeerName(name).ok(), ok) << name;
}

TEST(PeerPathGate, ConfinedToRootWithoutFollowingLinks) {
    TestDir dir;
    const auto root = dir.path() / "root";
    const auto outside = dir.path() / "outside";
    std::filesystem::create_directories(root / "sub");
    std::filesystem::create_directories(outside);
    writeText(root / "file", "x");
    std::filesystem::create_directory_symlink(outside, root / "link");
    // The file "secret" is not created, so this link dangles; it must be refused as a link, not
    // accepted as a name still to be created.
    std::filesystem::create_symlink(outside / "secret", root / "sub" / "leaf");

    const std::string r = root.string();
    struct Case {
        std::string raw;
        int code;  // 0: accepted
    };
    // r + "x/a" shares the root's text but names a sibling folder, so a plain prefix comparison
    // would wrongly accept it. The ".." row fails on form before its location matters.
    const std::vector<Case> cases = {
        {r, 0},
        {r + "/", 0},
        {r + "/sub", 0},
        {r + "/sub/new/deeper", 0},  // not there yet: the caller creates it
        {r + "/file", 0},
        {r + "/link", 5},
        {r + "/link/x", 5},
        {r + "/sub/leaf", 5},
        {r + "/file/x", 3},
        {r + "x/a", 5},
        {outside.string() + "/a", 5},
        {"/", 5},
        {r + "/../outside", peererr::kInvalidName},
    };
    for (const auto& c : cases) {
        auto gated = gatePeerPathUnder(root, c.raw);
        // The streamed text is evaluated only when the expectation fails, so error() is not read
        // on an accepted path.
        if (c.code == 0) EXPECT_TRUE(gated) << c.raw << ": " << gated.error().message;
        else if (gated) ADD_FAILURE() << c.raw << " accepted";
        else EXPECT_EQ(gated.error().code, c.code) << c.raw << ": " << gated.error().message;
    }

    EXPECT_TRUE(openFolderBeneath(root, "sub"));
    // An empty relative name stands for the root itself.
    EXPECT_TRUE(openFolderBeneath(root, ""));
    EXPECT_EQ(openFolderBeneath(root, "link").error().code, 5);
    EXPECT_EQ(openFolderBeneath(root, "missing").error().code, 2);
}
