/*
 * Turns the transfer commands into bytes and back, and works out where an arriving block of file
 * data belongs in its file. Each encodePayload writes its fields in the order the matching
 * decodePayload reads them, so the two must change together. Running short of bytes shows in the
 * reader's ok() state, and most decoders here return true regardless; those ending in a number
 * list also return false when the bytes cannot hold it. placeFileChunk stands apart: it touches no
 * command and judges a chunk purely by the numbers it is given.
 */
#include "protocol/transfer_commands.hpp"

#include <algorithm>
#include <limits>

#include "platform/core/log.hpp"
#include "protocol/command_handler.hpp"

namespace zem {

namespace {

// Entries of multi-file commands: file number and source path. An entry whose path length
// is 0 is dropped (its 6 bytes consumed) with `lostLog`; nullopt then.
std::optional<MultipleFileData> readFileEntry(ByteReader& r, const char* lostLog) {
    MultipleFileData f;
    f.fileID = r.u32();
    const uint16_t n = r.u16();
    if (n == 0) {
        // A reader that has already failed gets no log line, so the message stands only for an
        // entry that really carried a zero length.
        if (r.ok()) plat::log(lostLog);
        return std::nullopt;
    }
    // The path itself may run past the end, so callers check r.ok() again before keeping the
    // entry.
    f.filePath = r.linkString(n);
    return f;
}

// A u32 count of u32 numbers, refused before anything is reserved when the bytes cannot
// hold them.
bool readNumbers(ByteReader& r, size_t count, std::vector<uint32_t>& out) {
    // Three numbers need 12 bytes left. On refusal `out` keeps its former contents.
    if (!r.has(count * 4)) return false;
    out.resize(count);
    for (uint32_t& v : out) v = r.u32();
    return true;
}

void writeNumbers(ByteWriter& w, const std::vector<uint32_t>& values) {
    for (uint32_t v : values) w.u32(v);
}

const char* yesNo(uint8_t flag) { return flag ? "YES" : "NO"; }

// {4, 9} gives "(4, 9)" and an empty list gives "()".
std::string joinNumbers(const std::vector<uint32_t>& values) {
    std::string out = "(";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + ")";
}

}  // namespace

// ---- 0x0C, 0xA3

void FileDataCommand::setFileData(std::vector<uint8_t> data) {
    // The length has to be taken before the vector is moved away. It saturates at the 32-bit
    // maximum instead of wrapping; encodePayload refuses such a block.
    dataLength_ = static_cast<uint32_t>(std::min<size_t>(data.size(), std::numeric_limits<uint32_t>::max()));
    data_ = ByteSlice(std::move(data));
}

uint32_t FileDataCommand::estimatedPackageLength() const {
    return static_cast<uint32_t>(kFileDataHeaderLength + data_.size());
}

std::string FileDataCommand::description() const {
    return formatText("[%s]\nFile session: %u\nTotal count:%u\nCurrent Index:%u\nData Length:%lu",
                      commandID() == cmd::kDownloadFileData ? "Download Data" : "Upload Data", fileID_, totalCount_,
                      index_, static_cast<unsigned long>(data_.size()));
}

// Compares only the header fields, not the bytes: two chunks with equal numbers and lengths but
// different contents count as the same.
bool FileDataCommand::isSameChunk(const FileDataCommand& other) const {
    return commandID() == other.commandID() && fileID_ == other.fileID_ && totalCount_ == other.totalCount_ &&
           index_ == other.index_ && dataLength_ == other.dataLength_;
}

void FileDataCommand::encodePayload(ByteWriter& w) const {
    // The length field has 32 bits, so a longer block fails the writer before any field is
    // written.
    if (data_.size() > std::numeric_limits<uint32_t>::max()) {
        w.fail("file data too long for one command");
        return;
    }
    w.u32(fileID_);
    w.u32(totalCount_);
    w.u32(index_);
    w.u32(static_cast<uint32_t>(data_.size()));
    w.bulk(data_.span());
}

bool FileDataCommand::decodePayload(ByteReader& r) {
    fileID_ = r.u32();
    totalCount_ = r.u32();
    index_ = r.u32();
    dataLength_ = r.u32();
    data_ = r.slice(dataLength_);
    return true;
}

plat::Result<int> UploadFileData::handleCommand(CommandHandler& handler) { return handler.receiveUploadFileData(*this); }

plat::Result<int> DownloadFileData::handleCommand(CommandHandler& handler) {
    return handler.receiveDownloadFileData(*this);
}

// Offsets come from the 1-based index times the stride, the common length of all chunks but the
// last. With count 3, stride 1000 and size 2500, chunk 2 lies at 1000 and chunk 3, 500 bytes long,
// at 2000. The stride is returned in the placement so that it can be passed in for later chunks.
plat::Result<ChunkPlacement> placeFileChunk(uint32_t count, uint32_t index, uint64_t length,
                                            std::optional<uint64_t> stride, std::optional<uint64_t> expectedSize) {
    auto refused = [](const char* why) { return plat::Error{static_cast<int>(kInvalidChunkCode), why}; };
    if (count == 0 || index == 0 || index > count) return refused("chunk index outside the count");
    const bool last = index == count;
    // Without a known stride, this chunk's own length serves, which holds for any chunk before the
    // last and for a file of one chunk.
    uint64_t s = stride.value_or(length);
    if (!stride && last && count > 1) {
        // The last chunk is no measure of the others; with the file's size known the stride
        // follows from it, else the chunk cannot be placed.
        if (!expectedSize || *expectedSize < length || (*expectedSize - length) % (count - 1) != 0)
            return refused("the first chunk of a file is its last");
        // Size 2500 with a last chunk of 500 out of 3 gives (2500 - 500) / 2 = 1000. count > 1
        // keeps the divisor above zero.
        s = (*expectedSize - length) / (count - 1);
    }
    // A zero stride would put every chunk at offset 0.
    if (count > 1 && s == 0) return refused("chunks of no length");
    if (!last && length != s) return refused("a chunk before the last differs from the first chunk's length");
    if (last && length > s) return refused("the last chunk is longer than the first");
    // Data that ends on a stride boundary needs no extra chunk; only a single-chunk file may be
    // empty.
    if (last && count > 1 && length == 0) return refused("an empty last chunk");
    constexpr uint64_t kLargestEnd = uint64_t{1} << 62;
    // Keeps count * s within 2^62. As length is at most s by now, neither the offset product nor
    // offset + length below can overflow.
    if (s != 0 && uint64_t{count} > kLargestEnd / s) return refused("the file would be too large");
    const uint64_t offset = uint64_t{index - 1} * s;
    if (expectedSize) {
        // Rounds up: 2500 bytes at stride 1000 make 3 chunks. An empty file still takes one chunk,
        // while a zero stride for a non-empty file gives 0, which no accepted count equals.
        const uint64_t expectedCount = *expectedSize == 0 ? 1 : s == 0 ? 0 : (*expectedSize + s - 1) / s;
        if (count != expectedCount) return refused("chunk count does not fit the listed size");
        if (offset + length > *expectedSize) return refused("chunk past the listed size");
        // With size 2500 and the last chunk at 2000, 400 bytes stop short and are refused here;
        // 700 bytes were refused by the check above.
        if (last && offset + length != *expectedSize) return refused("last chunk does not end the file");
    }
    return ChunkPlacement{offset, s, last};
}

// ---- 0x10, 0x12, 0x15

std::string MultipleFileData::description() const {
    return formatText("Src: %s, Dest: %s", filePath.c_str(), destFilePath.c_str());
}

void DownloadMultipleFile::addFile(std::string path, uint32_t fileID, std::string destination) {
    files_.push_back(MultipleFileData{fileID, std::move(path), std::move(destination)});
}

bool DownloadMultipleFile::removeFileWithSessionID(uint32_t fileID) {
    // Only the first entry with this number goes; addFile does not prevent duplicates.
    const auto it = std::find_if(files_.begin(), files_.end(), [&](const auto& f) { return f.fileID == fileID; });
    if (it == files_.end()) return false;
    files_.erase(it);
    return true;
}

void DownloadMultipleFile::encodePayload(ByteWriter& w) const {
    w.u32(session_);
    w.count16(files_.size(), "files");
    // The entry layout depends on the peer: Linux gets no destination field, so bytes encoded for
    // one peer may not suit another.
    const bool destination = carriesDestination() && !osIsLinux(w.peerOS());
    for (const MultipleFileData& f : files_) {
        w.u32(f.fileID);
        w.linkString16(f.filePath, "source path");
        if (destination) w.linkString16(f.destFilePath, "destination path");
    }
}

bool DownloadMultipleFile::decodePayload(ByteReader& r) {
    session_ = r.u32();
    const uint16_t k = r.u16();
    files_.clear();
    // Destinations are read only from a Mac peer. Expecting the field where it was not sent would
    // shift every following entry.
    const bool destination = carriesDestination() && r.peerIsMac();
    // Stopping at the first failure keeps a large count in a short payload from running on.
    for (uint16_t i = 0; i < k && r.ok(); ++i) {
        auto f = readFileEntry(r, "Download multiple file lost necessary data!");
        if (!f) continue;
        if (destination) {
            const uint16_t m = r.u16();
            if (m > 0) f->destFilePath = r.linkString(m);
        }
        // An entry cut off midway is not stored; the complete ones before it stay.
        if (r.ok()) files_.push_back(std::move(*f));
    }
    return true;
}

// ---- 0x14, 0xA7, 0x0F, 0x11

bool SessionCommand::decodePayload(ByteReader& r) {
    session_ = r.u32();
    return true;
}

void SessionErrorCommand::encodePayload(ByteWriter& w) const {
    SessionCommand::encodePayload(w);
    w.u32(error_);
}

bool SessionErrorCommand::decodePayload(ByteReader& r) {
    // The base reads the session number first, mirroring encodePayload; the error code follows it.
    SessionCommand::decodePayload(r);
    error_ = r.u32();
    return true;
}

// ---- 0x13

std::string UploadMultipleFileConfirm::description() const {
    std::string files;
    for (const MultipleFileData& f : files_) files += (files.empty() ? "" : ", ") + f.description();
    return formatText("[%s] files: (%s)", className(), files.c_str());
}

void UploadMultipleFileConfirm::addFile(std::string path, uint32_t fileID) {
    // The destination stays empty, since this command sends only number and path.
    files_.push_back(MultipleFileData{fileID, std::move(path), {}});
}

void UploadMultipleFileConfirm::encodePayload(ByteWriter& w) const {
    w.u32(session_);
    w.u64(totalSize_);
    // Travels as its own field and is not checked against the number of files listed.
    w.u16(largeCount_);
    w.count16(files_.size(), "files");
    for (const MultipleFileData& f : files_) {
        w.u32(f.fileID);
        w.linkString16(f.filePath, "file path");
    }
}

bool UploadMultipleFileConfirm::decodePayload(ByteReader& r) {
    session_ = r.u32();
    totalSize_ = r.u64();
    largeCount_ = r.u16();
    const uint16_t k = r.u16();
    files_.clear();
    for (uint16_t i = 0; i < k && r.ok(); ++i) {
        auto f = readFileEntry(r, "Upload multiple files confirm lost information");
        if (f && r.ok()) files_.push_back(std::move(*f));
    }
    return true;
}

// ---- 0x0E, 0xA5

void TransferFailureCommand::encodePayload(ByteWriter& w) const {
    w.u32(id_);
    w.u32(error_);
    w.tag(tag_);
    w.optionalLinkString32(text_, "error text");
}

bool TransferFailureCommand::decodePayload(ByteReader& r) {
    id_ = r.u32();
    error_ = r.u32();
    tag_ = r.tag();
    text_ = r.linkString32();
    return true;
}

std::string DownloadFileDataFailed::description() const {
    return formatText("[Download Failed]ID: %ul, Error: %x, %s", sessionFileID(), errorCode(), errorString().c_str());
}

// ---- 0xA6

void ResponseDownloadMultiFileZeroLength::encodePayload(ByteWriter& w) const {
    w.u32(session_);
    w.count16(ids_.size(), "file numbers");
    writeNumbers(w, ids_);
}

bool ResponseDownloadMultiFileZeroLength::decodePayload(ByteReader& r) {
    session_ = r.u32();
    const uint16_t k = r.u16();
    // A 16-bit count limits the list to 65,535 numbers, or 262,140 bytes.
    return readNumbers(r, k, ids_);
}

// ---- 0xA8

std::string UploadMultiFileConfirmation::description() const {
    return formatText(
        "[UploadMultiFileConfirmation] read only:%s, free space:%s, file system: %s, root read only: %s\nExist IDs:%s",
        yesNo(flags_[0]), yesNo(flags_[1]), yesNo(flags_[2]), yesNo(flags_[3]), joinNumbers(existing_).c_str());
}

void UploadMultiFileConfirmation::encodePayload(ByteWriter& w) const {
    // The flags come ahead of the session number here, and the decoder relies on that.
    w.bytes(flags_);
    w.u32(session_);
    if (existing_.size() > std::numeric_limits<uint32_t>::max()) {
        w.fail("too many file numbers");
        return;
    }
    w.u32(static_cast<uint32_t>(existing_.size()));
    writeNumbers(w, existing_);
}

bool UploadMultiFileConfirmation::decodePayload(ByteReader& r) {
    for (uint8_t& f : flags_) f = r.u8();
    session_ = r.u32();
    const uint32_t k = r.u32();
    return readNumbers(r, k, existing_);
}

// ---- 0xA9

std::string UploadMultiFileError::description() const {
    return formatText("%s: upload session: %d, file id %d, error %d: %s", className(), static_cast<int>(session_),
                      static_cast<int>(fileID_), static_cast<int>(error_), text_.c_str());
}

void UploadMultiFileError::setErrorString(std::string s) {
    text_ = std::move(s);
    // The tag must accompany the text: decodePayload looks for exactly this tag and ignores
    // whatever follows the file number without it.
    tag_ = tagFromText(kErrStrTag);
}

std::string UploadMultiFileError::errorMessage() const {
    // With no text the code is shown as a signed number, so 0xFFFFFFFF reads "-1".
    return text_.empty() ? std::to_string(static_cast<int>(error_)) : text_;
}

void UploadMultiFileError::encodePayload(ByteWriter& w) const {
    w.u32(session_);
    w.u32(error_);
    w.u32(fileID_);
    w.tag(tag_);
    w.optionalLinkString32(text_, "error text");
}

bool UploadMultiFileError::decodePayload(ByteReader& r) {
    session_ = r.u32();
    error_ = r.u32();
    fileID_ = r.u32();
    // Looks at the next six bytes without consuming them, so the tag can still be read below.
    // has(6) must come before first(6), which requires that many bytes. When the tag is absent,
    // tag_ and text_ keep their earlier values.
    if (!r.ok() || !r.has(6) || !std::ranges::equal(r.rest().first(6), kErrStrTag,
                                                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
        return true;  // no text: the command ends after the file number
    tag_ = r.tag();
    text_ = r.linkString32();
    return true;
}

}  // namespace zem
