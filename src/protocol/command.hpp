#pragma once
// Commands: everything exchanged with the peer's link software is one object of one class
// per one-byte command ID that encodes itself into bytes and is rebuilt from bytes.
// Requests have IDs below 0xA0, replies from 0xA1 (the receive loop routes 0xA0 and up to
// the reply handler).
//
// Encoding writes big-endian numbers whoever the peer is (host-order fields excepted) and
// fails, rather than truncating, when a field does not fit its length field. Decoding reads
// in the byte order of one snapshot of the peer's OS byte, checks every length and count
// against the bytes present and refuses a command shorter than its mandatory layout as a
// whole (a package walks on by the consumed length, so a half-read command must not pass).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/plist.hpp"
#include "platform/core/result.hpp"
#include "protocol/byte_io.hpp"

namespace zem {

class CommandHandler;
class CommandSender;

namespace cmd {
// The command IDs this system builds or parses.
inline constexpr uint8_t kDummy = 0x00;
inline constexpr uint8_t kLogin = 0x01;
inline constexpr uint8_t kLogout = 0x02;
inline constexpr uint8_t kGetDirectoryInfo = 0x04;
inline constexpr uint8_t kDeleteDirectory = 0x06;
inline constexpr uint8_t kMakeNewDirectory = 0x07;
inline constexpr uint8_t kDeleteFile = 0x08;
inline constexpr uint8_t kRenameFile = 0x09;
inline constexpr uint8_t kUploadFile = 0x0A;
inline constexpr uint8_t kDownloadFile = 0x0B;
inline constexpr uint8_t kUploadFileData = 0x0C;
inline constexpr uint8_t kUploadFileAbort = 0x0D;
inline constexpr uint8_t kFileTransferFail = 0x0E;
inline constexpr uint8_t kDownloadFileAbort = 0x0F;
inline constexpr uint8_t kDownloadMultipleFile = 0x10;
inline constexpr uint8_t kDownloadMultipleFileAbort = 0x11;
inline constexpr uint8_t kUploadMultipleFile = 0x12;
inline constexpr uint8_t kUploadMultipleFileConfirm = 0x13;
inline constexpr uint8_t kUploadMultipleFileAbort = 0x14;
inline constexpr uint8_t kUploadMultipleFileZeroLength = 0x15;
inline constexpr uint8_t kSyncDynamic = 0x34;
inline constexpr uint8_t kDownloadMultipleFileDynamic = 0x35;
inline constexpr uint8_t kDownloadMultipleFileDynamicExt = 0x36;
inline constexpr uint8_t kChangeFileAttribute = 0x37;
inline constexpr uint8_t kQueryErrorCodeString = 0x38;
inline constexpr uint8_t kXmlPacket = 0x39;
inline constexpr uint8_t kMultipleFilePackage = 0x3A;
inline constexpr uint8_t kFirstReply = 0xA0;  // IDs from here are replies
inline constexpr uint8_t kResponseResult = 0xA1;
inline constexpr uint8_t kDirectoryInfo = 0xA2;
inline constexpr uint8_t kDownloadFileData = 0xA3;
inline constexpr uint8_t kDriveInfo = 0xA4;
inline constexpr uint8_t kDownloadFileDataFailed = 0xA5;
inline constexpr uint8_t kResponseDownloadMultiFileZeroLength = 0xA6;
inline constexpr uint8_t kDownloadMultiFileFinished = 0xA7;
inline constexpr uint8_t kUploadMultiFileConfirmation = 0xA8;
inline constexpr uint8_t kUploadMultiFileError = 0xA9;
inline constexpr uint8_t kUploadMultiFileConfirmationExt = 0xAA;
inline constexpr uint8_t kDownloadMultiFileException = 0xAB;
inline constexpr uint8_t kErrorCodeStringResult = 0xAC;
inline constexpr uint8_t kDomainFolders = 0xAD;
}  // namespace cmd

// Error codes of refused encodings and decodings (plat::Error::code).
enum CommandErrorCode : int {
    kCommandTooLong = 20,    // a field does not fit its length field
    kCommandTruncated = 21,  // fewer bytes than the layout needs, or a length past the end
    kCommandMalformed = 22,  // bytes present but not acceptable (no class, empty input)
};

class Command {
public:
    // The common head is the ID byte alone; one link packet carries at most maxLength bytes
    // of a command, so a command that fits one packet has at most maxDataLength payload bytes.
    static constexpr uint32_t headerLength = 1;
    static constexpr uint32_t capacity = 1;
    static constexpr uint32_t maxLength = 65'496;
    static constexpr uint32_t maxDataLength = maxLength - headerLength;  // 65,495

    explicit Command(uint8_t id = cmd::kDummy) : commandID_(id) {}
    virtual ~Command() = default;

    uint8_t commandID() const { return commandID_; }
    void setCommandID(uint8_t id) { commandID_ = id; }
    // Bytes consumed by decoding: 1 for the ID plus what the class read.
    uint32_t packageLength() const { return packageLength_; }
    // What a package advances by after this command.
    virtual uint32_t estimatedPackageLength() const { return packageLength_; }

    virtual const char* className() const { return "Command"; }
    // "<class>(0x<id>)" unless the class says more.
    virtual std::string description() const;

    // The command's bytes for a peer with this OS byte; an error when a field does not fit.
    plat::Result<std::vector<uint8_t>> encodeData(uint8_t peerOS) const;
    // Reads byte 0 and the class's payload. False when the bytes do not hold the layout;
    // the command is then to be thrown away.
    bool initFromData(ByteReader& reader);

    // Sending: a plain command has no send path of its own. It logs
    // "<class> did not implement doCommand" and sends nothing (an error); every command class
    // derives from QorCommand, which sends.
    virtual plat::Result<void> doCommand(CommandSender& sender, uint8_t peerOS) const;

    // The payload of an encoded command: the bytes after the common head (empty when there
    // are none). Payload offsets count from here.
    static std::span<const uint8_t> subDataByExtractVarible(std::span<const uint8_t> data);

    // The archived form of a plain command: its ID byte as raw bytes.
    plat::plist::Value encodeWithCoder() const;

    // What the command does to the daemon's central object when it arrives. The default
    // logs "Not implement yet" and answers 0.
    virtual plat::Result<int> handleCommand(CommandHandler& handler);

protected:
    // Writes the payload; bulk data that ends the command goes through ByteWriter::bulk.
    virtual void encodePayload(ByteWriter&) const {}
    // Reads the payload (the reader stands after the ID). Returns false to refuse even
    // though the reader did not run out of bytes.
    virtual bool decodePayload(ByteReader&) { return true; }
    // The ID and the payload into `w`; false (logged) when a field does not fit.
    bool encodeInto(ByteWriter& w) const;

private:

    uint8_t commandID_;
    uint32_t packageLength_ = 1;
};

// The base of every command class: owns the send path.
class QorCommand : public Command {
public:
    using Command::Command;
    // Encodes the command and sends it through the endpoint's single send path.
    plat::Result<void> doCommand(CommandSender& sender, uint8_t peerOS) const override;
};

using CommandPtr = std::unique_ptr<Command>;

// The command-ID table. The class's name and a maker; `make` is null where the table gives
// a plain Command (an ID without a class, or a class that is never built).
struct CommandClassInfo {
    const char* name;
    CommandPtr (*make)();
};
// Looks the ID up and writes the factory's log line: "Dummy Command" for 0x00, nothing for
// 0x38, 0xAB and 0xAC, "Command class not found for ID : 0x%02x. " for every other ID
// without a class.
const CommandClassInfo& commandClassForCommandID(uint8_t id);

// A command object of the ID's class (a plain Command where the table says so).
CommandPtr makeCommand(uint8_t id);

// Rebuilds a command from its bytes (byte 0 is the ID) for a peer with this OS byte.
// Trailing bytes beyond what the command consumes are left alone (packageLength tells).
plat::Result<CommandPtr> decodeCommand(std::span<const uint8_t> bytes, uint8_t peerOS);
// The same for a received buffer that the command may keep (file data is not copied).
plat::Result<CommandPtr> decodeCommand(std::vector<uint8_t>&& bytes, uint8_t peerOS);
// The decoding step shared by both: looks the class up (with its log line) and decodes.
plat::Result<CommandPtr> decodeCommand(ByteReader& reader);
// Decodes with a class already looked up (the package walk logs its own way).
plat::Result<CommandPtr> decodeCommandOfClass(const CommandClassInfo& info, ByteReader& reader);

// printf into a string, for description texts.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Downcast helper for handlers and tests.
template <class T>
T* commandAs(Command* c) {
    return dynamic_cast<T*>(c);
}

}  // namespace zem
