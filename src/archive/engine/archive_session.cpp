/*
 * Opens or creates an archive, keeps its header and file size in the session, and steps through
 * its entries by their stored sizes. Opening reads the header first, because the version in it
 * fixes where the first entry starts and how entry headers are laid out. Listing and finding both
 * run on the same walk, which reads one entry header at a time and skips the packed data. Results
 * are engine codes, with kOk as zero, so a nonzero value is passed straight up.
 */
#include "archive/engine/archive_session.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "archive/engine/result_codes.hpp"

namespace packvault {

int ArchiveSession::OpenArchive(const std::filesystem::path& path, int openType,
                                const format::ArchiveHeader& newHeader) {
    switch (openType) {
        case 1:
            return create(path, newHeader);
        case 2:
        case 4:
        case 10:
            return openForReading(path);
        case 5:
        case 6:
        case 8:
        case 11:
            return openForWriting(path);
        default:
            return rc::kBadCommand;
    }
}

int ArchiveSession::ListAllFile(std::vector<EntryLocation>* list, uint64_t& end) const {
    // Without a list the walk still reads and checks the counted entries, which is enough to learn
    // where they end.
    return walk(
        [&](const EntryLocation& entry) {
            if (list) list->push_back(entry);
            return true;
        },
        end);
}

int ArchiveSession::openForReading(const std::filesystem::path& path) {
    // O_NONBLOCK: a pipe planted at the path fails the header read instead of hanging it.
    auto f = ArchiveFile::open(path, O_RDONLY | O_NONBLOCK);
    if (!f) return rc::kOpenInput;
    file = std::move(*f);
    return readHeader();
}

int ArchiveSession::openForWriting(const std::filesystem::path& path) {
    auto f = ArchiveFile::open(path, O_RDWR | O_NONBLOCK);
    if (!f) return rc::kOpenOutput;
    file = std::move(*f);
    return readHeader();
}

int ArchiveSession::create(const std::filesystem::path& path, const format::ArchiveHeader& newHeader) {
    auto f = ArchiveFile::open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (!f) return rc::kOpenOutput;
    file = std::move(*f);
    header = newHeader;
    if (int r = writeHeader()) {
        // Only a file made by this call can be removed here, since O_EXCL refuses a path that
        // already exists.
        file.close();
        ::unlink(path.c_str());
        return r;
    }
    return refreshSize();
}

int ArchiveSession::refreshSize() {
    auto size = file.size();
    if (!size) return size.error().code;
    fileSize = *size;
    return rc::kOk;
}

int ArchiveSession::readHeader() {
    // readEntry checks extents against fileSize, so the size must be known before an entry is
    // read.
    if (int r = refreshSize()) return r;
    uint8_t bytes[format::kHeaderSizeV2];
    // Asks for the longer version 2 header in both cases. An empty version 1 archive yields just
    // 125 bytes, which the decoder accepts once it sees the version.
    auto n = file.readAt(0, bytes, sizeof bytes);
    if (!n) return n.error().code;
    auto decoded = format::decodeHeader(std::span(bytes, *n));
    if (!decoded) return decoded.error().code;
    header = *decoded;
    return rc::kOk;
}

int ArchiveSession::writeHeader() {
    auto written = file.writeAt(0, format::encodeHeader(header));
    return written ? rc::kOk : written.error().code;
}

int ArchiveSession::readEntry(uint64_t position, EntryLocation& entry) const {
    uint8_t prefix[format::kEntryPrefixSize];
    auto n = file.readAt(position, prefix, sizeof prefix);
    if (!n) return n.error().code;
    auto nameLength = format::decodeEntryPrefix(std::span(prefix, *n));
    if (!nameLength) return nameLength.error().code;
    const size_t size = format::entryHeaderSize(version(), *nameLength);
    std::vector<uint8_t> bytes(size);
    // Reads the prefix again along with the rest, since decodeEntry wants the header from its
    // first byte.
    auto m = file.readAt(position, bytes.data(), size);
    if (!m) return m.error().code;
    auto decoded = format::decodeEntry(std::span(bytes.data(), *m), version());
    if (!decoded) return decoded.error().code;
    entry.start = position;
    entry.headerSize = size;
    entry.header = std::move(*decoded);
    // Subtracts step by step, because adding a packedSize from the file could overflow. With
    // fileSize 1000, position 129 and a 68-byte header, 803 bytes remain: a packedSize of 803
    // passes, 804 is damage. The entry is already filled in by then, so callers must go by the
    // result.
    if (position > fileSize || fileSize - position < size || fileSize - position - size < entry.header.packedSize)
        return rc::kDamaged;
    return rc::kOk;
}

int ArchiveSession::walk(const std::function<bool(const EntryLocation&)>& visit, uint64_t& end) const {
    uint64_t position = firstEntry();
    // Set before the first read, so an archive without entries gives the end of its header, and a
    // failed read leaves the end of the last good entry.
    end = position;
    for (uint32_t i = 0; i < header.entryCount; ++i) {
        EntryLocation entry;
        if (int r = readEntry(position, entry)) return r;
        position = entry.end();
        end = position;
        if (visit && !visit(entry)) break;
    }
    return rc::kOk;
}

int ArchiveSession::find(std::string_view name, EntryLocation& found) const {
    bool hit = false;
    uint64_t end = 0;
    int r = walk(
        [&](const EntryLocation& entry) {
            // Returning true means go on: a deleted entry of the same name is passed over and a
            // later live one can still match.
            if (entry.header.deleted != 0 || entry.header.name != name) return true;
            found = entry;
            hit = true;
            return false;
        },
        end);
    // An error counts only for entries up to the match, as the walk stops there and does not see
    // damage further on.
    if (r) return r;
    return hit ? rc::kOk : rc::kNotFound;
}

int ArchiveSession::close() {
    if (!file.isOpen()) return rc::kOk;
    return file.close() == 0 ? rc::kOk : rc::kCloseInput;
}

}  // namespace packvault
