/*
 * Turns tagged text into a tree of named elements with attributes and children, reaches elements
 * by slash-separated paths, and writes the tree back as text or to an archive. Loading empties the
 * tree and the status first, then a reader moves forward through the input, recursing for nested
 * elements and noting problems in a shared status object. Path calls share one resolver, which
 * steps down child by child and can add missing elements on the way. Element text stays escaped
 * inside the tree: the path calls escape it when setting and unescape it when getting, so the
 * writer copies it unchanged.
 */
#include "archive/library/xml_document.hpp"

#include <algorithm>

#include "platform/w32/strings.hpp"

namespace packvault {

using plat::w32::equalsNoCase;
using plat::w32::trimBlank;

namespace {

constexpr const char* kErrEmptyAttribute = "Attribute should not be empty string";
constexpr const char* kErrEmptyLoad = "Loaded XML string is empty";
constexpr const char* kErrEmptyTag = "TagName should not be empty string";
constexpr const char* kErrTagFormat = "TagName format error";
constexpr const char* kErrNoTagName = "No Valid Tag Name";
// Ends with a space because the name from the end tag is appended to it.
constexpr const char* kWarnTerminator = "Warning Element Terminator exists without matching initial Block ";
// Recorded in two situations: a tag cut off by the end of the input, after which reading goes on,
// and a malformed attribute list, which stops the parse.
constexpr const char* kWarnIncomplete = "Warning Tag Block is Incomplete";
constexpr const char* kErrTooDeep = "Warning Element nesting is too deep";

// Counts control characters as blanks but not NUL, which is why isUsableName tests for '\0'
// separately. Bytes from 0x80 up are not blank whether char is signed or unsigned.
bool isBlank(char c) { return c >= 0x01 && c <= 0x20; }

// A name must survive being written and read again, and must not look like path syntax.
bool isUsableName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c == '/' || c == '[' || c == ']' || c == '<' || c == '>' || c == '"' || c == '=' || c == '\0' || isBlank(c))
            return false;
    return true;
}

// The search resumes behind the inserted text. Replacing "&" with "&amp;" would otherwise find its
// own ampersand again and never finish. The from argument must not be empty, since an empty string
// is found at any position.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

}  // namespace

// ---------------------------------------------------------------- escaping

std::string EscapeXmlText(std::string_view text) {
    // The ampersand has to go first: "<" becomes "&lt;", and a later ampersand pass would turn
    // that into "&amp;lt;". Quotes are escaped because the reader treats a '<' between two quotes
    // in text as text, so a raw quote could hide the tag that follows it.
    std::string s(text);
    replaceAll(s, "&", "&amp;");
    replaceAll(s, "<", "&lt;");
    replaceAll(s, ">", "&gt;");
    replaceAll(s, "\"", "&dq;");
    return s;
}

std::string UnescapeXmlText(std::string_view text) {
    // Mirror order of EscapeXmlText, with the ampersand last. The stored "&amp;lt;" then comes
    // back as the literal "&lt;" instead of being decoded twice into "<".
    std::string s(text);
    replaceAll(s, "&lt;", "<");
    replaceAll(s, "&gt;", ">");
    replaceAll(s, "&dq;", "\"");
    replaceAll(s, "&amp;", "&");
    return s;
}

// ---------------------------------------------------------------- CXML

CXML* CXML::FindChild(std::string_view name, size_t index) {
    matched_ = 0;
    CXML* found = nullptr;
    for (auto& child : children_) {
        if (!equalsNoCase(child->name_, name)) continue;
        if (matched_ == index) found = child.get();
        ++matched_;
    }
    return found;
}

size_t CXML::CountChildren(std::string_view name) const {
    return static_cast<size_t>(std::count_if(children_.begin(), children_.end(),
                                              [&](const auto& c) { return equalsNoCase(c->name_, name); }));
}

// The returned pointer stays owned by this element. Children are held through unique_ptr, so
// adding further siblings does not move the element it points to.
CXML* CXML::AddChild(std::string name, XmlStatus& status) {
    if (!isUsableName(name)) {
        status.record(kErrNoTagName);
        return nullptr;
    }
    children_.push_back(std::make_unique<CXML>(std::move(name)));
    return children_.back().get();
}

// Attributes stay sorted by name, which the binary search depends on, so new ones are inserted at
// the position found and not appended. Names compare case-sensitively, unlike child tags. Setting
// an existing name replaces its value, so the last duplicate in a document wins.
void CXML::SetAttribute(std::string_view name, std::string_view value) {
    const std::string_view trimmed = trimBlank(value);
    auto it = std::lower_bound(attributes_.begin(), attributes_.end(), name,
                               [](const CAttribute& a, std::string_view n) { return a.name < n; });
    if (it != attributes_.end() && it->name == name) {
        it->value.assign(trimmed);
        return;
    }
    attributes_.insert(it, CAttribute{std::string(name), std::string(trimmed)});
}

// Null means the attribute is absent, as opposed to present with an empty value. The pointer
// refers into the stored list, so use it before changing the attributes.
const std::string* CXML::FindAttribute(std::string_view name) const {
    for (const auto& a : attributes_)
        if (a.name == name) return &a.value;
    return nullptr;
}

// Destroys the whole subtree, so element pointers obtained earlier through FindChild or AddChild
// are no longer valid.
void CXML::Clear() {
    name_.clear();
    text_.clear();
    attributes_.clear();
    children_.clear();
    matched_ = 0;
}

void CXML::Write(std::string& out) const {
    out.push_back('<');
    out += name_;
    for (const auto& a : attributes_) {
        out.push_back(' ');
        out += a.name;
        out += "=\"";
        out += trimBlank(a.value);
        out.push_back('"');
    }
    out.push_back('>');
    // The reader drops a lone blank before a tag, a line feed the text begins with and one
    // it ends with; a line feed written ahead of or behind such text is what it drops, so
    // every text reads back as it was.
    const bool padFront = !text_.empty() && (text_.front() == '\n' || (text_.size() == 1 && isBlank(text_[0])));
    const bool padBack = !text_.empty() && text_.back() == '\n';
    if (padFront) out.push_back('\n');
    out += text_;
    if (padBack) out.push_back('\n');
    // Children follow the text as a block. Text that stood between or after child elements in the
    // input was gathered into one string and comes out ahead of them.
    for (const auto& child : children_) child->Write(out);
    out += "</";
    out += name_;
    out.push_back('>');
}

std::string CXML::Write() const {
    std::string out;
    Write(out);
    return out;
}

// ---------------------------------------------------------------- reader

class XmlReader {
public:
    XmlReader(std::string_view in, XmlStatus& status) : in_(in), status_(status) {}

    // Anything before the first '<' is ignored, and tags opening with "<?" are passed over. The
    // first element found becomes the root, and input behind it is not read.
    bool document(CXML& root) {
        while (true) {
            const size_t lt = in_.find('<', pos_);
            if (lt == std::string_view::npos) {
                pos_ = in_.size();
                return true;  // no tag at all: an unnamed, empty root
            }
            pos_ = lt;
            std::string_view tag;
            const bool complete = readTag(tag);
            if (tag.size() > 1 && tag[1] == '?') continue;
            if (strayEndTag(tag)) continue;
            return element(root, tag, complete, 0);
        }
    }

private:
    // An end tag that closes nothing open here is warned about and passed over, so the
    // elements after it keep their places.
    bool strayEndTag(std::string_view tag) {
        if (tag.size() < 2 || tag[1] != '/') return false;
        std::string_view name = tag.substr(2);
        // The '>' is absent when the input ended inside the tag. The name is then cut at the first
        // blank, so "</Line x>" is reported as "Line".
        if (!name.empty() && name.back() == '>') name.remove_suffix(1);
        size_t end = 0;
        while (end < name.size() && !isBlank(name[end])) ++end;
        status_.record(std::string(kWarnTerminator) + std::string(name.substr(0, end)));
        return true;
    }

    // Reads the tag that starts at pos_ ('<'); a '>' inside double quotes does not end it.
    bool readTag(std::string_view& tag) {
        bool quoted = false;
        for (size_t i = pos_ + 1; i < in_.size(); ++i) {
            const char c = in_[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (c == '>' && !quoted) {
                tag = in_.substr(pos_, i + 1 - pos_);
                pos_ = i + 1;
                return true;
            }
        }
        // No closing '>' was found: the rest of the input becomes the tag, and false tells the
        // caller that it has no '>' to strip.
        tag = in_.substr(pos_);
        pos_ = in_.size();
        return false;
    }

    // Fills el from its start tag and then reads content up to the matching end tag. False aborts
    // the entire parse, since each enclosing call passes it on. Elements still being built below
    // the root are dropped, while what the root already holds stays.
    bool element(CXML& el, std::string_view tag, bool complete, int depth) {
        // Each nesting level is one recursive call, so this bounds stack use on deeply nested
        // input. The root has depth 0.
        if (depth > kXmlMaxDepth) {
            status_.record(kErrTooDeep);
            return false;
        }
        if (!complete) status_.record(kWarnIncomplete);
        std::string_view inner = tag.substr(1);
        if (complete) inner.remove_suffix(1);
        bool empty = false;
        // The slash of a tag like <a x="1"/> must come off before the attributes are parsed, or it
        // would be left over behind the last value.
        if (!inner.empty() && inner.back() == '/') {
            empty = true;
            inner.remove_suffix(1);
        }
        size_t nameEnd = 0;
        while (nameEnd < inner.size() && !isBlank(inner[nameEnd])) ++nameEnd;
        const std::string_view name = inner.substr(0, nameEnd);
        if (name.empty()) {
            status_.record(kErrNoTagName);
            return false;
        }
        if (!isUsableName(name)) {
            status_.record(kErrNoTagName);
            return false;
        }
        el.name_.assign(name);
        if (!attributes(el, trimBlank(inner.substr(nameEnd)))) return false;
        if (empty) return true;

        // The end tag is compared byte for byte, case included. Inside <a>, a "</A>" or "</a >"
        // does not close the element and is handled as a stray end tag.
        const std::string endTag = "</" + std::string(name) + ">";
        bool quoted = false;
        bool closed = false;
        while (pos_ < in_.size()) {
            const size_t start = pos_;
            while (pos_ < in_.size()) {
                const char c = in_[pos_];
                if (c == '"') quoted = !quoted;
                else if (c == '<' && !quoted) break;
                ++pos_;
            }
            const std::string_view chunk = in_.substr(start, pos_ - start);
            // A single blank between two tags counts as layout and is dropped, while longer runs
            // are kept as text. At the end of the input no tag follows, so there the blank is
            // kept.
            const bool loneBlank = chunk.size() == 1 && isBlank(chunk[0]) && pos_ < in_.size();
            if (!chunk.empty() && !loneBlank) {
                el.text_ += chunk;
                // Takes off one leading line feed. With "\nhi\n" as content the text becomes
                // "hi\n" here, and the trailing line feed goes after the loop, leaving "hi".
                if (el.text_.size() > 1 && el.text_.front() == '\n') el.text_.erase(0, 1);
            }
            if (pos_ >= in_.size()) break;
            std::string_view childTag;
            const bool childComplete = readTag(childTag);
            // This test must precede strayEndTag, which accepts any end tag and would report the
            // element's own one as unmatched.
            if (childTag == endTag) {
                closed = true;
                break;
            }
            if (childTag.size() > 1 && (childTag[1] == '!' || childTag[1] == '?')) continue;
            if (strayEndTag(childTag)) continue;
            auto child = std::make_unique<CXML>();
            // An inner element that is never closed swallows what follows it: in <a><b></a>, the
            // "</a>" is stray inside b, and both elements run to the end of the input.
            if (!element(*child, childTag, childComplete, depth + 1)) return false;
            if (!child->name_.empty()) el.children_.push_back(std::move(child));
        }
        // An element ends at its end tag or at the end of the text; the latter is no error,
        // but a reader that needs the whole document can tell.
        if (!closed) status_.cutShort = true;
        if (!el.text_.empty() && el.text_.back() == '\n') el.text_.pop_back();
        return true;
    }

    // Consumes one name="value" pair per pass. For a="1" b="2" the '=' is at 1 and the quotes at 2
    // and 4, so a gets 1 and b="2" is left for the next pass. Only double quotes delimit values,
    // and a value without them fails the parse.
    bool attributes(CXML& el, std::string_view rest) {
        while (rest.size() > 1) {
            const size_t eq = rest.find('=');
            if (eq == std::string_view::npos) {
                status_.record(kWarnIncomplete);
                return false;
            }
            const std::string_view name = trimBlank(rest.substr(0, eq));
            const size_t q1 = rest.find('"', eq + 1);
            const size_t q2 = q1 == std::string_view::npos ? q1 : rest.find('"', q1 + 1);
            // A name the writer could not write back would turn a document that loads
            // into a saved one that does not.
            if (q2 == std::string_view::npos || !isUsableName(name)) {
                status_.record(kWarnIncomplete);
                return false;
            }
            el.SetAttribute(name, rest.substr(q1 + 1, q2 - q1 - 1));
            rest = trimBlank(rest.substr(q2 + 1));
        }
        return true;
    }

    // A view and not a copy: the input must outlive the reader, and the tags and names cut from it
    // are views into the same text.
    std::string_view in_;
    size_t pos_ = 0;
    XmlStatus& status_;
};

// Text and children are added to what the element already holds, so it should be empty beforehand;
// Load clears the root first.
bool CXML::ParseDocument(std::string_view text, XmlStatus& status) {
    XmlReader reader(text, status);
    return reader.document(*this);
}

// ---------------------------------------------------------------- object serialization

const CRuntimeClass CAttribute::classCAttribute{"CAttribute", [] { return std::unique_ptr<CObject>(new CAttribute); }};
const CRuntimeClass CXML::classCXML{"CXML", [] { return std::unique_ptr<CObject>(new CXML); }};

void CAttribute::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteString(name);
        ar.WriteString(value);
        return;
    }
    name = ar.ReadString();
    value = ar.ReadString();
}

// Loading reads in exactly the order storing writes: name, text, attribute count, attributes,
// child count, children. A change on one side needs the same change on the other.
void CXML::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteString(name_);
        ar.WriteString(text_);
        ar.WriteCount(uint32_t(attributes_.size()));
        for (const auto& attribute : attributes_) ar.WriteObject(attribute);
        ar.WriteCount(uint32_t(children_.size()));
        for (const auto& child : children_) ar.WriteObject(*child);
        return;
    }
    Clear();
    name_ = ar.ReadString();
    text_ = ar.ReadString();
    // An unnamed element is accepted here because a document without tags leaves the root unnamed.
    // Children are held to more: the loop below rejects one with an empty name.
    bool ok = ar.Good() && (name_.empty() || isUsableName(name_));
    // Each object takes at least its class name's length field: a count beyond the bytes
    // left is damage, found before anything is allocated for it.
    for (uint32_t n = ok ? ar.ReadCount() : 0; ok && ar.Good() && n > 0; --n) {
        // Checked on each pass against the bytes still left. With 40 bytes remaining, a count of
        // 10 passes and 11 is refused.
        if (n > ar.Remaining() / 4) ok = false;
        auto object = ok ? ar.ReadObject() : nullptr;
        auto* attribute = dynamic_cast<CAttribute*>(object.get());
        ok = attribute && isUsableName(attribute->name);
        // Going through SetAttribute restores the sorted order even if the archive holds the
        // attributes in another one.
        if (ok) SetAttribute(attribute->name, attribute->value);
    }
    for (uint32_t n = ok && ar.Good() ? ar.ReadCount() : 0; ok && ar.Good() && n > 0; --n) {
        if (n > ar.Remaining() / 4) ok = false;
        auto object = ok ? ar.ReadObject() : nullptr;
        // The kind test comes first because the static_cast after it is valid only for a CXML.
        ok = object && object->IsKindOf(&CXML::classCXML) && !static_cast<CXML&>(*object).name_.empty();
        if (ok) children_.emplace_back(static_cast<CXML*>(object.release()));
    }
    // Loading is all or nothing: a damaged part empties this element and marks the archive as
    // failed, so a half-read tree is not left behind.
    if (!ok || !ar.Good()) {
        ar.Fail();
        Clear();
    }
}

// ---------------------------------------------------------------- CXMLMessage

CXMLMessage::CXMLMessage() : root_(kXmlRootName) {}

// Returns the status result. Empty input returns 0 as well but records an error and leaves a
// named, empty root, so paths can still be resolved. After a failed parse the root keeps whatever
// was read before the failure.
int CXMLMessage::Load(std::string_view text) {
    status_.clear();
    root_.Clear();
    hasLine_ = false;
    if (text.empty()) {
        root_.SetName(kXmlRootName);
        status_.record(kErrEmptyLoad);
        return 0;
    }
    root_.ParseDocument(text, status_);
    hasLine_ = root_.CountChildren("Line") > 0;
    return status_.result;
}

void CXMLMessage::Reset() {
    root_.Clear();
    Load("<QORMSG></QORMSG>");
}

void CXMLMessage::EnsureRoot() {
    if (root_.GetName() == kXmlRootName) return;
    // The old tree is written out before Load clears it. A document with root <A> ends up as the A
    // child of the new root, and the status then reflects this reload alone.
    const std::string text = std::string("<") + kXmlRootName + ">" + Serialize() + "</" + kXmlRootName + ">";
    Load(text);
}

std::string CXMLMessage::Serialize() const { return root_.Write(); }

// Finds the element for a path such as "a/b[1]", where indexes start at zero and "b" means "b[0]".
// A missing element yields null without a status entry unless create is set; malformed paths are
// recorded. When creation fails at a later step, elements added for earlier steps remain.
CXML* CXMLMessage::Resolve(std::string_view path, bool create) {
    if (path.empty()) {
        status_.record(kErrEmptyTag);
        return nullptr;
    }
    if (path.back() == '/') {
        status_.record(kErrTagFormat);
        return nullptr;
    }
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    size_t first = 0;
    // The leading slash makes parts[0] empty, so the root name is parts[1] and the steps start at
    // 2. The root name on its own returns the root; longer absolute paths continue from PathStart,
    // just as relative ones do.
    if (path.front() == '/') {
        if (parts.size() < 2 || parts[1] != kXmlRootName) {
            status_.record(std::string("The root tag should be \"/") + kXmlRootName + "\"");
            return nullptr;
        }
        first = 2;
    }
    if (first >= parts.size()) return &root_;
    CXML* cur = PathStart();
    for (size_t i = first; i < parts.size(); ++i) {
        std::string_view name = parts[i];
        size_t index = 0;
        if (const size_t lb = name.find('['); lb != std::string_view::npos) {
            const std::string_view digits = name.substr(lb + 1);
            // The length includes the closing bracket, so one to nine digits are allowed. The
            // largest index is 999999999, which fits even a 32-bit size_t.
            if (digits.size() < 2 || digits.size() > 10 || digits.back() != ']') {
                status_.record(kErrTagFormat);
                return nullptr;
            }
            for (char c : digits.substr(0, digits.size() - 1)) {
                if (c < '0' || c > '9') {
                    status_.record(kErrTagFormat);
                    return nullptr;
                }
                index = index * 10 + static_cast<size_t>(c - '0');
            }
            name = name.substr(0, lb);
        }
        CXML* child = cur->FindChild(name, index);
        if (!child) {
            if (!create) return nullptr;
            // One new element per step at most: "[n]" may only name the next one.
            if (cur->MatchedCount() != index) {
                status_.record(kErrTagFormat);
                return nullptr;
            }
            child = cur->AddChild(std::string(name), status_);
            if (!child) return nullptr;
        }
        cur = child;
    }
    return cur;
}

// Paths start at the first Line child of the root if the loaded document had one. The flag is set
// only by Load, so a Line element added through a path does not shift the start until the next
// load.
CXML* CXMLMessage::PathStart() {
    if (hasLine_)
        if (CXML* line = root_.FindChild("Line")) return line;
    return &root_;
}

// The create flag decides only whether an empty text is written. A non-empty text adds the missing
// elements along the path whatever the flag says.
void CXMLMessage::SetText(std::string_view path, std::string_view text, bool create) {
    if (text.empty() && !create) return;
    if (CXML* el = Resolve(path, true)) el->SetRawText(EscapeXmlText(text));
}

// A missing element and an element with no text both give an empty string.
std::string CXMLMessage::GetText(std::string_view path) {
    CXML* el = Resolve(path, false);
    return el ? UnescapeXmlText(el->GetText()) : std::string{};
}

// Follows the SetText rule: without create an empty value changes nothing, while a non-empty one
// also creates the path.
void CXMLMessage::SetAttribute(std::string_view path, std::string_view name, std::string_view value, bool create) {
    if (name.empty()) {
        status_.record(kErrEmptyAttribute);
        return;
    }
    if (value.empty() && !create) return;
    if (CXML* el = Resolve(path, true)) el->SetAttribute(name, value);
}

std::string CXMLMessage::GetAttribute(std::string_view path, std::string_view name) {
    if (name.empty()) {
        status_.record(kErrEmptyAttribute);
        return {};
    }
    CXML* el = Resolve(path, false);
    if (!el) return {};
    const std::string* v = el->FindAttribute(name);
    return v ? *v : std::string{};
}

// Appends to tags without clearing it and returns the number added, with repeated names listed
// repeatedly. An empty path means the root itself, even when other paths start at a Line element.
size_t CXMLMessage::ListChildTags(std::string_view path, std::vector<std::string>& tags) {
    CXML* el = path.empty() ? &root_ : Resolve(path, false);
    if (!el) return 0;
    for (const auto& child : el->Children()) tags.push_back(child->GetName());
    return el->Children().size();
}

std::string CXMLMessage::FindChildByAttribute(std::string_view parentPath, std::string_view name,
                                              std::string_view value) {
    CXML* el = parentPath.empty() ? &root_ : Resolve(parentPath, false);
    if (!el) return {};
    for (const auto& child : el->Children()) {
        const std::string* v = child->FindAttribute(name);
        // Values are compared exactly, case included, and the first matching child in document
        // order wins. An empty result means that no child matched or the parent was not found.
        if (v && *v == value)
            return parentPath.empty() ? child->GetName() : std::string(parentPath) + "/" + child->GetName();
    }
    return {};
}

}  // namespace packvault
