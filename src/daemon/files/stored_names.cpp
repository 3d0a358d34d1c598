/*
 * Resolves a path against the disk one component at a time, starting at the root. An exact hit
 * costs one lstat; a folder is listed only when a component is missing, to look for a differently
 * composed spelling. The gated variant returns the gate's error before any lookup, and
 * readableName works on bytes alone.
 */
#include "daemon/files/stored_names.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>

#include "model/link_string.hpp"
#include "platform/files/peer_path.hpp"
#include "protocol/package_commands.hpp"

namespace zem {

namespace {

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The one entry of `folder` whose composed form is `composed`; nullopt for none or several.
std::optional<std::string> soleEntryComposedAs(const std::string& folder, const std::string& composed) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> found;
    bool several = false;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        // A name that is not UTF-8 never travels, so the peer cannot be naming it.
        if (!isValidUtf8(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()))) continue;
        if (composedForm(name) != composed) continue;
        // With two matches, picking one would depend on directory order, so neither is used.
        if (found) {
            several = true;
            break;
        }
        found = std::string(name);
    }
    ::closedir(dir);
    return several ? std::nullopt : found;
}

}  // namespace

std::string findStoredPath(const std::string& path) {
    // Rebuilding from the root drops empty components: "/a//b/" becomes "/a/b" when both exist.
    std::string out = "/";
    size_t at = 0;
    while (at < path.size()) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string component = path.substr(at, end - at);
        at = end + 1;
        if (component.empty()) continue;
        const std::string exact = joined(out, component);
        struct stat st {};
        // lstat lets a dangling link count as existing under its own name.
        if (::lstat(exact.c_str(), &st) == 0) {
            out = exact;
            continue;
        }
        std::optional<std::string> stored;
        // Other errors, such as a denied search or a parent that is no folder, skip the listing
        // and end the lookup.
        if (errno == ENOENT) stored = soleEntryComposedAs(out, composedForm(component));
        if (!stored) {
            // Nothing further can exist: the rest stays as the peer wrote it.
            out = exact;
            // The slash before the rest is at - 1: for "/a/b/c" with b missing, at is 5 and "/c"
            // is appended to "/a/b".
            if (at < path.size()) out += path.substr(at - 1);
            return out;
        }
        out = joined(out, *stored);
    }
    return out;
}

plat::Result<std::string> gateAndFindPeerPath(const std::string& rawPath) {
    auto gated = plat::files::gatePeerPath(rawPath);
    if (!gated) return gated.error();
    return findStoredPath(*gated);
}

std::string readableName(std::string_view path) {
    std::string out;
    size_t at = 0;
    while (at < path.size()) {
        const auto lead = static_cast<uint8_t>(path[at]);
        // The lead byte gives the sequence length: 0xC3 means 2, while a stray continuation byte
        // such as 0xA9 gives 0 and is escaped.
        const size_t length = lead < 0x80          ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        if (length > 0 && at + length <= path.size() &&
            isValidUtf8(std::span(reinterpret_cast<const uint8_t*>(path.data() + at), length))) {
            out.append(path, at, length);
            at += length;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", lead);
            out += escaped;
            // Only one byte is skipped, so a valid character right after a bad byte survives: 0xC3
            // 0x41 becomes \xC3 followed by A.
            ++at;
        }
    }
    return out;
}

}  // namespace zem
