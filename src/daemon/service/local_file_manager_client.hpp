#pragma once
// The file-manager client in the daemon's own process: the same operations as the bus
// client, made as direct calls on a core and its transfer manager (tests, tools that host
// a core themselves, and the keyboard/mouse side of the daemon).

#include "service/file_manager_client.hpp"

namespace zem {
class ZEMFileManager;
class ZEMTransferManager;
}  // namespace zem

namespace zem::service {

class MiscInfoSource;

class LocalFileManagerClient final : public FileManagerClient {
public:
    LocalFileManagerClient(ZEMFileManager& core, ZEMTransferManager* transfers,
                           std::shared_ptr<const MiscInfoSource> miscInfo = nullptr);

    plat::Result<bool> isConnected() override;
    plat::Result<bool> didLoginToRemote() override;
    plat::Result<bool> remoteDidLogin() override;
    plat::Result<uint8_t> remoteOSVersion() override;
    plat::Result<std::optional<std::string>> remoteLoginName() override;
    plat::Result<void> loginToRemoteWithName(const std::optional<std::string>& name) override;
    plat::Result<void> setDirHandleDelegate(std::shared_ptr<DirHandleCallbacks> delegate) override;
    plat::Result<PeerListing> listRemoteFolder(const std::string& path, std::chrono::milliseconds bound) override;
    plat::Result<void> createRemoteDirectoryAtPath(const std::string& path) override;
    plat::Result<void> removeRemoteFileAtPath(const std::string& path) override;
    plat::Result<void> removeRemoteDirectoryAtPath(const std::string& path) override;
    plat::Result<void> renameRemotePath(const std::string& path, const std::string& newName) override;
    plat::Result<void> uploadFiles(const std::vector<std::string>& localPaths, const std::string& remoteFolder) override;
    plat::Result<void> stopUpload() override;
    plat::Result<void> downloadPaths(const std::vector<ZEMRemoteFileWrapper>& items, const std::string& localFolder) override;
    plat::Result<void> stopDownload() override;
    plat::Result<plat::plist::Dict> remoteMiscInfo() override;
    plat::Result<std::optional<std::string>> remoteWallPaperPath() override;

private:
    ZEMTransferManager* transfers();
    ZEMFileManager& core_;
    ZEMTransferManager* transfers_;
    std::shared_ptr<const MiscInfoSource> miscInfo_;
};

}  // namespace zem::service
