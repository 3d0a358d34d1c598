/*
 * Reads values from UPipe XML through a pugixml document kept behind a pointer, so the header does
 * not need that library. Each LoadXML discards the previous content, even when it fails, and
 * QueryString answers only after a successful load.
 */
#include "daemon/clipboard_services.hpp"

#include <pugixml.hpp>

#include <sstream>

namespace zem {

struct SimpleXML::Document {
    pugi::xml_document xml;
    bool loaded = false;
};

SimpleXML::SimpleXML() : doc_(std::make_unique<Document>()) {}
// Defined here because unique_ptr needs the complete Document to delete it.
SimpleXML::~SimpleXML() = default;

bool SimpleXML::LoadXML(std::string_view text) {
    doc_->xml.reset();
    doc_->loaded = false;
    if (text.size() > kMaxUPipeMessageBytes) return false;
    // parse_fragment accepts text without a single root element, such as the two-element envelope.
    const auto parsed = doc_->xml.load_buffer(text.data(), text.size(),
                                              pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
    if (!parsed) {
        doc_->xml.reset();
        return false;
    }
    doc_->loaded = true;
    return true;
}

std::optional<std::string> SimpleXML::QueryString(std::string_view name) const {
    if (!doc_->loaded) return std::nullopt;
    const std::string wanted(name);
    const pugi::xml_node found = doc_->xml.find_node([&](pugi::xml_node n) {
        return n.type() == pugi::node_element && wanted == n.name();
    });
    if (!found) return std::nullopt;
    bool hasElements = false;
    for (pugi::xml_node child : found.children())
        if (child.type() == pugi::node_element) hasElements = true;
    // For <P><A>1</A></P>, asking for A gives 1, while asking for P gives <A>1</A>.
    if (!hasElements) return std::string(found.text().get());
    std::ostringstream inner;
    for (pugi::xml_node child : found.children()) child.print(inner, "", pugi::format_raw | pugi::format_no_empty_element_tags);
    return inner.str();
}

bool SimpleXML::IsEmpty() const { return !doc_->loaded || !doc_->xml.first_child(); }

}  // namespace zem
