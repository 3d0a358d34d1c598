/*
 * Checks names and paths sent by a peer before they are used on local files. The text is judged
 * first: absolute, bounded in length, with plain UTF-8 components. For a path that must stay under
 * a root, the tree is then walked on disk one name at a time, refusing symbolic links. The walk
 * holds a descriptor for the folder reached and looks up the next name relative to it, so names
 * already passed are not resolved again.
 */
#include "platform/files/peer_path.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/files/mounts.hpp"
#include "platform/files/peer_error.hpp"

namespace plat::files {

namespace {

Error refused(const std::string& why) { return Error{peererr::kInvalidName, "peer path refused: " + why}; }

bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        // The lead byte gives the length and the top bits of the code point. A stray continuation
        // byte matches none of the patterns and is refused.
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF never come from UTF-16.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

Result<void> checkName(std::string_view name) {
    if (name.empty()) return refused("empty name");
    // Counts bytes, not characters, so a name in a non-Latin script reaches the limit with fewer
    // letters.
    if (name.size() > kMaxPeerNameBytes) return refused("name longer than 255 bytes");
    if (name == "." || name == "..") return refused("\".\" or \"..\" as a name");
    if (name.find('/') != std::string_view::npos) return refused("\"/\" in a name");
    if (name.find('\0') != std::string_view::npos) return refused("NUL in a name");
    if (!validUtf8(name)) return refused("name is not UTF-8");
    return {};
}

Error linkRefused(const std::filesystem::path& root, const std::string& name) {
    return Error{peererr::kAccessDenied, "symbolic link below " + root.string() + " refused: " + name};
}

// Walks `relative` (gated names, "" for root) from root one name at a time without following
// a link. Every name but the last is opened as a folder; the last too when `openLast`. A name
// that does not exist ends the walk quietly when `allowMissing`. Answers the last folder opened.
Result<UniqueFd> walkBeneath(const std::filesystem::path& root, std::string_view relative, bool openLast,
                             bool allowMissing) {
    // Opened without O_NOFOLLOW: links in the root's own path are followed, and only names below
    // it are held to the no-link rule.
    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return peerError(errno, "cannot open " + root.string());
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        const std::string name(relative.substr(start, end - start));
        const bool last = end == relative.size();
        start = end + 1;
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // The walk stops at the first missing name, since nothing can lie below it; the folder
            // reached so far is answered.
            if (errno == ENOENT && allowMissing) break;
            return peerError(errno, "cannot inspect " + name + " below " + root.string());
        }
        // Stands before the test for the last name, so a link there is refused even when that name
        // is not to be opened.
        if (S_ISLNK(st.st_mode)) return linkRefused(root, name);
        // With "a/b" and openLast false, "a" is opened, "b" is only looked at, and the descriptor
        // of "a" is answered.
        if (last && !openLast) break;
        if (!S_ISDIR(st.st_mode))
            return Error{peererr::kPathNotFound, name + " below " + root.string() + " is not a folder"};
        UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            // Swapped for a link between the look and the open.
            if (errno == ELOOP || errno == ENOTDIR) return linkRefused(root, name);
            return peerError(errno, "cannot open " + name + " below " + root.string());
        }
        dir = std::move(next);
    }
    return dir;
}

}  // namespace

Result<std::string> gatePeerName(std::string_view name) {
    if (auto ok = checkName(name); !ok) return ok.error();
    return std::string(name);
}

Result<std::string> gatePeerPath(std::string_view raw) {
    if (raw.empty()) return refused("empty path");
    if (raw.find('\0') != std::string_view::npos) return refused("NUL in the path");
    if (raw.size() > kMaxPeerPathBytes) return refused("path longer than 4095 bytes");
    if (raw.front() != '/') return refused("not absolute");
    // Answered here because the body would be empty, and back() below needs at least one
    // character.
    if (raw == "/") return std::string("/");
    std::string_view body = raw.substr(1);
    // Only one slash is dropped: "/a/b/" becomes "/a/b", while "/a//" leaves "a/", whose empty
    // second name is refused.
    if (body.back() == '/') body.remove_suffix(1);  // one trailing slash names the same folder
    size_t start = 0;
    while (true) {
        const size_t end = body.find('/', start);
        const auto name = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (auto ok = checkName(name); !ok) return ok.error();
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return "/" + std::string(body);
}

Result<UniqueFd> openFolderBeneath(const std::filesystem::path& root, std::string_view relative) {
    // An empty relative path skips the walk and yields the root's own descriptor.
    return walkBeneath(root, relative, /*openLast=*/true, /*allowMissing=*/false);
}

Result<std::string> gatePeerPathUnder(const std::filesystem::path& root, std::string_view raw) {
    auto gated = gatePeerPath(raw);
    if (!gated) return gated.error();
    const std::string rootText = root.string();
    const std::string& path = *gated;
    // A comparison of text, which holds because the gate has already refused "." and ".." names.
    // The root must come without a trailing slash, or nothing below it would match.
    if (!isWithin(path, root)) return Error{peererr::kAccessDenied, path + " lies outside " + rootText};
    std::string_view relative = path;
    // Drops the root and the slash after it: under "/srv/x", "/srv/x/a" loses 7 characters and
    // leaves "a". When the path is the root itself there is no slash to drop, and min keeps the
    // count within the text.
    relative.remove_prefix(std::min(relative.size(), rootText == "/" ? size_t{1} : rootText.size() + 1));
    // Missing names are allowed so that a path about to be created can pass.
    if (auto walked = walkBeneath(root, relative, /*openLast=*/false, /*allowMissing=*/true); !walked)
        return walked.error();
    return path;
}

}  // namespace plat::files
