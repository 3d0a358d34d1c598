#include "platform/files/desktop_picture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

#include "platform/core/user_defaults.hpp"
#include "files_test_util.hpp"
#include "../test_dir.hpp"
#include "support/scoped_env.hpp"

using namespace plat::files;
namespace fs = std::filesystem;

TEST(DesktopPicture, PrintedPictureUriToPath) {
    struct Case {
        const char* printed;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"'file:///usr/share/backgrounds/a.jpg'\n", "/usr/share/backgrounds/a.jpg"},
        {"'file:///home/u/My%20Pictures/b%C3%A9.png'", "/home/u/My Pictures/b\xC3\xA9.png"},
        // A text holding a quote is printed in double quotes; backslashes are escaped.
        {"\"file:///it's.png\"", "/it's.png"},
        {"'file:///a\\\\b.png'", "/a\\b.png"},
        {"'file://localhost/x.png'", "/x.png"},
        {"'file:///half%2'", "/half%2"},
        {"'file:///not%zzhex'", "/not%zzhex"},
        {"'file://server/share/x.png'", std::nullopt},
        {"'http://example.invalid/x.png'", std::nullopt},
        {"'/plain/path.png'", std::nullopt},
        {"''", std::nullopt},
        {"file:///unquoted.png", std::nullopt},
        {"'file:///a%00b.png'", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(pathFromPrintedPictureUri(c.printed), c.path) << c.printed;
}

namespace {

// A desktop whose settings are a table; counts what it was asked.
struct FakeDesktop {
    std::map<std::string, std::string> values;  // "schema key" -> printed value
    int asked = 0;
    DesktopPictureSources sources(std::optional<std::string> own) {
        DesktopPictureSources s;
        s.ownSetting = [own] { return own; };
        s.desktopSetting = [this](const std::string& schema, const std::string& key) -> std::optional<std::string> {
            ++asked;
            auto it = values.find(schema + " " + key);
            if (it == values.end()) return std::nullopt;
            return it->second;
        };
        return s;
    }
};

std::string uri(const fs::path& p) { return "'file://" + p.string() + "'\n"; }

}  // namespace

TEST(DesktopPicture, FirstSourceNamingAnExistingFileWins) {
    TestDir dir;
    const fs::path own = dir.path() / "own.png", light = dir.path() / "light.jpg", dark = dir.path() / "dark.jpg";
    for (const auto& p : {own, light, dark}) writeText(p, "x");
    fs::create_directory(dir.path() / "folder");
    fs::create_symlink(own, dir.path() / "link.png");

    FakeDesktop desktop;
    desktop.values["org.gnome.desktop.background picture-uri"] = uri(light);
    // Our own setting overrides the desktop's, which is then not asked at all.
    EXPECT_EQ(localWallpaper(desktop.sources(own.string())), own.string());
    EXPECT_EQ(desktop.asked, 0);
    // A link is followed to the picture itself.
    EXPECT_EQ(localWallpaper(desktop.sources((dir.path() / "link.png").string())), own.string());
    // An own setting naming nothing usable leaves the choice to the desktop.
    for (const std::string& unusable : {(dir.path() / "gone.png").string(), (dir.path() / "folder").string(), std::string("own.png")})
        EXPECT_EQ(localWallpaper(desktop.sources(unusable)), light.string()) << unusable;
    EXPECT_EQ(localWallpaper(desktop.sources(std::nullopt)), light.string());

    // The dark scheme shows its own picture when it names one, else the light one.
    desktop.values["org.gnome.desktop.interface color-scheme"] = "'prefer-dark'\n";
    desktop.values["org.gnome.desktop.background picture-uri-dark"] = "''\n";
    EXPECT_EQ(localWallpaper(desktop.sources(std::nullopt)), light.string());
    desktop.values["org.gnome.desktop.background picture-uri-dark"] = uri(dark);
    EXPECT_EQ(localWallpaper(desktop.sources(std::nullopt)), dark.string());
    desktop.values["org.gnome.desktop.interface color-scheme"] = "'default'\n";
    EXPECT_EQ(localWallpaper(desktop.sources(std::nullopt)), light.string());

    // Nothing readable, or a picture that is gone: none.
    desktop.values["org.gnome.desktop.background picture-uri"] = uri(dir.path() / "deleted.jpg");
    EXPECT_EQ(localWallpaper(desktop.sources(std::nullopt)), std::nullopt);
    EXPECT_EQ(localWallpaper(FakeDesktop{}.sources(std::nullopt)), std::nullopt);
    EXPECT_EQ(localWallpaper(DesktopPictureSources{}), std::nullopt);
}

TEST(DesktopPicture, OwnSettingIsReadFromTheDesktopDefaultsDomain) {
    TestDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    const auto read = systemDesktopPictureSources().ownSetting;
    EXPECT_EQ(read(), std::nullopt);
    {
        plat::UserDefaults defaults("com.apple.desktop");
        defaults.set("Background", plat::plist::Dict{{"default", plat::plist::Dict{{"ImageFilePath", "/pictures/sea.png"}}}});
        ASSERT_TRUE(defaults.synchronize());
    }
    EXPECT_EQ(read(), "/pictures/sea.png");
    {
        plat::UserDefaults defaults("com.apple.desktop");
        defaults.set("Background", plat::plist::Dict{{"default", plat::plist::Dict{{"ImageFilePath", 7}}}});
        ASSERT_TRUE(defaults.synchronize());
    }
    EXPECT_EQ(read(), std::nullopt);
}

// The desktop's setting is read through the gsettings program; with it missing, or with a
// schema it does not know, the answer is none rather than an error.
TEST(DesktopPicture, DesktopSettingThroughGsettings) {
    ScopedEnv backend("GSETTINGS_BACKEND", "memory");
    const auto read = systemDesktopPictureSources().desktopSetting;
    EXPECT_EQ(read("org.linkdesk.no-such-schema", "picture-uri"), std::nullopt);
    if (::access("/usr/bin/gsettings", X_OK) != 0) GTEST_SKIP() << "gsettings is not installed";
    // Known schemas print their value quoted, as the picture's reader expects.
    const auto scheme = read("org.gnome.desktop.interface", "color-scheme");
    if (!scheme) GTEST_SKIP() << "the desktop schemas are not installed";
    EXPECT_EQ(scheme->front(), '\'');
}
