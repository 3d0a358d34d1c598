#pragma once
// The local file service's answers as protocol commands: each answer becomes one command
// object, encoded for the peer's OS byte of the moment and sent through the endpoint's
// single send path (which serialises whole commands, so the serving thread and the receive
// thread may answer at the same time).

#include <functional>
#include <string>

#include "daemon/files/local_file_service.hpp"
#include "model/peer_identity.hpp"
#include "protocol/command_sender.hpp"

namespace zem {

class LocalFileCommandSink final : public LocalFileAnswerSink {
public:
    using ConnectedFn = std::function<bool()>;
    // Sends the ChangeFileAttribute (0x37) made from the status and dates of a local file,
    // carrying the peer's path for it.
    using AttributeFn = std::function<plat::Result<void>(const std::string& localSource, const std::string& peerPath)>;

    // All references outlive the sink. `connected`: the cable is plugged in and the peer's
    // link software active.
    LocalFileCommandSink(CommandSender& sender, const ZEMGlobalVariableManager& peer, ConnectedFn connected,
                         AttributeFn attributes);

    plat::Result<void> sendResult(const PeerResultAnswer& answer) override;
    plat::Result<void> sendDirectoryInfo(std::vector<uint8_t> records, uint64_t freeSpace) override;
    plat::Result<void> sendUploadConfirmation(const UploadConfirmationAnswer& answer) override;
    plat::Result<void> sendUploadMultiFileError(uint32_t session, uint32_t fileID, uint32_t errorCode,
                                                const std::string& text) override;
    plat::Result<void> sendMultiFileFinished(uint32_t session) override;
    plat::Result<void> sendDownloadFileData(uint32_t fileID, uint32_t count, uint32_t index,
                                            std::span<const uint8_t> data) override;
    plat::Result<void> sendFileAttributes(const std::string& localSource, const std::string& peerPath) override;
    plat::Result<void> sendDriveInfo(const std::vector<LocalVolume>& volumes) override;
    bool peerConnected() const override;

private:
    plat::Result<void> send(const Command& command);

    CommandSender& sender_;
    const ZEMGlobalVariableManager& peer_;
    ConnectedFn connected_;
    AttributeFn attributes_;
};

}  // namespace zem
