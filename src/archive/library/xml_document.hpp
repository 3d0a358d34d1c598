#pragma once
// The archive library's own small XML model: CXML (element), CAttribute and CXMLMessage
// (a document rooted at "QORMSG", addressed by slash paths such as "D1/N3" or
// "/QORMSG/Param[1]"). The parameter texts of AddTree/ExtractTree and the list file use it.
//
// The text form is this format's own, not standard XML: element text keeps its escapes
// ("&lt;", "&gt;", "&amp;" and "&dq;" for a double quote), attribute values are neither
// escaped nor unescaped, a single blank between tags is dropped, and nothing is ever
// written in the empty-element form. A reader that stops early keeps what it had read.
//
// Names read from a text are refused when they hold "/", "[" or "]" (they are reused as
// path components), nesting is capped, and a create walk adds at most one element per
// step, so a hostile text can neither recurse without end nor make a path explode.
//
// Errors never throw: each document keeps a result flag (1 well, 0 an error or warning was
// recorded) and the last error text.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/library/object_archive.hpp"

namespace packvault {

inline constexpr const char* kXmlRootName = "QORMSG";
inline constexpr int kXmlMaxDepth = 200;

struct XmlStatus {
    int result = 1;
    std::string lastError;
    // The last load met the end of its text inside an element, before that element's end
    // tag. No error (the element simply ends there), but what followed may be lost.
    bool cutShort = false;
    void record(std::string text) {
        result = 0;
        lastError = std::move(text);
    }
    void clear() {
        result = 1;
        lastError.clear();
        cutShort = false;
    }
};

// One attribute; a dynamically creatable class named "CAttribute".
class CAttribute : public CObject {
public:
    CAttribute() = default;
    CAttribute(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}

    static const CRuntimeClass classCAttribute;
    const CRuntimeClass* GetRuntimeClass() const override { return &classCAttribute; }
    // The name and the value.
    void Serialize(CArchive& ar) override;

    std::string name;
    std::string value;
};

// One element; a dynamically creatable class named "CXML".
class CXML : public CObject {
public:
    CXML() = default;
    explicit CXML(std::string name) : name_(std::move(name)) {}

    static const CRuntimeClass classCXML;
    const CRuntimeClass* GetRuntimeClass() const override { return &classCXML; }
    // The name, the text as stored, then the attribute list and the child list as objects.
    // A read refuses what the text reader refuses (names unfit for paths, too deep a
    // nesting) and leaves the element empty then.
    void Serialize(CArchive& ar) override;

    const std::string& GetName() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    const std::string& GetText() const { return text_; }  // as stored, with escapes
    void SetRawText(std::string text) { text_ = std::move(text); }

    // The child at 0-based `index` among the children whose name equals `name` (ASCII case
    // folded); nullptr when there are not that many. Sets the matched count.
    CXML* FindChild(std::string_view name, size_t index = 0);
    size_t CountChildren(std::string_view name) const;
    size_t MatchedCount() const { return matched_; }
    // Appends a child; an empty name is refused ("No Valid Tag Name").
    CXML* AddChild(std::string name, XmlStatus& status);

    // Replaces an existing value or inserts the name in ascending byte order. The value is
    // kept trimmed, as the writer writes it.
    void SetAttribute(std::string_view name, std::string_view value);
    const std::string* FindAttribute(std::string_view name) const;  // case-sensitive

    const std::vector<std::unique_ptr<CXML>>& Children() const { return children_; }
    const std::vector<CAttribute>& Attributes() const { return attributes_; }
    void Clear();

    // Writes the element and its subtree (no declaration, no line breaks).
    void Write(std::string& out) const;
    std::string Write() const;

    // Parses a whole document into this element (which takes the root's name). Returns
    // false when an element failed; what was read before stays.
    bool ParseDocument(std::string_view text, XmlStatus& status);

private:
    friend class XmlReader;
    std::string name_;
    std::string text_;
    std::vector<CAttribute> attributes_;
    std::vector<std::unique_ptr<CXML>> children_;
    size_t matched_ = 0;
};

// Text escaping of element text.
std::string EscapeXmlText(std::string_view text);
std::string UnescapeXmlText(std::string_view text);

class CXMLMessage {
public:
    CXMLMessage();
    virtual ~CXMLMessage() = default;

    int Load(std::string_view text);
    void Reset();
    void EnsureRoot();
    std::string Serialize() const;

    void SetText(std::string_view path, std::string_view text, bool create = true);
    std::string GetText(std::string_view path);
    void SetAttribute(std::string_view path, std::string_view name, std::string_view value, bool create = true);
    std::string GetAttribute(std::string_view path, std::string_view name);
    size_t ListChildTags(std::string_view path, std::vector<std::string>& tags);
    std::string FindChildByAttribute(std::string_view parentPath, std::string_view name, std::string_view value);
    int IsEmpty() const { return root_.Children().empty() ? 1 : 0; }
    void ClearError() { status_.clear(); }

    int Result() const { return status_.result; }
    const std::string& LastError() const { return status_.lastError; }
    bool HasLineChildren() const { return hasLine_; }
    // Whether the last Load read every element to its end tag.
    bool LoadedWhole() const { return !status_.cutShort; }

    CXML& Root() { return root_; }
    const CXML& Root() const { return root_; }

    // The element a path names, created along the way when `create` is set; nullptr when
    // the path is malformed or does not resolve.
    CXML* Resolve(std::string_view path, bool create);
    // Where a relative path's first step is looked up: the "Line" element when the document
    // has one, else the root.
    CXML* PathStart();

protected:
    XmlStatus status_;

private:
    CXML root_;
    bool hasLine_ = false;
};

}  // namespace packvault
