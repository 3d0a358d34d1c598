#pragma once
// The two handlers of the peer's commands. ZEMWLServer takes the peer's requests (IDs
// below 0xA0) and answers them; ZEMWLClient takes the peer's answers (0xA0 and up) and
// hands each to whatever waits for it. Both run on the core's receive thread, one command
// at a time, keep no state of their own and never wait for the peer.

#include <string>

#include "protocol/command.hpp"

namespace zem {

class ZEMFileManager;
class LocalFileService;

class ZEMWLCommandHandler {
public:
    explicit ZEMWLCommandHandler(ZEMFileManager& mainController) : mainController_(mainController) {}
    virtual ~ZEMWLCommandHandler() = default;

    ZEMFileManager& mainController() const { return mainController_; }
    // The fallback for a command without a handler: logs "Handler of %@ is not implement
    // in %@ yet." and does nothing else.
    virtual void handleCommand(Command& command);
    virtual const char* handlerName() const { return "ZEMWLCommandHandler"; }

private:
    ZEMFileManager& mainController_;
};

class ZEMWLServer final : public ZEMWLCommandHandler {
public:
    using ZEMWLCommandHandler::ZEMWLCommandHandler;
    void handleCommand(Command& command) override;
    const char* handlerName() const override { return "ZEMWLServer"; }
    // Hands a UPipe message to the controller's receiver as if it had come from the peer
    // (the same way handleExtraXMLPacket does).
    void NotifyUPipeMesssageUpToAppThread(const std::string& message);

private:
    LocalFileService& files();
    void handleLogin(Command& command);
    void handleLogout(Command& command);
    void handleGetDirectoryInfo(Command& command);
    void handleRemoveDirectory(Command& command);
    void handleMakeNewDirectory(Command& command);
    void handleDeleteFile(Command& command);
    void handleRenameFile(Command& command);
    void handleUploadFileData(Command& command);
    void handleDownloadMultipleFile(Command& command);
    void handleDownloadMultipleFileAbort(Command& command);
    void handleUploadMultipleFile(Command& command);
    void handleUploadMutipleFilesConfirm(Command& command);
    void handleUploadMultipleFileAbort(Command& command);
    void handleUploadMultipleFilesWithZeroLength(Command& command);
    void handleChangeFileAttribute(Command& command);
    void handleExtraXMLPacket(Command& command);
};

class ZEMWLClient final : public ZEMWLCommandHandler {
public:
    using ZEMWLCommandHandler::ZEMWLCommandHandler;
    void handleCommand(Command& command) override;
    const char* handlerName() const override { return "ZEMWLClient"; }

private:
    void handleRequestResponse(Command& command);
    void handleDirectoryInfo(Command& command);
    void handleDownloadFileData(Command& command);
    void handleDriveInfo(Command& command);
    void handleTransferFailed(Command& command);
    void handleDownloadFileZero(Command& command);
    void handleUploadDownloadFinish(Command& command);
    void handleUploadMultipleFileConfirmation(Command& command);
    void handleUploadMultiFileError(Command& command);
    void handleDomainFolders(Command& command);
};


}  // namespace zem
