/*
 * Translates Linux errno values into the numbers a peer expects and builds Errors from them. The
 * named numbers are tried first and the Mac-family table second; the message keeps the local errno
 * text.
 */
#include "platform/files/peer_error.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace plat::files {

int macErrnoFromLinux(int err) {
    // Only numbers that differ between the two families and have an equal condition there.
    switch (err) {
    // Linux has these two the other way round: EAGAIN is 11 and EDEADLK is 35 there. Translating
    // only one would make the two conditions look alike to the peer.
    case EAGAIN: return 35;
    case EDEADLK: return 11;
    case EINPROGRESS: return 36;
    case EALREADY: return 37;
    case ENOTSOCK: return 38;
    case EMSGSIZE: return 40;
    case EOPNOTSUPP: return 45;
    case EADDRINUSE: return 48;
    case ENETDOWN: return 50;
    case ENETUNREACH: return 51;
    case ECONNABORTED: return 53;
    case ECONNRESET: return 54;
    case ENOBUFS: return 55;
    case ENOTCONN: return 57;
    case ETIMEDOUT: return 60;
    case ECONNREFUSED: return 61;
    case ELOOP: return 62;
    case ENAMETOOLONG: return 63;
    case EHOSTDOWN: return 64;
    case EHOSTUNREACH: return 65;
    case ENOTEMPTY: return 66;
    case EUSERS: return 68;
    case EDQUOT: return 69;
    case ESTALE: return 70;
    case EREMOTE: return 71;
    case ENOLCK: return 77;
    case ENOSYS: return 78;
    case EOVERFLOW: return 84;
    case ECANCELED: return 89;
    case EIDRM: return 90;
    case ENOMSG: return 91;
    case EILSEQ: return 92;
    case EBADMSG: return 94;
    case ENODATA: return 96;
    case ENOLINK: return 97;
    case EPROTO: return 100;
    default: return err;
    }
}

int peerErrorFromErrno(int err) {
    // Getting err back unchanged is read as "no named number", so the table decides. ENOENT (2)
    // ends as 2 either way, because the table leaves it alone.
    const int named = plat::windowsErrorFromErrno(err);
    return named != err ? named : macErrnoFromLinux(err);
}

Error peerError(int err, const std::string& what) {
    return Error{peerErrorFromErrno(err), what + ": " + std::strerror(err)};
}

Error peerErrorAt(int err, const std::filesystem::path& item, const std::string& what) {
    if (err != ENOENT) return peerError(err, what);
    struct stat st {};
    // For "/a/b/c.txt", an existing "/a/b" gives file not found; without it the answer is path not
    // found. The text comes from err, so this stat cannot disturb it.
    const bool folderThere = ::stat(item.parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return Error{folderThere ? peererr::kFileNotFound : peererr::kPathNotFound, what + ": " + std::strerror(err)};
}

}  // namespace plat::files
