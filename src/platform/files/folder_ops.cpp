/*
 * Reads and changes local folders through direct system calls, turning a failed call into an Error
 * with a peer number. Lookups inside a folder use a directory descriptor plus a bare name, so one
 * inspection routine serves a lone item and the entries of a listing alike. Both listings share a
 * loop that hands entries to a callback. Creating a folder uses the ancestor search and the write
 * test to choose its error number. Nothing is remembered between calls; a session record, when
 * given, is told of the folders made.
 */
#include "platform/files/folder_ops.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/files/peer_error.hpp"
#include "platform/files/session_record.hpp"
#include "platform/files/unique_fd.hpp"

namespace plat::files {

namespace {

// Sockets, pipes and devices all fall to Other. Missing is never answered here; inspectAt sets it
// when a link cannot be followed.
ItemKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return ItemKind::File;
    if (S_ISDIR(mode)) return ItemKind::Folder;
    if (S_ISLNK(mode)) return ItemKind::SymbolicLink;
    return ItemKind::Other;
}

timespec toTimespec(const struct statx_timestamp& t) { return timespec{t.tv_sec, static_cast<long>(t.tv_nsec)}; }

Result<std::string> readLinkAt(int dirFd, const char* name) {
    std::string buffer(256, '\0');
    while (true) {
        const ssize_t n = ::readlinkat(dirFd, name, buffer.data(), buffer.size());
        if (n < 0) return peerError(errno, std::string("cannot read link ") + name);
        // readlinkat neither ends the text with a NUL nor reports truncation, so only a result
        // shorter than the buffer is known to be whole. A 300-byte target fills the first 256
        // bytes, the buffer doubles to 512, and the second call returns 300. A target of exactly
        // 256 bytes also takes a second round.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        // Ends the doubling: a target that still fills 1 MiB is refused.
        if (buffer.size() >= 1u << 20) return Error{peerErrorFromErrno(ENAMETOOLONG), "link target too long"};
        buffer.resize(buffer.size() * 2);
    }
}

// Describes `name` in `dirFd` (AT_FDCWD with an absolute name for a lone item).
Result<ItemInfo> inspectAt(int dirFd, const char* name, const std::string& shownName) {
    struct statx sx {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return peerError(errno, std::string("cannot inspect ") + name);
    ItemInfo info;
    info.name = shownName;
    info.mode = sx.stx_mode;
    info.kind = kindOf(sx.stx_mode);
    info.size = sx.stx_size;
    info.uid = sx.stx_uid;
    info.gid = sx.stx_gid;
    info.accessTime = toTimespec(sx.stx_atime);
    info.modificationTime = toTimespec(sx.stx_mtime);
    info.changeTime = toTimespec(sx.stx_ctime);
    // File systems that keep no birth time leave this bit out of the mask; birthTime then stays
    // empty instead of showing a zero date.
    if (sx.stx_mask & STATX_BTIME) info.birthTime = toTimespec(sx.stx_btime);
    info.targetKind = info.kind;
    if (info.kind == ItemKind::SymbolicLink) {
        // An unreadable target leaves linkTarget empty and does not fail the inspection.
        if (auto target = readLinkAt(dirFd, name)) info.linkTarget = std::move(*target);
        struct stat followed {};
        // Flags of 0 make this call follow the link, unlike the statx above. Any failure counts as
        // Missing, so a loop of links does too, not just a dangling one.
        info.targetKind = ::fstatat(dirFd, name, &followed, 0) == 0 ? kindOf(followed.st_mode) : ItemKind::Missing;
    }
    return info;
}

}  // namespace

Result<ItemInfo> inspectItem(const std::filesystem::path& item) {
    return inspectAt(AT_FDCWD, item.c_str(), item.filename().string());
}

namespace {

// Calls `each(dirfd, name)` for every entry of `folder` but "." and "..".
template <class F>
Result<void> forEachEntry(const std::filesystem::path& folder, F&& each) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        // Saved at once, because the stat below may overwrite errno.
        const int err = errno;
        struct stat st {};
        // ENOTDIR also comes back when a component in the middle is a file. Only when stat reaches
        // the item is the item itself the non-folder: "/a/f.txt" gets the not-a-folder number,
        // while "/a/f.txt/x" keeps the translated errno.
        if (err == ENOTDIR && ::stat(folder.c_str(), &st) == 0)
            return Error{peererr::kNotAFolder, folder.string() + " is not a folder"};
        return peerError(err, "cannot list " + folder.string());
    }
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return peerError(errno, "cannot list " + folder.string());
    // Released only after fdopendir has succeeded. Until then the descriptor still belongs to fd,
    // and afterwards closedir closes it, so keeping both owners would close it twice.
    fd.release();  // the DIR owns it now
    int err = 0;
    while (true) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared each round because the callback's own system calls may have set it.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            err = errno;
            break;
        }
        // Copied because the next readdir may reuse the storage behind entry.
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        each(::dirfd(dir), name);
    }
    ::closedir(dir);
    if (err != 0) return peerError(err, "cannot list " + folder.string());
    return {};
}

}  // namespace

Result<std::vector<ItemInfo>> listFolder(const std::filesystem::path& folder) {
    std::vector<ItemInfo> entries;
    auto listed = forEachEntry(folder, [&](int dirfd, const std::string& name) {
        if (auto info = inspectAt(dirfd, name.c_str(), name)) entries.push_back(std::move(*info));
    });
    // A read error part way through discards the entries gathered so far, so a caller never takes
    // a partial list for a whole one.
    if (!listed) return listed.error();
    return entries;
}

Result<std::vector<std::string>> listFolderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    auto listed = forEachEntry(folder, [&](int, const std::string& name) { names.push_back(name); });
    if (!listed) return listed.error();
    return names;
}

Result<std::string> readSymbolicLink(const std::filesystem::path& link) {
    return readLinkAt(AT_FDCWD, link.c_str());
}

Result<bool> hasVisibleSubfolder(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return peerError(errno, "cannot list " + folder.string());
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and ".." along with the hidden names.
        if (entry->d_name[0] == '.') continue;
        // The type in the entry saves a stat for plain folders. A link has to be followed to learn
        // what it leads to, and some file systems report DT_UNKNOWN. A dangling link fails the
        // fstatat and the search goes on.
        if (entry->d_type == DT_DIR) {
            found = true;
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            found = ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (found) break;
    }
    ::closedir(dir);
    return found;
}

namespace {
// Runs one of the reentrant database lookups, which keep their texts in the caller's buffer.
// ERANGE means the buffer was too small, so it grows from 1024 to 4096 and so on up to 1 MiB. Any
// other failure, or success with a null result (no such entry), yields the decimal id. The name is
// copied into the returned string before the buffer goes away.
template <class Entry, class Id, class Lookup>
std::string databaseName(Id id, Lookup lookup, char* Entry::*field) {
    std::vector<char> buffer(1024);
    while (true) {
        Entry entry {};
        Entry* result = nullptr;
        const int err = lookup(id, &entry, buffer.data(), buffer.size(), &result);
        if (err == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (err == 0 && result) return result->*field;
        return std::to_string(id);
    }
}
}  // namespace

std::string userName(uid_t uid) { return databaseName<passwd>(uid, ::getpwuid_r, &passwd::pw_name); }
std::string groupName(gid_t gid) { return databaseName<group>(gid, ::getgrgid_r, &group::gr_name); }

Result<VolumeSpace> volumeSpace(const std::filesystem::path& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return peerError(errno, "cannot read the free space of " + path.string());
    // Block counts are in units of f_frsize, not f_bsize: 1000 blocks of 4096 give 4096000 bytes.
    // The cast comes before the multiplication so that the product is 64 bits wide.
    return VolumeSpace{static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize,
                       static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize};
}

std::filesystem::path nearestExistingAncestor(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    while (true) {
        struct stat st {};
        // Any lstat failure moves one level up, not just a missing item. With only "/a" present,
        // "/a/b/c" tries "/a/b/c", "/a/b" and then answers "/a".
        if (::lstat(p.c_str(), &st) == 0) return p;
        if (!p.has_parent_path() || p.parent_path() == p) return "/";
        p = p.parent_path();
    }
}

bool isWritable(const std::filesystem::path& item) {
    return ::faccessat(AT_FDCWD, item.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

Result<void> createFolder(const std::filesystem::path& folder, SessionRecord* record, mode_t mode) {
    struct stat st {};
    // stat follows links, so a link that leads to a folder counts as the folder.
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};

    std::vector<std::filesystem::path> missing;  // deepest first
    // Climbs until something holds the name; lstat lets a dangling link stop the climb. With only
    // "/a" present, "/a/b/c" collects "/a/b/c" and "/a/b", which the loop below makes in reverse,
    // parents first.
    for (auto p = folder; ::lstat(p.c_str(), &st) != 0; p = p.parent_path()) {
        missing.push_back(p);
        if (!p.has_parent_path() || p.parent_path() == p) break;
    }
    // The errno goes into the message only. The number depends on whether the nearest existing
    // ancestor can be written.
    auto fail = [&](int err) -> Result<void> {
        const auto anchor = nearestExistingAncestor(folder.parent_path());
        const int code = isWritable(anchor) ? peererr::kCannotCreateFolder : peererr::kAccessDenied;
        return Error{code, "cannot create folder " + folder.string() + ": " + std::strerror(err)};
    };
    if (missing.empty()) return fail(ENOTDIR);  // something that is not a folder holds the name
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode) == 0) {
            // Recorded as soon as it is made: if a deeper one fails, the folders already made stay
            // on disk and in the record. Folders found in place are not recorded.
            if (record) record->addFolder(*it);
        } else if (!(errno == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
            return fail(errno);
        }
    }
    return {};
}

Result<void> renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Kept in a variable because the calls of the fallback overwrite errno; each branch below
    // stores its own failure here for the mapping at the end.
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // No RENAME_NOREPLACE here: a hard link is refused when the name exists, which keeps the
        // move free of races for files; folders get a look-then-rename.
        struct stat st {};
        if (::lstat(from.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            if (::link(from.c_str(), to.c_str()) == 0) {
                ::unlink(from.c_str());
                return {};
            }
            err = errno;
        } else if (::lstat(to.c_str(), &st) == 0) {
            // lstat makes a dangling link at the target count as taken.
            err = EEXIST;
        } else if (::rename(from.c_str(), to.c_str()) == 0) {
            return {};
        } else {
            err = errno;
        }
    }
    if (err == EEXIST || err == ENOTEMPTY) return Error{peererr::kAlreadyExists, to.string() + " already exists"};
    // ENOENT does not tell whether the source or the target's folder is missing, so both get the
    // path-not-found number.
    if (err == ENOENT) return Error{peererr::kPathNotFound, "cannot move " + from.string() + " to " + to.string()};
    return peerError(err, "cannot move " + from.string() + " to " + to.string());
}

}  // namespace plat::files
