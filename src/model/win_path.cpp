/*
 * Splits, joins and trims paths as plain text, without asking the file system. The backslash
 * branches mostly work on parts from split, put back together by join; the slash branches mostly
 * clean the string with standardizeSlashes and cut it at the last slash. Parts are views into the
 * caller's text, so path results are copied into owned strings before they leave.
 */
#include "model/win_path.hpp"

namespace zem {

namespace {

// With keepEmpty, join restores the exact text: "a\\b" gives "a", "", "b". An empty path gives one
// empty part with keepEmpty and none without.
std::vector<std::string_view> split(std::string_view path, char sep, bool keepEmpty) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t pos = path.find(sep, start);
        const std::string_view part = path.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
        if (keepEmpty || !part.empty()) parts.push_back(part);
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string_view>& parts, char sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back(sep);
        out.append(parts[i]);
    }
    return out;
}

// Collapses repeated slashes and drops a trailing one (a lone "/" stays).
std::string standardizeSlashes(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::vector<std::string_view> windowsParts(std::string_view path) {
    std::vector<std::string_view> parts = split(path, '\\', false);
    // This part and join's separator together restore both backslashes of a UNC path:
    // "\\srv\share" gives "\", "srv", "share". The literal has static storage, so its view stays
    // valid after the return.
    if (!path.empty() && path.front() == '\\') parts.insert(parts.begin(), "\\");
    return parts;
}

}  // namespace

std::string stringByAppendingPathComponent(std::string_view path, std::string_view component, bool windowsStyle) {
    if (windowsStyle) {
        std::vector<std::string_view> parts = windowsParts(path);
        parts.push_back(component);
        return join(parts, '\\');
    }
    // Without this case the added slash would turn the relative "a" into the absolute "/a".
    if (path.empty()) return standardizeSlashes(component);
    std::string joined(path);
    joined.push_back('/');
    joined.append(component);
    return standardizeSlashes(joined);
}

std::string stringByDeletingLastPathComponent(std::string_view path, bool windowsStyle) {
    if (windowsStyle) {
        if (!path.empty() && path.front() == '\\') {
            // Keeping the empty parts of a UNC path and prefixing another backslash would
            // make the result longer than the input; a parent walk would never end.
            const size_t last = path.rfind('\\');
            return std::string(path.substr(0, last));
        }
        std::vector<std::string_view> parts = split(path, '\\', true);
        // There is at least one part even for "", so pop_back is valid. For "D:\a\" it drops the
        // empty part behind the last backslash.
        parts.pop_back();
        return join(parts, '\\');
    }
    std::string p = standardizeSlashes(path);
    if (p == "/") return p;
    const size_t last = p.rfind('/');
    if (last == std::string::npos) return "";
    // The only slash left is the root itself, so the parent of "/a" is "/" and not "".
    if (last == 0) return "/";
    return p.substr(0, last);
}

std::vector<std::string> pathComponents(std::string_view path, bool windowsStyle) {
    std::vector<std::string_view> parts;
    if (windowsStyle) {
        parts = windowsParts(path);
    } else {
        parts = split(path, '/', false);
        if (!path.empty() && path.front() == '/') parts.insert(parts.begin(), "/");
    }
    return {parts.begin(), parts.end()};
}

std::optional<std::string> lastPathComponent(std::string_view path, bool windowsStyle) {
    if (windowsStyle) {
        const std::vector<std::string_view> parts = split(path, '\\', false);
        if (parts.empty()) return std::nullopt;
        return std::string(parts.back());
    }
    const std::string p = standardizeSlashes(path);
    if (p == "/") return p;
    const size_t last = p.rfind('/');
    return last == std::string::npos ? p : p.substr(last + 1);
}

std::string pathWithWindowsStyle(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// A server name alone, "\\srv", counts as well; "" has no part and does not.
bool isWindowsStyleRootPath(std::string_view path) { return split(path, '\\', false).size() == 1; }

}  // namespace zem
