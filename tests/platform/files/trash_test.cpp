/*
 * Checks moving items to the desktop Trash: which Trash folder is chosen, how names and info files
 * are written, and that an item stays put when no Trash can be used. The fixture builds a tree in
 * a temporary folder and passes Trash a home Trash path, a fake clock and a mount lookup, so one
 * disk can act as two. Tests write an item, call make().moveToTrash() and compare the files/ and
 * info/ folders with what they expect. The expected dates come from the same fake clock.
 */
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "../test_dir.hpp"
#include "files_test_util.hpp"
#include "platform/core/clock.hpp"
#include "platform/files/trash.hpp"

using namespace plat::files;
namespace fs = std::filesystem;

namespace {

// One real folder stands for two mounts: "home" (the rest) and "vol" (a second disk).
class TrashTest : public ::testing::Test {
protected:
    TrashTest() {
        // Resolves links in the temporary path, so that paths built from root compare equal to
        // resolved ones. With a null buffer realpath allocates the result, which has to be freed.
        char* real = ::realpath(dir.path().c_str(), nullptr);
        root = real;
        std::free(real);
        fs::create_directories(root / "home" / "docs");
        fs::create_directories(root / "vol" / "data");
        // Only named here, not created: the first move has to make the whole chain, and the
        // round-trip test checks the mode it gets.
        homeTrash = root / "home" / ".local" / "share" / "Trash";
        vol = root / "vol";
    }

    // The options point at the fixture's clock and the lambda holds this, so a Trash from here
    // must not outlive the fixture.
    Trash make() {
        TrashOptions options;
        options.homeTrash = homeTrash;
        options.clock = &clock;
        // A plain prefix test picks the mount: vol/data/one belongs to vol, anything else to root.
        // Items under home and homeTrash therefore share a mount.
        options.mountPointOf = [this](const fs::path& p) {
            const auto& s = p.native();
            return s.rfind(vol.native(), 0) == 0 ? vol : root;
        };
        return Trash(options);
    }

    // The deletion date is local time without a zone, so the expected text goes through
    // localtime_r as well.
    std::string expectedDate() const {
        const std::time_t t = std::chrono::system_clock::to_time_t(clock.wallNow());
        std::tm local {};
        ::localtime_r(&t, &local);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
        return buf;
    }

    TestDir dir;
    plat::FakeClock clock;
    fs::path root, homeTrash, vol;
    const std::string uid = std::to_string(::geteuid());
};

}  // namespace

TEST_F(TrashTest, HomeTrashRoundTrip) {
    // The space and the percent sign need escaping in the info file (%20 and %25), while the name
    // under files/ keeps them as they are.
    const auto item = root / "home" / "docs" / "a b%.txt";
    writeText(item, "content");
    auto trashed = make().moveToTrash(item);
    ASSERT_TRUE(trashed) << trashed.error().message;
    EXPECT_EQ(*trashed, homeTrash / "files" / "a b%.txt");
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(readText(*trashed), "content");
    EXPECT_EQ(readText(homeTrash / "info" / "a b%.txt.trashinfo"),
              "[Trash Info]\nPath=" + (root / "home" / "docs").string() + "/a%20b%25.txt\nDeletionDate=" +
                  expectedDate() + "\n");
    struct stat st {};
    ASSERT_EQ(::lstat(homeTrash.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Back again from what the info file says.
    fs::rename(*trashed, item);
    EXPECT_EQ(readText(item), "content");

    // A folder goes whole; a link goes as the link.
    fs::create_directories(root / "home" / "docs" / "tree" / "sub");
    writeText(root / "home" / "docs" / "tree" / "sub" / "f", "f");
    // The link points at item, which must still be in place afterwards: following the link would
    // have trashed the target.
    fs::create_symlink(item, root / "home" / "docs" / "link");
    ASSERT_TRUE(make().moveToTrash(root / "home" / "docs" / "tree"));
    ASSERT_TRUE(make().moveToTrash(root / "home" / "docs" / "link"));
    EXPECT_EQ(readText(homeTrash / "files" / "tree" / "sub" / "f"), "f");
    EXPECT_TRUE(fs::is_symlink(homeTrash / "files" / "link"));
    EXPECT_EQ(readText(item), "content");
}

TEST_F(TrashTest, CollisionsGetNumberedNames) {
    // One Trash serves all these moves, so free names have to be found from what is on disk. The
    // three same.txt files come from different folders and become same.txt, same.txt.2 and
    // same.txt.3.
    const auto trash = make();
    for (int i = 0; i < 3; ++i) {
        const auto folder = root / "home" / ("f" + std::to_string(i));
        fs::create_directory(folder);
        writeText(folder / "same.txt", std::to_string(i));
        ASSERT_TRUE(trash.moveToTrash(folder / "same.txt"));
    }
    // A leftover under files/ without its info file is not overwritten either.
    writeText(homeTrash / "files" / "stale", "old");
    writeText(root / "home" / "stale", "new");
    auto stale = trash.moveToTrash(root / "home" / "stale");
    ASSERT_TRUE(stale);
    EXPECT_EQ(*stale, homeTrash / "files" / "stale.2");
    // The name stale was free under info/ but taken under files/. No info file may stay behind for
    // it, or it would describe the old leftover.
    EXPECT_FALSE(fs::exists(homeTrash / "info" / "stale.trashinfo"));
    EXPECT_EQ(readText(homeTrash / "files" / "stale"), "old");

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"same.txt", "0"}, {"same.txt.2", "1"}, {"same.txt.3", "2"}};
    for (const auto& [name, content] : expected) {
        EXPECT_EQ(readText(homeTrash / "files" / name), content);
        const auto info = readText(homeTrash / "info" / (name + ".trashinfo"));
        // Each info file must name its own source folder: same.txt.2 holds "1" and so points back
        // to f1. The number added in the Trash is not part of Path.
        EXPECT_NE(info.find("Path=" + (root / "home" / ("f" + content) / "same.txt").string() + "\n"), std::string::npos)
            << info;
    }

    // A name too long to carry ".trashinfo" is shortened for the Trash only.
    const auto longItem = root / "home" / std::string(NAME_MAX, 'n');
    writeText(longItem, "long");
    auto moved = trash.moveToTrash(longItem);
    ASSERT_TRUE(moved) << moved.error().message;
    // ".trashinfo" is 10 bytes long, so the name kept in the Trash may have at most NAME_MAX - 10
    // bytes.
    EXPECT_LE(moved->filename().native().size() + 10, size_t{NAME_MAX});
    EXPECT_EQ(readText(*moved), "long");
}

TEST_F(TrashTest, OtherMountsUseTheirTopFolder) {
    // No shared .Trash: the per-user .Trash-$uid is made, paths relative to the top.
    writeText(vol / "data" / "one", "1");
    auto first = make().moveToTrash(vol / "data" / "one");
    ASSERT_TRUE(first) << first.error().message;
    const auto own = vol / (".Trash-" + uid);
    EXPECT_EQ(*first, own / "files" / "one");
    EXPECT_EQ(readText(own / "info" / "one.trashinfo"), "[Trash Info]\nPath=data/one\nDeletionDate=" + expectedDate() + "\n");

    // A shared .Trash without the sticky bit is not trusted.
    fs::create_directory(vol / ".Trash");
    ::chmod((vol / ".Trash").c_str(), 0777);
    writeText(vol / "two", "2");
    ASSERT_EQ(*make().moveToTrash(vol / "two"), own / "files" / "two");

    // With it, the user's folder inside it is used.
    ::chmod((vol / ".Trash").c_str(), 01777);
    writeText(vol / "three", "3");
    // The per-user .Trash folder made earlier still exists, so this also shows that the shared one
    // comes first once it qualifies.
    ASSERT_EQ(*make().moveToTrash(vol / "three"), vol / ".Trash" / uid / "files" / "three");
    EXPECT_NE(readText(vol / ".Trash" / uid / "info" / "three.trashinfo").find("Path=three\n"), std::string::npos);
}

TEST_F(TrashTest, NoUsableTrashLeavesTheItem) {
    // Target of the planted links. It has to stay empty, which shows that nothing was written
    // through them.
    const auto outside = root / "elsewhere";
    fs::create_directory(outside);
    struct Case {
        std::string what;
        std::function<void()> spoil;
        fs::path item;
    };
    // The cases run in order on one tree and build on each other: the second removes the file that
    // the first planted, and the fourth removes the link planted by the third. Reordering them
    // breaks the setup.
    const std::vector<Case> cases = {
        {"a file in place of .Trash-uid", [&] { writeText(vol / (".Trash-" + uid), "x"); }, vol / "data" / "a"},
        {"a link in place of .Trash-uid",
         [&] {
             fs::remove(vol / (".Trash-" + uid));
             fs::create_directory_symlink(outside, vol / (".Trash-" + uid));
         },
         vol / "data" / "b"},
        {"a link in place of the home Trash", [&] { fs::create_directories(homeTrash.parent_path());
                                                     fs::create_directory_symlink(outside, homeTrash); },
         root / "home" / "c"},
        {"a link in place of files/",
         [&] {
             // Removes the link itself, not the folder it points to, so outside is still there for
             // the next link.
             fs::remove(homeTrash);
             fs::create_directories(homeTrash / "info");
             fs::create_directory_symlink(outside, homeTrash / "files");
         },
         root / "home" / "d"},
    };
    for (const auto& c : cases) {
        c.spoil();
        writeText(c.item, "keep me");
        auto trashed = make().moveToTrash(c.item);
        EXPECT_FALSE(trashed) << c.what;
        EXPECT_EQ(readText(c.item), "keep me") << c.what;
        EXPECT_EQ(entryCount(outside), 0u) << c.what;
    }
    // files/ is still a link here, yet the error is the one for a missing item.
    EXPECT_EQ(make().moveToTrash(root / "home" / "missing").error().code, 2);
}
