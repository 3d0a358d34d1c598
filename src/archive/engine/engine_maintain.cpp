// Operations that rewrite an archive: delete, compaction, check and repair, header texts.
#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "archive/engine/archive_session.hpp"
#include "archive/engine/engine.hpp"
#include "archive/engine/engine_internal.hpp"
#include "archive/engine/result_codes.hpp"
#include "archive/engine/sibling_file.hpp"
#include "archive/engine/text_scrambler.hpp"

namespace packvault {

namespace {

constexpr const char* kPlaceholderName = "-XX-";

unsigned fileMode(const ArchiveFile& file) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return 0600;
    return st.st_mode & 07777;
}

// Cuts whatever follows the last counted entry (the remains of an interrupted add).
int truncateAfter(ArchiveSession& archive, uint64_t end) {
    if (archive.fileSize <= end) return rc::kOk;
    auto t = archive.file.truncate(end);
    return t ? rc::kOk : t.error().code;
}

int closeWith(ArchiveSession& archive, int result) {
    const int closed = archive.close();
    return result != rc::kOk ? result : closed;
}

// The first position at or after `from` where an entry plausibly starts: the marker, a name
// length in range, a deleted flag of 0 or 1 and an extent inside the file. The file is read
// in pieces of the copy buffer's size, each with the marker's length of the next piece, so
// that a marker across two pieces is found.
bool findMarker(const ArchiveSession& archive, uint64_t from, uint64_t& found) {
    const auto& marker = format::kEntryMarker;
    if (from >= archive.fileSize) return false;
    std::vector<uint8_t> buffer;
    const size_t piece = sizeCopyBuffer(buffer, archive.fileSize - from, marker.size());
    if (piece == 0) return false;
    uint64_t position = from;
    while (position < archive.fileSize) {
        auto n = archive.file.readAt(position, buffer.data(), buffer.size());
        if (!n || *n < marker.size()) return false;
        const auto end = buffer.begin() + ptrdiff_t(*n);
        for (auto it = buffer.begin();; ++it) {
            it = std::search(it, end, marker.begin(), marker.end());
            if (it == end) break;
            const uint64_t candidate = position + uint64_t(it - buffer.begin());
            EntryLocation entry;
            if (archive.readEntry(candidate, entry) == rc::kOk && entry.header.deleted <= 1) {
                found = candidate;
                return true;
            }
        }
        if (*n < buffer.size()) return false;
        position += piece + 1;  // the next piece overlaps this one by marker.size() - 1 bytes
    }
    return false;
}

format::EntryHeader placeholder(uint64_t packedSize) {
    format::EntryHeader entry;
    entry.name = kPlaceholderName;
    entry.packedSize = packedSize;
    entry.deleted = 1;
    return entry;
}

// One piece of a repaired archive: an entry copied as it is, or a deleted placeholder
// standing in for the damaged bytes [start, end).
struct RepairPiece {
    bool placeholder = false;
    uint64_t start = 0;
    uint64_t end = 0;
};

}  // namespace

int Engine::deleteFile(const std::filesystem::path& archivePath, std::string_view entryName) {
    std::lock_guard lock(mutex_);
    ArchiveSession archive;
    if (int r = archive.openForWriting(archivePath)) {
        memo_.forget();
        return closeWith(archive, r);
    }
    // Marking or truncating needs every counted entry in view, else entries would be lost;
    // a tail cut inside an entry is damage like any other. The walk comes from the memo when
    // this engine walked the archive before (a tree add replaces file after file).
    uint64_t end = 0;
    int r = walkWithMemo(archive, end);
    if (r == rc::kEndOfFile) r = rc::kDamaged;
    const EntryLocation* found = r == rc::kOk ? memo_.firstLive(entryName) : nullptr;
    if (!found) return closeWith(archive, r);
    EntryLocation target = *found;
    auto failed = [&](int code) {
        memo_.forget();
        return closeWith(archive, code);
    };
    target.header.deleted = 1;
    if (auto w = archive.file.writeAt(target.start, format::encodeEntry(target.header, archive.version())); !w)
        return failed(w.error().code);
    archive.header.deletedBytes += target.header.packedSize;
    if ((r = archive.writeHeader())) return failed(r);
    if ((r = truncateAfter(archive, end))) return failed(r);
    memo_.deleted(archive.file.fd(), archive.header, entryName);
    return closeWith(archive, rc::kOk);
}

int Engine::compact(const std::filesystem::path& archivePath) {
    std::lock_guard lock(mutex_);
    return compactLocked(archivePath);
}

int Engine::compactLocked(const std::filesystem::path& archivePath) {
    memo_.forget();
    ArchiveSession archive;
    if (int r = archive.openForWriting(archivePath)) return closeWith(archive, r);
    std::vector<EntryLocation> live;
    uint32_t deleted = 0;
    uint64_t end = 0;
    int r = archive.walk(
        [&](const EntryLocation& entry) {
            if (entry.header.deleted) ++deleted;
            else live.push_back(entry);
            return true;
        },
        end);
    if (r == rc::kEndOfFile) r = rc::kDamaged;
    if (r) return closeWith(archive, r);

    if (deleted == 0) {
        archive.header.deletedBytes = 0;
        if ((r = archive.writeHeader())) return closeWith(archive, r);
        return closeWith(archive, truncateAfter(archive, end));
    }

    SiblingFile out(archivePath);
    if ((r = out.open())) return closeWith(archive, r);
    format::ArchiveHeader header = archive.header;
    header.entryCount = uint32_t(live.size());
    header.deletedBytes = 0;
    if ((r = out.append(format::encodeHeader(header)))) return closeWith(archive, r);
    for (const auto& entry : live)
        if ((r = out.copyFrom(archive.file, entry.start, entry.end()))) return closeWith(archive, r);
    r = out.commit(fileMode(archive.file));
    return closeWith(archive, r);
}

int Engine::checkArchive(const std::filesystem::path& archivePath, bool repair, bool test, std::string_view password,
                         CheckCounts& counts) {
    std::lock_guard lock(mutex_);
    memo_.forget();
    ArchiveSession archive;
    int r = repair ? archive.openForWriting(archivePath) : archive.openForReading(archivePath);
    if (r == rc::kOpenInput) r = rc::kOpenOutput;  // the check has always opened for writing
    if (r) return closeWith(archive, r);

    CheckCounts c;
    c.headerCount = archive.header.entryCount;
    KeyContext key{std::string(password), headerNamesPassword(archive.header, password)};
    std::vector<RepairPiece> pieces;
    uint64_t addedDeleted = 0;
    bool anyPlaceholder = false;
    uint64_t position = archive.firstEntry();
    while (position < archive.fileSize) {
        EntryLocation entry;
        r = archive.readEntry(position, entry);
        if (r == rc::kOk) {
            // Every entry that reads is tested, deleted ones included; a failed test is
            // counted, never repaired (a wrong password fails every entry). A folder, and a
            // deleted entry without blocks as a placeholder is, have nothing to decode.
            const bool nothingToDecode =
                entry.header.isFolder() || (entry.header.deleted != 0 && entry.header.blockCount == 0);
            if (test && !nothingToDecode && decodeEntryBlocks(archive, entry, key, threads_, nullptr) != rc::kOk)
                ++c.testFailures;
            ++c.scanned;
            ++(entry.header.isFolder() ? c.folders : c.files);
            pieces.push_back({false, entry.start, entry.end()});
            position = entry.end();
            continue;
        }
        if (r != rc::kDamaged && r != rc::kEndOfFile) return closeWith(archive, r);  // a read error is no damage

        ++c.damaged;
        ++c.scanned;
        uint64_t next = 0;
        const bool resumed = findMarker(archive, position + 1, next);
        if (repair) {
            const uint64_t placeholderSize = format::entryHeaderSize(archive.version(), std::strlen(kPlaceholderName));
            const uint64_t gapEnd = resumed ? next : position;
            const uint64_t payload = gapEnd - position >= placeholderSize ? gapEnd - position - placeholderSize : 0;
            pieces.push_back({true, gapEnd - payload, gapEnd});
            addedDeleted += payload;
            anyPlaceholder = true;
            ++c.files;
        } else {
            ++(entry.headerSize != 0 && entry.header.isFolder() ? c.folders : c.files);
        }
        if (!resumed) break;
        position = next;
    }
    counts = c;
    if (!repair) return closeWith(archive, rc::kOk);

    const uint64_t end = pieces.empty() ? archive.firstEntry() : pieces.back().end;
    if (!anyPlaceholder) {
        if (c.scanned == archive.header.entryCount && end == archive.fileSize) return closeWith(archive, rc::kOk);
        archive.header.entryCount = c.scanned;
        if ((r = archive.writeHeader())) return closeWith(archive, r);
        return closeWith(archive, truncateAfter(archive, end));
    }

    SiblingFile out(archivePath);
    if ((r = out.open())) return closeWith(archive, r);
    format::ArchiveHeader header = archive.header;
    header.entryCount = c.scanned;
    header.deletedBytes += addedDeleted;
    if ((r = out.append(format::encodeHeader(header)))) return closeWith(archive, r);
    for (const auto& piece : pieces) {
        if (piece.placeholder &&
            (r = out.append(format::encodeEntry(placeholder(piece.end - piece.start), archive.version()))))
            return closeWith(archive, r);
        if ((r = out.copyFrom(archive.file, piece.start, piece.end))) return closeWith(archive, r);
    }
    r = out.commit(fileMode(archive.file));
    return closeWith(archive, r);
}

int Engine::setHeaderTexts(const std::filesystem::path& archivePath, std::string_view ptSource,
                           std::string_view etSource) {
    std::lock_guard lock(mutex_);
    memo_.forget();
    if (ptSource.size() > kMaxPtSource || etSource.size() > kMaxEtSource) return rc::kInvalidParameter;
    ArchiveSession archive;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(archivePath, ec))) {
        int r = archive.create(archivePath, newArchiveHeader(etSource, ptSource));
        return closeWith(archive, r);
    }
    if (int r = archive.openForWriting(archivePath)) return closeWith(archive, r);
    if (!etSource.empty()) setEtText(archive.header, etSource);
    if (!ptSource.empty()) setPtText(archive.header, ptSource);
    return closeWith(archive, archive.writeHeader());
}

}  // namespace packvault
