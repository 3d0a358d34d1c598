/*
 * Creates and deletes the one desktop-entry file that makes a desktop session start this program
 * at login. Adding and removing derive the same path from the directory and the cleaned bundle
 * name, so the name alone ties the two together. The entry text is built with its own quoting and
 * handed to an atomic write; a failed write is logged and a failed removal is dropped, so callers
 * get no result.
 */
#include "desktop/login_item.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/core/atomic_file.hpp"
#include "platform/core/log.hpp"

namespace macsorvel {

namespace {

// Names from the Info.plist become one file name: no separators, no leading dot.
std::string safeFileStem(const std::string& name) {
    std::string out;
    for (char c : name) out.push_back(c == '/' || c == '\0' || c == '\n' ? '_' : c);
    // Runs after the replacement: "/x" is already "_x" and stays so, ".." becomes "_..", and an
    // empty name becomes "_".
    if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
    return out;
}

// A line break inside the name would end the Name value and let the rest be read as a further key
// of the entry.
std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
    return out;
}

}  // namespace

std::string quoteExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    // The second pass reads the quoted text, so a '$' that became "\$" leaves as "\\$", and one
    // backslash in the argument ends up as four.
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += "\\\\";
        else if (c == '%') out += "%%";
        else if (c == '\n') out += "\\n";
        else out.push_back(c);
    }
    return out;
}

std::string autostartEntryText(const std::string& name, const std::filesystem::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + oneLine(name) + "\n"
           "Exec=" + quoteExecArgument(executable.string()) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

AutostartLoginItem::AutostartLoginItem(std::filesystem::path autostartDir, std::string bundleName,
                                       std::filesystem::path executable)
    : dir_(std::move(autostartDir)), name_(std::move(bundleName)), executable_(std::move(executable)) {}

std::filesystem::path AutostartLoginItem::entryPath() const { return dir_ / (safeFileStem(name_) + ".desktop"); }

void AutostartLoginItem::add() {
    std::error_code ec;
    const auto path = entryPath();
    // symlink_status does not follow links, so even a dangling link of that name counts as an
    // entry and is left alone.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return;
    std::filesystem::create_directories(dir_, ec);
    auto written = plat::writeFileAtomic(path, autostartEntryText(name_, executable_), 0644);
    if (!written) plat::logf("Add login item failed: %s", written.error().message.c_str());
}

void AutostartLoginItem::remove() {
    std::error_code ec;
    std::filesystem::remove(entryPath(), ec);
}

std::filesystem::path AutostartLoginItem::autostartDirectory() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative value is ignored, as the XDG base directory rules ask, and the HOME branch is
    // used.
    if (config && config[0] == '/') return std::filesystem::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && home[0] ? home : "/") / ".config" / "autostart";
}

}  // namespace macsorvel
