#pragma once
// Pieces shared by the engine's operation files.

#include <functional>
#include <span>
#include <string>

#include "archive/engine/archive_session.hpp"
#include "archive/engine/block_records.hpp"

namespace packvault {

// Decodes every block record of a file entry in order and hands each restored block to
// `sink` (none: test only). -15 when the records do not fill the entry exactly.
int decodeEntryBlocks(const ArchiveSession& archive, const EntryLocation& entry, KeyContext& key,
                      const std::function<int(std::span<const uint8_t>)>& sink);

// The header's texts from their sources (callers keep the sources within kMaxEtSource and
// kMaxPtSource); an empty source gives an empty field.
void setEtText(format::ArchiveHeader& header, std::string_view source);
void setPtText(format::ArchiveHeader& header, std::string_view source);
format::ArchiveHeader newArchiveHeader(std::string_view etSource, std::string_view ptSource);

// The list text pieces: one "<Line>...</Line>\n" per live entry, and the whole text.
std::string listLine(const EntryLocation& entry);
std::string listText(const format::ArchiveHeader& header, const std::string& lines);

}  // namespace packvault
