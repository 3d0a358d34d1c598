/*
 * Writes counts, texts and whole objects to a byte string and reads them back in the same order.
 * Failure is sticky: the first bad read clears good_, and later reads return zero, empty or null
 * without moving on, so a caller can check Good once at the end.
 */
#include "archive/library/object_archive.hpp"

#include "archive/library/xml_document.hpp"

namespace packvault {

const CRuntimeClass* CRuntimeClass::FromName(std::string_view name) {
    for (const CRuntimeClass* cls : {&CXML::classCXML, &CAttribute::classCAttribute})
        if (name == cls->m_lpszClassName) return cls;
    return nullptr;
}

void CArchive::WriteCount(uint32_t n) {
    for (int i = 0; i < 4; ++i) out_->push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

uint32_t CArchive::ReadCount() {
    if (!good_ || Remaining() < 4) {
        good_ = false;
        return 0;
    }
    uint32_t n = 0;
    // The lowest byte comes first: 01 02 00 00 reads as 513.
    for (int i = 0; i < 4; ++i) n |= uint32_t(static_cast<unsigned char>(in_[pos_ + size_t(i)])) << (8 * i);
    pos_ += 4;
    return n;
}

void CArchive::WriteString(std::string_view s) {
    WriteCount(uint32_t(s.size()));
    out_->append(s);
}

std::string CArchive::ReadString() {
    const uint32_t n = ReadCount();
    if (!good_ || n > Remaining()) {
        good_ = false;
        return {};
    }
    std::string s(in_.substr(pos_, n));
    pos_ += n;
    return s;
}

void CArchive::WriteObject(const CObject& object) {
    WriteString(object.GetRuntimeClass()->m_lpszClassName);
    const_cast<CObject&>(object).Serialize(*this);  // storing only reads the object
}

std::unique_ptr<CObject> CArchive::ReadObject() {
    const std::string name = ReadString();
    const CRuntimeClass* cls = good_ ? CRuntimeClass::FromName(name) : nullptr;
    // Serialize may call ReadObject again for nested objects, so the depth is checked before
    // anything is created.
    if (!cls || depth_ >= kXmlMaxDepth) {
        good_ = false;
        return nullptr;
    }
    auto object = cls->CreateObject();
    ++depth_;
    object->Serialize(*this);
    --depth_;
    // A partly read object is destroyed, not returned.
    if (!good_) return nullptr;
    return object;
}

}  // namespace packvault
