#pragma once
// What the daemon needs of the clipboard library's XML helper: read the values of a UPipe
// message. A message is one or more top-level elements (the envelope
// "<ExtraXmlCommand>…</ExtraXmlCommand><ExtraXmlParam>…</ExtraXmlParam>" holds two).
//
// Peer text is bounded before it is parsed (size cap); malformed text keeps nothing and
// never throws; no entity is expanded beyond the five predefined escapes.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zem {

inline constexpr size_t kMaxUPipeMessageBytes = 16u * 1024u * 1024u;

class SimpleXML {
public:
    SimpleXML();
    ~SimpleXML();
    SimpleXML(const SimpleXML&) = delete;
    SimpleXML& operator=(const SimpleXML&) = delete;

    // Replaces the content by the parsed text. False (and empty) for malformed or oversized text.
    bool LoadXML(std::string_view text);
    // The first element of that name anywhere in document order: its text unescaped, or,
    // when it holds elements, its inner markup as it can be loaded again. nullopt when absent.
    std::optional<std::string> QueryString(std::string_view name) const;
    bool IsEmpty() const;

private:
    struct Document;
    std::unique_ptr<Document> doc_;
};

}  // namespace zem
