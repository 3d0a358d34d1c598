// The peer's changes to this computer's files: moving items to the Trash, creating folders
// and renaming. Every path is gated first; a refused path fails the request and touches
// nothing.

#include "daemon/files/local_file_service.hpp"
#include "daemon/files/stored_names.hpp"

#include "platform/core/log.hpp"
#include "platform/files/folder_ops.hpp"
#include "platform/files/peer_error.hpp"
#include "protocol/command.hpp"

namespace zem {

void LocalFileService::deleteItem(uint8_t requestCommand, uint32_t fileID, const std::string& rawPath) {
    auto gated = gateAndFindPeerPath(rawPath);
    if (!gated) {
        plat::logf("Delete refused: %s", gated.error().message.c_str());
        answerFailure(requestCommand, 1, fileID, plat::winerr::kAccessDenied);
        return;
    }
    // A failure carries its reason (an item that is not there is 2), so the peer can tell its
    // user why instead of only that it failed.
    int code = 0;
    if (!moveToTrash(*gated, &code)) {
        answerFailure(requestCommand, 1, fileID, static_cast<uint32_t>(code));
        return;
    }
    (void)sink_.sendResult(PeerResultAnswer{requestCommand, 0, fileID});
}

bool LocalFileService::moveToTrash(const std::string& path, int* errCode) {
    plat::logf("Delete %s", path.c_str());
    willProcessPath(path);
    if (auto moved = trash_.moveToTrash(path); !moved) {
        if (errCode) *errCode = moved.error().code;
        return shouldProceedAfterError(moved.error());
    }
    return true;
}

bool LocalFileService::shouldProceedAfterError(const plat::Error& error) {
    plat::logf("file operation errors: %s", error.message.c_str());
    return false;
}

void LocalFileService::willProcessPath(const std::string&) {}

void LocalFileService::makeNewDirectory(uint32_t fileID, const std::string& rawPath) {
    auto gated = gateAndFindPeerPath(rawPath);
    if (!gated) {
        plat::logf("create directory refused: %s", gated.error().message.c_str());
        answerFailure(cmd::kMakeNewDirectory, 1, fileID, plat::winerr::kAccessDenied);
        return;
    }
    int code = 0;
    if (const int result = createDirectory(*gated, code); result != 0) {
        answerFailure(cmd::kMakeNewDirectory, static_cast<uint8_t>(result), fileID, static_cast<uint32_t>(code));
        return;
    }
    (void)sink_.sendResult(PeerResultAnswer{cmd::kMakeNewDirectory, 0, fileID});
}

void LocalFileService::renameFile(uint32_t fileID, const std::string& rawOld, const std::string& rawNew) {
    auto from = gateAndFindPeerPath(rawOld);
    auto to = gateAndFindPeerPath(rawNew);
    if (!from || !to) {
        plat::logf("renameFile refused: %s", (!from ? from.error() : to.error()).message.c_str());
        answerFailure(cmd::kRenameFile, 1, fileID, plat::winerr::kAccessDenied);
        return;
    }
    // Only a failure of the move itself carries its code and text; the peer knows 2 and 3
    // by the result alone.
    int code = 0;
    const int result = zem::renameFile(*from, *to, code);
    if (result == 1)
        answerFailure(cmd::kRenameFile, 1, fileID, static_cast<uint32_t>(code));
    else
        (void)sink_.sendResult(PeerResultAnswer{cmd::kRenameFile, static_cast<uint8_t>(result), fileID});
}

int createDirectory(const std::string& path, int& errCode) {
    if (auto made = plat::files::createFolder(path); !made) {
        plat::logf("create directory failed; %s", made.error().message.c_str());
        errCode = made.error().code;
        return 1;
    }
    errCode = 0;
    return 0;
}

int renameFile(const std::string& oldPath, const std::string& newPath, int& errCode) {
    if (!plat::files::inspectItem(oldPath)) {
        errCode = plat::winerr::kPathNotFound;
        return 3;
    }
    auto moved = plat::files::renameNoReplace(oldPath, newPath);
    if (moved) {
        errCode = 0;
        return 0;
    }
    errCode = moved.error().code;
    if (errCode == plat::winerr::kAlreadyExists) return 2;
    plat::logf("renameFile failed %s", moved.error().message.c_str());
    return 1;
}

}  // namespace zem
