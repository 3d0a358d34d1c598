#pragma once
// The application's side of uploads and downloads: the transfer callbacks of the
// application's callback protocol. Every callback has an empty default; the two questions
// (overwrite on the peer, overwrite here) default to "replace them all". The file-manager
// argument of each callback is dropped: a delegate belongs to one core.
//
// Threads: upload callbacks come from the upload's thread; download callbacks from the
// download's thread, and the per-chunk ones from the receive thread. A callback must not
// wait for an answer of the peer (it may run on the receive thread).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/error_registry.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem {

class ZEMTransferDelegate {
public:
    virtual ~ZEMTransferDelegate() = default;

    // ---- Upload ----
    virtual void fileManagerMultipleUploaWillStart() {}
    // The entries that exist on the peer; answer the file numbers to leave out, or nullopt
    // to cancel the session ("Local User Abort").
    virtual std::optional<std::vector<uint32_t>> confirmUploadExistFiles(const std::vector<MultipleFileData>& /*existing*/,
                                                                          uint32_t /*session*/) {
        return std::vector<uint32_t>{};
    }
    virtual void multipleUploadWillStart(size_t /*files*/, uint32_t /*session*/) {}
    virtual void uploadWillStart(const std::string& /*source*/, uint32_t /*fileID*/) {}
    virtual void uploadFilePercentage(const std::string& /*source*/, double /*fraction*/, uint32_t /*session*/) {}
    virtual void uploadFileDidFinish(const std::string& /*source*/, uint32_t /*session*/) {}
    virtual void multipleUploadDidFinishSession(uint32_t /*session*/, const std::optional<FoldedError>& /*error*/) {}
    virtual void fileManagerMultipleUploadDidFinish() {}

    // ---- Download ----
    virtual void fileManagerStartDownload() {}
    virtual void startDownloadSession(uint32_t /*session*/) {}
    // The entries whose local destination exists; answer those to download anyway, or
    // nullopt to cancel ("Local User Abort").
    virtual std::optional<std::vector<MultipleFileData>> confirmDownloadExistFiles(
        const std::vector<MultipleFileData>& existing, uint32_t /*session*/) {
        return existing;
    }
    virtual void didPreparedDownload(uint32_t /*session*/) {}
    virtual void multipleDownloadWillStart(size_t /*files*/, uint32_t /*session*/) {}
    virtual void downloadWillStartSession(uint32_t /*fileID*/) {}
    virtual void downloadFilePercentage(const std::string& /*local*/, double /*fraction*/, uint32_t /*fileID*/) {}
    virtual void downloadFileDidFinish(const std::string& /*local*/, uint32_t /*fileID*/) {}
    virtual void multipleDownloadDidFinishSession(uint32_t /*session*/, const std::optional<FoldedError>& /*error*/) {}
    virtual void fileManagerFinishDownload(const std::vector<FoldedError>& /*errors*/) {}
};

}  // namespace zem
