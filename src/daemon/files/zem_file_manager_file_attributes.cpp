// ChangeFileAttribute both ways: the one this side sends after each item it transfers, and
// the peer's after it sent us a file (the file's times and its read-only state; the path
// passes the peer-path gate; a link is changed as the link, never followed).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/core/zem_file_manager.hpp"
#include "daemon/files/file_attributes.hpp"
#include "daemon/files/stored_names.hpp"
#include "model/file_time.hpp"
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
    if (!own) return c;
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

plat::Result<void> ZEMFileManager::applyFileAttributes(ChangeFileAttribute& command) {
    auto path = gateAndFindPeerPath(command.filePath());
    if (!path) return plat::Error{path.error().code, "ChangeFileAttribute refused: " + path.error().message};
    // The file may be complete but still waiting for the rest of its batch to be named.
    const bool deferred = placements_.deferIfWaiting(*path, [this, copy = command, at = *path]() mutable {
        if (auto applied = applyFileAttributesAt(copy, at); !applied) plat::logf("%s", applied.error().message.c_str());
    });
    if (deferred) return {};
    return applyFileAttributesAt(command, *path);
}

plat::Result<void> ZEMFileManager::applyFileAttributesAt(ChangeFileAttribute& command, const std::string& at) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0)
        return plat::Error{errno, std::string("ChangeFileAttribute: ") + std::strerror(errno)};
    // A link travels as a small file holding its target; the flag turns it back into a link.
    // Only a regular file that can be a target is turned, in one step, never followed.
    if ((command.attribute() & fileattr::kSymbolicLink) && S_ISREG(st.st_mode) && st.st_size > 0 &&
        st.st_size <= 4096) {
        std::string target(static_cast<size_t>(st.st_size), '\0');
        const int fd = ::open(at.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const bool read = fd >= 0 && ::read(fd, target.data(), target.size()) == static_cast<ssize_t>(target.size());
        if (fd >= 0) ::close(fd);
        if (read && target.find('\0') == std::string::npos) {
            if (auto placed = plat::files::placeSymbolicLink(at, target, true); !placed) return placed.error();
            if (::lstat(at.c_str(), &st) != 0)
                return plat::Error{errno, std::string("ChangeFileAttribute: ") + std::strerror(errno)};
        }
    }
    auto toTimespec = [](UnixSeconds t) {
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(t.time_since_epoch().count());
        return ts;
    };
    const timespec times[2] = {toTimespec(command.lastAccessDate(clock_)), toTimespec(command.lastWriteDate(clock_))};
    if (::utimensat(AT_FDCWD, at.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return plat::Error{errno, std::string("ChangeFileAttribute times: ") + std::strerror(errno)};
    if (S_ISLNK(st.st_mode)) return {};
    // Read-only takes every write bit away. Writable gives the owner read and write back and
    // changes nothing else: execute bits never come from the peer's attributes.
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = (command.attribute() & fileattr::kReadOnly) ? (mode & 07555) : (mode | S_IRUSR | S_IWUSR);
    if (wanted != mode && ::fchmodat(AT_FDCWD, at.c_str(), wanted, 0) != 0)
        return plat::Error{errno, std::string("ChangeFileAttribute mode: ") + std::strerror(errno)};
    return {};
}

}  // namespace zem
