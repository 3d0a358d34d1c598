#pragma once
// The hooks through which an arrived command acts on the daemon's central object. The
// daemon core implements them; the command classes only call them.

#include <cstdint>

#include "platform/core/result.hpp"

namespace zem {

class UploadFileData;
class DownloadFileData;
class ChangeFileAttribute;

class CommandHandler {
public:
    virtual ~CommandHandler() = default;

    // A chunk of a file the peer uploads into this computer: write it (receive thread).
    virtual int receiveUploadFileData(UploadFileData& chunk) = 0;
    // A chunk of a file this computer downloads from the peer: pass it to the download.
    virtual int receiveDownloadFileData(DownloadFileData& chunk) = 0;
    // Applies the attributes and times of a transferred file to the local file. Nothing to
    // do is success; an unreadable file status is the error.
    virtual plat::Result<void> applyFileAttributes(ChangeFileAttribute& command) = 0;
};

}  // namespace zem
