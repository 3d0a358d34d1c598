// The peer's answers (IDs from 0xA0): each is handed to what waits for it, never waited for.

#include "daemon/core/zem_file_manager.hpp"
#include "daemon/core/zem_wl_command_handler.hpp"
#include "platform/core/log.hpp"
#include "platform/core/win_error.hpp"
#include "protocol/session_commands.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem {

// Sorts the peer's answers by command ID and passes each, after a checked cast to its own class,
// to the controller or its transfer service. Commands come from the receive thread's dispatch,
// either alone or taken out of a multiple file package, so a slow handler here holds up the
// packets behind it. Nothing is kept between calls: login state, the peer's OS and the remote
// paths live in the controller. The OS has to be known before drive and folder answers count, as
// both are dropped while it is 0.
void ZEMWLClient::handleCommand(Command& command) {
    plat::logf("Client commandID: %X", command.commandID());
    switch (command.commandID()) {
    case cmd::kResponseResult: return handleRequestResponse(command);
    case cmd::kDirectoryInfo: return handleDirectoryInfo(command);
    case cmd::kDownloadFileData: return handleDownloadFileData(command);
    case cmd::kDriveInfo: return handleDriveInfo(command);
    case cmd::kDownloadFileDataFailed: return handleTransferFailed(command);
    case cmd::kResponseDownloadMultiFileZeroLength: return handleDownloadFileZero(command);
    case cmd::kDownloadMultiFileFinished: return handleUploadDownloadFinish(command);
    case cmd::kUploadMultiFileConfirmation: return handleUploadMultipleFileConfirmation(command);
    case cmd::kUploadMultiFileError: return handleUploadMultiFileError(command);
    case cmd::kDomainFolders: return handleDomainFolders(command);
    // The qualified name calls the base version directly; an unqualified call would be virtual,
    // land in this switch again and recurse without end. handlerName() is still resolved
    // virtually, so the log line says ZEMWLClient.
    default: return ZEMWLCommandHandler::handleCommand(command);
    }
}

// A command with the right ID but another class gives a null cast and is dropped without a log
// line; the other handlers here check the same way.
void ZEMWLClient::handleDirectoryInfo(Command& command) {
    if (auto* c = commandAs<DirectoryInfo>(&command)) mainController().didQueryDirectoryInfo(*c);
}

// The command does its own work against the controller, as UploadFileData does on the server side.
// Its result is dropped, so this handler does not report a failure.
void ZEMWLClient::handleDownloadFileData(Command& command) {
    if (auto* c = commandAs<DownloadFileData>(&command)) (void)c->handleCommand(mainController());
}

void ZEMWLClient::handleTransferFailed(Command& command) {
    if (auto* c = commandAs<DownloadFileDataFailed>(&command)) {
        plat::logf("[Transfer fail] multiSessionID: %u, %s", c->sessionFileID(), c->description().c_str());
        mainController().transferService().handleTransferFailed(*c);
    }
}

void ZEMWLClient::handleDownloadFileZero(Command& command) {
    if (auto* c = commandAs<ResponseDownloadMultiFileZeroLength>(&command))
        mainController().transferService().downloadZeroLengthFiles(*c);
}

// Only the session ID is passed on, so the transfer service has nothing else to tell which
// transfer has ended.
void ZEMWLClient::handleUploadDownloadFinish(Command& command) {
    if (auto* c = commandAs<DownloadMultiFileFinished>(&command)) {
        plat::logf("multi download finish: %u", c->sessionID());
        mainController().transferService().handleUploadDownloadFinish(c->sessionID());
    }
}

void ZEMWLClient::handleUploadMultipleFileConfirmation(Command& command) {
    if (auto* c = commandAs<UploadMultiFileConfirmation>(&command)) mainController().transferService().uploadFilesDidConfirm(*c);
}

void ZEMWLClient::handleUploadMultiFileError(Command& command) {
    if (auto* c = commandAs<UploadMultiFileError>(&command)) mainController().transferService().handleUploadMultiFileError(*c);
}

// Handles the one answer type that many requests share. Its own ID is kResponseResult each time,
// so the switch goes by the request it answers: the answer to a kDeleteFile request, for example,
// reaches handleResultDeleteRemoteFile. The OS byte is looked at before the switch, so it is
// already adopted when the login case runs; 0 means the answer carries none.
void ZEMWLClient::handleRequestResponse(Command& command) {
    auto* r = commandAs<ResponseResult>(&command);
    if (!r) return;
    plat::logf("%s", r->description().c_str());
    ZEMFileManager& fm = mainController();
    // Any answer that carries the peer's OS byte tells it while we do not know it yet, not
    // only the login's: a peer may answer another request before our login.
    if (const uint8_t os = r->extraInfoOsVersion(); os != 0) fm.peer_.adoptRemoteOSVersion(os);
    switch (r->requestCommand()) {
    case cmd::kLogin:
        plat::log("did login to remote");
        if (r->requestResult() != 0) plat::logf("login answered with result %u", r->requestResult());
        fm.setDidLoginToRemote(true);
        return;
    case cmd::kLogout: fm.setDidLoginToRemote(false); return;
    case cmd::kGetDirectoryInfo:
        // A success is followed by the directory records, which end the listing; so is the
        // failure "more data", which marks the records that follow as the folder's first part.
        if (r->requestResult() == 0) return;
        // Only a non-zero result gets this far. With kMoreData the query is marked as cut, using
        // the answer's file size and error string; any other error code is reported as a failed
        // query.
        if (r->errorCode() == plat::winerr::kMoreData)
            fm.queryDirWillBeCut(r->fileSize(), r->errorString());
        else
            fm.queryDirDidFailedWithError(r->errorCode());
        return;
    case cmd::kDeleteDirectory: fm.handleResultDeleteRemoteDir(*r); return;
    case cmd::kMakeNewDirectory: fm.handleResultCreateRemoteDir(*r); return;
    case cmd::kDeleteFile: fm.handleResultDeleteRemoteFile(*r); return;
    case cmd::kRenameFile: fm.handleResultRenameRemotePath(*r); return;
    case cmd::kDownloadMultipleFile: fm.transferService().handleResultDownloadMulti(*r); return;
    case cmd::kUploadMultipleFile:
        fm.transferService().handleResultUploadMulti(*r);
        plat::logf("%s", r->description().c_str());
        return;
    // Answers to other requests have no receiver here, but they have been logged and their OS byte
    // has been used by now.
    default: return;
    }
}

// An unknown OS ends this before setCanSendLoginCommand, so such a list does not clear the way for
// our login. A lone drive list gets past dispatch only from a Macintosh peer; those of other peers
// arrive inside a package.
void ZEMWLClient::handleDriveInfo(Command& command) {
    ZEMFileManager& fm = mainController();
    if (fm.remoteOSVersion() == 0) {
        plat::log("handleDomainFolders: no os version return");
        return;
    }
    // A Linux peer's drive list comes by a UPipe message: ask for it.
    if (fm.remoteIsLinux()) {
        fm.callKeyMouseHook(&ZEMFileManager::KeyMouseHooks::getDriveInfo);
    }
    plat::logf("handleDriveInfo %s", command.description().c_str());
    if (auto* drives = commandAs<DriveInfo>(&command)) fm.didUpdateDrivesInfo(drives->volumesInfo());
    // Reached for Linux peers too, since the hook call above does not return from the handler.
    fm.setCanSendLoginCommand(true);
}

void ZEMWLClient::handleDomainFolders(Command& command) {
    ZEMFileManager& fm = mainController();
    if (fm.remoteOSVersion() == 0) return;
    auto* folders = commandAs<DomainFolders>(&command);
    // Decided before the cast result is used: for a Linux peer the four paths are emptied whatever
    // the command holds, so none set earlier stays behind.
    if (fm.remoteIsLinux()) {
        fm.setRemoteDesktopPath(std::nullopt);
        fm.setRemoteDocumentPath(std::nullopt);
        fm.setRemoteMusicPath(std::nullopt);
        fm.setRemotePicturePath(std::nullopt);
        plat::log("handleDomainFolders: remoteIsLinus return");
        return;
    }
    if (!folders) return;
    plat::log("handleDomainFolders: set folders and download files");
    fm.didUpdateDomainFolders(*folders);
}

}  // namespace zem
