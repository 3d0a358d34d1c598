// The peer's requests (IDs below 0xA0): the session commands are handled here, the file
// work goes to the local file service, which sends its own answers.

#include "clipboard/simple_xml.hpp"
#include "daemon/core/zem_file_manager.hpp"
#include "daemon/core/zem_wl_command_handler.hpp"
#include "platform/core/log.hpp"
#include "protocol/package_commands.hpp"
#include "protocol/session_commands.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem {

// Serves the peer's requests: a switch on the command ID picks a handler, which checks the
// command's class and then replies itself or passes the unpacked fields to the local file service.
// Login and logout are answered from here through the controller, file data and attribute changes
// are carried out by the command object, and XML text goes on as received to the controller's
// message handler. The peer's OS version, adopted at login and cleared at logout, is shared with
// the receive loop, which reads it for each next command. An ID without a case is only logged.
void ZEMWLCommandHandler::handleCommand(Command& command) {
    plat::logf("Handler of %s is not implement in %s yet.", command.description().c_str(), handlerName());
}

void ZEMWLServer::handleCommand(Command& command) {
    plat::logf("sever will handle command: %s, commandID: %X", command.description().c_str(), command.commandID());
    switch (command.commandID()) {
    case cmd::kLogin: return handleLogin(command);
    case cmd::kLogout: return handleLogout(command);
    case cmd::kGetDirectoryInfo: return handleGetDirectoryInfo(command);
    case cmd::kDeleteDirectory: return handleRemoveDirectory(command);
    case cmd::kMakeNewDirectory: return handleMakeNewDirectory(command);
    case cmd::kDeleteFile: return handleDeleteFile(command);
    case cmd::kRenameFile: return handleRenameFile(command);
    case cmd::kUploadFileData: return handleUploadFileData(command);
    case cmd::kDownloadMultipleFile: return handleDownloadMultipleFile(command);
    case cmd::kDownloadMultipleFileAbort: return handleDownloadMultipleFileAbort(command);
    case cmd::kUploadMultipleFile: return handleUploadMultipleFile(command);
    case cmd::kUploadMultipleFileConfirm: return handleUploadMutipleFilesConfirm(command);
    case cmd::kUploadMultipleFileAbort: return handleUploadMultipleFileAbort(command);
    case cmd::kUploadMultipleFileZeroLength: return handleUploadMultipleFilesWithZeroLength(command);
    case cmd::kChangeFileAttribute: return handleChangeFileAttribute(command);
    case cmd::kXmlPacket: return handleExtraXMLPacket(command);
    // Qualified so that the base fallback runs; a plain call would come straight back into this
    // switch. The logged name is still ZEMWLServer, because handlerName() is virtual.
    default: return ZEMWLCommandHandler::handleCommand(command);
    }
}

// Each request handler takes only its own class; the local file service does the work and
// sends the answer.
LocalFileService& ZEMWLServer::files() { return mainController().localFileService(); }

void ZEMWLServer::handleGetDirectoryInfo(Command& command) {
    if (auto* c = commandAs<GetDirectoryInfo>(&command)) {
        plat::logf("handleGetDirectoryInfo %s", c->directoryPath().c_str());
        files().replyRemoteDirectoryInfo(c->directoryPath());
    }
}

// The command's ID goes along because deleteItem also serves handleDeleteFile, and the ID tells
// the two requests apart. ZEMWLClient likewise picks a different result handler for each of them.
void ZEMWLServer::handleRemoveDirectory(Command& command) {
    if (auto* c = commandAs<DeleteDirectory>(&command)) files().deleteItem(c->commandID(), c->sessionFileID(), c->filePath());
}

void ZEMWLServer::handleDeleteFile(Command& command) {
    if (auto* c = commandAs<DeleteFile>(&command)) files().deleteItem(c->commandID(), c->sessionFileID(), c->filePath());
}

void ZEMWLServer::handleMakeNewDirectory(Command& command) {
    if (auto* c = commandAs<MakeNewDirectory>(&command)) files().makeNewDirectory(c->sessionFileID(), c->filePath());
}

void ZEMWLServer::handleRenameFile(Command& command) {
    if (auto* c = commandAs<RenameFile>(&command)) files().renameFile(c->sessionFileID(), c->originalFilePath(), c->newFilePath());
}

// Does not go through files(): the command applies itself with the controller as its context. The
// result is dropped here.
void ZEMWLServer::handleUploadFileData(Command& command) {
    if (auto* c = commandAs<UploadFileData>(&command)) (void)c->handleCommand(mainController());
}

void ZEMWLServer::handleDownloadMultipleFile(Command& command) {
    if (auto* c = commandAs<DownloadMultipleFile>(&command)) files().requestDownload(c->multiSessionID(), c->files());
}

// An abort carries a session ID and no file list, so the service has to find the download by that
// number alone.
void ZEMWLServer::handleDownloadMultipleFileAbort(Command& command) {
    if (auto* c = commandAs<DownloadMultipleFileAbort>(&command)) files().clientAbortDownload(c->sessionID());
}

void ZEMWLServer::handleUploadMultipleFile(Command& command) {
    if (auto* c = commandAs<UploadMultipleFile>(&command)) files().addUploadFiles(c->multiSessionID(), c->files());
}

// Hands over allFilesSize besides the file list, which handleUploadMultipleFile does not.
void ZEMWLServer::handleUploadMutipleFilesConfirm(Command& command) {
    if (auto* c = commandAs<UploadMultipleFileConfirm>(&command))
        files().confirmExistUploadFiles(c->multiSessionID(), c->allFilesSize(), c->files());
}

void ZEMWLServer::handleUploadMultipleFileAbort(Command& command) {
    if (auto* c = commandAs<UploadMultipleFileAbort>(&command)) files().abortUploadMultipleFiles(c->sessionID());
}

void ZEMWLServer::handleUploadMultipleFilesWithZeroLength(Command& command) {
    if (auto* c = commandAs<UploadMultipleFileZeroLength>(&command)) files().createZeroLengthFiles(c->multiSessionID(), c->files());
}

// Unlike handleUploadFileData, this looks at the command's result and logs the message of a
// failure. The handler itself sends the peer nothing in either case.
void ZEMWLServer::handleChangeFileAttribute(Command& command) {
    if (auto* c = commandAs<ChangeFileAttribute>(&command)) {
        auto applied = c->handleCommand(mainController());
        if (!applied) plat::logf("%s", applied.error().message.c_str());
    }
}

// The OS version is adopted first, so it is in place for remoteDidLoginWithName and for the next
// packet, whose byte order the receive loop takes from it. The answer is handed to send before the
// controller is told of the login, so whatever that call sends comes after it.
void ZEMWLServer::handleLogin(Command& command) {
    auto* login = commandAs<LoginCommand>(&command);
    if (!login) return;
    ZEMFileManager& fm = mainController();
    fm.peer_.adoptRemoteOSVersion(login->osVersion());
    ResponseResult reply(command);
    reply.setRequestResult(0);
    // Our own OS byte travels in the answer; a peer running this same code picks it up in
    // ZEMWLClient::handleRequestResponse if it does not know it yet.
    reply.setExtraInfoWithOSVersion(fm.localOSVersion());
    (void)fm.send(reply);
    fm.remoteDidLoginWithName(login->loginName());
}

// The order differs from login: the controller is told first and the answer is sent last. The OS
// version is cleared before both, so remoteDidLogoutWithName already runs without it. The answer
// gets no OS byte, which leaves the peer nothing to adopt from it.
void ZEMWLServer::handleLogout(Command& command) {
    auto* logout = commandAs<LogoutCommand>(&command);
    if (!logout) return;
    ZEMFileManager& fm = mainController();
    fm.peer_.clearRemoteOSVersion();
    fm.remoteDidLogoutWithName(logout->logoutName());
    ResponseResult reply(command);
    reply.setRequestResult(0);
    (void)fm.send(reply);
}

void ZEMWLServer::handleExtraXMLPacket(Command& command) {
    auto* packet = commandAs<XmlPacketCommand>(&command);
    if (!packet) return;
    if (!packet->xmlPacket()) {
        plat::log("handleExtraXMLPacket: receive empty xml packet");
        return;
    }
    const std::string& xml = *packet->xmlPacket();
    // Parsed only for the log line; what is forwarded is the original text. A missing field counts
    // as empty: without NP_Cmd the logged name is blank, without ExtraXmlParam the length is 0,
    // and the message goes on all the same.
    SimpleXML parsed;
    parsed.LoadXML(xml);
    const std::string npCmd = parsed.QueryString("NP_Cmd").value_or("");
    // The size is in bytes, not characters: "hello" logs 5, while a UTF-8 "é" alone logs 2.
    const size_t contentLength = parsed.QueryString("ExtraXmlParam").value_or("").size();
    // Clipboard messages may carry what the user copied (passwords included): the log
    // names the message and its size, never its content.
    plat::logf("upNotifyUpipeMessage(): Get UPipe message from Remote and prepare send to Handler: NP_Cmd:%s, "
               "Content length:%zu",
               npCmd.c_str(), contentLength);
    // xml refers to text held inside the command, so the reference is good only as long as the
    // command lives.
    NotifyUPipeMesssageUpToAppThread(xml);
}

// Calls the controller directly on the caller's thread, which for a packet from the peer is the
// receive thread.
void ZEMWLServer::NotifyUPipeMesssageUpToAppThread(const std::string& message) {
    mainController().callUPipeMessageHandler(message);
}

}  // namespace zem
