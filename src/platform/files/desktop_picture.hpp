#pragma once
// This computer's desktop picture: the file the desktop shows behind its windows. Linux keeps
// no single record of it, so it is looked for, in order, in a setting of our own (the defaults
// domain "com.apple.desktop", dictionary "Background", its "default" entry's "ImageFilePath")
// and in the desktop's own setting (GNOME's org.gnome.desktop.background picture-uri, or
// picture-uri-dark under the dark colour scheme, read through the gsettings program when it
// is installed). The first that names an existing regular file wins, links followed.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plat::files {

struct DesktopPictureSources {
    // The path in our own setting; nullopt when not set.
    std::function<std::optional<std::string>()> ownSetting;
    // A desktop setting as gsettings prints it (a quoted text, "'file:///a%20b.jpg'");
    // nullopt when it cannot be read.
    std::function<std::optional<std::string>(const std::string& schema, const std::string& key)> desktopSetting;
};

// The sources of this machine: the defaults file and /usr/bin/gsettings.
DesktopPictureSources systemDesktopPictureSources();

// The picture's real path (links followed); logs "Wallpaper path %s". nullopt when no source
// names an existing regular file.
std::optional<std::string> localWallpaper(const DesktopPictureSources& sources = systemDesktopPictureSources());

// The local path a "file://" URI names, its %XX escapes undone. nullopt for other schemes, a
// remote host, or a text that decodes to a NUL.
std::optional<std::string> pathFromFileUri(std::string_view uri);

// The local path in a picture setting as gsettings prints it: the quotes and backslash escapes
// of the printed text undone, then a "file://" URI's %XX escapes. nullopt for other schemes,
// a remote host or an empty value.
std::optional<std::string> pathFromPrintedPictureUri(std::string_view printed);

}  // namespace plat::files
