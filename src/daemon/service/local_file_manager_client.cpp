/*
 * Answers each file-manager operation by calling the core or the transfer manager in this process
 * and wrapping the answer in a plat::Result. The state queries pass the core's values through, and
 * the four calls that change a remote path turn the core's optional error into a Result. Uploads,
 * downloads and the miscellaneous facts depend on two collaborators that may be null, and each
 * method decides what a missing one means: an error for a start, success for a stop, an empty
 * answer for a fact.
 */
#include "daemon/service/local_file_manager_client.hpp"

#include "daemon/core/zem_file_manager.hpp"
#include "daemon/service/file_manager_service.hpp"
#include "daemon/transfers/zem_transfer_manager.hpp"

namespace zem::service {

namespace {
plat::Result<void> fromPeerError(const std::optional<FoldedError>& error) {
    // An empty optional is the core's way to say success. A present error keeps its numeric code,
    // cast to int, and gets its text from errorText.
    if (error) return plat::Error{static_cast<int>(error->code), errorText(*error)};
    return {};
}
// Returned by the two calls that start a transfer. The stop calls don't use it, since with no
// transfer manager there is nothing to stop.
const plat::Error kNoTransfers{-1, "transfers are not available"};
}  // namespace

LocalFileManagerClient::LocalFileManagerClient(ZEMFileManager& core, ZEMTransferManager* transfers,
                                               std::shared_ptr<const MiscInfoSource> miscInfo)
    : core_(core), transfers_(transfers), miscInfo_(std::move(miscInfo)) {}

plat::Result<bool> LocalFileManagerClient::isConnected() { return core_.isConnected(); }
plat::Result<bool> LocalFileManagerClient::didLoginToRemote() { return core_.didLoginToRemote(); }
plat::Result<bool> LocalFileManagerClient::remoteDidLogin() { return core_.remoteDidLogin(); }
plat::Result<uint8_t> LocalFileManagerClient::remoteOSVersion() { return core_.remoteOSVersion(); }
plat::Result<std::optional<std::string>> LocalFileManagerClient::remoteLoginName() { return core_.remoteLoginName(); }
plat::Result<void> LocalFileManagerClient::loginToRemoteWithName(const std::optional<std::string>& name) {
    core_.loginToRemoteWithName(name);
    return {};
}
plat::Result<void> LocalFileManagerClient::setDirHandleDelegate(std::shared_ptr<DirHandleCallbacks> delegate) {
    // The same delegate goes to both objects, so it is passed on without a move: the second call
    // still needs it.
    if (transfers_) transfers_->setDelegate(delegate);
    core_.setDirHandleDelegate(delegate);
    return {};
}

plat::Result<PeerListing> LocalFileManagerClient::listRemoteFolder(const std::string& path, std::chrono::milliseconds) {
    RemoteListing listing = core_.fetchRemoteDirectoryContentsAtPathSync(path);
    // Missing items decide failure, not a set error: items that came along with an error still
    // count as a listing. The error itself may be missing too, hence the fallback to -1 and a text
    // naming the path.
    if (!listing.items)
        return plat::Error{listing.error ? static_cast<int>(listing.error->code) : -1,
                           listing.error ? errorText(*listing.error) : "no listing of " + path};
    return PeerListing{std::move(*listing.items), listing.freeSpace, listingOutcomeMessage(path, listing)};
}

plat::Result<void> LocalFileManagerClient::createRemoteDirectoryAtPath(const std::string& path) {
    return fromPeerError(core_.createRemoteDirectoryAtPath(path));
}
plat::Result<void> LocalFileManagerClient::removeRemoteFileAtPath(const std::string& path) {
    return fromPeerError(core_.removeRemoteFileAtPath(path));
}
plat::Result<void> LocalFileManagerClient::removeRemoteDirectoryAtPath(const std::string& path) {
    return fromPeerError(core_.removeRemoteDirectoryAtPath(path));
}
plat::Result<void> LocalFileManagerClient::renameRemotePath(const std::string& path, const std::string& newName) {
    return fromPeerError(core_.renameRemotePath(path, newName));
}

plat::Result<void> LocalFileManagerClient::uploadFiles(const std::vector<std::string>& localPaths,
                                                       const std::string& remoteFolder) {
    if (!transfers_) return kNoTransfers;
    transfers_->uploadFiles(localPaths, remoteFolder);
    return {};
}
plat::Result<void> LocalFileManagerClient::stopUpload() {
    if (transfers_) transfers_->stopUpload();
    return {};
}
plat::Result<void> LocalFileManagerClient::downloadPaths(const std::vector<ZEMRemoteFileWrapper>& items,
                                                         const std::string& localFolder) {
    if (!transfers_) return kNoTransfers;
    std::vector<RemoteItemRef> refs;
    // Each item is copied into a shared object of its own, so the references handed on stay valid
    // after the caller's vector is gone.
    for (const auto& item : items) refs.push_back(std::make_shared<ZEMRemoteFileWrapper>(item));
    transfers_->downloadPaths(std::move(refs), localFolder);
    return {};
}
plat::Result<void> LocalFileManagerClient::stopDownload() {
    if (transfers_) transfers_->stopDownload();
    return {};
}
plat::Result<plat::plist::Dict> LocalFileManagerClient::remoteMiscInfo() {
    // Without a source the answer is an empty dictionary and still a success, so a caller can't
    // tell it from a source that has no fields.
    return miscInfo_ ? miscInfo_->remoteMiscInfoFields() : plat::plist::Dict{};
}
plat::Result<std::optional<std::string>> LocalFileManagerClient::remoteWallPaperPath() {
    return miscInfo_ ? miscInfo_->remoteWallPaperPath() : std::nullopt;
}

}  // namespace zem::service
