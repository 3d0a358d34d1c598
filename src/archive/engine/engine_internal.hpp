#pragma once
// Pieces shared by the engine's operation files.

#include <functional>
#include <span>
#include <string>

#include "archive/engine/archive_session.hpp"
#include "archive/engine/block_records.hpp"

namespace packvault {

// Decodes every block record of a file entry and hands the restored blocks to `sink` in
// order (none: test only). Records are read in order and restored up to `threads` at a
// time; the first error in block order is returned, after the blocks before it were sunk.
// -15 when the records do not fill the entry exactly; -2 when the restored bytes do not
// add up to the entry's original size, or when only raw records vouch for a password the
// header does not name (see KeyContext).
int decodeEntryBlocks(const ArchiveSession& archive, const EntryLocation& entry, KeyContext& key, unsigned threads,
                      const std::function<int(std::span<const uint8_t>)>& sink);

// One entry to restore into `folder` (a descriptor the caller keeps open) under `name`, a
// single plain name (see isPlainName).
struct RestoreTask {
    const EntryLocation* entry = nullptr;
    int folder = -1;
    const std::string* name = nullptr;
    int result = -1;  // set by restoreEntries; -16 when a cancel came first
};

// Restores the entries (the key tells whether the header names its password): a folder entry becomes a
// folder; a file is written to a temporary name in its folder and renamed to its own name
// once complete, never through a link. The records of the files are read in order and their
// blocks restored up to `threads` at a time, blocks of several files at once, each written
// at its place in its file. `cancelled` is asked before each entry is begun; entries begun
// are finished. Each task gets the result of the earliest failure in its entry's order: its
// records' errors, -15 when the records do not fill the entry exactly, -2 when they do not
// restore to its original size or hold only raw records read with a password the header
// does not name.
void restoreEntries(const ArchiveSession& archive, std::span<RestoreTask> tasks, KeyContext& key, unsigned threads,
                    const std::function<bool()>& cancelled);

// A name handed to the descriptor calls: one component, no way up or across.
bool isPlainName(std::string_view name);

// The header's texts from their sources (callers keep the sources within kMaxEtSource and
// kMaxPtSource); an empty source gives an empty field.
void setEtText(format::ArchiveHeader& header, std::string_view source);
void setPtText(format::ArchiveHeader& header, std::string_view source);
format::ArchiveHeader newArchiveHeader(std::string_view etSource, std::string_view ptSource);
// Whether the header's ET text is `password` scrambled: the archive's own password.
bool headerNamesPassword(const format::ArchiveHeader& header, std::string_view password);

// The list text pieces: one "<Line>...</Line>\n" per live entry, and the whole text.
std::string listLine(const EntryLocation& entry);
std::string listText(const format::ArchiveHeader& header, const std::string& lines);

}  // namespace packvault
