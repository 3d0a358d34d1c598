/*
 * Encodes and sends commands, and rebuilds them from bytes through a 256-row table that gives each
 * ID a class name, a maker and a log mode. Encoding writes the ID, then the class's encodePayload,
 * into a ByteWriter whose error state decides the outcome. Decoding picks the row by byte 0, makes
 * the object and lets it read the ID and its payload. The decodeCommand overloads all end in
 * decodeCommandOfClass, which drops the object when its read is refused.
 */
#include "protocol/command.hpp"

#include <array>
#include <cstdarg>
#include <cstdio>

#include "platform/core/log.hpp"
#include "protocol/command_handler.hpp"
#include "protocol/command_sender.hpp"
#include "protocol/package_commands.hpp"
#include "protocol/session_commands.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem {

std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up the argument list it is given, so it works on a copy and leaves
    // args for the writing pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative result, meaning a formatting error, gives an empty string, as does empty output.
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra 1 makes room for the terminator, which lands on the string's own closing null. For
    // "ab", n is 2 and the limit 3; a limit of 2 would cut off the b.
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

std::string Command::description() const { return formatText("%s(0x%02x)", className(), commandID_); }

bool Command::encodeInto(ByteWriter& w) const {
    w.u8(commandID_);
    encodePayload(w);
    // encodePayload returns nothing, so the writer's state is the only sign of failure. After a
    // failure the writer may hold part of a command, and both callers discard it.
    if (w.ok()) return true;
    plat::logf("%s not encoded: %s", className(), w.error().c_str());
    return false;
}

plat::Result<std::vector<uint8_t>> Command::encodeData(uint8_t peerOS) const {
    // Without deferral, bulk data is copied in, so the result holds the whole command.
    ByteWriter w(peerOS);
    if (!encodeInto(w)) return plat::Error{kCommandTooLong, w.error()};
    return w.take();
}

bool Command::initFromData(ByteReader& reader) {
    const size_t start = reader.position();
    // The ID from the bytes replaces the one set at construction.
    commandID_ = reader.u8();
    if (!reader.ok()) return false;
    const bool accepted = decodePayload(reader);
    // Both tests are needed: a class may refuse bytes that were all present, or accept zeros that
    // came from a read past the end.
    if (!accepted || !reader.ok()) return false;
    // Measured from the start position, because the reader may stand in the middle of a larger
    // buffer. A command read from position 10 to 15 has length 5.
    packageLength_ = static_cast<uint32_t>(reader.position() - start);
    return true;
}

plat::Result<void> Command::doCommand(CommandSender&, uint8_t) const {
    plat::logf("%s did not implement %s", className(), "doCommand");
    return plat::Error{kCommandMalformed, "a plain command is not sent"};
}

std::span<const uint8_t> Command::subDataByExtractVarible(std::span<const uint8_t> data) {
    // Five bytes give the four from index 1; a lone ID byte gives an empty span.
    return data.size() > capacity ? data.subspan(capacity) : std::span<const uint8_t>{};
}

plat::plist::Value Command::encodeWithCoder() const { return plat::plist::Data{commandID_}; }

plat::Result<void> QorCommand::doCommand(CommandSender& sender, uint8_t peerOS) const {
    ByteWriter w(peerOS, /*deferBulk=*/true);
    if (!encodeInto(w)) return plat::Error{kCommandTooLong, w.error()};
    // This view refers to the bytes given to bulk(), not to the writer's buffer, so moving that
    // buffer out with take() leaves it valid.
    const auto bulk = w.deferredBulk();
    return sender.sendCommandParts(w.take(), bulk);
}

plat::Result<int> Command::handleCommand(CommandHandler&) {
    plat::log("Not implement yet");
    return 0;
}

// ---- the command-ID table

namespace {

enum class FactoryLog { notFound, silent, dummy };

// One row per ID: what to build, and which line a lookup writes.
struct TableRow {
    CommandClassInfo info;
    FactoryLog log;
};

template <class T>
CommandPtr make() {
    return std::make_unique<T>();
}

// The null maker is what leads makeFromInfo to build a plain Command.
constexpr TableRow plainRow(FactoryLog log = FactoryLog::notFound) { return {{"Command", nullptr}, log}; }

template <class T>
constexpr TableRow classRow(const char* name) {
    // The maker takes no arguments, so a class listed here must be default-constructible.
    return {{name, &make<T>}, FactoryLog::silent};
}

// Classes that exist but are never built (0x0A, 0x0B, 0x0D, 0x0F, 0x34-0x36, 0xAA) arrive as
// plain commands with the not-found line; 0x38, 0xAB and 0xAC as plain commands silently.
constexpr std::array<TableRow, 256> buildTable() {
    std::array<TableRow, 256> t{};
    // Fills every row first, so an ID not named below, such as 0x05, has a usable name and the
    // not-found line. The assignments that follow must come after this loop.
    for (TableRow& row : t) row = plainRow();
    t[cmd::kDummy] = plainRow(FactoryLog::dummy);
    t[cmd::kQueryErrorCodeString] = plainRow(FactoryLog::silent);
    t[cmd::kDownloadMultiFileException] = plainRow(FactoryLog::silent);
    t[cmd::kErrorCodeStringResult] = plainRow(FactoryLog::silent);
    t[cmd::kLogin] = classRow<LoginCommand>("LoginCommand");
    t[cmd::kLogout] = classRow<LogoutCommand>("LogoutCommand");
    t[cmd::kGetDirectoryInfo] = classRow<GetDirectoryInfo>("GetDirectoryInfo");
    t[cmd::kDeleteDirectory] = classRow<DeleteDirectory>("DeleteDirectory");
    t[cmd::kMakeNewDirectory] = classRow<MakeNewDirectory>("MakeNewDirectory");
    t[cmd::kDeleteFile] = classRow<DeleteFile>("DeleteFile");
    t[cmd::kRenameFile] = classRow<RenameFile>("RenameFile");
    t[cmd::kUploadFileData] = classRow<UploadFileData>("UploadFileData");
    t[cmd::kFileTransferFail] = classRow<FileTransferFail>("FileTransferFail");
    t[cmd::kDownloadMultipleFile] = classRow<DownloadMultipleFile>("DownloadMultipleFile");
    t[cmd::kDownloadMultipleFileAbort] = classRow<DownloadMultipleFileAbort>("DownloadMultipleFileAbort");
    t[cmd::kUploadMultipleFile] = classRow<UploadMultipleFile>("UploadMultipleFile");
    t[cmd::kUploadMultipleFileConfirm] = classRow<UploadMultipleFileConfirm>("UploadMultipleFileConfirm");
    t[cmd::kUploadMultipleFileAbort] = classRow<UploadMultipleFileAbort>("UploadMultipleFileAbort");
    t[cmd::kUploadMultipleFileZeroLength] = classRow<UploadMultipleFileZeroLength>("UploadMultipleFileZeroLength");
    t[cmd::kChangeFileAttribute] = classRow<ChangeFileAttribute>("ChangeFileAttribute");
    t[cmd::kXmlPacket] = classRow<XmlPacketCommand>("XmlPacketCommand");
    t[cmd::kMultipleFilePackage] = classRow<MultipleFilePackage>("MultipleFilePackage");
    t[cmd::kResponseResult] = classRow<ResponseResult>("ResponseResult");
    t[cmd::kDirectoryInfo] = classRow<DirectoryInfo>("DirectoryInfo");
    t[cmd::kDownloadFileData] = classRow<DownloadFileData>("DownloadFileData");
    t[cmd::kDriveInfo] = classRow<DriveInfo>("DriveInfo");
    t[cmd::kDownloadFileDataFailed] = classRow<DownloadFileDataFailed>("DownloadFileDataFailed");
    t[cmd::kResponseDownloadMultiFileZeroLength] =
        classRow<ResponseDownloadMultiFileZeroLength>("ResponseDownloadMultiFileZeroLength");
    t[cmd::kDownloadMultiFileFinished] = classRow<DownloadMultiFileFinished>("DownloadMultiFileFinished");
    t[cmd::kUploadMultiFileConfirmation] = classRow<UploadMultiFileConfirmation>("UploadMultiFileConfirmation");
    t[cmd::kUploadMultiFileError] = classRow<UploadMultiFileError>("UploadMultiFileError");
    t[cmd::kDomainFolders] = classRow<DomainFolders>("DomainFolders");
    return t;
}

const std::array<TableRow, 256> kTable = buildTable();

CommandPtr makeFromInfo(const CommandClassInfo& info, uint8_t id) {
    // Only the plain Command is given the ID here; a class's maker has no parameter for it.
    if (info.make) return info.make();
    return std::make_unique<Command>(id);
}

}  // namespace

const CommandClassInfo& commandClassForCommandID(uint8_t id) {
    // The table has a row for each value of a uint8_t, so the index needs no check. The returned
    // reference stays valid because the table is static.
    const TableRow& row = kTable[id];
    // Every call logs, so looking an ID up twice for one command would write its line twice.
    switch (row.log) {
        case FactoryLog::dummy: plat::log("Dummy Command"); break;
        case FactoryLog::notFound: plat::logf("Command class not found for ID : 0x%02x. ", id); break;
        case FactoryLog::silent: break;
    }
    return row.info;
}

CommandPtr makeCommand(uint8_t id) { return makeFromInfo(commandClassForCommandID(id), id); }

plat::Result<CommandPtr> decodeCommandOfClass(const CommandClassInfo& info, ByteReader& reader) {
    if (reader.remaining() == 0) return plat::Error{kCommandMalformed, "empty command"};
    // Peeks without moving the reader: initFromData reads this byte again and counts it in
    // packageLength. The check above keeps the index off an empty span.
    const uint8_t id = reader.rest()[0];
    CommandPtr command = makeFromInfo(info, id);
    // This covers a class's own refusal as well as missing bytes, and both get the same error
    // code. The reader is not rewound afterwards.
    if (!command->initFromData(reader)) {
        plat::logf("%s(0x%02x) refused: shorter than its layout", command->className(), id);
        return plat::Error{kCommandTruncated, "command shorter than its layout"};
    }
    return command;
}

plat::Result<CommandPtr> decodeCommand(ByteReader& reader) {
    // Checked here too, because byte 0 is needed for the lookup before decodeCommandOfClass can
    // make its own check.
    if (reader.remaining() == 0) return plat::Error{kCommandMalformed, "empty command"};
    return decodeCommandOfClass(commandClassForCommandID(reader.rest()[0]), reader);
}

plat::Result<CommandPtr> decodeCommand(std::span<const uint8_t> bytes, uint8_t peerOS) {
    // This reader has no owner, so slice() copies and the slices do not depend on the caller's
    // bytes.
    ByteReader reader(bytes, peerOS);
    return decodeCommand(reader);
}

plat::Result<CommandPtr> decodeCommand(std::vector<uint8_t>&& bytes, uint8_t peerOS) {
    // The buffer moves into shared ownership, so slices held by the command keep it alive after
    // this local reader is gone.
    ByteReader reader(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), peerOS);
    return decodeCommand(reader);
}

}  // namespace zem
