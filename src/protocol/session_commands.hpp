#pragma once
// Session and file-operation commands: log in and out, list folders and drives, create,
// delete and rename items on the other computer, carry attributes and times, and answer
// requests with a result.
//
// Layouts (offsets from the ID at 0; numbers big-endian when sent, peer order when read,
// unless "host" = little-endian both ways; LS = link string behind its byte length):
//   0x01 Login             1 OS byte, 2 code page u16, 4 n u8, 5 name (n bytes UTF-8)
//   0x02 Logout            1 n u8, 2 name (n bytes UTF-8)
//   0x04 GetDirectoryInfo  1 n u16, 3 path LS
//   0x06/07/08             1 file no u32, 5 n u16, 7 path LS
//   0x09 RenameFile        1 file no u32, 5 a u16, 7 b u16, 9 old LS (a), new LS (b)
//   0x37 ChangeFileAttribute 1 attributes host u32, 5/13/21 FILETIME u64 creation, access,
//                          write, 29 n u32, 33 path LS
//   0xA1 ResponseResult    1 request ID, 2 result, 3 session, 7 error, 11 size low, 15 size
//                          high, 19 flag, 20 length x, 24 extra (x bytes; flag 3: "OSVERSION"
//                          + OS byte, length field 0), then tag 6, m u32, text LS (read only
//                          from a Mac)
//   0xA2 DirectoryInfo     1 c u16, 3 c records of 552 bytes, then free space u64 if present
//   0xA4 DriveInfo         1 c host u16, 3 c pairs {letter, type}, then for each letter-0
//                          pair: n u16, name LS, n u16, path LS
//   0xAD DomainFolders     1 total host u32 (bytes from offset 6), 5 e u8, e x {tag u32,
//                          n u32, path LS}

#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/remote_item.hpp"
#include "platform/core/clock.hpp"
#include "protocol/command.hpp"

namespace zem {

class LoginCommand : public QorCommand {
public:
    LoginCommand() : QorCommand(cmd::kLogin) {}
    const char* className() const override { return "LoginCommand"; }
    std::string description() const override;

    uint8_t osVersion() const { return osVersion_; }
    void setOSVersion(uint8_t os) { osVersion_ = os; }
    uint16_t loginSiteCodePage() const { return codePage_; }
    void setLoginSiteCodePage(uint16_t cp) { codePage_ = cp; }
    const std::string& loginName() const { return name_; }
    // Names longer than the 8-bit length field are cut to 255 bytes on a character boundary.
    void setLoginName(std::string name);

protected:
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    uint8_t osVersion_ = 0;
    uint16_t codePage_ = 0;
    std::string name_;
};

class LogoutCommand : public QorCommand {
public:
    LogoutCommand() : QorCommand(cmd::kLogout) {}
    const char* className() const override { return "LogoutCommand"; }
    const std::string& logoutName() const { return name_; }
    void setLogoutName(std::string name);  // cut like the login name

protected:
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    std::string name_;
};

class GetDirectoryInfo : public QorCommand {
public:
    GetDirectoryInfo() : QorCommand(cmd::kGetDirectoryInfo) {}
    const char* className() const override { return "GetDirectoryInfo"; }
    const std::string& directoryPath() const { return path_; }
    void setDirectoryPath(std::string path) { path_ = std::move(path); }

protected:
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    std::string path_;
};

// The three requests that name one item by path: 0x06, 0x07, 0x08.
class FilePathCommand : public QorCommand {
public:
    uint32_t sessionFileID() const { return fileID_; }
    void setSessionFileID(uint32_t id) { fileID_ = id; }
    const std::string& filePath() const { return path_; }
    void setFilePath(std::string path) { path_ = std::move(path); }

protected:
    using QorCommand::QorCommand;
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    uint32_t fileID_ = 0;
    std::string path_;
};

class DeleteDirectory : public FilePathCommand {
public:
    DeleteDirectory() : FilePathCommand(cmd::kDeleteDirectory) {}
    const char* className() const override { return "DeleteDirectory"; }
};

class MakeNewDirectory : public FilePathCommand {
public:
    MakeNewDirectory() : FilePathCommand(cmd::kMakeNewDirectory) {}
    const char* className() const override { return "MakeNewDirectory"; }
};

class DeleteFile : public FilePathCommand {
public:
    DeleteFile() : FilePathCommand(cmd::kDeleteFile) {}
    const char* className() const override { return "DeleteFile"; }
};

class RenameFile : public QorCommand {
public:
    RenameFile() : QorCommand(cmd::kRenameFile) {}
    const char* className() const override { return "RenameFile"; }
    uint32_t sessionFileID() const { return fileID_; }
    void setSessionFileID(uint32_t id) { fileID_ = id; }
    const std::string& originalFilePath() const { return original_; }
    void setOriginalFilePath(std::string p) { original_ = std::move(p); }
    const std::string& newFilePath() const { return new_; }
    void setNewFilePath(std::string p) { new_ = std::move(p); }

protected:
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    uint32_t fileID_ = 0;
    std::string original_;
    std::string new_;
};

class ChangeFileAttribute : public QorCommand {
public:
    ChangeFileAttribute() : QorCommand(cmd::kChangeFileAttribute) {}
    const char* className() const override { return "ChangeFileAttribute"; }
    // The three times as dates ("YYYY-MM-DD HH:MM:SS +HHMM"), in the local zone now.
    std::string description() const override;
    // The same for a given zone offset.
    std::string description(int64_t utcOffsetSeconds) const;

    uint32_t attribute() const { return attribute_; }
    void setAttribute(uint32_t a);  // logs "setAttribute: %d"
    // FILETIMEs: 100-nanosecond ticks since 1601-01-01 in the local zone's whole-hour offset.
    uint64_t createTime() const { return createTime_; }
    uint64_t lastAccessTime() const { return accessTime_; }
    uint64_t lastWriteTime() const { return writeTime_; }
    void setCreateTime(uint64_t t) { createTime_ = t; }
    void setLastAccessTime(uint64_t t) { accessTime_ = t; }
    void setLastWriteTime(uint64_t t) { writeTime_ = t; }
    // The same times as dates: a date given is kept and its FILETIME stored; a date asked
    // for without one given is built from the FILETIME (local zone by `clock`).
    void setCreationDate(UnixSeconds date, const plat::Clock& clock);
    void setLastAccessDate(UnixSeconds date, const plat::Clock& clock);
    void setLastWriteDate(UnixSeconds date, const plat::Clock& clock);
    UnixSeconds creationDate(const plat::Clock& clock) const;
    UnixSeconds lastAccessDate(const plat::Clock& clock) const;
    UnixSeconds lastWriteDate(const plat::Clock& clock) const;
    const std::string& filePath() const { return path_; }
    void setFilePath(std::string p) { path_ = std::move(p); }

    // Not sent to a Linux peer (success without sending).
    plat::Result<void> doCommand(CommandSender& sender, uint8_t peerOS) const override;
    // The daemon applies the attributes to the local file.
    plat::Result<int> handleCommand(CommandHandler& handler) override;

protected:
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    uint32_t attribute_ = 0;
    uint64_t createTime_ = 0;
    uint64_t accessTime_ = 0;
    uint64_t writeTime_ = 0;
    std::optional<UnixSeconds> creationDate_;
    std::optional<UnixSeconds> accessDate_;
    std::optional<UnixSeconds> writeDate_;
    std::string path_;
};

inline constexpr uint8_t kExtraInfoOSVersion = 3;

class ResponseResult : public QorCommand {
public:
    ResponseResult() : QorCommand(cmd::kResponseResult) {}
    // An answer to `request`: its ID, result 1 (failure) until set.
    explicit ResponseResult(const Command& request);
    const char* className() const override { return "ResponseResult"; }
    std::string description() const override;

    uint8_t requestCommand() const { return request_; }
    void setRequestCommand(uint8_t id) { request_ = id; }
    uint8_t requestResult() const { return result_; }
    void setRequestResult(uint8_t r) { result_ = r; }
    uint32_t sessionID() const { return session_; }
    void setSessionID(uint32_t s) { session_ = s; }
    uint32_t errorCode() const { return error_; }
    void setErrorCode(uint32_t e) { error_ = e; }
    uint64_t fileSize() const { return (uint64_t{highSize_} << 32) | lowSize_; }
    void setFileSize(uint64_t size);
    uint8_t extraInfoFlag() const { return flag_; }
    const std::vector<uint8_t>& extraInfoData() const { return extra_; }
    void setExtraInfo(uint8_t flag, std::vector<uint8_t> data);
    // Flag 3 with "OSVERSION" and the OS byte.
    void setExtraInfoWithOSVersion(uint8_t os);
    // The OS byte of a flag-3 answer, else 0.
    uint8_t extraInfoOsVersion() const;
    const Tag& tag() const { return tag_; }
    void setTag(const Tag& t) { tag_ = t; }
    const std::string& errorString() const { return errorString_; }
    void setErrorString(std::string s) { errorString_ = std::move(s); }

protected:
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    uint8_t request_ = 0;
    uint8_t result_ = 0;
    uint32_t session_ = 0;
    uint32_t error_ = 0;
    uint32_t lowSize_ = 0;
    uint32_t highSize_ = 0;
    uint8_t flag_ = 0;
    std::vector<uint8_t> extra_;
    Tag tag_{};
    std::string errorString_;
};

class DirectoryInfo : public QorCommand {
public:
    DirectoryInfo() : QorCommand(cmd::kDirectoryInfo) {}
    const char* className() const override { return "DirectoryInfo"; }

    size_t directoryItemCount() const { return directoryItems().size() / kRemoteRecordSize; }
    std::span<const uint8_t> directoryItems() const;
    // A block of whole 552-byte records, copied as they are (a partial record is refused).
    bool setDirectoryItems(std::vector<uint8_t> records);
    // Appends the record of one local item. A name that does not fit the record's name
    // field leaves the item out with a log line (a cut name would point the peer's next
    // request at another file); more than 65,535 records do not fit the count field.
    bool addDirectoryItem(const DirectoryRecordFields& fields);

    uint64_t freeSpaceSize() const { return freeSpace_; }
    void setFreeSpaceSize(uint64_t bytes) { freeSpace_ = bytes; }

    // The records decoded for the peer whose OS byte the command was decoded with.
    const std::vector<ZEMRemoteFileWrapper>& directoryItemWrappers();
    // The same records read as promised-file records for a peer with this OS byte.
    std::vector<ZEMRemoteFileWrapper> directoryItemSRVWrappers(uint8_t peerOS) const;

protected:
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    ByteSlice received_;             // a decoded listing's records, not copied
    std::vector<uint8_t> building_;  // the records of a listing being built here
    uint64_t freeSpace_ = 0;
    uint8_t decodedPeerOS_ = 0;
    std::optional<std::vector<ZEMRemoteFileWrapper>> wrappers_;
};

// One pair of a drive list as it travels.
struct DriveEntry {
    uint8_t letter = 0;  // 0: the name and path follow as strings
    uint8_t type = 0;
    std::string displayName;
    std::string path;
    bool operator==(const DriveEntry&) const = default;
};

class DriveInfo : public QorCommand {
public:
    DriveInfo() : QorCommand(cmd::kDriveInfo) {}
    const char* className() const override { return "DriveInfo"; }

    const std::vector<DriveEntry>& drives() const { return drives_; }
    // This side sends every volume with letter 0 and its strings.
    void addVolume(std::string path, std::string displayName, uint8_t type);
    void addEntry(DriveEntry e) { drives_.push_back(std::move(e)); }

    // A lettered pair becomes "<letter>:" for both path and name; an empty name reads as
    // none (the path's last component is shown).
    std::vector<ZEMVolumeInfo> volumesInfo() const;
    std::vector<std::string> volumeNames() const;
    size_t driveItemCount() const { return drives_.size(); }

protected:
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    std::vector<DriveEntry> drives_;
};

namespace domaintag {
inline constexpr uint32_t kDesktop = 0x0FF00000;
inline constexpr uint32_t kDocuments = 0x0FF00001;
inline constexpr uint32_t kMiscInfo = 0x0FF00002;
inline constexpr uint32_t kMusic = 0x0FF00003;
inline constexpr uint32_t kPictures = 0x0FF00004;
}  // namespace domaintag

class DomainFolders : public QorCommand {
public:
    DomainFolders() : QorCommand(cmd::kDomainFolders) {}
    const char* className() const override { return "DomainFolders"; }

    const std::optional<std::string>& desktop() const { return desktop_; }
    const std::optional<std::string>& document() const { return documents_; }
    const std::optional<std::string>& music() const { return music_; }
    const std::optional<std::string>& picture() const { return pictures_; }
    const std::optional<std::string>& miscInfoFile() const { return miscInfo_; }
    void setDesktop(std::string p) { desktop_ = std::move(p); }
    void setDocument(std::string p) { documents_ = std::move(p); }
    void setMusic(std::string p) { music_ = std::move(p); }
    void setPicture(std::string p) { pictures_ = std::move(p); }
    void setMiscInfoFile(std::string p) { miscInfo_ = std::move(p); }
    // Nothing is made here: the misc-info file is written by the daemon's misc-info
    // exchange, and this command only names where it lies.
    void createMiscInfoFileAtPath(const std::string& path) const { (void)path; }

protected:
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    std::optional<std::string> desktop_;
    std::optional<std::string> documents_;
    std::optional<std::string> music_;
    std::optional<std::string> pictures_;
    std::optional<std::string> miscInfo_;
};

// 0x38: defined but never built nor parsed; an arriving 0x38 is a plain command, without
// the factory's not-found line.
class QueryErrorCodeString : public QorCommand {
public:
    QueryErrorCodeString() : QorCommand(cmd::kQueryErrorCodeString) {}
    const char* className() const override { return "QueryErrorCodeString"; }
};

}  // namespace zem
