/*
 * Turns the local file service's answers into protocol commands and passes them to the peer. Most
 * methods fill one command object from their arguments and end in send(), which encodes it for the
 * peer and logs a failure. File attributes take another path: they go through the function given
 * at construction. The sink holds no state of its own between calls, so what it sends depends on
 * the arguments, the peer's current OS version and the two functions it was built with.
 */
#include "daemon/files/local_file_command_sink.hpp"

#include "platform/core/log.hpp"
#include "protocol/session_commands.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem {

LocalFileCommandSink::LocalFileCommandSink(CommandSender& sender, const ZEMGlobalVariableManager& peer,
                                           ConnectedFn connected, AttributeFn attributes)
    : sender_(sender), peer_(peer), connected_(std::move(connected)), attributes_(std::move(attributes)) {}

// The OS version is read from peer_ at every call, not kept from construction, so a later change
// of it is followed. A failure is logged here and also returned, so a caller may drop the result
// and the log still names the command.
plat::Result<void> LocalFileCommandSink::send(const Command& command) {
    auto sent = command.doCommand(sender_, peer_.remoteOSVersion());
    if (!sent) plat::logf("%s not sent: %s", command.className(), sent.error().message.c_str());
    return sent;
}

plat::Result<void> LocalFileCommandSink::sendResult(const PeerResultAnswer& answer) {
    ResponseResult result;
    result.setRequestCommand(answer.requestCommand);
    result.setRequestResult(answer.result);
    result.setSessionID(answer.sessionID);
    result.setErrorCode(answer.errorCode);
    result.setFileSize(answer.fileSize);
    // An empty text that is present still sets the tag and the string; an absent one leaves both
    // at the command's defaults.
    if (answer.errorText) {
        result.setTag(tagFromText(answer.tag));
        result.setErrorString(*answer.errorText);
    }
    return send(result);
}

plat::Result<void> LocalFileCommandSink::sendDirectoryInfo(std::vector<uint8_t> records, uint64_t freeSpace) {
    DirectoryInfo info;
    // The records must be whole ones. When the command refuses them, the peer gets no
    // DirectoryInfo and the caller gets the error.
    if (!info.setDirectoryItems(std::move(records))) return plat::Error{kCommandMalformed, "partial directory record"};
    info.setFreeSpaceSize(freeSpace);
    return send(info);
}

plat::Result<void> LocalFileCommandSink::sendUploadConfirmation(const UploadConfirmationAnswer& answer) {
    UploadMultiFileConfirmation confirmation;
    confirmation.setFlags(answer.readOnly, answer.freeSpace, answer.fileSystem, answer.destRootReadOnly);
    confirmation.setSessionID(answer.sessionID);
    for (uint32_t id : answer.existingFileIDs) confirmation.addExistFileID(id);
    return send(confirmation);
}

plat::Result<void> LocalFileCommandSink::sendUploadMultiFileError(uint32_t session, uint32_t fileID,
                                                                  uint32_t errorCode, const std::string& text) {
    UploadMultiFileError error;
    error.setSessionID(session);
    error.setErrorFileID(fileID);
    error.setErrorCode(errorCode);
    error.setErrorString(text);
    return send(error);
}

plat::Result<void> LocalFileCommandSink::sendMultiFileFinished(uint32_t session) {
    DownloadMultiFileFinished finished;
    finished.setSessionID(session);
    return send(finished);
}

plat::Result<void> LocalFileCommandSink::sendDownloadFileData(uint32_t fileID, uint32_t count, uint32_t index,
                                                              std::span<const uint8_t> data) {
    DownloadFileData chunk;
    chunk.setSessionFileID(fileID);
    chunk.setTotalCount(count);
    chunk.setCurrentCountIndex(index);
    // The command takes a vector, so the bytes are copied out of the caller's span.
    chunk.setFileData(std::vector<uint8_t>(data.begin(), data.end()));
    return send(chunk);
}

plat::Result<void> LocalFileCommandSink::sendFileAttributes(const std::string& localSource, const std::string& peerPath) {
    // Without an attribute function there is nothing to send, and that counts as success, so the
    // caller does not see a failed file. A failure of the function itself is returned but not
    // logged here, because it does not pass through send().
    if (!attributes_) return {};
    return attributes_(localSource, peerPath);
}

plat::Result<void> LocalFileCommandSink::sendDriveInfo(const std::vector<LocalVolume>& volumes) {
    DriveInfo info;
    for (const auto& v : volumes) info.addVolume(v.path, v.displayName, v.type);
    return send(info);
}

// An unset function means not connected; calling an empty std::function would throw.
bool LocalFileCommandSink::peerConnected() const { return connected_ && connected_(); }

}  // namespace zem
