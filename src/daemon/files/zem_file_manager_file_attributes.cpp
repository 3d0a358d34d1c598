// The peer's ChangeFileAttribute after it sent us a file: the file's times and its
// read-only state. The path passes the peer-path gate; a link is changed as the link,
// never followed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/core/zem_file_manager.hpp"
#include "daemon/files/stored_names.hpp"
#include "model/remote_item.hpp"
#include "platform/files/peer_path.hpp"
#include "platform/files/safe_writer.hpp"
#include "protocol/session_commands.hpp"

namespace zem {

plat::Result<void> ZEMFileManager::applyFileAttributes(ChangeFileAttribute& command) {
    auto path = gateAndFindPeerPath(command.filePath());
    if (!path) return plat::Error{path.error().code, "ChangeFileAttribute refused: " + path.error().message};
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0)
        return plat::Error{errno, std::string("ChangeFileAttribute: ") + std::strerror(errno)};
    // A link travels as a small file holding its target; the flag turns it back into a link.
    // Only a regular file that can be a target is turned, in one step, never followed.
    if ((command.attribute() & fileattr::kSymbolicLink) && S_ISREG(st.st_mode) && st.st_size > 0 &&
        st.st_size <= 4096) {
        std::string target(static_cast<size_t>(st.st_size), '\0');
        const int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const bool read = fd >= 0 && ::read(fd, target.data(), target.size()) == static_cast<ssize_t>(target.size());
        if (fd >= 0) ::close(fd);
        if (read && target.find('\0') == std::string::npos) {
            if (auto placed = plat::files::placeSymbolicLink(*path, target, true); !placed) return placed.error();
            if (::lstat(path->c_str(), &st) != 0)
                return plat::Error{errno, std::string("ChangeFileAttribute: ") + std::strerror(errno)};
        }
    }
    auto toTimespec = [](UnixSeconds t) {
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(t.time_since_epoch().count());
        return ts;
    };
    const timespec times[2] = {toTimespec(command.lastAccessDate(clock_)), toTimespec(command.lastWriteDate(clock_))};
    if (::utimensat(AT_FDCWD, path->c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return plat::Error{errno, std::string("ChangeFileAttribute times: ") + std::strerror(errno)};
    if (S_ISLNK(st.st_mode)) return {};
    // Read-only takes every write bit away. Writable gives the owner read and write back and
    // changes nothing else: execute bits never come from the peer's attributes.
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = (command.attribute() & fileattr::kReadOnly) ? (mode & 07555) : (mode | S_IRUSR | S_IWUSR);
    if (wanted != mode && ::fchmodat(AT_FDCWD, path->c_str(), wanted, 0) != 0)
        return plat::Error{errno, std::string("ChangeFileAttribute mode: ") + std::strerror(errno)};
    return {};
}

}  // namespace zem
