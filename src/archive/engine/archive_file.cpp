/*
 * Does positioned I/O on one owned descriptor and serves bounded reads over part of such a file or
 * over bytes in memory. Moving an ArchiveFile hands the descriptor over, so just one object closes
 * it. Reads and writes loop until the request is met, which hides short system calls. ExtentReader
 * moves its position only after a full read, so a failed read leaves it where it was.
 */
#include "archive/engine/archive_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/engine/result_codes.hpp"
#include "platform/core/win_error.hpp"

namespace packvault {

plat::Error osError(int err, const char* what) {
    return plat::Error{plat::windowsErrorFromErrno(err), std::string(what) + ": " + std::strerror(err)};
}

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first, or it would leak when fd_ is overwritten;
        // its close error is dropped.
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

ArchiveFile::~ArchiveFile() { close(); }

plat::Result<ArchiveFile> ArchiveFile::open(const std::filesystem::path& path, int flags, unsigned mode) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return osError(errno, "open");
    return ArchiveFile(fd);
}

plat::Result<size_t> ArchiveFile::readAt(uint64_t offset, void* data, size_t size) const {
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(data);
    while (done < size) {
        ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return osError(errno, "read");
        }
        // End of file is no error here: asking 100 bytes at offset 950 of a 1000-byte file returns
        // 50, and callers compare the count.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

plat::Result<void> ArchiveFile::writeAt(uint64_t offset, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return osError(errno, "write");
        }
        // A write that takes nothing would repeat this loop forever, so it is reported as a full
        // disk.
        if (n == 0) return osError(ENOSPC, "write");
        done += static_cast<size_t>(n);
    }
    return {};
}

plat::Result<void> ArchiveFile::writePiecesAt(uint64_t offset, std::span<const uint8_t> bytes) {
    // The kernel copies a large write into the page cache several times slower than the
    // same bytes in writes the processor's caches hold.
    constexpr size_t kPiece = size_t(64) << 10;
    // 150000 bytes go out as 65536, 65536 and 18928. A failure leaves the pieces before it
    // written.
    for (size_t done = 0; done < bytes.size(); done += kPiece)
        if (auto w = writeAt(offset + done, bytes.subspan(done, std::min(kPiece, bytes.size() - done))); !w) return w;
    return {};
}

plat::Result<uint64_t> ArchiveFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return osError(errno, "stat");
    return static_cast<uint64_t>(st.st_size);
}

plat::Result<void> ArchiveFile::truncate(uint64_t size) {
    int r;
    do r = ::ftruncate(fd_, static_cast<off_t>(size));
    while (r != 0 && errno == EINTR);
    if (r != 0) return osError(errno, "truncate");
    return {};
}

int ArchiveFile::close() {
    if (fd_ < 0) return 0;
    int r = ::close(fd_);
    // Forgotten even when close fails: the number may already belong to another file, so it must
    // not be closed twice.
    fd_ = -1;
    return (r != 0 && errno != EINTR) ? plat::windowsErrorFromErrno(errno) : 0;
}

int ExtentReader::read(void* data, size_t size) {
    if (size > remaining()) return rc::kEndOfFile;
    if (file_) {
        auto n = file_->readAt(position_, data, size);
        if (!n) return n.error().code;
        if (*n != size) return rc::kEndOfFile;  // the file shrank under us
    } else if (size) {
        std::memcpy(data, bytes_.data() + position_, size);
    }
    position_ += size;
    return rc::kOk;
}

int ExtentReader::read(std::vector<uint8_t>& out, size_t size) {
    // Checked before the resize, so a damaged length cannot ask for a huge buffer.
    if (size > remaining()) return rc::kEndOfFile;
    out.resize(size);
    return read(out.data(), size);
}

}  // namespace packvault
