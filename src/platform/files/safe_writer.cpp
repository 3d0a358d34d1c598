#include "platform/files/safe_writer.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/core/atomic_file.hpp"
#include "platform/core/log.hpp"
#include "platform/files/folder_ops.hpp"
#include "platform/files/peer_error.hpp"
#include "platform/files/session_record.hpp"
#include "platform/files/stale_temporaries.hpp"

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

std::filesystem::path folderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// An unnamed file is given its name through /proc/self/fd (linkat with AT_EMPTY_PATH needs a
// privilege); without /proc every writer takes the named temporary.
bool unnamedFilesCanBeLinked() {
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

// A hidden sibling name of `finalPath` that is free now: "." + name + ".tmp" + 12 hex digits.
std::filesystem::path randomTempName(const std::filesystem::path& finalPath) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const auto base = tempBaseFor(finalPath);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".tmp%012llx", static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
    return folderOf(base) / ("." + base.filename().string() + suffix);
}

// Journalling file systems that commit their log in order: once a file's data have been
// written out (without a cache flush), flushing the folder that names it commits the log
// with the file's size and name and flushes the device's cache, so the whole file is on disk.
// Elsewhere every file's data are flushed on their own.
bool folderFlushCoversData(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    return fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC;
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
    const auto folder = folderOf(finalPath);
    if (writer.options_.sweep) writer.options_.sweep->beforeWritingInto(folder);

    // The name is new, so a missing entry is the folder: "path not found".
    auto openFailure = [](int err, std::string message) {
        if (err == ENOENT) return Error{peererr::kPathNotFound, std::move(message)};
        return Error{peerErrorFromErrno(err), std::move(message)};
    };
    if (writer.options_.unnamedTemporary && unnamedFilesCanBeLinked()) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writer.fd_.reset(fd);
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            // EOPNOTSUPP, EISDIR (an old kernel) and EINVAL: no unnamed files here.
            return openFailure(errno, "cannot create a file in " + folder.string() + ": " + std::strerror(errno));
        }
    }
    if (!writer.fd_.valid()) {
        auto fd = plat::openTempSibling(tempBaseFor(finalPath), writer.tempPath_);
        if (!fd) return openFailure(fd.error().code, fd.error().message);
        writer.fd_.reset(*fd);
    }
    struct stat st {};
    if (::fstat(writer.fd_.get(), &st) != 0) {
        const int err = errno;
        writer.abort();
        return peerError(err, "cannot inspect the temporary of " + finalPath.string());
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
    if (!written) return peerError(written.error().code, "cannot write " + finalPath_.string());
    return {};
}

Result<void> SafeFileWriter::resize(uint64_t length) {
    if (!fd_.valid()) return Error{peerErrorFromErrno(EBADF), "writer is closed"};
    if (length > static_cast<uint64_t>(LLONG_MAX)) return peerError(EFBIG, "length past the largest file size");
    if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0)
        return peerError(errno, "cannot set the length of " + finalPath_.string());
    return {};
}

Result<void> SafeFileWriter::prepare() {
    if (!fd_.valid()) return Error{peerErrorFromErrno(EBADF), "writer is closed"};
    if (::fchmod(fd_.get(), options_.finalMode) != 0) return peerError(errno, "cannot set the mode of " + finalPath_.string());
    return {};
}

Result<void> SafeFileWriter::linkUnder(const std::filesystem::path& name) {
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.get());
    if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    const int err = errno;
    if (err == EEXIST) return Error{peererr::kAlreadyExists, name.string() + " already exists"};
    if (err == ENOENT) return Error{peererr::kPathNotFound, "cannot name " + name.string()};
    return peerError(err, "cannot name " + name.string());
}

Result<void> SafeFileWriter::place() {
    if (!fd_.valid()) return Error{peerErrorFromErrno(EBADF), "writer is closed"};
    if (auto ok = checkFinalName(); !ok) return ok.error();
    if (tempPath_.empty()) {
        // Nothing may be replaced: the link itself is the atomic "create if absent".
        if (!options_.replaceExisting) {
            if (auto linked = linkUnder(finalPath_); !linked) return linked.error();
            fd_.reset();
            if (options_.record) options_.record->addFile(finalPath_);
            return {};
        }
        // A rename replaces; a name is needed for it, taken only now that the file is complete.
        for (int attempt = 0;; ++attempt) {
            const auto name = randomTempName(finalPath_);
            auto linked = linkUnder(name);
            if (linked) {
                tempPath_ = name;
                break;
            }
            if (linked.error().code != peererr::kAlreadyExists || attempt == 63) return linked.error();
        }
    }
    // The rename moves whatever holds the temporary's name; it must still be our file.
    struct stat st {};
    if (::lstat(tempPath_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_)
        return Error{peererr::kAccessDenied, tempPath_.string() + " was replaced; not moved into place"};
    if (options_.replaceExisting) {
        if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) return peerError(errno, "cannot move into " + finalPath_.string());
    } else if (auto moved = renameNoReplace(tempPath_, finalPath_); !moved) {
        return moved.error();
    }
    fd_.reset();
    tempPath_.clear();
    if (options_.record) options_.record->addFile(finalPath_);
    return {};
}

Result<void> SafeFileWriter::commit() {
    auto done = prepare();
    if (done && options_.syncOnCommit && ::fsync(fd_.get()) != 0) done = peerError(errno, "cannot flush " + finalPath_.string());
    if (done) done = place();
    if (!done) abort();
    return done;
}

void SafeFileWriter::abort() {
    if (!fd_.valid()) return;
    // Unlink only our own temporary: if something else took its name, leave it alone. An
    // unnamed file vanishes with its descriptor.
    struct stat st {};
    if (!tempPath_.empty() && ::lstat(tempPath_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
        ::unlink(tempPath_.c_str());
    fd_.reset();
    tempPath_.clear();
}

Result<void> CommitBatch::add(SafeFileWriter writer) {
    if (auto prepared = writer.prepare(); !prepared) {
        writer.abort();
        return prepared;
    }
    const int fd = writer.fd_.get();
    // Started now, the write-out overlaps with whatever the owner does until the batch ends.
    if (writer.options_.syncOnCommit) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    struct stat st {};
    if (::fstat(fd, &st) == 0) bytes_ += static_cast<uint64_t>(st.st_size);
    writers_.push_back(std::move(writer));
    return {};
}

std::vector<Result<void>> CommitBatch::commit() {
    std::vector<Result<void>> results(writers_.size());
    // 1. The data of every file, before any name appears.
    for (size_t i = 0; i < writers_.size(); ++i) {
        SafeFileWriter& w = writers_[i];
        if (!w.options_.syncOnCommit) continue;
        const int fd = w.fd_.get();
        const int rc = folderFlushCoversData(fd)
                           ? ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                                             SYNC_FILE_RANGE_WAIT_AFTER)
                           : ::fdatasync(fd);
        if (rc != 0) results[i] = peerError(errno, "cannot flush " + w.finalPath_.string());
    }
    // 2. The names.
    std::set<std::filesystem::path> folders;
    std::vector<size_t> placed;
    for (size_t i = 0; i < writers_.size(); ++i) {
        SafeFileWriter& w = writers_[i];
        if (results[i]) results[i] = w.place();
        if (!results[i]) {
            w.abort();
            continue;
        }
        if (w.options_.syncOnCommit) {
            folders.insert(folderOf(w.finalPath_));
            placed.push_back(i);
        }
    }
    // 3. Each folder once: its names, and with them the files' sizes, reach the disk.
    for (const auto& folder : folders) {
        UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.valid() && ::fsync(dir.get()) == 0) continue;
        const int err = errno;
        plat::logf("cannot flush folder %s: %s", folder.c_str(), std::strerror(err));
        for (size_t i : placed)
            if (folderOf(writers_[i].finalPath_) == folder)
                results[i] = peerError(err, "cannot flush the folder of " + writers_[i].finalPath_.string());
    }
    writers_.clear();
    bytes_ = 0;
    return results;
}

void CommitBatch::abort() {
    for (auto& w : writers_) w.abort();
    writers_.clear();
    bytes_ = 0;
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
