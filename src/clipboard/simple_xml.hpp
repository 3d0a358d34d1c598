#pragma once
// The clipboard library's XML helper: the messages of its UPipe channel.
//
// A UPipe message is a document of named text values under the root "QORMSG"; on the link it
// arrives inside an envelope of two top-level elements
// ("<ExtraXmlCommand>…</ExtraXmlCommand><ExtraXmlParam>…</ExtraXmlParam>"), and a value may be
// a document of its own. Element text uses the peer library's escapes: "&amp;", "&lt;",
// "&gt;" and "&dq;" for the double quote (a raw double quote in text confuses the peer's
// reader, so the writer never leaves one there).
//
// Peer text is bounded before it is parsed (size and nesting caps, nothing kept beyond them);
// malformed text keeps what parsed before the fault and reports it; no entity is ever
// expanded beyond the escapes above and the two other predefined ones.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zem {

inline constexpr size_t kMaxUPipeMessageBytes = 16u * 1024u * 1024u;
// Messages nest at most a handful of levels (envelope, message, body, record set, record).
inline constexpr size_t kMaxUPipeMessageDepth = 64;
// A record set never yields more records than this (each may start work such as a trash move).
inline constexpr size_t kMaxRecordSetRecords = 65535;

// The peer library's text escaping: "&" first, so that no escape is escaped twice.
std::string EscapeXmlText(std::string_view text);
// Back again: "&lt;", "&gt;", "&dq;", "&quot;", "&apos;", "&amp;"; any other "&" stays as written.
std::string UnescapeXmlText(std::string_view text);

class SimpleXML {
public:
    // An empty message: "<QORMSG></QORMSG>".
    SimpleXML();
    ~SimpleXML();
    SimpleXML(SimpleXML&&) noexcept;
    SimpleXML& operator=(SimpleXML&&) noexcept;
    SimpleXML(const SimpleXML&) = delete;
    SimpleXML& operator=(const SimpleXML&) = delete;

    // Replaces the content by the parsed text (several top-level elements allowed). False for
    // malformed text, which keeps the elements read before the fault, and for oversized or too
    // deeply nested text, which keeps nothing.
    bool LoadXML(std::string_view text);
    // The first element of that name in document order, at any depth (within the current record
    // of a record set): its text unescaped, or, when it holds elements, its inner markup exactly
    // as received, so that it can be loaded again. nullopt when absent.
    std::optional<std::string> QueryString(std::string_view name) const;
    // Appends <name>value</name> under the root (under the new record after AddNew). A value that
    // is well-formed markup goes in as markup, so that documents nest and a hand-escaped block
    // stays escaped text; anything else is escaped as text. False for a name that is no element name.
    bool Generate(std::string_view name, std::string_view value);
    // The document's text: UTF-8, no declaration, no indentation, no empty-element shorthand.
    std::string GetXML() const;
    // No element, or a root without children.
    bool IsEmpty() const;

    // Record sets, of the form <name><Line>…</Line><Line>…</Line></name>.
    // The records under the first element of that name, positioned on the first (IsEOF when none).
    SimpleXML ExtractMRS(std::string_view name) const;
    bool IsEOF() const;
    void MoveNext();
    // Starts a record; Generate then fills it and Update adds it to this record set.
    void AddNew();
    bool Update();
    // Puts every record of `recordSet` under a new element of that name below the root.
    bool MergeMRS(std::string_view name, const SimpleXML& recordSet);

private:
    struct Document;
    std::unique_ptr<Document> doc_;
};

}  // namespace zem
