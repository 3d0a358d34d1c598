// The peer's answers (IDs from 0xA0): each is handed to what waits for it, never waited for.

#include "daemon/core/zem_file_manager.hpp"
#include "daemon/core/zem_wl_command_handler.hpp"
#include "platform/core/log.hpp"
#include "platform/core/win_error.hpp"
#include "protocol/session_commands.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem {

void ZEMWLClient::handleCommand(Command& command) {
    plat::logf("Client commandID: %X", command.commandID());
    ZEMFileManager& fm = mainController();
    ZEMTransferService& transfers = fm.transferService();
    switch (command.commandID()) {
    case cmd::kResponseResult: return handleRequestResponse(command);
    case cmd::kDirectoryInfo:
        if (auto* c = commandAs<DirectoryInfo>(&command)) fm.didQueryDirectoryInfo(*c);
        return;
    case cmd::kDownloadFileData:
        if (auto* c = commandAs<DownloadFileData>(&command)) (void)c->handleCommand(fm);
        return;
    case cmd::kDriveInfo: return handleDriveInfo(command);
    case cmd::kDownloadFileDataFailed:
        if (auto* c = commandAs<DownloadFileDataFailed>(&command)) {
            plat::logf("[Transfer fail] multiSessionID: %u, %s", c->sessionFileID(), c->description().c_str());
            transfers.handleTransferFailed(*c);
        }
        return;
    case cmd::kResponseDownloadMultiFileZeroLength:
        if (auto* c = commandAs<ResponseDownloadMultiFileZeroLength>(&command)) transfers.downloadZeroLengthFiles(*c);
        return;
    case cmd::kDownloadMultiFileFinished:
        if (auto* c = commandAs<DownloadMultiFileFinished>(&command)) {
            plat::logf("multi download finish: %u", c->sessionID());
            transfers.handleUploadDownloadFinish(c->sessionID());
        }
        return;
    case cmd::kUploadMultiFileConfirmation:
        if (auto* c = commandAs<UploadMultiFileConfirmation>(&command)) transfers.uploadFilesDidConfirm(*c);
        return;
    case cmd::kUploadMultiFileError:
        if (auto* c = commandAs<UploadMultiFileError>(&command)) transfers.handleUploadMultiFileError(*c);
        return;
    case cmd::kDomainFolders: return handleDomainFolders(command);
    default: return ZEMWLCommandHandler::handleCommand(command);
    }
}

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
        if (r->errorCode() == plat::winerr::kMoreData)
            fm.queryDirWillBeCut(r->fileSize(), r->errorString());
        else
            fm.queryDirDidFailedWithError(r->errorCode());
        return;
    case cmd::kDeleteDirectory:
    case cmd::kMakeNewDirectory:
    case cmd::kDeleteFile:
    case cmd::kRenameFile: fm.handleRemoteResult(r->requestCommand(), r->requestResult(), r->errorCode()); return;
    case cmd::kDownloadMultipleFile: fm.transferService().handleResultDownloadMulti(*r); return;
    case cmd::kUploadMultipleFile:
        fm.transferService().handleResultUploadMulti(*r);
        plat::logf("%s", r->description().c_str());
        return;
    default: return;
    }
}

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
    fm.setCanSendLoginCommand(true);
}

void ZEMWLClient::handleDomainFolders(Command& command) {
    ZEMFileManager& fm = mainController();
    if (fm.remoteOSVersion() == 0) return;
    auto* folders = commandAs<DomainFolders>(&command);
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
