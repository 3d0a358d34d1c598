#pragma once
// File-transfer commands: numbered file chunks, multi-file requests, confirmations, aborts,
// errors and completion notices.
//
// Layouts (offsets from the ID at 0; numbers big-endian when sent, peer order when read;
// LS = link string behind its byte length):
//   0x0C, 0xA3 file data   1 file no, 5 chunk count, 9 chunk index from 1, 13 n, 17 data
//   0x0E, 0xA5 failure     1 file/session no, 5 error, 9 tag 6, 15 m u32, 19 text LS if m > 0
//   0x0F, 0x11 abort       1 file/session no, 5 error
//   0x10, 0x12, 0x15       1 session, 5 k u16, k x {file no, n u16, source LS; 0x10 only:
//                          m u16, destination LS (not sent to Linux, read only from a Mac)};
//                          an entry with n = 0 is dropped
//   0x13 confirm           1 session, 5 total size u64, 13 large count u16, 15 k u16,
//                          k x {file no, n u16, path LS}
//   0x14, 0xA7             1 session
//   0xA6                   1 session, 5 k u16, k x file no
//   0xA8                   1-4 flags, 5 session, 9 k u32, 13 k x file no
//   0xA9                   1 session, 5 error, 9 file no, 13 tag 6, 19 m u32, 23 text LS;
//                          the tail is read only when present and the tag is "ErrStr"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/command.hpp"

namespace zem {

inline constexpr size_t kFileDataHeaderLength = 17;
// Every sender of file data cuts files into chunks of this many bytes, one command each.
inline constexpr size_t kFileDataChunkSize = 8'388'608;

class FileDataCommand : public QorCommand {
public:
    // Head of a chunk command (ID, file number, count, index, length), and the most file data
    // one such command carries when it is to fit a single link packet. Chunks are larger
    // (kFileDataChunkSize) and span packets, so this limits nothing on the wire.
    static constexpr uint32_t headerLength = kFileDataHeaderLength;
    static constexpr uint32_t maxDataLength = Command::maxLength - headerLength;  // 65,479

    uint32_t sessionFileID() const { return fileID_; }
    void setSessionFileID(uint32_t id) { fileID_ = id; }
    uint32_t totalCount() const { return totalCount_; }
    void setTotalCount(uint32_t c) { totalCount_ = c; }
    uint32_t currentCountIndex() const { return index_; }  // from 1
    void setCurrentCountIndex(uint32_t i) { index_ = i; }
    // The length the chunk announced (kept after removeFileData).
    uint32_t dataLength() const { return dataLength_; }
    std::span<const uint8_t> fileData() const { return data_.span(); }
    void setFileData(std::vector<uint8_t> data);
    void removeFileData() { data_ = {}; }

    // 17 plus the data held.
    uint32_t estimatedPackageLength() const override;
    std::string description() const override;
    // Same class, file number, chunk count, chunk index and data length.
    bool isSameChunk(const FileDataCommand& other) const;

protected:
    using QorCommand::QorCommand;
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    uint32_t fileID_ = 0;
    uint32_t totalCount_ = 0;
    uint32_t index_ = 0;
    uint32_t dataLength_ = 0;
    ByteSlice data_;
};

class UploadFileData : public FileDataCommand {
public:
    UploadFileData() : FileDataCommand(cmd::kUploadFileData) {}
    const char* className() const override { return "UploadFileData"; }
    // The daemon writes the chunk into the file being received.
    plat::Result<int> handleCommand(CommandHandler& handler) override;
};

class DownloadFileData : public FileDataCommand {
public:
    DownloadFileData() : FileDataCommand(cmd::kDownloadFileData) {}
    // The chunk size every sender of file data uses.
    static constexpr uint32_t maxDataLength = kFileDataChunkSize;
    const char* className() const override { return "DownloadFileData"; }
    // The daemon passes the chunk to the download waiting for it.
    plat::Result<int> handleCommand(CommandHandler& handler) override;
};

// ERROR_INVALID_DATA: chunk fields that cannot describe the file.
inline constexpr uint32_t kInvalidChunkCode = 13;

struct ChunkPlacement {
    uint64_t offset = 0;  // 64-bit: files pass 4 GiB
    uint64_t stride = 0;  // the file's chunk length: the first chunk's ("FileDataLength")
    bool last = false;
};
// Where chunk `index` of `count` with `length` data bytes goes in the file it belongs to,
// checked before anything is written; the one rule for every file received, uploaded into
// this computer or downloaded by it. The first chunk of a file sets the stride (`stride` is
// nullopt for it; pass the returned stride for the file's later chunks): chunk i lands at
// (i - 1) x stride. Senders here cut kFileDataChunkSize chunks, but a peer may cut others.
// A first chunk that is the last of several is no measure of the stride: it is placed only
// when the file's size is known (`expectedSize`), which then gives the stride.
// Refused (code kInvalidChunkCode, the reason in the message): count or index 0, an index
// above the count; a first chunk that is the last of several of unknown size; a
// chunk before the last whose length is not the stride (no gap, no overlap); a last chunk
// longer than the stride or, of several, empty; a file whose end does not fit 63 bits; and
// when the file's size is known (`expectedSize`), a count that does not fit it, data past
// it, or a last chunk that does not end the file exactly.
plat::Result<ChunkPlacement> placeFileChunk(uint32_t count, uint32_t index, uint64_t length,
                                            std::optional<uint64_t> stride, std::optional<uint64_t> expectedSize);

// One file of a multi-file command.
struct MultipleFileData {
    uint32_t fileID = 0;
    std::string filePath;
    std::string destFilePath;
    std::string description() const;
    bool operator==(const MultipleFileData&) const = default;
};

class DownloadMultipleFile : public QorCommand {
public:
    DownloadMultipleFile() : QorCommand(cmd::kDownloadMultipleFile) {}
    const char* className() const override { return "DownloadMultipleFile"; }

    uint32_t multiSessionID() const { return session_; }
    void setMultiSessionID(uint32_t s) { session_ = s; }
    const std::vector<MultipleFileData>& files() const { return files_; }
    void setFiles(std::vector<MultipleFileData> files) { files_ = std::move(files); }
    void addFile(std::string path, uint32_t fileID, std::string destination = {});
    bool removeFileWithSessionID(uint32_t fileID);

protected:
    using QorCommand::QorCommand;
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    bool carriesDestination() const { return commandID() == cmd::kDownloadMultipleFile; }

    uint32_t session_ = 0;
    std::vector<MultipleFileData> files_;
};

class UploadMultipleFile : public DownloadMultipleFile {
public:
    UploadMultipleFile() : DownloadMultipleFile(cmd::kUploadMultipleFile) {}
    const char* className() const override { return "UploadMultipleFile"; }
};

class UploadMultipleFileZeroLength : public DownloadMultipleFile {
public:
    UploadMultipleFileZeroLength() : DownloadMultipleFile(cmd::kUploadMultipleFileZeroLength) {}
    const char* className() const override { return "UploadMultipleFileZeroLength"; }
};

// Commands that carry a session (or file) number and nothing else: 0x14, 0xA7.
class SessionCommand : public QorCommand {
public:
    uint32_t sessionID() const { return session_; }
    void setSessionID(uint32_t s) { session_ = s; }

protected:
    using QorCommand::QorCommand;
    void encodePayload(ByteWriter& w) const override { w.u32(session_); }
    bool decodePayload(ByteReader& r) override;

private:
    uint32_t session_ = 0;
};

class UploadMultipleFileAbort : public SessionCommand {
public:
    UploadMultipleFileAbort() : SessionCommand(cmd::kUploadMultipleFileAbort) {}
    const char* className() const override { return "UploadMultipleFileAbort"; }
};

class DownloadMultiFileFinished : public SessionCommand {
public:
    DownloadMultiFileFinished() : SessionCommand(cmd::kDownloadMultiFileFinished) {}
    const char* className() const override { return "DownloadMultiFileFinished"; }
};

// A number and an error code: 0x0F, 0x11.
class SessionErrorCommand : public SessionCommand {
public:
    uint32_t errorCode() const { return error_; }
    void setErrorCode(uint32_t e) { error_ = e; }

protected:
    using SessionCommand::SessionCommand;
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    uint32_t error_ = 0;
};

class DownloadFileAbort : public SessionErrorCommand {
public:
    DownloadFileAbort() : SessionErrorCommand(cmd::kDownloadFileAbort) {}
    const char* className() const override { return "DownloadFileAbort"; }
};

class DownloadMultipleFileAbort : public SessionErrorCommand {
public:
    DownloadMultipleFileAbort() : SessionErrorCommand(cmd::kDownloadMultipleFileAbort) {}
    const char* className() const override { return "DownloadMultipleFileAbort"; }
};

class UploadMultipleFileConfirm : public QorCommand {
public:
    UploadMultipleFileConfirm() : QorCommand(cmd::kUploadMultipleFileConfirm) {}
    const char* className() const override { return "UploadMultipleFileConfirm"; }
    std::string description() const override;

    uint32_t multiSessionID() const { return session_; }
    void setMultiSessionID(uint32_t s) { session_ = s; }
    uint64_t allFilesSize() const { return totalSize_; }
    void setAllFilesSize(uint64_t s) { totalSize_ = s; }
    uint16_t largeFilesCount() const { return largeCount_; }
    void setLargeFilesCount(uint16_t c) { largeCount_ = c; }
    const std::vector<MultipleFileData>& files() const { return files_; }
    void addFile(std::string path, uint32_t fileID);

protected:
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    uint32_t session_ = 0;
    uint64_t totalSize_ = 0;
    uint16_t largeCount_ = 0;
    std::vector<MultipleFileData> files_;
};

// A number, an error code, a tag and an optional error text: 0x0E (the layout of 0x0D's
// decoder), 0xA5.
class TransferFailureCommand : public QorCommand {
public:
    uint32_t sessionFileID() const { return id_; }
    void setSessionFileID(uint32_t id) { id_ = id; }
    uint32_t errorCode() const { return error_; }
    void setErrorCode(uint32_t e) { error_ = e; }
    const Tag& tag() const { return tag_; }
    void setTag(const Tag& t) { tag_ = t; }
    const std::string& errorString() const { return text_; }
    void setErrorString(std::string s) { text_ = std::move(s); }

protected:
    using QorCommand::QorCommand;
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    uint32_t id_ = 0;
    uint32_t error_ = 0;
    Tag tag_{};
    std::string text_;
};

// 0x0D: defined but never built, and an arriving 0x0D is a plain command (the factory's
// row). Its decoder is the one 0x0E arrives with.
class UploadFileAbort : public TransferFailureCommand {
public:
    UploadFileAbort() : TransferFailureCommand(cmd::kUploadFileAbort) {}
    const char* className() const override { return "UploadFileAbort"; }

protected:
    using TransferFailureCommand::TransferFailureCommand;
};

class FileTransferFail : public UploadFileAbort {
public:
    FileTransferFail() : UploadFileAbort(cmd::kFileTransferFail) {}
    const char* className() const override { return "FileTransferFail"; }
};

class DownloadFileDataFailed : public TransferFailureCommand {
public:
    DownloadFileDataFailed() : TransferFailureCommand(cmd::kDownloadFileDataFailed) {}
    const char* className() const override { return "DownloadFileDataFailed"; }
    std::string description() const override;
};

class ResponseDownloadMultiFileZeroLength : public QorCommand {
public:
    ResponseDownloadMultiFileZeroLength() : QorCommand(cmd::kResponseDownloadMultiFileZeroLength) {}
    const char* className() const override { return "ResponseDownloadMultiFileZeroLength"; }
    uint32_t sessionID() const { return session_; }
    void setSessionID(uint32_t s) { session_ = s; }
    const std::vector<uint32_t>& fileIDs() const { return ids_; }
    void addFileID(uint32_t id) { ids_.push_back(id); }

protected:
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    uint32_t session_ = 0;
    std::vector<uint32_t> ids_;
};

class UploadMultiFileConfirmation : public QorCommand {
public:
    UploadMultiFileConfirmation() : QorCommand(cmd::kUploadMultiFileConfirmation) {}
    const char* className() const override { return "UploadMultiFileConfirmation"; }
    std::string description() const override;

    uint8_t readOnlyFlag() const { return flags_[0]; }
    uint8_t freeSpaceFlag() const { return flags_[1]; }
    uint8_t fileSystemFlag() const { return flags_[2]; }
    uint8_t destRootPathReadOnlyFlag() const { return flags_[3]; }
    void setFlags(uint8_t readOnly, uint8_t freeSpace, uint8_t fileSystem, uint8_t rootReadOnly) {
        flags_ = {readOnly, freeSpace, fileSystem, rootReadOnly};
    }
    uint32_t sessionID() const { return session_; }
    void setSessionID(uint32_t s) { session_ = s; }
    const std::vector<uint32_t>& existFileIDs() const { return existing_; }
    void addExistFileID(uint32_t id) { existing_.push_back(id); }

protected:
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    std::array<uint8_t, 4> flags_{};
    uint32_t session_ = 0;
    std::vector<uint32_t> existing_;
};

class UploadMultiFileError : public QorCommand {
public:
    UploadMultiFileError() : QorCommand(cmd::kUploadMultiFileError) {}
    const char* className() const override { return "UploadMultiFileError"; }
    std::string description() const override;

    uint32_t sessionID() const { return session_; }
    void setSessionID(uint32_t s) { session_ = s; }
    uint32_t errorCode() const { return error_; }
    void setErrorCode(uint32_t e) { error_ = e; }
    uint32_t errorFileID() const { return fileID_; }
    void setErrorFileID(uint32_t id) { fileID_ = id; }
    const Tag& tag() const { return tag_; }
    const std::string& errorString() const { return text_; }
    // Also sets the tag "ErrStr" that tells the receiver a text follows.
    void setErrorString(std::string s);
    // The text, or the error code in decimal when there is none.
    std::string errorMessage() const;

protected:
    void encodePayload(ByteWriter& w) const override;
    bool decodePayload(ByteReader& r) override;

private:
    uint32_t session_ = 0;
    uint32_t error_ = 0;
    uint32_t fileID_ = 0;
    Tag tag_{};
    std::string text_;
};

// Commands the peer's software defines that this side neither builds nor parses: each has
// its class and its ID, and an arriving one is a plain command (the factory's row). They
// carry no payload of their own.
class UploadFile : public QorCommand {
public:
    UploadFile() : QorCommand(cmd::kUploadFile) {}
    const char* className() const override { return "UploadFile"; }
};

class DownloadFile : public QorCommand {
public:
    DownloadFile() : QorCommand(cmd::kDownloadFile) {}
    const char* className() const override { return "DownloadFile"; }
};

class SyncDynamic : public QorCommand {
public:
    SyncDynamic() : QorCommand(cmd::kSyncDynamic) {}
    const char* className() const override { return "SyncDynamic"; }
};

class DownloadMultipleFileDynamic : public QorCommand {
public:
    DownloadMultipleFileDynamic() : QorCommand(cmd::kDownloadMultipleFileDynamic) {}
    const char* className() const override { return "DownloadMultipleFileDynamic"; }

protected:
    using QorCommand::QorCommand;
};

class DownloadMultipleFileDynamicExt : public DownloadMultipleFileDynamic {
public:
    DownloadMultipleFileDynamicExt() : DownloadMultipleFileDynamic(cmd::kDownloadMultipleFileDynamicExt) {}
    const char* className() const override { return "DownloadMultipleFileDynamicExt"; }
};

class UploadMultiFileConfirmationExt : public QorCommand {
public:
    UploadMultiFileConfirmationExt() : QorCommand(cmd::kUploadMultiFileConfirmationExt) {}
    const char* className() const override { return "UploadMultiFileConfirmationExt"; }
};

class DownloadMultiFileException : public QorCommand {
public:
    DownloadMultiFileException() : QorCommand(cmd::kDownloadMultiFileException) {}
    const char* className() const override { return "DownloadMultiFileException"; }
};

class ErrorCodeStringResult : public QorCommand {
public:
    ErrorCodeStringResult() : QorCommand(cmd::kErrorCodeStringResult) {}
    const char* className() const override { return "ErrorCodeStringResult"; }
};

// The item class of ErrorCodeStringResult; not a command, and nothing here fills one.
class ErrorCodeStringResultData {
public:
    const char* className() const { return "ErrorCodeStringResultData"; }
};

}  // namespace zem
