/*
 * Finds the picture file to use as wallpaper. localWallpaper asks the program's own setting first
 * and the GNOME desktop settings second, through function objects that the caller supplies;
 * systemDesktopPictureSources provides the real ones. A desktop value arrives as printed text and
 * passes through unquote, pathFromFileUri and existingPicture, each of which can give nullopt to
 * reject it. No state is kept between calls, so each lookup reads the settings again.
 */
#include "platform/files/desktop_picture.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/core/hex_digit.hpp"
#include "platform/core/log.hpp"
#include "platform/core/user_defaults.hpp"

extern char** environ;

namespace plat::files {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGsettings = "/usr/bin/gsettings";
constexpr const char* kBackgroundSchema = "org.gnome.desktop.background";

// The standard output of a program started without a shell, at most `cap` bytes; nullopt when
// it cannot start or does not exit with 0. Spawned, not forked: the callers have threads.
std::optional<std::string> outputOf(const std::vector<std::string>& argv, size_t cap = 4096) {
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which must stay alive and unchanged until the
    // spawn call returns.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both pipe ends out of the started program; the copy that dup2 makes on
    // descriptor 1 does not carry the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The program gets an empty standard input, so it cannot wait for or consume the caller's.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write end is closed next, on success as on failure. While it stayed open, read
    // would not report the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buf[512];
    ssize_t n;
    while (text.size() < cap && (n = ::read(out[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buf, size_t(n));
    }
    // Closed before the wait: a program with more to say gets a broken pipe instead of
    // blocking on a full one.
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit status and counts as failed, whatever it printed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

std::optional<std::string> gsettingsValue(const std::string& schema, const std::string& key) {
    if (::access(kGsettings, X_OK) != 0) return std::nullopt;
    return outputOf({kGsettings, "get", schema, key});
}

std::optional<std::string> ownSettingValue() {
    const plat::UserDefaults defaults("com.apple.desktop");
    // object returns a copy, so the pointers taken below stay valid as long as this local does.
    const auto background = defaults.object("Background");
    if (!background) return std::nullopt;
    // The path is nested as Background, "default", "ImageFilePath"; a missing level ends in
    // nullopt.
    const plist::Value* entry = background->find("default");
    const plist::Value* path = entry ? entry->find("ImageFilePath") : nullptr;
    auto text = path ? path->asString() : std::nullopt;
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// The printed text without its quotes and escapes: 'a\'b' reads a'b.
std::optional<std::string> unquote(std::string_view printed) {
    while (!printed.empty() && std::isspace(static_cast<unsigned char>(printed.back()))) printed.remove_suffix(1);
    while (!printed.empty() && std::isspace(static_cast<unsigned char>(printed.front()))) printed.remove_prefix(1);
    // A lone quote character would otherwise match itself as both opening and closing quote. Two
    // quotes with nothing between them give an empty string.
    if (printed.size() < 2) return std::nullopt;
    const char quote = printed.front();
    if ((quote != '\'' && quote != '"') || printed.back() != quote) return std::nullopt;
    printed = printed.substr(1, printed.size() - 2);
    std::string out;
    for (size_t i = 0; i < printed.size(); ++i) {
        // The backslash is skipped and the next character taken as it is; a backslash at the very
        // end is kept.
        if (printed[i] == '\\' && i + 1 < printed.size()) ++i;
        out += printed[i];
    }
    return out;
}

// The path when it names an existing regular file, links followed.
std::optional<std::string> existingPicture(const std::optional<std::string>& path) {
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    std::error_code ec;
    // canonical fails through the error code when the path does not exist, and otherwise gives the
    // absolute path with links resolved.
    const fs::path real = fs::canonical(*path, ec);
    if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
    return real.string();
}

}  // namespace

std::optional<std::string> pathFromPrintedPictureUri(std::string_view printed) {
    const auto uri = unquote(printed);
    if (!uri) return std::nullopt;
    return pathFromFileUri(*uri);
}

std::optional<std::string> pathFromFileUri(std::string_view uri) {
    std::string_view rest = uri;
    constexpr std::string_view scheme = "file://";
    if (rest.substr(0, scheme.size()) != scheme) return std::nullopt;
    rest.remove_prefix(scheme.size());
    // An empty host or "localhost" is this computer; another host is not a local file.
    if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        // Both digits must be present and valid; otherwise the percent sign is copied literally,
        // so "%zz" stays "%zz".
        if (rest[i] == '%' && i + 2 < rest.size()) {
            const int hi = hexDigitValue(rest[i + 1]), lo = hexDigitValue(rest[i + 2]);
            if (hi >= 0 && lo >= 0) {
                path += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        path += rest[i];
    }
    // A NUL cannot be in a path; a text that decodes to one names no file.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

DesktopPictureSources systemDesktopPictureSources() { return {ownSettingValue, gsettingsValue}; }

std::optional<std::string> localWallpaper(const DesktopPictureSources& sources) {
    std::optional<std::string> found;
    if (sources.ownSetting) found = existingPicture(sources.ownSetting());
    if (!found && sources.desktopSetting) {
        const auto scheme = sources.desktopSetting("org.gnome.desktop.interface", "color-scheme");
        // The value is printed with quotes, so it has to be unquoted before the comparison. A
        // failed unquote compares unequal and counts as not dark.
        const bool dark = scheme && unquote(*scheme) == "prefer-dark";
        if (dark) {
            if (auto printed = sources.desktopSetting(kBackgroundSchema, "picture-uri-dark"))
                found = existingPicture(pathFromPrintedPictureUri(*printed));
        }
        // Reached in dark mode too when the dark picture is unset or its file is gone, so the
        // ordinary picture serves as the fallback.
        if (!found) {
            if (auto printed = sources.desktopSetting(kBackgroundSchema, "picture-uri"))
                found = existingPicture(pathFromPrintedPictureUri(*printed));
        }
    }
    if (found) plat::logf("Wallpaper path %s", found->c_str());
    return found;
}

}  // namespace plat::files
