#pragma once
// The value types that describe what lies on the peer computer (and, in the drive list
// sent to the peer, on this one): ZEMRemoteFileWrapper, ZEMVolumeInfo and WinDriveInfo,
// their codings, and the decoders of the two 552-byte records in which the peer describes
// files (the directory record of a listing and the promised-file record of a drag).
//
// Dates are whole seconds since 1970 (sys_seconds, 64-bit): a peer's 64-bit count never
// overflows them. Convert with toSystemTime, which saturates.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/peer_identity.hpp"
#include "platform/core/plist.hpp"
#include "platform/core/result.hpp"

namespace zem {

using UnixSeconds = std::chrono::sys_seconds;
// A peer's unsigned count of seconds since 1970, clamped to what UnixSeconds holds.
UnixSeconds unixSecondsFromPeer(uint64_t seconds);
// Saturates to the range of system_clock::time_point instead of overflowing.
std::chrono::system_clock::time_point toSystemTime(UnixSeconds t);

// File attribute bits shared by the directory record, the promised-file record and the
// attribute command.
namespace fileattr {
inline constexpr uint32_t kReadOnly = 0x1;
inline constexpr uint32_t kHidden = 0x2;
inline constexpr uint32_t kSystem = 0x4;
inline constexpr uint32_t kDirectory = 0x10;
inline constexpr uint32_t kArchive = 0x20;
inline constexpr uint32_t kNormal = 0x80;
inline constexpr uint32_t kSymbolicLink = 0x10000;
inline constexpr uint32_t kHasSubdirectories = 0x80000000;  // only toward a Windows peer
}  // namespace fileattr

// Layout of one record: ten 32-bit words, then a 512-byte name field.
inline constexpr size_t kRemoteRecordSize = 552;
inline constexpr size_t kRemoteRecordNameOffset = 40;
inline constexpr size_t kRemoteRecordNameField = 512;

enum class FileType { regular, directory, symbolicLink };

// The attribute dictionary: every entry is optional, as a file manager may not report it.
struct FileAttributes {
    std::optional<FileType> type;                 // "NSFileType"
    std::optional<bool> appendOnly;               // "NSFileAppendOnly": the item is read-only
    std::optional<std::string> ownerAccountName;  // "NSFileOwnerAccountName": "root" marks a system file
    std::optional<UnixSeconds> creationDate;      // "NSFileCreationDate"
    std::optional<UnixSeconds> modificationDate;  // "NSFileModificationDate"
    std::optional<uint64_t> size;                 // "NSFileSize"
    bool operator==(const FileAttributes&) const = default;
};

class ZEMRemoteFileWrapper;
using RemoteItemRef = std::shared_ptr<ZEMRemoteFileWrapper>;

// The icon an item shows, by name: this layer has no images of its own, so the user
// interface maps the name (a named image, or the icon of a file-name extension).
struct FileIcon {
    enum class Kind : uint8_t {
        namedImage,  // `name` is the image's name ("Generic Folder - Outline", ...)
        extension,   // `name` is a file-name extension ("" for none): the workspace icon of that type
    };
    Kind kind = Kind::namedImage;
    std::string name;
    bool operator==(const FileIcon&) const = default;
};

// The two moments of a change that observers of a key are told about.
enum class KeyValueChange : uint8_t { willChange, didChange };

// What a wrapper asks of the daemon. The application implements it over the object
// service; tests fake it. Calls block the calling thread.
class RemoteFileService {
public:
    virtual ~RemoteFileService() = default;
    // Renames the item at `fullPath` to `newName` on the peer. An error when the peer
    // refused, and also when the daemon or the link is gone (never "taken as done").
    virtual plat::Result<void> renameRemotePath(const std::string& fullPath, const std::string& newName) = 0;
    // Lists a folder of the peer. A failed listing is an empty vector; nullopt when no
    // answer can come (daemon or link lost, or the service's own time-out passed).
    virtual std::optional<std::vector<ZEMRemoteFileWrapper>> fetchRemoteDirectoryContents(const std::string& fullPath) = 0;
    virtual bool remoteIsWindows() = 0;
};

// What the model asks of the platform's user interface. The application implements it;
// the daemon passes none.
class RemoteItemUI {
public:
    virtual ~RemoteItemUI() = default;
    // The kind shown for a file with this extension; "unknown" when none can be had.
    virtual std::string kindStringForExtension(std::string_view extension) const = 0;
    // The localised text for an English key ("Folder", "Warning", "OK", and the format
    // "Fail to rename file \"%@\"!").
    virtual std::string localizedString(std::string_view key) const = 0;
    // A modal warning alert with one button.
    virtual void runWarningAlert(const std::string& title, const std::string& message, const std::string& button) = 0;
};

// One file or folder of the peer. A copy is detached: it has the same fields but no
// children and no parent. Children are shared; the parent link is weak, so a wrapper held
// only by its children is released.
class ZEMRemoteFileWrapper : public std::enable_shared_from_this<ZEMRemoteFileWrapper> {
public:
    ZEMRemoteFileWrapper() = default;
    ZEMRemoteFileWrapper(const ZEMRemoteFileWrapper& other);
    ZEMRemoteFileWrapper& operator=(const ZEMRemoteFileWrapper& other);
    ZEMRemoteFileWrapper(ZEMRemoteFileWrapper&&) = default;
    ZEMRemoteFileWrapper& operator=(ZEMRemoteFileWrapper&&) = default;

    // A directory record of a listing. Words are read in the byte order of `peerOS` (a
    // snapshot of the peer's OS byte taken once for the whole command). A record shorter
    // than 40 bytes gives nullopt; the name length is clamped to the 512-byte field and to
    // the bytes present. The full path is left empty: the listing's receiver sets it.
    static std::optional<ZEMRemoteFileWrapper> fromRemoteListData(std::span<const uint8_t> record, uint8_t peerOS);
    // A promised-file record: numbers little-endian whatever the peer; the name is a full
    // path. From a Mac peer (high nibble 1) it is read as UTF-16 little-endian, or big-endian
    // when that shows no backslash, and its backslashes become slashes; from any other peer
    // it is a link string and the filename follows the last "/" (Linux) or backslash. Same
    // bounds as above.
    static std::optional<ZEMRemoteFileWrapper> fromRemoteSRVListData(std::span<const uint8_t> record, uint8_t peerOS);
    // A local item: attributes from lstat (none when it fails), filename its last component.
    static ZEMRemoteFileWrapper fromLocalPath(const std::string& path);
    // Filename = the last component (Windows style by the flag); attributes hold only the
    // directory type when isDirectory.
    static ZEMRemoteFileWrapper fromPath(const std::string& path, bool isDirectory, bool windowsStyle);

    const std::string& fullPath() const { return fullPath_; }
    void setFullPath(std::string path) { fullPath_ = std::move(path); }
    const std::string& filename() const { return filename_; }  // empty when none
    // Sets the name locally, without asking the peer (decoding, copying, tests).
    void setFilenameLocally(std::string name) { filename_ = std::move(name); }
    const FileAttributes& fileAttributes() const { return attributes_; }
    void setFileAttributes(FileAttributes attributes) { attributes_ = std::move(attributes); }
    const std::optional<UnixSeconds>& lastAccessDate() const { return lastAccessDate_; }
    void setLastAccessDate(std::optional<UnixSeconds> date) { lastAccessDate_ = date; }
    bool isHidden() const { return isHidden_; }
    void setIsHidden(bool hidden) { isHidden_ = hidden; }
    // The attribute word of the peer's record, when the item came from one. The attributes
    // above show a record with both the folder and the link bit as a folder; whoever must not
    // enter a link (a removal) reads the word.
    const std::optional<uint32_t>& recordAttributes() const { return recordAttributes_; }
    void setRecordAttributes(std::optional<uint32_t> word) { recordAttributes_ = word; }

    bool isDirectory() const { return attributes_.type == FileType::directory; }
    bool isSymbolicLink() const { return attributes_.type == FileType::symbolicLink; }
    bool isReadOnly() const { return attributes_.appendOnly.value_or(false); }
    bool isSystemFile() const { return attributes_.ownerAccountName == "root"; }
    std::optional<UnixSeconds> creationDate() const { return attributes_.creationDate; }
    std::optional<UnixSeconds> lastModificationDate() const { return attributes_.modificationDate; }

    // Children once listed; nullopt before.
    const std::optional<std::vector<RemoteItemRef>>& children() const { return children_; }
    void setDirectoryContents(std::vector<RemoteItemRef> children) { children_ = std::move(children); }
    void purgeDirectoryContents() { children_.reset(); }
    RemoteItemRef parent() const { return parent_.lock(); }
    void setParent(const RemoteItemRef& parent) { parent_ = parent; }

    // The children, listed through the daemon on first use: nullopt for an item that is not
    // a folder or when no answer comes; an empty vector for a failed listing. Each child's
    // full path is this path plus its filename (Windows style when the service says the peer
    // is Windows) and its parent is this item (when this item is held by a shared_ptr).
    std::optional<std::vector<RemoteItemRef>> directoryContents(RemoteFileService& service);
    // The application's form: nullopt while a modal window is up; otherwise fresh copies of
    // the children with this item as their parent.
    std::optional<std::vector<RemoteItemRef>> wlDirectoryContents(RemoteFileService& service, bool modalWindowUp);
    // The listing's answer: sets every child's full path and keeps them as the children.
    std::vector<RemoteItemRef> receiveDirectoryContents(std::vector<ZEMRemoteFileWrapper> items, bool windowsStyle);

    // Renames the item on the peer. The same name asks nothing. On failure the name stays
    // and, with a UI, the alert "Fail to rename file \"<name>\"!" is shown; the full path
    // never changes.
    plat::Result<void> setFilename(const std::string& newName, RemoteFileService& service, RemoteItemUI* ui);

    // Observers of "filename" are told by setFilename itself, around the change, and only
    // when the name really changes; every other key notifies by the usual rule.
    static bool automaticallyNotifiesObserversForKey(std::string_view key) { return key != "filename"; }
    using FilenameObserver = std::function<void(const ZEMRemoteFileWrapper&, KeyValueChange)>;
    // A copy has no observers. Returns an id for removeFilenameObserver.
    size_t addFilenameObserver(FilenameObserver observer);
    void removeFilenameObserver(size_t id);

    // The object a table cell edits: the wrapper itself. A new value is a new name and goes
    // through setFilename. No value: with a UI (the application) nothing happens; without
    // one (the daemon) the name becomes empty locally, nothing is renamed.
    ZEMRemoteFileWrapper& tableViewHybridObject() { return *this; }
    plat::Result<void> setTableViewHybridObject(const std::optional<std::string>& value, RemoteFileService& service,
                                                RemoteItemUI* ui);

    // Filling a record from the wrapper: nothing is written (records are made from the
    // files themselves, by the local file service); the buffer stays as it is.
    void getListData(std::span<uint8_t> record) const { (void)record; }

    // Display accessors.
    bool wlIsDirectory() const { return isDirectory(); }
    bool wlIsNotDirectory() const { return !isDirectory(); }
    bool wlIsFilePackage() const { return false; }
    const std::string& wlDisplayName() const { return filename_; }
    const std::string& stringValue() const { return filename_; }
    // Folders: the named image "Generic Folder - Outline" (the column browser's form:
    // "Generic Folder - Browser"); files: the icon of the filename's extension.
    FileIcon wlFileIcon() const;
    FileIcon image() const { return wlFileIcon(); }
    FileIcon wlFileIconForNSBrowser() const;
    std::optional<uint64_t> wlFileSize() const;  // nullopt for a folder
    std::optional<UnixSeconds> wlFileModificationDate() const { return attributes_.modificationDate; }
    std::optional<UnixSeconds> wlFileCreationDate() const { return attributes_.creationDate; }
    // Folders: the localised "Folder"; files: the kind of the filename's extension. Without
    // a UI (the daemon) "Folder" and "unknown".
    std::string wlFileKindString(const RemoteItemUI* ui) const;
    // The image a folder shows ("Generic Folder - Outline", or "Generic Folder - Browser" in
    // the column browser); files show the icon of fileExtension().
    static const char* folderImageName(bool forBrowser);
    std::string fileExtension() const;

    // Identity is the full path.
    bool operator==(const ZEMRemoteFileWrapper& other) const { return fullPath_ == other.fullPath_; }
    size_t hash() const { return std::hash<std::string>{}(fullPath_); }
    // Orders by filename: case-insensitive, digit runs by their value (file2 < file10).
    int compare(const ZEMRemoteFileWrapper& other) const;
    // "[ZEMRemoteFileWrapper] <filename> = <full path>"
    std::string description() const;

    // The coding shared by the object service and the "WLRemoteItems" pasteboard: hidden
    // flag, last access date, filename, attributes and full path; no children, no parent.
    plat::plist::Value encode() const;
    static plat::Result<ZEMRemoteFileWrapper> decode(const plat::plist::Value& coded);

private:
    bool isHidden_ = false;
    std::optional<uint32_t> recordAttributes_;
    std::optional<UnixSeconds> lastAccessDate_;
    std::string filename_;
    FileAttributes attributes_;
    std::string fullPath_;
    std::optional<std::vector<RemoteItemRef>> children_;
    std::weak_ptr<ZEMRemoteFileWrapper> parent_;
    std::vector<std::pair<size_t, FilenameObserver>> filenameObservers_;
    size_t nextObserverId_ = 1;

    void changeFilename(std::string name);
};

// Case-insensitive order with digit runs compared by value; 0 when equal in that sense.
int naturalCompare(std::string_view a, std::string_view b);

// Every whole 552-byte record of a block, in order (a trailing partial record is dropped).
std::vector<ZEMRemoteFileWrapper> wrappersFromDirectoryRecords(std::span<const uint8_t> records, uint8_t peerOS);
std::vector<ZEMRemoteFileWrapper> wrappersFromPromisedFileRecords(std::span<const uint8_t> records, uint8_t peerOS);

// The fields of a directory record as this side writes them: every word big-endian, the
// high half of the size at byte 28, the name as a link string with its byte length. A name
// whose link string does not fit the 512-byte field gives nullopt.
struct DirectoryRecordFields {
    uint32_t attributes = 0;
    uint64_t creationTime = 0;      // seconds since 1970
    uint64_t lastAccessTime = 0;
    uint64_t modificationTime = 0;
    uint64_t size = 0;
    std::string name;
};
std::optional<std::vector<uint8_t>> encodeDirectoryRecord(const DirectoryRecordFields& fields);

// The pasteboard type for peer items dragged inside the application.
inline constexpr const char* kRemoteItemsPasteboardType = "WLRemoteItems";
inline constexpr size_t kMaxPasteboardItems = 65535;
std::string remoteItemsToPasteboardXml(const std::vector<ZEMRemoteFileWrapper>& items);
plat::Result<std::vector<ZEMRemoteFileWrapper>> remoteItemsFromPasteboardXml(std::string_view xml);

// One volume or place of the peer (or of this computer in the drive list sent to it).
class ZEMVolumeInfo {
public:
    // Without a display name the path's last component is shown (Windows style by the flag).
    ZEMVolumeInfo(std::string volumePath, std::optional<std::string> displayName, uint8_t type, bool windowsStyle);
    // A copy is made from the path, the name and the read-back type, so it stores that type
    // (a volume stored with 3 copies as one stored with 19; both read back 19).
    ZEMVolumeInfo(const ZEMVolumeInfo& other);
    ZEMVolumeInfo& operator=(const ZEMVolumeInfo& other);
    ZEMVolumeInfo(ZEMVolumeInfo&&) noexcept = default;
    ZEMVolumeInfo& operator=(ZEMVolumeInfo&&) noexcept = default;

    const std::string& volumePath() const { return volumePath_; }
    const std::string& filePath() const { return volumePath_; }
    const std::string& displayName() const { return displayName_; }
    const std::string& stringValue() const { return displayName_; }
    // (stored AND 0x0F) OR 0x10: 17 removable, 18 fixed, 19 network, 20 optical.
    uint8_t type() const { return static_cast<uint8_t>((storedType_ & 0x0F) | 0x10); }
    uint8_t storedType() const { return storedType_; }
    const char* imageName() const;
    std::string description() const;

    // Same path, name and read-back type (so a copy equals its original).
    bool operator==(const ZEMVolumeInfo& other) const {
        return volumePath_ == other.volumePath_ && displayName_ == other.displayName_ && type() == other.type();
    }

    plat::plist::Value encode() const;
    static plat::Result<ZEMVolumeInfo> decode(const plat::plist::Value& coded);

private:
    ZEMVolumeInfo() = default;
    std::string volumePath_;
    std::string displayName_;
    uint8_t storedType_ = 0;
};

// The image a volume of this (read-back) type shows.
const char* volumeImageName(uint8_t type);

// One drive letter of the peer with its total and free space (from the misc-info file).
class WinDriveInfo {
public:
    const std::optional<std::string>& letter() const { return letter_; }
    const std::optional<uint64_t>& totalSpace() const { return totalSpace_; }
    const std::optional<uint64_t>& freeSpace() const { return freeSpace_; }
    // Absent values are ignored, as the setters of the drive list always did.
    void setLetter(std::optional<std::string> letter);
    void setTotalSpace(std::optional<uint64_t> bytes);
    void setFreeSpace(std::optional<uint64_t> bytes);

    // Same letter (both absent counts as equal) and same total space, where a receiver
    // without a total space matches any; free space is not compared.
    bool isEqualTo(const WinDriveInfo& other) const;
    // "[<letter>]\ntotal size:<total>\nfree size:<free>", "(null)" for what is absent.
    std::string description() const;

    plat::plist::Value encode() const;
    static plat::Result<WinDriveInfo> decode(const plat::plist::Value& coded);

private:
    std::optional<std::string> letter_;
    std::optional<uint64_t> totalSpace_;
    std::optional<uint64_t> freeSpace_;
};

}  // namespace zem

template <>
struct std::hash<zem::ZEMRemoteFileWrapper> {
    size_t operator()(const zem::ZEMRemoteFileWrapper& w) const { return w.hash(); }
};
