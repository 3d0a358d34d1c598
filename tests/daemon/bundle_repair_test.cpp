// The repair of a framework whose links arrived as small files: what it changes, and the
// shapes it leaves alone because the peer's text would reach outside the framework or
// replace something that is not a stand-in.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "daemon/transfers/download_bundle_repair.hpp"

namespace zem {
namespace {

namespace fs = std::filesystem;

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next step reads it. An existing file is replaced, which lets a case overwrite one piece of a
// finished framework.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string plist(const std::string& type) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundlePackageType</key><string>" +
           type + "</string><key>CFBundleExecutable</key><string>F</string></dict></plist>\n";
}

// F.framework with Versions/A holding the executable and Resources/Info.plist, and the
// three stand-ins of its links.
fs::path makeFramework(const fs::path& root, const std::string& name = "F.framework") {
    const fs::path f = root / name;
    write(f / "Versions" / "A" / "Resources" / "Info.plist", plist("FMWK"));
    write(f / "Versions" / "A" / "F", "binary");
    // Set explicitly so that the umask plays no part: the 0755 expected after a repair can then
    // only come from the repair.
    fs::permissions(f / "Versions" / "A" / "F", fs::perms(0644));
    // The newline is deliberate: the link is expected to read "A", so the repair has to trim the
    // text.
    write(f / "Versions" / "Current", "A\n");
    write(f / "F", "Versions/Current/F");
    write(f / "Resources", "Versions/Current/Resources");
    return f;
}

// symlink_status does not follow links, so a link to a folder is reported as a link with its
// stored target, and a missing path gives "none" without throwing.
std::string linkOrKind(const fs::path& p) {
    const auto st = fs::symlink_status(p);
    if (fs::is_symlink(st)) return "-> " + fs::read_symlink(p).string();
    if (fs::is_directory(st)) return "folder";
    if (fs::is_regular_file(st)) return "file";
    return "none";
}

TEST(FrameworkRepair, StandInsBecomeLinksOnlyWhereTheyStayInsideTheFramework) {
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path&)> make;  // answers the Info.plist path
        bool repaired;
        const char* current;
        const char* executable;
        const char* resources;
        // The mode of the real file Versions/A/F, not of the link at the top.
        fs::perms mode;
    } cases[] = {
        {"stand-ins", [](const fs::path& r) { return makeFramework(r) / "Versions/A/Resources/Info.plist"; }, true,
         "-> A", "-> Versions/Current/F", "-> Versions/Current/Resources", fs::perms(0755)},
        {"Current names a folder outside",
         [](const fs::path& r) {
             auto f = makeFramework(r);
             // Counted from Versions, this climbs past the framework and the test root.
             write(f / "Versions" / "Current", "../../..");
             return f / "Versions/A/Resources/Info.plist";
         },
         false, "file", "file", "file", fs::perms(0644)},
        {"Current names no version",
         [](const fs::path& r) {
             auto f = makeFramework(r);
             // Versions/B does not exist, so a link made from this text would lead nowhere.
             write(f / "Versions" / "Current", "B");
             return f / "Versions/A/Resources/Info.plist";
         },
         false, "file", "file", "file", fs::perms(0644)},
        {"not a framework folder",
         [](const fs::path& r) { return makeFramework(r, "Documents") / "Versions/A/Resources/Info.plist"; }, false, "file",
         "file", "file", fs::perms(0644)},
        {"an application's property list",
         [](const fs::path& r) {
             auto f = makeFramework(r);
             write(f / "Versions/A/Resources/Info.plist", plist("APPL"));
             return f / "Versions/A/Resources/Info.plist";
         },
         false, "file", "file", "file", fs::perms(0644)},
        {"a real Resources folder stays",
         [](const fs::path& r) {
             auto f = makeFramework(r);
             fs::remove(f / "Resources");
             write(f / "Resources" / "kept.txt", "mine");
             return f / "Versions/A/Resources/Info.plist";
         },
         true, "-> A", "-> Versions/Current/F", "folder", fs::perms(0755)},
        {"Current already a link",
         [](const fs::path& r) {
             auto f = makeFramework(r);
             fs::remove(f / "Versions" / "Current");
             fs::create_symlink("A", f / "Versions" / "Current");
             return f / "Versions/A/Resources/Info.plist";
         },
         true, "-> A", "-> Versions/Current/F", "-> Versions/Current/Resources", fs::perms(0755)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = fs::temp_directory_path() / ("framework-repair-" + std::to_string(n++));
        // The folder names repeat from run to run, so leftovers of an interrupted run are cleared
        // first.
        fs::remove_all(root);
        const fs::path info = c.make(root);
        // Four steps up from Info.plist: Resources, A, Versions, then the framework itself.
        const fs::path f = info.parent_path().parent_path().parent_path().parent_path();
        EXPECT_EQ(resolveFrameworkBundleAtPath(info.string()), c.repaired);
        EXPECT_EQ(linkOrKind(f / "Versions" / "Current"), c.current);
        EXPECT_EQ(linkOrKind(f / "F"), c.executable);
        EXPECT_EQ(linkOrKind(f / "Resources"), c.resources);
        // The mask keeps the nine read, write and execute bits, so special bits cannot upset the
        // comparison.
        EXPECT_EQ(fs::status(f / "Versions" / "A" / "F").permissions() & fs::perms::all, c.mode);
        fs::remove_all(root);
    }
}

}  // namespace
}  // namespace zem
