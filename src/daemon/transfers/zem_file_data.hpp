#pragma once
// ZEMFileData: one file of a transfer, as both directions and the misc-info exchange see it.
// A plain value: the file number, where it comes from, where it goes, and its size when
// known. Sizes are 64-bit everywhere.

#include <cstdint>
#include <optional>
#include <string>

#include "model/remote_item.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem {

class ZEMFileManager;

class ZEMFileData {
public:
    ZEMFileData() = default;
    ZEMFileData(uint32_t session, std::string source, std::string destination, std::optional<uint64_t> size)
        : sessionID_(session), srcPath_(std::move(source)), destPath_(std::move(destination)), fileSize_(size) {}

    static ZEMFileData fileDataWithSession(uint32_t session, std::string source, std::string destination,
                                           std::optional<uint64_t> size) {
        return ZEMFileData(session, std::move(source), std::move(destination), size);
    }
    // A file of the peer into a local folder: a new file number from `numbers`, the
    // wrapper's full path as source, its size when listed, and the folder plus the last
    // component of the source (split on "\" too when the peer is Windows) as destination.
    // nullopt for a null wrapper.
    static std::optional<ZEMFileData> fileDataFromRemoteFile(ZEMFileManager& numbers, const RemoteItemRef& remote,
                                                             const std::string& localFolder);

    uint32_t sessionID() const { return sessionID_; }
    const std::string& source() const { return srcPath_; }
    const std::string& destination() const { return destPath_; }
    const std::optional<uint64_t>& fileSize() const { return fileSize_; }
    // "[ZEMFileData at session:N]\n source path:S\n dest path:D\n size:Z"
    std::string description() const;

    bool operator==(const ZEMFileData&) const = default;

private:
    uint32_t sessionID_ = 0;
    std::string srcPath_;
    std::string destPath_;
    std::optional<uint64_t> fileSize_;
};

// The entry of a multi-file command for a transfer item: its file number, source and
// destination. dataFromZEMFileData answers nullopt for no item.
MultipleFileData initFromZEMFileData(const ZEMFileData& item);
std::optional<MultipleFileData> dataFromZEMFileData(const ZEMFileData* item);

// The last component of a peer's path: after the last "/", or after the last "/" or "\" for a
// Windows peer.
std::string peerLastComponent(const std::string& path, bool windowsPeer);
// `folder` joined with `name` the peer's way ("\" for a Windows peer, else "/").
std::string joinPeerPath(const std::string& folder, const std::string& name, bool windowsPeer);

}  // namespace zem
