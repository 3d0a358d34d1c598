/*
 * Converts the service's model values to the record types that cross the bus and back: remote
 * items, volumes, file entries, errors and property-list values. The two directions mirror each
 * other, so a field added or reordered in one must change in the other, because records are read
 * by position. Values with no bus form of their own travel as sentinels: kNoDate for a missing
 * date, an empty domain for no error. Most list readers stop at kMaxRecords, and a record or value
 * that cannot be used is left out rather than failing the whole message. Property lists recurse
 * through variants and dictionaries, with a depth count on the reading side only.
 */
#include "service/bus_records.hpp"

#include <algorithm>

namespace zem::service {

namespace {

// kNoDate is reserved: a real time equal to it would arrive as no date.
int64_t toWireDate(const std::optional<UnixSeconds>& t) { return t ? t->time_since_epoch().count() : kNoDate; }
std::optional<UnixSeconds> dateFromWire(int64_t s) {
    if (s == kNoDate) return std::nullopt;
    return UnixSeconds(std::chrono::seconds(s));
}
// Views the record as its std::tuple base so structured bindings can take it apart. It returns a
// reference, so the record must outlive the bound names.
template <class... T>
const std::tuple<T...>& fields(const sdbus::Struct<T...>& s) {
    return s;
}
// A std::string may hold a NUL, but a C function given the path would stop there and act on a
// shorter name.
bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The bits that the item's own state decides. Bits outside this mask are passed on from the raw
// value untouched.
constexpr uint32_t kKnownBits = fileattr::kReadOnly | fileattr::kHidden | fileattr::kSystem | fileattr::kDirectory |
                                fileattr::kSymbolicLink;

// Converts in order and silently drops whatever lies past kMaxRecords.
template <class Out, class In, class F>
std::vector<Out> mapCapped(const std::vector<In>& in, F&& f) {
    std::vector<Out> out;
    out.reserve(std::min(in.size(), kMaxRecords));
    for (size_t i = 0; i < in.size() && i < kMaxRecords; ++i) out.push_back(f(in[i]));
    return out;
}

}  // namespace

// The item wins over the raw value for the known bits: if raw has kHidden but isHidden() is false,
// the bit goes out cleared, while an unknown bit in raw survives.
uint32_t attributeBits(const ZEMRemoteFileWrapper& item, uint32_t raw) {
    uint32_t bits = raw & ~kKnownBits;
    if (item.isReadOnly()) bits |= fileattr::kReadOnly;
    if (item.isHidden()) bits |= fileattr::kHidden;
    if (item.isSystemFile()) bits |= fileattr::kSystem;
    if (item.isDirectory()) bits |= fileattr::kDirectory;
    if (item.isSymbolicLink()) bits |= fileattr::kSymbolicLink;
    return bits;
}

// An unknown size is sent as 0, which itemFromWire reads back as unknown for a directory but as a
// length of 0 for a file.
WireItem toWire(const ZEMRemoteFileWrapper& item, uint32_t raw) {
    const FileAttributes& a = item.fileAttributes();
    return WireItem(item.fullPath(), item.filename(), attributeBits(item, raw), a.size.value_or(0),
                    toWireDate(a.creationDate), toWireDate(a.modificationDate), toWireDate(item.lastAccessDate()));
}

std::optional<ZEMRemoteFileWrapper> itemFromWire(const WireItem& wire) {
    const auto& [path, name, bits, size, created, modified, accessed] = fields(wire);
    // A listed item may carry its name alone (the receiver places it under the folder).
    if ((path.empty() && name.empty()) || hasNul(path) || hasNul(name)) return std::nullopt;
    // The factory needs a non-empty string, so the name stands in for a missing path. The two
    // setters that follow then put back exactly what was sent, including an empty path.
    ZEMRemoteFileWrapper item =
        ZEMRemoteFileWrapper::fromPath(path.empty() ? name : path, (bits & fileattr::kDirectory) != 0, false);
    item.setFullPath(path);
    item.setFilenameLocally(name);
    // The link bit is tested first, so a link that also has the directory bit gets the type
    // symbolicLink.
    FileAttributes a;
    if (bits & fileattr::kSymbolicLink)
        a.type = FileType::symbolicLink;
    else if (bits & fileattr::kDirectory)
        a.type = FileType::directory;
    else
        a.type = FileType::regular;
    // Read-only and system are expressed through the attributes, as append-only and an owner of
    // root, whereas hidden has a setter on the item.
    if (bits & fileattr::kReadOnly) a.appendOnly = true;
    if (bits & fileattr::kSystem) a.ownerAccountName = "root";
    a.creationDate = dateFromWire(created);
    a.modificationDate = dateFromWire(modified);
    if (a.type != FileType::directory || size != 0) a.size = size;
    item.setFileAttributes(std::move(a));
    item.setIsHidden((bits & fileattr::kHidden) != 0);
    item.setLastAccessDate(dateFromWire(accessed));
    return item;
}

// The raw attribute values run parallel to the items by index. A shorter list is allowed: items
// beyond its end use 0, so only their own state sets bits.
std::vector<WireItem> toWire(const std::vector<ZEMRemoteFileWrapper>& items, const std::vector<uint32_t>& raw) {
    std::vector<WireItem> out;
    out.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) out.push_back(toWire(items[i], i < raw.size() ? raw[i] : 0));
    return out;
}

std::vector<ZEMRemoteFileWrapper> itemsFromWire(const std::vector<WireItem>& wire) {
    std::vector<ZEMRemoteFileWrapper> out;
    out.reserve(std::min(wire.size(), kMaxRecords));
    // The cap counts records looked at, not items kept, so refused records use up places too.
    for (size_t i = 0; i < wire.size() && i < kMaxRecords; ++i)
        if (auto item = itemFromWire(wire[i])) out.push_back(std::move(*item));
    return out;
}

WireVolume toWire(const ZEMVolumeInfo& volume) {
    return WireVolume(volume.volumePath(), volume.displayName(), volume.storedType());
}

ZEMVolumeInfo volumeFromWire(const WireVolume& wire) {
    const auto& [path, name, type] = fields(wire);
    return ZEMVolumeInfo(path, name, type, false);
}

WireFileEntry toWire(const MultipleFileData& entry) {
    return WireFileEntry(entry.fileID, entry.filePath, entry.destFilePath);
}

MultipleFileData fileEntryFromWire(const WireFileEntry& wire) {
    const auto& [id, path, dest] = fields(wire);
    return MultipleFileData{id, path, dest};
}

std::vector<WireFileEntry> toWire(const std::vector<MultipleFileData>& entries) {
    return mapCapped<WireFileEntry>(entries, [](const MultipleFileData& e) { return toWire(e); });
}

std::vector<MultipleFileData> fileEntriesFromWire(const std::vector<WireFileEntry>& wire) {
    return mapCapped<MultipleFileData>(wire, [](const WireFileEntry& e) { return fileEntryFromWire(e); });
}

// An error whose domain is empty cannot be told from no error once sent.
WireError toWire(const std::optional<FoldedError>& error) {
    if (!error) return WireError(std::string(), int64_t{0}, WireDict{});
    return WireError(error->domain, error->code, toWire(error->userInfo));
}

std::optional<FoldedError> errorFromWire(const WireError& wire) {
    const auto& [domain, code, info] = fields(wire);
    if (domain.empty()) return std::nullopt;
    return FoldedError{domain, code, dictFromWire(info)};
}

std::vector<WireError> toWire(const std::vector<FoldedError>& errors) {
    return mapCapped<WireError>(errors, [](const FoldedError& e) { return toWire(std::optional<FoldedError>(e)); });
}

// Records without a domain are skipped, so the result can be shorter than the input and positions
// may not match.
std::vector<FoldedError> errorsFromWire(const std::vector<WireError>& wire) {
    std::vector<FoldedError> out;
    for (size_t i = 0; i < wire.size() && i < kMaxRecords; ++i)
        if (auto e = errorFromWire(wire[i])) out.push_back(std::move(*e));
    return out;
}

// Dates become whole seconds in a plain integer, with any fraction cut toward zero, so they read
// back as integers and not as dates.
sdbus::Variant toVariant(const plat::plist::Value& value) {
    using namespace plat::plist;
    if (auto s = value.get<std::string>()) return sdbus::Variant(*s);
    if (auto i = value.get<int64_t>()) return sdbus::Variant(*i);
    if (auto d = value.get<double>()) return sdbus::Variant(*d);
    if (auto b = value.get<bool>()) return sdbus::Variant(*b);
    if (auto data = value.get<Data>()) return sdbus::Variant(*data);
    if (auto date = value.get<Date>())
        return sdbus::Variant(int64_t(std::chrono::duration_cast<std::chrono::seconds>(date->time.time_since_epoch()).count()));
    if (auto array = value.get<Array>()) {
        // A list of dictionaries (the misc info's drives) crosses as aa{sv}, anything else as av.
        const bool dicts = !array->empty() && std::all_of(array->begin(), array->end(),
                                                          [](const Value& v) { return v.is<Dict>(); });
        // all_of is true for an empty list, hence the separate emptiness test: an empty array goes
        // out as av.
        if (dicts) {
            std::vector<WireDict> out;
            out.reserve(array->size());
            for (const Value& v : *array) out.push_back(toWire(*v.get<Dict>()));
            return sdbus::Variant(out);
        }
        std::vector<sdbus::Variant> out;
        out.reserve(array->size());
        for (const Value& v : *array) out.push_back(toVariant(v));
        return sdbus::Variant(out);
    }
    if (auto dict = value.get<Dict>()) return sdbus::Variant(toWire(*dict));
    // D-Bus has no nil, so a value of no handled type becomes an empty string.
    return sdbus::Variant(std::string());
}

// Accepts more integer and list types than toVariant writes. An unlisted type, a failed read or
// too deep a nesting gives nullopt, and the containers then omit that entry.
std::optional<plat::plist::Value> valueFromVariant(const sdbus::Variant& variant, int depth) {
    using namespace plat::plist;
    if (depth > kMaxNesting) return std::nullopt;
    const std::string type = variant.peekValueType();
    try {
        if (type == "s") return Value(variant.get<std::string>());
        if (type == "x") return Value(variant.get<int64_t>());
        // Clamped because the property list holds signed integers: 2^63 becomes 2^63 - 1 instead
        // of turning negative.
        if (type == "t") return Value(static_cast<int64_t>(std::min<uint64_t>(variant.get<uint64_t>(), INT64_MAX)));
        if (type == "i") return Value(int64_t{variant.get<int32_t>()});
        if (type == "u") return Value(int64_t{variant.get<uint32_t>()});
        if (type == "d") return Value(variant.get<double>());
        if (type == "b") return Value(variant.get<bool>());
        if (type == "ay") return Value(Data(variant.get<std::vector<uint8_t>>()));
        if (type == "as") {
            Array out;
            for (auto& s : variant.get<std::vector<std::string>>()) out.emplace_back(s);
            return Value(std::move(out));
        }
        if (type == "av") {
            Array out;
            auto items = variant.get<std::vector<sdbus::Variant>>();
            for (size_t i = 0; i < items.size() && i < kMaxRecords; ++i)
                if (auto v = valueFromVariant(items[i], depth + 1)) out.push_back(std::move(*v));
            return Value(std::move(out));
        }
        if (type == "a{sv}") return Value(dictFromWire(variant.get<WireDict>(), depth + 1));
        // List and dictionary count as one level here: from depth 0 the dictionaries' values are
        // read at depth 1, while the same dictionaries inside an av would have theirs read at
        // depth 2.
        if (type == "aa{sv}") {
            Array out;
            auto items = variant.get<std::vector<WireDict>>();
            for (size_t i = 0; i < items.size() && i < kMaxRecords; ++i) out.emplace_back(dictFromWire(items[i], depth + 1));
            return Value(std::move(out));
        }
    } catch (const sdbus::Error&) {
    }
    return std::nullopt;
}

WireDict toWire(const plat::plist::Dict& dict) {
    WireDict out;
    for (const auto& [key, value] : dict) out.emplace(key, toVariant(value));
    return out;
}

// Past the nesting limit the result is an empty dictionary, so a parent keeps the key but loses
// the contents.
plat::plist::Dict dictFromWire(const WireDict& wire, int depth) {
    plat::plist::Dict out;
    if (depth > kMaxNesting) return out;
    for (const auto& [key, value] : wire)
        if (auto v = valueFromVariant(value, depth)) out.emplace(key, std::move(*v));
    return out;
}

}  // namespace zem::service
