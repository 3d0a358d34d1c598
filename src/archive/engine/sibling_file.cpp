/*
 * Builds a replacement file in a temporary sibling and renames it over the target. Calls must come
 * in the order open, then append and copyFrom in whatever mix, then commit. size_ is the write
 * position both filling calls share, since copyFrom writes through append. Until commit sets
 * committed_, the destructor treats the temporary as abandoned and removes it.
 */
#include "archive/engine/sibling_file.hpp"

#include <algorithm>
#include <cerrno>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/engine/result_codes.hpp"
#include "platform/core/atomic_file.hpp"
#include "platform/core/win_error.hpp"

namespace packvault {

// A failed allocation falls through to the smaller size: a need of 3 MiB is tried as 3 MiB, then
// as 2 MiB. A need of 0 also returns 0, the same result as no memory.
size_t sizeCopyBuffer(std::vector<uint8_t>& buffer, uint64_t need, size_t extra) {
    for (size_t size : {kCopyBufferSize, kSmallCopyBufferSize}) {
        const size_t piece = size_t(std::min<uint64_t>(size, need));
        try {
            buffer.resize(piece + extra);
            return piece;
        } catch (const std::bad_alloc&) {
        }
    }
    return 0;
}

SiblingFile::~SiblingFile() {
    if (!temp_.empty() && !committed_) {
        file_.close();
        ::unlink(temp_.c_str());
    }
}

int SiblingFile::open() {
    auto fd = plat::openTempSibling(target_, temp_);
    if (!fd) return rc::kOpenOutput;
    file_ = ArchiveFile(*fd);
    return rc::kOk;
}

int SiblingFile::append(std::span<const uint8_t> bytes) {
    auto w = file_.writeAt(size_, bytes);
    if (!w) return w.error().code;
    size_ += bytes.size();
    return rc::kOk;
}

int SiblingFile::copyFrom(const ArchiveFile& from, uint64_t start, uint64_t end) {
    if (buffer_.empty() && sizeCopyBuffer(buffer_, kCopyBufferSize) == 0) return rc::kNoMemory;
    while (start < end) {
        const size_t piece = size_t(std::min<uint64_t>(buffer_.size(), end - start));
        auto n = from.readAt(start, buffer_.data(), piece);
        if (!n) return n.error().code;
        if (*n != piece) return rc::kEndOfFile;
        if (int r = append(std::span(buffer_.data(), piece))) return r;
        start += piece;
    }
    return rc::kOk;
}

int SiblingFile::commit(unsigned mode) {
    // Contents and mode are settled before the rename shows the file under the target's name.
    if (::fsync(file_.fd()) != 0 || ::fchmod(file_.fd(), mode_t(mode)) != 0)
        return plat::windowsErrorFromErrno(errno);
    if (file_.close() != 0) return rc::kCloseOutput;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return plat::windowsErrorFromErrno(errno);
    // The temporary name is gone now, so the destructor must not unlink it.
    committed_ = true;
    return rc::kOk;
}

}  // namespace packvault
