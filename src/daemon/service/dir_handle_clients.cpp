#include "daemon/service/dir_handle_clients.hpp"

#include <algorithm>

#include "platform/core/log.hpp"

namespace zem::service {

bool DirHandleClients::add(std::shared_ptr<BusDirHandleDelegate> client) {
    std::lock_guard lock(mutex_);
    for (auto& held : clients_)
        if (held->busName() == client->busName()) {
            // The client keeps its place: it was there before the ones after it.
            held = std::move(client);
            return false;
        }
    clients_.push_back(std::move(client));
    return true;
}

size_t DirHandleClients::remove(const std::string& busName) {
    std::lock_guard lock(mutex_);
    return std::erase_if(clients_, [&](const auto& c) { return c->busName() == busName; });
}

std::shared_ptr<BusDirHandleDelegate> DirHandleClients::of(const std::string& busName) const {
    std::lock_guard lock(mutex_);
    for (const auto& c : clients_)
        if (c->busName() == busName) return c;
    return nullptr;
}

std::vector<std::shared_ptr<BusDirHandleDelegate>> DirHandleClients::members() const {
    std::lock_guard lock(mutex_);
    return clients_;
}

bool DirHandleClients::empty() const {
    std::lock_guard lock(mutex_);
    return clients_.empty();
}

std::shared_ptr<BusDirHandleDelegate> DirHandleClients::first() const {
    std::lock_guard lock(mutex_);
    for (const auto& c : clients_)
        if (!c->gone()) return c;
    return nullptr;
}

// ---- To every client ----

void DirHandleClients::fileManagerDeviceDidAdd() {
    each([](auto& c) { c.fileManagerDeviceDidAdd(); });
}
void DirHandleClients::fileManagerDeviceDidRemove() {
    each([](auto& c) { c.fileManagerDeviceDidRemove(); });
}
void DirHandleClients::fileManagerRemoteAppDidActive() {
    each([](auto& c) { c.fileManagerRemoteAppDidActive(); });
}
void DirHandleClients::fileManagerRemoteAppDidOffline() {
    each([](auto& c) { c.fileManagerRemoteAppDidOffline(); });
}
void DirHandleClients::fileManagerRemoteDevPlugin() {
    each([](auto& c) { c.fileManagerRemoteDevPlugin(); });
}
void DirHandleClients::fileManagerRemoteDevUnplug() {
    each([](auto& c) { c.fileManagerRemoteDevUnplug(); });
}
void DirHandleClients::fileManagerDidLoginToRemote() {
    each([](auto& c) { c.fileManagerDidLoginToRemote(); });
}
void DirHandleClients::fileManagerRemoteDidLoginWithName(const std::string& name) {
    each([&](auto& c) { c.fileManagerRemoteDidLoginWithName(name); });
}
void DirHandleClients::fileManagerRemoteDidLogoutWithName(const std::string& name) {
    each([&](auto& c) { c.fileManagerRemoteDidLogoutWithName(name); });
}
void DirHandleClients::fileManagerEcho(const std::string& text) {
    each([&](auto& c) { c.fileManagerEcho(text); });
}
void DirHandleClients::fileManagerRemoteDidQueryDirectory(const std::vector<ZEMRemoteFileWrapper>& items,
                                                          int64_t freeSpace, const std::optional<std::string>& message) {
    each([&](auto& c) { c.fileManagerRemoteDidQueryDirectory(items, freeSpace, message); });
}
void DirHandleClients::fileManagerDidRenamePath(const std::string& oldPath) {
    each([&](auto& c) { c.fileManagerDidRenamePath(oldPath); });
}
void DirHandleClients::fileManagerRemoveRemoteItem(const std::string& filename) {
    each([&](auto& c) { c.fileManagerRemoveRemoteItem(filename); });
}
void DirHandleClients::fileManagerFinishRemoveRemoteItems(const std::optional<FoldedError>& error) {
    each([&](auto& c) { c.fileManagerFinishRemoveRemoteItems(error); });
}
void DirHandleClients::fileManagerRemoteDidUpdateDrivesInfo(const std::vector<ZEMVolumeInfo>& volumes) {
    each([&](auto& c) { c.fileManagerRemoteDidUpdateDrivesInfo(volumes); });
}
void DirHandleClients::fileManagerDidUpdateDomainFolders() {
    each([](auto& c) { c.fileManagerDidUpdateDomainFolders(); });
}
void DirHandleClients::fileManagerDidUpdateRemoteMiscInfo(const plat::plist::Dict& info) {
    each([&](auto& c) { c.fileManagerDidUpdateRemoteMiscInfo(info); });
}
void DirHandleClients::fileManagerDidUpdateRemoteWallpaper(const std::string& path) {
    each([&](auto& c) { c.fileManagerDidUpdateRemoteWallpaper(path); });
}
void DirHandleClients::fileManagerRemoteReplyBlockBridgeStatus(uint8_t flag) {
    each([&](auto& c) { c.fileManagerRemoteReplyBlockBridgeStatus(flag); });
}
void DirHandleClients::handleDownloadError(const std::optional<FoldedError>& error) {
    each([&](auto& c) { c.handleDownloadError(error); });
}

// ---- To the first client ----

void DirHandleClients::fileManagerMultipleUploaWillStart() {
    if (auto c = first()) c->fileManagerMultipleUploaWillStart();
}
std::optional<std::vector<uint32_t>> DirHandleClients::confirmUploadExistFiles(
    const std::vector<MultipleFileData>& existing, uint32_t session) {
    if (auto c = first()) return c->confirmUploadExistFiles(existing, session);
    // Nobody is left to ask: as with no delegate, the question cancels rather than replacing
    // the other computer's files.
    plat::log("Can't found delegate!!");
    return std::nullopt;
}
void DirHandleClients::multipleUploadWillStart(size_t files, uint32_t session) {
    if (auto c = first()) c->multipleUploadWillStart(files, session);
}
void DirHandleClients::uploadWillStart(const std::string& source, uint32_t fileID) {
    if (auto c = first()) c->uploadWillStart(source, fileID);
}
void DirHandleClients::uploadFilePercentage(const std::string& source, double fraction, uint32_t session) {
    if (auto c = first()) c->uploadFilePercentage(source, fraction, session);
}
void DirHandleClients::uploadFileDidFinish(const std::string& source, uint32_t session) {
    if (auto c = first()) c->uploadFileDidFinish(source, session);
}
void DirHandleClients::multipleUploadDidFinishSession(uint32_t session, const std::optional<FoldedError>& error) {
    if (auto c = first()) c->multipleUploadDidFinishSession(session, error);
}
void DirHandleClients::fileManagerMultipleUploadDidFinish() {
    if (auto c = first()) c->fileManagerMultipleUploadDidFinish();
}
void DirHandleClients::fileManagerStartDownload() {
    if (auto c = first()) c->fileManagerStartDownload();
}
void DirHandleClients::startDownloadSession(uint32_t session) {
    if (auto c = first()) c->startDownloadSession(session);
}
std::optional<std::vector<MultipleFileData>> DirHandleClients::confirmDownloadExistFiles(
    const std::vector<MultipleFileData>& existing, uint32_t session) {
    if (auto c = first()) return c->confirmDownloadExistFiles(existing, session);
    // Nobody is left to ask: the question cancels rather than replacing this computer's files.
    plat::log("Can't found delegate!!");
    return std::nullopt;
}
void DirHandleClients::didPreparedDownload(uint32_t session) {
    if (auto c = first()) c->didPreparedDownload(session);
}
void DirHandleClients::multipleDownloadWillStart(size_t files, uint32_t session) {
    if (auto c = first()) c->multipleDownloadWillStart(files, session);
}
void DirHandleClients::downloadWillStartSession(uint32_t fileID) {
    if (auto c = first()) c->downloadWillStartSession(fileID);
}
void DirHandleClients::downloadFilePercentage(const std::string& local, double fraction, uint32_t fileID) {
    if (auto c = first()) c->downloadFilePercentage(local, fraction, fileID);
}
void DirHandleClients::downloadFileDidFinish(const std::string& local, uint32_t fileID) {
    if (auto c = first()) c->downloadFileDidFinish(local, fileID);
}
void DirHandleClients::multipleDownloadDidFinishSession(uint32_t session, const std::optional<FoldedError>& error) {
    if (auto c = first()) c->multipleDownloadDidFinishSession(session, error);
}
void DirHandleClients::fileManagerFinishDownload(const std::vector<FoldedError>& errors) {
    if (auto c = first()) c->fileManagerFinishDownload(errors);
}

}  // namespace zem::service
