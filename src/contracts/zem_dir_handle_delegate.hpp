#pragma once
// The application's side of the daemon: the callbacks the core makes to whoever drives it
// (the application over the object service later, tests and the demo in-process). Every
// callback has an empty default, so a driver overrides only what it watches. The
// file-manager argument of each callback is dropped: a delegate belongs to one core.
//
// Threads: link-session callbacks come from the core's event thread, answer-driven ones
// from the receive thread, listing and removal results from their worker threads. A
// callback must not call back into a waiting operation of the same core on the receive
// thread (that thread delivers the answers).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/error_registry.hpp"
#include "model/remote_item.hpp"

namespace zem {

class ZEMDirHandleDelegate {
public:
    virtual ~ZEMDirHandleDelegate() = default;

    // ---- Link session ----
    virtual void fileManagerDeviceDidAdd() {}
    virtual void fileManagerDeviceDidRemove() {}
    virtual void fileManagerRemoteAppDidActive() {}
    virtual void fileManagerRemoteAppDidOffline() {}
    virtual void fileManagerRemoteDevPlugin() {}
    virtual void fileManagerRemoteDevUnplug() {}
    virtual void fileManagerDidLoginToRemote() {}
    virtual void fileManagerRemoteDidLoginWithName(const std::string& /*name*/) {}
    virtual void fileManagerRemoteDidLogoutWithName(const std::string& /*name*/) {}
    virtual void fileManagerEcho(const std::string& /*text*/) {}

    // ---- The peer's files ----
    // A listing ended: its items (empty on failure), the listed volume's free space and
    // the message to show, nullopt only when the items are the whole folder. A folder the
    // peer could list only in part comes with its items and a message saying how many
    // entries are missing (listingOutcomeMessage).
    virtual void fileManagerRemoteDidQueryDirectory(const std::vector<ZEMRemoteFileWrapper>& /*items*/,
                                                    int64_t /*freeSpace*/,
                                                    const std::optional<std::string>& /*message*/) {}
    virtual void fileManagerDidRenamePath(const std::string& /*oldPath*/) {}
    virtual void fileManagerRemoveRemoteItem(const std::string& /*filename*/) {}
    virtual void fileManagerFinishRemoveRemoteItems(const std::optional<FoldedError>& /*error*/) {}
    virtual void fileManagerRemoteDidUpdateDrivesInfo(const std::vector<ZEMVolumeInfo>& /*volumes*/) {}
    virtual void fileManagerDidUpdateDomainFolders() {}
};

}  // namespace zem
