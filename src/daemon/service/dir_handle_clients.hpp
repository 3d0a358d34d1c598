#pragma once
// Every client that handed the daemon its file-manager callback object, one object per client
// (the latest it gave), in the order the clients first registered. The application and a
// command-line copy beside it are both clients: one registering never takes the other's
// callbacks away.
//
// As the core's delegate this set tells every client of the link, the peer and its files.
// Copies are not its business: each copy answers only to the client its route names
// (copy_routes.hpp), so the set never stands as a copy's delegate (its transfer callbacks
// keep the empty defaults and are never called).
//
// A client that left the bus is dropped (remove); its object is marked gone by the service
// and answers nothing in the meantime.
//
// Threads: any daemon thread may call; the set is copied out before each round of calls, so a
// callback that registers another client never waits on it. One client at a time is called,
// in registration order.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/delegate_proxies.hpp"

namespace zem::service {

class DirHandleClients final : public DirHandleCallbacks {
public:
    // Keeps `client` as its bus name's object; true when that client had none yet.
    bool add(std::shared_ptr<BusDirHandleDelegate> client);
    // Drops the objects of a client that left the bus; how many there were.
    size_t remove(const std::string& busName);
    // The object a client registered, or null.
    std::shared_ptr<BusDirHandleDelegate> of(const std::string& busName) const;
    std::vector<std::shared_ptr<BusDirHandleDelegate>> members() const;
    bool empty() const;

    // ---- To every client ----
    void fileManagerDeviceDidAdd() override;
    void fileManagerDeviceDidRemove() override;
    void fileManagerRemoteAppDidActive() override;
    void fileManagerRemoteAppDidOffline() override;
    void fileManagerRemoteDevPlugin() override;
    void fileManagerRemoteDevUnplug() override;
    void fileManagerDidLoginToRemote() override;
    void fileManagerRemoteDidLoginWithName(const std::string& name) override;
    void fileManagerRemoteDidLogoutWithName(const std::string& name) override;
    void fileManagerEcho(const std::string& text) override;
    void fileManagerRemoteDidQueryDirectory(const std::vector<ZEMRemoteFileWrapper>& items, int64_t freeSpace,
                                            const std::optional<std::string>& message) override;
    void fileManagerDidRenamePath(const std::string& oldPath) override;
    void fileManagerRemoveRemoteItem(const std::string& filename) override;
    void fileManagerFinishRemoveRemoteItems(const std::optional<FoldedError>& error) override;
    void fileManagerRemoteDidUpdateDrivesInfo(const std::vector<ZEMVolumeInfo>& volumes) override;
    void fileManagerDidUpdateDomainFolders() override;
    void fileManagerDidUpdateRemoteMiscInfo(const plat::plist::Dict& info) override;
    void fileManagerDidUpdateRemoteWallpaper(const std::string& path) override;
    void fileManagerRemoteReplyBlockBridgeStatus(uint8_t flag) override;
    void handleDownloadError(const std::optional<FoldedError>& error) override;

private:
    template <class F>
    void each(F&& call) const {
        for (const auto& client : members())
            if (!client->gone()) call(*client);
    }
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<BusDirHandleDelegate>> clients_;
};

}  // namespace zem::service
