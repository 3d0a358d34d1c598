// The header's scrambled ET and PT texts, and the list text that shows them as stored
// followed by one line per live entry inside an ARList element.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

#include "archive/engine/engine_internal.hpp"
#include "archive/engine/result_codes.hpp"
#include "archive/engine/text_scrambler.hpp"

namespace packvault {

namespace {

// Makes text fit for element content. Each input character is looked at once, so the ampersands
// added here are not escaped again: a<b&c becomes a&lt;b&amp;c. Quotes pass through unchanged,
// which is enough outside attributes.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// The text runs to the first zero byte, or over all N bytes if there is none. The view points into
// the field, so the header must outlive it.
template <size_t N>
std::string_view fieldText(const std::array<uint8_t, N>& field) {
    const auto* p = reinterpret_cast<const char*>(field.data());
    return std::string_view(p, strnlen(p, N));
}

}  // namespace

void setEtText(format::ArchiveHeader& header, std::string_view source) {
    const std::string text = scrambleText(source, kEtSeed);
    // Clearing first keeps the tail of a longer earlier text from showing behind a shorter new
    // one. The copy stops one byte short of the field, so the last byte stays zero and longer text
    // is cut.
    header.et.fill(0);
    std::copy_n(text.begin(), std::min(text.size(), header.et.size() - 1), header.et.begin());
}

void setPtText(format::ArchiveHeader& header, std::string_view source) {
    const std::string text = scrambleText(source, kPtSeed);
    header.pt.fill(0);
    std::copy_n(text.begin(), std::min(text.size(), header.pt.size() - 1), header.pt.begin());
}

format::ArchiveHeader newArchiveHeader(std::string_view etSource, std::string_view ptSource) {
    format::ArchiveHeader header;
    setEtText(header, etSource);
    setPtText(header, ptSource);
    return header;
}

// Scrambles the candidate with the seed used by setEtText and compares the stored forms, so the
// header's text is never unscrambled.
bool headerNamesPassword(const format::ArchiveHeader& header, std::string_view password) {
    if (password.size() > kMaxEtSource) return false;
    const std::string text = scrambleText(password, kEtSeed);
    const bool same = fieldText(header.et) == text;
    // Wiped after the comparison; an ordinary clear of a string about to be destroyed could be
    // optimised away.
    OPENSSL_cleanse(const_cast<char*>(text.data()), text.size());
    return same;
}

std::string listLine(const EntryLocation& entry) {
    // The tags take 49 characters and the numbers at most 11 + 20 + 20 + 1, so 101 plus the
    // terminator fit. The name has no such limit and is therefore joined as a string.
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "</FN><TS>%d</TS><OS>%" PRId64 "</OS><CS>%" PRId64 "</CS><FT>%d</FT></Line>\n",
                  int32_t(entry.header.modificationTime), int64_t(entry.header.originalSize), int64_t(entry.length()),
                  entry.header.isFolder() ? 1 : 0);
    return "<Line><FN>" + escaped(entry.header.name) + numbers;
}

// The lines must already be escaped, as listLine leaves them, because they are inserted as markup.
// With no entries the ARList element is still present, just empty.
std::string listText(const format::ArchiveHeader& header, const std::string& lines) {
    return "<ET>" + escaped(fieldText(header.et)) + "</ET><PT>" + escaped(fieldText(header.pt)) + "</PT><ARList>" +
           lines + "</ARList>";
}

}  // namespace packvault
