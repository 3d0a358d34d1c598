#pragma once
// Run-time class information and object serialization for the library's own classes: an
// object names its class, a class can be made from its name, and an object writes its
// state to an archive stream and reads it back. Only the XML classes (CXML, CAttribute)
// take part; nothing in the library stores objects this way, it is offered to hosts.
//
// The stream: counts are u32 little-endian, texts a u32 length and the bytes, an object its
// class name (as a text) followed by what its Serialize writes. A stream is read from
// untrusted bytes: every length and count is checked against the bytes left, nesting is
// capped, and a class name no class answers to fails the read.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace packvault {

class CObject;
class CArchive;

struct CRuntimeClass {
    const char* m_lpszClassName;
    std::unique_ptr<CObject> (*m_pfnCreateObject)();

    std::unique_ptr<CObject> CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
    // The class of that name among the library's dynamically creatable classes, or null.
    static const CRuntimeClass* FromName(std::string_view name);
};

class CObject {
public:
    virtual ~CObject() = default;
    virtual const CRuntimeClass* GetRuntimeClass() const = 0;
    // Writes the object's state when `ar` is storing, else reads it; a failed read marks `ar`.
    virtual void Serialize(CArchive& ar) = 0;
    bool IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass() == cls; }
};

class CArchive {
public:
    // A storing archive that appends to `out`.
    explicit CArchive(std::string& out) : out_(&out) {}
    // A loading archive over `in`.
    explicit CArchive(std::string_view in) : in_(in) {}

    bool IsStoring() const { return out_ != nullptr; }
    bool IsLoading() const { return out_ == nullptr; }
    // False once a read found less than it needed or something it cannot accept.
    bool Good() const { return good_; }
    void Fail() { good_ = false; }
    size_t Remaining() const { return in_.size() - pos_; }

    void WriteCount(uint32_t n);
    uint32_t ReadCount();
    void WriteString(std::string_view s);
    std::string ReadString();
    void WriteObject(const CObject& object);
    // A new object of the class named in the stream, read; null (and the archive marked)
    // when the stream ends, names no known class, or nests too deep.
    std::unique_ptr<CObject> ReadObject();

private:
    std::string* out_ = nullptr;
    std::string_view in_;
    size_t pos_ = 0;
    bool good_ = true;
    int depth_ = 0;
};

}  // namespace packvault
