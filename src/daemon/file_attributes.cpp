// The peer's ChangeFileAttribute after it sent us a file: the file's times and its
// read-only state. The path passes the peer-path gate; a link is changed as the link,
// never followed.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "daemon/file_manager.hpp"
#include "model/remote_item.hpp"
#include "platform/files/peer_path.hpp"
#include "protocol/session_commands.hpp"

namespace zem {

plat::Result<void> ZEMFileManager::applyFileAttributes(ChangeFileAttribute& command) {
    auto path = plat::files::gatePeerPath(command.filePath());
    if (!path) return plat::Error{path.error().code, "ChangeFileAttribute refused: " + path.error().message};
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0)
        return plat::Error{errno, std::string("ChangeFileAttribute: ") + std::strerror(errno)};
    auto toTimespec = [](UnixSeconds t) {
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(t.time_since_epoch().count());
        return ts;
    };
    const timespec times[2] = {toTimespec(command.lastAccessDate(clock_)), toTimespec(command.lastWriteDate(clock_))};
    if (::utimensat(AT_FDCWD, path->c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return plat::Error{errno, std::string("ChangeFileAttribute times: ") + std::strerror(errno)};
    if (!S_ISLNK(st.st_mode) && (command.attribute() & fileattr::kReadOnly)) {
        if (::fchmodat(AT_FDCWD, path->c_str(), st.st_mode & 07555, 0) != 0)
            return plat::Error{errno, std::string("ChangeFileAttribute mode: ") + std::strerror(errno)};
    }
    return {};
}

}  // namespace zem
