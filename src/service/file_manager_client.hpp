#pragma once
// A client of the daemon's file manager: the operations a command-line tool or a test asks
// for, with one implementation over the bus (BusFileManagerClient, here) and one in the
// daemon's own process (the daemon's service folder). Errors are values: a bus failure, a
// refused call or the peer's error each come back as plat::Error with a plain text.
//
// Callbacks reach the DirHandleCallbacks given to setDirHandleDelegate; the bus client runs
// them on its connection's dispatch thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/remote_item.hpp"
#include "platform/core/plist.hpp"
#include "platform/core/result.hpp"
#include "service/application_callbacks.hpp"

namespace sdbus {
class IConnection;
}

namespace zem::service {

struct PeerListing {
    std::vector<ZEMRemoteFileWrapper> items;
    int64_t freeSpace = 0;
    // Set when the peer could list the folder only in part: the daemon's message, which
    // names the folder and how many entries are missing from `items`.
    std::optional<std::string> incomplete;
};

// The result of a listing as its delegate received it: a message with no items is a failed
// listing; a message with items is a listing the peer cut short.
plat::Result<PeerListing> listingFromCallback(std::vector<ZEMRemoteFileWrapper> items, int64_t freeSpace,
                                              std::optional<std::string> message);

// The text of a folded error: its description (after the path it names), else the text the
// error registry, or the system's table of error numbers, has for its code.
std::string errorText(const FoldedError& error);
// How many files of an upload the error says went out whole without being confirmed (they may
// stand on the other computer); 0 when it says nothing of them.
size_t unconfirmedFiles(const FoldedError& error);
// A download's files the error says were never asked for (their folder could not be made, they
// did not fit), and the folders it says the copy never reached; 0 when it says nothing of them.
size_t filesNotCopied(const FoldedError& error);
size_t foldersNotReached(const FoldedError& error);

class FileManagerClient {
public:
    virtual ~FileManagerClient() = default;

    virtual plat::Result<bool> isConnected() = 0;
    virtual plat::Result<bool> didLoginToRemote() = 0;
    virtual plat::Result<bool> remoteDidLogin() = 0;
    virtual plat::Result<uint8_t> remoteOSVersion() = 0;
    virtual plat::Result<std::optional<std::string>> remoteLoginName() = 0;
    virtual plat::Result<void> loginToRemoteWithName(const std::optional<std::string>& name) = 0;
    virtual plat::Result<void> setDirHandleDelegate(std::shared_ptr<DirHandleCallbacks> delegate) = 0;

    // Lists a folder of the peer and waits (at most `bound`) for the result. A folder the
    // peer could list only in part is a success with `incomplete` set.
    virtual plat::Result<PeerListing> listRemoteFolder(const std::string& path, std::chrono::milliseconds bound) = 0;
    virtual plat::Result<void> createRemoteDirectoryAtPath(const std::string& path) = 0;
    virtual plat::Result<void> removeRemoteFileAtPath(const std::string& path) = 0;
    virtual plat::Result<void> removeRemoteDirectoryAtPath(const std::string& path) = 0;
    virtual plat::Result<void> renameRemotePath(const std::string& path, const std::string& newName) = 0;

    // Start a transfer; its progress and end reach the delegate.
    virtual plat::Result<void> uploadFiles(const std::vector<std::string>& localPaths, const std::string& remoteFolder) = 0;
    virtual plat::Result<void> stopUpload() = 0;
    virtual plat::Result<void> downloadPaths(const std::vector<ZEMRemoteFileWrapper>& items,
                                             const std::string& localFolder) = 0;
    virtual plat::Result<void> stopDownload() = 0;

    virtual plat::Result<plat::plist::Dict> remoteMiscInfo() = 0;
    virtual plat::Result<std::optional<std::string>> remoteWallPaperPath() = 0;
};

class BusFileManagerClient final : public FileManagerClient {
public:
    // Talks to the daemon that owns `busName` on `connection`, whose event loop the caller
    // runs (enterEventLoopAsync), so that callbacks and listing results arrive.
    explicit BusFileManagerClient(sdbus::IConnection& connection, std::string busName = {});
    ~BusFileManagerClient() override;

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
    // The peer's desktop and documents folders as it announced them; nullopt before it has.
    plat::Result<std::optional<std::string>> remoteDesktopPath();
    plat::Result<std::optional<std::string>> remoteDocumentPath();

private:
    class Proxy;
    sdbus::IConnection& connection_;
    std::unique_ptr<Proxy> proxy_;
    std::shared_ptr<DirHandleCallbacks> delegate_;
    std::unique_ptr<class DirHandleDelegateObject> delegateObject_;
    uint64_t nextListing_ = 1;
};

}  // namespace zem::service
