/*
 * Parses message text into a pugixml tree, looks up elements by name, and builds and writes such
 * trees. Element text stays escaped inside the tree: QueryString decodes it on the way out and the
 * writer emits it as stored. Text to be parsed goes through parseInto, which checks its limits
 * before pugixml sees it. All state sits in one Document: the tree, the loaded text, a record
 * cursor and a record being built. Methods that change the tree clear the pristine flag, because
 * offsets into the loaded text no longer describe it. A record is built by AddNew, then Generate
 * for its fields, then Update.
 */
#include "clipboard/simple_xml.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/core/log.hpp"

namespace zem {

namespace {

// Escapes are decoded by this layer, not by the parser: the peer's "&dq;" is no XML entity, and
// text kept as received can be written back unchanged.
constexpr unsigned kParseOptions =
    (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_fragment | pugi::parse_ws_pcdata_single;

enum class MarkupTag { Open, Close, Empty, Other, Broken };

// Reads the markup construct that starts at s[at] == '<'; `end` is set past it.
MarkupTag readTag(std::string_view s, size_t at, size_t& end) {
    const std::string_view rest = s.substr(at);
    auto skipTo = [&](std::string_view terminator) {
        const size_t p = s.find(terminator, at + 1);
        if (p == std::string_view::npos) {
            // An unterminated construct consumes the rest of the text, so the callers' search
            // loops end here.
            end = s.size();
            return MarkupTag::Broken;
        }
        end = p + terminator.size();
        return MarkupTag::Other;
    };
    if (rest.starts_with("<!--")) return skipTo("-->");
    if (rest.starts_with("<![CDATA[")) return skipTo("]]>");
    if (rest.starts_with("<?")) return skipTo("?>");
    if (rest.starts_with("<!")) return skipTo(">");
    // A '>' inside a quoted attribute value does not end the tag: <a b="x>y"> is read as one Open
    // tag.
    char quote = 0;
    for (size_t j = at + 1; j < s.size(); ++j) {
        const char c = s[j];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            end = j + 1;
            if (at + 1 < s.size() && s[at + 1] == '/') return MarkupTag::Close;
            return s[j - 1] == '/' ? MarkupTag::Empty : MarkupTag::Open;
        }
    }
    end = s.size();
    return MarkupTag::Broken;
}

// Checked before parsing, so that hostile nesting never becomes a tree.
bool nestsTooDeep(std::string_view s) {
    // Only Open tags add a level, so <a/> costs nothing and markup inside comments or CDATA is
    // skipped whole. With the cap at 64, the 64th open level passes and the 65th is refused.
    size_t depth = 0;
    for (size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i)) {
        size_t end = i + 1;
        const MarkupTag tag = readTag(s, i, end);
        if (tag == MarkupTag::Open && ++depth > kMaxUPipeMessageDepth) return true;
        // A stray end tag at depth 0 is ignored, since decrementing the unsigned count would wrap
        // it.
        if (tag == MarkupTag::Close && depth > 0) --depth;
        i = end;
    }
    return false;
}

// The tree is reset first, so refused text leaves it empty, while text that fails in the parser
// leaves the elements read up to the fault. The fixed UTF-8 encoding avoids any conversion, which
// keeps node offsets equal to byte offsets in the caller's text.
bool parseInto(pugi::xml_document& xml, std::string_view text) {
    xml.reset();
    // A NUL would end the parse early and pass for a complete document.
    if (text.size() > kMaxUPipeMessageBytes || text.find('\0') != std::string_view::npos || nestsTooDeep(text))
        return false;
    return bool(xml.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8));
}

// Digits, '-', '.' and ':' may follow but not lead, so "a1" passes and "1a" does not. Blanks, '<'
// and '/' are refused because the name is written straight into tags. The casts matter: passing a
// negative char to the cctype functions is undefined.
bool isElementName(std::string_view name) {
    if (name.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(name.front());
    if (!(std::isalpha(first) || first == '_' || first >= 0x80)) return false;
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':' || c >= 0x80)) return false;
    }
    return true;
}

bool hasElementChild(pugi::xml_node node) {
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element) return true;
    return false;
}

// The writer: text is kept as received (escaped), so it is written as it is, except that a raw
// double quote becomes "&dq;" for the peer's reader.
void write(pugi::xml_node node, std::string& out) {
    switch (node.type()) {
        case pugi::node_element:
            out += '<';
            out += node.name();
            for (pugi::xml_attribute a : node.attributes()) {
                out += ' ';
                out += a.name();
                out += "=\"";
                out += a.value();
                out += '"';
            }
            out += '>';
            for (pugi::xml_node child : node.children()) write(child, out);
            out += "</";
            out += node.name();
            out += '>';
            break;
        case pugi::node_pcdata:
            for (const char* p = node.value(); *p; ++p) {
                if (*p == '"')
                    out += "&dq;";
                else
                    out += *p;
            }
            break;
        case pugi::node_cdata:
            out += "<![CDATA[";
            out += node.value();
            out += "]]>";
            break;
        // Other node kinds produce no output. That includes the document node, so callers pass its
        // children one by one.
        default:
            break;
    }
}

pugi::xml_node firstElement(pugi::xml_node parent) {
    for (pugi::xml_node child : parent.children())
        if (child.type() == pugi::node_element) return child;
    return {};
}

// The search is depth first and covers descendants only, so looking inside a record never matches
// the record element itself.
pugi::xml_node findElement(pugi::xml_node scope, std::string_view name) {
    const std::string wanted(name);
    return scope.find_node(
        [&](pugi::xml_node n) { return n.type() == pugi::node_element && wanted == n.name(); });
}

}  // namespace

std::string EscapeXmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&dq;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string UnescapeXmlText(std::string_view text) {
    // One pass decodes each escape once: "&amp;lt;" becomes "&lt;" and not "<", because scanning
    // resumes after the "&amp;" just consumed.
    static constexpr std::pair<std::string_view, char> kEscapes[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&dq;", '"'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool decoded = false;
        if (text[i] == '&') {
            for (const auto& [escape, c] : kEscapes) {
                if (text.substr(i).starts_with(escape)) {
                    out += c;
                    i += escape.size();
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) out += text[i++];
    }
    return out;
}

// The cursor is a handle into xml, so it must be cleared or set anew whenever that tree is reset.
struct SimpleXML::Document {
    pugi::xml_document xml;
    // The text last loaded; offsets into it stay valid until the tree is changed.
    std::string source;
    bool pristine = false;
    bool recordSet = false;
    pugi::xml_node cursor;
    std::unique_ptr<pugi::xml_document> pending;

    // Takes the first top-level element whatever its name, and creates one when a failed load has
    // left the tree empty, so callers can append to the result directly.
    pugi::xml_node root() {
        pugi::xml_node r = firstElement(xml);
        if (!r) r = xml.append_child("QORMSG");
        return r;
    }

    // The inner markup of a loaded element exactly as it stood in the loaded text, or nullopt
    // when it cannot be located there (the tree changed, or the text was cut short).
    std::optional<std::string> verbatimInner(pugi::xml_node element) const {
        if (!pristine) return std::nullopt;
        // The offset points at the element's name, one past its '<'. The checks below confirm that
        // the source really holds that tag before it is scanned.
        const ptrdiff_t offset = element.offset_debug();
        const std::string_view src = source;
        const std::string_view name = element.name();
        if (offset < 1 || size_t(offset) + name.size() > src.size() || src[size_t(offset) - 1] != '<' ||
            src.substr(size_t(offset), name.size()) != name)
            return std::nullopt;
        size_t begin = 0;
        const MarkupTag start = readTag(src, size_t(offset) - 1, begin);
        if (start == MarkupTag::Empty) return std::string();
        if (start != MarkupTag::Open) return std::nullopt;
        // Depth counts elements opened inside this one, so the first end tag at depth 0 is its
        // own. In <a><b>x</b></a>, element a has begin 3, <b> raises depth to 1, </b> lowers it to
        // 0, and </a> at 11 yields the 8 characters <b>x</b>.
        size_t depth = 0;
        for (size_t i = src.find('<', begin); i != std::string_view::npos; i = src.find('<', i)) {
            size_t end = i + 1;
            const MarkupTag tag = readTag(src, i, end);
            if (tag == MarkupTag::Broken) return std::nullopt;
            if (tag == MarkupTag::Open) ++depth;
            if (tag == MarkupTag::Close) {
                if (depth == 0) return std::string(src.substr(begin, i - begin));
                --depth;
            }
            i = end;
        }
        return std::nullopt;
    }
};

SimpleXML::SimpleXML() : doc_(std::make_unique<Document>()) { doc_->xml.append_child("QORMSG"); }
SimpleXML::~SimpleXML() = default;
// Moving hands over the Document pointer, so the cursor stays valid. A moved-from object has no
// Document and may only be assigned to or destroyed.
SimpleXML::SimpleXML(SimpleXML&&) noexcept = default;
SimpleXML& SimpleXML::operator=(SimpleXML&&) noexcept = default;

bool SimpleXML::LoadXML(std::string_view text) {
    Document& d = *doc_;
    d.recordSet = false;
    d.cursor = {};
    d.pending.reset();
    d.source.clear();
    d.pristine = false;
    // Oversized text is refused before it is copied into source.
    if (text.size() > kMaxUPipeMessageBytes) {
        d.xml.reset();
        return false;
    }
    d.source.assign(text.data(), text.size());
    // Set before the outcome is known, because elements read ahead of a fault also have offsets
    // into this text.
    d.pristine = true;
    // Fragment parsing accepts empty text, so that case is reported as a failure separately.
    return parseInto(d.xml, text) && !text.empty();
}

std::optional<std::string> SimpleXML::QueryString(std::string_view name) const {
    const Document& d = *doc_;
    if (d.recordSet && !d.cursor) return std::nullopt;
    const pugi::xml_node scope = d.recordSet ? d.cursor : pugi::xml_node(d.xml);
    const pugi::xml_node found = findElement(scope, name);
    if (!found) return std::nullopt;
    if (hasElementChild(found)) {
        // The verbatim text keeps comments, spacing and <x/> forms that the tree or the writer
        // would lose. Writing the children is the fallback once the tree has changed.
        if (auto inner = d.verbatimInner(found)) return inner;
        std::string out;
        for (pugi::xml_node child : found.children()) write(child, out);
        return out;
    }
    // Text and CDATA pieces are joined in order. Only ordinary text is unescaped, since CDATA is
    // literal. An element with no content gives an empty string, unlike an absent one.
    std::string text;
    for (pugi::xml_node child : found.children()) {
        if (child.type() == pugi::node_pcdata) text += UnescapeXmlText(child.value());
        if (child.type() == pugi::node_cdata) text += child.value();
    }
    return text;
}

bool SimpleXML::Generate(std::string_view name, std::string_view value) {
    if (!isElementName(name)) return false;
    Document& d = *doc_;
    pugi::xml_node parent = d.pending ? firstElement(*d.pending) : d.root();
    pugi::xml_node element = parent.append_child(std::string(name).c_str());
    d.pristine = false;
    pugi::xml_document fragment;
    // "<a>1</a>" is stored as an element and "a&amp;b" as text with its escape intact. "1 < 2"
    // does not parse, so the partial fragment is dropped and the value is stored as "1 &lt; 2".
    if (value.find_first_of("<&") != std::string_view::npos && parseInto(fragment, value)) {
        for (pugi::xml_node child : fragment.children()) element.append_copy(child);
    } else {
        const std::string escaped = value.find('<') == std::string_view::npos ? std::string(value) : EscapeXmlText(value);
        element.append_child(pugi::node_pcdata).set_value(escaped.c_str());
    }
    return true;
}

std::string SimpleXML::GetXML() const {
    std::string out;
    for (pugi::xml_node child : doc_->xml.children()) write(child, out);
    return out;
}

// Text directly under the only element counts as content, and two top-level elements are not empty
// even when both are bare.
bool SimpleXML::IsEmpty() const {
    size_t elements = 0;
    pugi::xml_node first;
    for (pugi::xml_node child : doc_->xml.children()) {
        if (child.type() != pugi::node_element) continue;
        if (!first) first = child;
        ++elements;
    }
    return elements == 0 || (elements == 1 && !first.first_child());
}

// Records are deep copies, so the result does not depend on this object afterwards. A missing
// element, or a record set already at its end, gives a set with no records.
SimpleXML SimpleXML::ExtractMRS(std::string_view name) const {
    SimpleXML records;
    Document& r = *records.doc_;
    r.recordSet = true;
    const Document& d = *doc_;
    const pugi::xml_node scope = d.recordSet ? d.cursor : pugi::xml_node(d.xml);
    const pugi::xml_node set = scope ? findElement(scope, name) : pugi::xml_node();
    pugi::xml_node root = r.root();
    size_t count = 0;
    for (pugi::xml_node line = set.child("Line"); line; line = line.next_sibling("Line")) {
        // The count is compared before it grows, so exactly the maximum is copied and the log line
        // appears only when a further record exists.
        if (count++ == kMaxRecordSetRecords) {
            plat::logf("SimpleXML: record set %.*s cut at %zu records", int(name.size()), name.data(),
                       kMaxRecordSetRecords);
            break;
        }
        root.append_copy(line);
    }
    r.cursor = root.child("Line");
    return records;
}

bool SimpleXML::IsEOF() const { return !doc_->recordSet || !doc_->cursor; }

void SimpleXML::MoveNext() {
    if (doc_->cursor) doc_->cursor = doc_->cursor.next_sibling("Line");
}

// The record is built in its own document, so the set is unchanged until Update. Calling this
// again discards a record that was not yet added.
void SimpleXML::AddNew() {
    doc_->pending = std::make_unique<pugi::xml_document>();
    doc_->pending->append_child("Line");
}

bool SimpleXML::Update() {
    Document& d = *doc_;
    if (!d.pending) return false;
    pugi::xml_node root = d.root();
    size_t count = 0;
    for (pugi::xml_node line = root.child("Line"); line; line = line.next_sibling("Line")) ++count;
    // At the cap the pending record is dropped and false is returned.
    const bool added = count < kMaxRecordSetRecords;
    if (added) root.append_copy(firstElement(*d.pending));
    d.pending.reset();
    d.pristine = false;
    d.recordSet = true;
    // An existing position is kept. A cursor that was never set, or has run past the end, goes to
    // the first record.
    if (!d.cursor) d.cursor = root.child("Line");
    return added;
}

// The new element is appended even when the record set holds no records. The source set and its
// cursor stay untouched.
bool SimpleXML::MergeMRS(std::string_view name, const SimpleXML& recordSet) {
    if (!isElementName(name)) return false;
    Document& d = *doc_;
    pugi::xml_node set = d.root().append_child(std::string(name).c_str());
    d.pristine = false;
    const pugi::xml_node from = firstElement(recordSet.doc_->xml);
    for (pugi::xml_node line = from.child("Line"); line; line = line.next_sibling("Line")) set.append_copy(line);
    return true;
}

}  // namespace zem
