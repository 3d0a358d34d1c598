// ChangeFileAttribute both ways: the one this side sends after each item it transfers, and
// the peer's after it sent us a file (the file's times and its read-only state; the path
// passes the peer-path gate; a link is changed as the link, never followed).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "daemon/core/zem_file_manager.hpp"
#include "daemon/files/file_attributes.hpp"
#include "daemon/files/stored_names.hpp"
#include "daemon/transfers/download_bundle_repair.hpp"
#include "model/file_time.hpp"
#include "platform/core/win_error.hpp"
#include "platform/core/log.hpp"
#include "model/remote_item.hpp"
#include "platform/files/folder_ops.hpp"
#include "platform/files/peer_path.hpp"
#include "platform/files/safe_writer.hpp"
#include "protocol/session_commands.hpp"

namespace zem {

namespace {
// Owner ids below this belong to the system's own accounts.
constexpr uid_t kSystemOwnerBelow = 501;
}  // namespace

std::unique_ptr<ChangeFileAttribute> changeFileAttributeForItem(const std::string& path, const plat::Clock& clock) {
    auto c = std::make_unique<ChangeFileAttribute>();
    const auto own = plat::files::inspectItem(path);
    if (!own) {
        // A missing item gives the empty command quietly; one there that cannot be looked
        // at is worth a line.
        const int code = own.error().code;
        if (code != plat::winerr::kFileNotFound && code != plat::winerr::kPathNotFound)
            plat::logf("Get file %s attribute error!!! %s", path.c_str(), own.error().message.c_str());
        return c;
    }
    c->setFilePath(path);

    uint32_t attribute = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!(st.st_mode & S_IWUSR)) attribute |= fileattr::kReadOnly;
        if (!own->name.empty() && own->name.front() == '.') attribute |= fileattr::kHidden;
        if (st.st_uid < kSystemOwnerBelow) attribute |= fileattr::kSystem;
        if (S_ISDIR(st.st_mode)) attribute |= fileattr::kDirectory;
    }
    if (own->kind == plat::files::ItemKind::SymbolicLink) attribute |= fileattr::kSymbolicLink;
    c->setAttribute(attribute);

    using std::chrono::system_clock;
    const auto modified = system_clock::from_time_t(own->modificationTime.tv_sec);
    const auto created = own->birthTime ? system_clock::from_time_t(own->birthTime->tv_sec) : modified;
    c->setCreateTime(FILETIMEsince1601(created, clock));
    c->setLastWriteTime(FILETIMEsince1601(modified, clock));
    c->setLastAccessTime(FILETIMEsince1601(modified, clock));
    return c;
}

namespace {

// A link travels as a small file holding its target; the flag turns it back into a link.
// Only a regular file that can be a target is turned, in one step (the link is made beside
// it and renamed over it, so a failure keeps the file), never followed.
void turnIntoSymbolicLink(const std::string& path, const struct stat& st) {
    const int fd = S_ISREG(st.st_mode) ? ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (fd < 0) {
        plat::log("Set symbolic link failed.");
        return;
    }
    std::string target;
    if (st.st_size > 0 && st.st_size <= PATH_MAX) {
        target.resize(static_cast<size_t>(st.st_size));
        if (::read(fd, target.data(), target.size()) != static_cast<ssize_t>(target.size())) target.clear();
    }
    ::close(fd);
    if (target.empty() || target.find('\0') != std::string::npos) {
        plat::log("Set symbolic link failed.");
        return;
    }
    plat::logf("link path: %s", target.c_str());
    if (auto placed = plat::files::placeSymbolicLink(path, target, true); !placed)
        plat::logf("Set symbolic link %s to %s failed. %s", path.c_str(), target.c_str(), placed.error().message.c_str());
}

}  // namespace

plat::Result<void> ZEMFileManager::applyFileAttributes(ChangeFileAttribute& command) {
    if (command.filePath().empty()) return {};
    auto gated = plat::files::gatePeerPath(command.filePath());
    if (!gated) return plat::Error{gated.error().code, "ChangeFileAttribute refused: " + gated.error().message};
    // The file may be complete but still waiting for the rest of its batch to be named.
    auto deferred = [&](const std::string& at) {
        return placements_.deferIfWaiting(at, [this, copy = command, at]() mutable {
            if (auto applied = applyFileAttributesAt(copy, at); !applied) plat::logf("%s", applied.error().message.c_str());
        });
    };
    // A waiting file is named exactly as the peer wrote it. It is looked for first: its name
    // is not on the disk yet, and the search for a stored form of a missing name lists the
    // whole folder, once per file of a folder being filled.
    if (deferred(*gated)) return {};
    const std::string path = findStoredPath(*gated);
    if (path != *gated && deferred(path)) return {};
    return applyFileAttributesAt(command, path);
}

plat::Result<void> ZEMFileManager::applyFileAttributesAt(ChangeFileAttribute& command, const std::string& at) {
    const char* p = at.c_str();
    struct stat st {};
    if (::lstat(p, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};  // nothing there: nothing to do
        return plat::Error{errno, "Can't get file stat."};
    }
    const bool link = S_ISLNK(st.st_mode);
    // A link has no permissions of its own; anything else this side may not write is left
    // as it is.
    if (!link && ::access(p, W_OK) != 0) return {};

    if (command.attribute() & fileattr::kSymbolicLink) {
        turnIntoSymbolicLink(at, st);
        return {};
    }

    if (!link) {
        // The status is read through the opened item, never through a link planted since.
        const int fd = ::open(p, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            // Of the domain "RemoteOperationError": code the failing call's errno.
            const int code = errno;
            if (fd >= 0) ::close(fd);
            return plat::Error{code, "Can't get file stat."};
        }
        // Hidden rides on the name here (a leading "."), so there is no flag to toggle.
        // Read-only takes the owner's write bit away. Writable gives the owner read and write
        // and group and others nothing. Execute never comes from the peer's attributes; the
        // bundle repair alone gives it, and runs again here, since the attributes of a file
        // may arrive after the repair that followed its last chunk.
        const mode_t mode = st.st_mode & 07777;
        const bool readOnly = command.attribute() & fileattr::kReadOnly;
        const mode_t wanted = readOnly ? mode_t(mode & ~S_IWUSR) : mode_t(S_IRUSR | S_IWUSR);
        if (wanted != mode && ::fchmod(fd, wanted) != 0)
            plat::logf("Set file %s attribute failed! %s", p, std::strerror(errno));
        ::close(fd);
        if (!readOnly && S_ISREG(st.st_mode)) (void)resolveAppBundleAtPath(at);
    }
    // No creation date can be set here; the modification date (and the access date) can.
    auto toTimespec = [](UnixSeconds t) {
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(t.time_since_epoch().count());
        return ts;
    };
    const timespec times[2] = {toTimespec(command.lastAccessDate(clock_)), toTimespec(command.lastWriteDate(clock_))};
    if (::utimensat(AT_FDCWD, p, times, AT_SYMLINK_NOFOLLOW) != 0)
        plat::logf("Set file %s attribute failed! %s", p, std::strerror(errno));
    return {};
}

}  // namespace zem
