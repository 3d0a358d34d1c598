/*
 * Turns the peer's fixed-size records into remote items and builds such records, and gives items
 * their place in a tree, their names, their sort order and their saved form. Record bytes pass
 * through readRecord and wrapperFromFields, after which the directory and drag decoders each read
 * the name by their own rules. An item fetches its children through a RemoteFileService, keeps
 * them, and gives each a weak link back to itself. Items, volumes and drives share the same coding
 * helpers, which check the version and the type of each field.
 */
#include "model/remote_item.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>
#include <limits>

#include "model/link_string.hpp"
#include "model/win_path.hpp"
#include "platform/core/log.hpp"
#include "platform/files/folder_ops.hpp"

namespace zem {

using plat::plist::Array;
using plat::plist::Dict;
using plat::plist::Value;

// A count above the signed maximum would turn negative in the cast and show as a date long before
// 1970, so it is held at the maximum.
UnixSeconds unixSecondsFromPeer(uint64_t seconds) {
    const uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return UnixSeconds{std::chrono::seconds{static_cast<int64_t>(seconds > max ? max : seconds)}};
}

std::chrono::system_clock::time_point toSystemTime(UnixSeconds t) {
    using TP = std::chrono::system_clock::time_point;
    // The system clock may count in finer units than seconds and so cover a shorter span. The
    // limits are compared in whole seconds first, because converting a far date would overflow.
    const auto maxSeconds = std::chrono::duration_cast<std::chrono::seconds>(TP::max().time_since_epoch()).count();
    const auto minSeconds = std::chrono::duration_cast<std::chrono::seconds>(TP::min().time_since_epoch()).count();
    const int64_t s = t.time_since_epoch().count();
    if (s >= maxSeconds) return TP::max();
    if (s <= minSeconds) return TP::min();
    return TP{std::chrono::seconds{s}};
}

namespace {

// The caller must make sure that four bytes exist at the offset; readRecord does so by checking
// the record's length once.
uint32_t readWord(std::span<const uint8_t> record, size_t offset, ByteOrder order) {
    const uint8_t* p = record.data() + offset;
    // Each byte is widened to an unsigned 32-bit value before the shift, since a plain byte would
    // become a signed int and a high bit would land in its sign.
    if (order == ByteOrder::big) return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

void putWordBE(std::vector<uint8_t>& out, size_t offset, uint32_t v) {
    out[offset] = static_cast<uint8_t>(v >> 24);
    out[offset + 1] = static_cast<uint8_t>(v >> 16);
    out[offset + 2] = static_cast<uint8_t>(v >> 8);
    out[offset + 3] = static_cast<uint8_t>(v);
}

// The high word is widened first: shifting a 32-bit value by 32 is undefined.
uint64_t combine(uint32_t high, uint32_t low) { return (uint64_t{high} << 32) | low; }

// The numbers are copies, but the name is a view into the record, so this must not outlive the
// received bytes.
struct RecordFields {
    uint32_t attributes;
    uint64_t creation, lastAccess, modification, size;
    std::span<const uint8_t> name;
};

// Reads the ten words and the name of one record. The peer's name length is bounded by
// the name field and by the bytes actually received.
std::optional<RecordFields> readRecord(std::span<const uint8_t> record, ByteOrder order, bool macSizeOrder) {
    // The fixed part must be complete. A record that ends exactly where the name would start is
    // accepted and has an empty name.
    if (record.size() < kRemoteRecordNameOffset) return std::nullopt;
    auto word = [&](size_t offset) { return readWord(record, offset, order); };
    RecordFields f{};
    f.attributes = word(0);
    // The three times carry their low word first, whichever peer sent them.
    f.creation = combine(word(8), word(4));
    f.lastAccess = combine(word(16), word(12));
    f.modification = combine(word(24), word(20));
    // Only the size changes its word order with the peer. For 5 GiB the high word is 1 and the low
    // word 0x40000000: a Mac record has 1 at offset 28, others have it at offset 32.
    f.size = macSizeOrder ? combine(word(28), word(32)) : combine(word(32), word(28));
    const size_t available = std::min(record.size() - kRemoteRecordNameOffset, kRemoteRecordNameField);
    // The length comes from the peer and is not relied on: a stated 600 with 520 bytes left gives
    // a name of 520 bytes.
    const size_t nameLength = std::min<size_t>(word(36), available);
    f.name = record.subspan(kRemoteRecordNameOffset, nameLength);
    return f;
}

ZEMRemoteFileWrapper wrapperFromFields(const RecordFields& f) {
    ZEMRemoteFileWrapper w;
    FileAttributes a;
    a.appendOnly = (f.attributes & fileattr::kReadOnly) != 0;
    if (f.attributes & fileattr::kSystem) a.ownerAccountName = "root";
    // The directory bit is tested first, so a record with both the directory and the link bit
    // counts as a folder. With neither bit it is a regular file.
    if (f.attributes & fileattr::kDirectory)
        a.type = FileType::directory;
    else if (f.attributes & fileattr::kSymbolicLink)
        a.type = FileType::symbolicLink;
    else
        a.type = FileType::regular;
    a.creationDate = unixSecondsFromPeer(f.creation);
    a.modificationDate = unixSecondsFromPeer(f.modification);
    a.size = f.size;
    w.setFileAttributes(std::move(a));
    w.setIsHidden((f.attributes & fileattr::kHidden) != 0);
    // The whole attribute word is kept as well, since the fields above reflect only some of its
    // bits.
    w.setRecordAttributes(f.attributes);
    w.setLastAccessDate(unixSecondsFromPeer(f.lastAccess));
    return w;
}

// Makes one pass and does not search the text it has inserted, so replacing "//" by "/" turns
// "///" into "//". The searched text must not be empty, or the position would never advance.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t pos = s.find(from, start);
        if (pos == std::string::npos) break;
        out.append(s, start, pos - start);
        out.append(to);
        start = pos + from.size();
    }
    out.append(s, start, std::string::npos);
    return out;
}

// These names are part of the saved form, and fileTypeFromName must know each of them for a saved
// item to load again.
const char* fileTypeName(FileType t) {
    switch (t) {
    case FileType::directory: return "NSFileTypeDirectory";
    case FileType::symbolicLink: return "NSFileTypeSymbolicLink";
    case FileType::regular: break;
    }
    return "NSFileTypeRegular";
}

std::optional<FileType> fileTypeFromName(std::string_view name) {
    if (name == "NSFileTypeDirectory") return FileType::directory;
    if (name == "NSFileTypeSymbolicLink") return FileType::symbolicLink;
    if (name == "NSFileTypeRegular") return FileType::regular;
    return std::nullopt;
}

int64_t toCoded(UnixSeconds t) { return t.time_since_epoch().count(); }
UnixSeconds fromCoded(int64_t s) { return UnixSeconds{std::chrono::seconds{s}}; }

plat::Error codingError(const char* what) { return plat::Error{EINVAL, std::string("bad coded ") + what}; }

// Typed field readers for the codings: a present field of the wrong type is an error.
template <class T>
bool readField(const Dict& d, const char* key, std::optional<T>& out) {
    auto it = d.find(key);
    // A missing field is no error: out keeps what it held, and the caller picks the default.
    if (it == d.end()) return true;
    const T* v = it->second.get<T>();
    if (!v) return false;
    out = *v;
    return true;
}

// Points dict into the coded value, which must therefore outlive its use. A missing version fails
// like a wrong one, because an empty optional does not equal 1.
bool checkVersion(const Value& coded, const Dict*& dict) {
    dict = coded.get<Dict>();
    if (!dict) return false;
    std::optional<int64_t> version;
    return readField(*dict, "version", version) && version == 1;
}

// Writes only the attributes that are set, so an unknown size is still unknown after loading and
// does not become 0.
Dict encodeAttributes(const FileAttributes& a) {
    Dict d;
    if (a.type) d["NSFileType"] = fileTypeName(*a.type);
    if (a.appendOnly) d["NSFileAppendOnly"] = *a.appendOnly;
    if (a.ownerAccountName) d["NSFileOwnerAccountName"] = *a.ownerAccountName;
    if (a.creationDate) d["NSFileCreationDate"] = toCoded(*a.creationDate);
    if (a.modificationDate) d["NSFileModificationDate"] = toCoded(*a.modificationDate);
    // The saved form has signed integers. A size above the signed maximum is stored as a negative
    // number, and the cast in decodeAttributes brings back the same value.
    if (a.size) d["NSFileSize"] = static_cast<int64_t>(*a.size);
    return d;
}

std::optional<FileAttributes> decodeAttributes(const Dict& d) {
    FileAttributes a;
    std::optional<std::string> type;
    std::optional<int64_t> created, modified, size;
    if (!readField(d, "NSFileType", type) || !readField(d, "NSFileAppendOnly", a.appendOnly) ||
        !readField(d, "NSFileOwnerAccountName", a.ownerAccountName) || !readField(d, "NSFileCreationDate", created) ||
        !readField(d, "NSFileModificationDate", modified) || !readField(d, "NSFileSize", size))
        return std::nullopt;
    if (type) {
        a.type = fileTypeFromName(*type);
        // An unknown type name fails the decoding; a missing one just leaves the type unset.
        if (!a.type) return std::nullopt;
    }
    if (created) a.creationDate = fromCoded(*created);
    if (modified) a.modificationDate = fromCoded(*modified);
    if (size) a.size = static_cast<uint64_t>(*size);
    return a;
}

}  // namespace

// ---- ZEMRemoteFileWrapper ----

ZEMRemoteFileWrapper::ZEMRemoteFileWrapper(const ZEMRemoteFileWrapper& other)
    : std::enable_shared_from_this<ZEMRemoteFileWrapper>(),
      isHidden_(other.isHidden_),
      recordAttributes_(other.recordAttributes_),
      lastAccessDate_(other.lastAccessDate_),
      filename_(other.filename_),
      attributes_(other.attributes_),
      fullPath_(other.fullPath_) {}

// Takes over the description of the other item but not its place in a tree. The observers of this
// item stay registered and are not told of the new name.
ZEMRemoteFileWrapper& ZEMRemoteFileWrapper::operator=(const ZEMRemoteFileWrapper& other) {
    if (this != &other) {
        isHidden_ = other.isHidden_;
        recordAttributes_ = other.recordAttributes_;
        lastAccessDate_ = other.lastAccessDate_;
        filename_ = other.filename_;
        attributes_ = other.attributes_;
        fullPath_ = other.fullPath_;
        // The cached children were listed for the item's former path, so they are dropped along
        // with the parent link.
        children_.reset();
        parent_.reset();
    }
    return *this;
}

std::optional<ZEMRemoteFileWrapper> ZEMRemoteFileWrapper::fromRemoteListData(std::span<const uint8_t> record,
                                                                             uint8_t peerOS) {
    // The byte order is derived once from the OS byte passed in and serves both numbers and name,
    // so a change of peer cannot split one record.
    const ByteOrder order = byteOrderForOS(peerOS);
    auto fields = readRecord(record, order, osIsMacintosh(peerOS));
    if (!fields) return std::nullopt;
    ZEMRemoteFileWrapper w = wrapperFromFields(*fields);
    // A name that gives no text becomes "", and the record still yields an item.
    w.filename_ = stringWithQorUnicodeData(fields->name, order).value_or("");
    return w;
}

std::optional<ZEMRemoteFileWrapper> ZEMRemoteFileWrapper::fromRemoteSRVListData(std::span<const uint8_t> record,
                                                                                uint8_t peerOS) {
    // The numbers of this record are the 64-bit little-endian values the peer's side of the
    // drag wrote; that is the non-Mac word order of the directory record.
    auto fields = readRecord(record, ByteOrder::little, false);
    if (!fields) return std::nullopt;
    ZEMRemoteFileWrapper w = wrapperFromFields(*fields);
    plat::logf("The file size is: %llX", static_cast<unsigned long long>(fields->size));
    // The high half of the OS byte names the family: 0x14 gives 1 for a Mac, 0x20 gives 2 for
    // Linux.
    const unsigned family = peerOS >> 4;
    if (family == 1) {
        std::string path = stringWithLittleEndianUnicodeData(fields->name).value_or("");
        // A Mac's path may come in either byte order, and a backslash settles which. The bytes 5C
        // 00 are a backslash only in little-endian order; if none is found that way, the name is
        // read again as big-endian.
        if (path.find('\\') == std::string::npos) path = stringWithBigEndianUnicodeData(fields->name).value_or("");
        // Backslashes become slashes first, so that a doubled backslash also ends up as a single
        // slash.
        path = replaceAll(replaceAll(std::move(path), "\\", "/"), "//", "/");
        w.fullPath_ = path;
        w.filename_ = lastPathComponent(path, false).value_or("");
    } else {
        const std::string path = stringWithQorUnicodeData(fields->name, byteOrderForOS(peerOS)).value_or("");
        // For "C:\dir\a.txt" the last backslash is at 6, and the filename starts at 7. A path
        // without a separator is its own filename.
        const size_t cut = path.rfind(family == 2 ? '/' : '\\');
        w.fullPath_ = path;
        w.filename_ = cut == std::string::npos ? path : path.substr(cut + 1);
    }
    plat::logf("The filename is: %s", w.filename_.c_str());
    return w;
}

ZEMRemoteFileWrapper ZEMRemoteFileWrapper::fromLocalPath(const std::string& path) {
    ZEMRemoteFileWrapper w;
    w.fullPath_ = path;
    w.filename_ = lastPathComponent(path, false).value_or("");
    // The item itself: a symbolic link is described as a link.
    auto info = plat::files::inspectItem(path);
    // If the item cannot be inspected, the caller still gets its path and name, but with no type,
    // size or dates.
    if (!info) return w;
    FileAttributes a;
    a.type = info->kind == plat::files::ItemKind::Folder         ? FileType::directory
             : info->kind == plat::files::ItemKind::SymbolicLink ? FileType::symbolicLink
                                                                 : FileType::regular;
    a.appendOnly = false;
    a.modificationDate = UnixSeconds{std::chrono::seconds{info->modificationTime.tv_sec}};
    // Without a birth time from the file system, the item was created when it was last written.
    a.creationDate = UnixSeconds{std::chrono::seconds{(info->birthTime ? *info->birthTime : info->modificationTime).tv_sec}};
    a.size = info->size;
    a.ownerAccountName = plat::files::userName(info->uid);
    w.attributes_ = std::move(a);
    w.lastAccessDate_ = UnixSeconds{std::chrono::seconds{info->accessTime.tv_sec}};
    return w;
}

// Builds an item from its path alone, asking neither the disk nor the peer. Without isDirectory
// the type stays unset rather than being called a regular file.
ZEMRemoteFileWrapper ZEMRemoteFileWrapper::fromPath(const std::string& path, bool isDirectory, bool windowsStyle) {
    ZEMRemoteFileWrapper w;
    w.fullPath_ = path;
    w.filename_ = lastPathComponent(path, windowsStyle).value_or("");
    if (isDirectory) w.attributes_.type = FileType::directory;
    return w;
}

std::vector<RemoteItemRef> ZEMRemoteFileWrapper::receiveDirectoryContents(std::vector<ZEMRemoteFileWrapper> items,
                                                                         bool windowsStyle) {
    std::vector<RemoteItemRef> children;
    children.reserve(items.size());
    // This is empty when no shared_ptr owns the item, and the children then have no parent to go
    // back to.
    const std::weak_ptr<ZEMRemoteFileWrapper> self = weak_from_this();
    for (auto& item : items) {
        // Listed records carry only names, so each full path is joined from this folder's path
        // before the item is handed to its shared object.
        item.fullPath_ = stringByAppendingPathComponent(fullPath_, item.filename_, windowsStyle);
        auto child = std::make_shared<ZEMRemoteFileWrapper>(std::move(item));
        // The link upward is weak because the parent owns its children; a strong one would form a
        // cycle that is never freed.
        child->parent_ = self;
        children.push_back(std::move(child));
    }
    children_ = children;
    return children;
}

// Asks the peer only when nothing is cached. An empty folder is cached as an empty list and not
// asked for again, while a failed fetch caches nothing, so the next call tries once more.
std::optional<std::vector<RemoteItemRef>> ZEMRemoteFileWrapper::directoryContents(RemoteFileService& service) {
    if (children_) return children_;
    if (!isDirectory()) return std::nullopt;
    auto items = service.fetchRemoteDirectoryContents(fullPath_);
    if (!items) return std::nullopt;
    return receiveDirectoryContents(std::move(*items), service.remoteIsWindows());
}

// Gives the caller new child objects on each call, even when the listing comes from the cache. The
// copies have no cached children of their own, so opening a subfolder through them fetches it
// again. References from an earlier call stay valid but are no longer in this item's list.
std::optional<std::vector<RemoteItemRef>> ZEMRemoteFileWrapper::wlDirectoryContents(RemoteFileService& service,
                                                                                   bool modalWindowUp) {
    // With a modal window up, not even a cached listing is returned.
    if (modalWindowUp) return std::nullopt;
    auto contents = directoryContents(service);
    if (!contents) return std::nullopt;
    const std::weak_ptr<ZEMRemoteFileWrapper> self = weak_from_this();
    // The loop changes a local copy of the list; children_ gets the new objects only once all are
    // made.
    for (auto& child : *contents) {
        auto fresh = std::make_shared<ZEMRemoteFileWrapper>(*child);
        fresh->parent_ = self;
        child = std::move(fresh);
    }
    children_ = contents;
    return contents;
}

plat::Result<void> ZEMRemoteFileWrapper::setFilename(const std::string& newName, RemoteFileService& service,
                                                     RemoteItemUI* ui) {
    // An unchanged name counts as success, with no request to the peer and no call to observers.
    if (newName == filename_) return {};
    // The peer renames first. If it refuses, the local name stays, observers hear nothing, and the
    // error is returned whether or not a warning could be shown.
    auto renamed = service.renameRemotePath(fullPath_, newName);
    if (!renamed) {
        if (ui) {
            // The text is translated with its placeholder still in it, and the old filename is put
            // in afterwards, so the lookup key is the same for every file.
            const std::string format = ui->localizedString("Fail to rename file \"%@\"!");
            ui->runWarningAlert(ui->localizedString("Warning"), replaceAll(format, "%@", filename_),
                                ui->localizedString("OK"));
        }
        return renamed;
    }
    changeFilename(newName);
    return {};
}

void ZEMRemoteFileWrapper::changeFilename(std::string name) {
    // Observers may add or remove observers while told: walk a copy.
    const auto observers = filenameObservers_;
    // Observers called here still see the old name, and those called after the assignment see the
    // new one. Both passes walk the same copy, so one removed in between still gets its second
    // call.
    for (const auto& [id, observer] : observers) observer(*this, KeyValueChange::willChange);
    filename_ = std::move(name);
    for (const auto& [id, observer] : observers) observer(*this, KeyValueChange::didChange);
}

// Ids count upward and are not handed out twice by one item, so a stale id cannot remove a later
// observer.
size_t ZEMRemoteFileWrapper::addFilenameObserver(FilenameObserver observer) {
    const size_t id = nextObserverId_++;
    filenameObservers_.emplace_back(id, std::move(observer));
    return id;
}

void ZEMRemoteFileWrapper::removeFilenameObserver(size_t id) {
    std::erase_if(filenameObservers_, [id](const auto& entry) { return entry.first == id; });
}

// A value is a rename and goes through the peer. No value clears the name locally, but only when
// no UI is given; with a UI it changes nothing.
plat::Result<void> ZEMRemoteFileWrapper::setTableViewHybridObject(const std::optional<std::string>& value,
                                                                  RemoteFileService& service, RemoteItemUI* ui) {
    if (value) return setFilename(*value, service, ui);
    if (!ui && !filename_.empty()) changeFilename({});
    return {};
}

FileIcon ZEMRemoteFileWrapper::wlFileIcon() const {
    if (isDirectory()) return {FileIcon::Kind::namedImage, folderImageName(false)};
    return {FileIcon::Kind::extension, fileExtension()};
}

FileIcon ZEMRemoteFileWrapper::wlFileIconForNSBrowser() const {
    if (isDirectory()) return {FileIcon::Kind::namedImage, folderImageName(true)};
    return {FileIcon::Kind::extension, fileExtension()};
}

// A folder has no size to show, even if its record carried a number.
std::optional<uint64_t> ZEMRemoteFileWrapper::wlFileSize() const {
    if (isDirectory()) return std::nullopt;
    return attributes_.size;
}

std::string ZEMRemoteFileWrapper::fileExtension() const {
    const size_t dot = filename_.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".profile" gives "", "a.tar.gz" gives
    // "gz" and "name." gives "".
    if (dot == std::string::npos || dot == 0) return "";
    return filename_.substr(dot + 1);
}

std::string ZEMRemoteFileWrapper::wlFileKindString(const RemoteItemUI* ui) const {
    if (isDirectory()) return ui ? ui->localizedString("Folder") : "Folder";
    return ui ? ui->kindStringForExtension(fileExtension()) : "unknown";
}

const char* ZEMRemoteFileWrapper::folderImageName(bool forBrowser) {
    return forBrowser ? "Generic Folder - Browser" : "Generic Folder - Outline";
}

// A result of 0 does not mean identical names: "File01" and "file1" compare as equal. Use it for
// sorting, not to identify an item.
int ZEMRemoteFileWrapper::compare(const ZEMRemoteFileWrapper& other) const {
    return naturalCompare(filename_, other.filename_);
}

std::string ZEMRemoteFileWrapper::description() const {
    return "[ZEMRemoteFileWrapper] " + filename_ + " = " + fullPath_;
}

// Saves the item's own description only. Children, parent and observers are left out, so a loaded
// item stands alone and fetches its children anew.
Value ZEMRemoteFileWrapper::encode() const {
    Dict d;
    d["version"] = 1;
    d["isHidden"] = isHidden_;
    if (recordAttributes_) d["recordAttributes"] = int64_t{*recordAttributes_};
    if (lastAccessDate_) d["lastAccessDate"] = toCoded(*lastAccessDate_);
    d["filename"] = filename_;
    d["fileAttributes"] = encodeAttributes(attributes_);
    d["fullPath"] = fullPath_;
    return d;
}

plat::Result<ZEMRemoteFileWrapper> ZEMRemoteFileWrapper::decode(const Value& coded) {
    const Dict* d = nullptr;
    if (!checkVersion(coded, d)) return codingError("remote item");
    ZEMRemoteFileWrapper w;
    std::optional<bool> hidden;
    std::optional<int64_t> access, record;
    std::optional<std::string> filename, fullPath;
    std::optional<Dict> attributes;
    // Reads every field before judging, so one of the wrong type rejects the item. The record
    // attributes are also checked against the 32-bit range here, before the cast below would cut
    // them.
    if (!readField(*d, "isHidden", hidden) || !readField(*d, "lastAccessDate", access) ||
        !readField(*d, "filename", filename) || !readField(*d, "fullPath", fullPath) ||
        !readField(*d, "fileAttributes", attributes) || !readField(*d, "recordAttributes", record) ||
        (record && (*record < 0 || *record > int64_t{UINT32_MAX})))
        return codingError("remote item");
    if (attributes) {
        auto a = decodeAttributes(*attributes);
        if (!a) return codingError("file attributes");
        w.attributes_ = std::move(*a);
    }
    // Fields that were absent get plain defaults: not hidden, and an empty name and path.
    w.isHidden_ = hidden.value_or(false);
    if (record) w.recordAttributes_ = static_cast<uint32_t>(*record);
    if (access) w.lastAccessDate_ = fromCoded(*access);
    w.filename_ = filename.value_or("");
    w.fullPath_ = fullPath.value_or("");
    return w;
}

// ---- natural order ----

int naturalCompare(std::string_view a, std::string_view b) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const int32_t la = static_cast<int32_t>(a.size()), lb = static_cast<int32_t>(b.size());
    int32_t i = 0, j = 0;
    while (i < la && j < lb) {
        // Runs of digits compare by value, so "file9" comes before "file10". When only one side
        // has a digit, both are compared as characters.
        if (isDigit(a[i]) && isDigit(b[j])) {
            int32_t ei = i, ej = j;
            while (ei < la && isDigit(a[ei])) ++ei;
            while (ej < lb && isDigit(b[ej])) ++ej;
            std::string_view ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
            // For a run of zeros the search finds nothing and returns a huge number, which min
            // cuts to the run's length. "000" thus becomes empty and equals "0".
            ra.remove_prefix(std::min(ra.find_first_not_of('0'), ra.size()));
            rb.remove_prefix(std::min(rb.find_first_not_of('0'), rb.size()));
            // Without leading zeros the longer run is the larger number, and equal lengths compare
            // digit by digit. No run is converted to an integer, so very long ones cannot
            // overflow.
            if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
            if (const int c = ra.compare(rb); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        UChar32 ca, cb;
        // U8_NEXT moves the index past a whole character and gives a negative value for invalid
        // bytes. These then count as U+FFFD, so broken names still have a fixed place in the
        // order.
        U8_NEXT(a.data(), i, la, ca);
        U8_NEXT(b.data(), j, lb, cb);
        if (ca < 0) ca = 0xFFFD;
        if (cb < 0) cb = 0xFFFD;
        const UChar32 fa = u_foldCase(ca, U_FOLD_CASE_DEFAULT), fb = u_foldCase(cb, U_FOLD_CASE_DEFAULT);
        if (fa != fb) return fa < fb ? -1 : 1;
    }
    // All compared parts were equal, so the name with text left over comes second: "a" before
    // "a1".
    if (i < la) return 1;
    if (j < lb) return -1;
    return 0;
}

// ---- record blocks and the record writer ----

namespace {

using RecordDecoder = std::optional<ZEMRemoteFileWrapper> (*)(std::span<const uint8_t>, uint8_t);

// Cuts the block into records of fixed size and keeps their order. An incomplete record at the end
// is ignored, and one that the decoder refuses is left out without stopping the rest.
std::vector<ZEMRemoteFileWrapper> decodeRecords(std::span<const uint8_t> records, uint8_t peerOS, RecordDecoder decode) {
    std::vector<ZEMRemoteFileWrapper> out;
    out.reserve(records.size() / kRemoteRecordSize);
    for (size_t off = 0; off + kRemoteRecordSize <= records.size(); off += kRemoteRecordSize)
        if (auto w = decode(records.subspan(off, kRemoteRecordSize), peerOS)) out.push_back(std::move(*w));
    return out;
}

}  // namespace

std::vector<ZEMRemoteFileWrapper> wrappersFromDirectoryRecords(std::span<const uint8_t> records, uint8_t peerOS) {
    return decodeRecords(records, peerOS, &ZEMRemoteFileWrapper::fromRemoteListData);
}

std::vector<ZEMRemoteFileWrapper> wrappersFromPromisedFileRecords(std::span<const uint8_t> records, uint8_t peerOS) {
    return decodeRecords(records, peerOS, &ZEMRemoteFileWrapper::fromRemoteSRVListData);
}

// Writes the layout that fromRemoteListData reads from a Mac peer: big-endian words, times with
// the low word first and the size with the high word first. A change here must be matched in
// readRecord.
std::optional<std::vector<uint8_t>> encodeDirectoryRecord(const DirectoryRecordFields& f) {
    const std::vector<uint8_t> name = stringToQorUnicodeData(f.name);
    // A name that is too long, terminator included, is refused rather than cut, since a shortened
    // name would point to a different file.
    if (name.size() > kRemoteRecordNameField) return std::nullopt;
    // The record always has its full size, and the zero fill covers the unused rest of the name
    // field.
    std::vector<uint8_t> out(kRemoteRecordSize, 0);
    putWordBE(out, 0, f.attributes);
    putWordBE(out, 4, static_cast<uint32_t>(f.creationTime));
    putWordBE(out, 8, static_cast<uint32_t>(f.creationTime >> 32));
    putWordBE(out, 12, static_cast<uint32_t>(f.lastAccessTime));
    putWordBE(out, 16, static_cast<uint32_t>(f.lastAccessTime >> 32));
    putWordBE(out, 20, static_cast<uint32_t>(f.modificationTime));
    putWordBE(out, 24, static_cast<uint32_t>(f.modificationTime >> 32));
    putWordBE(out, 28, static_cast<uint32_t>(f.size >> 32));
    putWordBE(out, 32, static_cast<uint32_t>(f.size));
    // Counts bytes, not characters, and includes the terminator: "abc" gives 8.
    putWordBE(out, 36, static_cast<uint32_t>(name.size()));
    std::memcpy(out.data() + kRemoteRecordNameOffset, name.data(), name.size());
    return out;
}

// ---- pasteboard ----

std::string remoteItemsToPasteboardXml(const std::vector<ZEMRemoteFileWrapper>& items) {
    Array array;
    array.reserve(items.size());
    for (const auto& item : items) array.push_back(item.encode());
    return plat::plist::toXml(Value(std::move(array)));
}

plat::Result<std::vector<ZEMRemoteFileWrapper>> remoteItemsFromPasteboardXml(std::string_view xml) {
    auto parsed = plat::plist::parseXml(xml);
    if (!parsed) return parsed.error();
    const Array* array = parsed->get<Array>();
    // The count is checked before space is reserved and before the items are decoded.
    if (!array || array->size() > kMaxPasteboardItems) return codingError("remote item list");
    std::vector<ZEMRemoteFileWrapper> out;
    out.reserve(array->size());
    for (const auto& v : *array) {
        auto w = ZEMRemoteFileWrapper::decode(v);
        // One bad item rejects the whole list, so a caller never works on part of what was copied.
        if (!w) return w.error();
        out.push_back(std::move(*w));
    }
    return out;
}

// ---- ZEMVolumeInfo ----

ZEMVolumeInfo::ZEMVolumeInfo(std::string volumePath, std::optional<std::string> displayName, uint8_t type,
                             bool windowsStyle)
    : volumePath_(std::move(volumePath)), storedType_(type) {
    // Reads the member because the parameter has already been moved from. A given display name is
    // used even when it is empty; only a missing one is taken from the path.
    displayName_ = displayName ? std::move(*displayName) : lastPathComponent(volumePath_, windowsStyle).value_or("");
}

// Stores what type() reports for the other volume at this moment, as the assignment below also
// does.
ZEMVolumeInfo::ZEMVolumeInfo(const ZEMVolumeInfo& other)
    : volumePath_(other.volumePath_), displayName_(other.displayName_), storedType_(other.type()) {}

ZEMVolumeInfo& ZEMVolumeInfo::operator=(const ZEMVolumeInfo& other) {
    if (this != &other) {
        volumePath_ = other.volumePath_;
        displayName_ = other.displayName_;
        storedType_ = other.type();
    }
    return *this;
}

const char* volumeImageName(uint8_t type) {
    switch (type) {
    case 17:
    case 21: return "Removable Disk";
    case 19: return "Network Disk";
    case 20: return "Optical Disc";
    // Any type without a case of its own, 0 included, is shown as a hard disk.
    default: return "Hard Disk";
    }
}

const char* ZEMVolumeInfo::imageName() const { return volumeImageName(type()); }

std::string ZEMVolumeInfo::description() const { return "<ZEMVolumeInfo> = " + volumePath_; }

Value ZEMVolumeInfo::encode() const {
    Dict d;
    d["version"] = 1;
    d["volumePath"] = volumePath_;
    d["type"] = int64_t{storedType_};
    d["displayName"] = displayName_;
    return d;
}

plat::Result<ZEMVolumeInfo> ZEMVolumeInfo::decode(const Value& coded) {
    const Dict* d = nullptr;
    if (!checkVersion(coded, d)) return codingError("volume");
    std::optional<std::string> path, name;
    std::optional<int64_t> type;
    // The type must fit in one byte before it is narrowed: 256 would otherwise turn into 0 and
    // pass as a valid type.
    if (!readField(*d, "volumePath", path) || !readField(*d, "displayName", name) || !readField(*d, "type", type) ||
        (type && (*type < 0 || *type > 255)))
        return codingError("volume");
    ZEMVolumeInfo v;
    v.volumePath_ = path.value_or("");
    v.displayName_ = name.value_or("");
    v.storedType_ = static_cast<uint8_t>(type.value_or(0));
    return v;
}

// ---- WinDriveInfo ----

void WinDriveInfo::setLetter(std::optional<std::string> letter) {
    // No value means no news: this and the two space setters keep what is already known, so a
    // partial answer cannot erase an earlier one.
    if (letter) letter_ = std::move(letter);
}
void WinDriveInfo::setTotalSpace(std::optional<uint64_t> bytes) {
    if (bytes) totalSpace_ = bytes;
}
void WinDriveInfo::setFreeSpace(std::optional<uint64_t> bytes) {
    if (bytes) freeSpace_ = bytes;
}

// Compares the letter and, if this side knows it, the total space; free space is left out. The
// side asked matters: an unknown total here matches 500 there, but 500 here does not match an
// unknown total there.
bool WinDriveInfo::isEqualTo(const WinDriveInfo& other) const {
    if (this == &other) return true;
    if (letter_ != other.letter_) return false;
    return !totalSpace_ || totalSpace_ == other.totalSpace_;
}

std::string WinDriveInfo::description() const {
    auto number = [](const std::optional<uint64_t>& n) { return n ? std::to_string(*n) : std::string("(null)"); };
    return "[" + letter_.value_or("(null)") + "]\ntotal size:" + number(totalSpace_) + "\nfree size:" + number(freeSpace_);
}

Value WinDriveInfo::encode() const {
    Dict d;
    d["version"] = 1;
    if (letter_) d["driveChar"] = *letter_;
    // Stored as signed like the file size above, and decode casts it back to the same unsigned
    // value.
    if (totalSpace_) d["totalSpace"] = static_cast<int64_t>(*totalSpace_);
    if (freeSpace_) d["freeSpace"] = static_cast<int64_t>(*freeSpace_);
    return d;
}

plat::Result<WinDriveInfo> WinDriveInfo::decode(const Value& coded) {
    const Dict* d = nullptr;
    if (!checkVersion(coded, d)) return codingError("drive");
    WinDriveInfo info;
    std::optional<int64_t> total, free;
    // The letter is read straight into the result, while the two sizes pass through signed values
    // first. A missing field stays unset and is not an error.
    if (!readField(*d, "driveChar", info.letter_) || !readField(*d, "totalSpace", total) ||
        !readField(*d, "freeSpace", free))
        return codingError("drive");
    if (total) info.totalSpace_ = static_cast<uint64_t>(*total);
    if (free) info.freeSpace_ = static_cast<uint64_t>(*free);
    return info;
}

}  // namespace zem
