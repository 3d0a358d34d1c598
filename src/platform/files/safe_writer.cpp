#include "platform/files/safe_writer.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/atomic_file.hpp"
#include "platform/files/folder_ops.hpp"
#include "platform/files/peer_error.hpp"
#include "platform/files/session_record.hpp"

namespace plat::files {

namespace {

// The temporary is "." + name + a 17-byte suffix; a name near NAME_MAX would not fit, so the
// temporary takes a shortened name (cut on a UTF-8 boundary). It lives only until commit.
constexpr size_t kTempNameBase = 200;

std::filesystem::path tempBaseFor(const std::filesystem::path& finalPath) {
    std::string name = finalPath.filename().string();
    if (name.size() <= kTempNameBase) return finalPath;
    size_t cut = kTempNameBase;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    return finalPath.parent_path() / name;
}

}  // namespace

Result<void> writeAtOffset(int fd, uint64_t offset, const void* data, size_t size) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return Error{errno, std::strerror(errno)};
    return plat::writeAll(fd, data, size);
}

Result<void> SafeFileWriter::checkFinalName() const {
    struct stat st {};
    if (::lstat(finalPath_.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return peerError(errno, "cannot inspect " + finalPath_.string());
    }
    if (!options_.replaceExisting) return Error{peererr::kAlreadyExists, finalPath_.string() + " already exists"};
    if (S_ISLNK(st.st_mode)) {
        if (options_.replaceSymbolicLink) return {};
        return Error{peererr::kAccessDenied, finalPath_.string() + " is a symbolic link; not replaced"};
    }
    if (!S_ISREG(st.st_mode)) return Error{peererr::kAccessDenied, finalPath_.string() + " is not a file; not replaced"};
    if (!isWritable(finalPath_)) return Error{peererr::kAccessDenied, finalPath_.string() + " is read-only; not replaced"};
    return {};
}

Result<SafeFileWriter> SafeFileWriter::create(const std::filesystem::path& finalPath, SafeWriteOptions options) {
    SafeFileWriter writer;
    writer.finalPath_ = finalPath;
    writer.options_ = std::move(options);
    if (auto ok = writer.checkFinalName(); !ok) return ok.error();

    auto fd = plat::openTempSibling(tempBaseFor(finalPath), writer.tempPath_);
    if (!fd) {
        const int err = fd.error().code;
        // The name is new, so a missing entry is the folder: "path not found".
        if (err == ENOENT) return Error{peererr::kPathNotFound, fd.error().message};
        return Error{peerErrorFromErrno(err), fd.error().message};
    }
    writer.fd_.reset(*fd);
    struct stat st {};
    if (::fstat(writer.fd_.get(), &st) != 0) {
        const int err = errno;
        writer.abort();
        return peerError(err, "cannot inspect " + writer.tempPath_.string());
    }
    writer.dev_ = st.st_dev;
    writer.ino_ = st.st_ino;
    return writer;
}

SafeFileWriter::SafeFileWriter(SafeFileWriter&& other) noexcept
    : finalPath_(std::move(other.finalPath_)),
      tempPath_(std::move(other.tempPath_)),
      options_(std::move(other.options_)),
      fd_(std::move(other.fd_)),
      dev_(other.dev_),
      ino_(other.ino_) {}

SafeFileWriter& SafeFileWriter::operator=(SafeFileWriter&& other) noexcept {
    if (this != &other) {
        abort();
        finalPath_ = std::move(other.finalPath_);
        tempPath_ = std::move(other.tempPath_);
        options_ = std::move(other.options_);
        fd_ = std::move(other.fd_);
        dev_ = other.dev_;
        ino_ = other.ino_;
    }
    return *this;
}

SafeFileWriter::~SafeFileWriter() { abort(); }

Result<void> SafeFileWriter::write(uint64_t offset, const void* data, size_t size) {
    if (!fd_.valid()) return Error{peerErrorFromErrno(EBADF), "writer is closed"};
    constexpr uint64_t kMax = static_cast<uint64_t>(LLONG_MAX);
    if (offset > kMax || size > kMax - offset) return peerError(EFBIG, "write past the largest file offset");
    if (size == 0) return {};
    auto written = options_.writeAt ? options_.writeAt(fd_.get(), offset, data, size)
                                    : writeAtOffset(fd_.get(), offset, data, size);
    if (!written) return peerError(written.error().code, "cannot write " + tempPath_.string());
    return {};
}

Result<void> SafeFileWriter::resize(uint64_t length) {
    if (!fd_.valid()) return Error{peerErrorFromErrno(EBADF), "writer is closed"};
    if (length > static_cast<uint64_t>(LLONG_MAX)) return peerError(EFBIG, "length past the largest file size");
    if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0)
        return peerError(errno, "cannot set the length of " + tempPath_.string());
    return {};
}

Result<void> SafeFileWriter::commit() {
    if (!fd_.valid()) return Error{peerErrorFromErrno(EBADF), "writer is closed"};
    auto fail = [&](Error e) -> Result<void> {
        abort();
        return e;
    };
    if (::fchmod(fd_.get(), options_.finalMode) != 0) return fail(peerError(errno, "cannot set the mode of " + tempPath_.string()));
    if (options_.syncOnCommit && ::fsync(fd_.get()) != 0) return fail(peerError(errno, "cannot flush " + tempPath_.string()));
    // The rename moves whatever holds the temporary's name; it must still be our file.
    struct stat st {};
    if (::lstat(tempPath_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_)
        return fail(Error{peererr::kAccessDenied, tempPath_.string() + " was replaced; not moved into place"});
    if (auto ok = checkFinalName(); !ok) return fail(ok.error());
    if (options_.replaceExisting) {
        if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0)
            return fail(peerError(errno, "cannot move into " + finalPath_.string()));
    } else if (auto moved = renameNoReplace(tempPath_, finalPath_); !moved) {
        return fail(moved.error());
    }
    fd_.reset();
    tempPath_.clear();
    if (options_.record) options_.record->addFile(finalPath_);
    return {};
}

void SafeFileWriter::abort() {
    if (!fd_.valid()) return;
    // Unlink only our own temporary: if something else took its name, leave it alone.
    struct stat st {};
    if (::lstat(tempPath_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(tempPath_.c_str());
    fd_.reset();
    tempPath_.clear();
}

Result<void> placeSymbolicLink(const std::filesystem::path& at, const std::string& target, bool replaceFile) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) {
        if (!replaceFile) return Error{peererr::kAlreadyExists, at.string() + " already exists"};
        if (!S_ISREG(st.st_mode)) return Error{peererr::kAccessDenied, at.string() + " is not a file; not replaced"};
    }
    const auto base = tempBaseFor(at);
    std::filesystem::path temp;
    for (int attempt = 0;; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".lnk%012llx", static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
        temp = base.parent_path() / ("." + base.filename().string() + suffix);
        if (::symlink(target.c_str(), temp.c_str()) == 0) break;
        if (errno != EEXIST || attempt == 63) return peerErrorAt(errno, temp, "cannot create a link beside " + at.string());
    }
    Result<void> placed;
    if (!replaceFile) {
        placed = renameNoReplace(temp, at);
    } else if (::lstat(at.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        placed = Error{peererr::kAccessDenied, at.string() + " is not a file; not replaced"};
    } else if (::rename(temp.c_str(), at.c_str()) != 0) {
        placed = peerError(errno, "cannot move a link into " + at.string());
    }
    if (!placed) ::unlink(temp.c_str());
    return placed;
}

}  // namespace plat::files
