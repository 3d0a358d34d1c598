/*
 * Reads a regular file at chosen offsets and detects whether it changed in the meantime. Opening
 * fixes the size and a stamp of the file; reads are bounded by that size, and checkUnchanged
 * compares the file with that stamp. It vouches only for what was read before it, so it belongs
 * after the last read.
 */
#include "platform/files/source_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/peer_error.hpp"

namespace plat::files {

Result<SourceFile> SourceFile::open(const std::filesystem::path& path) {
    SourceFile file;
    file.path_ = path;
    // O_NOFOLLOW refuses a link only as the last component; links in parent folders are followed.
    // The type is checked afterwards on the descriptor, so swapping the name in between changes
    // nothing.
    file.fd_.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.fd_.valid()) {
        if (errno == ELOOP) return Error{peererr::kCannotRead, path.string() + " is a symbolic link"};
        return peerErrorAt(errno, path, "cannot open " + path.string());
    }
    struct stat st {};
    if (::fstat(file.fd_.get(), &st) != 0) return peerError(errno, "cannot inspect " + path.string());
    if (!S_ISREG(st.st_mode)) return Error{peererr::kCannotRead, path.string() + " is not a regular file"};
    // Only there to keep the open from waiting on a FIFO; reads of a regular file do not care.
    ::fcntl(file.fd_.get(), F_SETFL, ::fcntl(file.fd_.get(), F_GETFL) & ~O_NONBLOCK);
    file.size_ = static_cast<uint64_t>(st.st_size);
    file.opened_ = Stamp::of(st);
    return file;
}

Result<void> SourceFile::readAt(uint64_t offset, void* buffer, size_t length) const {
    // Subtracting avoids the overflow that offset + length could have. With size 100 and offset
    // 90, length 20 exceeds the remaining 10 and is refused; length 0 at offset 100 passes.
    if (offset > size_ || length > size_ - offset)
        return Error{peererr::kCannotRead, "read past the size of " + path_.string()};
    auto* out = static_cast<char*>(buffer);
    while (length > 0) {
        // pread may return fewer bytes than asked, hence the loop; it leaves the descriptor's own
        // position alone.
        const ssize_t n = ::pread(fd_.get(), out, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return peerError(errno, "cannot read " + path_.string());
        }
        // The range was within the size at opening, so an early end means the file was cut; the
        // buffer may be partly filled by then.
        if (n == 0) return Error{peererr::kCannotRead, path_.string() + " became shorter while being sent"};
        out += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return {};
}

// The change time also moves on a chmod or a new hard link, so the stamp differs even with the
// content untouched.
SourceFile::Stamp SourceFile::Stamp::of(const struct stat& st) {
    return Stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                 static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                 st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

Result<void> SourceFile::checkUnchanged() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return peerError(errno, "cannot inspect " + path_.string());
    const Stamp now = Stamp::of(st);
    // Growth shows up here, not in readAt, whose reads stop at the old size.
    if (now.size != size_)
        return Error{peererr::kCannotRead, path_.string() + " changed size while being sent"};
    // A rewrite in place keeps the size but moves the modification or change time.
    if (now != opened_) return Error{peererr::kCannotRead, path_.string() + " changed while being sent"};
    // Saved by replacing it: the name now holds another file than the one that was read.
    struct stat named {};
    // lstat does not follow, so a link now at this name counts as a replacement even if it leads
    // to the same file; a missing name fails too.
    if (::lstat(path_.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino)
        return Error{peererr::kCannotRead, path_.string() + " was replaced while being sent"};
    return {};
}

}  // namespace plat::files
