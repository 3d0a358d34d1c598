#pragma once
// The archive state of one engine call: the open file, its header as read or set, and the
// walks over its entries. Every entry read is checked against the bytes present before
// its extent is trusted.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "archive/engine/archive_file.hpp"
#include "archive/engine/archive_format.hpp"

namespace packvault {

struct EntryLocation {
    uint64_t start = 0;
    uint64_t headerSize = 0;
    format::EntryHeader header;

    uint64_t dataStart() const { return start + headerSize; }
    uint64_t end() const { return start + headerSize + header.packedSize; }
    uint64_t length() const { return headerSize + header.packedSize; }
};

struct ArchiveSession {
    ArchiveFile file;
    format::ArchiveHeader header;
    uint64_t fileSize = 0;

    uint8_t version() const { return header.version; }
    uint64_t firstEntry() const { return header.size(); }

    // OpenArchive by the command type of the call: 1 creates the archive with `newHeader`
    // (-11 when it cannot be made); 2, 4 and 10 open it for reading (-10); 5, 6, 8 and 11 for
    // reading and writing (-11, also when missing); any other type gives -4. The header is
    // read (or written) on success.
    int OpenArchive(const std::filesystem::path& path, int openType, const format::ArchiveHeader& newHeader = {});
    // CloseArchive: closes the file (0 or -8); nothing to do when none is open.
    int CloseArchive() { return close(); }
    // ListAllFile: walks every counted entry from the start; with `list`, each entry's
    // information is appended (deleted ones included). `end` receives the position after the
    // last entry read; -5 or -15 when the walk stops short, the entries before kept.
    int ListAllFile(std::vector<EntryLocation>* list, uint64_t& end) const;

    // Opens read-only (-10) or read-write (-11, also when missing) and reads the header.
    int openForReading(const std::filesystem::path& path);
    int openForWriting(const std::filesystem::path& path);
    // Creates a new archive (O_EXCL, 0600) holding only `header`; -11 when it cannot be made.
    // A header that cannot be written removes the file again.
    int create(const std::filesystem::path& path, const format::ArchiveHeader& header);

    int readHeader();
    int writeHeader();
    int refreshSize();

    // Reads the entry header at `position`: -5 when the file ends inside it, -15 for a bad
    // marker or name length, or an extent reaching past the end of the file.
    int readEntry(uint64_t position, EntryLocation& entry) const;
    // Walks the counted entries from the start, calling `visit` for each (return false to
    // stop early). `end` receives the position after the last entry walked.
    int walk(const std::function<bool(const EntryLocation&)>& visit, uint64_t& end) const;
    // The first live entry named `name` (byte for byte): -14 when none.
    int find(std::string_view name, EntryLocation& found) const;

    // Closes the file: 0 or -8.
    int close();
};

}  // namespace packvault
