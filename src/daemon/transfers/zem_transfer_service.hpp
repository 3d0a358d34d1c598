#pragma once
// The hook through which the core hands everything that belongs to this computer's own
// transfers (upload, download) and to the misc-info exchange to the component that runs
// them. The core owns one instance; until that component exists the base class below is
// installed, which logs what it drops.
//
// Threads: the answer methods run on the receive thread, one command at a time, and must
// never wait for another answer of the peer (they would starve themselves of it): hand the
// answer to the waiting transfer and return. linkLost comes from the core's event thread,
// stopAll from whoever ends the core.

#include <cstdint>
#include <string>

#include "protocol/session_commands.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem {

class ZEMTransferService {
public:
    virtual ~ZEMTransferService() = default;

    // ---- Answers of the peer (receive thread) ----
    // 0xA3: a chunk of a file this computer downloads. Returns 0 when taken.
    virtual int receiveDownloadFileData(DownloadFileData& chunk);
    // 0xA5: the peer could not send a file of a download.
    virtual void handleTransferFailed(const DownloadFileDataFailed& failure);
    // 0xA6: the empty files of a download.
    virtual void downloadZeroLengthFiles(const ResponseDownloadMultiFileZeroLength& files);
    // 0xA7: the peer finished a transfer session (a download of ours, else an upload).
    virtual void handleUploadDownloadFinish(uint32_t session);
    // 0xA8: the peer's answer to an upload's confirmation request.
    virtual void uploadFilesDidConfirm(const UploadMultiFileConfirmation& confirmation);
    // 0xA9: the peer's error for one file of an upload or a download.
    virtual void handleUploadMultiFileError(const UploadMultiFileError& error);
    // 0xA1 answering a DownloadMultipleFile (0x10) / an UploadMultipleFile (0x12).
    virtual void handleResultDownloadMulti(const ResponseResult& result);
    virtual void handleResultUploadMulti(const ResponseResult& result);
    // 0xAD: where the peer keeps its misc-info file (already known to be a Mac-family or
    // Windows peer's answer).
    virtual void miscInfoFilePathDidArrive(const std::string& peerPath);

    // ---- Session events ----
    // The peer logged in to this computer and is not Linux: send our domain folders.
    virtual void forwardDomainFoldersInfoToRemote();
    // The cable or the peer went away: wake every transfer wait with "Device disconnected"
    // and drop what the peer will never finish.
    virtual void linkLost();
    // The core is ending: stop uploads and downloads.
    virtual void stopAll();
};

}  // namespace zem
