/*
 * Replaces a file by filling a new hidden file in the same directory and renaming it over the
 * target. `writeFileAtomic` drives the other two: `openTempSibling` supplies descriptor and name,
 * `writeAll` fills it, then mode, fsync, close and rename follow in that order. A failure at any
 * step unlinks the temporary, so the target changes only in the final rename.
 */
#include "platform/core/atomic_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {
Error errnoError(int err, const std::string& what) { return Error{err, what + ": " + std::strerror(err)}; }
}  // namespace

Result<int> openTempSibling(const std::filesystem::path& path, std::filesystem::path& tempPath) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".tmp%012llx", static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
        // The mask keeps 48 bits, which is at most 12 hex digits: the suffix takes 17 characters
        // and fits the buffer.
        tempPath = dir / ("." + path.filename().string() + suffix);
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return errnoError(errno, "cannot create " + tempPath.string());
    }
    return Error{EEXIST, "no free temporary name beside " + path.string()};
}

Result<void> writeAll(int fd, const void* bytes, size_t size) {
    const auto* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError(errno, "write failed");
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

Result<void> writeFileAtomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    std::filesystem::path temp;
    auto fd = openTempSibling(path, temp);
    if (!fd) return fd.error();
    // Takes an `Error` that is already built, so errno is read before close and unlink can
    // overwrite it.
    auto fail = [&](Error e) -> Result<void> {
        ::close(*fd);
        ::unlink(temp.c_str());
        return e;
    };
    if (auto w = writeAll(*fd, bytes.data(), bytes.size()); !w) return fail(w.error());
    if (::fchmod(*fd, mode) != 0) return fail(errnoError(errno, "chmod failed"));
    if (::fsync(*fd) != 0) return fail(errnoError(errno, "fsync failed"));
    // The descriptor is given up here even if close fails, so the paths below unlink by
    // themselves; `fail` would close it a second time.
    if (::close(*fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return errnoError(err, "close failed");
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return errnoError(err, "cannot rename into " + path.string());
    }
    return {};
}

}  // namespace plat
