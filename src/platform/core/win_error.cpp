/*
 * Translates errno values to Windows-style numbers through one switch, where several causes can
 * share a number: EACCES, EPERM and EROFS all become 5.
 */
#include "platform/core/win_error.hpp"

#include <cerrno>

namespace plat {

int windowsErrorFromErrno(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
        return winerr::kAccessDenied;
    case ENOSPC:
    case EDQUOT:
        return winerr::kDiskFull;
    case EEXIST:
        return winerr::kAlreadyExists;
    case ENOMEDIUM:
        return winerr::kNoMedia;
    case ENOENT:
        return winerr::kFileNotFound;
    case ENOTDIR:
        return winerr::kPathNotFound;
    default:
        return err;
    }
}

}  // namespace plat
