/*
 * These default bodies keep no state and ignore their arguments, so they can be called in any
 * order and from any thread that may log; a derived class overrides the ones it needs.
 */
#include "daemon/transfers/zem_transfer_service.hpp"

#include "platform/core/log.hpp"

namespace zem {

namespace {
void dropped(const char* what) { plat::logf("No transfer service: %s dropped", what); }
}  // namespace

// Returns 0, the "taken" value, even though the chunk is discarded, so the caller can't tell from
// the result that no data was stored.
int ZEMTransferService::receiveDownloadFileData(DownloadFileData&) {
    dropped("download chunk");
    return 0;
}
void ZEMTransferService::handleTransferFailed(const DownloadFileDataFailed&) { dropped("transfer failure"); }
void ZEMTransferService::downloadZeroLengthFiles(const ResponseDownloadMultiFileZeroLength&) {
    dropped("zero-length files");
}
void ZEMTransferService::handleUploadDownloadFinish(uint32_t) { dropped("session finish"); }
void ZEMTransferService::uploadFilesDidConfirm(const UploadMultiFileConfirmation&) { dropped("upload confirmation"); }
// No session is looked up here: every error gets this same message, whatever its content.
void ZEMTransferService::handleUploadMultiFileError(const UploadMultiFileError&) {
    plat::log("Can't find the error session");
}
// Unlike the dropped answers above, results of either direction leave no trace in the log.
void ZEMTransferService::handleResultDownloadMulti(const ResponseResult&) {}
void ZEMTransferService::handleResultUploadMulti(const ResponseResult&) {}
void ZEMTransferService::miscInfoFilePathDidArrive(const std::string&) { dropped("misc-info path"); }
void ZEMTransferService::forwardDomainFoldersInfoToRemote() {}
// With no transfers held here, there is no wait to wake and nothing to stop.
void ZEMTransferService::linkLost() {}
void ZEMTransferService::stopAll() {}

}  // namespace zem
